// Module intake: listing, duplicates, unique names, check words, the scan seeds of each module
// and the modules line, through the functions and through the built kestrin.
#include <gtest/gtest.h>

#include <deque>
#include <fmt/format.h>

#include "analysis/module_intake.hpp"
#include "support/discovery_words.hpp"
#include "support/elf_writer.hpp"
#include "support/intake_fixtures.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

namespace enc = test_support::enc;
namespace fs = std::filesystem;

namespace {

// The expected word of the first check pair, which sits at offset 0.
constexpr std::uint32_t magic = 0x32524E53u;

// A small module: a leaf at offset 64 (its seed), invalid words up to 0x100 and a leaf at 0x100
// that nothing reaches. `tag` makes the bytes differ between modules of one name.
std::vector<std::uint8_t> small_module(const std::string& stored_name, std::uint32_t tag = 0)
{
    test_support::snr2_module module;
    module.name = stored_name;
    module.seed_a = 64;
    // The delay-slot addiu loads tag, so modules of one stored name differ in their bytes and are
    // not taken as duplicates.
    module.code = {enc::jr_ra, enc::addiu(2, 0, static_cast<std::int32_t>(tag))};
    while (module.code.size() < (0x100 - 64) / 4) module.code.push_back(enc::invalid);
    module.code.insert(module.code.end(), {enc::addu(2, 4, 5), enc::jr_ra, enc::nop});
    return test_support::build_snr2(module);
}

std::vector<std::string> names_of(const std::vector<code_image>& modules)
{
    std::vector<std::string> names;
    for (const code_image& m : modules) names.push_back(m.name);
    return names;
}

// A module image of `words` code words from offset 64, all non-zero, and a scan of it that marks
// the given offsets as code and as function starts.
struct check_case_input {
    code_image module;
    scan_result scan;
};

check_case_input check_input(std::size_t words, const std::vector<std::uint32_t>& code,
                             const std::vector<std::uint32_t>& functions)
{
    check_case_input in;
    in.module.bytes.assign(64 + 4 * words, 0);
    // Word i at 64 + 4i holds 0x1000 + i, which is non-zero and distinct, so a check word shows
    // the offset it came from. For example, offset 72 holds 0x1002.
    for (std::size_t i = 0; i < words; ++i) test_support::put_word(in.module.bytes, 64 + 4 * i, 0x1000u + i);
    in.module.size = static_cast<std::uint32_t>(in.module.bytes.size());
    in.module.text_begin = 64;
    in.module.text_end = in.module.size;
    in.scan.code_begin = 0;
    in.scan.code_end = in.module.size;
    // One flag per 4-byte word, indexed by offset / 4. The flags cover the header too, because the
    // scan spans from 0.
    std::vector<std::uint8_t> flags(in.module.size / 4, 0);
    for (std::uint32_t o : code) flags[o / 4] = 1;
    set_code_flags(in.scan, std::move(flags));
    in.scan.functions.insert(functions.begin(), functions.end());
    return in;
}

std::vector<std::uint32_t> offsets_of(const std::vector<check_pair>& checks)
{
    std::vector<std::uint32_t> offsets;
    for (const check_pair& c : checks) offsets.push_back(c.offset);
    return offsets;
}

std::vector<std::uint32_t> every_word(std::uint32_t from, std::size_t count)
{
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < count; ++i) offsets.push_back(from + 4 * static_cast<std::uint32_t>(i));
    return offsets;
}

// What the module phase appends to, kept as main keeps it, and what it printed.
struct module_run {
    std::vector<code_image> modules;
    // A deque keeps the addresses of its elements when elements are added at either end, and each
    // unit_source points into these containers, as checked below.
    std::deque<memory_image> images;
    std::deque<scan_result> scans;
    // Starts with one entry ahead of the modules, so module i lands at sources[i + 1].
    std::vector<unit_source> sources = std::vector<unit_source>(1);
    std::string out;
};

