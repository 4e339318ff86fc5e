// Per-instruction statement templates of the EE code generator: the dispatch over every
// instruction kind, the instruction fields, the operand formatters with their register-0 rules,
// the destination emitters and the relocated immediate texts shared by every template family.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "analysis/decoder.hpp"
#include "codegen/unit_writer.hpp"

// Writes the statements of one instruction through emit_line: its template, nothing for the
// no-op kinds, or the default stop statement for the kinds without a template (Invalid and the
// control-flow kinds, which the unit writer translates itself).
void translate_instruction(unit_writer& writer, const instruction& insn);

// ---- Dispatch table -------------------------------------------------------------------------

// Writes the statements of one kind.
using template_fn = void (*)(unit_writer& writer, const instruction& insn);

// One row of the dispatch table. A null `emit` means the kind produces no statement at all.
// Each family file defines a constant array of rows and hands it out through its function
// below; translate_instruction gathers them into one table indexed by kind on first use. A kind
// that no family lists gets the default stop statement. A kind may be listed only once.
struct template_row {
    instruction_kind kind;
    template_fn emit;
};

// Rows of the families. The no-op kinds (Sync, Cache, Pref, Vnop, Vwaitq) are listed by the
// common rules in templates.cpp, not by a family.
std::span<const template_row> integer_templates();   // templates_integer.cpp
std::span<const template_row> memory_templates();    // templates_memory.cpp
std::span<const template_row> mmi_templates();       // templates_mmi.cpp
std::span<const template_row> cop0_fpu_templates();  // templates_cop0_fpu.cpp
std::span<const template_row> cop2_templates();      // templates_cop2.cpp

// Position of each kind's row in a family's constant table of forms (any array of rows with a
// `kind` member), or the row count for a kind the table does not hold; a kind listed twice
// takes its last row.
template <const auto& Forms>
inline constexpr auto form_index = [] {
    std::array<std::uint16_t, instruction_kind_count> index{};
    index.fill(static_cast<std::uint16_t>(std::size(Forms)));
    for (std::size_t i = 0; i < std::size(Forms); ++i) {
        index[static_cast<std::size_t>(Forms[i].kind)] = static_cast<std::uint16_t>(i);
    }
    return index;
}();

// The row of `Forms` for a kind that the table holds.
template <const auto& Forms>
constexpr const auto& form_of(instruction_kind kind)
{
    return Forms[form_index<Forms>[static_cast<std::size_t>(kind)]];
}

// "stop(c, <address>, \"<kind name>\"); return;"
void emit_default_stop(unit_writer& writer, const instruction& insn);

// ---- Filling the statement templates of the tables ---------------------------------------------

// A statement template of the form tables, split into its pieces when the program is compiled.
// The templates hold only plain "{}" fields and the brace escapes "{{" and "}}"; any other brace
// (a field with a format, say) stops the compilation. Filling one appends the literal pieces and
// each argument's text, which gives what fmt would give without fmt's parsing at run time.
struct table_template {
    // A stretch [begin, end) of the text, written as it stands, followed by a field or not. An
    // escape ends a piece after its first brace, and the next piece starts after the second.
    struct piece {
        std::uint16_t begin = 0;
        std::uint16_t end = 0;
        bool field = false;
    };

    std::string_view text;  // the template as the table writes it
    std::array<piece, 8> pieces{};  // more pieces than these stop the compilation too
    std::size_t piece_count = 0;

    constexpr table_template() = default;
    consteval table_template(const char* written) : table_template(std::string_view(written)) {}
    consteval table_template(std::string_view written) : text(written)
    {
        std::size_t begin = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] != '{' && text[i] != '}') {
                ++i;
                continue;
            }
            const std::string_view pair = text.substr(i, 2);
            if (pair != "{}" && pair != "{{" && pair != "}}")
                throw std::logic_error("unsupported brace in a statement template");
            const bool field = pair == "{}";
            add_piece(begin, field ? i : i + 1, field);  // an escape keeps its first brace
            i += 2;
            begin = i;
        }
        add_piece(begin, text.size(), false);
    }

    // The text as written, for the tables whose texts also serve as plain names and operands.
    constexpr operator std::string_view() const { return text; }

private:
    consteval void add_piece(std::size_t begin, std::size_t end, bool field)
    {
        pieces.at(piece_count++) = {static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end), field};
    }
};

