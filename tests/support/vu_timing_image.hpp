// Hand-built VU1 micro-memory images: encoders for the few instructions the timing and manifest
// tests place, and an image with a pair writer.
#pragma once

#include <cstdint>
#include <vector>

#include "support/vu1_encode.hpp"
#include "support/vu1_image.hpp"

namespace vu_timing_image {

inline constexpr std::uint32_t lane_x = 8, lane_y = 4, lane_z = 2, lane_w = 1, lanes_xyzw = 15;

using vu1_image::e_bit;
using vu1_image::i_bit;
using vu1_image::lower_nop;  // MOVE with dest 0 between vf00s
using vu1_image::upper_nop;  // special index 0x2F: no registers
using vu1_encode::lower_sub;
using vu1_encode::upper_special;

// Upper word from its fields.
constexpr std::uint32_t upper(std::uint32_t op, std::uint32_t dest, std::uint32_t ft,
                              std::uint32_t fs, std::uint32_t fd, std::uint32_t bc = 0)
{
    return vu1_encode::upper(op | bc, dest, ft, fs, fd);
}
// ADD vfd, vfs, vft over dest (a vector form).
constexpr std::uint32_t add(std::uint32_t fd, std::uint32_t fs, std::uint32_t ft,
                            std::uint32_t dest = lanes_xyzw)
{
    return upper(0x28, dest, ft, fs, fd);
}
// ADDbc vfd, vfs, vft.bc (a broadcast form; bc 0 x, 1 y, 2 z, 3 w).
constexpr std::uint32_t add_bc(std::uint32_t fd, std::uint32_t fs, std::uint32_t ft,
                               std::uint32_t bc, std::uint32_t dest = lanes_xyzw)
{
    return upper(0x00, dest, ft, fs, fd, bc);
}
// MULq vfd, vfs, Q: reads Q.
constexpr std::uint32_t mul_q(std::uint32_t fd, std::uint32_t fs, std::uint32_t dest = lanes_xyzw)
{
    return upper(0x1C, dest, 0, fs, fd);
}
// DIV Q, vfs.fsf, vft.ftf (lanes as numbers 0-3).
constexpr std::uint32_t div(std::uint32_t fs, std::uint32_t fsf, std::uint32_t ft, std::uint32_t ftf)
{
    return lower_sub(0x38, (ftf << 2) | fsf, ft, fs);
}
constexpr std::uint32_t sqrt(std::uint32_t ft, std::uint32_t ftf) { return lower_sub(0x39, ftf << 2, ft, 0); }
constexpr std::uint32_t rsqrt(std::uint32_t fs, std::uint32_t fsf, std::uint32_t ft, std::uint32_t ftf)
{
    return lower_sub(0x3A, (ftf << 2) | fsf, ft, fs);
}
inline constexpr std::uint32_t waitq = 0x800003BFu;

// Lower word of a plain opcode with register fields and an 11-bit immediate.
constexpr std::uint32_t lower_op(std::uint32_t opcode, std::uint32_t dest, std::uint32_t ft,
                                 std::uint32_t fs, std::int32_t imm11)
{
    return vu1_encode::lower(opcode, dest, ft, fs, static_cast<std::uint32_t>(imm11));
}
// A branch whose target is `pairs` pairs after the pair that follows it.
constexpr std::uint32_t branch(std::uint32_t opcode, std::int32_t pairs) { return lower_op(opcode, 0, 0, 0, pairs); }
inline constexpr std::uint32_t op_b = 0x20, op_bal = 0x21, op_jr = 0x24, op_jalr = 0x25, op_ibne = 0x29;

struct image {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x4000, 0);

    void put_word(std::uint32_t offset, std::uint32_t word)
    {
        for (std::uint32_t i = 0; i < 4; ++i) bytes[(offset + i) & 0x3FFF] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    image& put(std::uint32_t offset, std::uint32_t lower, std::uint32_t upper)
    {
        put_word(offset, lower);
        put_word(offset + 4, upper);
        return *this;
    }
    // NOP pairs over [from, to).
    image& nops(std::uint32_t from, std::uint32_t to)
    {
        for (std::uint32_t o = from; o < to; o += 8) put(o, lower_nop, upper_nop);
        return *this;
    }
};

}  // namespace vu_timing_image
