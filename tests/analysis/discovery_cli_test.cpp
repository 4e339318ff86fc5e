// kestrin's program phase as run from the command line: entries list, link table, scan and the
// statistics lines.
#include <regex>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "analysis/decoder.hpp"
#include "analysis/elf_loader.hpp"
#include "analysis/scanner.hpp"
#include "support/discovery_words.hpp"
#include "support/elf_writer.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

namespace enc = test_support::enc;
namespace fs = std::filesystem;

namespace {

// Both bases are the load addresses given to the two segments below. The link record and the
// entries list refer to code by these addresses.
constexpr std::uint32_t code_base = 0x100000;
constexpr std::uint32_t data_base = 0x200000;

// Entry calls 0x20; 0x30 is reached by nothing but an entries list; the data segment holds a
// pointer to invalid code (a rejected candidate) and, optionally, a link table that marks the
// call as linked at run time.
fs::path write_program(const fs::path& dir, bool with_link_table)
{
    // By byte offset: 0x00 is jal, 0x04 nop, 0x08 jr ra and 0x0C nop, which is the entry's 4
    // words. 0x10 to 0x1C are invalid words, the target of the data pointer. 0x20 jr ra and 0x24
    // nop make the callee's 2 words. 0x28 and 0x2C are invalid. 0x30 nop, 0x34 jr ra and 0x38 nop
    // are the 3 words reached only through the entries list.
    std::vector<std::uint32_t> code = {enc::jal(code_base + 0x20), enc::nop, enc::jr_ra, enc::nop,
                                       enc::invalid, enc::invalid, enc::invalid, enc::invalid,
                                       enc::jr_ra, enc::nop, enc::invalid, enc::invalid,
                                       enc::nop, enc::jr_ra, enc::nop};
    // The first data word points at code_base + 0x10, which is invalid code. This is the candidate
    // reported as "rejected seeds 1" in every run.
    std::vector<std::uint8_t> data = test_support::words_le({code_base + 0x10});
    data.resize(0x40, 0);
    if (with_link_table) {
        // The header points at data_base + 0x80 and holds one record. Padding the data to 0x80
        // below makes the records start exactly at that address.
        const auto header = test_support::link_table_header(data_base + 0x80, 1);
        std::copy(header.begin(), header.end(), data.begin());
        data.resize(0x80, 0);
        // The single record names the jal at code_base. With it present, the scan does not follow
        // the call to 0x20.
        const auto records = test_support::link_records({{code_base, 4}});
        data.insert(data.end(), records.begin(), records.end());
        // The pointer moves behind the header.
        test_support::put_word(data, 0x40, code_base + 0x10);
    }
    test_support::elf_file elf;
    elf.entry = code_base;
    elf.segments.push_back({code_base, test_support::words_le(code), 0, 5, 1});
    elf.segments.push_back({data_base, data, 0, 6, 1});
    // Each variant gets its own file name, so the two can sit side by side in one directory.
    const fs::path path = dir / (with_link_table ? "linked.elf" : "plain.elf");
    test_support::write_bytes(path, test_support::build_elf(elf));
    return path;
}

TEST(DiscoveryCli, CodeLineFollowsLinkTableAndEntries)
{
    const fs::path dir = test_support::fresh_dir("discovery_cli");
    // 100030 is code_base + 0x30, the function that nothing else reaches.
    test_support::write_text(dir / "entries.txt", "# extra entry points\n100030 menu:10\n");
    struct run_case {
        const char* name;
        bool linked;
        bool entries;
        bool stats;
        std::string out;
    };
    // The plain run finds entry plus callee, 4 + 2 = 6 words. With the link table the callee drops
    // out, leaving 4 words. The entries list adds the 3 words at 0x30, giving 7. The stats lines
    // count those 7 words: the 4 nops as Sll, 2 Jr and 1 Jal.
    const run_case cases[] = {
        {"call followed", false, false, false,
         "code 6 instructions (0 KiB), functions 2, entries 3, rejected seeds 1\n"},
        {"linked call not followed", true, false, false,
         "code 4 instructions (0 KiB), functions 1, entries 2, rejected seeds 1\n"},
        {"entries list seeds the scan", true, true, true,
         "code 7 instructions (0 KiB), functions 2, entries 3, rejected seeds 1\n"
         "         4 Sll\n"
         "         2 Jr\n"
         "         1 Jal\n"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {write_program(dir, c.linked).string()};
        if (c.entries) args.insert(args.end(), {"--entries", (dir / "entries.txt").string()});
        if (c.stats) args.push_back("--stats");
        const auto run = test_support::run_program(test_support::kestrin_bin(), args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(DiscoveryCli, EntriesListErrorsEndTheRun)
{
    const fs::path dir = test_support::fresh_dir("discovery_cli_errors");
    const fs::path elf = write_program(dir, false);
    struct error_case {
        const char* text;
        const char* err;
    };
    // Each malformed line ends the run with exit code 1 and nothing on stdout. The std::stoul
    // exception message appears on stderr after "kestrin: ".
    const error_case cases[] = {
        {"100 zz\n", "kestrin: stoul: no conversion\n"},
        {"m:\n", "kestrin: stoul: no conversion\n"},
        {"100000000\n", "kestrin: stoul: out of range\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::write_text(dir / "entries.txt", c.text);
        const auto run =
            test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--entries", (dir / "entries.txt").string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // A missing list, or an empty option value, reads as no list at all.
    for (const std::string& value : {(dir / "absent.txt").string(), std::string()}) {
        const auto run = test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--entries", value});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "code 6 instructions (0 KiB), functions 2, entries 3, rejected seeds 1\n");
    }
}

// The expected totals come from an in-process scan of the same ELF, so the command-line output
// must agree with the library.
TEST(DiscoveryCli, StatsLinesCountEveryCodeWordInKindOrder)
{
    const memory_image image = load_elf(PS2_SAMPLE_ELF);
    const scan_result scan = scan_code(image, {}, {});
    const auto run = test_support::run_program(test_support::kestrin_bin(), {PS2_SAMPLE_ELF, "--stats"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::size_t words = count_code_words(scan);
    // The KiB figure is words >> 8, since 256 four-byte words make 1 KiB. The 6-word program above
    // therefore reports 0.
    const std::string code_line =
        fmt::format("code {} instructions ({} KiB), functions {}, entries {}, rejected seeds {}\n", words, words >> 8,
                    scan.functions.size(), scan.entries.size(), scan.rejected.size());
    ASSERT_EQ(run.out.substr(0, code_line.size()), code_line);

    std::map<std::string, int> kind_numbers;
    for (int k = 0; k < static_cast<int>(instruction_kind_count); ++k)
        kind_numbers[kind_name(static_cast<instruction_kind>(k))] = k;
    // Each stats line is a count right-aligned in a 10-character field, a space and a kind name.
    // match_continuous anchors every match at the start of rest, so no text between lines can be
    // skipped.
    const std::regex line(R"(( {0,9}\d{1,10}) (\w+)\n)");
    std::size_t total = 0;
    int last_kind = -1;
    std::string rest = run.out.substr(code_line.size());
    std::smatch m;
    while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
        EXPECT_EQ(m[1].length(), 10);
        ASSERT_TRUE(kind_numbers.count(m[2])) << m[2];
        // Kind numbers must strictly increase, so lines follow the enumeration order and no kind
        // appears twice.
        EXPECT_GT(kind_numbers[m[2]], last_kind) << m[2];
        last_kind = kind_numbers[m[2]];
        total += std::stoul(m[1]);
        rest = m.suffix();
    }
    // Nothing may follow the last stats line, and the counts must add up to every code word the
    // scan found.
    EXPECT_EQ(rest, "");
    EXPECT_EQ(total, words);
}

}  // namespace
