// Shared pieces of the fuzz harnesses: a scratch folder per process, the split of one fuzzed input
// into several files, and the programs' entry points compiled in under other names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

int kestrin_main(int argc, char** argv);
int valmoor_main(int argc, char** argv);

namespace fuzz {

// Inputs that hold several files separate them with this line.
inline constexpr std::string_view file_separator = "\n~~ next file ~~\n";

// The fuzzed bytes as text (bytes unchanged).
std::string_view as_text(const std::uint8_t* data, std::size_t size);

// The files of an input: the parts between separators, at most `limit` of them (the rest of the
// input is then left out).
std::vector<std::string_view> split_files(std::string_view input, std::size_t limit);

// A file part "name\ncontents" split at its first newline; a part without one is all contents.
struct named_file {
    std::string_view name;
    std::string_view contents;
};
named_file split_name(std::string_view part);

// Whether a fuzzed name can be used as one file name inside a folder (no separators, no
// "." or "..", no NUL); names that the file system refuses are found when writing.
bool plain_file_name(std::string_view name);

// Creates `dir` and writes into it the files of the input (at most `limit`, cut by split_files
// and split_name); a file without a usable name is called <stem><index><extension>.
void write_files(const std::filesystem::path& dir, std::string_view input, std::size_t limit,
                 std::string_view stem, std::string_view extension);

// An empty folder for this run of the harness, below a folder private to the process (in
// $TMPDIR or the system's temporary folder, removed when the process ends normally).
std::filesystem::path fresh_run_dir();

// Writes a file; false when it cannot be written (for example a name too long for the file
// system).
bool write_file(const std::filesystem::path& path, std::string_view contents);

// Runs a program's main with these arguments (argv[0] included).
int run_main(int (*main_function)(int, char**), const std::vector<std::string>& args);

// The bundled R5900 sample program: a small program with code, used where the fuzzed file is
// not the program itself.
std::filesystem::path sample_program();

}  // namespace fuzz
