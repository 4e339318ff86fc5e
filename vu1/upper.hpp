// Translation of the upper (FMAC) word of a VU1 instruction pair into C++ statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vu1 {

// One translated upper instruction: its compute and commit texts and the facts the emitter needs
// to keep its cache of normalised vector registers.
struct upper_op {
    std::string code;                   // computes the result into locals; before the lower text
    std::string post;                   // stores the result, enters flags; after the lower text
    std::int32_t dest = -1;             // VF register written (1-31), 32 for ACC, -1 for none
    std::uint32_t dest_mask = 0;        // lanes written (x 8, y 4, z 2, w 1); 0 when dest is -1
    bool result_in_uv = false;          // `uv` holds the stored value in every written lane
    std::vector<std::int32_t> sources;  // registers read through their cached copies (32 = ACC)
};

// Translates an upper word; the flag bits 31-25 play no part.
upper_op translate_upper(std::uint32_t word);

// The v4u literal that selects the lanes of a 4-bit mask (x 8, y 4, z 2, w 1).
std::string lane_mask_literal(std::uint32_t mask);

// Operand builders of the vector forms. Register 0 stands for the constant vector (0, 0, 0, 1.0).
std::string fmac_cached_operand(std::int32_t reg, upper_op& op);
std::string fmac_vector_operand(std::int32_t reg);
std::string fmac_lane_operand(std::int32_t reg, std::int32_t lane);

}  // namespace vu1
