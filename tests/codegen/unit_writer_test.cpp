// The text of unit files written for small hand-made bodies of code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codegen_harness.hpp"

using namespace codegen_harness;

namespace {

// The labels below show that this base is 0x00100000, the start of unit 0.
constexpr std::uint32_t base = program_base;

// Builds the opening of unit 0 up to the end of the entry switch. Each entry number jumps to its
// label, and any other number calls bad_entry with start. start is the unit's first address, which
// need not be the body's first word.
std::string head(const std::string& cases, const std::string& start = "0x00100000u")
{
    return "void unit_0000(Cpu &c, std::uint32_t entry, std::uint32_t depth) {\n"
           "dispatch_entry:\n    switch (entry) {\n" +
           cases + "    default: bad_entry(c, " + start + "); return;\n    }\n";
}

TEST(UnitWriter, FileLayoutWithEntriesTableAndDispatchSwitch)
{
    code_body body;
    body.words = {ee::addiu(29, 29, -16), ee::beq(4, 0, 2), ee::nop, ee::addu(2, 4, 5), ee::jr(31), ee::nop};
    body.entries = {base, base + 12};
    const generation g = generate({body});

    std::string table = "const std::uint16_t entries_0000[4096] = {";
    // The table has one slot per word of the unit, written 32 to a row. Entry numbers count from 1
    // in address order, and 0 marks a word that is no entry. So base + 12 is slot 3 and holds
    // entry 2.
    for (int k = 0; k < 4096; ++k)
        table += std::string(k % 32 == 0 ? "\n    " : " ") + (k == 0 ? "1" : k == 3 ? "2" : "0") + ",";
    table += "\n};\n\n";
    // A budget charge is written before each transfer or label and counts the words since the
    // previous one; addiu, beq and its slot give 3. beq(4, 0, 2) at base + 4 targets base + 8 + 2
    // × 4 = base + 16, which therefore gets a label. The nop slot writes nothing between the
    // condition and the goto.
    const std::string expected =
        "#include \"units.hpp\"\n\nnamespace gen {\n\nusing namespace ps2;\n\n" + table +
        head("    case 1u: goto L_00100000;\n    case 2u: goto L_0010000C;\n") +
        "L_00100000:\n"
        "    set32(c.r[29], c.r[29].w[0] - 16u);\n"
        "    c.budget -= 3;\n"
        "    { const bool t = c.r[4].d[0] == 0ull;  if (t) { goto L_00100010; } }\n"
        "L_0010000C:\n"
        "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
        "    c.budget -= 1;\n"
        "L_00100010:\n"
        "    c.budget -= 2;\n"
        "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
        "}\n\n}\n";
    EXPECT_EQ(g.files.at("unit_0000.cpp"), expected);
}

// The slot at base + 8 is an entry. It is copied into the branch block after the condition is read
// into t, and it is also translated under its own label. The goto after the block skips that
// labelled copy. The target base + 20 is the last nop, after which control runs off the body and
// leaves through dispatch with pc 0x00100018.
TEST(UnitWriter, LabelledDelaySlotIsTranslatedAgainAndSkippedByAGoto)
{
    const code_body body = body_of({ee::addu(2, 4, 5), ee::beq(4, 0, 3), ee::addiu(2, 2, 1), ee::addu(3, 2, 2),
                                    ee::jr(31), ee::nop},
                                   {base, base + 8});
    EXPECT_EQ(unit_function(generate({body})),
              head("    case 1u: goto L_00100000;\n    case 2u: goto L_00100008;\n") +
                  "L_00100000:\n"
                  "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 3;\n"
                  "    { const bool t = c.r[4].d[0] == 0ull; set32(c.r[2], c.r[2].w[0] + 1u);  if (t) { goto L_00100014; } }\n"
                  "    goto L_0010000C;\n"
                  "L_00100008:\n"
                  "    set32(c.r[2], c.r[2].w[0] + 1u);\n"
                  "    c.budget -= 1;\n"
                  "L_0010000C:\n"
                  "    set32(c.r[3], c.r[2].w[0] + c.r[2].w[0]);\n"
                  "    c.budget -= 3;\n"
                  "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
                  "L_00100014:\n"
                  "    c.budget -= 1;\n"
                  "    c.pc = 0x00100018u; return dispatch(c, 0u, depth);\n"
                  "}\n\n}\n");
}

// beql at base + 4 with offset -2 targets base + 8 - 8 = base. The slot runs only inside the taken
// branch. Because the branch goes backward, it first tests budget and preempt, and may leave with
// the target or'ed with kUnwind. The charge of 3 is taken before the branch, even when the slot
// does not run.
TEST(UnitWriter, BackwardLikelyBranchTestsPreemptionAndRunsItsSlotOnlyWhenTaken)
{
    const code_body body =
        body_of({ee::addiu(2, 2, -1), ee::beql(2, 0, -2), ee::addu(4, 4, 5), ee::jr(31), ee::nop}, {base});
    EXPECT_EQ(unit_function(generate({body})),
              head("    case 1u: goto L_00100000;\n") +
                  "L_00100000:\n"
                  "    set32(c.r[2], c.r[2].w[0] - 1u);\n"
                  "    c.budget -= 3;\n"
                  "    if (c.r[2].d[0] == 0ull) { set32(c.r[4], c.r[4].w[0] + c.r[5].w[0]);  "
                  "if (c.budget < 0 && preempt(c)) { c.pc = 0x00100000u | kUnwind; return; } goto L_00100000; }\n"
                  "    c.budget -= 2;\n"
                  "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
                  "}\n\n}\n");
}

// Unit 0 spans 0x00100000 to 0x00103FFF, so its switch still defaults to 0x00100000 although the
// body starts at 0x00103FF0.
TEST(UnitWriter, CallsIntoTheSameAndTheNextUnitAndThroughARegister)
{
    // Unit 0 ends with two calls; unit 1 starts at 0x00104000.
    const code_body body = body_of({ee::jal(0x00104008u), ee::nop, ee::jal(0x00103FF0u), ee::nop, ee::jr(31), ee::nop,
                                    ee::jalr(31, 25), ee::nop, ee::jr(31), ee::nop},
                                   {0x00103FF0u, 0x00104008u}, 0x00103FF0u);
    const generation g = generate({body});
    // Each jal first stores its return address (the jal address + 8) in r31. It then calls the
    // unit holding the target, with that target's entry number and depth + 1. Once depth reaches
    // kMaxDepth, it instead sets pc to the target and returns. If the callee leaves pc anywhere
    // but the return address, the caller returns too. The word at 0x00104000 lies in unit 1, so
    // unit 0 ends with a tail call to unit 1's entry 1 at the same depth.
    EXPECT_EQ(unit_function(g),
              head("    case 1u: goto L_00103FF0;\n") +
                  "L_00103FF0:\n"
                  "    c.budget -= 2;\n"
                  "    { c.r[31].sd[0] = static_cast<std::int32_t>(0x00103FF8u);  if (depth < kMaxDepth) "
                  "unit_0001(c, 2u, depth + 1u); else { c.pc = 0x00104008u; return; } "
                  "if (c.pc != 0x00103FF8u) [[unlikely]] return; }\n"
                  "    c.budget -= 2;\n"
                  "    { c.r[31].sd[0] = static_cast<std::int32_t>(0x00104000u);  if (depth < kMaxDepth) "
                  "unit_0000(c, 1u, depth + 1u); else { c.pc = 0x00103FF0u; return; } "
                  "if (c.pc != 0x00104000u) [[unlikely]] return; }\n"
                  "    return unit_0001(c, 1u, depth);\n"
                  "}\n\n}\n");
    // jalr reads its target register into t before writing the link register, then goes through
    // call with the computed address rather than a named unit. The link value is 0x00104008 + 8 =
    // 0x00104010.
    EXPECT_EQ(unit_function(g, "unit_0001.cpp"),
              "void unit_0001(Cpu &c, std::uint32_t entry, std::uint32_t depth) {\n"
              "dispatch_entry:\n    switch (entry) {\n    case 1u: goto L_00104000;\n    case 2u: goto L_00104008;\n"
              "    default: bad_entry(c, 0x00104000u); return;\n    }\n"
              "L_00104000:\n"
              "    c.budget -= 2;\n"
              "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
              "L_00104008:\n"
              "    c.budget -= 2;\n"
              "    { const std::uint32_t t = c.r[25].w[0]; c.r[31].sd[0] = static_cast<std::int32_t>(0x00104010u);  "
              "c.pc = t; call(c, t, depth + 1u); if (c.pc != 0x00104010u) [[unlikely]] return; }\n"
              "    c.budget -= 2;\n"
              "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
              "}\n\n}\n");
}

// The third argument lists probe addresses. Probes are written ahead of the words at base + 4 and
// base + 12, but the data word at base + 24 gets neither a probe nor a statement. A syscall sets
// pc to the next word before the call and returns if the handler changed it. eret hands its result
// to dispatch, and the invalid word stops without a charge.
TEST(UnitWriter, BudgetChargesProbesSystemCallsAndStops)
{
    code_body body = body_of({ee::addu(2, 4, 5), ee::addu(3, 4, 5), ee::syscall, ee::addu(6, 4, 5), ee::eret,
                              ee::invalid, ee::nop, ee::addu(7, 4, 5)},
                             {base});
    body.data = {base + 24};
    const generation g = generate({body}, {}, {base + 4, base + 12, base + 24});
    EXPECT_EQ(unit_function(g),
              head("    case 1u: goto L_00100000;\n") +
                  "L_00100000:\n"
                  "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    probe(c, 0x00100004u);\n"
                  "    set32(c.r[3], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 2;\n"
                  "    c.pc = 0x0010000Cu; syscall(c, 0x00100008u); if (c.pc != 0x0010000Cu) return;\n"
                  "    probe(c, 0x0010000Cu);\n"
                  "    set32(c.r[6], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 2;\n"
                  "    { const std::uint32_t t = eret(c); c.pc = t; return dispatch(c, 0u, depth); }\n"
                  "    stop(c, 0x00100014u, \"Invalid\"); return;\n"
                  "    set32(c.r[7], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 1;\n"
                  "    c.pc = 0x00100020u; return dispatch(c, 0u, depth);\n"
                  "}\n\n}\n");
}

// Straight code running into a data word sets pc to that word and leaves through dispatch once;
// the second data word adds no further exit. The word at base + 12 is no entry and gets no label,
// yet it is still written.
TEST(UnitWriter, WordWithoutCodeAfterStraightCodeExitsOnceThroughDispatch)
{
    code_body body = body_of({ee::addu(2, 4, 5), ee::nop, ee::nop, ee::addu(3, 4, 5), ee::jr(31), ee::nop}, {base});
    body.data = {base + 4, base + 8};
    EXPECT_EQ(unit_function(generate({body})),
              head("    case 1u: goto L_00100000;\n") +
                  "L_00100000:\n"
                  "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 1;\n"
                  "    c.pc = 0x00100004u; return dispatch(c, 0u, depth);\n"
                  "    set32(c.r[3], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 3;\n"
                  "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
                  "}\n\n}\n");
}

// In a relocatable module every address is B plus an offset, with B read from c.base at the start
// of the function. The jal into its own unit stores B back into c.base before the call. The j at
// offset 8 has a linked jump26 site, so its target is rebuilt at run time from the word reloaded
// with ld32. The rebuilt target is the top four bits of the slot address joined with the 26-bit
// field shifted left by 2.
TEST(UnitWriter, RelocatableModuleWritesAddressesRelativeToItsBase)
{
    code_body body = body_of({ee::jal(0x10), ee::nop, ee::j(0x20), ee::nop, ee::jr(31), ee::nop}, {0, 0x10}, 0);
    body.relocatable = true;
    body.name = "mod";
    body.sites[8] = {link_kind::jump26, 1, 0};
    // Module file names are m_, the body name, then _unit_ and the unit number. A program body is
    // generated alongside the module.
    const generation g = generate({body_of({ee::jr(31), ee::nop}, {base}), body});
    EXPECT_EQ(unit_function(g, "m_mod_unit_0000.cpp"),
              "void m_mod_unit_0000(Cpu &c, std::uint32_t entry, std::uint32_t depth) {\n"
              "    [[maybe_unused]] const std::uint32_t B = c.base;\n"
              "dispatch_entry:\n    switch (entry) {\n    case 1u: goto L_00000000;\n    case 2u: goto L_00000010;\n"
              "    default: bad_entry(c, (B + 0x00000000u)); return;\n    }\n"
              "L_00000000:\n"
              "    c.budget -= 2;\n"
              "    { c.r[31].sd[0] = static_cast<std::int32_t>((B + 0x00000008u));  if (depth < kMaxDepth) "
              "{ c.base = B; m_mod_unit_0000(c, 2u, depth + 1u); } else { c.pc = (B + 0x00000010u); return; } "
              "if (c.pc != (B + 0x00000008u)) [[unlikely]] return; }\n"
              "    c.budget -= 2;\n"
              "    { const std::uint32_t t = (((B + 0x00000008u) + 4u) & 0xF0000000u) | "
              "((ld32((B + 0x00000008u)) & 0x03FFFFFFu) << 2);  c.pc = t; return dispatch(c, 0u, depth); }\n"
              "L_00000010:\n"
              "    c.budget -= 2;\n"
              "    { const std::uint32_t t = c.r[31].w[0];  c.pc = t; return; }\n"
              "}\n\n}\n");
}

// A code window's unit starts at the window base rather than at an aligned unit start. Its entry
// table has 1024 slots, one per word of 4 KB. The first slot holds entry 1, and bad_entry reports
// the window base.
TEST(UnitWriter, CodeWindowUnitsAreFourKilobytesFromTheWindowBase)
{
    code_body body = body_of({ee::jr(31), ee::nop}, {0x00200800u}, 0x00200800u);
    body.is_window = true;
    body.name = "00200800_w";
    const generation g = generate({body_of({ee::jr(31), ee::nop}, {base}), body});
    const std::string& file = g.files.at("m_00200800_w_unit_0000.cpp");
    EXPECT_NE(file.find("const std::uint16_t m_00200800_w_entries_0000[1024] = {\n    1, 0,"), std::string::npos);
    EXPECT_NE(file.find("default: bad_entry(c, 0x00200800u); return;"), std::string::npos);
    EXPECT_NE(file.find(" 0,\n};\n\n"), std::string::npos);
}

}  // namespace

