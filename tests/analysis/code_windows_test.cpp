// Code windows: file intake, window calls, grouping by code signature, checks, the second scan of
// the program and the two lines, through the functions and through the built kestrin.
#include <gtest/gtest.h>

#include <deque>
#include <fmt/format.h>

#include "analysis/code_windows.hpp"
#include "support/discovery_words.hpp"
#include "support/elf_writer.hpp"
#include "support/intake_fixtures.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

namespace enc = test_support::enc;
namespace fs = std::filesystem;

namespace {

// Addresses of the code and data segments that write_program and several tests build; the window
// bases used lie apart from them.
constexpr std::uint32_t program_code = 0x200000;
constexpr std::uint32_t program_data = 0x300000;

// Repeats the little-endian word until size is reached, then cuts to size, so a size such as 1026
// ends in half a word.
std::vector<std::uint8_t> filled(std::size_t size, std::uint32_t word)
{
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < size) test_support::append_word(bytes, word);
    bytes.resize(size);
    return bytes;
}

// A program at 0x200000 that calls `call` and holds `data_words` in its data; its routines at
// 0x200040 and 0x200050 are reached by nothing in the program.
fs::path write_program(const fs::path& dir, std::uint32_t call, std::vector<std::uint32_t> data_words)
{
    std::vector<std::uint32_t> code = {enc::jal(call), enc::nop, enc::jr_ra, enc::nop};
    while (code.size() < 0x40 / 4) code.push_back(enc::invalid);
    code.insert(code.end(), {enc::addu(2, 4, 5), enc::jr_ra, enc::nop, enc::invalid});
    code.insert(code.end(), {enc::addu(2, 4, 6), enc::jr_ra, enc::nop});
    test_support::elf_file elf;
    elf.entry = program_code;
    elf.segments.push_back({program_code, test_support::words_le(code), 0, 5, 1});
    elf.segments.push_back({program_data, test_support::words_le(data_words), 0, 6, 1});
    const fs::path path = dir / "program.elf";
    test_support::write_bytes(path, test_support::build_elf(elf));
    return path;
}

// Holds the outputs of take_in_code_windows. Deques keep the addresses of their elements as more
// are added, and the sources point into images and scans. sources starts with one default entry in
// place of the program, so windows land from index 1 on.
struct window_run {
    std::deque<memory_image> images;
    std::deque<scan_result> scans;
    std::vector<unit_source> sources = std::vector<unit_source>(1);
    std::string out;
};

// Captures standard output so the lines that intake prints can be checked; no link sites are
// passed.
void run_windows(const fs::path& dir, const entry_list& entries, const memory_image& program, scan_result& scan,
                 window_run& run)
{
    testing::internal::CaptureStdout();
    take_in_code_windows(dir.string(), entries, program, scan, {}, run.images, run.scans, run.sources);
    run.out = testing::internal::GetCapturedStdout();
}

// Totals count_code_words over every window scan, the figure the window summary line prints.
std::size_t code_words_of(const std::deque<scan_result>& scans)
{
    std::size_t total = 0;
    for (const scan_result& s : scans) total += count_code_words(s);
    return total;
}

// A window of `words` words at 0x100000 and a scan of it with the given code words and
// function starts (as offsets).
struct check_input {
    code_image window;
    scan_result scan;
};

// Word i of the window holds 0xA000 + i, so a check's word shows the offset it came from. The
// first code_words words are code, and with function_every n the code words 0, n, 2n and so on
// start functions.
check_input make_check_input(std::size_t words, std::size_t code_words, std::size_t function_every)
{
    check_input in;
    in.window.base = 0x100000;
    in.window.size = static_cast<std::uint32_t>(4 * words);
    for (std::size_t i = 0; i < words; ++i) test_support::append_word(in.window.bytes, 0xA000u + static_cast<std::uint32_t>(i));
    in.scan.code_begin = in.window.base;
    in.scan.code_end = in.window.base + in.window.size;
    std::vector<std::uint8_t> flags(words, 0);
    for (std::size_t i = 0; i < code_words; ++i) {
        flags[i] = 1;
        if (function_every != 0 && i % function_every == 0)
            in.scan.functions.insert(in.window.base + 4 * static_cast<std::uint32_t>(i));
    }
    set_code_flags(in.scan, std::move(flags));
    return in;
}

}  // namespace

