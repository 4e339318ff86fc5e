// Word encoders and the translation address for the tests of the multimedia, COP0/FPU and
// COP2/VU0 templates; their case tables are checked by templates_harness::expect_statements.
#pragma once

#include <cstdint>

#include "tests/codegen/templates_harness.hpp"

namespace templates_b_words {

constexpr std::uint32_t kAt = 0x00100040u;

// MMI (opcode 28) word by funct; the MMI0-3 sub-tables take their kind from sa.
constexpr std::uint32_t mmi_word(std::uint32_t funct, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                                 std::uint32_t sa = 0)
{
    return templates_harness::r_word(funct, rs, rt, rd, sa, 28);
}

// Coprocessor z word: format field, rt, rd (fs), sa (fd), funct.
constexpr std::uint32_t cop_word(std::uint32_t z, std::uint32_t format, std::uint32_t rt, std::uint32_t rd,
                                 std::uint32_t sa = 0, std::uint32_t funct = 0)
{
    return (16u + z) << 26 | format << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

// Single-precision FPU operation by funct with ft, fs, fd.
constexpr std::uint32_t fpu_word(std::uint32_t funct, std::uint32_t ft, std::uint32_t fs, std::uint32_t fd)
{
    return cop_word(1, 16, ft, fs, fd, funct);
}

// VU0 macro operation of the first table (funct below 60).
constexpr std::uint32_t vu_word(std::uint32_t funct, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs,
                                std::uint32_t fd)
{
    return 18u << 26 | 1u << 25 | dest << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
}

// VU0 macro operation of the second table by its 7-bit code.
constexpr std::uint32_t vu2_word(std::uint32_t code, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs)
{
    return vu_word(60u + (code & 3u), dest, ft, fs, code >> 2);
}

using templates_harness::expect_statements;  // the case tables of these tests, translated at kAt

}  // namespace templates_b_words
