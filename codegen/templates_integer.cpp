// Templates of the integer kinds: arithmetic and logic, shifts, set-on-less-than, conditional
// moves, the SA register, traps, system call and breakpoint.
#include <array>
#include <vector>

#include <fmt/format.h>

#include "codegen/templates.hpp"

namespace {

using k = instruction_kind;

// A piece of text taken from the instruction for one replacement field.
enum class operand : std::uint8_t {
    none,
    rs_w,
    rt_w,
    rs_d,
    rt_d,
    rs_sd,
    rt_sd,
    rd,          // the register number itself
    sa,          // shift amount
    sa_plus_32,  // shift amount of the "32" shift kinds
    simm,        // sign-extended immediate, signed decimal
    imm16,       // zero-extended immediate, unsigned decimal
    zext_imm,    // zext_immediate
    offset,      // offset_suffix
    address,     // address_expr of the instruction's own address
};

// Where the filled-in text goes.
enum class target : std::uint8_t {
    set32_rd,
    set32_rt,
    set64_rd,
    set64_rt,
    statement,           // the text is the whole statement
    statement_unless_rd0,  // the whole statement, nothing when rd is 0
};

struct integer_form {
    instruction_kind kind;
    table_template format;
    target to;
    std::array<operand, 3> args;
};

using o = operand;
using t = target;

constexpr integer_form integer_forms[] = {
    // Shifts by the shift amount. The all-zero word is an Sll into register 0 and gives nothing.
    {k::Sll, "{} << {}", t::set32_rd, {o::rt_w, o::sa}},
    {k::Srl, "{} >> {}", t::set32_rd, {o::rt_w, o::sa}},
    {k::Sra, "static_cast<std::uint32_t>(static_cast<std::int32_t>({}) >> {})", t::set32_rd, {o::rt_w, o::sa}},
    {k::Dsll, "{} << {}", t::set64_rd, {o::rt_d, o::sa}},
    {k::Dsll32, "{} << {}", t::set64_rd, {o::rt_d, o::sa_plus_32}},
    {k::Dsrl, "{} >> {}", t::set64_rd, {o::rt_d, o::sa}},
    {k::Dsrl32, "{} >> {}", t::set64_rd, {o::rt_d, o::sa_plus_32}},
    {k::Dsra, "static_cast<std::uint64_t>({} >> {})", t::set64_rd, {o::rt_sd, o::sa}},
    {k::Dsra32, "static_cast<std::uint64_t>({} >> {})", t::set64_rd, {o::rt_sd, o::sa_plus_32}},

    // Shifts by a register.
    {k::Sllv, "{} << ({} & 31u)", t::set32_rd, {o::rt_w, o::rs_w}},
    {k::Srlv, "{} >> ({} & 31u)", t::set32_rd, {o::rt_w, o::rs_w}},
    {k::Srav, "static_cast<std::uint32_t>(static_cast<std::int32_t>({}) >> ({} & 31u))", t::set32_rd, {o::rt_w, o::rs_w}},
    {k::Dsllv, "{} << ({} & 63u)", t::set64_rd, {o::rt_d, o::rs_w}},
    {k::Dsrlv, "{} >> ({} & 63u)", t::set64_rd, {o::rt_d, o::rs_w}},
    {k::Dsrav, "static_cast<std::uint64_t>({} >> ({} & 63u))", t::set64_rd, {o::rt_sd, o::rs_w}},

    // Three-register arithmetic and logic; no overflow check for the trapping forms.
    {k::Add, "{} + {}", t::set32_rd, {o::rs_w, o::rt_w}},
    {k::Addu, "{} + {}", t::set32_rd, {o::rs_w, o::rt_w}},
    {k::Sub, "{} - {}", t::set32_rd, {o::rs_w, o::rt_w}},
    {k::Subu, "{} - {}", t::set32_rd, {o::rs_w, o::rt_w}},
    {k::Dadd, "{} + {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Daddu, "{} + {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Dsub, "{} - {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Dsubu, "{} - {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::And, "{} & {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Or, "{} | {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Xor, "{} ^ {}", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Nor, "~({} | {})", t::set64_rd, {o::rs_d, o::rt_d}},

    // Set on less than and conditional moves.
    {k::Slt, "{} < {} ? 1ull : 0ull", t::set64_rd, {o::rs_sd, o::rt_sd}},
    {k::Sltu, "{} < {} ? 1ull : 0ull", t::set64_rd, {o::rs_d, o::rt_d}},
    {k::Movz, "if ({} == 0) c.r[{}].d[0] = {};", t::statement_unless_rd0, {o::rt_d, o::rd, o::rs_d}},
    {k::Movn, "if ({} != 0) c.r[{}].d[0] = {};", t::statement_unless_rd0, {o::rt_d, o::rd, o::rs_d}},

    // Immediate forms into rt (Daddi, Daddiu and Lui have templates of their own).
    {k::Addi, "{}{}", t::set32_rt, {o::rs_w, o::offset}},
    {k::Addiu, "{}{}", t::set32_rt, {o::rs_w, o::offset}},
    {k::Slti, "{} < {}ll ? 1ull : 0ull", t::set64_rt, {o::rs_sd, o::simm}},
    {k::Sltiu, "{} < static_cast<std::uint64_t>({}ll) ? 1ull : 0ull", t::set64_rt, {o::rs_d, o::simm}},
    {k::Andi, "{} & {}", t::set64_rt, {o::rs_d, o::zext_imm}},
    {k::Ori, "{} | {}", t::set64_rt, {o::rs_d, o::zext_imm}},
    {k::Xori, "{} ^ {}", t::set64_rt, {o::rs_d, o::zext_imm}},

    // The SA register.
    {k::Mfsa, "c.sa", t::set64_rd, {}},
    {k::Mtsa, "c.sa = {} & 15u;", t::statement, {o::rs_w}},
    {k::Mtsab, "c.sa = ({} ^ {}u) & 15u;", t::statement, {o::rs_w, o::imm16}},
    {k::Mtsah, "c.sa = (({} ^ {}u) & 7u) * 2u;", t::statement, {o::rs_w, o::imm16}},

    // Traps; whether execution goes on after trap() is the runtime's business.
    {k::Tge, "if ({} >= {}) trap(c, {});", t::statement, {o::rs_sd, o::rt_sd, o::address}},
    {k::Tgeu, "if ({} >= {}) trap(c, {});", t::statement, {o::rs_d, o::rt_d, o::address}},
    {k::Tlt, "if ({} < {}) trap(c, {});", t::statement, {o::rs_sd, o::rt_sd, o::address}},
    {k::Tltu, "if ({} < {}) trap(c, {});", t::statement, {o::rs_d, o::rt_d, o::address}},
    {k::Teq, "if ({} == {}) trap(c, {});", t::statement, {o::rs_d, o::rt_d, o::address}},
    {k::Tne, "if ({} != {}) trap(c, {});", t::statement, {o::rs_d, o::rt_d, o::address}},
    {k::Tgei, "if ({} >= {}ll) trap(c, {});", t::statement, {o::rs_sd, o::simm, o::address}},
    {k::Tgeiu, "if ({} >= static_cast<std::uint64_t>({}ll)) trap(c, {});", t::statement, {o::rs_d, o::simm, o::address}},
    {k::Tlti, "if ({} < {}ll) trap(c, {});", t::statement, {o::rs_sd, o::simm, o::address}},
    {k::Tltiu, "if ({} < static_cast<std::uint64_t>({}ll)) trap(c, {});", t::statement, {o::rs_d, o::simm, o::address}},
    {k::Teqi, "if ({} == {}ll) trap(c, {});", t::statement, {o::rs_sd, o::simm, o::address}},
    {k::Tnei, "if ({} != {}ll) trap(c, {});", t::statement, {o::rs_sd, o::simm, o::address}},

    {k::Break, "breakpoint(c, {});", t::statement, {o::address}},
};

std::string operand_text(const unit_writer& writer, const instruction& insn, operand which)
{
    switch (which) {
    case operand::none: return {};
    case operand::rs_w: return std::string(reg_w(field_rs(insn)));
    case operand::rt_w: return std::string(reg_w(field_rt(insn)));
    case operand::rs_d: return std::string(reg_d(field_rs(insn)));
    case operand::rt_d: return std::string(reg_d(field_rt(insn)));
    case operand::rs_sd: return std::string(reg_sd(field_rs(insn)));
    case operand::rt_sd: return std::string(reg_sd(field_rt(insn)));
    case operand::rd: return fmt::to_string(field_rd(insn));
    case operand::sa: return fmt::to_string(field_sa(insn));
    case operand::sa_plus_32: return fmt::to_string(field_sa(insn) + 32u);
    case operand::simm: return fmt::to_string(field_simm(insn));
    case operand::imm16: return fmt::to_string(field_imm16(insn));
    case operand::zext_imm: return zext_immediate(writer, insn);
    case operand::offset: return offset_suffix(writer, insn);
    case operand::address: return address_expr(writer, insn.address);
    }
    return {};
}

void emit_integer_form(unit_writer& writer, const instruction& insn)
{
    const integer_form& form = form_of<integer_forms>(insn.kind);
    // The destination is tested first, so an instruction into register 0 reads nothing.
    const bool to_rd = form.to == target::set32_rd || form.to == target::set64_rd ||
                       form.to == target::statement_unless_rd0;
    const bool to_rt = form.to == target::set32_rt || form.to == target::set64_rt;
    if ((to_rd && field_rd(insn) == 0) || (to_rt && field_rt(insn) == 0)) {
        return;
    }
    // The filled template is kept on the stack: most statements are too long for a short string.
    fmt::memory_buffer filled;
    fill_to(filled, form.format, operand_text(writer, insn, form.args[0]), operand_text(writer, insn, form.args[1]),
            operand_text(writer, insn, form.args[2]));
    const std::string_view text(filled.data(), filled.size());
    switch (form.to) {
    case target::set32_rd: emit_set32(writer, field_rd(insn), text); break;
    case target::set32_rt: emit_set32(writer, field_rt(insn), text); break;
    case target::set64_rd: emit_set64(writer, field_rd(insn), text); break;
    case target::set64_rt: emit_set64(writer, field_rt(insn), text); break;
    case target::statement:
    case target::statement_unless_rd0: emit_line(writer, text); break;
    }
}

void emit_daddi(unit_writer& writer, const instruction& insn)
{
    const std::uint32_t rt = field_rt(insn);
    if (rt == 0) {
        return;
    }
    const std::string_view rs = reg_d(field_rs(insn));
    if (const auto relocated = relocated_immediate(writer, insn)) {
        emit_set64(writer, rt,
                   fmt::format("{} + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>({})))",
                               rs, *relocated));
    } else {
        emit_set64(writer, rt, fmt::format("{} + static_cast<std::uint64_t>({}ll)", rs, field_simm(insn)));
    }
}

void emit_lui(unit_writer& writer, const instruction& insn)
{
    const std::uint32_t rt = field_rt(insn);
    if (rt == 0) {
        return;
    }
    if (const auto relocated = relocated_immediate(writer, insn)) {
        emit_format(writer, FMT_COMPILE("c.r[{}].sd[0] = static_cast<std::int32_t>({} << 16);"), rt, *relocated);
    } else {
        emit_format(writer, FMT_COMPILE("c.r[{}].sd[0] = static_cast<std::int32_t>({});"), rt,
                    hex_literal(field_imm16(insn) << 16));
    }
}

void emit_syscall(unit_writer& writer, const instruction& insn)
{
    // The instructions before the call are charged first, so the runtime sees an exact budget.
    flush_budget(writer);
    const std::string next = address_expr(writer, insn.address + 4u);
    emit_format(writer, FMT_COMPILE("c.pc = {}; syscall(c, {}); if (c.pc != {}) return;"), next,
                address_expr(writer, insn.address), next);
}

}  // namespace

std::span<const template_row> integer_templates()
{
    static const std::vector<template_row> rows = [] {
        std::vector<template_row> all;
        for (const integer_form& form : integer_forms) {
            all.push_back({form.kind, emit_integer_form});
        }
        all.push_back({k::Daddi, emit_daddi});
        all.push_back({k::Daddiu, emit_daddi});
        all.push_back({k::Lui, emit_lui});
        all.push_back({k::Syscall, emit_syscall});
        return all;
    }();
    return rows;
}
