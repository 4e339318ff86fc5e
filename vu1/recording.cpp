/*
 * Names, lists and loads recorded micro-memory images, and derives a key and jump targets from a
 * program's pairs. A recording file is named by a hex key and a hex start offset; list_recordings
 * keeps only names that parse, pair-aligned starts and files that are not special, sorted by path.
 * program_key folds the start and each pair's offset and words into a 64-bit FNV-1a hash, so the
 * same code at other offsets gives another key.
 */
#include "vu1/recording.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "vu1/file_io.hpp"

namespace vu1 {

namespace {

// One hexadecimal number as scanf's "%x" conversions read it: leading blanks, an optional
// sign, an optional "0x", then hex digits. Advances `text` past it; nothing when no digit
// was read or the value does not fit 64 bits.
std::optional<std::uint64_t> scan_hex(const char *&text)
{
    // errno is cleared first because strtoull sets it only on overflow, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 16);
    if (end == text || errno == ERANGE) return std::nullopt;
    text = end;
    return value;
}

constexpr std::uint64_t fnv_offset_basis = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001B3ull;

void hash_bytes(std::uint64_t &h, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i) {
        // FNV-1a over the word's four bytes, low byte first: 0x000000AB hashes 0xAB, then three
        // zero bytes.
        h = (h ^ ((word >> (8 * i)) & 0xFF)) * fnv_prime;
    }
}

}  // namespace

std::optional<recording_name> parse_recording_name(const std::filesystem::path &path)
{
    if (path.extension() != ".bin") return std::nullopt;
    const std::string stem = path.stem().string();
    const char *text = stem.c_str();
    const auto key = scan_hex(text);
    if (!key || *text != '_') return std::nullopt;
    ++text;
    const auto start = scan_hex(text);
    // The start must fit 32 bits; the key takes the full 64.
    if (!start || *start > 0xFFFFFFFFull) return std::nullopt;
    return recording_name{*key, static_cast<std::uint32_t>(*start)};
}

std::string recording_file_name(std::uint64_t key, std::uint32_t start)
{
    // Key 0x1A and start 0x40 give "000000000000001A_0040.bin"; a start above 0xFFFF prints more
    // than four digits.
    return fmt::format("{:016X}_{:04X}.bin", key, start);
}

std::vector<recording_file> list_recordings(const std::filesystem::path &dir)
{
    std::vector<recording_file> recordings;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(dir)) {
        const auto name = parse_recording_name(entry.path().filename());
        if (!name || !pair_aligned(name->start) || special_file(entry.path())) continue;
        recordings.push_back({entry.path(), *name});
    }
    // directory_iterator yields entries in no set order, so sorting makes the list the same on
    // every run.
    std::sort(recordings.begin(), recordings.end(),
              [](const recording_file &a, const recording_file &b) { return a.path < b.path; });
    return recordings;
}

std::vector<std::uint8_t> load_program_image(const std::filesystem::path &path)
{
    std::vector<std::uint8_t> image(micro_memory_size, 0);
    std::ifstream in(path, std::ios::binary);
    // A missing or short file leaves the rest of the image zero; the image always has
    // micro_memory_size bytes.
    if (in) in.read(reinterpret_cast<char *>(image.data()), static_cast<std::streamsize>(image.size()));
    return image;
}

std::uint64_t program_key(std::span<const std::uint8_t> image, std::uint32_t start, const extent &pairs)
{
    std::uint64_t h = fnv_offset_basis ^ start;
    for (const std::uint32_t offset : pairs) {
        const instruction_pair pair = read_pair(image, micro_mask, offset);
        hash_bytes(h, offset);
        hash_bytes(h, pair.lower);
        hash_bytes(h, pair.upper);
    }
    return h;
}

std::set<std::uint32_t> collect_jump_targets(const recorded_program &program, const extent &pairs)
{
    std::set<std::uint32_t> targets;
    for (const std::uint32_t offset : pairs) {
        const instruction_pair pair = read_pair(program.image, micro_mask, offset);
        if (has_i_bit(pair.upper)) continue;
        const std::uint32_t w = pair.lower;
        // BAL or JALR: the return point after the delay slot.
        if ((w & 0xF6000000u) == 0x42000000u) targets.insert((offset + 16) & micro_mask);
        // IADDIU from vi00: a constant pair address for a later JR or JALR.
        if ((w & 0xFE007800u) == 0x10000000u) targets.insert((w & 0x7FFu) * 8);
    }
    return targets;
}

}  // namespace vu1
