// Branch conditions and the blocks that branches, jumps and calls become with their delay slots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "codegen/control_flow.hpp"
#include "codegen_harness.hpp"

using namespace codegen_harness;
using testing::HasSubstr;
using testing::Not;

namespace {

// Bodies placed at base start unit_0000, whose addresses the expected text shows from 0x00100000.
constexpr std::uint32_t base = program_base;

// Builds an immediate-form word with first field 1, register rs and code as its sub-kind; no
// condition below depends on the trailing 4.
std::uint32_t regimm(std::uint32_t code, std::uint32_t rs) { return ee::imm_form(1, rs, code, 4); }
// Coprocessor branch for coprocessor cop: first field 16 + cop, second field 8. The cases expect
// codes 0 and 2 to give the negated test and codes 1 and 3 the plain one.
std::uint32_t cop_branch(std::uint32_t cop, std::uint32_t code) { return ee::imm_form(16 + cop, 8, code, 4); }

// Signed comparisons with zero read sd[0] and equality tests read d[0]. Register 0 becomes the
// literal 0ll or 0ull of the matching type. Likely and linking forms share their plain form's
// condition.
TEST(BranchCondition, EveryBranchKindHasItsCondition)
{
    const struct {
        std::uint32_t word;
        const char* condition;
    } cases[] = {
        {regimm(0, 3), "c.r[3].sd[0] < 0"},          // Bltz
        {regimm(2, 3), "c.r[3].sd[0] < 0"},          // Bltzl
        {regimm(16, 3), "c.r[3].sd[0] < 0"},         // Bltzal
        {regimm(18, 0), "0ll < 0"},                  // Bltzall of register 0
        {regimm(1, 3), "c.r[3].sd[0] >= 0"},         // Bgez
        {regimm(3, 3), "c.r[3].sd[0] >= 0"},         // Bgezl
        {regimm(17, 3), "c.r[3].sd[0] >= 0"},        // Bgezal
        {regimm(19, 3), "c.r[3].sd[0] >= 0"},        // Bgezall
        {ee::imm_form(6, 3, 0, 4), "c.r[3].sd[0] <= 0"},  // Blez
        {ee::imm_form(22, 3, 0, 4), "c.r[3].sd[0] <= 0"}, // Blezl
        {ee::imm_form(7, 3, 0, 4), "c.r[3].sd[0] > 0"},   // Bgtz
        {ee::imm_form(23, 3, 0, 4), "c.r[3].sd[0] > 0"},  // Bgtzl
        {ee::beq(3, 4, 4), "c.r[3].d[0] == c.r[4].d[0]"},
        {ee::beql(0, 4, 4), "0ull == c.r[4].d[0]"},
        {ee::bne(3, 0, 4), "c.r[3].d[0] != 0ull"},
        {ee::imm_form(21, 3, 4, 4), "c.r[3].d[0] != c.r[4].d[0]"},  // Bnel
        {cop_branch(0, 0), "!cpcond0(c)"},
        {cop_branch(0, 2), "!cpcond0(c)"},
        {cop_branch(0, 1), "cpcond0(c)"},
        {cop_branch(0, 3), "cpcond0(c)"},
        {cop_branch(1, 0), "!(c.fcr31 & kFpuCondition)"},
        {cop_branch(1, 2), "!(c.fcr31 & kFpuCondition)"},
        {cop_branch(1, 1), "(c.fcr31 & kFpuCondition) != 0"},
        {cop_branch(1, 3), "(c.fcr31 & kFpuCondition) != 0"},
        {cop_branch(2, 0), "!vu0_busy(c)"},
        {cop_branch(2, 2), "!vu0_busy(c)"},
        {cop_branch(2, 1), "vu0_busy(c)"},
        {cop_branch(2, 3), "vu0_busy(c)"},
    };
    for (const auto& test : cases) {
        const instruction insn = decode_instruction(test.word, base);
        EXPECT_EQ(branch_condition(insn), test.condition) << kind_name(insn.kind);
    }
}

// Non-branch kinds, unconditional jumps among them, must throw rather than return text.
TEST(BranchCondition, KindWithoutConditionThrows)
{
    for (std::uint32_t word : {ee::addu(2, 3, 4), ee::j(base), ee::jr(31)}) {
        const instruction insn = decode_instruction(word, base);
        try {
            branch_condition(insn);
            ADD_FAILURE() << "no exception for " << kind_name(insn.kind);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("no condition for ") + kind_name(insn.kind));
        }
    }
}

