#pragma once

// The translation mode of valmoor: recorded programs in, vu1_NNN.cpp and vu1_table.cpp out.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "vu1/recording.hpp"

namespace vu1 {

inline constexpr std::size_t programs_per_file = 16;

// Every well-named recording of the directory whose key matches its contents, in file-name
// order; mismatches are reported on stderr and skipped, and so are, silently, starts between
// pairs, keys already loaded and special files. Throws when the directory cannot be listed.
std::vector<recorded_program> load_recordings(const std::filesystem::path &dir);

// Appends the programs that start at the jump targets of the first `loaded` programs and
// whose keys are not known yet.
void add_jump_target_programs(std::vector<recorded_program> &programs, std::size_t loaded);

// Creates the output directory and removes every entry whose name begins with "vu1_".
void clean_output_dir(const std::filesystem::path &dir);

// Text of one vu1_NNN.cpp file holding the given function texts.
std::string program_file_text(const std::vector<std::string> &functions);

// Text of vu1_table.cpp for the programs (in key order) and their function names.
std::string table_file_text(const std::vector<recorded_program> &programs, const std::vector<std::string> &names);

// Runs the whole translation mode; returns the exit status. A file that cannot be written is
// reported and ends the run with 1; other file-system failures throw.
int run_translation(const std::filesystem::path &recorded_dir, const std::filesystem::path &out_dir);

}  // namespace vu1
