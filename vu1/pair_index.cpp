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

namespace {

// Tells whether the bytes at a place are those 8 bytes before it, for places asked in ascending
// order, looking at each pair of the file about once in all: the stretch of pairs that equal the
// pair before them is extended, never rescanned. In a file of zeros, or of one pair repeated,
// every place holds what the place before it holds.
class repeat_test {
public:
    explicit repeat_test(std::span<const std::uint8_t> elf) : elf_(elf) {}

    // Whether the `length` bytes at place (8 or more) equal the `length` bytes at place - 8.
    bool repeats_previous_pair(std::uint64_t place, std::uint64_t length)
    {
        if (end_ < place) end_ = place;
        while (end_ < place + length && end_ + 8 <= elf_.size() &&
               std::memcmp(elf_.data() + end_, elf_.data() + end_ - 8, 8) == 0) {
            end_ += 8;
        }
        return end_ >= place + length;
    }

private:
    std::span<const std::uint8_t> elf_;
    std::uint64_t end_ = 0;  // each pair from the last place asked up to here equals the one before it
};

}  // namespace

std::optional<std::uint32_t> find_run_in_elf(std::span<const std::uint8_t> elf,
                                             const pair_index& index, std::uint32_t recorded_place,
                                             std::uint32_t length, std::uint64_t pair_hash,
                                             std::uint64_t run_hash, std::uint64_t budget)
{
    std::uint64_t hashed = 0;
    bool out_of_budget = false;
    const auto holds_run = [&](std::uint32_t place) {
        if (hashed + length > budget) {
            out_of_budget = true;
            return false;
        }
        hashed += length;
        return segment_hash(elf.data() + place, length) == run_hash;
    };
    const auto fits = [&](std::uint32_t place) { return std::uint64_t{place} + length <= elf.size(); };
    if (static_cast<std::int32_t>(recorded_place) >= 0 && fits(recorded_place) && holds_run(recorded_place)) {
        return recorded_place;
    }
    const auto found = index.find(pair_hash);
    if (found == index.end()) return std::nullopt;
    // A place holding the same bytes as the place rejected just before it is rejected unhashed.
    repeat_test repeats(elf);
    std::optional<std::uint32_t> rejected;
    for (const std::uint32_t place : found->second) {
        if (!fits(place)) continue;
        const bool same_as_rejected = rejected && *rejected + 8 == place && repeats.repeats_previous_pair(place, length);
        if (!same_as_rejected) {
            if (holds_run(place)) return place;
            if (out_of_budget) break;
        }
        rejected = place;
    }
    return std::nullopt;
}

}  // namespace vu1
