// Small helpers for the template tests: instruction word encoders and a one-instruction
// translation into a fresh writer context.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/decoder.hpp"
#include "analysis/link_table.hpp"
#include "codegen/templates.hpp"
#include "codegen/unit_writer.hpp"

namespace templates_harness {

// Register form: opcode 0 (or another opcode such as MMI) with rs, rt, rd, sa and funct.
constexpr std::uint32_t r_word(std::uint32_t funct, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                               std::uint32_t sa = 0, std::uint32_t opcode = 0)
{
    return opcode << 26 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

// Immediate form: opcode, rs, rt and the low 16 bits of imm.
constexpr std::uint32_t i_word(std::uint32_t opcode, std::uint32_t rs, std::uint32_t rt, std::int32_t imm)
{
    return opcode << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}

// REGIMM form: opcode 1, rs, the selecting rt code and imm.
constexpr std::uint32_t regimm_word(std::uint32_t code, std::uint32_t rs, std::int32_t imm)
{
    return i_word(1, rs, code, imm);
}

// The kinds whose templates are the integer, load and store families: the SPECIAL, REGIMM and
// primary kinds (1-115) that transfer no control, except the HI/LO moves and the multiply and
// divide kinds, which belong to another family.
inline bool is_integer_or_memory_kind(instruction_kind kind)
{
    const auto n = static_cast<unsigned>(kind);
    const bool hi_lo = (n >= 14 && n <= 17) || (n >= 21 && n <= 24);
    return n >= 1 && n <= 115 && !hi_lo && flow_class_of(kind) == flow_class::none;
}

struct context {
    const link_sites* sites = nullptr;
    bool relocatable = false;
    std::uint32_t pending = 0;
};

// The unit text that translate_instruction writes for one word at the address.
inline std::string translate(std::uint32_t word, std::uint32_t address, const context& ctx = {})
{
    unit_writer writer;
    writer.sites = ctx.sites;
    writer.relocatable = ctx.relocatable;
    writer.pending = ctx.pending;
    translate_instruction(writer, decode_instruction(word, address));
    return fmt::to_string(writer.text);
}

// The text of one statement as emit_line writes it on its own line.
inline std::string line(const std::string& statement) { return "    " + statement + "\n"; }

// The statements a case expects, in order: a braced list ({} for no output at all), or one
// statement written alone ("" for no output at all).
struct statements {
    std::vector<std::string> texts;
    statements(std::initializer_list<std::string> list) : texts(list) {}
    statements(const char* one)
    {
        if (*one != '\0') texts.emplace_back(one);
    }
};

struct statement_case {
    const char* name;
    std::uint32_t word;
    statements expected;
};

// Translates every case at the address and compares the unit text with its statements, one per
// line.
inline void expect_statements(const std::vector<statement_case>& cases, std::uint32_t address,
                              const context& ctx = {})
{
    for (const statement_case& c : cases) {
        std::string expected;
        for (const std::string& statement : c.expected.texts) expected += line(statement);
        EXPECT_EQ(translate(c.word, address, ctx), expected) << c.name;
    }
}

}  // namespace templates_harness
