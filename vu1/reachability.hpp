#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vu1 {

// Wrap mask of VU1 micro-memory byte offsets (16 KiB of micro memory).
inline constexpr std::uint32_t micro_mask = 0x3FFF;
// Size of VU1 micro memory in bytes.
inline constexpr std::uint32_t micro_memory_size = micro_mask + 1;

// One 8-byte instruction pair of micro memory: lower word first, upper word second.
struct instruction_pair {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
};

inline constexpr std::uint32_t upper_i_bit = 0x80000000u;
inline constexpr std::uint32_t upper_e_bit = 0x40000000u;

// Whether the upper word has its I bit set: the pair's lower word is then the constant for I,
// not an instruction.
constexpr bool has_i_bit(std::uint32_t upper) { return (upper & upper_i_bit) != 0; }

// The ascending byte offsets of the pairs of one program, each once.
using extent = std::vector<std::uint32_t>;

// Little-endian 32-bit word of the image at offset & mask; bytes past the end of
// the image read as zero.
std::uint32_t read_micro_word(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t offset);

// The pair at offset: lower word at offset & mask, upper word at (offset + 4) & mask.
instruction_pair read_pair(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t offset);

// Lower opcode (bits 31-25) of a lower word.
constexpr std::uint32_t lower_opcode(std::uint32_t lower) { return lower >> 25; }

// Target of a branch at pc: the pair after the branch plus the signed 11-bit pair offset.
std::uint32_t branch_target(std::uint32_t lower, std::uint32_t pc, std::uint32_t mask);

// Every pair reachable from start by falling through, by fixed branch targets and by
// the return points of calls; the walk order is part of the program key's definition.
// mask must be one less than a power of two and at least 7.
extent program_extent(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t start);

}  // namespace vu1
