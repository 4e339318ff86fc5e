// Constant tables of statement forms for the template families of HI/LO and multimedia, COP0 and
// floating point, COP2 and VU0 macro instructions. Each row names one kind, the function that
// writes it and the texts that function fills in; the kind-indexed lookup and the dispatch rows
// are derived from the table at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "codegen/templates.hpp"

struct template_form;

// Writes one instruction by its form.
using form_fn = void (*)(unit_writer& writer, const instruction& insn, const template_form& form);

struct template_form {
    instruction_kind kind;
    form_fn emit;
    table_template text;         // the statement template, or the runtime name of the operation
    table_template extra = {};   // a further fixed text of the form, empty when unused
};

// A form whose text is the whole statement, without operands.
inline void fixed_statement(unit_writer& writer, const instruction&, const template_form& form)
{
    emit_line(writer, form.text);
}

// The template function of every kind of `Forms`: finds the kind's row and lets it write.
template <const auto& Forms>
void emit_form(unit_writer& writer, const instruction& insn)
{
    const template_form& form = form_of<Forms>(insn.kind);
    form.emit(writer, insn, form);
}

// The dispatch rows of a form table, one per kind.
template <const auto& Forms>
inline constexpr auto form_rows = [] {
    std::array<template_row, std::size(Forms)> rows{};
    for (std::size_t i = 0; i < std::size(Forms); ++i) {
        rows[i] = {Forms[i].kind, &emit_form<Forms>};
    }
    return rows;
}();
