// Decoder cases: one or more words per decode table, the reserved-field and neighbour cells that
// must stay Invalid, the control-flow classes and the branch targets.
#include "analysis/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using enum instruction_kind;

// Packs the six fields into the R-type layout: op at bit 26, rs at 21, rt at 16, rd at 11, sa at 6
// and funct in the low bits. Nothing is masked, so each value must fit its field or it spills into
// the next one up. For example, enc(0, 31, 0, 0, 0, 8) is 0x03E00000 | 8 = 0x03E00008, the same
// word as the "jr ra" case below.
constexpr std::uint32_t enc(unsigned op, unsigned rs, unsigned rt, unsigned rd, unsigned sa,
                            unsigned funct)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}

// One expected decoding: the word, the kind the decoder must return for it, and a label that is
// printed when the two disagree.
struct decode_case {
    std::uint32_t word;
    instruction_kind kind;
    const char* why;
};

// Each table gets a few of its valid cells and the unused cells next to them, which must decode as
// Invalid. The "code" labels in the second VU0 macro table are sa * 4 + (funct & 3). For example,
// sa 1 with funct 61 gives 4 + 1 = 5, and sa 31 with funct 63 gives 124 + 3 = 127. Stray bits in
// fields a table does not select on, such as sll with rs 31 or vaddw with rs 31, must not change
// the kind.
const decode_case decode_cases[] = {
    {0x00000000, Sll, "the no-operation"},
    {0x03E00008, Jr, "jr ra"},
    {0x0000000C, Syscall, "syscall"},
    {enc(0, 0, 0, 0, 0, 1), Invalid, "SPECIAL funct 1"},
    {enc(0, 0, 0, 0, 0, 5), Invalid, "SPECIAL funct 5"},
    {enc(0, 0, 0, 0, 0, 14), Invalid, "SPECIAL funct 14"},
    {enc(0, 0, 0, 0, 31, 15), Sync, "sync with any sa"},
    {enc(0, 4, 5, 6, 0, 45), Daddu, "daddu"},
    {enc(0, 0, 0, 0, 0, 53), Invalid, "SPECIAL funct 53"},
    {enc(0, 0, 0, 0, 0, 63), Dsra32, "last SPECIAL cell"},
    {enc(0, 31, 31, 31, 31, 0), Sll, "sll with stray rs is still sll"},
    {enc(1, 0, 0, 0, 0, 0), Bltz, "REGIMM rt 0"},
    {enc(1, 0, 19, 0, 0, 0), Bgezall, "REGIMM rt 19"},
    {enc(1, 0, 25, 0, 0, 0), Mtsah, "REGIMM rt 25"},
    {enc(1, 0, 4, 0, 0, 0), Invalid, "REGIMM rt 4"},
    {enc(1, 0, 31, 0, 0, 0), Invalid, "REGIMM rt 31"},
    {enc(2, 0, 0, 0, 0, 0), J, "primary 2"},
    {enc(15, 0, 0, 0, 0, 0), Lui, "primary 15"},
    {enc(19, 0, 0, 0, 0, 0), Invalid, "opcode 19"},
    {enc(29, 0, 0, 0, 0, 0), Invalid, "opcode 29"},
    {enc(30, 0, 0, 0, 0, 0), Lq, "lq"},
    {enc(47, 0, 0, 0, 0, 0), Cache, "cache"},
    {enc(48, 0, 0, 0, 0, 0), Invalid, "opcode 48"},
    {enc(54, 0, 0, 0, 0, 0), Lqc2, "lqc2"},
    {enc(63, 0, 0, 0, 0, 0), Sd, "sd"},
    {enc(16, 0, 3, 12, 0, 0), Mfc0, "mfc0"},
    {enc(16, 0, 3, 25, 0, 3), Mfc0, "mfc0 of a performance counter"},
    {enc(16, 4, 3, 12, 0, 0), Mtc0, "mtc0"},
    {enc(16, 8, 3, 0, 0, 0), Bc0tl, "bc0tl"},
    {enc(16, 8, 4, 0, 0, 0), Invalid, "BC0 rt 4"},
    {enc(16, 16, 0, 0, 0, 24), Eret, "eret"},
    {enc(16, 24, 0, 0, 0, 24), Invalid, "COP0 rs 24"},
    {enc(16, 16, 0, 0, 0, 57), Di, "di"},
    {enc(16, 16, 0, 0, 0, 3), Invalid, "C0 funct 3"},
    {enc(16, 2, 0, 0, 0, 0), Invalid, "COP0 rs 2"},
    {enc(17, 0, 0, 0, 0, 0), Mfc1, "mfc1"},
    {enc(17, 6, 0, 0, 0, 0), Ctc1, "ctc1"},
    {enc(17, 1, 0, 0, 0, 0), Invalid, "COP1 rs 1"},
    {enc(17, 8, 3, 0, 0, 0), Bc1tl, "bc1tl"},
    {enc(17, 8, 4, 0, 0, 0), Invalid, "BC1 rt 4"},
    {enc(17, 16, 0, 0, 0, 0), AddS, "add.s"},
    {enc(17, 16, 0, 0, 0, 54), CLe, "c.le.s"},
    {enc(17, 16, 0, 0, 0, 8), Invalid, "COP1 S funct 8"},
    {enc(17, 16, 0, 0, 0, 49), Invalid, "COP1 S funct 49"},
    {enc(17, 17, 0, 0, 0, 0), Invalid, "double precision"},
    {enc(17, 20, 0, 0, 0, 32), CvtSW, "cvt.s.w"},
    {enc(17, 20, 0, 0, 0, 36), Invalid, "W format funct 36"},
    {enc(17, 21, 0, 0, 0, 32), Invalid, "long format"},
    {enc(18, 1, 2, 3, 0, 0), Qmfc2, "qmfc2"},
    {enc(18, 2, 2, 3, 0, 1), Cfc2, "cfc2 with the interlock bit"},
    {enc(18, 5, 2, 3, 0, 1), Qmtc2, "qmtc2 with the interlock bit"},
    {enc(18, 6, 2, 3, 0, 0), Ctc2, "ctc2"},
    {enc(18, 0, 0, 0, 0, 0), Invalid, "COP2 rs 0"},
    {enc(18, 9, 0, 0, 0, 0), Invalid, "COP2 rs 9"},
    {enc(18, 15, 0, 0, 0, 0), Invalid, "COP2 rs 15"},
    {enc(18, 8, 0, 0, 0, 0), Bc2f, "bc2f"},
    {enc(18, 8, 5, 0, 0, 0), Invalid, "BC2 rt 5"},
    {enc(18, 16, 1, 2, 3, 0), Vaddbc, "vaddx"},
    {enc(18, 31, 1, 2, 3, 3), Vaddbc, "vaddw, any rs from 16"},
    {enc(18, 16, 0, 0, 0, 27), Vmulbc, "vmulw"},
    {enc(18, 16, 0, 0, 0, 31), Vminii, "vminii"},
    {enc(18, 16, 0, 0, 0, 51), Invalid, "macro funct 51"},
    {enc(18, 16, 0, 0, 0, 54), Invalid, "macro funct 54"},
    {enc(18, 16, 0, 0, 0, 57), Vcallmsr, "vcallmsr"},
    {enc(18, 16, 0, 0, 0, 58), Invalid, "macro funct 58"},
    {enc(18, 16, 0, 0, 1, 61), Vsubabc, "code 5"},
    {enc(18, 16, 0, 0, 3, 61), Vmsubabc, "code 13"},
    {enc(18, 16, 0, 0, 4, 63), Vitof15, "code 19"},
    {enc(18, 16, 0, 0, 7, 61), Vabs, "code 29"},
    {enc(18, 16, 0, 0, 7, 63), Vclip, "code 31"},
    {enc(18, 16, 0, 0, 10, 63), Invalid, "code 43"},
    {enc(18, 16, 0, 0, 11, 63), Vnop, "code 47"},
    {enc(18, 16, 0, 0, 12, 62), Invalid, "code 50"},
    {enc(18, 16, 0, 0, 12, 63), Invalid, "code 51"},
    {enc(18, 16, 0, 0, 14, 60), Vdiv, "code 56"},
    {enc(18, 16, 0, 0, 15, 63), Viswr, "code 63"},
    {enc(18, 16, 0, 0, 16, 63), Vrxor, "code 67"},
    {enc(18, 16, 0, 0, 17, 60), Invalid, "code 68"},
    {enc(18, 16, 0, 0, 31, 63), Invalid, "code 127"},
    {enc(28, 0, 0, 0, 0, 0), Madd, "madd"},
    {enc(28, 0, 0, 0, 0, 4), Plzcw, "plzcw"},
    {enc(28, 0, 0, 0, 0, 2), Invalid, "MMI funct 2"},
    {enc(28, 0, 0, 0, 0, 63), Psraw, "psraw"},
    {enc(28, 0, 0, 0, 0, 53), Invalid, "MMI funct 53"},
    {enc(28, 0, 0, 0, 4, 48), Pmfhl, "pmfhl.slh"},
    {enc(28, 0, 0, 0, 5, 48), Invalid, "pmfhl sa 5"},
    {enc(28, 0, 0, 0, 0, 49), Pmthl, "pmthl.lw"},
    {enc(28, 0, 0, 0, 1, 49), Invalid, "pmthl sa 1"},
    {enc(28, 0, 0, 0, 0, 8), Paddw, "MMI0 sa 0"},
    {enc(28, 0, 0, 0, 11, 8), Invalid, "MMI0 sa 11"},
    {enc(28, 0, 0, 0, 31, 8), Ppac5, "MMI0 sa 31"},
    {enc(28, 0, 0, 0, 0, 40), Invalid, "MMI1 sa 0"},
    {enc(28, 0, 0, 0, 27, 40), Qfsrv, "MMI1 sa 27"},
    {enc(28, 0, 0, 0, 0, 9), Pmaddw, "MMI2 sa 0"},
    {enc(28, 0, 0, 0, 1, 9), Invalid, "MMI2 sa 1"},
    {enc(28, 0, 0, 0, 31, 9), Prot3w, "MMI2 sa 31"},
    {enc(28, 0, 0, 0, 30, 41), Pexcw, "MMI3 sa 30"},
    {enc(28, 0, 0, 0, 31, 41), Invalid, "MMI3 sa 31"},
};

