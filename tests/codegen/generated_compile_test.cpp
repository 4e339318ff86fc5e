// kestrin --out on real cross-compiled programs: every generated file compiles against the runtime
// interface header, and the command line's generation step behaves as documented.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "codegen_harness.hpp"
#include "support/elf_writer.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

using namespace test_support;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Runs kestrin with --out into a fresh folder and compiles every generated source file.
fs::path generate_and_compile(const std::string& elf, const std::string& name,
                              const std::vector<std::string>& extra = {})
{
    const fs::path out = fresh_dir(name) / "units";
    std::vector<std::string> args{elf, "--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const run_result run = run_program(kestrin_bin(), args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The closing line reports the unit count and the output folder.
    EXPECT_THAT(run.out, testing::EndsWith(" units written to " + out.string() + "\n"));
    std::size_t sources = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        // Only .cpp files are compiled; units.hpp gets compiled through the files that include it,
        // table.cpp among them.
        if (entry.path().extension() != ".cpp")
            continue;
        ++sources;
        const run_result compiled = compile_generated(entry.path());
        EXPECT_EQ(compiled.exit_code, 0) << entry.path() << "\n" << compiled.err;
    }
    // Besides table.cpp, at least one unit file must have been generated.
    EXPECT_GE(sources, 2u);
    return out;
}

TEST(GeneratedCode, BundledSampleCompiles)
{
    generate_and_compile(PS2_SAMPLE_ELF, "codegen_sample");
}

// The probes file names 0x104000 and a named-offset line. The code spans unit_0001 to unit_0003,
// so jumps, calls, fall-through and a loop back all cross unit files.
TEST(GeneratedCode, ProgramAcrossThreeUnitsCompilesWithItsTransfers)
{
    const fs::path dir = fresh_dir("codegen_probes");
    const std::string probes = (dir / "probes.txt").string();
    write_text(probes, "104000\nstraddle:0\n");
    const fs::path out = generate_and_compile(fixture("codegen_units.elf").string(), "codegen_units",
                                              {"--probes", probes});
    const std::string first = read_text(out / "unit_0001.cpp");
    const std::string second = read_text(out / "unit_0002.cpp");
    const std::string third = read_text(out / "unit_0003.cpp");
    EXPECT_THAT(first, HasSubstr("L_00104000:\n    probe(c, 0x00104000u);\n"));
    EXPECT_THAT(first, HasSubstr("goto dispatch_entry;"));                       // jump table
    EXPECT_THAT(first, HasSubstr("call(c, t, depth + 1u);"));                    // call through a register
    EXPECT_THAT(first, HasSubstr("t = eret(c);"));
    EXPECT_THAT(first, HasSubstr("unit_0003(c, 2u, depth + 1u);"));              // call into another unit
    EXPECT_THAT(second, HasSubstr("    return unit_0003(c, 1u, depth);\n}\n"));  // runs on into unit 3
    EXPECT_THAT(third, HasSubstr("preempt(c)"));                                 // loop back into unit 2
    EXPECT_TRUE(read_text(out / "table.cpp").find("ps2::register_units(gen::kUnits, 3u);") != std::string::npos);
}

