// Captured code windows: images of code that the game copies into fixed windows of memory at run
// time, grouped per window base by the code they hold, scanned, checked, and the program
// addresses that window code calls.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"
#include "analysis/list_file.hpp"
#include "analysis/module_file.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/scanner.hpp"

// One distinct code seen at a window base: the window that first showed it and one pair
// (offset, word) per code word of that window.
struct window_variant {
    std::string name;
    std::vector<check_pair> signature;
};

window_variant make_window_variant(const std::string& name, const std::vector<check_pair>& signature);

// The window that a file of the overlays directory holds, or nothing when the file is unusable:
// not named "<hex base>_<anything>.bin" with a stem of ASCII letters, digits and "_" only, shorter
// than 1024 bytes or not a multiple of 4 bytes long, a base that is not a multiple of 4, or a
// window that reaches the top of the 32-bit address space. A base above 32 bits throws
// std::out_of_range("stoul: out of range").
std::optional<code_image> read_code_window(const std::filesystem::path& file);

// The usable windows of a directory (no recursion), without those whose base and bytes equal an
// earlier one's, sorted by name. A directory that cannot be listed, or an entry whose status
// cannot be read, throws std::filesystem::filesystem_error.
std::vector<code_image> read_code_windows(const std::filesystem::path& dir);

// The program addresses that reach into [base, base + size): targets of the jumps and calls among
// the program's code words and the values of the words of its segments; ascending, unique.
std::vector<std::uint32_t> collect_window_calls(const memory_image& program, const scan_result& program_scan,
                                                std::uint32_t base, std::uint32_t size);

// The image of a window: its bytes as one executable segment at its base.
memory_image window_image(const code_image& window);

// Appends (offset, word) for every code word of the window under `scan`; in strict mode only for
// function starts.
void collect_window_checks(const code_image& window, const scan_result& scan, std::vector<check_pair>& out,
                           bool strict);

// The check pairs of a window: its function starts, or all its code words when it has fewer
// than 8 function starts, thinned evenly to at most 256.
std::vector<check_pair> window_checks(const code_image& window, const scan_result& scan);

// The window phase: takes in the windows of `dir` (nothing when the path does not exist), groups
// those of one base by their code, scans each distinct window, appends its image, scan and unit
// source, scans the program again when window code calls program addresses that its scan has as
// no entries, and prints the entry-points and windows lines.
void take_in_code_windows(const std::string& dir, const entry_list& entries, const memory_image& program,
                          scan_result& program_scan, const link_sites& program_sites,
                          std::deque<memory_image>& image_store, std::deque<scan_result>& scan_store,
                          std::vector<unit_source>& unit_sources);