// A syscall, an invalid word, another branch, or an ordinary word at an address declared data
// cannot run inside the block. The condition is still computed first; then stop reports the slot
// 0x00100004 and returns, so the goto after it is never reached. The target 0x0010000C is
// 0x00100000 + 4 + 2*4.
TEST(ControlFlow, SlotsThatCannotRunInsideTheBlockStopWithTheSlotAddress)
{
    const struct {
        std::uint32_t slot;
        bool code;
    } cases[] = {{ee::syscall, true}, {ee::invalid, true}, {ee::beq(0, 0, 1), true}, {ee::addu(2, 3, 4), false}};
    for (const auto& test : cases) {
        code_body body = body_of({ee::bne(4, 0, 2), test.slot, ee::nop, ee::jr(31), ee::nop}, {base});
        if (!test.code)
            body.data = {base + 4};
        EXPECT_THAT(unit_function(generate({body})),
                    HasSubstr("    { const bool t = c.r[4].d[0] != 0ull; stop(c, 0x00100004u, \"unsupported delay "
                              "slot\"); return; if (t) { goto L_0010000C; } }\n"))
            << std::hex << test.slot;
    }
}

// A register target inside the unit is re-entered by number. The unsigned offset t - 0x00100000
// must be below 16384, and offset >> 2 picks the entries slot; for example, t = 0x00100010 gives
// slot 4. A zero slot or an outside target goes to dispatch, while jr r31 only sets pc and
// returns.
TEST(ControlFlow, JumpRegisterReturnsOrReentersTheUnitThroughItsEntriesTable)
{
    const generation g = generate({body_of({ee::jr(2), ee::nop, ee::jr(0), ee::nop, ee::jr(31), ee::nop}, {base})});
    const std::string text = unit_function(g);
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = c.r[2].w[0];  c.pc = t; if (t - 0x00100000u < 16384u) "
                                "{ entry = entries_0000[(t - 0x00100000u) >> 2]; if (entry) goto dispatch_entry; } "
                                "return dispatch(c, 0u, depth); }\n"));
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = 0u;  c.pc = t; if (t - 0x00100000u < 16384u) "));
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"));
}

// A jump back into unit 0 checks the budget before tail-calling unit_0000 at entry 1, 0x00103FF8.
// A jump to 0x00100000, outside the body, leaves through dispatch without that check. The forward
// jump stays a goto.
TEST(ControlFlow, JumpsBackwardTestPreemptionUnlessTheyLeaveThroughDispatch)
{
    // Unit 0 holds 0x00103FF8..0x00103FFC, unit 1 the jumps from 0x00104000 on.
    code_body body = body_of({ee::jr(31), ee::nop, ee::j(0x00103FF8u), ee::nop, ee::j(0x00100000u), ee::nop,
                              ee::j(0x00104018u), ee::nop, ee::jr(31), ee::nop},
                             {0x00103FF8u, 0x00104000u, 0x00104008u, 0x00104010u}, 0x00103FF8u);
    const std::string text = unit_function(generate({body}), "unit_0001.cpp");
    EXPECT_THAT(text, HasSubstr("    {  if (c.budget < 0 && preempt(c)) { c.pc = 0x00103FF8u | kUnwind; return; } "
                                "return unit_0000(c, 1u, depth); }\n"));
    EXPECT_THAT(text, HasSubstr("    {  c.pc = 0x00100000u; return dispatch(c, 0u, depth); }\n"));
    EXPECT_THAT(text, HasSubstr("    {  goto L_00104018; }\n"));
    EXPECT_THAT(text, HasSubstr("L_00104018:\n"));
}