TEST(GeneratedCode, ProgramWithoutCodeGetsTablesThatCompile)
{
    // One loaded segment that is not executable: no code word at all.
    elf_file file;
    file.entry = 0x00100000u;
    file.segments.push_back({0x00100000u, std::vector<std::uint8_t>(64, 0), 0, 6, 1});
    const fs::path dir = fresh_dir("codegen_nocode");
    write_bytes(dir / "empty.elf", build_elf(file));
    const fs::path out = dir / "units";
    const run_result run = run_program(kestrin_bin(), {(dir / "empty.elf").string(), "--out", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Even without code, the statistics line precedes a count of 0.
    EXPECT_THAT(run.out, testing::EndsWith("\n0 units written to " + out.string() + "\n"));
    // The table still registers kUnits, with a count of 0, and must compile.
    EXPECT_THAT(read_text(out / "table.cpp"), HasSubstr("ps2::register_units(gen::kUnits, 0u); }\n"));
    const run_result compiled = compile_generated(out / "table.cpp");
    EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
}

// A regular file standing in the output path's parent makes the run fail: exit code 1, a kestrin:
// prefix and no success line.
TEST(GeneratedCode, GenerationFailuresEndWithExitCodeOne)
{
    const fs::path dir = fresh_dir("codegen_cli");
    write_text(dir / "file", "x");
    const run_result blocked = run_program(kestrin_bin(), {PS2_SAMPLE_ELF, "--out", (dir / "file" / "out").string()});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_THAT(blocked.err, testing::StartsWith("kestrin: "));
    EXPECT_THAT(blocked.out, testing::Not(HasSubstr("units written")));

    // A probes file that does not parse fails the run before the output folder is created.
    write_text(dir / "probes.txt", "xyz\n");
    const run_result bad_probes =
        run_program(kestrin_bin(), {PS2_SAMPLE_ELF, "--probes", (dir / "probes.txt").string(), "--out", (dir / "o").string()});
    EXPECT_EQ(bad_probes.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir / "o"));
}

TEST(GeneratedCode, WithoutOutNothingIsWrittenAndTheProbesFileIsNotRead)
{
    const fs::path dir = fresh_dir("codegen_noout");
    write_text(dir / "probes.txt", "xyz\n");
    // An empty --out skips generation: the probes file, which would fail to parse, is never read,
    // so the run succeeds.
    const run_result run = run_program(kestrin_bin(), {PS2_SAMPLE_ELF, "--probes", (dir / "probes.txt").string(), "--out", ""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, testing::Not(HasSubstr("units written")));
}

// Three bodies are built directly. The program calls its second entry. The module has a
// run-time-linked J at offset 8, a register jump, and beq 0,0,-7 at 0x18, aiming at 0x1C - 28 = 0.
// The window's Bltzal at 0x00200800 aims at 0x00200804 + 8 = 0x0020080C, its second entry.
TEST(GeneratedCode, ModuleAndCodeWindowUnitsCompile)
{
    using namespace codegen_harness;
    code_body program;
    program.words = {ee::jal(0x00100010u), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop};
    program.entries = {0x00100000u, 0x00100010u};
    code_body module;
    module.base = 0;
    module.words = {ee::jal(0x10), ee::nop, ee::j(0x20), ee::nop, ee::jr(2), ee::nop, ee::beq(0, 0, -7), ee::nop};
    module.entries = {0, 0x10};
    module.relocatable = true;
    module.name = "mod";
    module.sites[8] = {link_kind::jump26, 1, 0};
    module.checks = {{0, ee::jal(0x10)}};
    code_body window;
    window.base = 0x00200800u;
    window.words = {ee::bltzal(4, 2), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop};
    window.entries = {0x00200800u, 0x0020080Cu};
    window.is_window = true;
    window.name = "00200800_w";
    const generation g = generate({program, module, window});
    // The five files are units.hpp, table.cpp and one unit file per body.
    ASSERT_EQ(g.files.size(), 5u);
    for (const auto& [name, text] : g.files) {
        if (name.ends_with(".cpp")) {
            const run_result compiled = compile_generated(g.dir / name);
            EXPECT_EQ(compiled.exit_code, 0) << name << "\n" << compiled.err;
        }
    }
}

TEST(GeneratedCode, ModuleTakenInFromItsFileCompiles)
{
    using namespace codegen_harness;
    // Code from offset 64: a call through a relocated (run-time-linked) Jal and a delta-stream
    // address pair.
    snr2_module module;
    module.code = {ee::addiu(29, 29, -16), ee::jal(84), ee::nop, ee::jr(31), ee::addiu(29, 29, 16),
                   ee::imm_form(15, 0, 2, 0), ee::addiu(2, 2, 0x100), ee::jr(31), ee::nop};
    // The relocation covers offset 68, where the Jal sits.
    module.relocations = {{68, 4, 0, 0}};
    module.delta = {0x55, 0x04};
    module.seed_a = 64;
    module.seed_b = 84;
    const fs::path dir = fresh_dir("codegen_module");
    fs::create_directories(dir / "modules");
    write_bytes(dir / "modules" / "one.rel", build_snr2(module));
    const fs::path out = generate_and_compile(PS2_SAMPLE_ELF, "codegen_module_units",
                                              {"--modules", (dir / "modules").string()});
    const std::string unit = read_text(out / "m_module_unit_0000.cpp");
    // Module code reads the base once into B, and every address is written as B plus an offset.
    // The Jal's own word at B + 0x44, offset 68, supplies the target at run time. The link and the
    // return check use B + 0x4C.
    EXPECT_THAT(unit, HasSubstr("    [[maybe_unused]] const std::uint32_t B = c.base;\n"));
    EXPECT_THAT(unit, HasSubstr("{ const std::uint32_t t = (((B + 0x00000044u) + 4u) & 0xF0000000u) | "
                                "((ld32((B + 0x00000044u)) & 0x03FFFFFFu) << 2); c.r[31].sd[0] = "
                                "static_cast<std::int32_t>((B + 0x0000004Cu));  call(c, t, depth + 1u); "
                                "if (c.pc != (B + 0x0000004Cu)) [[unlikely]] return; }"));
    EXPECT_THAT(read_text(out / "table.cpp"), HasSubstr("ps2::register_modules(gen::kModules, 1u);"));
}

TEST(GeneratedCode, CodeWindowTakenInFromItsFileCompiles)
{
    using namespace codegen_harness;
    // A 1 KiB window at 0x00200000 entered at its start through a named offset of the entries list.
    std::vector<std::uint32_t> words(256, 0);
    // bne 2,0,-2 at offset 4 aims at 4 + 4 - 8 = 0, a loop back that the expected text shows with
    // its preemption check.
    const std::uint32_t body[] = {ee::addu(2, 4, 5), ee::bne(2, 0, -2), ee::nop, ee::jr(31), ee::nop};
    std::copy(std::begin(body), std::end(body), words.begin());
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words)
        append_word(bytes, word);
    const fs::path dir = fresh_dir("codegen_window");
    fs::create_directories(dir / "overlays");
    write_bytes(dir / "overlays" / "00200000_w.bin", bytes);
    write_text(dir / "entries.txt", "00200000_w:0\n");
    const fs::path out = generate_and_compile(PS2_SAMPLE_ELF, "codegen_window_units",
                                              {"--overlays", (dir / "overlays").string(), "--entries",
                                               (dir / "entries.txt").string()});
    const std::string unit = read_text(out / "m_00200000_w_unit_0000.cpp");
    // The 1024 slots cover one word each of a 4096-byte unit, and offset 0 is entry 1. The table
    // row places the unit at window offset 0.
    EXPECT_THAT(unit, HasSubstr("const std::uint16_t m_00200000_w_entries_0000[1024] = {\n    1,"));
    EXPECT_THAT(unit, HasSubstr("c.pc = 0x00200000u | kUnwind; return; } goto L_00200000; } }\n"));
    EXPECT_THAT(read_text(out / "table.cpp"),
                HasSubstr("    {0x00000000u, 4096u, &m_00200000_w_unit_0000, m_00200000_w_entries_0000},\n"));
}

}  // namespace
