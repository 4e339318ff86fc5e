// Hand-built VU1 micro-memory images: encoders for the few instructions the timing and manifest
// tests place, and an image with a pair writer.
#pragma once

#include <cstdint>
#include <vector>

namespace vu_timing_image {

inline constexpr std::uint32_t lane_x = 8, lane_y = 4, lane_z = 2, lane_w = 1, lanes_xyzw = 15;
inline constexpr std::uint32_t i_bit = 0x80000000u;
inline constexpr std::uint32_t e_bit = 0x40000000u;

inline constexpr std::uint32_t upper_nop = 0x000002FFu;  // special index 0x2F: no registers
inline constexpr std::uint32_t lower_nop = 0x8000033Cu;  // MOVE with dest 0 between vf00s

// Upper word from its fields.
constexpr std::uint32_t upper(std::uint32_t op, std::uint32_t dest, std::uint32_t ft,
                              std::uint32_t fs, std::uint32_t fd, std::uint32_t bc = 0)
{
    return dest << 21 | ft << 16 | fs << 11 | fd << 6 | op | bc;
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
// A special upper operation by its index fd * 4 + bc.
constexpr std::uint32_t upper_special(std::uint32_t index, std::uint32_t dest, std::uint32_t ft,
                                      std::uint32_t fs)
{
    return dest << 21 | ft << 16 | fs << 11 | (index >> 2) << 6 | 0x3C | (index & 3);
}

// Lower special form by sub-code.
constexpr std::uint32_t lower_sub(std::uint32_t code, std::uint32_t dest, std::uint32_t ft,
                                  std::uint32_t fs)
{
    return 0x80000000u | dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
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
    return opcode << 25 | dest << 21 | ft << 16 | fs << 11 | (static_cast<std::uint32_t>(imm11) & 0x7FF);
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
