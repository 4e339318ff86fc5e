// Helpers shared by the tests: scratch folders, whole-file I/O and running built programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A fresh, empty folder below the system's temporary folder, unique per call.
std::filesystem::path fresh_dir(const std::string& name);

std::string read_text(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Creates a FIFO (named pipe) at `path`; opening it for reading would block until a writer comes.
void make_fifo(const std::filesystem::path& path);

// Runs a program with the given arguments (no shell interpretation of them) and captures its
// exit code, standard output and standard error.
run_result run_program(const std::string& program, const std::vector<std::string>& args);

// Compiles one C++ source file against the test-only runtime headers (syntax and semantics,
// no linking). Returns the compiler's result; exit_code 0 means the file compiled.
run_result compile_generated(const std::filesystem::path& source,
                             const std::vector<std::string>& extra_flags = {});

// Paths that the build hands to the tests.
std::filesystem::path fixture(const std::string& name);  // PS2_FIXTURE_DIR/name
inline const char* kestrin_bin() { return PS2_KESTRIN_BIN; }
inline const char* valmoor_bin() { return PS2_VALMOOR_BIN; }

}  // namespace test_support
