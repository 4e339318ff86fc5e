// Hashing of byte runs and the index of every 8-aligned pair of an ELF file.
#include "vu1/pair_index.hpp"

#include <algorithm>
#include <cstring>

namespace vu1 {

namespace {
constexpr std::uint64_t hash_prime = 0x100000001B3ull;
// File offsets are kept as u32: bytes beyond 4 GiB are not indexed.
constexpr std::size_t max_indexed_size = 0x100000000ull;
}  // namespace

std::uint64_t segment_hash(const std::uint8_t* data, std::size_t count)
{
    std::uint64_t h = segment_hash_start;
    for (std::size_t i = 0; i < count; ++i) h = (h ^ data[i]) * hash_prime;
    return h;
}

pair_index build_pair_index(const std::vector<std::uint8_t>& elf)
{
    pair_index index;
    const std::size_t size = std::min(elf.size(), max_indexed_size);
    index.reserve(size / 8);
    for (std::size_t f = 0; f + 8 <= size; f += 8) {
        index[segment_hash(elf.data() + f, 8)].push_back(static_cast<std::uint32_t>(f));
    }
    return index;
}

namespace {

// Whether the 8 bytes at file offset v equal the pair at `offset` of the image.
bool pair_matches(std::span<const std::uint8_t> image, std::uint32_t offset,
                  std::span<const std::uint8_t> elf, std::uint32_t v)
{
    if (static_cast<std::int32_t>(v) < 0 || std::uint64_t{v} + 8 > elf.size()) return false;
    if (std::uint64_t{offset} + 8 > image.size()) return false;
    return std::memcmp(elf.data() + v, image.data() + offset, 8) == 0;
}

// End (exclusive index into pairs) of the run that starts at pairs[first] placed at file
// offset s.
std::size_t run_end(std::span<const std::uint8_t> image, const extent& pairs, std::size_t first,
                    std::span<const std::uint8_t> elf, std::uint32_t s)
{
    std::size_t i = first;
    while (i < pairs.size() && pair_matches(image, pairs[i], elf, pairs[i] - pairs[first] + s)) ++i;
    return i;
}

}  // namespace

program_runs find_program_runs(std::span<const std::uint8_t> image, const extent& pairs,
                               std::span<const std::uint8_t> elf, const pair_index& index)
{
    program_runs result;
    std::size_t g = 0;
    while (g < pairs.size()) {
        const std::uint32_t first = pairs[g];
        if (std::uint64_t{first} + 8 > image.size()) {
            result.unmapped = true;
            break;
        }
        const auto found = index.find(segment_hash(image.data() + first, 8));
        std::size_t best_end = g;
        std::uint32_t best_place = 0;
        if (found != index.end()) {
            for (const std::uint32_t s : found->second) {
                const std::size_t end = run_end(image, pairs, g, elf, s);
                if (end > best_end) {
                    best_end = end;
                    best_place = s;
                    // Later candidates can at best tie, and ties go to the lower offset.
                    if (end == pairs.size()) break;
                }
            }
        }
        if (best_end == g) {
            result.unmapped = true;
            break;
        }
        result.runs.push_back({first, best_place, pairs[best_end - 1] - first + 8});
        g = best_end;
    }
    return result;
}

std::optional<std::uint32_t> find_run_in_elf(std::span<const std::uint8_t> elf,
                                             const pair_index& index, std::uint32_t recorded_place,
                                             std::uint32_t length, std::uint64_t pair_hash,
                                             std::uint64_t run_hash)
{
    const auto holds_run = [&](std::uint32_t place) {
        return std::uint64_t{place} + length <= elf.size() &&
               segment_hash(elf.data() + place, length) == run_hash;
    };
    if (static_cast<std::int32_t>(recorded_place) >= 0 && holds_run(recorded_place)) {
        return recorded_place;
    }
    const auto found = index.find(pair_hash);
    if (found == index.end()) return std::nullopt;
    for (const std::uint32_t place : found->second) {
        if (holds_run(place)) return place;
    }
    return std::nullopt;
}

}  // namespace vu1