void run_modules(const fs::path& dir, const entry_list& entries, const link_sites& program_sites, module_run& run)
{
    // Stdout is captured because take_in_modules prints its summary line there.
    testing::internal::CaptureStdout();
    take_in_modules(dir.string(), entries, program_sites, run.modules, run.images, run.scans, run.sources);
    run.out = testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ModuleIntake, NamesAreMadeUniqueAndDuplicatesDropped)
{
    struct file {
        const char* file_name;
        const char* stored_name;
        std::uint32_t tag;
        std::size_t trailing = 0;  // bytes behind the module image
    };
    struct name_case {
        const char* title;
        std::vector<file> files;
        std::vector<std::string> names;
    };
    // Repeats of a name get _2, then _3, in order. Where the resulting name is already held, _2 is
    // appended again, so a stored x_2 parsed after two x becomes x_2_2. Duplicates by image bytes
    // and non-modules take no number.
    const name_case cases[] = {
        {"three of a name", {{"a", "x", 1}, {"b", "d:\\x.rel", 2}, {"c", "x.o", 3}}, {"x", "x_2", "x_3"}},
        {"a duplicate is not counted", {{"a", "x", 1}, {"b", "x", 1}, {"c", "x", 3}}, {"x", "x_2"}},
        // Only the image bytes count: a file that differs behind its image is a duplicate.
        {"bytes behind the image", {{"a", "x", 1}, {"b", "x", 1, 8}, {"c", "x", 3}}, {"x", "x_2"}},
        {"bytes behind the image alone", {{"a", "x", 1, 8}}, {"x"}},
        {"non-modules are passed over", {{"a", "", 0}, {"b", "x", 1}}, {"x"}},
        {"parsed x_2 after two x", {{"a", "x", 1}, {"b", "x", 2}, {"c", "x_2", 3}}, {"x", "x_2", "x_2_2"}},
        {"parsed x_2 before two x", {{"a", "x_2", 1}, {"b", "x", 2}, {"c", "x", 3}}, {"x_2", "x", "x_2_2"}},
        {"suffix of a suffix", {{"a", "x", 1}, {"b", "x", 2}, {"c", "x_2", 3}, {"d", "x_2_2", 4}},
         {"x", "x_2", "x_2_2", "x_2_2_2"}},
        // Generated files named after x and X coincide where letter case is ignored.
        {"names differing in case", {{"a", "x", 1}, {"b", "X", 2}, {"c", "X", 3}, {"d", "x_3", 4}},
         {"x", "X_2", "X_2_2", "x_3"}},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path dir = test_support::fresh_dir("module_names");
        std::vector<fs::path> paths;
        for (const file& f : c.files) {
            const fs::path path = dir / f.file_name;
            // An empty stored name stands for a file of plain text rather than a module.
            if (std::string(f.stored_name).empty())
                test_support::write_text(path, "not a module");
            else {
                std::vector<std::uint8_t> bytes = small_module(f.stored_name, f.tag);
                // The 0xEE bytes after the image leave the image bytes, and so the duplicate test,
                // unchanged.
                bytes.resize(bytes.size() + f.trailing, 0xEE);
                test_support::write_bytes(path, bytes);
            }
            paths.push_back(path);
        }
        EXPECT_EQ(names_of(accept_modules(paths)), c.names);
    }
}

TEST(ModuleIntake, ListingTakesRegularFilesInPathOrderWithoutRecursion)
{
    const fs::path dir = test_support::fresh_dir("module_listing");
    test_support::write_bytes(dir / "b.rel", small_module("b"));
    test_support::write_bytes(dir / "B.rel", small_module("B"));
    test_support::write_text(dir / "a.txt", "x");
    fs::create_directories(dir / "sub");
    test_support::write_bytes(dir / "sub" / "c.rel", small_module("c"));
    // Symbolic links are followed: one to a file is kept, one to a directory or to nothing is not.
    fs::create_symlink(dir / "b.rel", dir / "s.rel");
    fs::create_directory_symlink(dir / "sub", dir / "t");
    fs::create_symlink(dir / "gone.rel", dir / "u.rel");
    // FIFOs and devices are no files to read: opening a FIFO blocks, a device may never end.
    test_support::make_fifo(dir / "f.rel");
    fs::create_symlink("/dev/zero", dir / "z.rel");
    // Only regular files are listed, sorted by path with uppercase before lowercase here. The link
    // s.rel to a file is kept, while sub, t, the dangling u.rel, the FIFO and the link to
    // /dev/zero are not.
    const std::vector<fs::path> expected = {dir / "B.rel", dir / "a.txt", dir / "b.rel", dir / "s.rel"};
    EXPECT_EQ(list_module_files(dir), expected);
    // read_file_bytes gives an empty buffer for these rather than blocking on the FIFO or reading
    // /dev/zero without end.
    for (const char* special : {"f.rel", "z.rel", "sub"})
        EXPECT_TRUE(read_file_bytes(dir / special).empty()) << special;

    // A missing directory or a plain file cannot be listed and raises filesystem_error rather than
    // yielding an empty list.
    EXPECT_THROW(list_module_files(dir / "missing"), fs::filesystem_error);
    EXPECT_THROW(list_module_files(dir / "a.txt"), fs::filesystem_error);
}

