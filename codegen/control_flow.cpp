// Control-flow translation: branches, jumps and calls with their delay slots.
#include "codegen/control_flow.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "codegen/runtime_names.hpp"
#include "codegen/templates.hpp"

namespace {

using kind = instruction_kind;

// How a branch kind's condition is formed.
enum class condition_form { sign_lt, sign_ge, sign_le, sign_gt, equal, not_equal, fixed };

// One row per branch kind. branch_condition finds a kind's row here and builds its C++ condition
// from the form. fixed_text is filled only for the fixed form and stays empty for the others.
struct condition_row {
    kind k;
    condition_form form;
    std::string_view fixed_text;  // for condition_form::fixed
};

// Likely and linking variants share their base kind's form, because the difference between them
// lies in the block template, not in the condition. branch_condition searches this table in order,
// and any kind missing from it makes that function throw.
constexpr std::array condition_table{
    condition_row{kind::Bltz, condition_form::sign_lt, {}},
    condition_row{kind::Bltzl, condition_form::sign_lt, {}},
    condition_row{kind::Bltzal, condition_form::sign_lt, {}},
    condition_row{kind::Bltzall, condition_form::sign_lt, {}},
    condition_row{kind::Bgez, condition_form::sign_ge, {}},
    condition_row{kind::Bgezl, condition_form::sign_ge, {}},
    condition_row{kind::Bgezal, condition_form::sign_ge, {}},
    condition_row{kind::Bgezall, condition_form::sign_ge, {}},
    condition_row{kind::Blez, condition_form::sign_le, {}},
    condition_row{kind::Blezl, condition_form::sign_le, {}},
    condition_row{kind::Bgtz, condition_form::sign_gt, {}},
    condition_row{kind::Bgtzl, condition_form::sign_gt, {}},
    condition_row{kind::Beq, condition_form::equal, {}},
    condition_row{kind::Beql, condition_form::equal, {}},
    condition_row{kind::Bne, condition_form::not_equal, {}},
    condition_row{kind::Bnel, condition_form::not_equal, {}},
    condition_row{kind::Bc0f, condition_form::fixed, rt::kCop0False},
    condition_row{kind::Bc0fl, condition_form::fixed, rt::kCop0False},
    condition_row{kind::Bc0t, condition_form::fixed, rt::kCop0True},
    condition_row{kind::Bc0tl, condition_form::fixed, rt::kCop0True},
    condition_row{kind::Bc1f, condition_form::fixed, rt::kFpuFalse},
    condition_row{kind::Bc1fl, condition_form::fixed, rt::kFpuFalse},
    condition_row{kind::Bc1t, condition_form::fixed, rt::kFpuTrue},
    condition_row{kind::Bc1tl, condition_form::fixed, rt::kFpuTrue},
    condition_row{kind::Bc2f, condition_form::fixed, rt::kVu0False},
    condition_row{kind::Bc2fl, condition_form::fixed, rt::kVu0False},
    condition_row{kind::Bc2t, condition_form::fixed, rt::kVu0True},
    condition_row{kind::Bc2tl, condition_form::fixed, rt::kVu0True},
};

// Appends the slot's statements to `captured`, or the stop for a slot that cannot be translated
// there. The caller's buffer lives on its stack, so the statements need no string of their own.
void capture_slot(unit_writer& writer, const instruction& slot, fmt::memory_buffer& captured)
{
    // Three kinds of slot become a stop statement with the reason kUnsupportedSlot instead of
    // being translated: a slot that is Invalid, one that is itself a transfer with a delay slot,
    // and a Syscall. An Invalid slot is also what translate_transfer passes when i + 4 is not a
    // code word.
    if (slot.kind == kind::Invalid || has_delay_slot(slot.kind) || slot.kind == kind::Syscall) {
        fmt::format_to(std::back_inserter(captured), FMT_COMPILE(rt::kStop), address_expr(writer, slot.address),
                       rt::kUnsupportedSlot);
        return;
    }
    // While writer.capture points at the buffer, translate_instruction appends to it instead of to
    // the unit text. It is reset on the exception path as well, because a pointer left behind
    // would send later statements into a buffer that no longer exists.
    writer.capture = &captured;
    try {
        translate_instruction(writer, slot);
    } catch (...) {
        writer.capture = nullptr;
        throw;
    }
    writer.capture = nullptr;
}

// "c.r[31].sd[0] = ..." with the return address of the transfer at i, for the kinds that link.
std::string return_link(const unit_writer& writer, std::uint32_t i)
{
    // i + 8 is the address after the delay slot. A linking transfer at 0x00100000 stores
    // 0x00100008, sign-extended by the kLink cast.
    return format_text(FMT_COMPILE(rt::kLink), address_expr(writer, i + 8));
}

// Branches and calls can continue after their block: a branch when it is not taken, a call once it
// returns. Jumps and Jr always leave through their block.
bool falls_through(flow_class cls)
{
    return cls == flow_class::branch || cls == flow_class::branch_likely || cls == flow_class::call ||
           cls == flow_class::call_register;
}

// The target is read at run time from the instruction word itself. kLinkedJumpTarget combines the
// top four bits of self + 4 with the 26-bit field shifted left by 2. For example, self 0x00100000
// with field 0x00040000 gives 0x00000000 | 0x00100000 = 0x00100000. Jal also links, calls and
// checks the return to insn.address + 8; the other kind sets pc and dispatches.
void emit_runtime_linked_block(unit_writer& writer, const instruction& insn, std::string_view slot)
{
    const std::string self = address_expr(writer, insn.address);
    const std::string target = format_text(FMT_COMPILE(rt::kLinkedJumpTarget), self, self);
    if (insn.kind == kind::Jal) {
        emit_format(writer, FMT_COMPILE(rt::kLinkedJalBlock), target, return_link(writer, insn.address), slot,
                    address_expr(writer, insn.address + 8));
        return;
    }
    emit_format(writer, FMT_COMPILE(rt::kLinkedJumpBlock), target, slot);
}

// A Jr through register 31 is treated as a return: it sets pc and leaves the unit function. Any
// other register goes through kJrBlock. With start 0x00100000 and size 0x1000, t = 0x00100010
// passes the unsigned range test and reads entries[4]. A nonzero entry re-enters this function's
// switch; a t below start wraps to a large value and falls through to dispatch.
void emit_jr_block(unit_writer& writer, const instruction& insn, std::string_view slot)
{
    const std::uint32_t rs = field_rs(insn);
    if (rs == 31) {
        emit_format(writer, FMT_COMPILE(rt::kReturnBlock), reg_w(31), slot);
        return;
    }
    const std::string start = address_expr(writer, writer.unit_start);
    emit_format(writer, FMT_COMPILE(rt::kJrBlock), reg_w(rs), slot, start, unit_size(writer),
                entries_name(writer, unit_index(writer, writer.unit_start)), start);
}

// t is read from rs before the link is written, so a Jalr whose rd equals rs still jumps to the
// old value. When rd is 0, no link statement is emitted.
void emit_jalr_block(unit_writer& writer, const instruction& insn, std::string_view slot)
{
    const std::uint32_t rd = field_rd(insn);
    const std::string ret = address_expr(writer, insn.address + 8);
    const std::string link = rd == 0 ? std::string() : format_text(FMT_COMPILE(rt::kLinkRd), rd, ret);
    emit_format(writer, FMT_COMPILE(rt::kJalrBlock), reg_w(field_rs(insn)), link, slot, ret);
}

// Linking branches, Jal, Jr and Jalr are picked by kind; the remaining kinds are picked by flow
// class. In each block the condition is stored in t before the slot statements run, so a slot that
// writes a register used by the condition does not change the outcome. A linking branch writes its
// link whether or not the branch is taken.
void emit_transfer_block(unit_writer& writer, const instruction& insn, std::string_view slot)
{
    const std::uint32_t i = insn.address;
    switch (insn.kind) {
    case kind::Bltzal:
    case kind::Bgezal:
        emit_format(writer, FMT_COMPILE(rt::kLinkingBranchBlock), branch_condition(insn), return_link(writer, i),
                    slot, call_expr(writer, branch_target(insn), i + 8));
        return;
    case kind::Bltzall:
    case kind::Bgezall:
        emit_format(writer, FMT_COMPILE(rt::kLinkingLikelyBlock), branch_condition(insn), return_link(writer, i),
                    slot, call_expr(writer, branch_target(insn), i + 8));
        return;
    case kind::Jal:
        emit_format(writer, FMT_COMPILE(rt::kJalBlock), return_link(writer, i), slot,
                    call_expr(writer, branch_target(insn), i + 8));
        return;
    case kind::Jr:
        emit_jr_block(writer, insn, slot);
        return;
    case kind::Jalr:
        emit_jalr_block(writer, insn, slot);
        return;
    default:
        break;
    }
    // An ordinary branch runs its slot in every case and jumps only when taken. A likely branch
    // (kLikelyBlock) places the slot inside the if, so the slot runs only when the branch is
    // taken.
    switch (flow_class_of(insn.kind)) {
    case flow_class::branch:
        emit_format(writer, FMT_COMPILE(rt::kBranchBlock), branch_condition(insn), slot,
                    jump_expr(writer, branch_target(insn), i));
        return;
    case flow_class::branch_likely:
        emit_format(writer, FMT_COMPILE(rt::kLikelyBlock), branch_condition(insn), slot,
                    jump_expr(writer, branch_target(insn), i));
        return;
    case flow_class::jump:
        // J is the only kind of the jump class handled here; any other jump-class kind that
        // reaches this point ends in the throw below.
        if (insn.kind == kind::J) {
            emit_format(writer, FMT_COMPILE(rt::kJumpBlock), slot, jump_expr(writer, branch_target(insn), i));
            return;
        }
        break;
    default:
        break;
    }
    throw std::runtime_error("unexpected control flow");
}

// Makes the continuation after the slot explicit when the loop cannot simply go on with i + 8:
// the slot carries a label (it is translated again) or lies outside the unit.
void fall_through_past_slot(unit_writer& writer, std::uint32_t i, loop_flags& flags)
{
    // When the slot carries no label and lies inside the unit, the word loop skips it and simply
    // continues with the statements for i + 8, so nothing needs to be written. Otherwise the
    // continuation is made explicit: a goto when i + 8 is a code word of this unit, or an exit
    // when it is not.
    if (!has_label(writer, i + 4) && in_unit(writer, i + 4))
        return;
    const std::uint32_t next = i + 8;
    if (unit_word* word = code_word_in_unit(writer, next)) {
        // Marking the word as labelled makes sure the label that the goto names is emitted at i +
        // 8.
        word->label = true;
        emit_format(writer, FMT_COMPILE(rt::kGoto), label_name(next));
    } else {
        emit_exit(writer, next);
    }
    flags.fall_through = false;
}

}  // namespace

