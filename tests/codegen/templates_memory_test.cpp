// Statement texts of the loads and stores: access functions, argument order, register-0 rules
// and the address text with its displacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/codegen/templates_harness.hpp"

namespace {

using namespace templates_harness;

constexpr std::uint32_t kAt = 0x00100200u;

// The address text is the base register's low word plus the 16-bit displacement as an unsigned
// literal. A negative displacement is written as its magnitude subtracted, so -32768 gives "-
// 32768u", and zero adds nothing. A base of r0 is written as the literal 0u, not as a register
// read.
TEST(MemoryTemplates, AddressText)
{
    expect_statements({
        {"base r0, displacement -4", i_word(35, 0, 2, -4), "set32(c.r[2], ld32((0u - 4u)));"},
        {"displacement 0", i_word(35, 29, 2, 0), "set32(c.r[2], ld32((c.r[29].w[0])));"},
        {"positive displacement", i_word(35, 29, 2, 0x7FFF), "set32(c.r[2], ld32((c.r[29].w[0] + 32767u)));"},
        {"most negative displacement", i_word(35, 29, 2, -32768),
         "set32(c.r[2], ld32((c.r[29].w[0] - 32768u)));"},
    }, kAt);
}

// Signed byte and halfword loads sign-extend through a cast and assign sd[0]. The unsigned ones,
// lwu and ld assign the zero-extended value to d[0]. Only lw goes through set32.
TEST(MemoryTemplates, ExtendingLoads)
{
    expect_statements({
        {"lb", i_word(32, 4, 2, 1), "c.r[2].sd[0] = static_cast<std::int8_t>(ld8((c.r[4].w[0] + 1u)));"},
        {"lbu", i_word(36, 4, 2, 1), "c.r[2].d[0] = ld8((c.r[4].w[0] + 1u));"},
        {"lh", i_word(33, 4, 2, 2), "c.r[2].sd[0] = static_cast<std::int16_t>(ld16((c.r[4].w[0] + 2u)));"},
        {"lhu", i_word(37, 4, 2, 2), "c.r[2].d[0] = ld16((c.r[4].w[0] + 2u));"},
        {"lw", i_word(35, 4, 2, 4), "set32(c.r[2], ld32((c.r[4].w[0] + 4u)));"},
        {"lwu", i_word(39, 4, 2, 4), "c.r[2].d[0] = ld32((c.r[4].w[0] + 4u));"},
        {"ld", i_word(55, 4, 2, 8), "c.r[2].d[0] = ld64((c.r[4].w[0] + 8u));"},
    }, kAt);
}

// A destination of r0 drops the value with a void cast but keeps the ld call, so the memory access
// still happens. Because only the access width is left, the signed and unsigned variants of one
// width give identical text.
TEST(MemoryTemplates, ExtendingLoadsIntoRegisterZeroKeepTheAccess)
{
    expect_statements({
        {"lb", i_word(32, 4, 0, 1), "(void)ld8((c.r[4].w[0] + 1u));"},
        {"lbu", i_word(36, 4, 0, 1), "(void)ld8((c.r[4].w[0] + 1u));"},
        {"lh", i_word(33, 4, 0, 2), "(void)ld16((c.r[4].w[0] + 2u));"},
        {"lhu", i_word(37, 4, 0, 2), "(void)ld16((c.r[4].w[0] + 2u));"},
        {"lw", i_word(35, 4, 0, 4), "(void)ld32((c.r[4].w[0] + 4u));"},
        {"lwu", i_word(39, 4, 0, 4), "(void)ld32((c.r[4].w[0] + 4u));"},
        {"ld", i_word(55, 4, 0, 8), "(void)ld64((c.r[4].w[0] + 8u));"},
    }, kAt);
}

// The unaligned helpers take the destination register object first and the address second. Unlike
// the aligned loads above, a destination of r0 yields no statement at all, so no access is
// performed.
TEST(MemoryTemplates, UnalignedLoadsPutTheRegisterFirst)
{
    expect_statements({
        {"lwl", i_word(34, 4, 2, 3), "lwl(c.r[2], (c.r[4].w[0] + 3u));"},
        {"lwr", i_word(38, 4, 2, 0), "lwr(c.r[2], (c.r[4].w[0]));"},
        {"ldl", i_word(26, 4, 2, 7), "ldl(c.r[2], (c.r[4].w[0] + 7u));"},
        {"ldr", i_word(27, 4, 2, -1), "ldr(c.r[2], (c.r[4].w[0] - 1u));"},
        {"lwl into r0", i_word(34, 4, 0, 3), ""},
        {"lwr into r0", i_word(38, 4, 0, 0), ""},
        {"ldl into r0", i_word(26, 4, 0, 7), ""},
        {"ldr into r0", i_word(27, 4, 0, 0), ""},
    }, kAt);
}

// Quadword loads mask the address down to a 16-byte boundary with & ~15u before calling ld128. A
// destination of r0 or vf0 loads into a block-local Reg128 scratch, so the access stays while the
// register is untouched. Floating registers have no register-zero rule: lwc1 into f0 writes
// c.f[0].
TEST(MemoryTemplates, QuadwordAndCoprocessorLoads)
{
    expect_statements({
        {"lq", i_word(30, 29, 16, 32), "ld128((c.r[29].w[0] + 32u) & ~15u, c.r[16]);"},
        {"lq into r0", i_word(30, 29, 0, 32), "{ Reg128 scratch; ld128((c.r[29].w[0] + 32u) & ~15u, scratch); }"},
        {"lqc2", i_word(54, 4, 3, -16), "ld128((c.r[4].w[0] - 16u) & ~15u, c.vu0.vf[3]);"},
        {"lqc2 into vf0", i_word(54, 4, 0, 0), "{ Reg128 scratch; ld128((c.r[4].w[0]) & ~15u, scratch); }"},
        {"lwc1", i_word(49, 4, 12, 4), "c.f[12] = ld32((c.r[4].w[0] + 4u));"},
        {"lwc1 into f0", i_word(49, 4, 0, 4), "c.f[0] = ld32((c.r[4].w[0] + 4u));"},
    }, kAt);
}

// Narrow stores truncate the low word with a cast. Plain sw and sd of r0 substitute the literal 0u
// or 0ull. The unaligned and quadword stores of r0 or vf0 instead pass the register object itself.
// A base of r0 again becomes the literal 0u in the address text.
TEST(MemoryTemplates, Stores)
{
    expect_statements({
        {"sb", i_word(40, 4, 2, 1), "st8((c.r[4].w[0] + 1u), static_cast<std::uint8_t>(c.r[2].w[0]));"},
        {"sh", i_word(41, 4, 2, 2), "st16((c.r[4].w[0] + 2u), static_cast<std::uint16_t>(c.r[2].w[0]));"},
        {"sw", i_word(43, 4, 2, 4), "st32((c.r[4].w[0] + 4u), c.r[2].w[0]);"},
        {"sw of r0", i_word(43, 29, 0, -4), "st32((c.r[29].w[0] - 4u), 0u);"},
        {"sd", i_word(63, 4, 2, 8), "st64((c.r[4].w[0] + 8u), c.r[2].d[0]);"},
        {"sd of r0", i_word(63, 4, 0, 8), "st64((c.r[4].w[0] + 8u), 0ull);"},
        {"swl", i_word(42, 4, 2, 3), "swl(c.r[2], (c.r[4].w[0] + 3u));"},
        {"swr", i_word(46, 4, 2, 0), "swr(c.r[2], (c.r[4].w[0]));"},
        {"sdl", i_word(44, 4, 2, 7), "sdl(c.r[2], (c.r[4].w[0] + 7u));"},
        {"sdr of r0", i_word(45, 4, 0, 0), "sdr(c.r[0], (c.r[4].w[0]));"},
        {"sq", i_word(31, 29, 16, 16), "st128((c.r[29].w[0] + 16u) & ~15u, c.r[16]);"},
        {"sq of r0", i_word(31, 29, 0, 0), "st128((c.r[29].w[0]) & ~15u, c.r[0]);"},
        {"sqc2", i_word(62, 4, 5, 16), "st128((c.r[4].w[0] + 16u) & ~15u, c.vu0.vf[5]);"},
        {"sqc2 of vf0", i_word(62, 4, 0, 0), "st128((c.r[4].w[0]) & ~15u, c.vu0.vf[0]);"},
        {"swc1", i_word(57, 0, 1, -8), "st32((0u - 8u), c.f[1]);"},
    }, kAt);
}

}  // namespace