TEST(ModuleIntake, CheckWordsSampleStrictThenRelaxedOffsets)
{
    struct check_case {
        const char* title;
        std::size_t words;
        std::vector<std::uint32_t> code;
        std::vector<std::uint32_t> functions;
        std::vector<std::uint32_t> offsets;  // after the magic pair
    };
    // The first, third and fifth words of the text.
    const std::uint32_t a = 64, b = 72, c = 80;
    // With no code word only the magic pair is left. With one code word and no function start,
    // that word alone is sampled.
    const check_case cases[] = {
        // 20 function starts: positions 0, 2, 5, 7, 10, 12, 15, 17 of the strict list alone.
        {"eight or more function starts", 20, every_word(64, 20), every_word(64, 20),
         {64, 72, 84, 92, 104, 112, 124, 132}},
        // List a, b, a, b, c: positions 0, 0, 1, 1, 2, 3, 3, 4.
        {"few function starts", 5, {a, b, c}, {a, b}, {a, b, a, b, c}},
        {"no code word", 5, {}, {}, {}},
        {"one code word", 5, {c}, {}, {c}},
    };
    for (const check_case& cc : cases) {
        SCOPED_TRACE(cc.title);
        const check_case_input in = check_input(cc.words, cc.code, cc.functions);
        const std::vector<check_pair> checks = module_checks(in.module, in.scan);
        ASSERT_FALSE(checks.empty());
        // Every list starts with offset 0 and the magic word, even when nothing else qualifies.
        EXPECT_EQ(checks[0].offset, 0u);
        EXPECT_EQ(checks[0].word, magic);
        std::vector<std::uint32_t> expected = {0};
        expected.insert(expected.end(), cc.offsets.begin(), cc.offsets.end());
        EXPECT_EQ(offsets_of(checks), expected);
        // Each sampled word is the image word at its offset; offset 84 is word 5 and holds 0x1005.
        for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_EQ(checks[i].word, 0x1000u + (checks[i].offset - 64) / 4);
    }
}

TEST(ModuleIntake, CheckWordsSkipZeroWordsLinkSitesAndWordsOutsideTheText)
{
    check_case_input in = check_input(6, every_word(64, 6), {});
    test_support::put_word(in.module.bytes, 64, 0);          // a zero word
    in.module.sites[68] = {link_kind::jump26, 0, 0};         // a relocated word
    in.module.text_end = 80;                                 // 80 and 84 lie behind the text
    // Of the words 64 to 84, 64 is zero, 68 is a link site, and 80 and 84 lie past text_end,
    // leaving 72 and 76.
    EXPECT_EQ(offsets_of(module_checks(in.module, in.scan)), (std::vector<std::uint32_t>{0, 72, 76}));
}

