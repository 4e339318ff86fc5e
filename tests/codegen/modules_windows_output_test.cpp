// The whole kestrin run with modules and code windows: the module and window rows of table.cpp,
// their unit files, the program units after the second scan, and that all of it compiles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>

#include "support/discovery_words.hpp"
#include "support/elf_writer.hpp"
#include "support/intake_fixtures.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

using testing::HasSubstr;
namespace enc = test_support::enc;
namespace fs = std::filesystem;

namespace {

// A program at 0x200000 that calls the window's start; its routine at 0x200040 is reached only
// from window code.
void write_program(const fs::path& path, std::uint32_t window_start)
{
    // The call's delay slot is a nop before returning. The padding words up to offset 0x40 are
    // invalid, so the routine that follows starts at 0x200040. The program itself never calls that
    // routine.
    std::vector<std::uint32_t> code = {enc::jal(window_start), enc::nop, enc::jr_ra, enc::nop};
    while (code.size() < 0x40 / 4) code.push_back(enc::invalid);
    code.insert(code.end(), {enc::addu(2, 4, 5), enc::jr_ra, enc::nop});
    test_support::elf_file elf;
    elf.entry = 0x200000;
    // The segment is placed at 0x200000, the same address as the entry, so the call to the window
    // is the first instruction to run.
    elf.segments.push_back({0x200000, test_support::words_le(code), 0, 5, 1});
    test_support::write_bytes(path, test_support::build_elf(elf));
}

// Holds the output directory given to the run and the run's exit code and captured streams.
struct generated_run {
    fs::path out;
    test_support::run_result run;
};

// Builds the command line: program.elf from the directory as the input, then --out pointing to a
// units subdirectory, then the caller's extra arguments in order. It runs the kestrin binary with
// these arguments and does not wait on anything else.
generated_run generate(const fs::path& dir, const std::vector<std::string>& extra)
{
    generated_run g;
    g.out = dir / "units";
    std::vector<std::string> args = {(dir / "program.elf").string(), "--out", g.out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    g.run = test_support::run_program(test_support::kestrin_bin(), args);
    return g;
}

// The directory is not searched recursively, and files other than .cpp are skipped. Each unit that
// fails reports its path and the compiler's stderr, and the loop keeps going through the rest.
void expect_all_compile(const fs::path& out)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() != ".cpp") continue;
        const auto compiled = test_support::compile_generated(entry.path());
        EXPECT_EQ(compiled.exit_code, 0) << entry.path() << "\n" << compiled.err;
    }
}

}  // namespace

TEST(ModulesWindowsOutput, TablesUnitsAndSecondScanOfAFullRun)
{
    const auto module_text = test_support::read_text_section(test_support::fixture("intake_module.elf"));
    const auto window_text = test_support::read_text_section(test_support::fixture("intake_window.elf"));
    // The window file name begins with its address as eight uppercase hex digits. The table row
    // later carries that same value as the window's base. For example, an address of 0x00300000
    // gives the stem "00300000_menu".
    const std::string stem = fmt::format("{:08X}_menu", window_text.address);
    const fs::path dir = test_support::fresh_dir("modules_windows_output");
    fs::create_directories(dir / "modules");
    fs::create_directories(dir / "windows");
    // The module bytes are kept because their size appears in the module row checked below.
    const std::vector<std::uint8_t> module = test_support::module_from_text(module_text, "steps");
    test_support::write_bytes(dir / "modules" / "steps.rel", module);
    // The window image is 4096 bytes, which is the 4096u unit size and the 0x00001000u row size
    // expected in the table.
    test_support::write_bytes(dir / "windows" / (stem + ".bin"), test_support::window_from_text(window_text, 4096));
    // The program calls the window's start, so the window code is reached from the program.
    write_program(dir / "program.elf", window_text.address);

    const generated_run g =
        generate(dir, {"--modules", (dir / "modules").string(), "--overlays", (dir / "windows").string()});
    // ASSERT rather than EXPECT, because every check after this reads files that a failed run
    // would not have written.
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    // Three units: one for the module, one for the window and one for the program.
    EXPECT_THAT(g.run.out, testing::EndsWith("3 units written to " + g.out.string() + "\n"));

    const std::string table = test_support::read_text(g.out / "table.cpp");
    EXPECT_THAT(table, HasSubstr("const ps2::UnitInfo m_steps_units[] = {\n"
                                 "    {0x00000000u, 16384u, &m_steps_unit_0000, m_steps_entries_0000},\n};\n"));
    // A window's unit starts count from its base, its module row carries the base.
    EXPECT_THAT(table, HasSubstr(fmt::format("const ps2::UnitInfo m_{0}_units[] = {{\n"
                                             "    {{0x00000000u, 4096u, &m_{0}_unit_0000, m_{0}_entries_0000}},\n}};\n",
                                             stem)));
    // Only the leading entries of each checks list are compared, so the rest of the list may
    // change without breaking the test.
    EXPECT_THAT(table, HasSubstr("const std::uint32_t m_steps_checks[] = {0x00000000u, 0x32524E53u, 0x00000040u, "));
    EXPECT_THAT(table, HasSubstr(fmt::format("const std::uint32_t m_{}_checks[] = {{0x00000000u, 0x27BDFFF0u, "
                                             "0x00000004u, 0xAFBF0000u, ",
                                             stem)));
    // The module's base is 0 and its size is its byte count. The window's base is its fixed
    // address and its size is 0x1000. The numbers 9u and 12u are the lengths of their checks
    // lists, and each module has 1u unit.
    EXPECT_THAT(table, HasSubstr(fmt::format("const ps2::ModuleInfo kModules[] = {{\n"
                                             "    {{\"steps\", 0x00000000u, 0x{:08X}u, m_steps_checks, 9u, "
                                             "m_steps_units, 1u}},\n"
                                             "    {{\"{}\", 0x{:08X}u, 0x00001000u, m_{}_checks, 12u, m_{}_units, 1u}},\n"
                                             "}};\n",
                                             module.size(), stem, window_text.address, stem, stem)));
    // The file must end with this registration: one program unit table and the two module rows.
    EXPECT_THAT(table, testing::EndsWith("void register_generated_code() { ps2::register_units(gen::kUnits, 1u); "
                                         "ps2::register_modules(gen::kModules, 2u); }\n"));

    // Module code is written relative to its run-time base, window code at its fixed addresses.
    const std::string module_unit = test_support::read_text(g.out / "m_steps_unit_0000.cpp");
    // The module is written relative to B, so the same code works wherever the module is loaded at
    // run time.
    EXPECT_THAT(module_unit, HasSubstr("    [[maybe_unused]] const std::uint32_t B = c.base;\n"));
    EXPECT_THAT(module_unit, HasSubstr("(B + 0x"));
    const std::string window_unit = test_support::read_text(g.out / ("m_" + stem + "_unit_0000.cpp"));
    EXPECT_THAT(window_unit, testing::Not(HasSubstr("c.base")));
    // The call out of the window uses the program routine's absolute address and raises the call
    // depth by one.
    EXPECT_THAT(window_unit, HasSubstr("call(c, 0x00200040u, depth + 1u);"));
    // The program's units come from its second scan: the routine called from the window is there.
    EXPECT_THAT(test_support::read_text(g.out / "unit_0000.cpp"), HasSubstr("L_00200040:"));
    // The window and module names are embedded in identifiers and file names, so compiling checks
    // that they form valid C++.
    expect_all_compile(g.out);
}

