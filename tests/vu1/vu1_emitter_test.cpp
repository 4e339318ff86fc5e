/*
 * Tests vu1::emit_program, which turns a recorded VU1 program (key, start, image) into the C++
 * text of one function, by matching exact fragments and compiling the result. Each pair becomes a
 * block labelled L_<address> that bumps fl.t. Exits write back the working mac and status, flush Q
 * when the program divides, write back changed VI registers, then either set r.tpc and return or
 * hand the pc to vu::interpret; register jumps reach a shared dispatch label. Q timing is checked
 * against vu1::q_latency_pairs and vu1::q_sync_kind, and vu1::emit_cache is checked against
 * uncached output.
 */
#include "vu1/emitter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/vu1_encode.hpp"
#include "support/vu1_image.hpp"
#include "vu1/q_timing.hpp"

namespace {

using namespace vu1_image;
namespace ts = test_support;

std::string emit(const image &m, std::uint32_t start, std::uint64_t key = 0xABC)
{
    // The default key 0xABC gives the name vu1_0000000000000ABC that plain_head expects; the name
    // output is discarded.
    const vu1::recorded_program program{key, start, m.bytes};
    std::string name;
    return vu1::emit_program(program, name);
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The head of a program that caches no VI or VF registers. The (void) casts count as uses of the
// locals, so programs that never read them still compile without unused-variable warnings.
const std::string plain_head =
    "void vu1_0000000000000ABC(Vu0Regs &r, std::uint8_t *mem) {\n"
    "    FlagPipe fl;\n    fl.start(r);\n"
    "    std::uint32_t lmac = r.mac, lstatus = r.status;\n"
    "    bool pend = false, pendj = false, ending = false;\n"
    "    std::uint32_t jpc = 0;\n"
    "    (void)pend;\n    (void)pendj;\n    (void)ending;\n    (void)jpc;\n";

// The dispatch label that register jumps reach: flags are written back and the jump's pc goes to
// the interpreter.
const std::string tail = "dispatch:\n    r.mac = lmac; r.status = lstatus; vu::interpret(1, jpc);\n    return;\n}\n\n";

// Compiles function texts as a program file would hold them.
void expect_compiles(const std::string &functions, const std::string &what)
{
    const auto dir = ts::fresh_dir("vu1_emitter_compile");
    // The same prelude that the command-line test finds at the top of vu1_000.cpp.
    ts::write_text(dir / "vu1_000.cpp", "#include \"ps2/vu_ops.hpp\"\n\nnamespace gen {\n\nusing namespace ps2;\n"
                                        "using namespace ps2::vuops;\n\n" + functions + "}\n");
    const auto result = ts::compile_generated(dir / "vu1_000.cpp");
    EXPECT_EQ(result.exit_code, 0) << what << "\n" << result.err << functions;
}

TEST(EmitProgram, SmallestProgramHasHeadBlocksExitsAndTail)
{
    image m;
    m.end_at(0x100);
    const vu1::recorded_program program{0xABC, 0x100, m.bytes};
    std::string name;
    // After the E bit at 0x100 its delay-slot pair 0x108 still runs. With ending set, the exit
    // stores the next pair, 0x110 = 272, in r.tpc and returns; the fall-through path interprets
    // from 272 instead.
    const std::string text = vu1::emit_program(program, name);
    EXPECT_EQ(name, "vu1_0000000000000ABC");
    EXPECT_EQ(text, plain_head +
                        "    goto L_0100;\n"
                        "L_0100: { ++fl.t; ending = true; }\n"
                        "L_0108: { ++fl.t; }\n"
                        "    if (ending) { r.mac = lmac; r.status = lstatus; r.tpc = 272u; return; }\n"
                        "    r.mac = lmac; r.status = lstatus; vu::interpret(1, 272u);\n    return;\n" +
                        tail);
    expect_compiles(text, "smallest program");
}

TEST(EmitProgram, EndOnBranchAndJumpPairsNamesWhereTheProgramGoesOn)
{
    struct end_case {
        std::string name;
        std::uint32_t lower;
        std::vector<std::string> exits;
        std::string after;  // what follows the exits: the target's block, or the tail
    };
    const std::vector<end_case> cases = {
        {"b", b(0x0, 0x40),
         {"    if (ending) { r.mac = lmac; r.status = lstatus; r.tpc = pend ? 64u : 16u; return; }\n",
          "    if (pend) { pend = false; goto L_0040; }\n",
          "    r.mac = lmac; r.status = lstatus; vu::interpret(1, 16u);\n    return;\n"},
         "L_0040: "},
        {"jr", jr(5),
         {"    if (ending) { r.mac = lmac; r.status = lstatus; r.tpc = pendj ? jpc : 16u; return; }\n",
          "    if (pendj) { pendj = false; goto dispatch; }\n",
          "    r.mac = lmac; r.status = lstatus; vu::interpret(1, 16u);\n    return;\n"},
         "dispatch:\n"},
    };
    for (const end_case &c : cases) {
        image m;
        // The E bit sits on the branch pair itself, so its delay slot 0x8 is the program's last
        // pair.
        m.set(0x0, c.lower, upper_nop | e_bit);
        m.end_at(0x40);
        const std::string text = emit(m, 0);
        std::string expected_exits;
        for (const std::string &exit : c.exits) expected_exits += exit;
        // The exits must follow the delay-slot block in this exact order, directly followed by the
        // target's block or by dispatch.
        EXPECT_TRUE(contains(text, "L_0008: { ++fl.t; }\n" + expected_exits + c.after)) << c.name << "\n" << text;
        expect_compiles(text, c.name);
    }
}

TEST(EmitProgram, TakenBranchFromADelaySlotOutsideTheProgramLeavesThroughTheInterpreter)
{
    // The IBNE at 0x108 sits in the delay slot of an E bit, so the walk never follows it;
    // its delay slot 0x110 is reached by the IBEQ at 0x0F0.
    struct mend_case {
        std::string name;
        std::uint32_t ibne_target;
        std::string taken_exit;
    };
    const std::vector<mend_case> cases = {
        {"target outside the program", 0x800,
         "    if (pend) { pend = false; r.mac = lmac; r.status = lstatus; r.vi[3] = i3; vu::interpret(1, 2048u); "
         "return; }\n"},
        {"target inside the program", 0x0F8, "    if (pend) { pend = false; goto L_00F8; }\n"},
    };
    for (const mend_case &c : cases) {
        image m;
        m.set(0x0F0, ibeq(0, 0, 0x0F0, 0x110));
        m.set(0x0F8, iadd(3, 1, 2));
        m.end_at(0x100);
        m.set(0x108, ibne(1, 2, 0x108, c.ibne_target));
        m.end_at(0x110);
        const std::string text = emit(m, 0x0F0);
        EXPECT_TRUE(contains(text, "L_0110: { ++fl.t; ending = true; }\n" + c.taken_exit)) << c.name << "\n" << text;
        // No block is made for a target outside the program.
        EXPECT_FALSE(contains(text, "goto L_0800;")) << c.name;
        expect_compiles(text, c.name);
    }
}

TEST(EmitProgram, TakenBranchOutsideTheProgramFlushesQInADividingFunction)
{
    image m;
    m.set(0x0F0, ibeq(0, 0, 0x0F0, 0x110));
    m.set(0x0F8, vdiv(1, 2));
    m.end_at(0x100);
    m.set(0x108, ibne(1, 2, 0x108, 0x800));
    m.end_at(0x110);
    const std::string text = emit(m, 0x0F0);
    // VDIV at 0xF8 changes no VI register, so this exit flushes Q instead of writing one back.
    EXPECT_TRUE(contains(text, "    if (pend) { pend = false; r.mac = lmac; r.status = lstatus; fl.flush_q(r); "
                               "vu::interpret(1, 2048u); return; }\n"))
        << text;
}

TEST(EmitProgram, VIBranchRightAfterAWriteOfItsRegisterReadsTheOldValue)
{
    // 0x00 IADD vi3 = vi1 + vi2; 0x08 IBNE vi3, vi4.
    image fixed;
    fixed.set(0x00, iadd(3, 1, 2));
    fixed.set(0x08, ibne(3, 4, 0x08, 0x100));
    fixed.end_at(0x18);
    fixed.end_at(0x100);
    const std::string f = emit(fixed, 0);
    // bk holds a VI register's value from before a write; bi says which register that is when this
    // is only known at run time.
    EXPECT_TRUE(contains(f, "    std::uint16_t bk = 0, next_bk = 0;\n    unsigned bi = 0;\n")) << f;
    // The old vi3 goes to next_bk before the write and to bk after it, so the branch in the next
    // pair can read the value from before the write.
    EXPECT_TRUE(contains(f, "L_0000: { ++fl.t; next_bk = i3; set_vi(i3, i1 + i2); bk = next_bk; }\n")) << f;
    // The IADD is the branch's only predecessor, so the branch always reads bk in place of i3, and
    // no bi is needed.
    EXPECT_TRUE(contains(f, "L_0008: { ++fl.t; pend = bk != i4; }\n")) << f;
    EXPECT_FALSE(contains(f, "bi = 3u; ")) << f;
    expect_compiles(f, "fixed hazard");

    // The same IBNE as a branch target of its own delay slot: tracked by `bi`.
    image tracked;
    tracked.set(0x00, iadd(3, 1, 2));
    tracked.set(0x08, ibne(3, 4, 0x08, 0x08));
    tracked.end_at(0x18);
    const std::string t = emit(tracked, 0);
    // The branch loops onto itself, so it can be entered either after the IADD or after its own
    // delay slot; bi = 3 records that bk now holds vi3.
    EXPECT_TRUE(contains(t, "L_0000: { ++fl.t; next_bk = i3; set_vi(i3, i1 + i2); bk = next_bk; bi = 3u; }\n")) << t;
    EXPECT_TRUE(contains(t, "L_0008: { ++fl.t; pend = (bi == 3 ? bk : i3) != (bi == 4 ? bk : i4); }\n")) << t;
    // The delay slot clears bi, so on the loop back the branch reads i3 directly.
    EXPECT_TRUE(contains(t, "L_0010: { ++fl.t; bi = 0u; }\n    if (pend) { pend = false; goto L_0008; }\n")) << t;
    expect_compiles(t, "tracked hazard");

    // A branch target whose pair before it is not part of the program, written in the delay
    // slot of the branch that reaches it.
    image slot;
    slot.set(0x00, b(0x00, 0x40));
    slot.set(0x08, iadd(3, 1, 2));
    slot.set(0x40, ibne(3, 4, 0x40, 0x100));
    slot.end_at(0x48);
    slot.end_at(0x100);
    const std::string s = emit(slot, 0);
    // Only the delay slot of the B leads into 0x40, and the IADD there sets bi for the branch at
    // the target.
    EXPECT_TRUE(contains(s, "L_0008: { ++fl.t; next_bk = i3; set_vi(i3, i1 + i2); bk = next_bk; bi = 3u; }\n")) << s;
    EXPECT_TRUE(contains(s, "L_0040: { ++fl.t; pend = (bi == 3 ? bk : i3) != (bi == 4 ? bk : i4); ")) << s;
    expect_compiles(s, "hazard after a delay slot");
}

TEST(EmitProgram, WritesThatNeverMakeAHazardLeaveNoHazardBookkeeping)
{
    struct no_hazard_case {
        std::string name;
        std::uint32_t writer;
        std::uint32_t branch;
        std::uint32_t writer_upper = upper_nop;
    };
    std::vector<no_hazard_case> cases = {
        {"fcand writes vi1", fcand(0x10), ibne(1, 2, 0x08, 0x100)},
        {"write of vi0", iadd(0, 1, 2), ibne(0, 2, 0x08, 0x100)},
        {"b reads nothing", iadd(3, 1, 2), b(0x08, 0x100)},
        {"branch reads another register", iadd(5, 1, 2), ibne(3, 4, 0x08, 0x100)},
        {"constant of an I bit pair looks like a write", iadd(3, 1, 2), ibne(3, 4, 0x08, 0x100), upper_nop | i_bit},
        {"bal links vi3", bal(3, 0x00, 0x100), ibne(3, 4, 0x08, 0x100)},
        {"jalr links vi3", jalr(3, 5), ibne(3, 4, 0x08, 0x100)},
    };
    // The flag tests FCEQ, FCOR (vi1) and FSEQ, FSAND, FSOR, FMEQ, FMAND, FMOR, FCGET (vi3).
    for (const std::uint32_t opcode : {0x10u, 0x13u}) {
        // A lower word with just the opcode set: 0x10 << 25 = 0x20000000, the same layout as 0x30
        // << 25 = 0x60000000 further down.
        cases.push_back({fmt::format("flag test {:02X}", opcode), opcode << 25, ibne(1, 2, 0x08, 0x100)});
    }
    for (const std::uint32_t opcode : {0x14u, 0x16u, 0x17u, 0x18u, 0x1Au, 0x1Bu, 0x1Cu}) {
        cases.push_back({fmt::format("flag test {:02X}", opcode), vu1_encode::lower(opcode, 0, 3, 5),
                         ibne(3, 4, 0x08, 0x100)});
    }
    for (const no_hazard_case &c : cases) {
        image m;
        m.set(0x00, c.writer, c.writer_upper);
        m.set(0x08, c.branch);
        m.end_at(0x18);
        m.end_at(0x100);
        const std::string text = emit(m, 0);
        // Neither bk nor an assignment to bi may appear when no case can read a stale value.
        EXPECT_FALSE(contains(text, "bk")) << c.name << "\n" << text;
        EXPECT_FALSE(contains(text, "bi ")) << c.name;
    }
}

TEST(EmitProgram, PairWithIBitLoadsTheIRegister)
{
    image m;
    m.set(0x0, b(0x0, 0x400), upper_nop | i_bit);  // looks like B, is a constant
    m.end_at(0x8);
    const std::string text = emit(m, 0);
    EXPECT_TRUE(contains(text, "L_0000: { ++fl.t; r.i = 1073741951u; }\n")) << text;
    EXPECT_FALSE(contains(text, "pend = true")) << text;
    EXPECT_FALSE(contains(text, "L_0400")) << text;
}

TEST(EmitProgram, UnsupportedLowerInstructionHandsThePairToTheInterpreter)
{
    image m;
    m.set(0x0, 0x60000000u);  // lower opcode 0x30 has no translation
    m.end_at(0x0);
    const std::string text = emit(m, 0);
    // The untranslated pair is interpreted from pc 0 and the function returns; the ending
    // assignment after the return stays in the text.
    EXPECT_TRUE(contains(text, "L_0000: { ++fl.t; r.mac = lmac; r.status = lstatus; vu::interpret(1, 0u); return; "
                               "ending = true; }\n"))
        << text;
}

TEST(EmitProgram, DivideLatenciesAndQReadsFollowTheTimingModel)
{
    // A DIV whose result the stalls of the pairs behind it bring forward, a Q read five pairs
    // later, an RSQRT with a Q read right behind it that a loop from 0x100 also reaches.
    image m;
    m.set(0x00, vdiv(1, 2));
    for (std::uint32_t k = 1; k < 6; ++k) m.set(8 * k, lower_nop, vu1_encode::upper(0x28, 15, 4 + k, 4 + k, 5 + k));
    m.set(0x30, lower_nop, mulq(15, 4, 4));
    m.set(0x38, 0x800003BEu | (2u << 16) | (1u << 11));  // RSQRT
    m.set(0x40, lower_nop, mulq(15, 4, 4));
    for (std::uint32_t k = 0; k < 4; ++k) m.set(0x48 + 8 * k, lower_nop, vu1_encode::upper(0x28, 15, 10 + k, 10 + k, 11 + k));
    m.set(0x100, ibne(1, 2, 0x100, 0x40));
    m.end_at(0x110);
    const std::string text = emit(m, 0);

    // The last argument is the latency the test passes in; the stalls of the following pairs make
    // both results smaller, and the text must use these smaller counts, never the unreduced 7 or
    // 13.
    const std::uint32_t div_pairs = vu1::q_latency_pairs(m.bytes, 0x3FFF, 0x00, 7);
    const std::uint32_t rsqrt_pairs = vu1::q_latency_pairs(m.bytes, 0x3FFF, 0x38, 13);
    ASSERT_LT(div_pairs, 7u);
    ASSERT_LT(rsqrt_pairs, 13u);
    EXPECT_TRUE(contains(text, fmt::format("fl.end_q(r, qb, {}u); }} }}\nL_0008", div_pairs))) << text;
    EXPECT_TRUE(contains(text, fmt::format("fl.end_q(r, qb, {}u); }} }}\nL_0040", rsqrt_pairs))) << text;
    EXPECT_FALSE(contains(text, "fl.end_q(r, qb, 7u)")) << text;
    EXPECT_FALSE(contains(text, "fl.end_q(r, qb, 13u)")) << text;

    const auto sync_text = [&](std::uint32_t pc) -> std::string {
        switch (vu1::q_sync_kind(m.bytes, 0x3FFF, pc)) {
        case vu1::q_sync_check: return "fl.sync_q(r); ";
        case vu1::q_sync_flush: return "fl.flush_q(r); ";
        default: return "";
        }
    };
    // These asserts pin the model's answers, so the text checks below test what the emitter does
    // with them: a flush at 0x30 and a check at 0x40, which the loop from 0x100 also reaches.
    ASSERT_EQ(sync_text(0x30), "fl.flush_q(r); ");
    ASSERT_EQ(sync_text(0x40), "fl.sync_q(r); ");
    EXPECT_TRUE(contains(text, "L_0030: { ++fl.t; fl.flush_q(r); const v4u uv = vmuln(n4, ")) << text;
    EXPECT_TRUE(contains(text, "L_0040: { ++fl.t; fl.sync_q(r); const v4u uv = vmuln(n4, ")) << text;
    expect_compiles(text, "divide latencies");
}

TEST(EmitProgram, ProgramsSharingAnEmitCacheGetTheTextsTheyGetAlone)
{
    // A loop of Q reads behind a DIV, entered at several starts. The images differ in where the
    // DIV sits, which changes the divide's latency and how the reads settle Q; there are more
    // of them than the cache keeps translated, and they come back after being dropped.
    std::vector<image> images;
    // One image more than the cache keeps translated, so at least one is dropped and has to be
    // rebuilt.
    for (std::uint32_t div_pair = 0; div_pair <= vu1::emit_cache::translated_images_kept; ++div_pair) {
        image m;
        for (std::uint32_t k = 0; k < 12; ++k) m.set(8 * k, lower_nop, mulq(15, 4, 4));
        // Each image puts the DIV on a different pair, which changes its latency and how the later
        // reads settle Q.
        m.set(8 * div_pair, vdiv(1, 2), vu1_encode::upper(0x28, 15, 3, 3, 4 + div_pair));
        m.set(0x60, ibne(1, 2, 0x60, 0x20));
        m.end_at(0x68);
        images.push_back(m);
    }

    vu1::emit_cache cache;
    // The second round brings back images that may already have been dropped from the cache.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            for (const std::uint32_t start : {0x00u, 0x20u, 0x40u}) {
                SCOPED_TRACE(testing::Message() << "image " << i << " from " << start);
                const vu1::recorded_program program{0xABC, start, images[i].bytes};
                std::string shared_name;
                EXPECT_EQ(vu1::emit_program(program, shared_name, cache), emit(images[i], start));
            }
        }
    }
    // The images really do produce different texts, so a cache returning another image's text
    // would fail above.
    EXPECT_NE(emit(images[0], 0), emit(images[1], 0));
}

