// The generator driver: cross-unit entries, the header and table files, rewriting only changed files,
// removing stale unit files, the closing line and the generator's errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

#include "codegen/file_output.hpp"
#include "codegen_harness.hpp"
#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

using namespace codegen_harness;
using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t base = program_base;

// The program with one unit at 0x00100000 and one at 0x00104000.
code_body two_unit_program() { return body_of({ee::jr(31), ee::nop, ee::jr(31), ee::nop}, {0x00103FF8u, 0x00104000u}, 0x00103FF8u); }

// A relocatable module at offset 0 with two offset/word check pairs, which the table flattens into
// m_mod_checks with a count of 2.
code_body module_body()
{
    code_body module = body_of({ee::jr(31), ee::nop}, {0}, 0);
    module.relocatable = true;
    module.name = "mod";
    module.checks = {{0, 0x03E00008u}, {4, 0}};
    return module;
}

code_body window_body()
{
    code_body window = body_of({ee::jr(31), ee::nop}, {0x00200800u}, 0x00200800u);
    window.is_window = true;
    window.name = "00200800_w";
    return window;
}

// These are the two lines units.hpp declares per unit: its function, taking the CPU, an entry
// number and the call depth, and its entries table.
std::string decl(const std::string& unit, const std::string& entries)
{
    return "void " + unit + "(ps2::Cpu &c, std::uint32_t entry, std::uint32_t depth);\nextern const std::uint16_t " +
           entries + "[];\n";
}

// Program units are 16384 bytes at absolute addresses, while module and window units carry offsets
// from their source's base. Window units are 4096 bytes. A source without checks gets a
// one-element {0u} array with a count of 0. Module rows give the name, base, code size (two words,
// 0x8), checks, check count, units and unit count.
TEST(Generator, HeaderAndTableOfAProgramAModuleAndACodeWindow)
{
    const generation g = generate({two_unit_program(), module_body(), window_body()});
    EXPECT_EQ(g.files.at("units.hpp"), "#pragma once\n\n#include \"ps2/generated.hpp\"\n\nnamespace gen {\n" +
                                           decl("unit_0000", "entries_0000") + decl("unit_0001", "entries_0001") +
                                           decl("m_mod_unit_0000", "m_mod_entries_0000") +
                                           decl("m_00200800_w_unit_0000", "m_00200800_w_entries_0000") + "}\n");
    EXPECT_EQ(g.files.at("table.cpp"),
              "#include \"units.hpp\"\n\nnamespace gen {\n\n"
              "const ps2::UnitInfo kUnits[] = {\n"
              "    {0x00100000u, 16384u, &unit_0000, entries_0000},\n"
              "    {0x00104000u, 16384u, &unit_0001, entries_0001},\n"
              "};\n\n"
              "const ps2::UnitInfo m_mod_units[] = {\n"
              "    {0x00000000u, 16384u, &m_mod_unit_0000, m_mod_entries_0000},\n"
              "};\n\n"
              "const std::uint32_t m_mod_checks[] = {0x00000000u, 0x03E00008u, 0x00000004u, 0x00000000u, };\n\n"
              "const ps2::UnitInfo m_00200800_w_units[] = {\n"
              "    {0x00000000u, 4096u, &m_00200800_w_unit_0000, m_00200800_w_entries_0000},\n"
              "};\n\n"
              "const std::uint32_t m_00200800_w_checks[] = {0u};\n\n"
              "const ps2::ModuleInfo kModules[] = {\n"
              "    {\"mod\", 0x00000000u, 0x00000008u, m_mod_checks, 2u, m_mod_units, 1u},\n"
              "    {\"00200800_w\", 0x00200800u, 0x00000008u, m_00200800_w_checks, 0u, m_00200800_w_units, 1u},\n"
              "};\n\n"
              "}\n\nvoid register_generated_code() { ps2::register_units(gen::kUnits, 2u); "
              "ps2::register_modules(gen::kModules, 2u); }\n");
    // The four units are two of the program, one of the module and one of the window; with the
    // header and the table that makes six files.
    EXPECT_EQ(g.out, "4 units written to " + g.dir.string() + "\n");
    EXPECT_EQ(g.files.size(), 6u);
}

