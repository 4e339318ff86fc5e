/*
 * Provides the plumbing the fuzz harnesses share: one scratch folder per process, the cutting of a
 * fuzzed input into parts and named files, the writing of those files, and the call of a program's
 * main with argument strings built by the harness. Each run starts with fresh_run_dir, which
 * empties the previous run's folder at the same path. write_files builds on split_files and
 * split_name, and run_main is then given paths inside that folder.
 */
#include "fuzz_support.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>  // mkdtemp

namespace fuzz {

namespace fs = std::filesystem;

namespace {

// The process's own folder, made on first use. libFuzzer may end the process without running
// static destructors (after a crash report), so a folder can be left behind then.
struct process_dir {
    fs::path path;
    process_dir()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in
        // place, so the pattern must be a writable string.
        std::string pattern = (tmp && *tmp ? fs::path(tmp) : fs::path("/tmp")) / "ps2-fuzz-XXXXXX";
        // Without a private folder no run can go on, so failure aborts the process.
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~process_dir()
    {
        std::error_code ignored;
        // The error_code form keeps the destructor from throwing.
        fs::remove_all(path, ignored);
    }
};

}  // namespace

std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

std::vector<std::string_view> split_files(std::string_view input, std::size_t limit)
{
    std::vector<std::string_view> parts;
    // With limit 2, "a", separator, "b", separator, "c" gives "a" and "b" and drops "c". An input
    // ending in the separator gives a trailing empty part, and limit 0 gives no parts.
    while (parts.size() < limit) {
        const std::size_t end = input.find(file_separator);
        parts.push_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + file_separator.size());
    }
    return parts;
}

named_file split_name(std::string_view part)
{
    const std::size_t newline = part.find('\n');
    if (newline == std::string_view::npos) return {{}, part};
    return {part.substr(0, newline), part.substr(newline + 1)};
}

bool plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

fs::path fresh_run_dir()
{
    // The folder is built on the first call only. Every call returns the same path, so this call
    // removes the files the previous run left there.
    static const process_dir process;
    const fs::path run = process.path / "run";
    fs::remove_all(run);
    fs::create_directories(run);
    return run;
}

bool write_file(const fs::path& path, std::string_view contents)
{
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing before the check makes a failed flush show in the stream state.
    out.close();
    return static_cast<bool>(out);
}

void write_files(const fs::path& dir, std::string_view input, std::size_t limit, std::string_view stem,
                 std::string_view extension)
{
    fs::create_directories(dir);
    // index counts every part, named or not, so an unnamed third part becomes <stem>2<extension>.
    // A repeated name overwrites the earlier file.
    std::size_t index = 0;
    for (const std::string_view part : split_files(input, limit)) {
        const named_file file = split_name(part);
        const std::string name = plain_file_name(file.name)
                                     ? std::string(file.name)
                                     : std::string(stem) + std::to_string(index) + std::string(extension);
        write_file(dir / name, file.contents);
        ++index;
    }
}

int run_main(int (*main_function)(int, char**), const std::vector<std::string>& args)
{
    std::vector<std::string> storage = args;  // main may keep or change its argument strings
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return main_function(static_cast<int>(storage.size()), argv.data());
}

fs::path sample_program() { return PS2_SAMPLE_ELF; }

}  // namespace fuzz