TEST(CodeWindows, FileNamesSizesAndBasesDecideIntake)
{
    struct file_case {
        const char* file_name;
        std::size_t size;
        bool taken;
        std::uint32_t base;
    };
    // A window file is named as a hex base, an underscore, a stem and a lower-case ".bin"; its
    // size must be a multiple of 4 and at least 1024 bytes. The base may have more than eight
    // digits, in either letter case, while it fits in 32 bits. FFFFF000 + 4096 is exactly 2^32 and
    // FFFFFC00 + 1028 passes it, so both are refused, while FFFFE000 + 4096 ends at FFFFF000.
    const file_case cases[] = {
        {"00100000_title.bin", 4096, true, 0x100000},
        {"00100000.bin", 4096, false, 0},
        {"_title.bin", 4096, false, 0},
        {"0x100000_title.bin", 4096, false, 0},
        {"00100000_title.BIN", 4096, false, 0},
        {"00100000_title", 4096, false, 0},
        {"00100000_a.bin", 1024, true, 0x100000},
        {"00100000_b.bin", 1020, false, 0},
        {"00100000_c.bin", 1026, false, 0},
        {"0000000000100000_z.bin", 1024, true, 0x100000},
        {"abcDEF00_mixed.bin", 1024, true, 0xABCDEF00},
        {"100000000_title.bin", 1000, false, 0},  // too short: passed over before its base is read
        // Off a word boundary: no address of such a window can be a code word.
        {"00100002_odd.bin", 4096, false, 0},
        // The stem becomes part of generated C++ names.
        {"00100000_a-b.bin", 4096, false, 0},
        {"00100000_a b.bin", 4096, false, 0},
        {"00100000_a.b.bin", 4096, false, 0},
        {"00100000_\xC3\xA9.bin", 4096, false, 0},
        // A window must end below 2^32.
        {"FFFFF000_top.bin", 4096, false, 0},
        {"FFFFFC00_top.bin", 1028, false, 0},
        {"FFFFE000_top.bin", 4096, true, 0xFFFFE000},
    };
    const fs::path dir = test_support::fresh_dir("window_names");
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const fs::path path = dir / c.file_name;
        // The contents are the same for every case, so only name and size decide.
        test_support::write_bytes(path, filled(c.size, enc::jr_ra));
        const std::optional<code_image> window = read_code_window(path);
        ASSERT_EQ(window.has_value(), c.taken);
        if (!window) continue;
        EXPECT_EQ(window->base, c.base);
        // The name is the whole stem, base digits included, and the text range covers the whole
        // file.
        EXPECT_EQ(window->name, path.stem().string());
        EXPECT_EQ(window->size, c.size);
        EXPECT_EQ(window->bytes.size(), c.size);
        EXPECT_EQ(window->text_begin, 0u);
        EXPECT_EQ(window->text_end, c.size);
    }
}

TEST(CodeWindows, BaseAboveThirtyTwoBitsThrows)
{
    const fs::path dir = test_support::fresh_dir("window_wide_base");
    // Bases wider than 32 bits make reading throw instead of passing the file over. Even
    // "100000002", off a word boundary, throws, so the base is read before the boundary is
    // checked.
    for (const char* name : {"100000000_title.bin", "100000002_odd.bin", "123456789ABCDEF0123_long.bin"}) {
        SCOPED_TRACE(name);
        test_support::write_bytes(dir / name, filled(4096, 0));
        try {
            read_code_window(dir / name);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stoul: out of range");
        }
    }
}

