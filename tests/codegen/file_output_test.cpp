// Writing generated files: a file is replaced whole or left as it was, whatever stands in its
// place, and a write that fails ends the run with the system's reason.
#include "codegen/file_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The names in a folder, hidden ones included, so that a temporary file left behind shows.
std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

std::string write_error(const fs::path& path, const std::string& text)
{
    try {
        write_file_if_changed(path, text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(written)";
}

TEST(FileOutput, WhateverStandsInTheFilesPlaceEndsUpHoldingTheText)
{
    // A FIFO is never opened (that would block) but replaced; a symbolic link stays and the file
    // it leads to gets the text.
    struct place_case {
        const char* what;
        std::function<void(const fs::path& dir)> prepare;
    };
    const place_case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"the same text", [](const fs::path& dir) { write_text(dir / "table.cpp", "new text\n"); }},
        {"a longer old text", [](const fs::path& dir) { write_text(dir / "table.cpp", "new text\nand more\n"); }},
        {"an old text of the same size", [](const fs::path& dir) { write_text(dir / "table.cpp", "old text\n"); }},
        {"a FIFO", [](const fs::path& dir) { make_fifo(dir / "table.cpp"); }},
        {"a link to an old file",
         [](const fs::path& dir) {
             write_text(dir / "kept.txt", "old\n");
             fs::create_symlink("kept.txt", dir / "table.cpp");
         }},
    };
    for (const place_case& c : cases) {
        const fs::path dir = fresh_dir("file_output_place");
        c.prepare(dir);
        const bool link = fs::is_symlink(fs::symlink_status(dir / "table.cpp"));
        write_file_if_changed(dir / "table.cpp", "new text\n");
        EXPECT_EQ(read_text(dir / "table.cpp"), "new text\n") << c.what;
        EXPECT_TRUE(fs::is_regular_file(dir / "table.cpp")) << c.what;
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / "table.cpp")), link) << c.what;
        const std::set<std::string> expected =
            link ? std::set<std::string>{"kept.txt", "table.cpp"} : std::set<std::string>{"table.cpp"};
        EXPECT_EQ(names_in(dir), expected) << c.what;
    }
}

TEST(FileOutput, FailedWriteNamesTheReasonAndLeavesTheFolderAsItWas)
{
    const fs::path dir = fresh_dir("file_output_failure");
    fs::create_directories(dir / "table.cpp" / "inside");
    const fs::path too_long = dir / ("m_" + std::string(260, 'N') + "_unit_0000.cpp");
    struct failure_case {
        fs::path path;
        std::string reason;
    };
    const failure_case cases[] = {
        {dir / "table.cpp", "Is a directory"},
        {too_long, "File name too long"},
        {dir / "missing" / "units.hpp", "No such file or directory"},
    };
    for (const failure_case& c : cases) {
        EXPECT_EQ(write_error(c.path, "text\n"), "cannot write " + c.path.string() + ": " + c.reason);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"table.cpp"}) << c.path;
        EXPECT_EQ(names_in(dir / "table.cpp"), std::set<std::string>{"inside"});
    }
}

TEST(FileOutput, OtherFilesOfTheFolderAreNeverTouched)
{
    // Files a user keeps beside the output, a leftover of an interrupted run among them.
    const fs::path dir = fresh_dir("file_output_neighbours");
    const std::map<std::string, std::string> others = {
        {".kestrin-00000000.tmp", "left by a killed run\n"}, {"notes.tmp", "mine\n"}, {".hidden", "mine too\n"}};
    for (const auto& [name, text] : others) write_text(dir / name, text);
    for (const char* name : {"units.hpp", "table.cpp", "unit_0000.cpp"}) {
        write_file_if_changed(dir / name, "first\n");
        write_file_if_changed(dir / name, "second\n");
    }
    for (const auto& [name, text] : others) EXPECT_EQ(read_text(dir / name), text) << name;
    EXPECT_EQ(names_in(dir).size(), others.size() + 3);
}

// A program of `units` small units, 16 KiB apart, and its entries list.
struct spread_program {
    fs::path elf;
    fs::path entries;
};

spread_program write_spread_program(const fs::path& dir, std::uint32_t units)
{
    elf_file f;
    f.entry = 0x00100000u;
    std::string entries;
    for (std::uint32_t i = 0; i < units; ++i) {
        const std::uint32_t at = 0x00100000u + i * 0x4000u;
        f.segments.push_back({at, words_le({0x03E00008u, 0})});  // jr ra; nop
        entries += fmt::format("{:X}\n", at);
    }
    const spread_program program{dir / fmt::format("spread_{}.elf", units), dir / fmt::format("spread_{}.txt", units)};
    write_bytes(program.elf, build_elf(f));
    write_text(program.entries, entries);
    return program;
}

run_result kestrin_with_file_size_limit(const std::string& blocks, const std::vector<std::string>& args)
{
    // SIGXFSZ ignored, so that a write beyond the limit fails with EFBIG, as on a full disk.
    std::vector<std::string> shell_args = {"-c", "trap '' XFSZ; ulimit -f " + blocks + "; exec \"$0\" \"$@\"",
                                           kestrin_bin()};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args);
}

TEST(FileOutput, RunThatCannotWriteItsFilesKeepsTheEarlierCompleteTables)
{
    // Unit files of about 13 KB; with 320 units units.hpp holds about 36 KB. The shell's block is
    // 512 or 1024 bytes, so each limit below holds under either reading.
    const fs::path dir = fresh_dir("file_output_full");
    const fs::path out = dir / "out";
    const spread_program earlier = write_spread_program(dir, 2);
    const spread_program larger = write_spread_program(dir, 320);
    const std::vector<std::string> larger_args = {larger.elf.string(), "--entries", larger.entries.string(), "--out",
                                                  out.string()};
    const run_result first =
        run_program(kestrin_bin(), {earlier.elf.string(), "--entries", earlier.entries.string(), "--out", out.string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string header = read_text(out / "units.hpp");
    const std::string table = read_text(out / "table.cpp");

    // 8 blocks: the first new unit file fails whole, before the tables are written.
    // 32 blocks: every unit file fits, units.hpp does not.
    const struct {
        const char* blocks;
        fs::path failed;
    } cases[] = {{"8", out / "unit_0002.cpp"}, {"32", out / "units.hpp"}};
    for (const auto& c : cases) {
        const run_result full = kestrin_with_file_size_limit(c.blocks, larger_args);
        EXPECT_EQ(full.exit_code, 1) << c.blocks;
        EXPECT_EQ(full.err, "kestrin: cannot write " + c.failed.string() + ": File too large\n");
        EXPECT_EQ(full.out.find("units written"), std::string::npos) << full.out;
        EXPECT_EQ(read_text(out / "units.hpp"), header) << c.blocks;
        EXPECT_EQ(read_text(out / "table.cpp"), table) << c.blocks;
        for (const std::string& name : names_in(out)) {
            EXPECT_TRUE(name == "units.hpp" || name == "table.cpp" || is_unit_file_name(name)) << name;
            if (is_unit_file_name(name)) {
                EXPECT_EQ(fs::file_size(out / name), fs::file_size(out / "unit_0000.cpp")) << name;
            }
        }
    }
    const run_result unlimited = run_program(kestrin_bin(), larger_args);
    EXPECT_EQ(unlimited.exit_code, 0) << unlimited.err;
    EXPECT_EQ(names_in(out).size(), 322u);
}

}  // namespace