// Besides the kind, this checks that the decoder hands back the word and the address it was given.
TEST(Decoder, DecodesEveryTableAndItsInvalidNeighbours)
{
    for (const decode_case& c : decode_cases) {
        // The address is non-zero, so the check on insn.address below fails if the decoder ignores
        // its second argument.
        const instruction insn = decode_instruction(c.word, 0x00123450);
        EXPECT_EQ(insn.kind, c.kind) << c.why << ": word " << std::hex << c.word << " gave "
                                     << kind_name(insn.kind);
        EXPECT_EQ(insn.word, c.word);
        EXPECT_EQ(insn.address, 0x00123450u);
    }
}

// This covers the whole decode tree, so a kind that no encoding reaches shows up as a shortfall in
// the count.
TEST(Decoder, EveryKindButInvalidIsReachableFromSomeWord)
{
    // Walking all field combinations that select kinds finds each of the 351 valid kinds.
    std::set<instruction_kind> seen;
    // These are the primary cells, with every other field zero.
    for (unsigned op = 0; op < 64; ++op)
        seen.insert(decode_instruction(enc(op, 0, 0, 0, 0, 0), 0).kind);
    // These are the six opcodes that lead to sub-tables (SPECIAL, REGIMM, COP0, COP1, COP2 and
    // MMI). rs, rt, sa and funct are walked exhaustively, which is 6 * 32 * 32 * 32 * 64 decodes.
    // rd stays zero because no table selects on it.
    for (unsigned op : {0u, 1u, 16u, 17u, 18u, 28u})
        for (unsigned rs = 0; rs < 32; ++rs)
            for (unsigned rt = 0; rt < 32; ++rt)
                for (unsigned sa = 0; sa < 32; ++sa)
                    for (unsigned funct = 0; funct < 64; ++funct)
                        seen.insert(decode_instruction(enc(op, rs, rt, 0, sa, funct), 0).kind);
    // seen also collects Invalid, which opcode 19 reaches, for example. The sizes therefore match
    // only when every kind in the enumeration turns up.
    EXPECT_EQ(seen.size(), instruction_kind_count);
}