TEST(ModuleIntake, TakeInScansEachModuleWithItsNamedEntries)
{
    const fs::path dir = test_support::fresh_dir("module_take_in");
    test_support::write_bytes(dir / "1.rel", small_module("x", 1));
    test_support::write_bytes(dir / "2.rel", small_module("a/x", 2));
    test_support::write_bytes(dir / "3.rel", small_module("b/x.z", 3));
    entry_list entries;
    // Named entries match the unique names. The stored "a/x" of 2.rel becomes x_2, so x_2 targets
    // that module, while y matches none.
    entries.named["x_2"] = {0x100};
    entries.named["y"] = {0x100};
    entries.addresses = {0x100};  // plain addresses are the program's only
    const link_sites program_sites = {{0x100000, {link_kind::jump26, 1, 0}}, {0x100010, {link_kind::hi16, 1, 0}}};
    module_run run;
    run_modules(dir, entries, program_sites, run);

    ASSERT_EQ(run.sources.size(), 4u);
    ASSERT_EQ(run.scans.size(), 3u);
    // The named entry adds the three words at 0x100 to the second module only.
    EXPECT_EQ(count_code_words(run.scans[1]), count_code_words(run.scans[0]) + 3);
    EXPECT_EQ(count_code_words(run.scans[2]), count_code_words(run.scans[0]));
    const std::size_t words = 3 * count_code_words(run.scans[0]) + 3;
    // At 4 bytes a word, KiB is words * 4 / 1024 = words >> 8, rounded down; 600 words give 2 KiB.
    // The site count is the size of program_sites.
    EXPECT_EQ(run.out,
              fmt::format("3 modules, code {} instructions ({} KiB), 2 sites in the program linked at run time\n",
                          words, words >> 8));
    const char* names[] = {"x", "x_2", "x_3"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const unit_source& s = run.sources[i + 1];
        EXPECT_EQ(s.name, names[i]);
        // Each prefix embeds the unique name, so modules that share a stored name still get
        // distinct prefixes.
        EXPECT_EQ(s.prefix, fmt::format("m_{}_", names[i]));
        EXPECT_TRUE(s.relocatable);
        EXPECT_FALSE(s.is_window);
        EXPECT_EQ(s.base, 0u);
        EXPECT_EQ(s.size, run.modules[i].size);
        // The source points into the run's containers rather than holding its own image and scan.
        EXPECT_EQ(s.image, &run.images[i]);
        EXPECT_EQ(s.scan, &run.scans[i]);
        EXPECT_EQ(s.sites, &run.modules[i].sites);
        // Only x_2, the target of the named entry, treats 0x100 as code; in the others that leaf
        // stays unreached.
        EXPECT_EQ(is_code(run.scans[i], 0x100), i == 1);
        ASSERT_FALSE(s.checks.empty());
        EXPECT_EQ(s.checks[0].word, magic);
    }
}

TEST(ModuleIntake, NoModuleNoLine)
{
    const fs::path dir = test_support::fresh_dir("module_none");
    // Far fewer bytes than a module header, so no module is accepted.
    test_support::write_text(dir / "a.rel", "SNR2 but far too short");
    module_run run;
    run_modules(dir, {}, {}, run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.sources.size(), 1u);
    EXPECT_TRUE(run.images.empty());
}

// A module built from cross-compiled code: the start function and the eleven it reaches through
// relocated calls are all found, and the checks sample the function starts.
TEST(ModuleIntake, CrossCompiledModuleIsScannedThroughItsRelocatedCalls)
{
    // The text section of a compiled ELF fixture is wrapped into a module whose stored name,
    // obj/steps.o, is cut to steps.
    const auto text = test_support::read_text_section(test_support::fixture("intake_module.elf"));
    const fs::path dir = test_support::fresh_dir("module_compiled");
    test_support::write_bytes(dir / "steps.rel", test_support::module_from_text(text, "obj/steps.o"));
    module_run run;
    run_modules(dir, {}, {}, run);
    ASSERT_EQ(run.modules.size(), 1u);
    EXPECT_EQ(run.modules[0].name, "steps");
    const scan_result& scan = run.scans[0];
    const auto text_end = static_cast<std::uint32_t>(64 + text.bytes.size());
    std::size_t text_functions = 0;
    // Every word of the wrapped text, from 64 to its end, must be reached, and the function starts
    // inside it are counted along the way.
    for (std::uint32_t o = 64; o < text_end; o += 4) {
        EXPECT_TRUE(is_code(scan, o)) << o;
        text_functions += scan.functions.count(o);
    }
    EXPECT_EQ(text_functions, 12u);
    const std::vector<check_pair>& checks = run.sources[1].checks;
    // Nine checks: the magic pair plus eight sampled function starts, rising strictly in offset.
    ASSERT_EQ(checks.size(), 9u);
    for (std::size_t i = 1; i < checks.size(); ++i) {
        EXPECT_TRUE(scan.functions.count(checks[i].offset)) << checks[i].offset;
        EXPECT_GT(checks[i].offset, checks[i - 1].offset);
    }
}