inline void append_field(fmt::memory_buffer& out, std::string_view text) { out.append(text); }

template <std::integral Number>
void append_field(fmt::memory_buffer& out, Number number)
{
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), number);
}

// Appends the template with its fields filled by the arguments in order; arguments beyond the
// template's fields are left out.
template <typename... Args>
void fill_to(fmt::memory_buffer& out, const table_template& format, const Args&... args)
{
    std::size_t next = 0;
    // Appends the pieces up to the next field; false when none is left.
    const auto up_to_field = [&] {
        while (next < format.piece_count) {
            const table_template::piece& piece = format.pieces[next++];
            out.append(format.text.substr(piece.begin, piece.end - piece.begin));
            if (piece.field)
                return true;
        }
        return false;
    };
    ((up_to_field() ? append_field(out, args) : void()), ...);
    up_to_field();
}

// Fills a statement template taken from a table.
template <typename... Args>
std::string fill(const table_template& format, const Args&... args)
{
    fmt::memory_buffer text;
    fill_to(text, format, args...);
    return fmt::to_string(text);
}

// emit_line of a statement template taken from a table, filled with the arguments.
template <typename... Args>
void emit_fill(unit_writer& writer, const table_template& format, const Args&... args)
{
    fill_to(begin_statement(writer), format, args...);
    end_statement(writer);
}

// ---- Instruction fields -----------------------------------------------------------------------

inline std::uint32_t field_rs(const instruction& insn) { return (insn.word >> 21) & 31u; }
inline std::uint32_t field_rt(const instruction& insn) { return (insn.word >> 16) & 31u; }
inline std::uint32_t field_rd(const instruction& insn) { return (insn.word >> 11) & 31u; }
inline std::uint32_t field_sa(const instruction& insn) { return (insn.word >> 6) & 31u; }
inline std::uint32_t field_imm16(const instruction& insn) { return insn.word & 0xFFFFu; }
// imm16 sign-extended.
inline std::int32_t field_simm(const instruction& insn)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(insn.word & 0xFFFFu));
}

// ---- Operand formatters (register numbers 0-31) -----------------------------------------------

// Each text is made once per run and lives until its end.
std::string_view reg_w(std::uint32_t n);             // "c.r[n].w[0]", register 0: "0u"
std::string_view reg_d(std::uint32_t n);             // "c.r[n].d[0]", register 0: "0ull"
std::string_view reg_sd(std::uint32_t n);            // "c.r[n].sd[0]", register 0: "0ll"
std::string_view reg_q(std::uint32_t n);             // "c.r[n]" (register 0 too)
std::string_view reg_q_or_scratch(std::uint32_t n);  // "c.r[n]", register 0: "scratch"
std::string_view fpr(std::uint32_t n);               // "c.f[n]"
std::string_view vf_reg(std::uint32_t n);            // "c.vu0.vf[n]"
std::string_view vi_reg(std::uint32_t n);            // "c.vu0.vi[n]"

// ---- Destination emitters: nothing for register 0 ---------------------------------------------

// "set32(c.r[n], <value>);"
void emit_set32(unit_writer& writer, std::uint32_t n, std::string_view value);
// "c.r[n].d[0] = <value>;"
void emit_set64(unit_writer& writer, std::uint32_t n, std::string_view value);

// ---- Immediate texts ---------------------------------------------------------------------------

// The immediate of an instruction that carries a hi16 or lo16 link site at its own address:
// read back from guest memory when the site is patched at run time (or the source is fixed),
// otherwise expressed relative to the module base B. Nothing for every other instruction.
std::optional<std::string> relocated_immediate(const unit_writer& writer, const instruction& insn);

// The signed 16-bit displacement added to a 32-bit value: " + Nu", " - Nu", "" for 0, or the
// relocated form.
std::string offset_suffix(const unit_writer& writer, const instruction& insn);

// The zero-extended immediate of Andi, Ori and Xori as a 64-bit value: "Null" or the relocated
// form masked to 16 bits.
std::string zext_immediate(const unit_writer& writer, const instruction& insn);

// Appends the guest address of a load or store: "(" base register, displacement ")". It goes into
// a buffer of the caller's rather than a string of its own, being too long for a short string.
void append_mem_address(fmt::memory_buffer& out, const unit_writer& writer, const instruction& insn);