TEST(CodeWindows, DuplicatesOfBaseAndBytesAreDroppedAndWindowsSortedByName)
{
    const fs::path dir = test_support::fresh_dir("window_duplicates");
    // Windows are taken in name order, and a window whose base and bytes equal an earlier one's is
    // dropped: _b loses to _a. "0100000_d" sorts after "00100000_c" and has _a's base and bytes,
    // so it goes too.
    test_support::write_bytes(dir / "00100000_b.bin", filled(1024, 1));
    test_support::write_bytes(dir / "00100000_a.bin", filled(1024, 1));     // same base and bytes as _b
    test_support::write_bytes(dir / "00200000_a.bin", filled(1024, 1));     // same bytes, other base
    test_support::write_bytes(dir / "00100000_c.bin", filled(2048, 1));     // longer
    test_support::write_bytes(dir / "0100000_d.bin", filled(1024, 1));      // same base, written shorter
    test_support::write_text(dir / "notes.txt", "x");
    fs::create_directories(dir / "00100000_sub.bin");
    // Symbolic links are followed: one to a window file is taken in, one to nothing is not.
    fs::create_symlink(dir / "00100000_c.bin", dir / "00300000_e.bin");
    fs::create_symlink(dir / "gone.bin", dir / "00400000_f.bin");
    std::vector<std::string> names;
    for (const code_image& w : read_code_windows(dir)) names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"00100000_a", "00100000_c", "00200000_a", "00300000_e"}));
    // A path that is a file rather than a folder makes the listing throw.
    EXPECT_THROW(read_code_windows(dir / "notes.txt"), fs::filesystem_error);
}

TEST(CodeWindows, WindowCallsAreJumpTargetsAndDataWordsInsideTheWindow)
{
    constexpr std::uint32_t base = 0x100000;
    memory_image program;
    // Window calls are the targets of J and Jal code words and the values of data words that fall
    // in [base, base + size), sorted and without repeats: base + 0x10 appears both as a target and
    // as a value but is listed once.
    const std::vector<std::uint32_t> code = {
        enc::jal(base + 0x10), enc::nop, enc::j(base + 0x3FC), enc::nop,
        enc::jal(base + 0x400),  // one past the window
        enc::nop, enc::jr_ra, enc::nop,
        enc::jal(base + 0x20),   // not a code word: only its value counts, which lies elsewhere
    };
    // The first segment is code and the second is data, whose words are the candidate values.
    program.segments.push_back({program_code, test_support::words_le(code), true});
    program.segments.push_back(
        {program_data, test_support::words_le({base + 0x10, base + 0x200, base - 4, base + 0x400, base}), false});
    scan_result scan;
    scan.code_begin = program_code;
    scan.code_end = program_code + 4 * static_cast<std::uint32_t>(code.size());
    std::vector<std::uint8_t> flags(code.size(), 1);
    flags.back() = 0;
    set_code_flags(scan, std::move(flags));
    // base - 4 and base + 0x400 lie just outside a window of 0x400 bytes, so the end is exclusive;
    // with 0x100 bytes only base and base + 0x10 remain.
    EXPECT_EQ(collect_window_calls(program, scan, base, 0x400),
              (std::vector<std::uint32_t>{base, base + 0x10, base + 0x200, base + 0x3FC}));
    EXPECT_EQ(collect_window_calls(program, scan, base, 0x100), (std::vector<std::uint32_t>{base, base + 0x10}));
    // A window at the bottom of the address space takes no values from below it.
    EXPECT_TRUE(collect_window_calls(program, scan, 0x10, 0x10).empty());
}