TEST(Generator, ProgramAloneRegistersOnlyItsUnits)
{
    const generation g = generate({two_unit_program()});
    // With no module, there is neither kModules nor a register_modules call.
    EXPECT_THAT(g.files.at("table.cpp"), Not(HasSubstr("kModules")));
    EXPECT_THAT(g.files.at("table.cpp"),
                HasSubstr("};\n\n}\n\nvoid register_generated_code() { ps2::register_units(gen::kUnits, 2u); }\n"));
}

TEST(Generator, SourcesWithoutCodeGetNoUnitFileAndTablesThatStillCompile)
{
    // Every word is declared data, so no unit file is written. Each units array still gets one
    // empty row, since an array declared with [] and an empty initializer would have size zero,
    // which C++ rejects.
    code_body program = body_of({ee::nop, ee::nop}, {});
    program.data = {base, base + 4};
    code_body module = module_body();
    module.data = {0, 4};
    module.checks.clear();
    const generation g = generate({program, module});
    EXPECT_EQ(g.files.size(), 2u);
    EXPECT_EQ(g.files.at("table.cpp"),
              "#include \"units.hpp\"\n\nnamespace gen {\n\n"
              "const ps2::UnitInfo kUnits[] = {\n    {},\n};\n\n"
              "const ps2::UnitInfo m_mod_units[] = {\n    {},\n};\n\n"
              "const std::uint32_t m_mod_checks[] = {0u};\n\n"
              "const ps2::ModuleInfo kModules[] = {\n"
              "    {\"mod\", 0x00000000u, 0x00000008u, m_mod_checks, 0u, m_mod_units, 0u},\n"
              "};\n\n"
              "}\n\nvoid register_generated_code() { ps2::register_units(gen::kUnits, 0u); "
              "ps2::register_modules(gen::kModules, 1u); }\n");
    EXPECT_EQ(g.out, "0 units written to " + g.dir.string() + "\n");
    const run_result compiled = compile_generated(g.dir / "table.cpp");
    EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
}

TEST(Generator, CrossUnitJumpsFallThroughsAndReturnPointsBecomeEntries)
{
    // 0x00103FF0: j 0x00104008 (into unit 1); 0x00103FF8: jal outside the code, whose return point
    // 0x00104000 lies in unit 1; 0x00104000 is also the fall-through of the slot at 0x00103FFC.
    const code_body program = body_of({ee::j(0x00104008u), ee::nop, ee::jal(0x00300000u), ee::nop, ee::nop, ee::nop,
                                       ee::jr(31), ee::nop},
                                      {0x00103FF0u}, 0x00103FF0u);
    const generation g = generate({program});
    // Entries of unit 1 are numbered from 1 in address order, here 0x00104000 and then the jump
    // target 0x00104008.
    const std::string unit1 = function_part(g.files.at("unit_0001.cpp"));
    EXPECT_THAT(unit1, HasSubstr("    case 1u: goto L_00104000;\n    case 2u: goto L_00104008;\n    default:"));
    // The 4096-slot table is indexed by word: slot 0 (0x00104000) holds 1, slot 2 (0x00104008)
    // holds 2, and slot 1 holds 0.
    EXPECT_THAT(g.files.at("unit_0001.cpp"), HasSubstr("[4096] = {\n    1, 0, 2, 0, 0,"));
}

TEST(Generator, LinkedJumpsAndLinkingBranchesAddNoTargetEntry)
{
    // A run-time-linked J and a Bltzal, both aimed at 0x00104008 in the next unit.
    code_body program = body_of({ee::j(0x00104008u), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop},
                                {0x00103FF0u, 0x00103FF8u}, 0x00103FF0u);
    // Middle field 1 makes the J linked at run time, so its encoded target adds no entry and unit
    // 1 has no label for it.
    program.sites[0x00103FF0u] = {link_kind::jump26, 1, 0};
    const std::string unit1 = function_part(generate({program}).files.at("unit_0001.cpp"));
    EXPECT_THAT(unit1, Not(HasSubstr("goto L_00104008;")));

    // bltzal 4,3 at 0x00103FF8 aims at 0x00103FFC + 12 = 0x00104008. Linking branches add no
    // target entry, so the call into unit 1 finds none and generation fails.
    code_body linking = body_of({ee::bltzal(4, 3), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop},
                                {0x00103FF8u}, 0x00103FF8u);
    try {
        generate({linking});
        ADD_FAILURE() << "the call target was made an entry";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no entry for 00104008");
    }
}