TEST(EmitProgram, LowerFlagWritesGoToTheWorkingCopies)
{
    image m;
    m.set(0x0, 0x2A000000u | 0x7C0u);  // FSSET 0x7C0
    m.end_at(0x0);
    const std::string text = emit(m, 0);
    // 0x7C0 = 1984. The low six status bits are kept and the upper ones come from the immediate,
    // and the write goes to lstatus, not to r.status.
    EXPECT_TRUE(contains(text, "L_0000: { ++fl.t; lstatus = (fl.status() & 0x3Fu) | (1984u & 0xFC0u); "
                               "fl.force_mac(lmac, lstatus); ending = true; }\n"))
        << text;
    expect_compiles(text, "fsset");
}

TEST(EmitProgram, CacheRefreshFollowsTheWritesOfThePair)
{
    namespace enc = vu1_encode;
    // The pair at 0x8 reads vf1, vf2 and vf3 through their cached copies.
    struct refresh_case {
        std::string name;
        std::uint32_t lower;
        std::uint32_t upper;
        std::string refresh;  // what stands between the pair's texts and its closing brace
    };
    const std::vector<refresh_case> cases = {
        {"whole vector in uv", lower_nop, enc::upper(0x28, 15, 2, 1, 3), "n3 = uv; "},
        {"some lanes in uv", lower_nop, enc::upper(0x28, 8, 2, 1, 3),
         "n3 = vsel(n3, uv, v4u{0xFFFFFFFFu, 0u, 0u, 0u}); "},
        {"raw form reloads", lower_nop, enc::upper(0x2B, 15, 2, 1, 3), "n3 = vfix(vload(r.vf[3])); "},
        {"lower and upper write one register", enc::lower_sub(0x30, 15, 3, 1), enc::upper(0x28, 15, 2, 1, 3),
         "n3 = vfix(vload(r.vf[3])); "},
        {"lower reload first", enc::lower_sub(0x30, 15, 2, 1), enc::upper(0x28, 15, 2, 1, 3),
         "n2 = vfix(vload(r.vf[2])); n3 = uv; "},
        {"uncached destination", lower_nop, enc::upper(0x28, 15, 2, 1, 9), ""},
    };
    for (const refresh_case &c : cases) {
        image m;
        m.set(0x0, c.lower, c.upper);
        // The E bit here makes 0x10 the last pair.
        m.set(0x8, lower_nop, enc::upper(0x28, 15, 3, 2, 1) | e_bit);
        m.set(0x10, lower_nop, enc::upper(0x28, 15, 1, 3, 1));
        const std::string text = emit(m, 0);
        // The refresh must sit directly before the closing brace of pair 0's block.
        EXPECT_TRUE(contains(text, "); " + c.refresh + "}\nL_0008: ")) << c.name << "\n" << text;
        expect_compiles(text, c.name);
    }
}