TEST(CodeWindows, ChecksAreFunctionStartsOrAllCodeWordsSpreadOverAtMost256)
{
    struct check_case {
        const char* title;
        std::size_t words;
        std::size_t code_words;
        std::size_t function_every;  // every n-th code word starts a function; 0: none
        std::size_t checks;
        std::uint32_t last_offset;
    };
    // Eight or more function starts give one check each. With fewer, as the 7 starts at code words
    // 0, 10, ..., 60, every code word is used instead. More than 256 of either are thinned to 256
    // spread evenly, with the first and last kept.
    const check_case cases[] = {
        {"eight function starts", 256, 64, 8, 8, 56 * 4},
        {"256 function starts", 512, 256, 1, 256, 255 * 4},
        {"seven function starts", 256, 64, 10, 64, 63 * 4},
        {"1000 code words, no function start", 1024, 1000, 0, 256, 999 * 4},
        {"300 function starts", 1024, 300, 1, 256, 299 * 4},
        {"no code word", 256, 0, 0, 0, 0},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.title);
        const check_input in = make_check_input(c.words, c.code_words, c.function_every);
        const std::vector<check_pair> checks = window_checks(in.window, in.scan);
        ASSERT_EQ(checks.size(), c.checks);
        if (checks.empty()) continue;
        EXPECT_EQ(checks.front().offset, 0u);
        EXPECT_EQ(checks.back().offset, c.last_offset);
        for (std::size_t i = 0; i < checks.size(); ++i) {
            // Each pair holds the window's word at its offset, which make_check_input set to
            // 0xA000 plus the word index.
            EXPECT_EQ(checks[i].word, 0xA000u + checks[i].offset / 4);
            if (i != 0) {
                EXPECT_GT(checks[i].offset, checks[i - 1].offset);
            }
        }
    }
    // The evenly spread pairs are L[(n - 1) * i / 255].
    const check_input in = make_check_input(1024, 1000, 0);
    const std::vector<check_pair> checks = window_checks(in.window, in.scan);
    // With n = 1000, pair 1 is L[999 / 255] = L[3], offset 12, and pair 128 is L[999 * 128 / 255]
    // = L[501], offset 2004.
    EXPECT_EQ(checks[1].offset, 4 * (999 / 255));
    EXPECT_EQ(checks[128].offset, 4 * (999 * 128 / 255));

    const check_input eight = make_check_input(256, 64, 8);
    std::vector<check_pair> strict;
    // collect_window_checks appends to the vector it is given; with its last argument true, the
    // eight function starts still give eight pairs.
    collect_window_checks(eight.window, eight.scan, strict, true);
    EXPECT_EQ(strict.size(), 8u);
    code_image tiny;
    tiny.base = 0x100000;
    // A window with no bytes adds nothing, so the count stays at eight.
    collect_window_checks(tiny, eight.scan, strict, false);
    EXPECT_EQ(strict.size(), 8u);
}

