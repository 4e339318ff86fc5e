// Encoders of single VU1 lower and upper instruction words, field by field.
#pragma once

#include <cstdint>

namespace vu1_encode {

// Lower word with a plain opcode (bits 31-25); `low` fills bits 10-0.
constexpr std::uint32_t lower(std::uint32_t opcode, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs,
                              std::uint32_t low = 0)
{
    return (opcode << 25) | ((dest & 15u) << 21) | ((ft & 31u) << 16) | ((fs & 31u) << 11) | (low & 0x7FFu);
}

// Lower word of opcode 0x40 with a function below 0x3C and a destination VI register id.
constexpr std::uint32_t lower_function(std::uint32_t function, std::uint32_t id, std::uint32_t it,
                                       std::uint32_t is, std::uint32_t imm5 = 0)
{
    const std::uint32_t bits_10_6 = function == 0x32 ? (imm5 & 31u) : (id & 15u);
    return lower(0x40, 0, it, is, (bits_10_6 << 6) | function);
}

// Lower word of opcode 0x40 selecting a sub-code (0x00-0x7F) through functions 0x3C-0x3F.
constexpr std::uint32_t lower_sub(std::uint32_t sub, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs)
{
    return lower(0x40, dest, ft, fs, ((sub >> 2) << 6) | 0x3Cu | (sub & 3u));
}

// Lower word with fsf (bits 22-21) and ftf (bits 24-23) lane selectors.
constexpr std::uint32_t lower_sub_lanes(std::uint32_t sub, std::uint32_t fsf, std::uint32_t ftf, std::uint32_t ft,
                                        std::uint32_t fs)
{
    return lower_sub(sub, ((ftf & 3u) << 2) | (fsf & 3u), ft, fs);
}

// Upper word with a plain opcode (bits 5-0) and destination fd.
constexpr std::uint32_t upper(std::uint32_t opcode, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs,
                              std::uint32_t fd)
{
    return ((dest & 15u) << 21) | ((ft & 31u) << 16) | ((fs & 31u) << 11) | ((fd & 31u) << 6) | (opcode & 63u);
}

// Upper word of a special opcode by its special index (fd * 4 + bc).
constexpr std::uint32_t upper_special(std::uint32_t index, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs)
{
    return upper(0x3Cu | (index & 3u), dest, ft, fs, index >> 2);
}

}  // namespace vu1_encode
