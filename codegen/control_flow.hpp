// Control-flow translation: a branch, jump or call together with its delay slot becomes one brace
// block of the unit function; afterwards the step decides how execution falls through.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/decoder.hpp"
#include "codegen/unit_writer.hpp"

// The two flags of the unit writer's word loop.
struct loop_flags {
    bool fall_through = false;  // the last statements can continue at the next address
    bool slot_skip = false;     // the next word is a delay slot already translated in its block
};

// True when the word at the address carries a jump26 link site whose target field is patched at
// run time (the site is linked, or the source is not relocatable).
bool is_runtime_linked_jump(const unit_writer& writer, std::uint32_t address);

// Translates the transfer at insn.address with its delay slot: the budget charge, the block and
// the fall-through past the slot. Sets both loop flags.
void translate_transfer(unit_writer& writer, const instruction& insn, loop_flags& flags);

// A direct or runtime call of target followed by the check that it came back to return_address.
std::string call_expr(unit_writer& writer, std::uint32_t target, std::uint32_t return_address);

// The C++ condition under which a branch is taken. Throws std::runtime_error
// "no condition for <kind>" for a kind without one.
std::string branch_condition(const instruction& insn);

// The statement that continues execution at target from the transfer at from: a goto inside the
// unit, a tail call into another unit, or dispatch; backward targets test for preemption first.
std::string jump_expr(unit_writer& writer, std::uint32_t target, std::uint32_t from);
