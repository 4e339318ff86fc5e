// Hashing of byte runs and the index of every 8-aligned pair of an ELF file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vu1 {

// Start value of every manifest hash; stored manifests depend on it.
inline constexpr std::uint64_t segment_hash_start = 0x14650FB0739D0383ull;

// 64-bit FNV-1a over a byte range with the manifest start value.
std::uint64_t segment_hash(const std::uint8_t* data, std::size_t count);

// segment_hash of the 8 bytes at each 8-aligned file offset -> those offsets, ascending.
using pair_index = std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>;

pair_index build_pair_index(const std::vector<std::uint8_t>& elf);

}  // namespace vu1
