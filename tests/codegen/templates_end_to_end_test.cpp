// kestrin on cross-compiled programs: the integer, load and store kinds never fall back to the
// stop statement in the written units, and every unit compiles against the runtime header.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/codegen/templates_harness.hpp"
#include "tests/support/snr2_writer.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using templates_harness::is_integer_or_memory_kind;

// Kind names that the statistics list for a program.
std::set<std::string> kinds_in_statistics(const std::string& out)
{
    std::set<std::string> names;
    // A statistics line is optional leading spaces, a count, one space and one alphanumeric kind
    // name with nothing after it, so "   12 abc" yields abc and any other line is ignored.
    static const std::regex kind_line(R"(^ *[0-9]+ ([A-Za-z0-9]+)$)");
    std::smatch m;
    std::string::size_type begin = 0;
    // Splits on '\n' by hand. A last line without a newline is still checked because end is
    // clamped to the size, and begin then passes the size and ends the loop.
    while (begin < out.size()) {
        auto end = out.find('\n', begin);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(begin, end - begin);
        if (std::regex_match(line, m, kind_line)) names.insert(m[1].str());
        begin = end + 1;
    }
    return names;
}

// Names of the integer and memory kinds in the generated stop statements of the folder's units.
std::set<std::string> stopped_kinds(const fs::path& dir)
{
    std::set<std::string> ours;
    // Builds the set of family kind names, so a stop of any other kind found below is tolerated
    // rather than reported.
    for (std::size_t n = 1; n < instruction_kind_count; ++n) {
        const auto kind = static_cast<instruction_kind>(n);
        if (is_integer_or_memory_kind(kind)) ours.insert(kind_name(kind));
    }
    std::set<std::string> stopped;
    // Captures the quoted kind name of each stop(c, ..., "name") call whose middle argument
    // contains no comma.
    static const std::regex stop_call(R"re(stop\(c, [^,]+, "([A-Za-z0-9]+)"\))re");
    // Every file in the folder is scanned, not only the .cpp units.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string text = test_support::read_text(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), stop_call), end; it != end; ++it) {
            if (ours.count((*it)[1].str()) != 0) stopped.insert((*it)[1].str());
        }
    }
    return stopped;
}

void expect_units_compile(const fs::path& dir)
{
    int units = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Only .cpp files are compiled; a nonzero exit reports the path and the compiler's error
        // output.
        if (entry.path().extension() != ".cpp") continue;
        ++units;
        const auto result = test_support::compile_generated(entry.path());
        EXPECT_EQ(result.exit_code, 0) << entry.path() << "\n" << result.err;
    }
    EXPECT_GT(units, 1);  // table.cpp and at least one unit
}

TEST(TemplatesEndToEnd, EveryIntegerAndMemoryKindIsTranslated)
{
    const fs::path elf = test_support::fixture("templates_a_kinds.elf");
    const fs::path out = test_support::fresh_dir("templates_kinds") / "out";
    // --stats makes the run print the per-kind counts that kinds_in_statistics parses from
    // standard output.
    const auto run = test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--out", out.string(), "--stats"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // The fixture holds every kind of the two families, so the check below covers all of them.
    const std::set<std::string> present = kinds_in_statistics(run.out);
    // Each family kind must appear in the statistics; since a set holds a name once, a count of 1
    // means present.
    for (std::size_t n = 1; n < instruction_kind_count; ++n) {
        const auto kind = static_cast<instruction_kind>(n);
        if (is_integer_or_memory_kind(kind)) {
            EXPECT_EQ(present.count(kind_name(kind)), 1u) << kind_name(kind);
        }
    }
    // An empty set means no family kind fell back to the stop statement in any written file.
    EXPECT_EQ(stopped_kinds(out), std::set<std::string>{});
    expect_units_compile(out);
}

TEST(TemplatesEndToEnd, CompiledProgramsTranslateWithoutStops)
{
    // Two programs are checked in turn, each into its own fresh folder so one run's units can't
    // satisfy the other's checks.
    for (const fs::path& elf : {test_support::fixture("templates_a_program.elf"), fs::path(PS2_SAMPLE_ELF)}) {
        const fs::path out = test_support::fresh_dir("templates_program") / "out";
        const auto run = test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--out", out.string()});
        ASSERT_EQ(run.exit_code, 0) << elf << "\n" << run.err;
        EXPECT_EQ(stopped_kinds(out), std::set<std::string>{}) << elf;
        expect_units_compile(out);
    }
}