TEST(Generator, SecondRunOverTheSameInputWritesNoFile)
{
    const fs::path dir = fresh_dir("codegen_rerun") / "out";
    const generation first = generate({two_unit_program(), module_body()}, dir);
    // Every file is dated a day back and unit_0001.cpp is replaced by hand. The second run must
    // give the same texts and rewrite only that file, leaving the other files' times as they were.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& [name, text] : first.files)
        fs::last_write_time(dir / name, past);
    write_text(dir / "unit_0001.cpp", "changed by hand\n");
    fs::last_write_time(dir / "unit_0001.cpp", past);

    const generation second = generate({two_unit_program(), module_body()}, dir);
    EXPECT_EQ(second.files, first.files);
    for (const auto& [name, text] : first.files) {
        if (name == "unit_0001.cpp")
            EXPECT_NE(fs::last_write_time(dir / name), past) << name;
        else
            EXPECT_EQ(fs::last_write_time(dir / name), past) << name;
    }
}

TEST(Generator, StaleUnitFilesOfEarlierRunsAreRemoved)
{
    // Only unit-file names are removed: exactly four uppercase hex digits, optionally after
    // m_<name>_, ending in .cpp. This holds even for a source this run does not generate. Other
    // names, and anything in a subfolder, stay.
    const fs::path dir = fresh_dir("codegen_stale") / "out";
    fs::create_directories(dir / "sub");
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"unit_00AB.cpp", true},      {"m_x_unit_0001.cpp", true},  {"m_mod_unit_0001.cpp", true},
        {"unit_00ab.cpp", false},     {"unit_000AB.cpp", false},    {"unit_00AB.cpp.bak", false},
        {"units.hpp.cpp", false},     {"xunit_0001.cpp", false},    {"notes.txt", false},
    };
    for (const auto& test : cases)
        write_text(dir / test.name, "old\n");
    write_text(dir / "sub" / "unit_0002.cpp", "old\n");
    // A file of this run that is already up to date stays.
    generate({two_unit_program(), module_body()}, dir);
    // The first run removed this file, so it is put back; the second run, which changes no file,
    // must still remove it.
    write_text(dir / "unit_00AB.cpp", "old\n");

    const generation g = generate({two_unit_program(), module_body()}, dir);
    for (const auto& test : cases)
        EXPECT_EQ(fs::exists(dir / test.name), !test.removed) << test.name;
    EXPECT_TRUE(fs::exists(dir / "sub" / "unit_0002.cpp"));
    for (const char* name : {"unit_0000.cpp", "unit_0001.cpp", "m_mod_unit_0000.cpp", "units.hpp", "table.cpp"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(Generator, UnitFileNamePattern)
{
    const struct {
        const char* name;
        bool matches;
    } cases[] = {{"unit_0000.cpp", true},   {"unit_FFFF.cpp", true},  {"m_a_b_unit_1234.cpp", true},
                 {"m__unit_0001.cpp", true}, {"unit_12345.cpp", false}, {"unit_123.cpp", false},
                 {"unit_00aB.cpp", false},  {"m_unit_0001.cpp", false}, {"unit_0000.cppx", false},
                 {"unit_0000xcpp", false}};
    // m__unit_0001 matches with an empty name while m_unit_0001 does not; the name part sits
    // between two underscores even when empty.
    for (const auto& test : cases)
        EXPECT_EQ(is_unit_file_name(test.name), test.matches) << test.name;
}

TEST(Generator, FailureKeepsTheTablesAndStaleFilesAndPrintsNothing)
{
    const fs::path dir = fresh_dir("codegen_failure") / "out";
    const generation first = generate({two_unit_program()}, dir);
    write_text(dir / "unit_0042.cpp", "old\n");
    const code_body broken = body_of({ee::jal(base + 16), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop}, {base});
    // Building and writing go through write_generated_code directly so that stdout can be
    // captured.
    built_body built = build_body(broken);
    codegen_options options;
    options.out_dir = dir.string();
    testing::internal::CaptureStdout();
    // The Jal to a non-entry code word throws. Until then nothing is printed, units.hpp and
    // table.cpp keep the first run's text, and the stale unit_0042.cpp is not removed.
    EXPECT_THROW(write_generated_code({source_of(broken, built)}, options), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_text(dir / "units.hpp"), first.files.at("units.hpp"));
    EXPECT_EQ(read_text(dir / "table.cpp"), first.files.at("table.cpp"));
    EXPECT_TRUE(fs::exists(dir / "unit_0042.cpp"));
}

TEST(Generator, OutputDirectoryThatCannotBeCreatedFails)
{
    const fs::path dir = fresh_dir("codegen_nodir");
    write_text(dir / "file", "x");
    // A regular file in the path makes creating the folder fail with std::filesystem's own error.
    EXPECT_THROW(generate({two_unit_program()}, dir / "file" / "out"), fs::filesystem_error);
}

TEST(Generator, OutputDirectoryIsCreatedWithItsParents)
{
    const fs::path dir = fresh_dir("codegen_parents") / "a" / "b";
    const generation g = generate({two_unit_program()}, dir);
    // The four files are units.hpp, table.cpp and two unit files.
    EXPECT_EQ(g.files.size(), 4u);
}

}  // namespace

namespace {

TEST(Generator, FileThatCannotBeWrittenEndsTheRunInsteadOfReportingSuccess)
{
    for (const char* blocked : {"unit_0001.cpp", "table.cpp"}) {
        const fs::path dir = fresh_dir("codegen_unwritable") / "out";
        fs::create_directories(dir / blocked);  // a folder where the file belongs
        try {
            generate({two_unit_program()}, dir);
            ADD_FAILURE() << "no exception for " << blocked;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "cannot write " + (dir / blocked).string() + ": Is a directory");
        }
        // units.hpp exists only when table.cpp was blocked, so the order of writing is unit files,
        // then units.hpp, then table.cpp.
        EXPECT_EQ(fs::exists(dir / "units.hpp"), std::string(blocked) == "table.cpp") << blocked;
    }
}

TEST(Generator, WindowWhoseBaseIsNotAWordAddressGetsNoUnits)
{
    code_body window = window_body();
    // A base that is not a multiple of 4 gets an empty units row and a count of 0. The row still
    // shows the base, and the run counts only the program's two units.
    window.base = 0x00200802u;
    const generation g = generate({two_unit_program(), window});
    EXPECT_EQ(g.out, "2 units written to " + g.dir.string() + "\n");
    EXPECT_THAT(g.files.at("table.cpp"), HasSubstr("const ps2::UnitInfo m_00200800_w_units[] = {\n    {},\n};\n\n"));
    EXPECT_THAT(g.files.at("table.cpp"),
                HasSubstr("    {\"00200800_w\", 0x00200802u, 0x00000008u, m_00200800_w_checks, 0u, m_00200800_w_units, 0u},\n"));
}

}  // namespace

