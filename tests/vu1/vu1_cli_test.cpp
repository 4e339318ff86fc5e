/*
 * Runs the valmoor binary on directories of recorded VU1 micro-memory images and checks its exit
 * code, stdout, stderr and the files it writes; two tests call vu1::load_recordings and
 * vu1::add_jump_target_programs directly. Each recording is a vu1_image image written under
 * vu1::recording_file_name(key, start), with the key computed the same way the tool computes it,
 * so a test can predict which files are kept and which function names appear. Every test works in
 * its own fresh_dir. Generated sources are also built with compile_generated, so the text must
 * compile as well as match.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/vu1_image.hpp"
#include "vu1/recording.hpp"
#include "vu1/translation_mode.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace vu1_image;

// Exact stderr text expected when too few arguments are given; it lists the translation form and
// the two four-argument forms.
const std::string usage = "usage: valmoor <recorded programs dir> <out dir>\n"
                          "       valmoor --scan <elf> <manifest> <recorded programs dir>\n"
                          "       valmoor --manifest <recorded programs dir> <elf> <manifest>\n";

std::uint64_t key_of(const image &m, std::uint32_t start)
{
    // The extent comes from walking the image with vu1::micro_mask from the start, and the key
    // covers the whole image, the start and that extent, so any byte change inside the program
    // changes the key.
    return vu1::program_key(m.bytes, start, vu1::program_extent(m.bytes, vu1::micro_mask, start));
}

// Writes a recording under its proper name and returns its key.
std::uint64_t record(const fs::path &dir, const image &m, std::uint32_t start)
{
    const std::uint64_t key = key_of(m, start);
    // The name carries both key and start, which is what the loader checks against the contents;
    // returning the key lets tests sort the expected function order.
    ts::write_bytes(dir / vu1::recording_file_name(key, start), m.bytes);
    return key;
}

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    // Directories are listed too, so a leftover directory shows up in the comparison.
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted so comparisons with expected vectors do not depend on the order the directory
    // iterator yields.
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    // The search resumes one past each hit, so overlapping matches are counted: "aa" occurs twice
    // in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs valmoor with the size of the files it writes limited to `blocks` of the shell's ulimit unit
// and SIGXFSZ ignored: a write past the limit then fails as it would on a full disk.
ts::run_result valmoor_with_file_size_limit(int blocks, const std::vector<std::string> &args)
{
    // trap '' XFSZ ignores the signal, ulimit -f sets the size limit, and exec replaces the shell
    // with the program in $0 (valmoor_bin, the first argument after the script) and passes the
    // rest as "$@".
    std::vector<std::string> command{"-c", fmt::format("trap '' XFSZ; ulimit -f {}; exec \"$0\" \"$@\"", blocks),
                                     ts::valmoor_bin()};
    command.insert(command.end(), args.begin(), args.end());
    return ts::run_program("/bin/sh", command);
}

void expect_compiles(const fs::path &source)
{
    const auto result = ts::compile_generated(source);
    // On failure the path and the compiler's stderr identify which generated file broke.
    EXPECT_EQ(result.exit_code, 0) << source << "\n" << result.err;
}

TEST(ValmoorCommandLine, TooFewArgumentsPrintTheUsageLines)
{
    // Both zero and one argument must be refused with status 1, the exact usage text and nothing
    // on stdout.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"dir"}}) {
        const auto result = ts::run_program(ts::valmoor_bin(), args);
        EXPECT_EQ(result.exit_code, 1) << args.size();
        EXPECT_EQ(result.err, usage);
        EXPECT_EQ(result.out, "");
    }
}

TEST(ValmoorCommandLine, ScanWithOnlyThreeArgumentsIsADirectoryName)
{
    const auto dir = ts::fresh_dir("vu1_cli_three");
    // Three arguments do not match the four-argument --scan form, so they are read as a
    // recorded-programs directory and an output directory.
    const auto result = ts::run_program(ts::valmoor_bin(), {"--scan", (dir / "out").string(), "extra"});
    // "--scan" is listed as the recorded programs directory, which does not exist.
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err, "");
    // No usage text means the argument count itself was accepted.
    EXPECT_EQ(result.err.find("usage"), std::string::npos);
    // The missing input is reported before the output directory is created.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ValmoorTranslation, MissingRecordedProgramsDirectoryEndsTheRunWithAnError)
{
    const auto dir = ts::fresh_dir("vu1_cli_missing");
    const auto result = ts::run_program(ts::valmoor_bin(), {(dir / "none").string(), (dir / "out").string()});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err, "");
    // No summary line is printed when the run fails.
    EXPECT_EQ(result.out, "");
}

TEST(ValmoorTranslation, NoUsableRecordingWritesOnlyAnEmptyTable)
{
    const auto dir = ts::fresh_dir("vu1_cli_empty");
    fs::create_directories(dir / "in");
    // A .bin file without the key_start form of name is not a recording and is skipped silently.
    ts::write_text(dir / "in" / "notes.bin", "x");
    // The output path is two levels deep and must be created with its parents.
    const auto result = ts::run_program(ts::valmoor_bin(), {(dir / "in").string(), (dir / "out" / "deep").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "0 VU1 programs, 0 of them jump targets\n");
    EXPECT_EQ(entries(dir / "out" / "deep"), std::vector<std::string>{"vu1_table.cpp"});
    // With no programs the array still holds one {0, nullptr} entry and the registration passes a
    // count of 0u.
    EXPECT_EQ(ts::read_text(dir / "out" / "deep" / "vu1_table.cpp"),
              "#include \"ps2/vu_ops.hpp\"\n\nnamespace gen {\n"
              "\nconst ps2::vu::Program kVuPrograms[] = {\n"
              "    {0, nullptr},\n"
              "};\n\n}\n\n"
              "void register_generated_vu() { ps2::vu::register_programs(gen::kVuPrograms, 0u); }\n");
    expect_compiles(dir / "out" / "deep" / "vu1_table.cpp");
}

TEST(ValmoorTranslation, KeepsMatchingRecordingsAddsJumpTargetsAndWritesTheTable)
{
    const auto dir = ts::fresh_dir("vu1_cli_translate");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);

    // 0x000 BAL vi15 -> 0x100: the return point 0x010 starts a jump-target program.
    image caller;
    caller.set(0x0, bal(15, 0x0, 0x100));
    caller.end_at(0x10);
    caller.end_at(0x100);
    const std::uint64_t caller_key = record(in, caller, 0x0);
    // This key is never written to disk; the tool has to find the return point of the BAL itself
    // and add it.
    const std::uint64_t target_key = key_of(caller, 0x10);

    image other;
    other.end_at(0x200);
    // The contents do not hash to 0x1234, so this one file is reported as a key mismatch on
    // stderr.
    ts::write_bytes(in / vu1::recording_file_name(0x1234, 0x200), other.bytes);  // wrong key
    // A wrong extension and a name without a start part are skipped without any message.
    ts::write_bytes(in / "0123_10.txt", other.bytes);
    ts::write_bytes(in / "0123.bin", other.bytes);

    const auto result = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The caller plus the program at its return point 0x010.
    EXPECT_EQ(result.out, "2 VU1 programs, 1 of them jump targets\n");
    EXPECT_EQ(result.err, "0000000000001234_0200.bin: key mismatch, skipped\n");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"vu1_000.cpp", "vu1_table.cpp"}));

    // The table and program files list functions in ascending key order, so min and max give the
    // expected order whatever the key values are.
    const auto [low, high] = std::minmax(caller_key, target_key);
    const std::string low_name = fmt::format("vu1_{:016X}", low);
    const std::string high_name = fmt::format("vu1_{:016X}", high);
    // Declarations come first, then one entry per program with its key as 16 hex digits plus ull,
    // then the count.
    EXPECT_EQ(ts::read_text(out / "vu1_table.cpp"),
              fmt::format("#include \"ps2/vu_ops.hpp\"\n\nnamespace gen {{\n"
                          "void {0}(ps2::Vu0Regs &r, std::uint8_t *mem);\n"
                          "void {1}(ps2::Vu0Regs &r, std::uint8_t *mem);\n"
                          "\nconst ps2::vu::Program kVuPrograms[] = {{\n"
                          "    {{0x{2:016X}ull, {0}}},\n"
                          "    {{0x{3:016X}ull, {1}}},\n"
                          "}};\n\n}}\n\n"
                          "void register_generated_vu() {{ ps2::vu::register_programs(gen::kVuPrograms, 2u); }}\n",
                          low_name, high_name, low, high));

    const std::string program_file = ts::read_text(out / "vu1_000.cpp");
    // rfind with position 0 only matches at the very start, so this checks that the file begins
    // with the prelude and the lower-keyed function.
    EXPECT_EQ(program_file.rfind("#include \"ps2/vu_ops.hpp\"\n\nnamespace gen {\n\nusing namespace ps2;\n"
                                 "using namespace ps2::vuops;\n\nvoid " + low_name + "(",
                                 0),
              0u);
    EXPECT_LT(program_file.find("void " + low_name), program_file.find("void " + high_name));
    // The file ends with the last function's closing brace, then the namespace's.
    EXPECT_EQ(program_file.substr(program_file.size() - 5), "}\n\n}\n");
    expect_compiles(out / "vu1_000.cpp");
    expect_compiles(out / "vu1_table.cpp");

    // Recorded in its own right, the return point adds no jump-target program.
    record(in, caller, 0x10);
    const auto again = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    // Once 0x10 is a loaded program, the total stays 2 but none of them counts as a jump target.
    EXPECT_EQ(again.out, "2 VU1 programs, 0 of them jump targets\n");
}

TEST(ValmoorTranslation, SixteenProgramsToAFileInKeyOrder)
{
    const auto dir = ts::fresh_dir("vu1_cli_files");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    image m;
    std::vector<std::uint64_t> keys;
    for (std::uint32_t i = 0; i < 17; ++i) {
        // The image gains one more end per iteration, and each recording stores it as it stands
        // then, so the 17 contents, and with them the keys, differ.
        m.end_at(0x100 * i);
        keys.push_back(record(in, m, 0x100 * i));
    }
    // After sorting, the first 16 keys belong in vu1_000.cpp and the 17th in vu1_001.cpp.
    std::sort(keys.begin(), keys.end());

    const auto result = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "17 VU1 programs, 0 of them jump targets\n");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"vu1_000.cpp", "vu1_001.cpp", "vu1_table.cpp"}));
    const std::string first = ts::read_text(out / "vu1_000.cpp");
    const std::string second = ts::read_text(out / "vu1_001.cpp");
    // Function definitions are counted by their signature line, which appears once per function.
    EXPECT_EQ(count(first, "(Vu0Regs &r, std::uint8_t *mem) {\n"), 16u);
    EXPECT_EQ(count(second, "(Vu0Regs &r, std::uint8_t *mem) {\n"), 1u);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t found = first.find(fmt::format("void vu1_{:016X}(", keys[i]));
        ASSERT_NE(found, std::string::npos) << i;
        // at holds the previous hit, so each key's function must appear no earlier than the one
        // before it.
        EXPECT_GE(found, at) << i;
        at = found;
    }
    EXPECT_NE(second.find(fmt::format("void vu1_{:016X}(", keys[16])), std::string::npos);
    expect_compiles(out / "vu1_000.cpp");
    expect_compiles(out / "vu1_001.cpp");
    expect_compiles(out / "vu1_table.cpp");
}

// Before writing, the tool removes output entries whose names begin with exactly "vu1".
// "table_vu1_.cpp" only contains it, and "Vu1_000.cpp" differs in case, so both stay.
TEST(ValmoorTranslation, CleansOnlyEntriesBeginningWithVu1)
{
    const auto dir = ts::fresh_dir("vu1_cli_clean");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    fs::create_directories(out / "vu1_empty_dir");
    // vu1_table.cpp.tmp: the table of a run that was cut short before it could be renamed.
    for (const char *name : {"vu1_007.cpp", "vu1_notes.txt", "vu1_table.cpp.tmp", "table_vu1_.cpp", "Vu1_000.cpp"}) {
        // Every one of these is a regular file holding "old"; vu1_empty_dir is the one directory
        // among the entries to clean.
        ts::write_text(out / name, "old");
    }
    const auto result = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // No recordings, so the only entry written afresh is the empty table.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"Vu1_000.cpp", "table_vu1_.cpp", "vu1_table.cpp"}));

    // A directory that cannot be removed ends the run before anything is written.
    fs::create_directories(out / "vu1_full");
    ts::write_text(out / "vu1_full" / "keep.txt", "x");
    // With the old table gone, its absence afterwards shows that the failed run wrote none.
    fs::remove(out / "vu1_table.cpp");
    const auto failed = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_NE(failed.err, "");
    EXPECT_EQ(failed.out, "");
    EXPECT_FALSE(fs::exists(out / "vu1_table.cpp"));
}

TEST(ValmoorTranslation, AFileThatCannotBeWrittenEndsTheRunWithoutATable)
{
    const auto dir = ts::fresh_dir("vu1_cli_full");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    image m;
    for (std::uint32_t i = 0; i < 17; ++i) {
        m.end_at(0x100 * i);
        record(in, m, 0x100 * i);
    }
    // Sixteen functions need more than the 2 KiB or 4 KiB of the limit.
    const auto result = valmoor_with_file_size_limit(4, {in.string(), out.string()});
    // Status 1 with the path and the system's text for a file that exceeds the size limit.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, fmt::format("valmoor: cannot write {}: File too large\n", (out / "vu1_000.cpp").string()));
    EXPECT_EQ(result.out, "");
    // Neither the cut file nor a table naming its functions is left.
    EXPECT_EQ(entries(out), std::vector<std::string>{});

    // Without the limit the same run writes everything.
    const auto unlimited = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_EQ(unlimited.exit_code, 0) << unlimited.err;
    // The partial output from the failed run does not block a later complete run.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"vu1_000.cpp", "vu1_001.cpp", "vu1_table.cpp"}));
}

TEST(ValmoorTranslation, SpecialFilesNamedLikeRecordingsArePassedOver)
{
    const auto dir = ts::fresh_dir("vu1_cli_special");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    image m;
    m.end_at(0x40);
    const std::uint64_t key = record(in, m, 0x40);
    // mkfifo returns 0 on success; the FIFO carries a recording's name but is not a regular file.
    ASSERT_EQ(::mkfifo((in / "0000000000000001_0000.bin").c_str(), 0600), 0);
    // A directory with a recording's name must be passed over as well.
    fs::create_directories(in / "0000000000000002_0000.bin");
    // Under timeout: a reader that opened the FIFO would wait for a writer for ever.
    const auto result = ts::run_program("/usr/bin/timeout", {"10", ts::valmoor_bin(), in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Both special entries are skipped with no message on stderr.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "1 VU1 programs, 0 of them jump targets\n");
    // Only the regular recording's key reaches the table.
    EXPECT_NE(ts::read_text(out / "vu1_table.cpp").find(fmt::format("0x{:016X}ull", key)), std::string::npos);
}

TEST(LoadRecordings, StartAsNamedSeedsTheKeyWhileTheWalkWrapsIt)
{
    const auto dir = ts::fresh_dir("vu1_load_wrapped");
    image m;
    m.end_at(0x10);
    // key_of passes the start unmasked to program_key. The assert below shows that 0x4010 and 0x10
    // give different keys, so the named start enters the key even though the same pairs are
    // walked.
    const std::uint64_t wrapped = key_of(m, 0x4010);
    const std::uint64_t plain = key_of(m, 0x10);
    ASSERT_NE(wrapped, plain);
    ts::write_bytes(dir / vu1::recording_file_name(wrapped, 0x4010), m.bytes);
    // Named with the key of start 0x10 but the start 0x4010: the contents do not match.
    ts::write_bytes(dir / vu1::recording_file_name(plain, 0x4010), m.bytes);

    const std::vector<vu1::recorded_program> programs = vu1::load_recordings(dir);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].key, wrapped);
    // The start is kept as written in the name, not reduced to 0x10.
    EXPECT_EQ(programs[0].start, 0x4010u);
    EXPECT_EQ(programs[0].image, m.bytes);
}

TEST(JumpTargetPrograms, OnlyLoadedProgramsAreSearchedAndEachKeyIsAddedOnce)
{
    struct target_case {
        std::string name;
        std::vector<std::uint32_t> loaded_starts;
        std::vector<std::uint32_t> added_starts;
    };
    // 0x000 and 0x040 both load the pair address 0x128; 0x080 loads 0x200, whose BAL would
    // give the return point 0x210 if programs added as jump targets were searched in turn.
    image m;
    // IADDIU puts 0x25 in vi3, and 0x25 × 8 = 0x128, the pair address the comment above names;
    // 0x40 × 8 = 0x200 below.
    m.set(0x0, iaddiu(3, 0, 0x25));
    m.end_at(0x8);
    m.set(0x40, iaddiu(3, 0, 0x25));
    m.end_at(0x48);
    m.set(0x80, iaddiu(3, 0, 0x40));
    m.end_at(0x88);
    m.end_at(0x128);
    // The BAL at 0x200 links vi15 and returns to 0x210, which would be added if added programs
    // were searched too.
    m.set(0x200, bal(15, 0x200, 0x300));
    m.end_at(0x210);
    m.end_at(0x300);
    const std::vector<target_case> cases = {
        {"a target found in two programs is added once", {0x0, 0x40}, {0x128}},
        {"a target that is a loaded program adds nothing", {0x0, 0x128}, {}},
        {"added programs are not searched for targets", {0x80}, {0x200}},
    };
    for (const target_case &c : cases) {
        std::vector<vu1::recorded_program> programs;
        // Each loaded program shares the full image and is keyed as load_recordings would key it.
        for (const std::uint32_t start : c.loaded_starts) programs.push_back({key_of(m, start), start, m.bytes});
        // The second argument is how many leading entries count as loaded; only those are
        // searched, and finds are appended after them.
        vu1::add_jump_target_programs(programs, programs.size());
        ASSERT_EQ(programs.size(), c.loaded_starts.size() + c.added_starts.size()) << c.name;
        for (std::size_t i = 0; i < c.added_starts.size(); ++i) {
            // Added programs follow the loaded ones in the order the cases list.
            const vu1::recorded_program &added = programs[c.loaded_starts.size() + i];
            EXPECT_EQ(added.start, c.added_starts[i]) << c.name;
            EXPECT_EQ(added.key, key_of(m, c.added_starts[i])) << c.name;
            EXPECT_EQ(added.image, m.bytes) << c.name;
        }
    }
}

TEST(ValmoorTranslation, RecordingsWithUnalignedStartsOrRepeatedKeysArePassedOver)
{
    const auto dir = ts::fresh_dir("vu1_cli_odd");
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directories(in);
    image m;
    m.end_at(0x40);
    const std::uint64_t key = record(in, m, 0x40);
    // The same program under a second spelling of its name.
    ts::write_bytes(in / fmt::format("{:x}_040.bin", key), m.bytes);
    // A start between pairs.
    image odd;
    odd.end_at(0x80);
    // 0x84 is not a multiple of 8, so this recording starts between pairs and is skipped.
    record(in, odd, 0x84);

    const auto result = ts::run_program(ts::valmoor_bin(), {in.string(), out.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "1 VU1 programs, 0 of them jump targets\n");
    // The repeated program yields exactly one function.
    EXPECT_EQ(count(ts::read_text(out / "vu1_000.cpp"), fmt::format("void vu1_{:016X}(", key)), 1u);
    expect_compiles(out / "vu1_000.cpp");
}

}  // namespace