TEST(ModuleIntakeCli, ModulesLineAndErrors)
{
    const auto text = test_support::read_text_section(test_support::fixture("intake_module.elf"));
    const fs::path dir = test_support::fresh_dir("module_cli");
    fs::create_directories(dir / "mods" / "nested");
    fs::create_directories(dir / "empty");
    test_support::write_bytes(dir / "mods" / "a.rel", test_support::module_from_text(text, "steps"));
    test_support::write_bytes(dir / "mods" / "b.rel", test_support::module_from_text(text, "steps"));  // duplicate
    // Same stored name but different bytes, so c.rel becomes steps_2 and receives the 0x100 entry.
    // b.rel repeats a.rel and is dropped, and nested/ is not searched.
    test_support::write_bytes(dir / "mods" / "c.rel", small_module("steps"));
    test_support::write_bytes(dir / "mods" / "nested" / "d.rel", small_module("nested"));
    test_support::write_text(dir / "entries.txt", "steps_2:100\n");

    entry_list entries;
    entries.named["steps_2"] = {0x100};
    module_run direct;
    // The direct call computes the line the command line run must print for the same inputs.
    run_modules(dir / "mods", entries, {}, direct);
    const std::string& line = direct.out;
    ASSERT_EQ(direct.scans.size(), 2u);
    EXPECT_TRUE(is_code(direct.scans[1], 0x100));

    const auto run = test_support::run_program(
        test_support::kestrin_bin(),
        {PS2_SAMPLE_ELF, "--modules", (dir / "mods").string(), "--entries", (dir / "entries.txt").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(line.rfind("2 modules, code ", 0), 0u) << line;
    ASSERT_GE(run.out.size(), line.size());
    EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line);
    // One line comes ahead of the modules line; the run without modules below shows that line
    // alone.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);

    const auto none = test_support::run_program(test_support::kestrin_bin(),
                                                {PS2_SAMPLE_ELF, "--modules", (dir / "empty").string()});
    EXPECT_EQ(none.exit_code, 0);
    // With no module the modules line is left out entirely.
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1) << none.out;

    // A missing path and a plain file both fail listing. The run exits 1 with an error starting
    // "kestrin: ", yet stdout already holds its first line.
    for (const fs::path& unlistable : {dir / "missing", dir / "entries.txt"}) {
        const auto bad = test_support::run_program(test_support::kestrin_bin(),
                                                   {PS2_SAMPLE_ELF, "--modules", unlistable.string()});
        EXPECT_EQ(bad.exit_code, 1) << unlistable;
        EXPECT_EQ(bad.err.rfind("kestrin: ", 0), 0u) << bad.err;
        EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 1) << bad.out;
    }
}

TEST(ModuleIntakeCli, NameTooLongForAFileNameEndsTheRunWithTheReason)
{
    const fs::path dir = test_support::fresh_dir("module_long_name");
    fs::create_directories(dir / "mods");
    // A name of 260 characters makes the unit file name m_<name>_unit_0000.cpp exceed the common
    // 255-byte file name limit.
    const std::string name(260, 'N');
    test_support::write_bytes(dir / "mods" / "a.rel", small_module(name));
    const fs::path out = dir / "out";
    const auto run = test_support::run_program(
        test_support::kestrin_bin(), {PS2_SAMPLE_ELF, "--modules", (dir / "mods").string(), "--out", out.string()});
    EXPECT_EQ(run.exit_code, 1);
    // The reason given is the system error text for the failed write, placed after the full path.
    EXPECT_EQ(run.err, "kestrin: cannot write " + (out / ("m_" + name + "_unit_0000.cpp")).string() +
                           ": File name too long\n");
    // After a unit fails to write, no units are reported as written and units.hpp does not exist.
    EXPECT_EQ(run.out.find("units written"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(out / "units.hpp"));
}