TEST(EmitProgram, LastPairOfMicroMemoryJumpsBackToTheFirst)
{
    image m;
    m.end_at(0x8);
    const std::string text = emit(m, 0x3FF0);
    // Blocks come in address order, so the entry goto skips past L_0000 to the start.
    EXPECT_TRUE(contains(text, "    goto L_3FF0;\nL_0000: ")) << text;
    // 0x3FF8 + 8 = 0x4000, which wraps to pair 0, so the last block jumps to L_0000.
    EXPECT_TRUE(contains(text, "L_3FF8: { ++fl.t; }\n    goto L_0000;\n" + tail)) << text;
    expect_compiles(text, "wrap");
}

TEST(EmitProgram, DivideMakesEveryExitFlushQ)
{
    image m;
    m.set(0x00, vdiv(1, 2));
    m.set(0x08, ibne(1, 2, 0x08, 0x30));
    m.set(0x18, 0x60000000u);  // no translation
    m.end_at(0x20);
    m.set(0x30, jr(4));
    const std::string text = emit(m, 0);
    EXPECT_TRUE(contains(text, "fl.end_q(r, qb, ")) << text;
    for (const std::string exit :
         {"r.mac = lmac; r.status = lstatus; fl.flush_q(r); vu::interpret(1, 24u); return; ",
          "    if (ending) { r.mac = lmac; r.status = lstatus; fl.flush_q(r); r.tpc = 48u; return; }\n",
          "    r.mac = lmac; r.status = lstatus; fl.flush_q(r); vu::interpret(1, 64u);\n",
          "dispatch:\n    r.mac = lmac; r.status = lstatus; fl.flush_q(r); vu::interpret(1, jpc);\n"}) {
        EXPECT_TRUE(contains(text, exit)) << exit << "\n" << text;
    }
    expect_compiles(text, "divide");

    image no_divide;
    no_divide.set(0x0, lower_nop, mulq(15, 4, 4));
    no_divide.end_at(0x0);
    const std::string plain = emit(no_divide, 0);
    // Without a divide no exit flushes Q and no read syncs it.
    EXPECT_FALSE(contains(plain, "fl.flush_q")) << plain;
    EXPECT_FALSE(contains(plain, "fl.sync_q")) << plain;
}

