// Statement texts of the COP0 instructions, the moves to and from the FPU and the
// single-precision arithmetic and comparisons.
#include "tests/codegen/templates_b_words.hpp"

namespace {

using namespace templates_b_words;

// Format 0 reads and format 4 writes. Format 16 picks the operation by funct: 1, 2, 6 and 8 are
// the TLB kinds, and 56 and 57 switch interrupts. A write into r0 produces no statement, and
// reading r0 becomes the constant 0u.
TEST(Cop0Templates, MovesTlbAndInterrupts)
{
    // Because the words are translated at kAt, the TLB stops show 0x00100040u as their address.
    expect_statements({
        {"mfc0", cop_word(0, 0, 8, 12), {"set32(c.r[8], mfc0(c, 12u, 0u));"}},
        {"mfc0 passes the select field", cop_word(0, 0, 8, 25, 0, 3), {"set32(c.r[8], mfc0(c, 25u, 3u));"}},
        // Bits 3-10 are reserved; only bits 0-2 select.
        {"mfc0 with stray bits above the select", cop_word(0, 0, 8, 25, 31, 0x3B), {"set32(c.r[8], mfc0(c, 25u, 3u));"}},
        {"mfc0 into r0 reads nothing", cop_word(0, 0, 0, 12, 0, 1), {}},
        {"mtc0", cop_word(0, 4, 8, 12), {"mtc0(c, 12u, c.r[8].w[0]);"}},
        {"mtc0 of r0 passes no select", cop_word(0, 4, 0, 9, 0, 7), {"mtc0(c, 9u, 0u);"}},
        {"tlbr", cop_word(0, 16, 0, 0, 0, 1), {"stop(c, 0x00100040u, \"Tlbr\");"}},
        {"tlbwi has no return", cop_word(0, 16, 0, 0, 0, 2), {"stop(c, 0x00100040u, \"Tlbwi\");"}},
        {"tlbwr", cop_word(0, 16, 0, 0, 0, 6), {"stop(c, 0x00100040u, \"Tlbwr\");"}},
        {"tlbp", cop_word(0, 16, 0, 0, 0, 8), {"stop(c, 0x00100040u, \"Tlbp\");"}},
        {"ei", cop_word(0, 16, 0, 0, 0, 56), {"set_interrupts(c, true);"}},
        {"di", cop_word(0, 16, 0, 0, 0, 57), {"set_interrupts(c, false);"}},
    }, kAt);
}

// With the second context field set, the code is translated as module code. The address is then
// written as an offset from the run-time base B, not as a fixed constant.
TEST(Cop0Templates, TlbStopNamesTheModuleAddress)
{
    const templates_harness::context module{nullptr, true};
    EXPECT_EQ(templates_harness::translate(cop_word(0, 16, 0, 0, 0, 2), 0x40u, module),
              templates_harness::line("stop(c, (B + 0x00000040u), \"Tlbwi\");"));
}

// The format field picks the move: 0 is mfc1, 4 is mtc1, 2 is cfc1 and 6 is ctc1. As with COP0,
// writes to r0 are dropped and reads of r0 become 0u.
TEST(FpuTemplates, MovesBetweenRegisterFiles)
{
    expect_statements({
        {"mfc1", cop_word(1, 0, 8, 2), {"set32(c.r[8], c.f[2]);"}},
        {"mfc1 into r0", cop_word(1, 0, 0, 2), {}},
        {"mtc1", cop_word(1, 4, 8, 2), {"c.f[2] = c.r[8].w[0];"}},
        {"mtc1 of r0 into f0", cop_word(1, 4, 0, 0), {"c.f[0] = 0u;"}},
        {"cfc1", cop_word(1, 2, 8, 31), {"set32(c.r[8], cfc1(c, 31u));"}},
        {"cfc1 into r0", cop_word(1, 2, 0, 31), {}},
        {"ctc1", cop_word(1, 6, 8, 31), {"ctc1(c, 31u, c.r[8].w[0]);"}},
    }, kAt);
}

// div.s and rsqrt.s go through runtime calls that receive fd as a register number instead of
// assigning c.f directly. The accumulator forms read or write c.facc. cvt.s.w uses format 20 with
// funct 32, so it is built with cop_word.
TEST(FpuTemplates, Arithmetic)
{
    // ft 3, fs 2, fd 1 unless the case says otherwise.
    expect_statements({
        {"add.s", fpu_word(0, 3, 2, 1), {"c.f[1] = fp::add(c.f[2], c.f[3]);"}},
        {"sub.s", fpu_word(1, 3, 2, 1), {"c.f[1] = fp::sub(c.f[2], c.f[3]);"}},
        {"mul.s", fpu_word(2, 3, 2, 1), {"c.f[1] = fp::mul(c.f[2], c.f[3]);"}},
        {"max.s", fpu_word(40, 3, 2, 1), {"c.f[1] = fp::max(c.f[2], c.f[3]);"}},
        {"min.s", fpu_word(41, 3, 2, 1), {"c.f[1] = fp::min(c.f[2], c.f[3]);"}},
        {"div.s passes fd as a number", fpu_word(3, 3, 2, 1), {"fpu_div(c, 1u, c.f[2], c.f[3]);"}},
        {"rsqrt.s passes fd as a number", fpu_word(22, 3, 2, 17), {"fpu_rsqrt(c, 17u, c.f[2], c.f[3]);"}},
        {"sqrt.s takes ft", fpu_word(4, 3, 2, 1), {"c.f[1] = fp::sqrt(c.f[3]);"}},
        {"abs.s", fpu_word(5, 3, 2, 1), {"c.f[1] = c.f[2] & fp::kAbs;"}},
        {"mov.s", fpu_word(6, 3, 2, 1), {"c.f[1] = c.f[2];"}},
        {"neg.s", fpu_word(7, 3, 2, 1), {"c.f[1] = c.f[2] ^ fp::kSign;"}},
        {"cvt.w.s", fpu_word(36, 3, 2, 1), {"c.f[1] = fp::cvt_w_s(c.f[2]);"}},
        {"cvt.s.w", cop_word(1, 20, 0, 2, 1, 32), {"c.f[1] = fp::cvt_s_w(c.f[2]);"}},
        {"adda.s", fpu_word(24, 3, 2, 1), {"c.facc = fp::add(c.f[2], c.f[3]);"}},
        {"suba.s", fpu_word(25, 3, 2, 1), {"c.facc = fp::sub(c.f[2], c.f[3]);"}},
        {"mula.s", fpu_word(26, 3, 2, 1), {"c.facc = fp::mul(c.f[2], c.f[3]);"}},
        {"madd.s", fpu_word(28, 3, 2, 1), {"c.f[1] = fp::add(c.facc, fp::mul(c.f[2], c.f[3]));"}},
        {"msub.s", fpu_word(29, 3, 2, 1), {"c.f[1] = fp::sub(c.facc, fp::mul(c.f[2], c.f[3]));"}},
        {"madda.s", fpu_word(30, 3, 2, 1), {"c.facc = fp::add(c.facc, fp::mul(c.f[2], c.f[3]));"}},
        {"msuba.s", fpu_word(31, 3, 2, 1), {"c.facc = fp::sub(c.facc, fp::mul(c.f[2], c.f[3]));"}},
        {"register 0 is written like any other", fpu_word(0, 0, 0, 0), {"c.f[0] = fp::add(c.f[0], c.f[0]);"}},
    }, kAt);
}

// fd is 0 in every case because a comparison writes only the condition, not an f register.
TEST(FpuTemplates, Comparisons)
{
    // c.f always gives false. The other comparisons compare the fp::key values of fs (2) and ft
    // (3).
    expect_statements({
        {"c.f", fpu_word(48, 3, 2, 0), {"fpu_compare(c, false);"}},
        {"c.eq", fpu_word(50, 3, 2, 0), {"fpu_compare(c, fp::key(c.f[2]) == fp::key(c.f[3]));"}},
        {"c.lt", fpu_word(52, 3, 2, 0), {"fpu_compare(c, fp::key(c.f[2]) < fp::key(c.f[3]));"}},
        {"c.le", fpu_word(54, 3, 2, 0), {"fpu_compare(c, fp::key(c.f[2]) <= fp::key(c.f[3]));"}},
    }, kAt);
}

}  // namespace