// A jump26 site counts only when it is linked, or when its source is not relocatable. Without a
// sites map, no jump is runtime-linked.
bool is_runtime_linked_jump(const unit_writer& writer, std::uint32_t address)
{
    if (!writer.sites)
        return false;
    auto found = writer.sites->find(address);
    return found != writer.sites->end() && found->second.kind == link_kind::jump26 &&
           (found->second.linked != 0 || !writer.relocatable);
}

// The sign forms test rs through its sd view against 0. The equality forms compare the d views of
// rs and rt. For example, a Bne with rs 4 and rt 5 gives "c.r[4].d[0] != c.r[5].d[0]".
std::string branch_condition(const instruction& insn)
{
    const std::uint32_t rs = field_rs(insn);
    for (const condition_row& row : condition_table) {
        if (row.k != insn.kind)
            continue;
        switch (row.form) {
        case condition_form::sign_lt: return format_text(FMT_COMPILE("{} < 0"), reg_sd(rs));
        case condition_form::sign_ge: return format_text(FMT_COMPILE("{} >= 0"), reg_sd(rs));
        case condition_form::sign_le: return format_text(FMT_COMPILE("{} <= 0"), reg_sd(rs));
        case condition_form::sign_gt: return format_text(FMT_COMPILE("{} > 0"), reg_sd(rs));
        case condition_form::equal: return format_text(FMT_COMPILE("{} == {}"), reg_d(rs), reg_d(field_rt(insn)));
        case condition_form::not_equal: return format_text(FMT_COMPILE("{} != {}"), reg_d(rs), reg_d(field_rt(insn)));
        case condition_form::fixed: return std::string(row.fixed_text);
        }
    }
    throw std::runtime_error(std::string("no condition for ") + kind_name(insn.kind));
}