// beq 0,0,-1 aims at base + 4 - 4, itself; the taken path checks preemption before looping, so the
// loop can be interrupted.
TEST(ControlFlow, BranchToItselfTestsPreemption)
{
    const std::string text = unit_function(generate({body_of({ee::beq(0, 0, -1), ee::nop, ee::jr(31), ee::nop}, {base})}));
    EXPECT_THAT(text, HasSubstr("    { const bool t = 0ull == 0ull;  if (t) { if (c.budget < 0 && preempt(c)) "
                                "{ c.pc = 0x00100000u | kUnwind; return; } goto L_00100000; } }\n"));
}

TEST(ControlFlow, BranchOnTheLastWordOfAUnitContinuesInTheNextUnitOrThroughDispatch)
{
    // Branch at 0x00103FFC to 0x00104008 with its slot in the next unit; the word after the slot,
    // 0x00104004, is code in the first body only.
    const code_body into_code = body_of({ee::bne(4, 0, 2), ee::nop, ee::nop, ee::jr(31), ee::nop}, {0x00103FFCu}, 0x00103FFCu);
    const generation first = generate({into_code});
    EXPECT_THAT(unit_function(first), HasSubstr("if (t) { return unit_0001(c, 3u, depth); } }\n"
                                            "    return unit_0001(c, 2u, depth);\n}\n"));
    // With the fall-through word declared data, the not-taken path sets pc and goes through
    // dispatch.
    code_body into_data = into_code;
    into_data.data = {0x00104004u};
    EXPECT_THAT(unit_function(generate({into_data})),
                HasSubstr("    c.pc = 0x00104004u; return dispatch(c, 0u, depth);\n}\n"));
}

// r31 gets the sign-extended address of the branch + 8 before the condition is acted on. Bltzal
// runs its slot on both paths, and Bgezall runs it only when taken. The targets are 0x00100000 + 4
// + 40 = 0x0010002C and 0x00100008 + 4 + 40 = 0x00100034. A pc other than the return address after
// the call makes the unit return.
TEST(ControlFlow, ConditionalCallsWriteTheLinkEvenWhenNotTaken)
{
    const std::string text = unit_function(generate({body_of(
        {ee::bltzal(4, 10), ee::addu(2, 3, 3), ee::bgezall(4, 10), ee::addu(2, 3, 3), ee::jr(31), ee::nop}, {base})}));
    EXPECT_THAT(text, HasSubstr("    { const bool t = c.r[4].sd[0] < 0; c.r[31].sd[0] = static_cast<std::int32_t>"
                                "(0x00100008u); set32(c.r[2], c.r[3].w[0] + c.r[3].w[0]);  if (t) { "
                                "call(c, 0x0010002Cu, depth + 1u); if (c.pc != 0x00100008u) [[unlikely]] return; } }\n"));
    EXPECT_THAT(text, HasSubstr("    { const bool t = c.r[4].sd[0] >= 0; c.r[31].sd[0] = static_cast<std::int32_t>"
                                "(0x00100010u); if (t) { set32(c.r[2], c.r[3].w[0] + c.r[3].w[0]);  "
                                "call(c, 0x00100034u, depth + 1u); if (c.pc != 0x00100010u) [[unlikely]] return; } }\n"));
}

// t is read before the link is written, so jalr with r31 as both registers jumps to r31's old
// value. A link register of 0 writes nothing.
TEST(ControlFlow, JalrReadsItsTargetBeforeWritingTheLink)
{
    const std::string text = unit_function(
        generate({body_of({ee::jalr(31, 31), ee::nop, ee::jalr(0, 4), ee::nop, ee::jr(31), ee::nop}, {base})}));
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = c.r[31].w[0]; c.r[31].sd[0] = static_cast<std::int32_t>"
                                "(0x00100008u);  c.pc = t; call(c, t, depth + 1u); "
                                "if (c.pc != 0x00100008u) [[unlikely]] return; }\n"));
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = c.r[4].w[0];   c.pc = t; call(c, t, depth + 1u); "
                                "if (c.pc != 0x00100010u) [[unlikely]] return; }\n"));
}

