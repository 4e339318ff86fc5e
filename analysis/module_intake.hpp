// Taking in the relocatable "SNR2" modules of a directory: listing, duplicates, unique names,
// code discovery and the check words by which the run-time recognises a module in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"
#include "analysis/list_file.hpp"
#include "analysis/module_file.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/scanner.hpp"

// The whole file as raw bytes; a file that is not regular or cannot be opened or read gives no
// bytes.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// The key under which two module or window names are the same: generated files are named after
// them, and the file systems of the ports' hosts may ignore letter case.
std::string name_key(const std::string& name);

// The regular files of a directory (symbolic links followed, no recursion) in ascending path
// order. A directory that cannot be listed, or an entry whose status cannot be read, throws
// std::filesystem::filesystem_error.
std::vector<std::filesystem::path> list_module_files(const std::filesystem::path& dir);

// Parses the files in the given order and keeps each module whose image bytes no earlier module
// has, with a name unique among the kept modules: the second module of a parsed name x becomes
// x_2, the third x_3; a name that is still taken (also when it differs only in letter case) gets
// a further "_2", "_3", ... until it is free.
std::vector<code_image> accept_modules(const std::vector<std::filesystem::path>& files);

// The check pairs of a module against its scan: the "SNR2" magic at offset 0, then up to 8
// samples spread over the non-zero, unlinked code words of its text range (function starts
// first; all code words as well when there are fewer than 8 function starts).
std::vector<check_pair> module_checks(const code_image& module, const scan_result& scan);

// The module phase: takes in every module of `dir` into `accepted_modules`, scans each with its
// own seeds and the named entries of its name, appends its image, scan and unit source, and
// prints the modules line when at least one module was taken in. `accepted_modules` must not
// change afterwards: the unit sources point at its link sites.
void take_in_modules(const std::string& dir, const entry_list& entries, const link_sites& program_sites,
                     std::vector<code_image>& accepted_modules, std::deque<memory_image>& image_store,
                     std::deque<scan_result>& scan_store, std::vector<unit_source>& unit_sources);