namespace {

// A probe in a delay slot is written only when the slot has its own label and is translated
// separately, and then directly after that label. The unlabelled slot at base + 4 is only copied
// into its branch, where no probe is placed.
TEST(UnitWriter, ProbeInADelaySlotIsWrittenOnlyAfterTheSlotsOwnLabel)
{
    // Slot at base + 4 without a label; slot at base + 16 is an entry, so it gets a label.
    const code_body body = body_of({ee::bne(4, 0, 8), ee::addu(2, 4, 5), ee::nop, ee::bne(4, 0, 8),
                                    ee::addu(3, 4, 5), ee::jr(31), ee::nop},
                                   {base, base + 16});
    const std::string text = unit_function(generate({body}, {}, {base + 4, base + 16}));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("probe(c, 0x00100004u);")));
    EXPECT_THAT(text, testing::HasSubstr("    goto L_00100014;\n"
                                         "L_00100010:\n"
                                         "    probe(c, 0x00100010u);\n"
                                         "    set32(c.r[3], c.r[4].w[0] + c.r[5].w[0]);\n"
                                         "    c.budget -= 1;\n"
                                         "L_00100014:\n"));
}

// The target base + 4 + 8 × 4 = base + 36 lies beyond the body, so the taken path leaves through
// dispatch with pc 0x00100024. The word after the slot is data. So both the branch's fall-through
// and the labelled slot copy end by setting pc to base + 8 and returning through dispatch.
TEST(UnitWriter, LabelledSlotBeforeAWordWithoutCodeLeavesThroughDispatch)
{
    code_body body = body_of({ee::beq(4, 0, 8), ee::addu(2, 4, 5), ee::nop}, {base, base + 4});
    body.data = {base + 8};
    EXPECT_EQ(unit_function(generate({body})),
              head("    case 1u: goto L_00100000;\n    case 2u: goto L_00100004;\n") +
                  "L_00100000:\n"
                  "    c.budget -= 2;\n"
                  "    { const bool t = c.r[4].d[0] == 0ull; set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);  "
                  "if (t) { c.pc = 0x00100024u; return dispatch(c, 0u, depth); } }\n"
                  "    c.pc = 0x00100008u; return dispatch(c, 0u, depth);\n"
                  "L_00100004:\n"
                  "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
                  "    c.budget -= 1;\n"
                  "    c.pc = 0x00100008u; return dispatch(c, 0u, depth);\n"
                  "}\n\n}\n");
}

