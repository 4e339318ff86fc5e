// The dispatch over all instruction kinds (templates, no-op kinds, default stop statement) and the
// relocated immediates of program and module sites.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/codegen/templates_harness.hpp"
#include "tests/support/test_support.hpp"

namespace {

using namespace templates_harness;
using k = instruction_kind;

// Translation address for every sampled word; it reappears in the stop texts as 0x00100010u.
constexpr std::uint32_t kAt = 0x00100010u;

// One word of every kind the decoder produces, found by walking the encoding space: every
// opcode, rs, rt and funct; the sa field too for MMI and COP2, whose sub-tables select on it.
const std::map<k, std::uint32_t>& sample_words()
{
    // The map is built by an immediately invoked lambda held in a static local, so it is built
    // once, on the first call. All tests in this file then share the result of roughly 4.3 million
    // decodes.
    static const std::map<k, std::uint32_t> samples = [] {
        std::map<k, std::uint32_t> found;
        // emplace leaves an existing key untouched, so each kind keeps the first word found for it
        // in loop order.
        const auto take = [&](std::uint32_t word) { found.emplace(decode_instruction(word, kAt).kind, word); };
        // rd is held at 1 and sa at 0, so every sample has a non-zero destination and no template
        // is cut down by register-0 rules. This pass covers 64 × 32 × 32 × 64 = 4,194,304 words.
        for (std::uint32_t op = 0; op < 64; ++op)
            for (std::uint32_t rs = 0; rs < 32; ++rs)
                for (std::uint32_t rt = 0; rt < 32; ++rt)
                    for (std::uint32_t funct = 0; funct < 64; ++funct)
                        take(r_word(funct, rs, rt, 1, 0, op));
        // The two opcodes whose sub-tables select on sa get a second pass with rt held at 0 and sa
        // swept. This reaches kinds the sa-0 pass cannot, adding 2 × 32 × 32 × 64 words.
        for (const std::uint32_t op : {18u, 28u})
            for (std::uint32_t rs = 0; rs < 32; ++rs)
                for (std::uint32_t sa = 0; sa < 32; ++sa)
                    for (std::uint32_t funct = 0; funct < 64; ++funct)
                        take(r_word(funct, rs, 0, 1, sa, op));
        return found;
    }();
    return samples;
}

// Map keys are distinct kinds, so a size equal to instruction_kind_count means the sweep reached
// every kind.
TEST(TemplateDispatch, SampleWordsCoverEveryKind)
{
    EXPECT_EQ(sample_words().size(), instruction_kind_count);
}

TEST(TemplateDispatch, InvalidAndControlFlowKindsGetTheDefaultStop)
{
    int control_kinds = 0;
    for (const auto& [kind, word] : sample_words()) {
        const flow_class flow = flow_class_of(kind);
        if (flow == flow_class::none) continue;
        ++control_kinds;
        // For a kind whose flow class is not none, the whole translation must be the single stop
        // line naming that kind at kAt.
        EXPECT_EQ(translate(word, kAt), line(fmt::format("stop(c, 0x00100010u, \"{}\"); return;", kind_name(kind))))
            << kind_name(kind);
    }
    EXPECT_EQ(control_kinds, 34);  // Invalid, Eret and the 32 transfers with a delay slot
}

// Every other kind has a template or is a no-op: a family that drops a kind would let it fall back
// to the default statement.
TEST(TemplateDispatch, OnlyInvalidAndControlFlowKindsGetTheDefaultStop)
{
    // The comparison of two booleans checks both directions at once. Control-flow kinds must give
    // exactly the stop line, and every other kind must give something else.
    for (const auto& [kind, word] : sample_words()) {
        const std::string stop = line(fmt::format("stop(c, 0x00100010u, \"{}\"); return;", kind_name(kind)));
        EXPECT_EQ(translate(word, kAt) == stop, flow_class_of(kind) != flow_class::none) << kind_name(kind);
    }
}

// A kind number beyond the decoder's table is not looked up by name: it stops as an invalid word.
TEST(TemplateDispatch, KindOutsideTheTableStopsAsInvalid)
{
    // Each instruction is built by hand with a kind cast from an integer, which bypasses the
    // decoder. The translator must therefore range-check the kind before any name lookup, and each
    // of these numbers must yield the "Invalid" name.
    for (const unsigned n : {352u, 353u, 4000u, 65535u}) {
        unit_writer writer;
        translate_instruction(writer, instruction{kAt, 0x0000000Cu, static_cast<instruction_kind>(n)});
        EXPECT_EQ(fmt::to_string(writer.text), line("stop(c, 0x00100010u, \"Invalid\"); return;")) << n;
    }
}

TEST(TemplateDispatch, DefaultStopNamesTheKindAndABaseRelativeAddress)
{
    // 0x4C000000 decodes as Invalid and stops at the plain address. In a relocatable unit, the
    // stop address of the Eret word is written relative to the module base as (B + 0x00000040u).
    EXPECT_EQ(translate(0x4C000000u, kAt), line("stop(c, 0x00100010u, \"Invalid\"); return;"));
    EXPECT_EQ(translate(0x42000018u, 0x00000040u, {.relocatable = true}),
              line("stop(c, (B + 0x00000040u), \"Eret\"); return;"));
}

// Each integer or memory kind must translate without any stop call. The count of 87 pins the size
// of that group, so a kind moving into or out of it fails here.
TEST(TemplateDispatch, IntegerAndMemoryKindsAllHaveTemplates)
{
    int kinds = 0;
    for (const auto& [kind, word] : sample_words()) {
        if (!is_integer_or_memory_kind(kind)) continue;
        ++kinds;
        EXPECT_EQ(translate(word, kAt).find("stop("), std::string::npos) << kind_name(kind);
    }
    EXPECT_EQ(kinds, 87);
}

TEST(TemplateDispatch, NoOpKindsProduceNothing)
{
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"sync", 0x0000000Fu},
        {"sync.p", 0x0000040Fu},
        {"cache", i_word(47, 4, 7, 16)},
        {"pref", i_word(51, 4, 0, 64)},
        {"vnop", r_word(63, 16, 0, 0, 11, 18)},
        {"vwaitq", r_word(63, 16, 0, 0, 14, 18)},
    };
    for (const auto& [name, word] : cases) {
        // Even with a non-zero pending value in the options, these kinds emit no text.
        EXPECT_EQ(translate(word, kAt, {.pending = 5}), "") << name;
    }
    // vnop and vwaitq are built from raw fields. These assertions confirm the words decode to the
    // intended kinds, so the empty output above is not coming from some other kind.
    ASSERT_EQ(decode_instruction(cases[4].second, 0).kind, k::Vnop);
    ASSERT_EQ(decode_instruction(cases[5].second, 0).kind, k::Vwaitq);
}

