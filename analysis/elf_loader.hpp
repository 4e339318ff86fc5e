// Guest memory images: the game program loaded from its ELF file, or the single segment of a
// module or captured code window, with the two queries the rest of kestrin asks of them.
#pragma once

#include <cstddef>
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

// A stretch of guest addresses, from `begin` up to the next piece's begin, in which the answers
// of read_word and is_executable do not change.
struct segment_piece {
    std::uint64_t begin = 0;
    std::int64_t word_segment = -1;  // the segment read_word takes at every address of the piece; -1 none
    bool executable = false;         // an executable segment holds every byte of the piece
};

struct memory_image {
    std::uint32_t entry = 0;                       // ELF entry point; 0 for raw images
    std::vector<segment> segments;                 // program-header order; may overlap
    std::map<std::uint32_t, std::string> symbols;  // function symbols by address
    std::uint32_t text_begin = 0;                  // .text range, [0, 0) when there is none
    std::uint32_t text_end = 0;
    // The address space cut into pieces, ascending, so that a lookup costs a binary search over
    // the segment boundaries instead of a walk over every segment. Cut by the first query, and
    // again when segments were added or a piece names a segment that no longer holds its word;
    // other changes to an image after its first query are not noticed.
    mutable std::vector<segment_piece> pieces;
    mutable std::size_t pieces_cut_for = 0;  // the number of segments when the pieces were cut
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

// A place in an image's pieces for reading words at ascending addresses: each read moves on from
// the piece of the previous one instead of searching for its own. Reading at a lower address
// than the previous read searches again, so any order gives read_word's answers.
struct word_cursor {
    const memory_image* image = nullptr;
    std::size_t piece = 0;
};

// read_word(*cursor.image, address), moving the cursor to the address's piece.
std::optional<std::uint32_t> read_word(word_cursor& cursor, std::uint32_t address);

// True when an executable segment holds the byte at `address`.
bool is_executable(const memory_image& image, std::uint32_t address);