TEST(CodeWindows, VariantsAliasesSecondScanAndLines)
{
    const auto text = test_support::read_text_section(test_support::fixture("intake_window.elf"));
    const std::uint32_t base = text.address;
    const std::string stem = fmt::format("{:08X}", base);
    const fs::path dir = test_support::fresh_dir("window_variants");
    const fs::path windows = dir / "windows";
    fs::create_directories(windows);
    std::vector<std::uint8_t> a = test_support::window_from_text(text, 1024);
    std::vector<std::uint8_t> b = a;  // same code, other data behind it
    test_support::put_word(b, 1000, 0x12345678u);
    std::vector<std::uint8_t> c = a;  // the helper adds 4 instead of 3
    test_support::put_word(c, 0x24, test_support::get_u32(a, 0x24) + 1);
    test_support::write_bytes(windows / (stem + "_a.bin"), a);
    test_support::write_bytes(windows / (stem + "_b.bin"), b);
    test_support::write_bytes(windows / (stem + "_c.bin"), c);
    // _d equals _a in base and bytes and is dropped. _b shares _a's code and joins its group,
    // while _c differs in a code word and forms its own, so two scans and two window sources
    // result.
    test_support::write_bytes(windows / (stem + "_d.bin"), a);  // duplicate of _a

    // The program calls the window's base and holds base + 0x24 in its data: two window calls,
    // matching the "2 entry points called from the program" line.
    const fs::path elf = write_program(dir, base, {base + 0x24, 0x12345678u});
    const memory_image program = load_elf(elf.string());
    // The program's entries list names its routine at 0x200050; the second scan keeps it.
    entry_list entries;
    entries.addresses = {program_code + 0x50};
    // The first scan starts from the listed routine and the program entry only, so the routine at
    // 0x200040 is not yet code.
    scan_result program_scan = scan_code(program, entries.addresses, {});
    ASSERT_FALSE(is_code(program_scan, program_code + 0x40));
    ASSERT_TRUE(is_code(program_scan, program_code + 0x50));

    // The alias _b names the orphan routine at 0x34; its variant _a is scanned with it.
    entries.named[stem + "_b"] = {0x34};
    window_run run;
    run_windows(windows, entries, program, program_scan, run);

    ASSERT_EQ(run.sources.size(), 3u);
    ASSERT_EQ(run.scans.size(), 2u);
    const char* names[] = {"_a", "_c"};
    for (std::size_t i = 0; i < 2; ++i) {
        // Window sources follow the program's entry at index 0, in name order of the kept groups.
        const unit_source& s = run.sources[i + 1];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.name, stem + names[i]);
        EXPECT_EQ(s.prefix, "m_" + stem + names[i] + "_");
        EXPECT_TRUE(s.is_window);
        EXPECT_FALSE(s.relocatable);
        EXPECT_EQ(s.sites, nullptr);
        EXPECT_EQ(s.base, base);
        EXPECT_EQ(s.size, 1024u);
        // Each source points at its own image and scan in the deques, which is why those must keep
        // element addresses.
        EXPECT_EQ(s.image, &run.images[i]);
        EXPECT_EQ(s.scan, &run.scans[i]);
        // Fewer than 8 function starts: every code word, the orphan's three included in _a.
        EXPECT_EQ(s.checks.size(), i == 0 ? 15u : 12u);
        // base + 0x24 is reached through the program's data word in both groups.
        EXPECT_TRUE(is_code(run.scans[i], base + 0x24));
    }
    EXPECT_TRUE(is_code(run.scans[0], base + 0x34));   // seeded through its alias
    EXPECT_FALSE(is_code(run.scans[1], base + 0x34));  // _c has no alias
    // The program was scanned again with the routine that window code calls.
    EXPECT_TRUE(is_code(program_scan, program_code + 0x40));
    // The routine called from window code joins the program's entries, and the listed routine at
    // 0x200050 stays code after the second scan.
    EXPECT_TRUE(program_scan.entries.count(program_code + 0x40));
    EXPECT_TRUE(is_code(program_scan, program_code + 0x50));

    const std::size_t words = code_words_of(run.scans);
    EXPECT_EQ(words, 15u + 12u);
    // 27 code words are 108 bytes, so the line shows 0 KiB. "3 captured" counts _a, _b and _c left
    // after the duplicate _d, while "2 distinct" counts the code groups.
    EXPECT_EQ(run.out, fmt::format("1 entry points of the program called from code windows\n"
                                   "2 distinct code window images of 3 captured, code {} instructions (0 KiB), "
                                   "2 entry points called from the program\n",
                                   words));
}

TEST(CodeWindows, WindowCallsFollowTheFirstWindowOfABaseAndEmptySignaturesGroup)
{
    constexpr std::uint32_t base = 0x100000;
    const fs::path dir = test_support::fresh_dir("window_sizes");
    const fs::path windows = dir / "windows";
    fs::create_directories(windows);
    // Both files hold only invalid words, so neither gets a code word; their empty code signatures
    // match and they form a single group, "1 distinct of 2 captured".
    test_support::write_bytes(windows / "00100000_a.bin", filled(1024, enc::invalid));
    test_support::write_bytes(windows / "00100000_b.bin", filled(2048, enc::invalid | 1));
    // One program address reaches below 1024 bytes from the base, one only into the longer _b.
    const fs::path elf = write_program(dir, program_code, {base + 0x10, base + 0x600});
    const memory_image program = load_elf(elf.string());
    scan_result program_scan = scan_code(program, {}, {});
    // A copy from before intake, to show the program's code flags did not change.
    const scan_result first_scan = program_scan;
    window_run run;
    run_windows(windows, {}, program, program_scan, run);
    EXPECT_EQ(run.out, "1 distinct code window images of 2 captured, code 0 instructions (0 KiB), "
                       "1 entry points called from the program\n");
    EXPECT_EQ(run.sources.size(), 2u);
    EXPECT_TRUE(run.sources[1].checks.empty());
    // No window code calls the program, so the program is not scanned again and no line about it
    // is printed.
    EXPECT_EQ(program_scan.code, first_scan.code);  // no second scan
}