// Every integer, load and store kind, with register 0 in each field, in a fixed unit, in a fixed
// unit whose immediates are all linked at run time, and in a module whose immediates are all
// relative to its base: the statements must compile against the runtime interface.
TEST(TemplateDispatch, StatementsCompileAgainstTheRuntimeHeader)
{
    std::vector<std::uint32_t> words;
    for (const auto& [kind, word] : sample_words()) {
        // Control-flow kinds are kept as well, since their stop lines must also compile.
        if (!is_integer_or_memory_kind(kind) && flow_class_of(kind) == flow_class::none) continue;
        words.push_back(word);
        words.push_back(word & ~(31u << 21));  // rs 0
        words.push_back(word & ~(31u << 16));  // rt 0
        words.push_back(word & ~(31u << 11));  // rd 0
        // Setting bit 15 makes the 16-bit immediate negative once sign-extended.
        words.push_back(word | 0x8000u);       // negative immediate
    }
    std::string source = "#include \"ps2/generated.hpp\"\n\nnamespace gen {\n\nusing namespace ps2;\n\n";
    // Appends one function to the source. When linked is set, every word gets a site with that
    // linked byte; when it is absent, the unit has no sites.
    const auto add_unit = [&](const char* name, bool relocatable, std::optional<std::uint8_t> linked) {
        link_sites sites;
        source += fmt::format("void {}(Cpu &c, std::uint32_t entry, std::uint32_t depth) {{\n", name);
        source += "    (void)entry; (void)depth;\n";
        // Relocatable translations refer to B, so this declaration must come before the
        // statements. maybe_unused covers units in which no statement reads it.
        if (relocatable) source += "    [[maybe_unused]] const std::uint32_t B = c.base;\n";
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Words sit 4 bytes apart, so each site is keyed to exactly one word.
            const std::uint32_t address = kAt + 4u * static_cast<std::uint32_t>(i);
            if (linked) {
                // lui words get a hi16 site and all others a lo16 site, so every word in a linked
                // unit goes through the relocated-immediate path.
                const bool lui = decode_instruction(words[i], address).kind == k::Lui;
                sites[address] = {lui ? link_kind::hi16 : link_kind::lo16, *linked, 0x00123456};
            }
            source += translate(words[i], address, {.sites = &sites, .relocatable = relocatable});
        }
        source += "}\n\n";
    };
    // The fixed unit has no sites. The linked unit marks every site as linked at run time. The
    // module unit is relocatable with unlinked sites, whose immediates become base-relative.
    add_unit("fixed_unit", false, std::nullopt);
    add_unit("linked_unit", false, 1);
    add_unit("module_unit", true, 0);
    source += "}\n";
    const auto dir = test_support::fresh_dir("templates_compile");
    test_support::write_text(dir / "unit.cpp", source);
    // A non-zero exit code fails the test with the compiler's error text.
    const auto result = test_support::compile_generated(dir / "unit.cpp");
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

