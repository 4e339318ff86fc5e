// Guest memory images: the game program loaded from its ELF file, or the single segment of a
// module or captured code window, with the two queries the rest of kestrin asks of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One contiguous piece of guest memory.
struct segment {
    std::uint32_t address = 0;          // guest address of bytes[0]
    std::vector<std::uint8_t> bytes;    // the whole memory size: file bytes, then zeros
    bool executable = false;
};

struct memory_image {
    std::uint32_t entry = 0;                       // ELF entry point; 0 for raw images
    std::vector<segment> segments;                 // program-header order; may overlap
    std::map<std::uint32_t, std::string> symbols;  // function symbols by address
    std::uint32_t text_begin = 0;                  // .text range, [0, 0) when there is none
    std::uint32_t text_end = 0;
};

// Loads a little-endian 32-bit ELF file. Throws std::runtime_error with one of the messages
// "cannot open <path>", "<path> is not a little endian ELF32 file", "truncated ELF file",
// "segment outside the file". A header table of entries smaller than the ELF32 record size (32
// bytes per program header, 40 per section header) is refused as not ELF32.
memory_image load_elf(const std::string& path);

// The one-segment executable image of raw bytes placed at `base`.
memory_image image_from_bytes(std::uint32_t base, std::vector<std::uint8_t> bytes,
                              std::uint32_t text_begin, std::uint32_t text_end);

// The little-endian word at `address` from the first segment that holds all four bytes.
std::optional<std::uint32_t> read_word(const memory_image& image, std::uint32_t address);

// True when an executable segment holds the byte at `address`.
bool is_executable(const memory_image& image, std::uint32_t address);