// A target that is not a code word is called through the runtime. A code-word target is called
// directly as its unit function with its entry number. If depth has reached kMaxDepth, the call
// instead stores the target in pc and returns. The relocatable form also restores c.base first.
// The appended check returns early when pc does not come back as return_address, which is i + 8
// for a Jal at i.
std::string call_expr(unit_writer& writer, std::uint32_t target, std::uint32_t return_address)
{
    std::string text;
    if (!is_code_word(writer, target)) {
        text = format_text(FMT_COMPILE(rt::kRuntimeCall), address_expr(writer, target));
    } else {
        const std::string unit = unit_name(writer, unit_index(writer, target));
        const std::uint16_t number = entry_number(writer, target);
        const std::string address = address_expr(writer, target);
        text = writer.relocatable ? format_text(FMT_COMPILE(rt::kDirectCallRelocatable), unit, number, address)
                                  : format_text(FMT_COMPILE(rt::kDirectCall), unit, number, address);
    }
    return text + format_text(FMT_COMPILE(rt::kReturnCheck), address_expr(writer, return_address));
}

// A target at or before the transfer (target <= from) is likely a loop, so it gets the preemption
// test first. When budget is negative and preempt succeeds, pc is set to the target with kUnwind
// and the function returns. Targets outside the code leave through dispatch.
std::string jump_expr(unit_writer& writer, std::uint32_t target, std::uint32_t from)
{
    if (!is_code_word(writer, target))
        return format_text(FMT_COMPILE(rt::kDispatchExit), address_expr(writer, target));
    const std::string prefix =
        target <= from ? format_text(FMT_COMPILE(rt::kPreempt), address_expr(writer, target)) : "";
    if (in_unit(writer, target))
        return prefix + format_text(FMT_COMPILE(rt::kGoto), label_name(target));
    return prefix + tail_call(writer, target);
}

