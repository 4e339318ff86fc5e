// Encoders of the R5900 words that code-discovery tests build their hand-made programs from.
#pragma once

#include <cstdint>

namespace test_support::enc {

inline constexpr std::uint32_t nop = 0;
// Equal to jr(31): 31 << 21 | 8 = 0x03E00008.
inline constexpr std::uint32_t jr_ra = 0x03E00008u;
// SPECIAL funct 0x0C with a zero code field.
inline constexpr std::uint32_t syscall = 0x0000000Cu;
inline constexpr std::uint32_t eret = 0x42000018u;
inline constexpr std::uint32_t invalid = 19u << 26;  // opcode 19 decodes as nothing

// Packs an I-type word: opcode in bits 31 to 26, rs in 25 to 21, rt in 20 to 16 and imm in the low
// 16 bits. A negative imm keeps its two's-complement low half, so -16 gives 0xFFF0. rs and rt must
// be below 32, because they are not masked.
constexpr std::uint32_t imm_form(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}
// The opcode bits stay 0, which is the SPECIAL group that funct selects within.
constexpr std::uint32_t reg_form(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                                 std::uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// Branch offsets are in words, relative to the delay slot.
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::int32_t off) { return imm_form(4, rs, rt, off); }
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::int32_t off) { return imm_form(5, rs, rt, off); }
// REGIMM opcode 1, where rt = 16 selects BLTZAL.
constexpr std::uint32_t bltzal(std::uint32_t rs, std::int32_t off) { return imm_form(1, rs, 16, off); }
// Only bits 27 to 2 of target are encoded, so j(0x00100040) = 0x08040010; the upper 4 bits come
// from the delay slot at run time.
constexpr std::uint32_t j(std::uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFFu); }
constexpr std::uint32_t jal(std::uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFFu); }
constexpr std::uint32_t jr(std::uint32_t rs) { return reg_form(rs, 0, 0, 0, 8); }
// rd = 31, so the return address goes to ra.
constexpr std::uint32_t jalr(std::uint32_t rs) { return reg_form(rs, 0, 31, 0, 9); }
// Bits of imm above 0xFFFF are dropped by imm_form.
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return imm_form(15, 0, rt, static_cast<std::int32_t>(imm)); }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) { return imm_form(9, rs, rt, imm); }
// Takes imm unsigned because the ORI immediate is zero-extended; for example, 0xFFFF stays
// 0x0000FFFF.
constexpr std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm)
{
    return imm_form(13, rs, rt, static_cast<std::int32_t>(imm));
}
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) { return reg_form(rs, rt, rd, 0, 0x21); }
// sll(0, 0, 0) encodes to 0, the same word as nop.
constexpr std::uint32_t sll(std::uint32_t rd, std::uint32_t rt, std::uint32_t sa) { return reg_form(0, rt, rd, sa, 0); }
// The base register goes in the rs field and the signed offset in the immediate.
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t off, std::uint32_t base) { return imm_form(35, base, rt, off); }
// addiu sp, sp, -frame: a stack-frame prologue.
constexpr std::uint32_t prologue(std::int32_t frame) { return addiu(29, 29, -frame); }
// daddiu sp, sp, -frame: the 64-bit form of it.
constexpr std::uint32_t prologue64(std::int32_t frame) { return imm_form(25, 29, 29, -frame); }

}  // namespace test_support::enc