// One relocation expectation. Its site, if any, is placed at kAt + site_offset. The offset is 0
// except in one case that moves the site to the next word, to show that a site elsewhere is
// ignored.
struct relocation_case {
    const char* name;
    std::uint32_t word;
    std::optional<link_site> site;  // placed at kAt + site_offset
    bool relocatable;
    const char* expected;  // one statement, or "" for no output
    std::uint32_t site_offset = 0;
};

// The value is cast to a signed 32-bit number, so a high value such as 0xFFFFA000 is stored as a
// negative.
constexpr link_site hi16(std::uint8_t linked, std::uint32_t value = 0)
{
    return {link_kind::hi16, linked, static_cast<std::int32_t>(value)};
}
// The value 0x7777 never appears in an expected text, because lo16 sites use the instruction's own
// immediate.
constexpr link_site lo16(std::uint8_t linked) { return {link_kind::lo16, linked, 0x7777}; }

// Traced from the expectations: an unlinked hi16 site in a module adds 0x8000 to the site value
// and ignores the instruction's immediate. So 0x00012345 gives 0x0001A345, and 0xFFFFA000 wraps to
// 0x00002000; the upper half of B plus that sum is kept. A lo16 site adds B to the zero-extended
// immediate, so 0x8010 gives 0x00008010. Program sites and linked module sites instead reload the
// halfword with ld16 from the word's own address.
TEST(RelocatedImmediates, ProgramAndModuleSites)
{
    const std::vector<relocation_case> cases = {
        // Sites of the program, or linked at run time: the halfword is read back from memory.
        {"program lui, linked", i_word(15, 0, 4, 0x1234), hi16(1), false,
         "c.r[4].sd[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ld16(0x00100010u)) << 16);"},
        {"program lui, not linked", i_word(15, 0, 4, 0x1234), hi16(0, 0x5000), false,
         "c.r[4].sd[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ld16(0x00100010u)) << 16);"},
        {"module lui, linked", i_word(15, 0, 4, 0x1234), hi16(1, 0x5000), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ld16((B + 0x00100010u))) << 16);"},
        {"program sw, linked lo16", i_word(43, 4, 2, 0x10), lo16(1), false,
         "st32((c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>("
         "static_cast<std::uint32_t>(ld16(0x00100010u))))), c.r[2].w[0]);"},

        // Unlinked module sites: relative to the module base.
        {"module lui", i_word(15, 0, 4, 0x0001), hi16(0, 0x00012345u), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>(((B + 0x0001A345u) >> 16) << 16);"},
        {"module lui, value near the top wraps", i_word(15, 0, 4, 0), hi16(0, 0xFFFFA000u), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>(((B + 0x00002000u) >> 16) << 16);"},
        {"module lui, value 0xFFFF8000 wraps to 0", i_word(15, 0, 4, 0), hi16(0, 0xFFFF8000u), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>(((B + 0x00000000u) >> 16) << 16);"},
        {"module addiu lo16", i_word(9, 4, 4, 0x8010), lo16(0), true,
         "set32(c.r[4], c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>((B + 0x00008010u))));"},
        {"module ori lo16", i_word(13, 4, 4, 0x0010), lo16(0), true,
         "c.r[4].d[0] = c.r[4].d[0] | (static_cast<std::uint64_t>((B + 0x00000010u)) & 0xFFFFull);"},
        {"module daddiu lo16", i_word(25, 4, 5, 0x0010), lo16(0), true,
         "c.r[5].d[0] = c.r[4].d[0] + static_cast<std::uint64_t>(static_cast<std::int64_t>("
         "static_cast<std::int16_t>((B + 0x00000010u))));"},
        {"module lw lo16", i_word(35, 4, 2, 0xABCD), lo16(0), true,
         "set32(c.r[2], ld32((c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>("
         "(B + 0x0000ABCDu))))));"},
        {"module lq into r0 lo16", i_word(30, 4, 0, 0x0020), lo16(0), true,
         "{ Reg128 scratch; ld128((c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>("
         "(B + 0x00000020u)))) & ~15u, scratch); }"},

        // Any non-zero linked byte counts as linked; a site's kind, not the instruction, picks the text.
        {"module lui, linked byte 2", i_word(15, 0, 4, 0x1234), hi16(2, 0x5000), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ld16((B + 0x00100010u))) << 16);"},
        {"module lui with a lo16 site", i_word(15, 0, 4, 0x0010), lo16(0), true,
         "c.r[4].sd[0] = static_cast<std::int32_t>((B + 0x00000010u) << 16);"},
        {"module addiu with a hi16 site", i_word(9, 4, 4, 0x0010), hi16(0, 0x00012345u), true,
         "set32(c.r[4], c.r[4].w[0] + static_cast<std::uint32_t>(static_cast<std::int16_t>("
         "((B + 0x0001A345u) >> 16))));"},

        // Sites that leave the immediate as decoded.
        {"word32 site", i_word(9, 4, 4, -4), link_site{link_kind::word32, 0, 0}, true,
         "set32(c.r[4], c.r[4].w[0] - 4u);"},
        {"jump26 site", i_word(15, 0, 4, 0x1234), link_site{link_kind::jump26, 1, 0}, false,
         "c.r[4].sd[0] = static_cast<std::int32_t>(0x12340000u);"},
        {"site at the next word", i_word(9, 4, 4, -4), lo16(0), true, "set32(c.r[4], c.r[4].w[0] - 4u);", 4},
        {"no site of a module", i_word(13, 4, 4, 0xFFFF), std::nullopt, true,
         "c.r[4].d[0] = c.r[4].d[0] | 65535ull;"},
        {"slti never relocated", i_word(10, 4, 5, -1), lo16(0), true,
         "c.r[5].d[0] = c.r[4].sd[0] < -1ll ? 1ull : 0ull;"},
        {"sltiu never relocated", i_word(11, 4, 5, 1), lo16(1), false,
         "c.r[5].d[0] = c.r[4].d[0] < static_cast<std::uint64_t>(1ll) ? 1ull : 0ull;"},
        {"tgei never relocated", regimm_word(8, 4, 2), lo16(0), true,
         "if (c.r[4].sd[0] >= 2ll) trap(c, (B + 0x00100010u));"},
        {"mtsab never relocated", regimm_word(24, 4, 5), lo16(0), true, "c.sa = (c.r[4].w[0] ^ 5u) & 15u;"},
        {"lui into r0", i_word(15, 0, 0, 0x1234), hi16(0, 0x100), true, ""},
    };
    // Each case builds its own site map, so no site carries over to the next case.
    for (const relocation_case& c : cases) {
        link_sites sites;
        if (c.site) sites.emplace(kAt + c.site_offset, *c.site);
        // An empty expected text means no output at all, not an empty line.
        const std::string expected = *c.expected == '\0' ? "" : line(c.expected);
        EXPECT_EQ(translate(c.word, kAt, {.sites = &sites, .relocatable = c.relocatable}), expected) << c.name;
    }
}

// relocated_immediate yields text only when the writer has a site map and a hi16 or lo16 site sits
// at the instruction's exact address. kAt + 4 has no site and kAt + 8 holds a word32 site, so both
// give nullopt.
TEST(RelocatedImmediates, OnlyHi16AndLo16SitesAtTheExactAddress)
{
    unit_writer writer;
    link_sites sites = {{kAt, lo16(0)}, {kAt + 8, link_site{link_kind::word32, 0, 0}}};
    // Makes the relocated text relative to B. The first check shows that a missing site map still
    // gives nullopt even then.
    writer.relocatable = true;
    const instruction addiu = decode_instruction(i_word(9, 4, 4, 0x10), kAt);
    EXPECT_EQ(relocated_immediate(writer, addiu), std::nullopt) << "no site map";
    writer.sites = &sites;
    EXPECT_EQ(relocated_immediate(writer, addiu), std::optional<std::string>("(B + 0x00000010u)"));
    EXPECT_EQ(relocated_immediate(writer, decode_instruction(addiu.word, kAt + 4)), std::nullopt);
    EXPECT_EQ(relocated_immediate(writer, decode_instruction(addiu.word, kAt + 8)), std::nullopt);
}

}  // namespace
