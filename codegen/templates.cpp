// Dispatch over the instruction kinds, and the operand and immediate texts that every template
// family shares.
#include "codegen/templates.hpp"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "codegen/runtime_names.hpp"

namespace {

// How translate_instruction treats one kind: a template, no statement, or the default stop.
struct kind_rule {
    bool listed = false;
    template_fn emit = nullptr;
};

using dispatch_table = std::array<kind_rule, instruction_kind_count>;

// Kinds that need no statement: memory ordering, cache and prefetch hints, and the VU0 macro
// no-operation and wait, whose effects the runtime does not model.
constexpr template_row no_op_rows[] = {
    {instruction_kind::Sync, nullptr},
    {instruction_kind::Cache, nullptr},
    {instruction_kind::Pref, nullptr},
    {instruction_kind::Vnop, nullptr},
    {instruction_kind::Vwaitq, nullptr},
};

dispatch_table build_dispatch_table()
{
    dispatch_table table{};
    const std::span<const template_row> families[] = {
        no_op_rows,
        integer_templates(),
        memory_templates(),
        mmi_templates(),
        cop0_fpu_templates(),
        cop2_templates(),
    };
    for (const auto rows : families) {
        for (const template_row& row : rows) {
            kind_rule& rule = table[static_cast<std::size_t>(row.kind)];
            if (rule.listed) {
                throw std::logic_error(
                    fmt::format("two templates for instruction kind {}", kind_name(row.kind)));
            }
            rule = {true, row.emit};
        }
    }
    return table;
}

const dispatch_table& templates_by_kind()
{
    static const dispatch_table table = build_dispatch_table();
    return table;
}

}  // namespace

void translate_instruction(unit_writer& writer, const instruction& insn)
{
    const auto index = static_cast<std::size_t>(insn.kind);
    if (index >= instruction_kind_count) {
        // No kind of the decoder: stopped as an invalid word, without looking up a name that the
        // kind-name table does not hold.
        emit_default_stop(writer, instruction{insn.address, insn.word, instruction_kind::Invalid});
        return;
    }
    const kind_rule rule = templates_by_kind()[index];
    if (!rule.listed) {
        emit_default_stop(writer, insn);
    } else if (rule.emit != nullptr) {
        rule.emit(writer, insn);
    }
}

void emit_default_stop(unit_writer& writer, const instruction& insn)
{
    emit_format(writer, FMT_COMPILE(rt::kStop), address_expr(writer, insn.address), kind_name(insn.kind));
}

namespace {

// The texts of one operand formatter for the 32 register numbers. The operands appear in nearly
// every statement, so each formatter fills its table on first use instead of formatting again.
using register_texts = std::array<std::string, 32>;

register_texts make_register_texts(std::string_view format, std::string_view register0 = {})
{
    register_texts texts;
    for (std::uint32_t n = 0; n < texts.size(); ++n)
        texts[n] = n == 0 && !register0.empty() ? std::string(register0) : fmt::format(fmt::runtime(format), n);
    return texts;
}

}  // namespace

// A general register read through one lane; register 0 reads as the constant of the lane's width.
std::string_view reg_w(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kRegW, "0u");
    return texts.at(n);
}

std::string_view reg_d(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kRegD, "0ull");
    return texts.at(n);
}

std::string_view reg_sd(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kRegSd, "0ll");
    return texts.at(n);
}

std::string_view reg_q(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kRegQ);
    return texts.at(n);
}

std::string_view reg_q_or_scratch(std::uint32_t n) { return n == 0 ? rt::kScratch : reg_q(n); }

std::string_view fpr(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kFpr);
    return texts.at(n);
}

std::string_view vf_reg(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kVfReg);
    return texts.at(n);
}

std::string_view vi_reg(std::uint32_t n)
{
    static const register_texts texts = make_register_texts(rt::kViReg);
    return texts.at(n);
}

void emit_set32(unit_writer& writer, std::uint32_t n, std::string_view value)
{
    if (n != 0) {
        emit_format(writer, FMT_COMPILE("set32(c.r[{}], {});"), n, value);
    }
}

void emit_set64(unit_writer& writer, std::uint32_t n, std::string_view value)
{
    if (n != 0) {
        emit_format(writer, FMT_COMPILE("c.r[{}].d[0] = {};"), n, value);
    }
}

std::optional<std::string> relocated_immediate(const unit_writer& writer, const instruction& insn)
{
    if (writer.sites == nullptr) {
        return std::nullopt;
    }
    const auto found = writer.sites->find(insn.address);
    if (found == writer.sites->end()) {
        return std::nullopt;
    }
    const link_site& site = found->second;
    if (site.kind != link_kind::hi16 && site.kind != link_kind::lo16) {
        return std::nullopt;
    }
    if (site.linked != 0 || !writer.relocatable) {
        // The run-time linker patches the halfword in guest memory; the low halfword of a
        // little-endian word lies at the word's own address.
        return format_text(FMT_COMPILE("static_cast<std::uint32_t>(ld16({}))"), address_expr(writer, insn.address));
    }
    if (site.kind == link_kind::hi16) {
        // The upper half that, with the sign-extended lower half added, gives the address.
        const std::uint32_t adjusted = static_cast<std::uint32_t>(site.value) + 0x8000u;
        return format_text(FMT_COMPILE("((B + {}) >> 16)"), hex_literal(adjusted));
    }
    return format_text(FMT_COMPILE(rt::kRelocatedAddress), hex_literal(field_imm16(insn)));
}

namespace {

// offset_suffix, appended to a buffer.
void append_offset_suffix(fmt::memory_buffer& out, const unit_writer& writer, const instruction& insn)
{
    auto to = std::back_inserter(out);
    if (const auto relocated = relocated_immediate(writer, insn)) {
        fmt::format_to(to, FMT_COMPILE(" + static_cast<std::uint32_t>(static_cast<std::int16_t>({}))"), *relocated);
        return;
    }
    const std::int32_t simm = field_simm(insn);
    if (simm < 0) {
        fmt::format_to(to, FMT_COMPILE(" - {}u"), -simm);
    } else if (simm > 0) {
        fmt::format_to(to, FMT_COMPILE(" + {}u"), simm);
    }
}

}  // namespace

std::string offset_suffix(const unit_writer& writer, const instruction& insn)
{
    fmt::memory_buffer text;
    append_offset_suffix(text, writer, insn);
    return fmt::to_string(text);
}

std::string zext_immediate(const unit_writer& writer, const instruction& insn)
{
    if (const auto relocated = relocated_immediate(writer, insn)) {
        return format_text(FMT_COMPILE("(static_cast<std::uint64_t>({}) & 0xFFFFull)"), *relocated);
    }
    return format_text(FMT_COMPILE("{}ull"), field_imm16(insn));
}

void append_mem_address(fmt::memory_buffer& out, const unit_writer& writer, const instruction& insn)
{
    out.push_back('(');
    out.append(reg_w(field_rs(insn)));
    append_offset_suffix(out, writer, insn);
    out.push_back(')');
}
