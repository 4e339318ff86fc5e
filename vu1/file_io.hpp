// Reading valmoor's input files without blocking or over-allocating, and writing its output files
// so that a failure is seen: a file is either written whole or the run is told why not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vu1 {

// Pair offsets in an ELF are 32-bit, so only the first 4 GiB of a file could ever be indexed.
inline constexpr std::uintmax_t max_input_size = std::uintmax_t{1} << 32;

// True for an existing entry that is not a regular file (after following symbolic links). Such entries
// are never opened: a FIFO blocks its reader or writer, a device may never end, a directory holds no bytes.
bool special_file(const std::filesystem::path &path);

// True when the path must not be opened as an input: a special file, or a file larger than
// max_input_size. A path that does not exist is not unusable in this sense.
bool unusable_input(const std::filesystem::path &path);

// The whole file; nothing when it does not exist, is unusable as above, or cannot be read completely.
std::optional<std::vector<std::uint8_t>> read_input_file(const std::filesystem::path &path);

// Text files may get the platform's line ends; recordings are bytes.
enum class file_mode { text, binary };

// A file that could not be written, and the system's reason.
struct write_failure {
    std::filesystem::path path;
    std::string reason;
};

// Creates or truncates the file and writes `contents` to it. Nothing when every byte was written and
// the file closed; otherwise the failure, with whatever part of the file was written removed.
// An existing entry that is not a regular file is left alone and reported.
std::optional<write_failure> write_file(const std::filesystem::path &path, std::string_view contents, file_mode mode);

// Writes `contents` to a new temporary file beside `path` ("<name>.tmp") and renames it over `path`
// only when it is complete, so `path` holds either its old contents or all of the new ones. The
// temporary never replaces an existing file and is removed when anything fails.
std::optional<write_failure> replace_file(const std::filesystem::path &path, std::string_view contents, file_mode mode);

// For a failed write, writes "<prefix>cannot write <path>: <reason>" on stderr and returns false;
// returns true when there was no failure.
bool check_written(const std::optional<write_failure> &failure, std::string_view prefix);

}  // namespace vu1
