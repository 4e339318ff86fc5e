// Writing fuzzed VU1 recordings into a recordings folder.
#pragma once

#include <filesystem>

#include "fuzz_support.hpp"

namespace fuzz {

// Writes one recording. A name of one to four hexadecimal digits gives the start offset, and the
// file is named with the key of its contents (so that it is taken in rather than passed over as a
// key mismatch); any other usable name is used as it is.
void write_recording(const std::filesystem::path& dir, const named_file& file);

// valmoor's main with these arguments; the standard exceptions that valmoor lets end a run are
// intended outcomes, not findings.
int run_valmoor(const std::vector<std::string>& args);

}  // namespace fuzz