TEST(TemplatesEndToEnd, ImmediatesOfTheProgramLinkTableAreReadFromMemory)
{
    const fs::path elf = test_support::fixture("templates_a_linked.elf");
    const fs::path out = test_support::fresh_dir("templates_linked") / "out";
    const auto run = test_support::run_program(test_support::kestrin_bin(), {elf.string(), "--out", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string unit = test_support::read_text(out / "unit_0000.cpp");

    std::smatch lui;
    // Finds the lui into r4 whose upper half is read from guest memory with ld16 and captures the
    // eight hex digits of that address.
    const std::regex lui_statement(
        R"re(c\.r\[4\]\.sd\[0\] = static_cast<std::int32_t>\(static_cast<std::uint32_t>\(ld16\(0x([0-9A-F]{8})u\)\) << 16\);)re");
    ASSERT_TRUE(std::regex_search(unit, lui, lui_statement)) << unit;
    // The next instructions' immediates are expected at at + 4, at + 8 and at + 12, so with at
    // 0x00100000 the addiu reads ld16(0x00100004u).
    const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(lui[1].str(), nullptr, 16));
    const auto ld16_at = [&](std::uint32_t offset) {
        return fmt::format("static_cast<std::uint32_t>(ld16(0x{:08X}u))", at + offset);
    };
    // The addiu of r8 by 16 is expected with a literal immediate, unlike the three memory-read
    // forms before it.
    for (const std::string& statement : {
             fmt::format("set32(c.r[4], c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>({})));",
                         ld16_at(4)),
             fmt::format("set32(c.r[5], ld32((c.r[6].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>({})))));",
                         ld16_at(8)),
             fmt::format("c.r[7].d[0] = c.r[7].d[0] | (static_cast<std::uint64_t>({}) & 0xFFFFull);", ld16_at(12)),
             std::string("set32(c.r[8], c.r[8].w[0] + 16u);"),
         }) {
        // Each statement must appear as a whole indented line, as emit_line writes it.
        EXPECT_NE(unit.find("    " + statement + "\n"), std::string::npos) << statement << "\n" << unit;
    }
    // Any "c.r[0]" in the unit fails this check, so the lui into r0 must leave no statement
    // behind.
    EXPECT_EQ(unit.find("c.r[0]"), std::string::npos) << "the lui into register 0 writes nothing";
    expect_units_compile(out);
}

// A module whose immediates are relocated by its own delta stream (relative to the base B) and by
// its relocation table (patched at run time, read back from guest memory).
TEST(TemplatesEndToEnd, ModuleImmediatesAreBaseRelativeOrReadFromMemory)
{
    using templates_harness::i_word;
    // seed_a is 64, matching the addresses in the code comments, so the relocation entry's 76
    // names the ori word.
    test_support::snr2_module module;
    module.name = "tmod";
    module.seed_a = 64;
    module.code = {
        i_word(15, 0, 4, 0x0001),   // 64: lui, hi16 paired with the lo16 at 68
        i_word(9, 4, 4, 0x2345),    // 68: addiu, lo16
        i_word(35, 4, 5, 0x8010),   // 72: lw, lo16
        i_word(13, 6, 6, 0x0010),   // 76: ori, lo16 of the relocation table
        i_word(15, 0, 7, 0xFFFF),   // 80: lui, hi16 paired with the lo16 at 84
        i_word(9, 7, 7, -0x6000),   // 84: addiu, lo16
        0x03E00008u,                // 88: jr ra
        0u,                         // 92: delay slot
    };
    module.delta = {1, 64, 0, 0, 0, 0x04, 0x04, 0x09, 0x04};
    // The ori at 76 is listed in the relocation table, so its immediate is expected as ld16((B +
    // 0x0000004Cu)), and 0x4C is 76.
    module.relocations = {{76, 6, 0, 0}};
    const fs::path dir = test_support::fresh_dir("templates_module");
    fs::create_directory(dir / "modules");
    test_support::write_bytes(dir / "modules" / "tmod.snr", test_support::build_snr2(module));
    const auto run = test_support::run_program(
        test_support::kestrin_bin(),
        {test_support::fixture("templates_a_program.elf").string(), "--modules", (dir / "modules").string(), "--out",
         (dir / "out").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Module units are written as m_<module name>_unit_NNNN.cpp in the output folder.
    const std::string unit = test_support::read_text(dir / "out" / "m_tmod_unit_0000.cpp");
    // Each lui adds B to its full value before keeping the top half, so a carry out of the low
    // half reaches it at run time. Each lo16 user truncates B plus its value to a signed 16-bit
    // immediate.
    for (const char* statement : {
             "c.r[4].sd[0] = static_cast<std::int32_t>(((B + 0x0001A345u) >> 16) << 16);",
             "set32(c.r[4], c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>((B + 0x00002345u))));",
             "set32(c.r[5], ld32((c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>((B + 0x00008010u))))));",
             "c.r[6].d[0] = c.r[6].d[0] | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ld16((B + 0x0000004Cu)))) & 0xFFFFull);",
             "c.r[7].sd[0] = static_cast<std::int32_t>(((B + 0xFFFF2000u) >> 16) << 16);",
         }) {
        EXPECT_NE(unit.find(std::string("    ") + statement + "\n"), std::string::npos) << statement << "\n" << unit;
    }
    expect_units_compile(dir / "out");
}

}  // namespace
