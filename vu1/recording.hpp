#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vu1/reachability.hpp"

namespace vu1 {

// One recorded VU1 program: its key, the offset at which it is entered and the whole
// 16 KiB micro memory as recorded.
struct recorded_program {
    std::uint64_t key = 0;
    std::uint32_t start = 0;
    std::vector<std::uint8_t> image;
};

// Key and start taken from a recording's file name.
struct recording_name {
    std::uint64_t key = 0;
    std::uint32_t start = 0;
};

// Parses "<hex key>_<hex start>..." from a file name whose extension is exactly ".bin";
// nothing for any other name.
std::optional<recording_name> parse_recording_name(const std::filesystem::path &path);

// The file name under which a recording is written: "%016llX_%04X.bin".
std::string recording_file_name(std::uint64_t key, std::uint32_t start);

// Pairs lie at multiples of 8; a program entered anywhere else would split every pair it reads,
// so such recordings are passed over.
constexpr bool pair_aligned(std::uint32_t start) { return start % 8 == 0; }

// A recording found in a directory: its path and the key and start that its name gives.
struct recording_file {
    std::filesystem::path path;
    recording_name name;
};

// The recordings of a directory in file-name order, so that results do not depend on the listing
// order: entries with a recording name and a pair-aligned start. Special files (a FIFO, a device, a
// directory named like a recording) are passed over unopened. Throws when the directory cannot be
// listed.
std::vector<recording_file> list_recordings(const std::filesystem::path &dir);

// 16384 bytes: the first 16384 bytes of the file, zero where the file has none
// (also when it cannot be opened).
std::vector<std::uint8_t> load_program_image(const std::filesystem::path &path);

// FNV-1a over the offset, lower word and upper word of every pair of the extent,
// seeded with the offset basis XOR the unmasked start.
std::uint64_t program_key(std::span<const std::uint8_t> image, std::uint32_t start, const extent &pairs);

// Return points after BAL/JALR and pair offsets loaded by IADDIU from vi00.
std::set<std::uint32_t> collect_jump_targets(const recorded_program &program, const extent &pairs);

}  // namespace vu1
