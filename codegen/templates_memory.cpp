// Templates of the loads and stores: every access goes through a runtime memory function with
// the address text of append_mem_address.
#include <vector>

#include <fmt/format.h>

#include "codegen/templates.hpp"

namespace {

using k = instruction_kind;

// The text standing for the data register (rt, or ft of the coprocessor forms).
enum class data : std::uint8_t {
    number,  // the register number itself
    w,       // reg_w
    d,       // reg_d
    q,       // reg_q
    vf,      // vf_reg
    f,       // fpr
};

// What the form does when its data register is register 0.
enum class register0 : std::uint8_t {
    same,         // no rule: register 0 is read like any other
    skip,         // nothing is written, the access included
    alternative,  // the access stays: `format0`, filled with the address alone
};

struct memory_form {
    instruction_kind kind;
    table_template format;
    data reg;
    bool address_first;  // the address fills the first field, the register the second
    register0 zero;
    table_template format0;  // empty when unused
};

using d = data;
using z = register0;

constexpr const char* kScratchLoad = "{{ Reg128 scratch; ld128({} & ~15u, scratch); }}";

constexpr memory_form memory_forms[] = {
    // Loads with sign or zero extension: into register 0 the value is read and dropped.
    {k::Lb, "c.r[{}].sd[0] = static_cast<std::int8_t>(ld8({}));", d::number, false, z::alternative, "(void)ld8({});"},
    {k::Lbu, "c.r[{}].d[0] = ld8({});", d::number, false, z::alternative, "(void)ld8({});"},
    {k::Lh, "c.r[{}].sd[0] = static_cast<std::int16_t>(ld16({}));", d::number, false, z::alternative, "(void)ld16({});"},
    {k::Lhu, "c.r[{}].d[0] = ld16({});", d::number, false, z::alternative, "(void)ld16({});"},
    {k::Lw, "set32(c.r[{}], ld32({}));", d::number, false, z::alternative, "(void)ld32({});"},
    {k::Lwu, "c.r[{}].d[0] = ld32({});", d::number, false, z::alternative, "(void)ld32({});"},
    {k::Ld, "c.r[{}].d[0] = ld64({});", d::number, false, z::alternative, "(void)ld64({});"},

    // Unaligned loads merge into the register; into register 0 nothing happens at all.
    {k::Lwl, "lwl({}, {});", d::q, false, z::skip, ""},
    {k::Lwr, "lwr({}, {});", d::q, false, z::skip, ""},
    {k::Ldl, "ldl({}, {});", d::q, false, z::skip, ""},
    {k::Ldr, "ldr({}, {});", d::q, false, z::skip, ""},

    // Quadword loads: the address is masked to 16 bytes; register 0 receives into a local.
    {k::Lq, "ld128({} & ~15u, {});", d::q, true, z::alternative, kScratchLoad},
    {k::Lqc2, "ld128({} & ~15u, {});", d::vf, true, z::alternative, kScratchLoad},

    {k::Lwc1, "{} = ld32({});", d::f, false, z::same, ""},

    // Stores read register 0 like any other register.
    {k::Sb, "st8({}, static_cast<std::uint8_t>({}));", d::w, true, z::same, ""},
    {k::Sh, "st16({}, static_cast<std::uint16_t>({}));", d::w, true, z::same, ""},
    {k::Sw, "st32({}, {});", d::w, true, z::same, ""},
    {k::Sd, "st64({}, {});", d::d, true, z::same, ""},
    {k::Swl, "swl({}, {});", d::q, false, z::same, ""},
    {k::Swr, "swr({}, {});", d::q, false, z::same, ""},
    {k::Sdl, "sdl({}, {});", d::q, false, z::same, ""},
    {k::Sdr, "sdr({}, {});", d::q, false, z::same, ""},
    {k::Sq, "st128({} & ~15u, {});", d::q, true, z::same, ""},
    {k::Sqc2, "st128({} & ~15u, {});", d::vf, true, z::same, ""},
    {k::Swc1, "st32({}, {});", d::f, true, z::same, ""},
};

// The register text of every data kind but the plain number.
std::string_view register_text(data reg, std::uint32_t n)
{
    switch (reg) {
    case data::number: break;
    case data::w: return reg_w(n);
    case data::d: return reg_d(n);
    case data::q: return reg_q(n);
    case data::vf: return vf_reg(n);
    case data::f: return fpr(n);
    }
    return {};
}

void emit_memory_form(unit_writer& writer, const instruction& insn)
{
    const memory_form& form = form_of<memory_forms>(insn.kind);
    const std::uint32_t rt = field_rt(insn);
    if (rt == 0 && form.zero == register0::skip) {
        return;
    }
    fmt::memory_buffer address_text;
    append_mem_address(address_text, writer, insn);
    const std::string_view address(address_text.data(), address_text.size());
    if (rt == 0 && form.zero == register0::alternative) {
        emit_fill(writer, form.format0, address);
        return;
    }
    const fmt::format_int number(rt);
    const std::string_view reg = form.reg == data::number ? std::string_view(number.data(), number.size())
                                                          : register_text(form.reg, rt);
    if (form.address_first) {
        emit_fill(writer, form.format, address, reg);
    } else {
        emit_fill(writer, form.format, reg, address);
    }
}

}  // namespace

std::span<const template_row> memory_templates()
{
    static const std::vector<template_row> rows = [] {
        std::vector<template_row> all;
        for (const memory_form& form : memory_forms) {
            all.push_back({form.kind, emit_memory_form});
        }
        return all;
    }();
    return rows;
}