// Modules whose names collide once suffixed, and windows that cannot be generated, still give
// one set of unique names that compiles.
TEST(ModulesWindowsOutput, CollidingNamesAndUnusableWindowsStillCompile)
{
    const auto module_text = test_support::read_text_section(test_support::fixture("intake_module.elf"));
    const auto window_text = test_support::read_text_section(test_support::fixture("intake_window.elf"));
    const fs::path dir = test_support::fresh_dir("modules_windows_names");
    fs::create_directories(dir / "modules");
    fs::create_directories(dir / "windows");
    // The names "x", "a/x" and "x_2" collide once cleaned and suffixed. The test checks only that
    // x, x_2 and x_2_2 all appear, not which file receives which name.
    test_support::write_bytes(dir / "modules" / "1.rel", test_support::module_from_text(module_text, "x"));
    test_support::write_bytes(dir / "modules" / "2.rel", test_support::module_from_text(module_text, "a/x"));
    test_support::write_bytes(dir / "modules" / "3.rel", test_support::module_from_text(module_text, "x_2"));
    const std::vector<std::uint8_t> window = test_support::window_from_text(window_text, 4096);
    const std::string base = fmt::format("{:08X}", window_text.address);
    test_support::write_bytes(dir / "windows" / (base + "_ok.bin"), window);
    // Three windows share the same image and base but use names with a quote and a dash, which
    // cannot appear as is in identifiers.
    test_support::write_bytes(dir / "windows" / (base + "_b\"ad.bin"), window);
    test_support::write_bytes(dir / "windows" / (base + "_b-ad.bin"), window);
    // This window sits two bytes past the base, and the one below it ends exactly at 0x100000000,
    // at the top of the 32-bit address space.
    test_support::write_bytes(dir / "windows" / fmt::format("{:08X}_odd.bin", window_text.address + 2), window);
    test_support::write_bytes(dir / "windows" / "FFFFF800_top.bin", std::vector<std::uint8_t>(2048, 0));
    // A window in which nothing is code still gets its (empty) tables.
    std::vector<std::uint8_t> no_code;
    while (no_code.size() < 1024) test_support::append_word(no_code, enc::invalid);
    // The file holds 1024 bytes, or 256 invalid words. This gives the 0x00000400u size, zero
    // checks and zero units in its row.
    test_support::write_bytes(dir / "windows" / "00500000_empty.bin", no_code);
    write_program(dir / "program.elf", window_text.address);

    const generated_run g =
        generate(dir, {"--modules", (dir / "modules").string(), "--overlays", (dir / "windows").string()});
    ASSERT_EQ(g.run.exit_code, 0) << g.run.err;
    // All three modules are kept despite their colliding names.
    EXPECT_THAT(g.run.out, HasSubstr("\n3 modules, code "));
    // Only 2 of the six window files are counted as captured.
    EXPECT_THAT(g.run.out, HasSubstr("\n2 distinct code window images of 2 captured, "));
    const std::string table = test_support::read_text(g.out / "table.cpp");
    for (const char* name : {"x", "x_2", "x_2_2"})
        EXPECT_THAT(table, HasSubstr(fmt::format("    {{\"{0}\", 0x00000000u, ", name)));
    EXPECT_THAT(table, HasSubstr("    {\"00500000_empty\", 0x00500000u, 0x00000400u, m_00500000_empty_checks, 0u, "
                                 "m_00500000_empty_units, 0u},\n"));
    // Each suffixed name also names its own unit file.
    for (const char* file : {"m_x_unit_0000.cpp", "m_x_2_unit_0000.cpp", "m_x_2_2_unit_0000.cpp"})
        EXPECT_TRUE(fs::exists(g.out / file)) << file;
    expect_all_compile(g.out);
}