TEST(ControlFlow, RunTimeLinkedJumpsInTheProgramReadTheirTargetFromMemory)
{
    code_body body = body_of({ee::j(0x00100010u), ee::nop, ee::jal(0x00100010u), ee::nop, ee::jr(31), ee::nop}, {base});
    // Middle field 1 marks both the J and the Jal as linked at run time.
    body.sites[base] = {link_kind::jump26, 0, 0};
    body.sites[base + 8] = {link_kind::jump26, 1, 0};
    const std::string text = unit_function(generate({body}));
    // The target is rebuilt from memory: the top four bits of address + 4, joined with the low 26
    // bits of the loaded word shifted left by 2.
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = ((0x00100000u + 4u) & 0xF0000000u) | "
                                "((ld32(0x00100000u) & 0x03FFFFFFu) << 2);  c.pc = t; return dispatch(c, 0u, depth); }\n"));
    EXPECT_THAT(text, HasSubstr("    { const std::uint32_t t = ((0x00100008u + 4u) & 0xF0000000u) | "
                                "((ld32(0x00100008u) & 0x03FFFFFFu) << 2); c.r[31].sd[0] = static_cast<std::int32_t>"
                                "(0x00100010u);  call(c, t, depth + 1u); if (c.pc != 0x00100010u) [[unlikely]] return; }\n"));
    // The linked jump's encoded target gets no label.
    EXPECT_THAT(text, Not(HasSubstr("L_00100010:")));
}

// In a module, a site with middle field 0 keeps the encoded target, so j 0x10 becomes a goto
// within the unit.
TEST(ControlFlow, ModuleJumpWithAnUnlinkedSiteUsesItsEncodedTarget)
{
    code_body module = body_of({ee::j(0x10), ee::nop, ee::nop, ee::nop, ee::jr(31), ee::nop}, {0}, 0);
    module.relocatable = true;
    module.name = "mod";
    module.sites[0] = {link_kind::jump26, 0, 0};
    const std::string text = unit_function(generate({body_of({ee::jr(31), ee::nop}, {base}), module}), "m_mod_unit_0000.cpp");
    EXPECT_THAT(text, HasSubstr("    {  goto L_00000010; }\n"));
}

// The Jal target is code in the same unit but no entry, so generation fails with the address in
// eight hex digits.
TEST(ControlFlow, CallOfACodeWordWithoutEntryNumberFails)
{
    // The Jal target lies in the same unit and was never made an entry.
    const code_body body = body_of({ee::jal(base + 16), ee::nop, ee::jr(31), ee::nop, ee::jr(31), ee::nop}, {base});
    try {
        generate({body});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no entry for 00100010");
    }
}

}  // namespace

namespace {

// j 0x4008 at 0x3FF0 enters unit 1 at entry 2. The addu at 0x3FFC falls through into 0x4000, entry
// 1. Both paths copy B back into c.base before calling m_mod_unit_0001.
TEST(ControlFlow, RelocatableTailCallsIntoAnotherUnitSetTheBaseFirst)
{
    // A module running from 0x3FF0 across its first unit boundary: a jump into the next unit, then
    // straight code that falls through into it.
    code_body module = body_of({ee::j(0x4008), ee::nop, ee::addu(2, 4, 5), ee::addu(3, 4, 5), ee::jr(31), ee::nop,
                                ee::jr(31), ee::nop},
                               {0x3FF0}, 0x3FF0);
    module.relocatable = true;
    module.name = "mod";
    const std::string text =
        unit_function(generate({body_of({ee::jr(31), ee::nop}, {base}), module}), "m_mod_unit_0000.cpp");
    EXPECT_THAT(text, HasSubstr("    {  c.base = B; return m_mod_unit_0001(c, 2u, depth); }\n"));
    EXPECT_THAT(text, HasSubstr("    c.budget -= 2;\n    c.base = B; return m_mod_unit_0001(c, 1u, depth);\n}\n"));
}

}  // namespace
