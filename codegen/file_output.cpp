// Writing the generated files and removing stale unit files.
#include "codegen/file_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int temporary_name_attempts = 16;

[[noreturn]] void fail(const fs::path& path, const std::error_code& reason)
{
    throw std::runtime_error(fmt::format("cannot write {}: {}", path.string(), reason.message()));
}

// The reason the last C library call failed; a library that sets no errno still yields a reason.
std::error_code last_error()
{
    const int number = errno;
    return number != 0 ? std::error_code(number, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// True when `path` is a regular file holding exactly `text`: the sizes are compared first, then
// the bytes block by block, so that no copy of the old file is made. Anything else (a FIFO, a
// device, a folder) is never opened: opening a FIFO would block the run.
bool holds_text(const fs::path& path, std::string_view text)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size != text.size()) return false;
    std::ifstream in(path, std::ios::binary);
    std::array<char, 1 << 16> block;
    for (std::size_t done = 0; done < text.size();) {
        const std::size_t length = std::min(block.size(), text.size() - done);
        if (!in.read(block.data(), static_cast<std::streamsize>(length)) ||
            std::memcmp(block.data(), text.data() + done, length) != 0)
            return false;
        done += length;
    }
    return in && in.peek() == std::ifstream::traits_type::eof();
}

// A symbolic link in a generated file's place stays a link: the file it leads to is replaced.
fs::path resolved(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path target = fs::weakly_canonical(path, error);
    return error ? path : target;
}

struct temporary_file {
    fs::path path;
    std::FILE* file = nullptr;
};

// A new file in `dir`, created only if no file of its name exists ("x" mode), so that neither a
// user's file nor a leftover of an interrupted run is overwritten. The random names start with a
// dot and end in ".tmp", so they are never taken for unit files, and they are short, so that they
// fit wherever a generated file's name fits.
temporary_file create_temporary(const fs::path& dir, const fs::path& target)
{
    std::random_device entropy;
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temporary_file temp{dir / fmt::format(".kestrin-{:08x}.tmp", entropy()), nullptr};
        errno = 0;
        temp.file = std::fopen(temp.path.string().c_str(), "wbx");
        if (temp.file) return temp;
        if (errno != EEXIST) break;
    }
    fail(target, last_error());
}

// Writes the whole text and closes the file; the reason of the first failure, if any.
std::error_code write_and_close(std::FILE* file, std::string_view text)
{
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    std::error_code error = written ? std::error_code() : last_error();
    errno = 0;
    if (std::fclose(file) != 0 && !error) error = last_error();
    return error;
}

// Writes the text to a temporary file beside `place` and renames it over `place` once it is
// completely written and closed, so that a failed write leaves the old file as it was.
void replace_file(const fs::path& path, const fs::path& place, std::string_view text)
{
    const temporary_file temp = create_temporary(place.parent_path(), path);
    std::error_code error = write_and_close(temp.file, text);
    if (!error) fs::rename(temp.path, place, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temp.path, ignored);
        fail(path, error);
    }
}

}  // namespace

void write_file_if_changed(const fs::path& path, std::string_view text)
{
    const fs::path place = resolved(path);
    if (!holds_text(place, text)) replace_file(path, place, text);
}

bool is_unit_file_name(const std::string& name)
{
    // Compiled once per process, on first use.
    static const std::regex pattern("(m_.*_)?unit_[0-9A-F]{4}\\.cpp", std::regex::ECMAScript);
    return std::regex_match(name, pattern);
}

void remove_stale_units(const fs::path& dir, const std::set<std::string>& written)
{
    // Collect first, then remove, so that the listing is not changed while it is read.
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (is_unit_file_name(name) && written.count(name) == 0)
            stale.push_back(entry.path());
    }
    for (const auto& path : stale)
        fs::remove(path);
}