TEST(EmitProgram, ExitsWriteFlagsFlushQAndWriteBackVIRegistersInThisOrder)
{
    image m;
    m.set(0x00, vdiv(1, 2));
    m.set(0x08, iadd(3, 1, 2));
    m.set(0x10, iadd(0, 4, 4));  // a write of vi0 only evaluates its value
    m.end_at(0x10);
    const std::string text = emit(m, 0);
    // Only the VI registers the program reads or writes are copied into locals at entry, in index
    // order.
    EXPECT_TRUE(contains(text, "    std::uint16_t i1 = r.vi[1];\n    std::uint16_t i2 = r.vi[2];\n"
                               "    std::uint16_t i3 = r.vi[3];\n    std::uint16_t i4 = r.vi[4];\n    goto L_0000;\n"))
        << text;
    EXPECT_TRUE(contains(text, "L_0008: { ++fl.t; set_vi(i3, i1 + i2); }\n")) << text;
    // A write of vi0 evaluates its value through drop_vi and is not stored.
    EXPECT_TRUE(contains(text, "L_0010: { ++fl.t; drop_vi(i4 + i4); ending = true; }\n")) << text;
    // vi0 never gets a local.
    EXPECT_FALSE(contains(text, "i0")) << text;
    for (const std::string exit :
         {"    if (ending) { r.mac = lmac; r.status = lstatus; fl.flush_q(r); r.vi[3] = i3; r.tpc = 32u; return; }\n",
          "    r.mac = lmac; r.status = lstatus; fl.flush_q(r); r.vi[3] = i3; vu::interpret(1, 32u);\n    return;\n",
          "dispatch:\n    r.mac = lmac; r.status = lstatus; fl.flush_q(r); r.vi[3] = i3; vu::interpret(1, jpc);\n"}) {
        EXPECT_TRUE(contains(text, exit)) << exit << "\n" << text;
    }
    expect_compiles(text, "exit order");
}

TEST(EmitProgram, CachedVectorRegistersAreLoadedAtEntryAndRefreshedAfterWrites)
{
    image m;
    m.set(0x0, lower_nop, add(15, 3, 1, 3));
    m.end_at(0x8);
    const std::string text = emit(m, 0);
    // VF registers the program uses are loaded into cached n locals at entry.
    EXPECT_TRUE(contains(text, "    v4u n1 = vfix(vload(r.vf[1]));\n    v4u n3 = vfix(vload(r.vf[3]));\n    goto L_0000;\n"))
        << text;
    // After the ADD writes vf3, the cached copy takes the new value from uv.
    EXPECT_TRUE(contains(text, "n3 = uv; }\n")) << text;
    expect_compiles(text, "cache");

    image empty;
    empty.end_at(0x0);
    // A program that uses no VF registers declares no vector locals.
    EXPECT_FALSE(contains(emit(empty, 0), "v4u")) << emit(empty, 0);
}

}  // namespace
