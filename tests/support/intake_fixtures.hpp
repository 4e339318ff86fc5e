// Module files and code-window images made from cross-compiled R5900 code, for the module and
// window intake tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The .text section of an ELF file: its address, its bytes, and the ELF entry point.
struct text_section {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t entry = 0;
};

// Reads the .text section of a little-endian ELF32 file; throws when there is none.
text_section read_text_section(const std::filesystem::path& elf);

// An "SNR2" module whose code (from offset 64) is the text, its J and Jal fields relocated to
// module offsets and listed as jump26 records of the delta stream. The ELF entry point becomes
// the module's first seed.
std::vector<std::uint8_t> module_from_text(const text_section& text, const std::string& name);

// The text's bytes placed at the text's address, zero-padded to `size` bytes: a captured window.
std::vector<std::uint8_t> window_from_text(const text_section& text, std::size_t size);

}  // namespace test_support
