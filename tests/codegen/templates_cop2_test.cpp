// Statement texts of the COP2 transfers and the VU0 macro instructions.
#include "tests/codegen/templates_b_words.hpp"

namespace {

using namespace templates_b_words;

constexpr std::uint32_t kInterlock = 1u;

// Each transfer case is a COP2 word whose third argument is the EE register and fourth the VU0
// register. A destination of r0 or vf0 drops the copy. In qmfc2 and qmtc2, only bit 0 of the word
// adds a vu0_wait(c) before the copy, or alone when the copy is dropped; the cfc2 and ctc2 cases
// never wait. cfc2 of register 15 or below reads vi directly, while 21 goes through the cfc2
// helper. ctc2 to 16 goes through ctc2, and ctc2 to vi0 is still written.
TEST(Cop2Templates, TransfersBetweenEeAndVu0)
{
    // Each case is translated alone at kAt and must give exactly its statements, one per line; an
    // empty list means the instruction writes nothing at all.
    expect_statements({
        {"qmfc2", cop_word(2, 1, 8, 2), {"c.r[8] = c.vu0.vf[2];"}},
        {"qmfc2 interlocked", cop_word(2, 1, 8, 2) | kInterlock, {"vu0_wait(c);", "c.r[8] = c.vu0.vf[2];"}},
        {"qmfc2 into r0", cop_word(2, 1, 0, 2), {}},
        {"qmfc2 waits on bit 0 only", cop_word(2, 1, 8, 2, 0, 2), {"c.r[8] = c.vu0.vf[2];"}},
        {"qmfc2 interlocked into r0 only waits", cop_word(2, 1, 0, 2) | kInterlock, {"vu0_wait(c);"}},
        {"qmtc2", cop_word(2, 5, 8, 2), {"c.vu0.vf[2] = c.r[8];"}},
        {"qmtc2 of r0 copies the register", cop_word(2, 5, 0, 2), {"c.vu0.vf[2] = c.r[0];"}},
        {"qmtc2 to vf0 writes nothing", cop_word(2, 5, 8, 0), {}},
        {"qmtc2 interlocked to vf0 only waits", cop_word(2, 5, 8, 0) | kInterlock, {"vu0_wait(c);"}},
        {"cfc2 of a vi register", cop_word(2, 2, 8, 5), {"set32(c.r[8], c.vu0.vi[5]);"}},
        {"cfc2 of a control register", cop_word(2, 2, 8, 21), {"set32(c.r[8], cfc2(c, 21u));"}},
        {"cfc2 interlock bit does not wait", cop_word(2, 2, 8, 15) | kInterlock, {"set32(c.r[8], c.vu0.vi[15]);"}},
        {"cfc2 into r0", cop_word(2, 2, 0, 21), {}},
        {"ctc2 to vi0 still sets it", cop_word(2, 6, 8, 0), {"vu::set_vi(c.vu0, 0u, c.r[8].w[0]);"}},
        {"ctc2 of r0 to vi15", cop_word(2, 6, 0, 15) | kInterlock, {"vu::set_vi(c.vu0, 15u, 0u);"}},
        {"ctc2 to a control register", cop_word(2, 6, 8, 16), {"ctc2(c, 16u, c.r[8].w[0]);"}},
    }, kAt);
}

TEST(Cop2Templates, BroadcastQAndIForms)
{
    // Destination masks other than 15 (7 and 3 below) are passed through unchanged, and a vf0
    // destination is still emitted.
    expect_statements({
        {"vaddbc x", vu_word(0, 15, 3, 2, 1), {"vu::addbc(c.vu0, 15u, 1u, 2u, c.vu0.vf[3].w[0]);"}},
        {"vsubbc w", vu_word(7, 8, 3, 2, 1), {"vu::subbc(c.vu0, 8u, 1u, 2u, c.vu0.vf[3].w[3]);"}},
        {"vmaddbc y", vu_word(9, 1, 4, 5, 6), {"vu::maddbc(c.vu0, 1u, 6u, 5u, c.vu0.vf[4].w[1]);"}},
        {"vmsubbc z", vu_word(14, 15, 0, 2, 1), {"vu::msubbc(c.vu0, 15u, 1u, 2u, c.vu0.vf[0].w[2]);"}},
        {"vmaxbc", vu_word(16, 15, 3, 2, 1), {"vu::maxbc(c.vu0, 15u, 1u, 2u, c.vu0.vf[3].w[0]);"}},
        {"vminibc", vu_word(21, 15, 3, 2, 1), {"vu::minibc(c.vu0, 15u, 1u, 2u, c.vu0.vf[3].w[1]);"}},
        {"vmulbc", vu_word(27, 15, 3, 2, 1), {"vu::mulbc(c.vu0, 15u, 1u, 2u, c.vu0.vf[3].w[3]);"}},
        {"vmulq", vu_word(28, 15, 3, 2, 1), {"vu::mulbc(c.vu0, 15u, 1u, 2u, c.vu0.q);"}},
        {"vaddq", vu_word(32, 7, 3, 2, 1), {"vu::addbc(c.vu0, 7u, 1u, 2u, c.vu0.q);"}},
        {"vmaddq", vu_word(33, 15, 3, 2, 1), {"vu::maddbc(c.vu0, 15u, 1u, 2u, c.vu0.q);"}},
        {"vsubq", vu_word(36, 15, 3, 2, 1), {"vu::subbc(c.vu0, 15u, 1u, 2u, c.vu0.q);"}},
        {"vmsubq", vu_word(37, 15, 3, 2, 1), {"vu::msubbc(c.vu0, 15u, 1u, 2u, c.vu0.q);"}},
        {"vmaxi", vu_word(29, 15, 3, 2, 1), {"vu::maxbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vmuli", vu_word(30, 15, 3, 2, 1), {"vu::mulbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vminii", vu_word(31, 15, 3, 2, 1), {"vu::minibc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vaddi", vu_word(34, 15, 3, 2, 1), {"vu::addbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vmaddi", vu_word(35, 15, 3, 2, 1), {"vu::maddbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vsubi", vu_word(38, 15, 3, 2, 1), {"vu::subbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vmsubi", vu_word(39, 15, 3, 2, 1), {"vu::msubbc(c.vu0, 15u, 1u, 2u, c.vu0.i);"}},
        {"vadd into vf0 is the runtime's", vu_word(40, 15, 3, 2, 0), {"vu::add(c.vu0, 15u, 0u, 2u, 3u);"}},
        {"vmadd", vu_word(41, 15, 3, 2, 1), {"vu::madd(c.vu0, 15u, 1u, 2u, 3u);"}},
        {"vmul", vu_word(42, 15, 3, 2, 1), {"vu::mul(c.vu0, 15u, 1u, 2u, 3u);"}},
        {"vmax", vu_word(43, 15, 3, 2, 1), {"vu::max(c.vu0, 15u, 1u, 2u, 3u);"}},
        {"vsub", vu_word(44, 3, 3, 2, 1), {"vu::sub(c.vu0, 3u, 1u, 2u, 3u);"}},
        {"vmsub", vu_word(45, 15, 3, 2, 1), {"vu::msub(c.vu0, 15u, 1u, 2u, 3u);"}},
        {"vmini", vu_word(47, 15, 3, 2, 1), {"vu::mini(c.vu0, 15u, 1u, 2u, 3u);"}},
    }, kAt);
}

// Accumulator forms carry no fd, so the call passes dest, fs and the scalar. The lane is again the
// function's low two bits: 2 gives w[2], 11 gives w[3], 13 gives w[1]. vopmula, vopmsub and vclip
// omit dest even when it is nonzero (14 here).
TEST(Cop2Templates, AccumulatorForms)
{
    expect_statements({
        {"vaddabc z", vu2_word(2, 15, 3, 2), {"vu::addabc(c.vu0, 15u, 2u, c.vu0.vf[3].w[2]);"}},
        {"vsubabc", vu2_word(4, 15, 3, 2), {"vu::subabc(c.vu0, 15u, 2u, c.vu0.vf[3].w[0]);"}},
        {"vmaddabc w", vu2_word(11, 15, 3, 2), {"vu::maddabc(c.vu0, 15u, 2u, c.vu0.vf[3].w[3]);"}},
        {"vmsubabc", vu2_word(13, 15, 3, 2), {"vu::msubabc(c.vu0, 15u, 2u, c.vu0.vf[3].w[1]);"}},
        {"vmulabc", vu2_word(24, 15, 3, 2), {"vu::mulabc(c.vu0, 15u, 2u, c.vu0.vf[3].w[0]);"}},
        {"vmulaq", vu2_word(28, 15, 3, 2), {"vu::mulabc(c.vu0, 15u, 2u, c.vu0.q);"}},
        {"vaddaq", vu2_word(32, 15, 3, 2), {"vu::addabc(c.vu0, 15u, 2u, c.vu0.q);"}},
        {"vmaddaq", vu2_word(33, 15, 3, 2), {"vu::maddabc(c.vu0, 15u, 2u, c.vu0.q);"}},
        {"vsubaq", vu2_word(36, 15, 3, 2), {"vu::subabc(c.vu0, 15u, 2u, c.vu0.q);"}},
        {"vmsubaq", vu2_word(37, 15, 3, 2), {"vu::msubabc(c.vu0, 15u, 2u, c.vu0.q);"}},
        {"vmulai", vu2_word(30, 15, 3, 2), {"vu::mulabc(c.vu0, 15u, 2u, c.vu0.i);"}},
        {"vaddai", vu2_word(34, 15, 3, 2), {"vu::addabc(c.vu0, 15u, 2u, c.vu0.i);"}},
        {"vmaddai", vu2_word(35, 15, 3, 2), {"vu::maddabc(c.vu0, 15u, 2u, c.vu0.i);"}},
        {"vsubai", vu2_word(38, 15, 3, 2), {"vu::subabc(c.vu0, 15u, 2u, c.vu0.i);"}},
        {"vmsubai", vu2_word(39, 15, 3, 2), {"vu::msubabc(c.vu0, 15u, 2u, c.vu0.i);"}},
        {"vadda", vu2_word(40, 15, 3, 2), {"vu::adda(c.vu0, 15u, 2u, 3u);"}},
        {"vmadda", vu2_word(41, 15, 3, 2), {"vu::madda(c.vu0, 15u, 2u, 3u);"}},
        {"vmula", vu2_word(42, 15, 3, 2), {"vu::mula(c.vu0, 15u, 2u, 3u);"}},
        {"vsuba", vu2_word(44, 6, 3, 2), {"vu::suba(c.vu0, 6u, 2u, 3u);"}},
        {"vmsuba", vu2_word(45, 15, 3, 2), {"vu::msuba(c.vu0, 15u, 2u, 3u);"}},
        {"vopmula has no dest", vu2_word(46, 14, 3, 2), {"vu::opmula(c.vu0, 2u, 3u);"}},
        {"vopmsub has no dest", vu_word(46, 14, 3, 2, 1), {"vu::opmsub(c.vu0, 1u, 2u, 3u);"}},
        {"vclip", vu2_word(31, 14, 3, 2), {"vu::clip(c.vu0, 2u, 3u);"}},
    }, kAt);
}

// Functions 16-19 map to itof and 20-23 to ftoi with fixed-point shifts 0, 4, 12 and 15 in that
// order. These calls pass dest, ft, fs, unlike the arithmetic forms, which put fs before ft. vnop
// writes nothing.
TEST(Cop2Templates, ConversionsAndMovesPassDestFtFs)
{
    expect_statements({
        {"vitof0", vu2_word(16, 15, 3, 2), {"vu::itof(c.vu0, 15u, 3u, 2u, 0);"}},
        {"vitof4", vu2_word(17, 15, 3, 2), {"vu::itof(c.vu0, 15u, 3u, 2u, 4);"}},
        {"vitof12", vu2_word(18, 15, 3, 2), {"vu::itof(c.vu0, 15u, 3u, 2u, 12);"}},
        {"vitof15", vu2_word(19, 15, 3, 2), {"vu::itof(c.vu0, 15u, 3u, 2u, 15);"}},
        {"vftoi0", vu2_word(20, 15, 3, 2), {"vu::ftoi(c.vu0, 15u, 3u, 2u, 0);"}},
        {"vftoi4", vu2_word(21, 15, 3, 2), {"vu::ftoi(c.vu0, 15u, 3u, 2u, 4);"}},
        {"vftoi12", vu2_word(22, 15, 3, 2), {"vu::ftoi(c.vu0, 15u, 3u, 2u, 12);"}},
        {"vftoi15", vu2_word(23, 1, 3, 2), {"vu::ftoi(c.vu0, 1u, 3u, 2u, 15);"}},
        {"vabs", vu2_word(29, 15, 3, 2), {"vu::abs(c.vu0, 15u, 3u, 2u);"}},
        {"vmove", vu2_word(48, 12, 3, 2), {"vu::move(c.vu0, 12u, 3u, 2u);"}},
        {"vmr32", vu2_word(49, 15, 3, 2), {"vu::mr32(c.vu0, 15u, 3u, 2u);"}},
        {"vnop", vu2_word(47, 0, 0, 0), {}},
    }, kAt);
}

// viaddi takes a 5-bit signed immediate from the fd slot and writes to it: 15 stays 15, 31 becomes
// 31 - 32 = -1, and 16 becomes -16. vmtir picks its lane from dest's low two bits: 0b0010 gives
// w[2]. Register fields are masked to four bits: 19, 18, 17 become 3, 2, 1, and 31 becomes 15.
TEST(Cop2Templates, IntegerUnit)
{
    // it 3, is 2, id 1 unless the case says otherwise.
    expect_statements({
        {"viadd", vu_word(48, 0, 3, 2, 1), {"vu::set_vi(c.vu0, 1u, c.vu0.vi[2] + c.vu0.vi[3]);"}},
        {"visub into vi0", vu_word(49, 0, 3, 2, 0), {"vu::set_vi(c.vu0, 0u, c.vu0.vi[2] - c.vu0.vi[3]);"}},
        {"viand", vu_word(52, 0, 3, 2, 1), {"vu::set_vi(c.vu0, 1u, c.vu0.vi[2] & c.vu0.vi[3]);"}},
        {"vior of vi0", vu_word(53, 0, 3, 0, 1), {"vu::set_vi(c.vu0, 1u, c.vu0.vi[0] | c.vu0.vi[3]);"}},
        {"viaddi positive", vu_word(50, 0, 3, 2, 15), {"vu::set_vi(c.vu0, 3u, c.vu0.vi[2] + 15);"}},
        {"viaddi -1", vu_word(50, 0, 3, 2, 31), {"vu::set_vi(c.vu0, 3u, c.vu0.vi[2] + -1);"}},
        {"viaddi -16", vu_word(50, 0, 3, 2, 16), {"vu::set_vi(c.vu0, 3u, c.vu0.vi[2] + -16);"}},
        {"vmtir", vu2_word(60, 0b0010, 3, 2), {"vu::set_vi(c.vu0, 3u, c.vu0.vf[2].w[2]);"}},
        {"vmtir from fsf 3", vu2_word(60, 0b0011, 3, 2), {"vu::set_vi(c.vu0, 3u, c.vu0.vf[2].w[3]);"}},
        {"vmfir", vu2_word(61, 15, 3, 2), {"vu::mfir(c.vu0, 15u, 3u, 2u);"}},
        // Only 16 VI registers exist: a stray top bit of a register field must not index past them.
        {"viadd with top bits set", vu_word(48, 0, 19, 18, 17), {"vu::set_vi(c.vu0, 1u, c.vu0.vi[2] + c.vu0.vi[3]);"}},
        {"vlqi with the top bit of is", vu2_word(52, 15, 3, 18),
         {"lqc2_vu(c, 15u, 3u, c.vu0.vi[2]); vu::set_vi(c.vu0, 2u, c.vu0.vi[2] + 1u);"}},
        {"vmfir with the top bit of is", vu2_word(61, 15, 3, 31), {"vu::mfir(c.vu0, 15u, 3u, 15u);"}},
    }, kAt);
}

// Increment forms load or store before bumping the address register, while decrement forms lower
// it first so the access uses the new value. The stores take their address from the ft/it field
// (3) and their data from fs (2). For vilwr, the first set dest bit counted from x picks the
// halfword: 4 gives lane 1 and 12 gives lane 0. viswr instead tests every lane at run time through
// vu::lane.
TEST(Cop2Templates, IntegerAddressedLoadsAndStores)
{
    // ft/it 3, fs/is 2.
    expect_statements({
        {"vlqi", vu2_word(52, 15, 3, 2),
         {"lqc2_vu(c, 15u, 3u, c.vu0.vi[2]); vu::set_vi(c.vu0, 2u, c.vu0.vi[2] + 1u);"}},
        {"vsqi", vu2_word(53, 15, 3, 2),
         {"sqc2_vu(c, 15u, 2u, c.vu0.vi[3]); vu::set_vi(c.vu0, 3u, c.vu0.vi[3] + 1u);"}},
        {"vlqd", vu2_word(54, 8, 3, 2),
         {"vu::set_vi(c.vu0, 2u, c.vu0.vi[2] - 1u); lqc2_vu(c, 8u, 3u, c.vu0.vi[2]);"}},
        {"vsqd", vu2_word(55, 15, 3, 2),
         {"vu::set_vi(c.vu0, 3u, c.vu0.vi[3] - 1u); sqc2_vu(c, 15u, 2u, c.vu0.vi[3]);"}},
        {"vilwr y", vu2_word(62, 4, 3, 2),
         {"{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr(c.vu0.vi[2]) + 4u * 1u, 2); "
          "vu::set_vi(c.vu0, 3u, v); }"}},
        {"vilwr x and y reads x", vu2_word(62, 12, 3, 2),
         {"{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr(c.vu0.vi[2]) + 4u * 0u, 2); "
          "vu::set_vi(c.vu0, 3u, v); }"}},
        {"vilwr w", vu2_word(62, 1, 3, 2),
         {"{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr(c.vu0.vi[2]) + 4u * 3u, 2); "
          "vu::set_vi(c.vu0, 3u, v); }"}},
        // No field selected: the read stays inside the addressed quadword.
        {"vilwr without a field", vu2_word(62, 0, 3, 2),
         {"{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr(c.vu0.vi[2]) + 4u * 0u, 2); "
          "vu::set_vi(c.vu0, 3u, v); }"}},
        {"viswr", vu2_word(63, 5, 3, 2),
         {"for (int k = 0; k < 4; ++k) if (vu::lane(5u, k)) { const std::uint32_t v = c.vu0.vi[3]; "
          "__builtin_memcpy(vu0_data() + vu0_addr(c.vu0.vi[2]) + 4u * k, &v, 4); }"}},
    }, kAt);
}

// In vdiv, 0b0001 gives fsf 1 and ftf 0, and vrsqrt's 0b0110 gives fsf 2 and ftf 1. vrinit and
// vrxor keep 23 bits of R. The vcallms address is imm15 times 8: 0x10 gives 128, and 0x7FFF gives
// 32767 * 8 = 262136. vcallmsr scales cmsar0 the same way, and vwaitq writes nothing.
TEST(Cop2Templates, DivideRandomAndMicroSubroutines)
{
    // dest bits 21-22 are fsf, 23-24 ftf: dest 0b1110 gives fsf 2 and ftf 3.
    expect_statements({
        {"vdiv", vu2_word(56, 0b1110, 3, 2), {"vu::div(c.vu0, c.vu0.vf[2].w[2], c.vu0.vf[3].w[3]);"}},
        {"vdiv of vf0", vu2_word(56, 0b0001, 0, 0), {"vu::div(c.vu0, c.vu0.vf[0].w[1], c.vu0.vf[0].w[0]);"}},
        {"vsqrt takes ft.ftf", vu2_word(57, 0b1001, 3, 2), {"vu::sqrt(c.vu0, c.vu0.vf[3].w[2]);"}},
        {"vrsqrt", vu2_word(58, 0b0110, 3, 2), {"vu::rsqrt(c.vu0, c.vu0.vf[2].w[2], c.vu0.vf[3].w[1]);"}},
        {"vwaitq", vu2_word(59, 0, 0, 0), {}},
        {"vrnext", vu2_word(64, 9, 3, 0),
         {"c.vu0.r = vu::rand_next(c.vu0.r); vu::apply(c.vu0, 9u, 3u, [&](int) { return c.vu0.r | fp::kOne; });"}},
        {"vrget", vu2_word(65, 15, 4, 0), {"vu::apply(c.vu0, 15u, 4u, [&](int) { return c.vu0.r | fp::kOne; });"}},
        {"vrinit", vu2_word(66, 0b0001, 0, 2), {"c.vu0.r = c.vu0.vf[2].w[1] & 0x7FFFFFu;"}},
        {"vrxor", vu2_word(67, 0b0011, 0, 5), {"c.vu0.r = (c.vu0.r ^ c.vu0.vf[5].w[3]) & 0x7FFFFFu;"}},
        {"vcallms", vu_word(56, 0, 0, 0, 0) | 0x10u << 6, {"vcallms(c, 128u);"}},
        {"vcallms at the top", vu_word(56, 0, 0, 0, 0) | 0x7FFFu << 6, {"vcallms(c, 262136u);"}},
        // Bits 21-24 lie above imm15 and are not part of the address.
        {"vcallms with stray bits above imm15", vu_word(56, 15, 0, 0, 0) | 0x10u << 6, {"vcallms(c, 128u);"}},
        {"vcallmsr", vu_word(57, 0, 0, 0, 0), {"vcallms(c, c.vu0.cmsar0 * 8u);"}},
    }, kAt);
}

}  // namespace
