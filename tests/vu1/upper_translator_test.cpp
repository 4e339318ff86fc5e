// The upper instruction translator: word -> compute text, commit text and cache facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vu1_encode.hpp"
#include "vu1/lower.hpp"
#include "vu1/upper.hpp"

namespace {

using namespace vu1_encode;

// Every flag update in the expected text ends with this call.
const std::string kSetMac = "fl.set_mac(lmac, lstatus); ";
// The literal used wherever a translation reads vf00 as a whole vector. Lanes x, y and z are 0u,
// and lane w is 0x3F800000u, the same values fmac_lane_operand gives for register 0.
const std::string kVf00 = "v4u{0u, 0u, 0u, 0x3F800000u}";

// For example, flags("uv", 15) gives "flags(uv, 15u, lmac, lstatus); fl.set_mac(lmac, lstatus); ".
std::string flags(const std::string& value, unsigned mask)
{
    return "flags(" + value + ", " + std::to_string(mask) + "u, lmac, lstatus); " + kSetMac;
}

// The defaults (dest -1, mask 0, no uv result, no sources) describe a word that writes no
// register. Cases that give only code and post depend on them.
struct upper_case {
    const char* name;
    std::uint32_t word;
    std::string code;
    std::string post;
    std::int32_t dest = -1;
    std::uint32_t dest_mask = 0;
    bool result_in_uv = false;
    std::vector<std::int32_t> sources = {};
};

// Compares all six fields of the translation. SCOPED_TRACE names the failing case.
void check_cases(const std::vector<upper_case>& cases)
{
    for (const upper_case& c : cases) {
        SCOPED_TRACE(c.name);
        const vu1::upper_op op = vu1::translate_upper(c.word);
        EXPECT_EQ(op.code, c.code);
        EXPECT_EQ(op.post, c.post);
        EXPECT_EQ(op.dest, c.dest);
        EXPECT_EQ(op.dest_mask, c.dest_mask);
        EXPECT_EQ(op.result_in_uv, c.result_in_uv);
        EXPECT_EQ(op.sources, c.sources);
    }
}

TEST(UpperTranslator, EmptyEncodings)
{
    // Unlike the arithmetic forms, raw forms into vf00 or with no lanes produce nothing at all,
    // because they have no flag side effect to keep.
    check_cases({
        {"NOP", upper_special(47, 15, 1, 2), "", ""},
        {"special index 43", upper_special(43, 15, 1, 2), "", ""},
        {"special index 48", upper_special(48, 15, 1, 2), "", ""},
        {"special index 127", upper_special(127, 15, 31, 31), "", ""},
        {"opcode 0x30", upper(0x30, 15, 1, 2, 3), "", ""},
        {"opcode 0x3B", upper(0x3B, 15, 1, 2, 3), "", ""},
        {"MAX into vf00", upper(0x2B, 15, 1, 2, 0), "", ""},
        {"MINI with no lanes", upper(0x2F, 0, 1, 2, 5), "", ""},
        {"ABS into vf00", upper_special(29, 15, 0, 3), "", ""},
        {"FTOI0 with no lanes", upper_special(20, 0, 4, 3), "", ""},
        {"ITOF4 into vf00", upper_special(17, 15, 0, 3), "", ""},
    });
}

TEST(UpperTranslator, EveryUndefinedCodeIsEmpty)
{
    std::vector<std::uint32_t> words;
    // Covers opcodes 0x30-0x3B, special index 43, and special indices 47 to 127, which starts at
    // NOP.
    for (std::uint32_t opcode = 0x30; opcode < 0x3C; ++opcode) words.push_back(upper(opcode, 15, 3, 4, 5));
    words.push_back(upper_special(43, 15, 3, 4));
    for (std::uint32_t index = 47; index < 128; ++index) words.push_back(upper_special(index, 15, 3, 4));
    for (const std::uint32_t word : words) {
        const vu1::upper_op op = vu1::translate_upper(word);
        EXPECT_TRUE(op.code.empty() && op.post.empty() && op.sources.empty()) << std::hex << word;
        EXPECT_EQ(op.dest, -1) << std::hex << word;
        EXPECT_EQ(op.dest_mask, 0u) << std::hex << word;
        EXPECT_FALSE(op.result_in_uv) << std::hex << word;
    }
}

TEST(UpperTranslator, NormalisedForms)
{
    // A vf00 destination drops the store but keeps the flag update, and dest stays -1. With zero
    // lanes the compute is dropped and flags get v4u{} with mask 0, except when the destination is
    // vf00, where the compute stays.
    check_cases({
        {"ADD.xyzw into vf00 only enters flags", upper(0x28, 15, 3, 2, 0), "const v4u uv = vaddn(n2, n3); ",
         flags("uv", 15), -1, 0, false, {3, 2}},
        {"ADD with no lanes", upper(0x28, 0, 3, 2, 5), "", flags("v4u{}", 0)},
        {"MULAq with no lanes", upper_special(28, 0, 1, 2), "", flags("v4u{}", 0)},
        {"ADD with no lanes into vf00", upper(0x28, 0, 3, 2, 0), "const v4u uv = vaddn(n2, n3); ", flags("uv", 0),
         -1, 0, false, {3, 2}},
        {"MADD.xyzw vf5, vf2, vf3", upper(0x29, 15, 3, 2, 5), "const v4u uv = vmaddn(nacc, n2, n3); ",
         "vstore(r.vf[5], uv); " + flags("uv", 15), 5, 15, true, {3, 2, 32}},
        {"MUL.xz with ft equal to fs", upper(0x2A, 10, 4, 4, 6), "const v4u uv = vmuln(n4, n4); ",
         "vstore(r.vf[6], vsel(vload(r.vf[6]), uv, v4u{0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u})); " + flags("uv", 10), 6,
         10, true, {4, 4}},
        {"SUB from vf00", upper(0x2C, 1, 9, 0, 8), "const v4u uv = vsubn(" + kVf00 + ", n9); ",
         "vstore(r.vf[8], vsel(vload(r.vf[8]), uv, v4u{0u, 0u, 0u, 0xFFFFFFFFu})); " + flags("uv", 1), 8, 1, true,
         {9}},
        {"MSUB of vf00 by vf00", upper(0x2D, 15, 0, 0, 31), "const v4u uv = vmsubn(nacc, " + kVf00 + ", " + kVf00 + "); ",
         "vstore(r.vf[31], uv); " + flags("uv", 15), 31, 15, true, {32}},
    });
}

TEST(UpperTranslator, BroadcastQAndIOperands)
{
    check_cases({
        {"ADDw from vf00", upper(0x03, 15, 0, 7, 8), "const v4u uv = vaddn(n7, vsplat(0x3F800000u)); ",
         "vstore(r.vf[8], uv); " + flags("uv", 15), 8, 15, true, {7}},
        {"ADDx from vf00 twice", upper(0x00, 15, 0, 0, 8), "const v4u uv = vaddn(" + kVf00 + ", vsplat(0u)); ",
         "vstore(r.vf[8], uv); " + flags("uv", 15), 8, 15, true},
        {"SUBy", upper(0x05, 15, 9, 10, 11), "const v4u uv = vsubn(n10, vsplat(n9[1])); ",
         "vstore(r.vf[11], uv); " + flags("uv", 15), 11, 15, true, {9, 10}},
        {"MSUBz", upper(0x0E, 15, 1, 2, 3), "const v4u uv = vmsubn(nacc, n2, vsplat(n1[2])); ",
         "vstore(r.vf[3], uv); " + flags("uv", 15), 3, 15, true, {1, 2, 32}},
        {"MULw", upper(0x1B, 15, 1, 2, 3), "const v4u uv = vmuln(n2, vsplat(n1[3])); ",
         "vstore(r.vf[3], uv); " + flags("uv", 15), 3, 15, true, {1, 2}},
        {"MULq", upper(0x1C, 15, 0, 4, 5), "const v4u uv = vmuln(n4, vfix(vsplat(r.q))); ",
         "vstore(r.vf[5], uv); " + flags("uv", 15), 5, 15, true, {4}},
        {"ADDi.x", upper(0x22, 8, 0, 4, 5), "const v4u uv = vaddn(n4, vfix(vsplat(r.i))); ",
         "vstore(r.vf[5], vsel(vload(r.vf[5]), uv, v4u{0xFFFFFFFFu, 0u, 0u, 0u})); " + flags("uv", 8), 5, 8, true,
         {4}},
        {"MADDq", upper(0x21, 15, 0, 4, 5), "const v4u uv = vmaddn(nacc, n4, vfix(vsplat(r.q))); ",
         "vstore(r.vf[5], uv); " + flags("uv", 15), 5, 15, true, {4, 32}},
        {"MSUBi", upper(0x27, 15, 0, 4, 5), "const v4u uv = vmsubn(nacc, n4, vfix(vsplat(r.i))); ",
         "vstore(r.vf[5], uv); " + flags("uv", 15), 5, 15, true, {4, 32}},
        {"SUBq", upper(0x24, 15, 0, 4, 5), "const v4u uv = vsubn(n4, vfix(vsplat(r.q))); ",
         "vstore(r.vf[5], uv); " + flags("uv", 15), 5, 15, true, {4}},
    });
}

TEST(UpperTranslator, AccumulatorForms)
{
    check_cases({
        {"ADDA.xyzw", upper_special(40, 15, 1, 2), "const v4u uv = vaddn(n2, n1); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {1, 2}},
        {"MADDAw", upper_special(11, 15, 3, 4), "const v4u uv = vmaddn(nacc, n4, vsplat(n3[3])); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {3, 4, 32}},
        {"MULAi.yz", upper_special(30, 6, 0, 5), "const v4u uv = vmuln(n5, vfix(vsplat(r.i))); ",
         "vstore(r.acc, vsel(vload(r.acc), uv, v4u{0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u})); " + flags("uv", 6), 32, 6,
         true, {5}},
        {"SUBAx", upper_special(4, 15, 6, 7), "const v4u uv = vsubn(n7, vsplat(n6[0])); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {6, 7}},
        {"MSUBAq", upper_special(37, 15, 0, 7), "const v4u uv = vmsubn(nacc, n7, vfix(vsplat(r.q))); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {7, 32}},
        {"MULA of vf00", upper_special(42, 15, 0, 0), "const v4u uv = vmuln(" + kVf00 + ", " + kVf00 + "); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true},
        {"MSUBA", upper_special(45, 15, 1, 2), "const v4u uv = vmsubn(nacc, n2, n1); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {1, 2, 32}},
        {"SUBA", upper_special(44, 15, 1, 2), "const v4u uv = vsubn(n2, n1); ",
         "vstore(r.acc, uv); " + flags("uv", 15), 32, 15, true, {1, 2}},
    });
}

TEST(UpperTranslator, RawFormsReadTheRegisterFile)
{
    // MAX, MINI, FTOI, ITOF and ABS read the register file directly through vload. So they have no
    // sources, no flag update and result_in_uv false.
    check_cases({
        {"MAX", upper(0x2B, 15, 3, 2, 1), "const v4u uv = vmax(vload(r.vf[2]), vload(r.vf[3])); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MINI of vf00", upper(0x2F, 15, 0, 2, 1), "const v4u uv = vmin(vload(r.vf[2]), " + kVf00 + "); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MINIi", upper(0x1F, 15, 0, 2, 1), "const v4u uv = vmin(vload(r.vf[2]), vsplat(r.i)); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MAXi", upper(0x1D, 15, 0, 2, 1), "const v4u uv = vmax(vload(r.vf[2]), vsplat(r.i)); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MAXw from vf00", upper(0x13, 15, 0, 2, 1), "const v4u uv = vmax(vload(r.vf[2]), vsplat(0x3F800000u)); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MINIy from vf00", upper(0x15, 15, 0, 2, 1), "const v4u uv = vmin(vload(r.vf[2]), vsplat(0u)); ",
         "vstore(r.vf[1], uv); ", 1, 15},
        {"MAXz.z", upper(0x12, 2, 4, 0, 1), "const v4u uv = vmax(" + kVf00 + ", vsplat(r.vf[4].w[2])); ",
         "vstore(r.vf[1], vsel(vload(r.vf[1]), uv, v4u{0u, 0u, 0xFFFFFFFFu, 0u})); ", 1, 2},
        {"FTOI12 from vf00", upper_special(22, 15, 7, 0), "const v4u uv = vftoi(" + kVf00 + ", 12); ",
         "vstore(r.vf[7], uv); ", 7, 15},
        {"FTOI4", upper_special(21, 15, 7, 1), "const v4u uv = vftoi(vload(r.vf[1]), 4); ", "vstore(r.vf[7], uv); ",
         7, 15},
        {"FTOI15", upper_special(23, 15, 7, 1), "const v4u uv = vftoi(vload(r.vf[1]), 15); ", "vstore(r.vf[7], uv); ",
         7, 15},
        {"ITOF0", upper_special(16, 15, 3, 4), "const v4u uv = vitof(vload(r.vf[4]), 0); ", "vstore(r.vf[3], uv); ", 3,
         15},
        {"ITOF12", upper_special(18, 15, 3, 4), "const v4u uv = vitof(vload(r.vf[4]), 12); ", "vstore(r.vf[3], uv); ",
         3, 15},
        {"ABS.xy", upper_special(29, 12, 6, 7), "const v4u uv = vabs(vload(r.vf[7])); ",
         "vstore(r.vf[6], vsel(vload(r.vf[6]), uv, v4u{0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u})); ", 6, 12},
    });
}

TEST(UpperTranslator, OuterProductAndClip)
{
    check_cases({
        {"OPMULA ignores its dest field", upper_special(46, 0, 3, 2),
         "const std::uint32_t ux = mul(r.vf[2].w[1], r.vf[3].w[2]); const std::uint32_t uy = mul(r.vf[2].w[2], "
         "r.vf[3].w[0]); const std::uint32_t uz = mul(r.vf[2].w[0], r.vf[3].w[1]); ",
         "r.acc.w[0] = ux; r.acc.w[1] = uy; r.acc.w[2] = uz; " + flags("vload(r.acc)", 14), 32, 14},
        {"OPMULA from vf00", upper_special(46, 15, 3, 0),
         "const std::uint32_t ux = mul(0u, r.vf[3].w[2]); const std::uint32_t uy = mul(0u, r.vf[3].w[0]); "
         "const std::uint32_t uz = mul(0u, r.vf[3].w[1]); ",
         "r.acc.w[0] = ux; r.acc.w[1] = uy; r.acc.w[2] = uz; " + flags("vload(r.acc)", 14), 32, 14},
        {"OPMSUB by vf00", upper(0x2E, 15, 0, 5, 4),
         "const std::uint32_t ux = msub(r.acc.w[0], r.vf[5].w[1], 0u); const std::uint32_t uy = msub(r.acc.w[1], "
         "r.vf[5].w[2], 0u); const std::uint32_t uz = msub(r.acc.w[2], r.vf[5].w[0], 0u); ",
         "r.vf[4].w[0] = ux; r.vf[4].w[1] = uy; r.vf[4].w[2] = uz; " + flags("vload(r.vf[4])", 14), 4, 14},
        {"OPMSUB into vf00 only enters flags", upper(0x2E, 0, 2, 1, 0),
         "const std::uint32_t ux = msub(r.acc.w[0], r.vf[1].w[1], r.vf[2].w[2]); const std::uint32_t uy = "
         "msub(r.acc.w[1], r.vf[1].w[2], r.vf[2].w[0]); const std::uint32_t uz = msub(r.acc.w[2], r.vf[1].w[0], "
         "r.vf[2].w[1]); ",
         "{ Reg128 uf{}; uf.w[0] = ux; uf.w[1] = uy; uf.w[2] = uz; " + flags("vload(uf)", 14) + "} "},
        {"CLIP of vf00 names register 0", upper_special(31, 15, 0, 0),
         "const std::uint32_t uclip = clip_value(r, r.vf[0], r.vf[0].w[3]); ",
         "r.clip = uclip; fl.set_clip(uclip, fl.t); "},
        {"CLIPw", upper_special(31, 14, 4, 3), "const std::uint32_t uclip = clip_value(r, r.vf[3], r.vf[4].w[3]); ",
         "r.clip = uclip; fl.set_clip(uclip, fl.t); "},
    });
}

TEST(UpperTranslator, LaneMaskLiteral)
{
    // Mask bit 3 is lane x and bit 0 is lane w. So 10 (0b1010) selects x and z, and 8 selects only
    // x.
    EXPECT_EQ(vu1::lane_mask_literal(0), "v4u{0u, 0u, 0u, 0u}");
    EXPECT_EQ(vu1::lane_mask_literal(15), "v4u{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}");
    EXPECT_EQ(vu1::lane_mask_literal(10), "v4u{0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u}");
    EXPECT_EQ(vu1::lane_mask_literal(1), "v4u{0u, 0u, 0u, 0xFFFFFFFFu}");
    EXPECT_EQ(vu1::lane_mask_literal(8), "v4u{0xFFFFFFFFu, 0u, 0u, 0u}");
}

TEST(UpperTranslator, OperandBuilders)
{
    vu1::upper_op op;
    // Register 0 becomes the vf00 literal and is not recorded. Any other register becomes n<reg>
    // and is appended to op.sources.
    EXPECT_EQ(vu1::fmac_cached_operand(0, op), kVf00);
    EXPECT_TRUE(op.sources.empty());
    EXPECT_EQ(vu1::fmac_cached_operand(17, op), "n17");
    EXPECT_EQ(op.sources, std::vector<std::int32_t>{17});
    EXPECT_EQ(vu1::fmac_vector_operand(0), kVf00);
    EXPECT_EQ(vu1::fmac_vector_operand(31), "vload(r.vf[31])");
    // For vf00, lanes x, y and z read 0u and lane w reads 0x3F800000u. Other registers read the
    // lane from the register file.
    EXPECT_EQ(vu1::fmac_lane_operand(0, 0), "0u");
    EXPECT_EQ(vu1::fmac_lane_operand(0, 2), "0u");
    EXPECT_EQ(vu1::fmac_lane_operand(0, 3), "0x3F800000u");
    EXPECT_EQ(vu1::fmac_lane_operand(5, 3), "r.vf[5].w[3]");
}

// In one pair the upper compute text runs before the lower text and its store after it, so where
// both write one register the upper value remains, and a lower read sees the register before the pair.
TEST(UpperTranslator, StoresAreLeftToTheCommitText)
{
    const vu1::upper_op add = vu1::translate_upper(upper(0x28, 15, 3, 2, 5));
    const vu1::lower_op load = vu1::translate_lower(lower(0x00, 15, 5, 1, 0), 0);
    ASSERT_EQ(add.dest, 5);
    ASSERT_EQ(load.vf_dest, 5);
    // Both write vf5. Because the lower memcpy comes before the upper vstore in this
    // concatenation, the upper result is the one that remains.
    const std::string block = add.code + load.code + add.post;
    EXPECT_LT(block.find("std::memcpy(&r.vf[5]"), block.find("vstore(r.vf[5]"));

    // A fixed-seed linear congruential sequence gives 100000 reproducible words. For each one the
    // compute text must not store to a register, a lane or the clip register, so every write is
    // left to post.
    std::uint32_t word = 0x9E3779B9u;
    for (int i = 0; i < 100000; ++i) {
        word = word * 1664525u + 1013904223u;
        const vu1::upper_op op = vu1::translate_upper(word);
        ASSERT_EQ(op.code.find("vstore("), std::string::npos) << std::hex << word;
        ASSERT_EQ(op.code.find("] = "), std::string::npos) << std::hex << word;
        ASSERT_EQ(op.code.find("r.clip ="), std::string::npos) << std::hex << word;
    }
}

// Facts that hold for every word; the control bits 31-25 change nothing.
TEST(UpperTranslator, FactsHoldAcrossAllWords)
{
    // Checks on every word: vf00 is never a destination, and "no destination" goes together with a
    // zero mask. A uv result implies a destination, and sources stay within 1 to 32, so vf00 is
    // never a source.
    std::uint32_t word = 0x2545F491u;
    for (int i = 0; i < 100000; ++i) {
        word = word * 1664525u + 1013904223u;
        const vu1::upper_op op = vu1::translate_upper(word);
        ASSERT_NE(op.dest, 0) << std::hex << word;
        ASSERT_EQ(op.dest == -1, op.dest_mask == 0) << std::hex << word;
        if (op.result_in_uv) {
            ASSERT_NE(op.dest, -1);
        }
        for (const std::int32_t reg : op.sources) {
            ASSERT_GE(reg, 1);
            ASSERT_LE(reg, 32);
        }
        // XOR with 0xFE000000u flips bits 25-31 only. Every field of the translation must stay the
        // same.
        const vu1::upper_op flipped = vu1::translate_upper(word ^ 0xFE000000u);
        ASSERT_EQ(flipped.code, op.code);
        ASSERT_EQ(flipped.post, op.post);
        ASSERT_EQ(flipped.dest, op.dest);
        ASSERT_EQ(flipped.dest_mask, op.dest_mask);
        ASSERT_EQ(flipped.result_in_uv, op.result_in_uv);
        ASSERT_EQ(flipped.sources, op.sources);
    }
}

}  // namespace
