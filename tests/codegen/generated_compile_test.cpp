// kestrin --out on real cross-compiled programs: every generated file compiles against the runtime
// interface header, and the command line's generation step behaves as documented.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "codegen_harness.hpp"
#include "support/elf_writer.hpp"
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
    EXPECT_THAT(run.out, testing::EndsWith(" units written to " + out.string() + "\n"));
    std::size_t sources = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() != ".cpp")
            continue;
        ++sources;
        const run_result compiled = compile_generated(entry.path());
        EXPECT_EQ(compiled.exit_code, 0) << entry.path() << "\n" << compiled.err;
    }
    EXPECT_GE(sources, 2u);
    return out;
}

TEST(GeneratedCode, BundledSampleCompiles)
{
    generate_and_compile(PS2_SAMPLE_ELF, "codegen_sample");
}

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
    EXPECT_THAT(run.out, testing::EndsWith("\n0 units written to " + out.string() + "\n"));
    EXPECT_THAT(read_text(out / "table.cpp"), HasSubstr("ps2::register_units(gen::kUnits, 0u); }\n"));
    const run_result compiled = compile_generated(out / "table.cpp");
    EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
}

TEST(GeneratedCode, GenerationFailuresEndWithExitCodeOne)
{
    const fs::path dir = fresh_dir("codegen_cli");
    write_text(dir / "file", "x");
    const run_result blocked = run_program(kestrin_bin(), {PS2_SAMPLE_ELF, "--out", (dir / "file" / "out").string()});
    EXPECT_EQ(blocked.exit_code, 1);
    EXPECT_THAT(blocked.err, testing::StartsWith("kestrin: "));
    EXPECT_THAT(blocked.out, testing::Not(HasSubstr("units written")));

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
    const run_result run = run_program(kestrin_bin(), {PS2_SAMPLE_ELF, "--probes", (dir / "probes.txt").string(), "--out", ""});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, testing::Not(HasSubstr("units written")));
}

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
    ASSERT_EQ(g.files.size(), 5u);
    for (const auto& [name, text] : g.files) {
        if (name.ends_with(".cpp")) {
            const run_result compiled = compile_generated(g.dir / name);
            EXPECT_EQ(compiled.exit_code, 0) << name << "\n" << compiled.err;
        }
    }
}

}  // namespace