namespace {

TEST(Generator, CodeAtTheTopOfTheAddressSpaceIsWrittenWithoutWrapping)
{
    // The code range ends at 0xFFFFFFFC, in the last unit of the 32-bit range; the branch's slot lies
    // outside the code.
    const code_body program = body_of({ee::addu(2, 4, 5), ee::beq(4, 0, -2)}, {0xFFFFFFF4u}, 0xFFFFFFF4u);
    const generation g = generate({program});
    EXPECT_EQ(g.out, "1 units written to " + g.dir.string() + "\n");
    EXPECT_THAT(function_part(g.files.at("unit_0000.cpp")),
                HasSubstr("    { const bool t = c.r[4].d[0] == 0ull; stop(c, 0xFFFFFFFCu, \"unsupported delay slot\"); "
                          "return; if (t) { if (c.budget < 0 && preempt(c)) { c.pc = 0xFFFFFFF4u | kUnwind; return; } "
                          "goto L_FFFFFFF4; } }\n    c.pc = 0xFFFFFFFCu; return dispatch(c, 0u, depth);\n}\n"));
    // The unit starts at 0xFFFFC000, the last 16 KiB below 2^32.
    EXPECT_THAT(g.files.at("table.cpp"), HasSubstr("    {0xFFFFC000u, 16384u, &unit_0000, entries_0000},\n"));
}

}  // namespace

