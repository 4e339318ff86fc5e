// Hashing of byte runs and the index of every 8-aligned pair of an ELF file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vu1/reachability.hpp"

namespace vu1 {

// Start value of every manifest hash; stored manifests depend on it.
inline constexpr std::uint64_t segment_hash_start = 0x14650FB0739D0383ull;

// 64-bit FNV-1a over a byte range with the manifest start value.
std::uint64_t segment_hash(const std::uint8_t* data, std::size_t count);

// segment_hash of the 8 bytes at each 8-aligned file offset -> those offsets, ascending.
using pair_index = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

pair_index build_pair_index(const std::vector<std::uint8_t>& elf);

// One run of a program's pairs that stands at one displacement in the ELF.
struct program_run {
    std::uint32_t offset = 0;       // micro-memory offset of the first pair
    std::uint32_t file_offset = 0;  // where that pair stands in the ELF
    std::uint32_t length = 0;       // bytes up to the end of the run's last pair
};

struct program_runs {
    std::vector<program_run> runs;  // in micro-memory order
    bool unmapped = false;          // a pair could not be placed; the runs stop before it
};

// Splits the program's pairs into runs found in the ELF, each as long as possible; among
// equally long runs the lowest file offset wins.
program_runs find_program_runs(std::span<const std::uint8_t> image, const extent& pairs,
                               std::span<const std::uint8_t> elf, const pair_index& index);

// Bytes that one search for a run may hash: 256 MiB, the places of a full 16 KiB run 16,384
// times over. Without it, a file in which many places hold a run's first pair, and which does not
// simply repeat one pair there, would cost the number of those places times the run's length.
inline constexpr std::uint64_t run_search_budget = std::uint64_t{256} << 20;

// Where `length` bytes that hash to run_hash stand in the ELF: the recorded place first, else
// the first indexed place of pair_hash. The search gives up, finding nothing, before a place
// whose hash would take the bytes hashed beyond `budget`.
std::optional<std::uint32_t> find_run_in_elf(std::span<const std::uint8_t> elf,
                                             const pair_index& index, std::uint32_t recorded_place,
                                             std::uint32_t length, std::uint64_t pair_hash,
                                             std::uint64_t run_hash,
                                             std::uint64_t budget = run_search_budget);

}  // namespace vu1