// If i + 4 is not a code word, the slot stays Invalid and becomes a stop statement. A slot in the
// next unit is decoded directly.
void translate_transfer(unit_writer& writer, const instruction& insn, loop_flags& flags)
{
    const std::uint32_t i = insn.address;
    instruction slot{i + 4, 0, kind::Invalid};
    if (const unit_word* word = code_word_in_unit(writer, i + 4))
        slot = word->insn;
    else if (is_code_word(writer, i + 4))
        slot = decode_at(writer, i + 4);  // the first word of the next unit

    // The charge covers the pending instructions plus 2, for the transfer and its slot. It is
    // emitted before the block because the block may return. pending is reset so these words are
    // not charged twice.
    emit_format(writer, FMT_COMPILE(rt::kBudgetCharge), writer.pending + 2);
    writer.pending = 0;

    // slot_statements only views this stack buffer, which stays alive until the block below has
    // been emitted.
    fmt::memory_buffer captured;
    capture_slot(writer, slot, captured);
    const std::string_view slot_statements(captured.data(), captured.size());
    if (is_runtime_linked_jump(writer, i))
        emit_runtime_linked_block(writer, insn, slot_statements);
    else
        emit_transfer_block(writer, insn, slot_statements);

    // Both flags feed the word loop. Leaving fall_through true lets it continue at i + 8, and
    // fall_through_past_slot clears it when it writes the continuation itself.
    flags.fall_through = falls_through(flow_class_of(insn.kind));
    if (flags.fall_through)
        fall_through_past_slot(writer, i, flags);
    // The word at i + 4 already sits inside the block, so the loop must not translate it a second
    // time as an ordinary instruction.
    flags.slot_skip = true;
}
