// A cross-built program holding every HI/LO, multiply/divide, multimedia, COP0, FPU, COP2 and
// VU0 macro kind, run through discovery and the generator: its unit must compile against the
// runtime header, and the only stop statements in it must be those of the TLB kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analysis/decoder.hpp"
#include "analysis/elf_loader.hpp"
#include "analysis/scanner.hpp"
#include "codegen/generator.hpp"
#include "support/test_support.hpp"

namespace {

using k = instruction_kind;

// The kinds whose statements the multimedia, COP0/FPU and COP2 template families write, as
// inclusive ranges of the kind numbering.
constexpr std::pair<k, k> family_kind_ranges[] = {
    {k::Mfhi, k::Mtlo},    {k::Mult, k::Divu},   {k::Madd, k::Pexcw}, {k::Mfc0, k::Mtc0},
    {k::Tlbr, k::Tlbp},    {k::Ei, k::Di},       {k::Mfc1, k::Ctc1},  {k::AddS, k::CvtSW},
    {k::Qmfc2, k::Ctc2},   {k::Vaddbc, k::Vrxor},
};

std::set<k> family_kinds()
{
    std::set<k> kinds;
    for (const auto& [first, last] : family_kind_ranges) {
        for (auto n = static_cast<unsigned>(first); n <= static_cast<unsigned>(last); ++n) {
            kinds.insert(static_cast<k>(n));
        }
    }
    return kinds;
}

TEST(TemplatesBUnit, EveryFamilyKindTranslatesIntoACompilingUnit)
{
    const memory_image image = load_elf(test_support::fixture("templates_b_kinds.elf").string());
    scan_result scan = scan_code(image, {}, {});

    std::set<k> seen;
    for (std::uint32_t a = scan.code_begin; a < scan.code_end; a += 4) {
        if (is_code(scan, a)) {
            seen.insert(decode_instruction(*read_word(image, a), a).kind);
        }
    }
    const std::set<k> expected = family_kinds();
    EXPECT_EQ(expected.size(), 4u + 4u + 99u + 2u + 4u + 2u + 4u + 24u + 4u + 84u);  // range by range
    for (const k kind : expected) {
        EXPECT_TRUE(seen.count(kind)) << "the fixture lacks " << kind_name(kind);
    }

    unit_source program;
    program.image = &image;
    program.scan = &scan;
    codegen_options options;
    const std::filesystem::path out = test_support::fresh_dir("templates_b_unit") / "out";
    options.out_dir = out.string();
    write_generated_code({program}, options);

    std::vector<std::filesystem::path> units;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        if (entry.path().filename().string().rfind("unit_", 0) == 0) {
            units.push_back(entry.path());
        }
    }
    ASSERT_EQ(units.size(), 1u);
    const std::string text = test_support::read_text(units.front());

    // Every stop statement of the unit, by the name it passes.
    std::map<std::string, int> stops;
    const std::regex stop_call("stop\\(c, [^,]+, \"([^\"]*)\"\\);( return;)?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stop_call); it != std::sregex_iterator(); ++it) {
        ++stops[(*it)[1].str() + ((*it)[2].matched ? " with return" : "")];
    }
    const std::map<std::string, int> tlb_stops = {{"Tlbp", 1}, {"Tlbr", 1}, {"Tlbwi", 1}, {"Tlbwr", 1}};
    EXPECT_EQ(stops, tlb_stops);

    const test_support::run_result compiled = test_support::compile_generated(units.front());
    EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
}

}  // namespace