namespace {

TEST(Generator, JumpTargetsInAnotherUnitBecomeEntriesUnlessLinkedAtRunTime)
{
    // A transfer at offset 0x3FF0 of the body aimed at offset 0x4008 in the next unit, which no scan
    // entry names; offset 0x4000 is an entry as the word after the first unit's last delay slot.
    enum class transfer { j, jal, beq };
    // module puts the body at offset 0 of a relocatable module, site adds a jump26 site at the
    // transfer, and linked sets that site's middle field to 1. entry expects the target as entry
    // 2. An unlinked site adds it in a module but not in the program.
    const struct {
        const char* what;
        transfer kind;
        bool module;
        bool site;
        bool linked;
        bool entry;
    } cases[] = {
        {"J", transfer::j, false, false, false, true},
        {"Jal", transfer::jal, false, false, false, true},
        {"Beq", transfer::beq, false, false, false, true},
        {"J linked in the program", transfer::j, false, true, true, false},
        {"Jal linked in the program", transfer::jal, false, true, true, false},
        {"J with an unlinked site in the program", transfer::j, false, true, false, false},
        {"J linked in a module", transfer::j, true, true, true, false},
        {"J with a delta-stream site in a module", transfer::j, true, true, false, true},
    };
    for (const auto& test : cases) {
        const std::uint32_t at = test.module ? 0 : base;
        const std::uint32_t target = at + 0x4008u;
        const std::uint32_t word = test.kind == transfer::j    ? ee::j(target)
                                   : test.kind == transfer::jal ? ee::jal(target)
                                                                : ee::beq(0, 0, 5);
        code_body body = body_of({ee::nop, ee::nop, ee::nop, ee::nop, word, ee::nop, ee::jr(31), ee::nop, ee::jr(31),
                                  ee::nop, ee::jr(31), ee::nop},
                                 {at + 0x3FE0u}, at + 0x3FE0u);
        if (test.site)
            body.sites[at + 0x3FF0u] = {link_kind::jump26, static_cast<std::uint8_t>(test.linked ? 1 : 0), 0};
        std::vector<code_body> bodies{body};
        std::string file = "unit_0001.cpp";
        if (test.module) {
            bodies[0].relocatable = true;
            bodies[0].name = "mod";
            // The module is generated after a minimal program body placed first.
            bodies.insert(bodies.begin(), body_of({ee::jr(31), ee::nop}, {base}));
            file = "m_mod_unit_0001.cpp";
        }
        const std::string unit1 = function_part(generate(bodies).files.at(file));
        // 0x4000 is always entry 1, so a target entry can only be entry 2.
        EXPECT_THAT(unit1, HasSubstr("    case 1u: goto L_" + fmt::format("{:08X}", at + 0x4000u) + ";\n")) << test.what;
        EXPECT_EQ(unit1.find("    case 2u: goto L_" + fmt::format("{:08X}", target) + ";\n") != std::string::npos,
                  test.entry)
            << test.what;
    }
}

}  // namespace

namespace {

TEST(Generator, CodeFarApartGetsTheUnitsOfItsCodeWordsWithoutWrappingTheUnitCount)
{
    // Two executable segments of "jr ra; nop", one reached from the entry point and one from a
    // function symbol; the code range spans nearly or all of the 32-bit address space.
    const struct {
        const char* what;
        std::uint32_t low;
        std::uint32_t high;
        std::string high_unit;
    } cases[] = {
        {"range from 0 into the last unit", 0x0u, 0xFFFFFFF0u, "unit_3FFFF.cpp"},
        {"segments at 1 MiB and 4 KiB below the top", 0x00100000u, 0xFFFFF000u, "unit_3FFBF.cpp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::elf_file elf;
        elf.entry = c.low;
        elf.segments = {{c.low, test_support::words_le({ee::jr(31), ee::nop})},
                        {c.high, test_support::words_le({ee::jr(31), ee::nop})}};
        // The symbol reaches the second segment, giving functions 2 and entries 2.
        elf.symbols = {{"far", c.high}};
        const fs::path dir = test_support::fresh_dir("far_apart");
        test_support::write_bytes(dir / "far.elf", test_support::build_elf(elf));
        const auto r = test_support::run_program(test_support::kestrin_bin(),
                                                 {(dir / "far.elf").string(), "--out", (dir / "out").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Only two units are written, though the range spans up to 0x40000 of them. Unit numbers
        // count 16 KiB steps from the lowest code's unit: 0xFFFFF000 >> 14 = 0x3FFFF, less
        // 0x00100000 >> 14 = 0x40, gives 3FFBF.
        EXPECT_EQ(r.out, "code 4 instructions (0 KiB), functions 2, entries 2, rejected seeds 0\n2 units written to " +
                             (dir / "out").string() + "\n");
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir / "out")) files.insert(entry.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{"table.cpp", "units.hpp", "unit_0000.cpp", c.high_unit}));
    }
}

}  // namespace