// The word after the jump's slot is neither a target nor an entry, so it gets no label, yet it is
// still translated. The charge of 2 covers it and the nop at base + 12.
TEST(UnitWriter, WordAfterAnUnconditionalJumpIsStillTranslated)
{
    const code_body body = body_of({ee::j(base + 16), ee::nop, ee::addu(2, 4, 5), ee::nop, ee::jr(31), ee::nop}, {base});
    EXPECT_THAT(unit_function(generate({body})),
                testing::HasSubstr("    {  goto L_00100010; }\n"
                                   "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"
                                   "    c.budget -= 2;\n"
                                   "L_00100010:\n"));
}

}  // namespace

namespace {

TEST(UnitWriter, WordAfterALabelledSlotIsLabelledEvenWhenItsTransferIsASkippedSlot)
{
    // The branch at base + 4 stands in the delay slot of the branch at base and is not translated on
    // its own; its slot base + 8 is an entry, so base + 12 still gets a label of its own.
    const code_body body = body_of({ee::beq(4, 0, 6), ee::bne(5, 0, 6), ee::nop, ee::addu(2, 4, 5), ee::jr(31), ee::nop},
                                   {base, base + 8});
    // The labelled slot copy is charged 1 on its own, and counting starts again at the next label.
    EXPECT_THAT(unit_function(generate({body})), testing::HasSubstr("L_00100008:\n"
                                                                     "    c.budget -= 1;\n"
                                                                     "L_0010000C:\n"
                                                                     "    set32(c.r[2], c.r[4].w[0] + c.r[5].w[0]);\n"));
}

}  // namespace
