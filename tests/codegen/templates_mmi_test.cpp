// Statement texts of the HI/LO moves, the multiplies and divides of both pipelines and the
// multimedia instructions.
#include "tests/codegen/templates_b_words.hpp"

namespace {

using namespace templates_b_words;
using templates_harness::r_word;

// Each case expects a list of statement lines, and an empty list means the word produces nothing.
// mfhi, mflo, mthi and mtlo use lane d[0] of hi or lo, while the "1" forms use lane d[1]. Reading
// into r0 produces nothing. Writing from r0 stores the literal 0ull instead of reading the
// register.
TEST(MmiTemplates, HiLoLaneMoves)
{
    expect_statements({
        {"mfhi", r_word(16, 0, 0, 3), {"c.r[3].d[0] = c.hi.d[0];"}},
        {"mflo", r_word(18, 0, 0, 3), {"c.r[3].d[0] = c.lo.d[0];"}},
        {"mfhi1 reads pipeline 1", mmi_word(16, 0, 0, 4), {"c.r[4].d[0] = c.hi.d[1];"}},
        {"mflo1 reads pipeline 1", mmi_word(18, 0, 0, 4), {"c.r[4].d[0] = c.lo.d[1];"}},
        {"mfhi into r0", r_word(16, 0, 0, 0), {}},
        {"mflo1 into r0", mmi_word(18, 0, 0, 0), {}},
        {"mthi", r_word(17, 5, 0, 0), {"c.hi.d[0] = c.r[5].d[0];"}},
        {"mtlo of r0", r_word(19, 0, 0, 0), {"c.lo.d[0] = 0ull;"}},
        {"mthi1", mmi_word(17, 5, 0, 0), {"c.hi.d[1] = c.r[5].d[0];"}},
        {"mtlo1", mmi_word(19, 6, 0, 0), {"c.lo.d[1] = c.r[6].d[0];"}},
    }, kAt);
}

// A multiply is a runtime call taking the pipeline index (0 or 1) and the two low words, with an
// r0 operand replaced by 0u. When rd is not zero, a second line copies the lo lane of that same
// pipeline into rd, so rd 0 leaves only the call. madd1 and maddu1 reuse the madd and maddu
// helpers with pipeline 1.
TEST(MmiTemplates, MultiplyCopiesLoOfItsPipeline)
{
    expect_statements({
        {"mult into r0", r_word(24, 4, 5, 0), {"mmi::mult(c, 0, c.r[4].w[0], c.r[5].w[0]);"}},
        {"mult into r3", r_word(24, 4, 5, 3),
         {"mmi::mult(c, 0, c.r[4].w[0], c.r[5].w[0]);", "c.r[3].d[0] = c.lo.d[0];"}},
        {"multu of r0", r_word(25, 0, 5, 3), {"mmi::multu(c, 0, 0u, c.r[5].w[0]);", "c.r[3].d[0] = c.lo.d[0];"}},
        {"madd", mmi_word(0, 4, 5, 3), {"mmi::madd(c, 0, c.r[4].w[0], c.r[5].w[0]);", "c.r[3].d[0] = c.lo.d[0];"}},
        {"maddu is pipeline 0", mmi_word(1, 4, 0, 3), {"mmi::maddu(c, 0, c.r[4].w[0], 0u);", "c.r[3].d[0] = c.lo.d[0];"}},
        {"mult1", mmi_word(24, 4, 5, 3), {"mmi::mult(c, 1, c.r[4].w[0], c.r[5].w[0]);", "c.r[3].d[0] = c.lo.d[1];"}},
        {"multu1 into r0", mmi_word(25, 4, 5, 0), {"mmi::multu(c, 1, c.r[4].w[0], c.r[5].w[0]);"}},
        {"madd1 is madd of pipeline 1", mmi_word(32, 4, 5, 7),
         {"mmi::madd(c, 1, c.r[4].w[0], c.r[5].w[0]);", "c.r[7].d[0] = c.lo.d[1];"}},
        {"maddu1", mmi_word(33, 4, 5, 7), {"mmi::maddu(c, 1, c.r[4].w[0], c.r[5].w[0]);", "c.r[7].d[0] = c.lo.d[1];"}},
    }, kAt);
}

// Divides emit only the helper call, even when the word carries a non-zero rd field, and a divisor
// of r0 becomes 0u. The parallel divides pass whole register objects, so r0 is passed as c.r[0].
// pdivw and pdivbw share a funct and differ only in the fifth mmi_word field, 13 against 29.
TEST(MmiTemplates, DivideWritesNoGeneralRegister)
{
    expect_statements({
        {"div with an rd field", r_word(26, 4, 5, 3), {"mmi::div(c, 0, c.r[4].w[0], c.r[5].w[0]);"}},
        {"divu by r0", r_word(27, 4, 0, 0), {"mmi::divu(c, 0, c.r[4].w[0], 0u);"}},
        {"div1", mmi_word(26, 4, 5, 3), {"mmi::div(c, 1, c.r[4].w[0], c.r[5].w[0]);"}},
        {"divu1", mmi_word(27, 4, 5, 0), {"mmi::divu(c, 1, c.r[4].w[0], c.r[5].w[0]);"}},
        {"pdivw", mmi_word(9, 4, 5, 6, 13), {"mmi::pdivw(c, c.r[4], c.r[5]);"}},
        {"pdivbw", mmi_word(9, 4, 5, 0, 29), {"mmi::pdivbw(c, c.r[4], c.r[5]);"}},
        {"pdivuw of r0", mmi_word(41, 0, 5, 6, 13), {"mmi::pdivuw(c, c.r[0], c.r[5]);"}},
    }, kAt);
}

// pmfhi and pmflo copy the full 128-bit hi or lo register and vanish when rd is r0. pmthi of r0
// copies c.r[0] with no zero substituted. pmfhl passes its fifth field as an unsigned format
// literal and is dropped for rd r0. pmthl has no destination and always emits.
TEST(MmiTemplates, WholeRegisterHiLoMoves)
{
    expect_statements({
        {"pmfhi", mmi_word(9, 0, 0, 6, 8), {"c.r[6] = c.hi;"}},
        {"pmflo", mmi_word(9, 0, 0, 6, 9), {"c.r[6] = c.lo;"}},
        {"pmfhi into r0", mmi_word(9, 0, 0, 0, 8), {}},
        {"pmthi of r0 passes the register", mmi_word(41, 0, 0, 0, 8), {"c.hi = c.r[0];"}},
        {"pmtlo", mmi_word(41, 4, 0, 0, 9), {"c.lo = c.r[4];"}},
        {"pmfhl with its format", mmi_word(48, 0, 0, 6, 3), {"mmi::pmfhl(c, c.r[6], 3u);"}},
        {"pmfhl into r0", mmi_word(48, 0, 0, 0, 4), {}},
        {"pmthl", mmi_word(49, 4, 0, 0, 0), {"mmi::pmthl(c, c.r[4]);"}},
    }, kAt);
}

// Most of these emit the helper named by the lowercased kind, with rd first. The single-source
// forms pass only rt (ppac5, pabsw, prot3w) or only rs (plzcw), and the variable shifts keep the
// rd, rs, rt order. Immediate shifts pass the fifth field as the count, for example 31u for psraw,
// and qfsrv adds c.sa. Every destination of r0 drops the statement.
TEST(MmiTemplates, PlainOperationsTakeTheKindNameInLowerCase)
{
    expect_statements({
        {"paddw", mmi_word(8, 4, 5, 6, 0), {"mmi::paddw(c.r[6], c.r[4], c.r[5]);"}},
        {"paddw into r0 writes nothing", mmi_word(8, 4, 5, 0, 0), {}},
        {"ppac5 (two registers)", mmi_word(8, 4, 5, 6, 31), {"mmi::ppac5(c.r[6], c.r[5]);"}},
        {"padsbh", mmi_word(40, 4, 5, 6, 4), {"mmi::padsbh(c.r[6], c.r[4], c.r[5]);"}},
        {"pabsw reads rt", mmi_word(40, 4, 5, 6, 1), {"mmi::pabsw(c.r[6], c.r[5]);"}},
        {"pextub", mmi_word(40, 4, 5, 6, 26), {"mmi::pextub(c.r[6], c.r[4], c.r[5]);"}},
        {"psllvw passes rd, rs, rt", mmi_word(9, 1, 2, 3, 2), {"mmi::psllvw(c.r[3], c.r[1], c.r[2]);"}},
        {"psravw passes rd, rs, rt", mmi_word(41, 1, 2, 3, 3), {"mmi::psravw(c.r[3], c.r[1], c.r[2]);"}},
        {"pcpyld", mmi_word(9, 0, 2, 3, 14), {"mmi::pcpyld(c.r[3], c.r[0], c.r[2]);"}},
        {"prot3w", mmi_word(9, 1, 2, 3, 31), {"mmi::prot3w(c.r[3], c.r[2]);"}},
        {"pnor", mmi_word(41, 1, 2, 3, 19), {"mmi::pnor(c.r[3], c.r[1], c.r[2]);"}},
        {"pexcw into r0", mmi_word(41, 1, 2, 0, 30), {}},
        {"plzcw reads rs", mmi_word(4, 4, 5, 6), {"mmi::plzcw(c.r[6], c.r[4]);"}},
        {"plzcw into r0", mmi_word(4, 4, 5, 0), {}},
        {"psllh", mmi_word(52, 0, 5, 6, 3), {"mmi::psllh(c.r[6], c.r[5], 3u);"}},
        {"psraw", mmi_word(63, 0, 5, 6, 31), {"mmi::psraw(c.r[6], c.r[5], 31u);"}},
        {"psrlw into r0", mmi_word(62, 0, 5, 0, 1), {}},
        {"qfsrv", mmi_word(40, 4, 5, 6, 27), {"mmi::qfsrv(c.r[6], c.r[4], c.r[5], c.sa);"}},
        {"qfsrv into r0", mmi_word(40, 4, 5, 0, 27), {}},
    }, kAt);
}

// These helpers also update hi and lo, so a destination of r0 cannot simply drop them. Each emits
// a block declaring Reg128 scratch and passes scratch as the destination when rd is 0, otherwise
// c.r[rd]. Subtracting variants reuse the adding helper with a flag: true for pmsubw and phmsbh,
// and mode 0, 1 or 2 for pmulth, pmaddh and pmsubh. Sources of r0 are passed as c.r[0].
TEST(MmiTemplates, HiLoWritersUseScratchForRegisterZero)
{
    expect_statements({
        {"pmaddw into r0", mmi_word(9, 4, 5, 0, 0),
         {"{ Reg128 scratch; mmi::pmaddw(c, scratch, c.r[4], c.r[5], false); }"}},
        {"pmaddw into r7", mmi_word(9, 4, 5, 7, 0),
         {"{ Reg128 scratch; mmi::pmaddw(c, c.r[7], c.r[4], c.r[5], false); }"}},
        {"pmsubw", mmi_word(9, 4, 5, 7, 4), {"{ Reg128 scratch; mmi::pmaddw(c, c.r[7], c.r[4], c.r[5], true); }"}},
        {"phmadh", mmi_word(9, 4, 5, 0, 17), {"{ Reg128 scratch; mmi::phmadh(c, scratch, c.r[4], c.r[5], false); }"}},
        {"phmsbh", mmi_word(9, 4, 5, 7, 21), {"{ Reg128 scratch; mmi::phmadh(c, c.r[7], c.r[4], c.r[5], true); }"}},
        {"pmulth", mmi_word(9, 4, 5, 7, 28), {"{ Reg128 scratch; mmi::pmulth(c, c.r[7], c.r[4], c.r[5], 0); }"}},
        {"pmaddh", mmi_word(9, 4, 5, 0, 16), {"{ Reg128 scratch; mmi::pmulth(c, scratch, c.r[4], c.r[5], 1); }"}},
        {"pmsubh", mmi_word(9, 4, 5, 7, 20), {"{ Reg128 scratch; mmi::pmulth(c, c.r[7], c.r[4], c.r[5], 2); }"}},
        {"pmultw", mmi_word(9, 4, 5, 0, 12), {"{ Reg128 scratch; mmi::pmultw(c, scratch, c.r[4], c.r[5]); }"}},
        {"pmadduw", mmi_word(41, 4, 5, 7, 0), {"{ Reg128 scratch; mmi::pmadduw(c, c.r[7], c.r[4], c.r[5]); }"}},
        {"pmultuw of r0", mmi_word(41, 0, 0, 0, 12), {"{ Reg128 scratch; mmi::pmultuw(c, scratch, c.r[0], c.r[0]); }"}},
    }, kAt);
}

}  // namespace
