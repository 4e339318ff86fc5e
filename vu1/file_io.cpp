/*
 * Reads input files whole and writes output files so that a failed write is reported rather than
 * left looking complete. Inputs are checked before opening: special entries and files over
 * max_input_size are refused, and a short read yields nothing. write_file writes in place and
 * removes the file when writing or closing fails; replace_file writes to an exclusively created
 * "<path>.tmp" and renames it over the path only once it is complete. Failures come back as
 * write_failure values, which check_written prints to stderr.
 */
#include "vu1/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace vu1 {

namespace fs = std::filesystem;

namespace {

std::optional<write_failure> refuse_special_file(const fs::path &path)
{
    if (special_file(path)) return write_failure{path, "not a regular file"};
    return std::nullopt;
}

write_failure failure_of(const fs::path &path, int error)
{
    return {path, std::generic_category().message(error)};
}

std::FILE *open_for_writing(const fs::path &path, file_mode mode, bool exclusive)
{
    // Indexed [binary][exclusive]: binary with exclusive gives "wbx", whose "x" makes fopen fail
    // when the file already exists.
    static constexpr const char *modes[2][2] = {{"w", "wx"}, {"wb", "wbx"}};
    return std::fopen(path.string().c_str(), modes[mode == file_mode::binary][exclusive]);
}

// Writes the contents to an open file and closes it; when either step fails, the file is removed so
// that no part of it passes for a whole one.
std::optional<write_failure> write_and_close(std::FILE *file, const fs::path &path, std::string_view contents)
{
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    int error = written ? 0 : errno;
    // Closing flushes what the stream still holds, so it can fail too.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return std::nullopt;
    if (written) error = errno;
    std::error_code ignored;
    fs::remove(path, ignored);
    return failure_of(path, error);
}

}  // namespace

bool special_file(const fs::path &path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A path whose status cannot be read, such as one that does not exist, counts as not existing,
    // so it is not special.
    return fs::exists(status) && !fs::is_regular_file(status);
}

bool unusable_input(const fs::path &path)
{
    if (special_file(path)) return true;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // A size error, such as a missing file, does not make the input unusable; read_input_file then
    // fails on its own file_size call.
    return !error && size > max_input_size;
}

std::optional<std::vector<std::uint8_t>> read_input_file(const fs::path &path)
{
    if (unusable_input(path)) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read shorter than the measured size, for instance a file that shrank after being sized,
    // yields nothing.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

std::optional<write_failure> write_file(const fs::path &path, std::string_view contents, file_mode mode)
{
    if (auto refused = refuse_special_file(path)) return refused;
    std::FILE *file = open_for_writing(path, mode, false);
    if (!file) return failure_of(path, errno);
    return write_and_close(file, path, contents);
}

std::optional<write_failure> replace_file(const fs::path &path, std::string_view contents, file_mode mode)
{
    if (auto refused = refuse_special_file(path)) return refused;
    // += appends to the whole name, so "out.cpp" becomes "out.cpp.tmp"; the copy is needed because
    // path is const.
    const fs::path temporary = fs::path(path) += ".tmp";
    // Exclusive creation: a file of that name that is not ours is never overwritten.
    std::FILE *file = open_for_writing(temporary, mode, true);
    if (!file) return failure_of(temporary, errno);
    if (auto failed = write_and_close(file, temporary, contents)) return failed;
    std::error_code error;
    fs::rename(temporary, path, error);
    if (!error) return std::nullopt;
    std::error_code ignored;
    fs::remove(temporary, ignored);
    // The rename's failure is reported against the destination path, with the temporary already
    // removed.
    return write_failure{path, error.message()};
}

bool check_written(const std::optional<write_failure> &failure, std::string_view prefix)
{
    if (!failure) return true;
    fmt::print(stderr, "{}cannot write {}: {}\n", prefix, failure->path.string(), failure->reason);
    return false;
}

}  // namespace vu1