// Each name must match its enumerator's spelling. The objdump cross-check and the statistics
// output both build text from these names.
TEST(Decoder, KindNamesFollowTheNumbering)
{
    EXPECT_STREQ(kind_name(Invalid), "Invalid");
    EXPECT_STREQ(kind_name(Sll), "Sll");
    EXPECT_STREQ(kind_name(Addiu), "Addiu");
    EXPECT_STREQ(kind_name(Sd), "Sd");
    EXPECT_STREQ(kind_name(Madd), "Madd");
    EXPECT_STREQ(kind_name(Mfc0), "Mfc0");
    EXPECT_STREQ(kind_name(CvtSW), "CvtSW");
    EXPECT_STREQ(kind_name(Vrxor), "Vrxor");
    // These pin two positions in the enumeration, so inserting or reordering kinds makes this test
    // fail.
    EXPECT_EQ(static_cast<int>(Addiu), 76);
    EXPECT_EQ(static_cast<int>(Vrxor), 351);
    std::set<std::string> names;
    // Duplicate names would collapse in the set and make the size fall short of the kind count.
    for (std::size_t k = 0; k < instruction_kind_count; ++k)
        names.insert(kind_name(static_cast<instruction_kind>(k)));
    EXPECT_EQ(names.size(), instruction_kind_count) << "kind names must be distinct";
}

