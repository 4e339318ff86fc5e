// Hand-built VU1 micro-memory images and encoders of the instructions the VU1 tests use, built
// on the field encoders of vu1_encode.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "support/vu1_encode.hpp"

namespace vu1_image {

inline constexpr std::uint32_t memory_size = 0x4000;
inline constexpr std::uint32_t i_bit = 0x80000000u;
inline constexpr std::uint32_t e_bit = 0x40000000u;

// Upper NOP (special index 47) and lower NOP (MOVE with no lanes).
inline constexpr std::uint32_t upper_nop = 0x000002FFu;
inline constexpr std::uint32_t lower_nop = 0x8000033Cu;

// A micro-memory image whose every pair is a lower NOP and an upper NOP (upper flags add).
struct image {
    std::vector<std::uint8_t> bytes;

    image() : bytes(memory_size, 0)
    {
        for (std::uint32_t o = 0; o < memory_size; o += 8) set(o, lower_nop, upper_nop);
    }

    void set_word(std::uint32_t offset, std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i) bytes[(offset + i) % memory_size] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    void set(std::uint32_t offset, std::uint32_t lower, std::uint32_t upper = upper_nop)
    {
        set_word(offset, lower);
        set_word(offset + 4, upper);
    }
    void set_lower(std::uint32_t offset, std::uint32_t lower) { set_word(offset, lower); }
    void set_upper(std::uint32_t offset, std::uint32_t upper) { set_word(offset + 4, upper); }
    void end_at(std::uint32_t offset) { set_word(offset + 4, upper_nop | e_bit); }
};

// Signed pair offset of a branch at pc to target.
inline std::uint32_t branch_field(std::uint32_t pc, std::uint32_t target)
{
    const std::int32_t pairs = (static_cast<std::int32_t>(target) - static_cast<std::int32_t>(pc) - 8) / 8;
    return static_cast<std::uint32_t>(pairs) & 0x7FF;
}

inline std::uint32_t b(std::uint32_t pc, std::uint32_t target)
{
    return vu1_encode::lower(0x20, 0, 0, 0, branch_field(pc, target));
}
inline std::uint32_t bal(std::uint32_t it, std::uint32_t pc, std::uint32_t target)
{
    return vu1_encode::lower(0x21, 0, it, 0, branch_field(pc, target));
}
inline std::uint32_t jr(std::uint32_t is) { return vu1_encode::lower(0x24, 0, 0, is); }
inline std::uint32_t jalr(std::uint32_t it, std::uint32_t is) { return vu1_encode::lower(0x25, 0, it, is); }
// Integer branches: opcode 0x28 IBEQ, 0x29 IBNE, 0x2C IBLTZ, 0x2D IBGTZ, 0x2E IBLEZ, 0x2F IBGEZ.
inline std::uint32_t ibranch(std::uint32_t opcode, std::uint32_t is, std::uint32_t it, std::uint32_t pc,
                             std::uint32_t target)
{
    return vu1_encode::lower(opcode, 0, it, is, branch_field(pc, target));
}
inline std::uint32_t ibeq(std::uint32_t is, std::uint32_t it, std::uint32_t pc, std::uint32_t target)
{
    return ibranch(0x28, is, it, pc, target);
}
inline std::uint32_t ibne(std::uint32_t is, std::uint32_t it, std::uint32_t pc, std::uint32_t target)
{
    return ibranch(0x29, is, it, pc, target);
}
inline std::uint32_t iaddiu(std::uint32_t it, std::uint32_t is, std::uint32_t imm15)
{
    return vu1_encode::lower(0x08, imm15 >> 11, it, is, imm15);
}
// IADD id, is, it (lower opcode 0x40, function 0x30).
inline std::uint32_t iadd(std::uint32_t id, std::uint32_t is, std::uint32_t it)
{
    return vu1_encode::lower_function(0x30, id, it, is);
}
// DIV q, vf[fs].x, vf[ft].x (sub-code 0x38).
inline std::uint32_t vdiv(std::uint32_t fs, std::uint32_t ft) { return vu1_encode::lower_sub(0x38, 0, ft, fs); }
// FCAND vi01, imm24 (opcode 0x12).
inline std::uint32_t fcand(std::uint32_t imm24) { return 0x24000000u | (imm24 & 0xFFFFFF); }
// Upper MULq vf[fd] = vf[fs] * Q on the lanes of dest (opcode 0x1C).
inline std::uint32_t mulq(std::uint32_t dest, std::uint32_t fd, std::uint32_t fs)
{
    return vu1_encode::upper(0x1C, dest, 0, fs, fd);
}
// Upper ADD vf[fd] = vf[fs] + vf[ft] on the lanes of dest (opcode 0x28).
inline std::uint32_t add(std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft)
{
    return vu1_encode::upper(0x28, dest, ft, fs, fd);
}

}  // namespace vu1_image
