// Statement texts of the integer kinds: shifts, arithmetic and logic, set-on-less-than,
// conditional moves, immediates, the SA register, traps, system call and breakpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codegen/templates_harness.hpp"

namespace {

using namespace templates_harness;

// Traps and breakpoints pass this address, and the system call resumes at kAt + 4 = 0x00100014.
constexpr std::uint32_t kAt = 0x00100010u;

// The shift amount is written as a literal. The 32 forms add 32: dsrl32 by 31 becomes >> 63 and
// dsra32 by 1 becomes >> 33. An r0 source is written as 0u or 0ll, and an r0 destination, as in
// the all-zero word, writes nothing.
TEST(IntegerTemplates, ShiftsByAmount)
{
    expect_statements({
        {"all-zero word", 0u, ""},
        {"sll into r0 with a shift", r_word(0, 0, 3, 0, 4), ""},
        {"sll", r_word(0, 0, 3, 2, 4), "set32(c.r[2], c.r[3].w[0] << 4);"},
        {"srl of r0", r_word(2, 0, 0, 2, 31), "set32(c.r[2], 0u >> 31);"},
        {"sra", r_word(3, 0, 3, 2, 1),
         "set32(c.r[2], static_cast<std::uint32_t>(static_cast<std::int32_t>(c.r[3].w[0]) >> 1));"},
        {"dsll", r_word(56, 0, 7, 6, 3), "c.r[6].d[0] = c.r[7].d[0] << 3;"},
        {"dsll32 adds 32", r_word(60, 0, 7, 6, 0), "c.r[6].d[0] = c.r[7].d[0] << 32;"},
        {"dsrl", r_word(58, 0, 7, 6, 31), "c.r[6].d[0] = c.r[7].d[0] >> 31;"},
        {"dsrl32 adds 32", r_word(62, 0, 7, 6, 31), "c.r[6].d[0] = c.r[7].d[0] >> 63;"},
        {"dsra", r_word(59, 0, 7, 6, 5), "c.r[6].d[0] = static_cast<std::uint64_t>(c.r[7].sd[0] >> 5);"},
        {"dsra32 of r0", r_word(63, 0, 0, 6, 1), "c.r[6].d[0] = static_cast<std::uint64_t>(0ll >> 33);"},
        {"dsll into r0", r_word(56, 0, 7, 0, 3), ""},
    }, kAt);
}

// Variable shift amounts are masked at run time, to 31 for word shifts and 63 for doubleword
// shifts; r0 as the amount becomes 0u & 31u rather than being folded away.
TEST(IntegerTemplates, ShiftsByRegister)
{
    expect_statements({
        {"sllv", r_word(4, 5, 3, 2), "set32(c.r[2], c.r[3].w[0] << (c.r[5].w[0] & 31u));"},
        {"srlv by r0", r_word(6, 0, 3, 2), "set32(c.r[2], c.r[3].w[0] >> (0u & 31u));"},
        {"srav", r_word(7, 5, 3, 2),
         "set32(c.r[2], static_cast<std::uint32_t>(static_cast<std::int32_t>(c.r[3].w[0]) >> (c.r[5].w[0] & 31u)));"},
        {"dsllv", r_word(20, 5, 3, 2), "c.r[2].d[0] = c.r[3].d[0] << (c.r[5].w[0] & 63u);"},
        {"dsrlv", r_word(22, 5, 3, 2), "c.r[2].d[0] = c.r[3].d[0] >> (c.r[5].w[0] & 63u);"},
        {"dsrav", r_word(23, 5, 3, 2),
         "c.r[2].d[0] = static_cast<std::uint64_t>(c.r[3].sd[0] >> (c.r[5].w[0] & 63u));"},
        {"srav into r0", r_word(7, 5, 3, 0), ""},
    }, kAt);
}

// Word forms go through set32 on .w[0], while doubleword and logic forms assign .d[0]. r0 operands
// stay as 0u or 0ull literals, and add and sub emit no overflow check.
TEST(IntegerTemplates, ThreeRegisterArithmeticAndLogic)
{
    expect_statements({
        {"addu keeps a zero source unfolded", r_word(33, 0, 5, 4), "set32(c.r[4], 0u + c.r[5].w[0]);"},
        {"add has no overflow check", r_word(32, 1, 2, 3), "set32(c.r[3], c.r[1].w[0] + c.r[2].w[0]);"},
        {"sub", r_word(34, 1, 2, 3), "set32(c.r[3], c.r[1].w[0] - c.r[2].w[0]);"},
        {"subu from r0", r_word(35, 0, 2, 3), "set32(c.r[3], 0u - c.r[2].w[0]);"},
        {"dadd", r_word(44, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] + c.r[2].d[0];"},
        {"daddu with r0 (a move)", r_word(45, 1, 0, 3), "c.r[3].d[0] = c.r[1].d[0] + 0ull;"},
        {"dsub", r_word(46, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] - c.r[2].d[0];"},
        {"dsubu", r_word(47, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] - c.r[2].d[0];"},
        {"and", r_word(36, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] & c.r[2].d[0];"},
        {"or", r_word(37, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] | c.r[2].d[0];"},
        {"xor", r_word(38, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] ^ c.r[2].d[0];"},
        {"nor of r0", r_word(39, 0, 0, 3), "c.r[3].d[0] = ~(0ull | 0ull);"},
        {"addu into r0", r_word(33, 1, 2, 0), ""},
        {"or into r0", r_word(37, 1, 2, 0), ""},
    }, kAt);
}

// slt compares .sd with ll literals and sltu compares .d. A conditional move into r0 drops the
// whole statement, condition included, and an r0 source becomes 0ull.
TEST(IntegerTemplates, SetOnLessThanAndConditionalMoves)
{
    expect_statements({
        {"slt signed", r_word(42, 1, 0, 3), "c.r[3].d[0] = c.r[1].sd[0] < 0ll ? 1ull : 0ull;"},
        {"sltu unsigned", r_word(43, 1, 2, 3), "c.r[3].d[0] = c.r[1].d[0] < c.r[2].d[0] ? 1ull : 0ull;"},
        {"slt into r0", r_word(42, 1, 2, 0), ""},
        {"movz", r_word(10, 1, 2, 3), "if (c.r[2].d[0] == 0) c.r[3].d[0] = c.r[1].d[0];"},
        {"movn from r0", r_word(11, 0, 2, 3), "if (c.r[2].d[0] != 0) c.r[3].d[0] = 0ull;"},
        {"movz into r0", r_word(10, 1, 2, 0), ""},
        {"movn into r0", r_word(11, 1, 2, 0), ""},
    }, kAt);
}

// The 16-bit immediate is sign-extended. For addiu it is written as an operator and magnitude: -8
// gives "- 8u", -32768 gives "- 32768u", and 0 gives no operator. Doubleword and slt forms keep
// the value as ll, casting it for unsigned compares. andi, ori and xori zero-extend, so 0xFFFF
// gives 65535ull. lui shifts the immediate left by 16 and casts through int32, so 0x8000 becomes
// 0x80000000u sign-extended into sd.
TEST(IntegerTemplates, ImmediateForms)
{
    expect_statements({
        {"addiu negative", i_word(9, 29, 29, -8), "set32(c.r[29], c.r[29].w[0] - 8u);"},
        {"addiu zero", i_word(9, 29, 29, 0), "set32(c.r[29], c.r[29].w[0]);"},
        {"addiu most negative", i_word(9, 29, 29, -32768), "set32(c.r[29], c.r[29].w[0] - 32768u);"},
        {"addiu most positive", i_word(9, 29, 29, 32767), "set32(c.r[29], c.r[29].w[0] + 32767u);"},
        {"addi from r0 (li)", i_word(8, 0, 4, 1), "set32(c.r[4], 0u + 1u);"},
        {"addiu into r0", i_word(9, 29, 0, 8), ""},
        {"daddiu negative", i_word(25, 29, 29, -1),
         "c.r[29].d[0] = c.r[29].d[0] + static_cast<std::uint64_t>(-1ll);"},
        {"daddi most negative", i_word(24, 4, 5, -32768),
         "c.r[5].d[0] = c.r[4].d[0] + static_cast<std::uint64_t>(-32768ll);"},
        {"daddiu into r0", i_word(25, 4, 0, 1), ""},
        {"slti most negative", i_word(10, 4, 5, -32768), "c.r[5].d[0] = c.r[4].sd[0] < -32768ll ? 1ull : 0ull;"},
        {"sltiu -1", i_word(11, 4, 5, -1),
         "c.r[5].d[0] = c.r[4].d[0] < static_cast<std::uint64_t>(-1ll) ? 1ull : 0ull;"},
        {"slti into r0", i_word(10, 4, 0, 1), ""},
        {"andi 0xFFFF is zero-extended", i_word(12, 4, 5, 0xFFFF), "c.r[5].d[0] = c.r[4].d[0] & 65535ull;"},
        {"ori 0xFFFF", i_word(13, 0, 5, 0xFFFF), "c.r[5].d[0] = 0ull | 65535ull;"},
        {"xori 0", i_word(14, 4, 5, 0), "c.r[5].d[0] = c.r[4].d[0] ^ 0ull;"},
        {"ori into r0", i_word(13, 4, 0, 1), ""},
        {"lui", i_word(15, 0, 4, 0x1234), "c.r[4].sd[0] = static_cast<std::int32_t>(0x12340000u);"},
        {"lui with the sign bit", i_word(15, 0, 4, 0x8000),
         "c.r[4].sd[0] = static_cast<std::int32_t>(0x80000000u);"},
        {"lui into r0", i_word(15, 0, 0, 0x1234), ""},
    }, kAt);
}

// mtsa keeps the low four bits. mtsab XORs rs with the immediate before masking to 15, and mtsah
// masks the XOR to 7 and doubles it, so r0 with 3 gives ((0u ^ 3u) & 7u) * 2u.
TEST(IntegerTemplates, SaRegister)
{
    expect_statements({
        {"mfsa", r_word(40, 0, 0, 3), "c.r[3].d[0] = c.sa;"},
        {"mfsa into r0", r_word(40, 0, 0, 0), ""},
        {"mtsa", r_word(41, 4, 0, 0), "c.sa = c.r[4].w[0] & 15u;"},
        {"mtsab", regimm_word(24, 4, 0xFFFF), "c.sa = (c.r[4].w[0] ^ 65535u) & 15u;"},
        {"mtsah from r0", regimm_word(25, 0, 3), "c.sa = ((0u ^ 3u) & 7u) * 2u;"},
    }, kAt);
}

// Every trap passes its own address. Immediate forms compare with sign-extended ll values, and the
// unsigned ones cast them, so -1 compares against all ones. r0 with a zero immediate stays
// unfolded as 0ll == 0ll.
TEST(IntegerTemplates, Traps)
{
    expect_statements({
        {"tge signed", r_word(48, 4, 5, 0), "if (c.r[4].sd[0] >= c.r[5].sd[0]) trap(c, 0x00100010u);"},
        {"tgeu unsigned", r_word(49, 4, 5, 0), "if (c.r[4].d[0] >= c.r[5].d[0]) trap(c, 0x00100010u);"},
        {"tlt", r_word(50, 4, 0, 0), "if (c.r[4].sd[0] < 0ll) trap(c, 0x00100010u);"},
        {"tltu", r_word(51, 4, 5, 0), "if (c.r[4].d[0] < c.r[5].d[0]) trap(c, 0x00100010u);"},
        {"teq with r0", r_word(52, 0, 5, 0), "if (0ull == c.r[5].d[0]) trap(c, 0x00100010u);"},
        {"tne", r_word(54, 4, 5, 0), "if (c.r[4].d[0] != c.r[5].d[0]) trap(c, 0x00100010u);"},
        {"tgei -1", regimm_word(8, 4, -1), "if (c.r[4].sd[0] >= -1ll) trap(c, 0x00100010u);"},
        {"tgeiu -1", regimm_word(9, 4, -1),
         "if (c.r[4].d[0] >= static_cast<std::uint64_t>(-1ll)) trap(c, 0x00100010u);"},
        {"tlti", regimm_word(10, 4, 7), "if (c.r[4].sd[0] < 7ll) trap(c, 0x00100010u);"},
        {"tltiu -32768", regimm_word(11, 4, -32768),
         "if (c.r[4].d[0] < static_cast<std::uint64_t>(-32768ll)) trap(c, 0x00100010u);"},
        {"teqi", regimm_word(12, 0, 0), "if (0ll == 0ll) trap(c, 0x00100010u);"},
        {"tnei", regimm_word(14, 4, 32767), "if (c.r[4].sd[0] != 32767ll) trap(c, 0x00100010u);"},
    }, kAt);
}

// syscall stores the next address kAt + 4 in c.pc before calling the handler, and returns from the
// unit if the handler left c.pc elsewhere. break only passes its address.
TEST(IntegerTemplates, SystemCallAndBreakpoint)
{
    expect_statements({
        {"syscall", 0x0000000Cu,
         "c.pc = 0x00100014u; syscall(c, 0x00100010u); if (c.pc != 0x00100014u) return;"},
        {"break", 0x0000000Du, "breakpoint(c, 0x00100010u);"},
    }, kAt);
}

// A pending budget of 3 is charged on its own line before syscall, so the handler sees the budget
// already reduced.
TEST(IntegerTemplates, SystemCallChargesPendingBudgetFirst)
{
    EXPECT_EQ(translate(0x0000000Cu, kAt, {.pending = 3}),
              line("c.budget -= 3;") +
                  line("c.pc = 0x00100014u; syscall(c, 0x00100010u); if (c.pc != 0x00100014u) return;"));
}

// With relocatable set, every instruction address is written as (B + address). A lui without a
// link site keeps its literal immediate.
TEST(IntegerTemplates, AddressesOfRelocatableSourcesAreBaseRelative)
{
    expect_statements(
        {
            {"syscall", 0x0000000Cu,
             "c.pc = (B + 0x00100014u); syscall(c, (B + 0x00100010u)); if (c.pc != (B + 0x00100014u)) return;"},
            {"break", 0x0000000Du, "breakpoint(c, (B + 0x00100010u));"},
            {"trap", regimm_word(12, 4, 1), "if (c.r[4].sd[0] == 1ll) trap(c, (B + 0x00100010u));"},
            {"lui without a site", i_word(15, 0, 4, 0x1234),
             "c.r[4].sd[0] = static_cast<std::int32_t>(0x12340000u);"},
        },
        kAt, {.relocatable = true});
}

}  // namespace
