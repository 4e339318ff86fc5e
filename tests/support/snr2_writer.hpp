// Builds "SNR2" module files and embedded link tables for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct snr2_relocation {
    std::uint32_t offset = 0;
    std::uint32_t type = 0;    // MIPS relocation type (2, 4, 5, 6 are used)
    std::uint32_t symbol = 0;  // symbol index
    std::int32_t addend = 0;
};

struct snr2_symbol {
    std::uint32_t value = 0;
    std::uint32_t symbol_class = 0;
};

// A module laid out as: 64-byte header, code words from offset 64, relocation records, symbol
// records, the zero-terminated name (padded to 4 bytes), then the delta stream, which runs to the
// end of the image. image_size is the whole length. Each table is absent (offset 0) when empty.
struct snr2_module {
    std::vector<std::uint32_t> code{};
    std::vector<snr2_relocation> relocations{};
    std::vector<snr2_symbol> symbols{};
    std::string name{};
    std::vector<std::uint8_t> delta{};
    std::uint32_t seed_a = 0;
    std::uint32_t seed_b = 0;
};

// Header field offsets, for tests that patch a field to a lying value.
inline constexpr std::size_t snr2_reloc_offset = 4;
inline constexpr std::size_t snr2_reloc_count = 8;
inline constexpr std::size_t snr2_symbol_offset = 12;
inline constexpr std::size_t snr2_symbol_count = 16;
inline constexpr std::size_t snr2_name_offset = 20;
inline constexpr std::size_t snr2_image_size = 44;
inline constexpr std::size_t snr2_delta_offset = 52;

std::vector<std::uint8_t> build_snr2(const snr2_module& module);

// The 64-byte header of an embedded link table: "SNR2", the records' address, their count.
std::vector<std::uint8_t> link_table_header(std::uint32_t table_address, std::uint32_t record_count);

// 12-byte link records {site address, info = type, addend 0}.
struct link_record {
    std::uint32_t address = 0;
    std::uint32_t type = 0;
};
std::vector<std::uint8_t> link_records(const std::vector<link_record>& records);

void put_word(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);
void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value);

}  // namespace test_support
