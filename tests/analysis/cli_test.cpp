// kestrin's command line and exit codes, run against the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace test_support;

// The exact text that every usage error prints on standard error; the tests compare the whole
// stream with it, so a change to the options must be made here too.
const std::string usage =
    "usage: kestrin <elf> [--entries file] [--modules dir] [--overlays dir] [--probes file] "
    "[--out dir] [--stats]\n";

// Runs the built kestrin with the given arguments and returns its exit code together with what it
// wrote to standard output and standard error.
run_result kestrin(const std::vector<std::string>& args)
{
    return run_program(kestrin_bin(), args);
}

TEST(KestrinCommandLine, UsageErrorsExitWith2BeforeReadingAnything)
{
    // The ELF path does not exist: had anything been read, the run would end with exit code 1.
    const std::string missing = (fresh_dir("cli") / "missing.elf").string();
    // Each case breaks the command line in one way. Kinds: no ELF path; an option with no value
    // left after it; an option name in other letter case, cut short, lengthened, joined to its
    // value with '=', written with one dash or misspelled; a second plain argument, empty or not.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {missing, "--out"},
        {missing, "--entries"},
        {missing, "--stats", "--modules"},
        {missing, "--Out", "dir"},
        {missing, "--STATS"},
        {missing, "--stat"},
        {missing, "--statsx"},
        {missing, "--out=dir"},
        {missing, "-out", "dir"},
        {missing, "--overlay", "dir"},
        {missing, "extra"},
        {missing, ""},
        {missing, "--out", "dir", "--probes"},
    };
    for (const auto& args : cases) {
        const run_result r = kestrin(args);
        // The last argument labels a failing case, as it is mostly the one at fault; an empty list
        // has no last argument, so it shows "(none)".
        const std::string shown = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_EQ(r.err, usage) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(KestrinCommandLine, AcceptedCommandLinesGoOnToLoadTheElf)
{
    // Each of these is a valid command line, so the run reaches the loader and fails there.
    const std::string missing = (fresh_dir("cli") / "missing.elf").string();
    // An option's value is the next argument whatever it looks like, so "--entries --stats" names
    // a file and "--out --out" a folder; repeated options, repeated flags and empty values are all
    // accepted.
    const std::vector<std::vector<std::string>> cases = {
        {missing},
        {missing, "--stats", "--stats"},
        {missing, "--entries", "--stats"},
        {missing, "--out", "--out"},
        {missing, "--out", "", "--probes", ""},
        {missing, "--entries", "a", "--modules", "b", "--overlays", "c", "--probes", "d", "--out", "e",
         "--stats"},
        {missing, "--out", "first", "--out", "second"},
    };
    for (const auto& args : cases) {
        const run_result r = kestrin(args);
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_EQ(r.err, "kestrin: cannot open " + missing + "\n") << args.back();
        EXPECT_EQ(r.out, "") << args.back();
    }
}

TEST(KestrinCommandLine, FirstArgumentIsAlwaysTheElfPath)
{
    // With "--stats" first, it is taken as the path of the program, so the run fails at the loader
    // with exit code 1 and not with the usage text.
    const run_result r = run_program(kestrin_bin(), {"--stats"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "kestrin: cannot open --stats\n");
}

TEST(KestrinCommandLine, LoaderFailuresEndTheRunWithExitCode1)
{
    const auto dir = fresh_dir("cli");
    const auto not_elf = dir / "text.elf";
    // Long enough to hold a header but without the ELF signature, so the loader rejects it by kind
    // and not by length.
    write_text(not_elf, std::string(64, 'x'));
    elf_file f;
    f.segments.push_back({0x100000, words_le({0, 0})});
    std::vector<std::uint8_t> truncated = build_elf(f);
    // Offset 28 of an ELF32 header holds e_phoff; moving it to 8 bytes before the end puts a
    // program header there that runs past the end of the file.
    put_u32(truncated, 28, static_cast<std::uint32_t>(truncated.size()) - 8);
    // The word 1 (PT_LOAD) as that header's type makes it a segment to load, and the expected
    // message is the one for a file that ends too early.
    put_u32(truncated, truncated.size() - 8, 1);
    const auto truncated_path = dir / "truncated.elf";
    write_bytes(truncated_path, truncated);

    struct failure_case {
        std::string path;
        std::string message;
    };
    const failure_case cases[] = {
        {not_elf.string(), not_elf.string() + " is not a little endian ELF32 file"},
        {truncated_path.string(), "truncated ELF file"},
    };
    for (const failure_case& c : cases) {
        const run_result r = kestrin({c.path, "--stats"});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        EXPECT_EQ(r.err, "kestrin: " + c.message + "\n") << c.path;
        EXPECT_EQ(r.out, "") << c.path;
    }
}

TEST(KestrinCommandLine, InputPathsThatAreNoRegularFilesCannotBeOpened)
{
    // A folder holds no bytes, opening a FIFO blocks and /dev/zero never ends: none of them is read
    // as a program or as a list file, and nothing is written.
    const auto dir = fresh_dir("cli_special");
    make_fifo(dir / "fifo");
    std::filesystem::create_directories(dir / "folder");
    const std::string out = (dir / "out").string();
    // Each special path is tried as the program, as the entries list and as the probes list. --out
    // is given so that the probes list is read at all, and the output folder must still not exist
    // afterwards, which shows the run stopped before writing.
    for (const std::string& special : {(dir / "folder").string(), (dir / "fifo").string(), std::string("/dev/zero")}) {
        const std::vector<std::vector<std::string>> cases = {
            {special, "--out", out},
            {PS2_SAMPLE_ELF, "--entries", special, "--out", out},
            {PS2_SAMPLE_ELF, "--probes", special, "--out", out},
        };
        for (const auto& args : cases) {
            const run_result r = kestrin(args);
            EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
            EXPECT_EQ(r.err, "kestrin: cannot open " + special + "\n") << args[0] << " " << args[1];
            EXPECT_FALSE(std::filesystem::exists(out)) << args[0] << " " << args[1];
        }
    }
}

TEST(KestrinCommandLine, FifosNamedLikeModulesOrWindowsArePassedOver)
{
    const auto dir = fresh_dir("cli_fifo_folders");
    std::filesystem::create_directories(dir / "modules");
    std::filesystem::create_directories(dir / "windows");
    make_fifo(dir / "modules" / "a.rel");
    make_fifo(dir / "windows" / "00100000_w.bin");
    const std::string out = (dir / "out").string();
    // The run without FIFOs is the baseline: the run with them must print the same lines and
    // nothing on standard error, so the FIFOs were neither opened nor taken as a module or a
    // window.
    const run_result plain = kestrin({PS2_SAMPLE_ELF, "--out", out});
    const run_result with_fifos = kestrin({PS2_SAMPLE_ELF, "--modules", (dir / "modules").string(), "--overlays",
                                           (dir / "windows").string(), "--out", out});
    // ASSERT on the baseline, since comparing with a failed run would prove nothing.
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(with_fifos.exit_code, 0) << with_fifos.err;
    EXPECT_EQ(with_fifos.out, plain.out);
    EXPECT_EQ(with_fifos.err, "");
}

TEST(KestrinCommandLine, ARunOverAValidProgramExitsWith0)
{
    const run_result r = kestrin({PS2_SAMPLE_ELF});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Counts newline characters, so a last line without one is not counted.
std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KestrinCommandLine, LastValueWinsAndAnEmptyValueIsAbsent)
{
    // A list file whose token is no number: reading it ends the run with exit code 1, so the
    // exit code shows whether the file was read.
    const auto dir = fresh_dir("cli");
    const std::string bad = (dir / "bad.txt").string();
    // "zz" has no digits, so reading this file as a list of addresses fails.
    write_text(bad, "zz\n");
    struct value_case {
        std::vector<std::string> options;
        int exit_code;
    };
    // An empty value counts as an absent option: "--entries bad --entries ''" leaves no entries
    // list and the run succeeds, while the reverse order ends on the bad file and fails. Likewise
    // "--out ''" gives no output folder, so the probes list is still not read.
    const value_case cases[] = {
        {{"--entries", bad}, 1},
        {{"--entries", bad, "--entries", ""}, 0},
        {{"--entries", "", "--entries", bad}, 1},
        {{"--probes", bad}, 0},                  // probes are read only with --out
        {{"--probes", bad, "--out", ""}, 0},
        {{"--probes", bad, "--out", (dir / "out").string()}, 1},
    };
    for (const value_case& c : cases) {
        std::vector<std::string> args{PS2_SAMPLE_ELF};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_result r = kestrin(args);
        std::string shown;
        for (const std::string& o : c.options) shown += "'" + o + "' ";
        EXPECT_EQ(r.exit_code, c.exit_code) << shown << r.err;
        if (c.exit_code == 1) {
            // The message is the what() text of the exception std::stoul throws for "zz", after
            // the "kestrin: " prefix.
            EXPECT_EQ(r.err, "kestrin: stoul: no conversion\n") << shown;
        }
    }
}

TEST(KestrinCommandLine, AValueThatLooksLikeAnOptionIsTakenVerbatim)
{
    const run_result with_stats = kestrin({PS2_SAMPLE_ELF, "--stats"});
    // Here "--stats" is the value of --entries and not the flag.
    const run_result entries_named_stats = kestrin({PS2_SAMPLE_ELF, "--entries", "--stats"});
    ASSERT_EQ(with_stats.exit_code, 0) << with_stats.err;
    ASSERT_EQ(entries_named_stats.exit_code, 0) << entries_named_stats.err;
    // With the flag, the output has the code line and kind lines after it; without it, only the
    // code line, which must equal the first line of the flagged run.
    EXPECT_GT(line_count(with_stats.out), 1u);
    EXPECT_EQ(line_count(entries_named_stats.out), 1u) << "the statistics flag must stay off";
    EXPECT_EQ(entries_named_stats.out, with_stats.out.substr(0, with_stats.out.find('\n') + 1));
}

TEST(KestrinCommandLine, RepeatedOutWritesToTheLastFolder)
{
    const auto dir = fresh_dir("cli");
    // Given twice, --out keeps its last value: the first folder is never made, the generated
    // table.cpp lands in the second, and the summary line names the second.
    const run_result r = kestrin({PS2_SAMPLE_ELF, "--out", (dir / "first").string(), "--out", (dir / "second").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "first"));
    EXPECT_TRUE(std::filesystem::exists(dir / "second" / "table.cpp"));
    EXPECT_NE(r.out.find(" units written to " + (dir / "second").string() + "\n"), std::string::npos) << r.out;
}

// A program of `words` code words: no-operations up to a return and its delay slot.
std::vector<std::uint8_t> straight_program(std::size_t words)
{
    // Zero words are no-operations and count as Sll. words must be at least 2 so that the return
    // and its delay slot fit; the last word is the slot.
    std::vector<std::uint32_t> code(words, 0);
    code[words - 2] = 0x03E00008;  // jr ra
    elf_file f;
    f.entry = 0x100000;
    f.segments.push_back({0x100000, words_le(code)});
    return build_elf(f);
}

TEST(KestrinCommandLine, CodeLineKibAndKindLines)
{
    const auto dir = fresh_dir("cli");
    elf_file no_code;
    no_code.segments.push_back({0x100000, words_le({0, 0}), 0, 6});  // not executable
    // Kind lines follow the kind number (Sll 1, Jr 7, Addiu 76), not the name or the count.
    elf_file mixed;
    mixed.entry = 0x100000;
    // Three Addiu words, two zero words and a return give the counts 3 Addiu, 2 Sll and 1 Jr.
    // Addiu is the most frequent yet printed last.
    mixed.segments.push_back({0x100000, words_le({0x27BDFFF0, 0x27BDFFF0, 0x27BDFFF0, 0, 0x03E00008, 0})});
    struct stats_case {
        std::vector<std::uint8_t> elf;
        std::string code_line_start;
        std::string kind_lines;
    };
    // KiB is the code size in bytes divided by 1024 and rounded down: 255 words are 1020 bytes and
    // show 0, while 256 words are 1024 bytes and show 1. Each kind line right-aligns its count in
    // ten columns before the name.
    const stats_case cases[] = {
        {straight_program(255), "code 255 instructions (0 KiB), ", "       254 Sll\n         1 Jr\n"},
        {straight_program(256), "code 256 instructions (1 KiB), ", "       255 Sll\n         1 Jr\n"},
        {build_elf(no_code), "code 0 instructions (0 KiB), ", ""},
        {build_elf(mixed), "code 6 instructions (0 KiB), ", "         2 Sll\n         1 Jr\n         3 Addiu\n"},
    };
    int index = 0;
    for (const stats_case& c : cases) {
        const auto path = dir / ("program" + std::to_string(index++) + ".elf");
        write_bytes(path, c.elf);
        const run_result r = kestrin({path.string(), "--stats"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The kind lines are everything after the first newline; a program without executable code
        // prints none.
        const std::size_t code_line_end = r.out.find('\n') + 1;
        EXPECT_EQ(r.out.substr(0, c.code_line_start.size()), c.code_line_start);
        EXPECT_EQ(r.out.substr(code_line_end), c.kind_lines);
    }
}

}  // namespace
