// Translation of the lower word of a VU1 instruction pair into C++ statements.
#pragma once

#include <cstdint>
#include <string>

namespace vu1 {

// One translated lower instruction and the facts about it that the program emitter needs.
struct lower_op {
    std::string code;            // statement text; empty when nothing is to be done
    std::int32_t vf_dest = -1;   // VF register written (1-31), or -1; vf00 is never reported
    std::uint8_t is_branch = 0;  // B, BAL, IBEQ, IBNE, IBLTZ, IBGTZ, IBLEZ, IBGEZ
    std::uint8_t is_jump = 0;    // JR, JALR
    std::uint32_t target = 0;    // branch target pair offset, wrapped into micro memory; else 0
    std::uint8_t supported = 1;  // 0 when the encoding is left to the interpreter
};

// Translates `word`, the lower word of the pair at byte offset `pc` (a multiple of 8 below 0x4000).
lower_op translate_lower(std::uint32_t word, std::uint32_t pc);

// Copies the lanes selected by `mask` (x 8, y 4, z 2, w 1) from the 16 bytes at `ptr` into `reg`.
std::string emit_vf_load(std::uint32_t mask, const std::string& reg, const std::string& ptr);

// Copies the lanes selected by `mask` from `reg` into the 16 bytes at `ptr`.
std::string emit_vf_store(std::uint32_t mask, const std::string& ptr, const std::string& reg);

}  // namespace vu1