TEST(CodeWindows, MissingOrEmptyOverlaysDoNothing)
{
    const fs::path dir = test_support::fresh_dir("window_nothing");
    const memory_image program = load_elf(write_program(dir, program_code, {}).string());
    scan_result program_scan = scan_code(program, {}, {});
    fs::create_directories(dir / "empty");
    // 1020 bytes is below the minimum, so "empty" holds no window; a missing folder, at any depth,
    // is no error.
    test_support::write_bytes(dir / "empty" / "00100000_short.bin", filled(1020, 0));
    for (const fs::path& path : {dir / "missing", dir / "empty", dir / "missing" / "deeper"}) {
        SCOPED_TRACE(path.string());
        window_run run;
        run_windows(path, {}, program, program_scan, run);
        // Without a window, nothing is printed and no source is added after the program's.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.sources.size(), 1u);
        EXPECT_TRUE(run.images.empty());
    }
}

TEST(CodeWindowsCli, LinesAndErrorsOfTheBuiltProgram)
{
    const auto text = test_support::read_text_section(test_support::fixture("intake_window.elf"));
    const std::string stem = fmt::format("{:08X}", text.address);
    const fs::path dir = test_support::fresh_dir("window_cli");
    const fs::path elf = write_program(dir, text.address, {});
    fs::create_directories(dir / "windows");
    test_support::write_bytes(dir / "windows" / (stem + "_menu.bin"), test_support::window_from_text(text, 4096));

    // The first line reports the program's own scan; the window's code calls back into the
    // program, which adds the second line before the window line.
    const auto run = test_support::run_program(test_support::kestrin_bin(),
                                               {elf.string(), "--overlays", (dir / "windows").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "code 4 instructions (0 KiB), functions 1, entries 2, rejected seeds 0\n"
                       "1 entry points of the program called from code windows\n"
                       "1 distinct code window images of 1 captured, code 12 instructions (0 KiB), "
                       "1 entry points called from the program\n");

    // Window code calls 0x200040, which the entries list makes an entry already: no second scan.
    test_support::write_text(dir / "entries.txt", "200040\n");
    const auto listed = test_support::run_program(
        test_support::kestrin_bin(),
        {elf.string(), "--overlays", (dir / "windows").string(), "--entries", (dir / "entries.txt").string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "code 7 instructions (0 KiB), functions 2, entries 3, rejected seeds 0\n"
                          "1 distinct code window images of 1 captured, code 12 instructions (0 KiB), "
                          "1 entry points called from the program\n");

    struct error_case {
        std::string overlays;
        int exit_code;
        std::string out_tail;  // after the code line
        std::string err_start;
    };
    fs::create_directories(dir / "wide");
    fs::create_directories(dir / "short");
    test_support::write_bytes(dir / "wide" / "100000000_title.bin", filled(4096, 0));
    test_support::write_bytes(dir / "short" / "100000000_title.bin", filled(1000, 0));
    // A missing folder and an empty value both mean no overlays, and a folder with only a short
    // file has no window. A base wider than 32 bits ends the run with the stoul message, and a
    // file given as the folder ends it with an error after "kestrin: ". Each case prints only the
    // code line, so a failure comes before any window line.
    const error_case cases[] = {
        {(dir / "missing").string(), 0, "", ""},
        {"", 0, "", ""},
        {(dir / "short").string(), 0, "", ""},
        {(dir / "wide").string(), 1, "", "kestrin: stoul: out of range\n"},
        {elf.string(), 1, "", "kestrin: "},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.overlays);
        const auto r = test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--overlays", c.overlays});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, "code 4 instructions (0 KiB), functions 1, entries 2, rejected seeds 0\n" + c.out_tail);
        // Only the start of standard error is compared, since the text after "kestrin: " differs
        // between cases.
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        if (c.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// A module may carry a window's stem as its name, here in other letter case; the window's generated
// names then get a suffix.
TEST(CodeWindows, StemTakenByAModuleIsSuffixed)
{
    const fs::path dir = test_support::fresh_dir("window_module_name");
    const memory_image program = load_elf(write_program(dir, 0x100000, {}).string());
    scan_result program_scan = scan_code(program, {}, {});
    fs::create_directories(dir / "windows");
    test_support::write_bytes(dir / "windows" / "00100000_a.bin", filled(1024, enc::jr_ra));
    test_support::write_bytes(dir / "windows" / "00100000_a_2.bin", filled(1024, enc::nop));
    window_run run;
    // The module sits at index 1, after the program's entry, so the windows land at indexes 2 and
    // 3.
    unit_source module;
    module.name = "00100000_A";
    module.relocatable = true;
    run.sources.push_back(module);
    run_windows(dir / "windows", {}, program, program_scan, run);
    ASSERT_EQ(run.sources.size(), 4u);
    // "00100000_A" differs from _a's stem only in letter case, yet that makes the name taken, so
    // _a becomes 00100000_a_2. The file 00100000_a_2 then finds that name used too and becomes
    // 00100000_a_2_2; the prefix follows the new name.
    EXPECT_EQ(run.sources[2].name, "00100000_a_2");
    EXPECT_EQ(run.sources[2].prefix, "m_00100000_a_2_");
    EXPECT_EQ(run.sources[3].name, "00100000_a_2_2");
}

namespace {

// A program word that reaches `target` from `pc` in the form of the given kind.
struct reach_kind {
    const char* title;
    // Builds the word at pc that reaches target; kinds that name no target ignore it.
    std::uint32_t (*encode)(std::uint32_t pc, std::uint32_t target);
    bool counts;  // a jump or a call: J, Jal and the four PC-relative calls
};

// Branch offsets count words from the delay slot at pc + 4: from 0x1F0000 to 0x200040 that is
// 0x1003C / 4 = 16399, within the signed 16-bit field.
std::int32_t words_to(std::uint32_t pc, std::uint32_t target)
{
    return static_cast<std::int32_t>(target - pc - 4) / 4;
}

// Opcode 1 with rs 0, where rt picks the branch: 16 to 19 for the linking forms and 1 for Bgez.
std::uint32_t regimm(std::uint32_t rt, std::uint32_t pc, std::uint32_t target)
{
    return enc::imm_form(1, 0, rt, words_to(pc, target));
}

// Jalr jumps through a register and names no target, so it reaches nothing; Bgez and Beq branch
// without being calls.
const reach_kind reach_kinds[] = {
    {"J", [](std::uint32_t, std::uint32_t t) { return enc::j(t); }, true},
    {"Jal", [](std::uint32_t, std::uint32_t t) { return enc::jal(t); }, true},
    {"Bltzal", [](std::uint32_t pc, std::uint32_t t) { return regimm(16, pc, t); }, true},
    {"Bgezal", [](std::uint32_t pc, std::uint32_t t) { return regimm(17, pc, t); }, true},
    {"Bltzall", [](std::uint32_t pc, std::uint32_t t) { return regimm(18, pc, t); }, true},
    {"Bgezall", [](std::uint32_t pc, std::uint32_t t) { return regimm(19, pc, t); }, true},
    {"Bgez", [](std::uint32_t pc, std::uint32_t t) { return regimm(1, pc, t); }, false},
    {"Beq", [](std::uint32_t pc, std::uint32_t t) { return enc::beq(0, 0, words_to(pc, t)); }, false},
    {"Jalr", [](std::uint32_t, std::uint32_t) { return enc::jalr(4); }, false},
};

}  // namespace

// Only jumps and calls with a target (J, Jal and the PC-relative calls) reach from the program
// into a window and from window code back into the program; branches and register jumps do not.
TEST(CodeWindows, JumpsAndCallsReachAcrossBranchesDoNot)
{
    constexpr std::uint32_t base = 0x1F0000;  // near enough to the program for PC-relative calls
    constexpr std::uint32_t routine = program_code + 0x40;
    for (const reach_kind& k : reach_kinds) {
        SCOPED_TRACE(k.title);
        // From the program into the window.
        memory_image program;
        program.segments.push_back(
            {program_code, test_support::words_le({k.encode(program_code, base + 8), enc::nop}), true});
        scan_result scan;
        scan.code_begin = program_code;
        scan.code_end = program_code + 8;
        set_code_flags(scan, {1, 0});
        // The program's one code word reaches base + 8; only the counting kinds make that a window
        // call.
        EXPECT_EQ(collect_window_calls(program, scan, base, 0x400),
                  k.counts ? std::vector<std::uint32_t>{base + 8} : std::vector<std::uint32_t>{});

        // From window code into the program: a call into its routine that the program does not
        // reach itself makes the program be scanned again.
        const fs::path dir = test_support::fresh_dir("window_reach");
        // The window's first word reaches the routine at 0x200040, and padding to 1024 bytes meets
        // the minimum size.
        std::vector<std::uint8_t> window =
            test_support::words_le({k.encode(base, routine), enc::nop, enc::jr_ra, enc::nop});
        window.resize(1024, 0);
        test_support::write_bytes(dir / fmt::format("{:08X}_w.bin", base), window);
        // The program calls the window's base, so window code is scanned, but nothing in the
        // program itself reaches the routine at offset 0x40.
        std::vector<std::uint32_t> code = {enc::jal(base), enc::nop, enc::jr_ra, enc::nop};
        code.resize(0x40 / 4, enc::invalid);
        code.insert(code.end(), {enc::addu(2, 4, 5), enc::jr_ra, enc::nop});
        memory_image caller;
        caller.entry = program_code;
        caller.segments.push_back({program_code, test_support::words_le(code), true});
        scan_result caller_scan = scan_code(caller, {}, {});
        ASSERT_FALSE(is_code(caller_scan, routine));
        window_run run;
        run_windows(dir, {}, caller, caller_scan, run);
        EXPECT_EQ(is_code(caller_scan, routine), k.counts);
        // rfind from position 0 tests that the output starts with the line.
        EXPECT_EQ(run.out.rfind("1 entry points of the program called from code windows\n", 0) == 0, k.counts)
            << run.out;
    }
}

// The second scan of the program does not follow a jump whose target the run-time links.
TEST(CodeWindows, SecondScanKeepsTheProgramsLinkedJumps)
{
    constexpr std::uint32_t base = 0x100000;
    constexpr std::uint32_t routine = program_code + 0x40;
    constexpr std::uint32_t linked_target = program_code + 0x60;
    std::vector<std::uint32_t> code = {enc::jal(base), enc::nop, enc::jr_ra, enc::nop};
    code.resize(0x40 / 4, enc::invalid);
    // The routine at 0x200040 calls 0x200060, another routine of the program.
    code.insert(code.end(), {enc::jal(linked_target), enc::nop, enc::jr_ra, enc::nop});
    code.resize(0x60 / 4, enc::invalid);
    code.insert(code.end(), {enc::addu(2, 4, 5), enc::jr_ra, enc::nop});
    memory_image program;
    program.entry = program_code;
    program.segments.push_back({program_code, test_support::words_le(code), true});
    // A single jump26 link site at the routine: its Jal is linked at run time, so the encoded
    // target 0x200060 is not followed. collect_linked_jumps turns the sites into the set scan_code
    // takes.
    const link_sites sites = {{routine, {link_kind::jump26, 1, 0}}};
    scan_result program_scan = scan_code(program, {}, collect_linked_jumps(sites));

    const fs::path dir = test_support::fresh_dir("window_linked_second_scan");
    std::vector<std::uint8_t> window = test_support::words_le({enc::jal(routine), enc::nop, enc::jr_ra, enc::nop});
    window.resize(1024, 0);
    test_support::write_bytes(dir / "00100000_w.bin", window);
    window_run run;
    testing::internal::CaptureStdout();
    // Called directly rather than through run_windows, since the link sites must be passed along
    // here.
    take_in_code_windows(dir.string(), {}, program, program_scan, sites, run.images, run.scans, run.sources);
    run.out = testing::internal::GetCapturedStdout();

    // The window's call makes the routine code, yet the second scan still does not follow its
    // linked Jal, and the set of linked jumps stays the same.
    EXPECT_TRUE(is_code(program_scan, routine)) << run.out;
    EXPECT_FALSE(is_code(program_scan, linked_target));
    EXPECT_EQ(program_scan.linked_jumps, std::set<std::uint32_t>{routine});
}