TEST(Decoder, FlowClassesAndDelaySlots)
{
    struct flow_case {
        instruction_kind kind;
        flow_class flow;
    };
    // The cases that are not none are exactly the 34 kinds counted below: 2 stop, 12 branch, 12
    // branch_likely, 1 jump, 5 call, 1 jump_register and 1 call_register. Together with that
    // count, this means no kind outside the list may transfer control.
    const flow_case cases[] = {
        {Invalid, flow_class::stop},       {Eret, flow_class::stop},
        {Sll, flow_class::none},           {Syscall, flow_class::none},
        {Break, flow_class::none},         {Teqi, flow_class::none},
        {Mtc0, flow_class::none},          {Vcallms, flow_class::none},
        {Vcallmsr, flow_class::none},      {Bltz, flow_class::branch},
        {Beq, flow_class::branch},         {Bc2t, flow_class::branch},
        {Bc0f, flow_class::branch},        {Bgtzl, flow_class::branch_likely},
        {Bc1fl, flow_class::branch_likely}, {Bgezl, flow_class::branch_likely},
        {J, flow_class::jump},             {Jal, flow_class::call},
        {Bltzal, flow_class::call},        {Bgezall, flow_class::call},
        {Bltzall, flow_class::call},       {Jr, flow_class::jump_register},
        {Jalr, flow_class::call_register},
        {Bgez, flow_class::branch},        {Bne, flow_class::branch},
        {Blez, flow_class::branch},        {Bgtz, flow_class::branch},
        {Bc0t, flow_class::branch},        {Bc1f, flow_class::branch},
        {Bc1t, flow_class::branch},        {Bc2f, flow_class::branch},
        {Bltzl, flow_class::branch_likely}, {Beql, flow_class::branch_likely},
        {Bnel, flow_class::branch_likely}, {Blezl, flow_class::branch_likely},
        {Bc0fl, flow_class::branch_likely}, {Bc0tl, flow_class::branch_likely},
        {Bc1tl, flow_class::branch_likely}, {Bc2fl, flow_class::branch_likely},
        {Bc2tl, flow_class::branch_likely}, {Bgezal, flow_class::call},
        {Tne, flow_class::none},           {Mfc0, flow_class::none},
        {Vnop, flow_class::none},          {Vrxor, flow_class::none},
    };
    for (const flow_case& c : cases) {
        EXPECT_EQ(flow_class_of(c.kind), c.flow) << kind_name(c.kind);
        // The delay-slot rule is that every class except none and stop has a slot. Invalid and
        // Eret therefore have none, and neither do Syscall and Break.
        const bool slot = c.flow != flow_class::none && c.flow != flow_class::stop;
        EXPECT_EQ(has_delay_slot(c.kind), slot) << kind_name(c.kind);
    }
    // Exactly 34 kinds transfer control or stop.
    int transfers = 0;
    // The stop kinds count too, because only flow_class::none is excluded.
    for (std::size_t k = 0; k < instruction_kind_count; ++k)
        transfers += flow_class_of(static_cast<instruction_kind>(k)) != flow_class::none;
    EXPECT_EQ(transfers, 34);
}

TEST(Decoder, BranchTargets)
{
    struct target_case {
        std::uint32_t word;
        std::uint32_t address;
        std::uint32_t target;
        const char* why;
    };
    // J and Jal keep the top four bits of the delay-slot address and put index << 2 below them.
    // For example, 0x0FFFFFFC + 4 = 0x10000000, with index 0, gives 0x10000000, and 0x40000 << 2 =
    // 0x100000 under 0x8 gives 0x80100000. Branches add the sign-extended offset << 2 to address +
    // 4, modulo 2^32. For example, 0xFFFF means -4, so 0x1000 + 4 - 4 = 0x1000. Likewise
    // 0xFFFFFF00 + 4 + 0x1FFFC wraps to 0x0001FF00, and 0x8000 means -0x20000, so 0x10000 + 4 -
    // 0x20000 = 0xFFFF0004.
    const target_case cases[] = {
        {enc(2, 0, 0, 0, 0, 0), 0x0FFFFFFC, 0x10000000, "J takes the region of the delay slot"},
        {0x0BFFFFFF, 0x00100000, 0x0FFFFFFC, "J with all target bits"},
        {enc(3, 0, 0, 0, 0, 0) | 0x40000, 0x80001000, 0x80100000, "Jal keeps the top bits"},
        {enc(4, 1, 2, 0, 0, 0) | 0xFFFF, 0x1000, 0x1000, "Beq back onto itself"},
        {enc(5, 1, 2, 0, 0, 0) | 0x7FFF, 0xFFFFFF00, 0x0001FF00, "forward wraps around"},
        {enc(4, 0, 0, 0, 0, 0) | 0x8000, 0x00010000, 0xFFFF0004, "backward wraps around"},
        {enc(1, 0, 16, 0, 0, 0) | 2, 0x1000, 0x100C, "Bltzal is PC-relative"},
        {enc(17, 8, 1, 0, 0, 0) | 0xFFFE, 0x2000, 0x1FFC, "Bc1t"},
    };
    for (const target_case& c : cases)
        EXPECT_EQ(branch_target(decode_instruction(c.word, c.address)), c.target) << c.why;
}

}  // namespace
