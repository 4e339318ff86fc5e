// The generator's context for one body of code and the text functions that the unit writer, the
// control-flow step and the instruction templates share.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "analysis/decoder.hpp"
#include "analysis/elf_loader.hpp"
#include "analysis/pipeline.hpp"

// Entry numbers 1..n of the code-word entries of one unit, as (address, number) pairs in
// ascending address order; 0 means "no entry" in the generated entries table and is never a
// number. A sorted vector rather than a tree: it is filled once and then only searched and walked.
using unit_entry_map = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// One word of the unit being written, read and decoded once for every pass over the unit.
struct unit_word {
    instruction insn;    // the decoded word, for code words only
    bool code = false;   // a code word of the source
    bool label = false;  // the word gets a label line
};

// Context of one unit source, built when the generator starts the source and dropped after its
// last unit has been written.
struct unit_writer {
    const memory_image* image = nullptr;  // borrowed
    scan_result* scan = nullptr;          // borrowed; cross-unit entries are added to its entries
    const link_sites* sites = nullptr;    // null when the source has no link sites
    std::string prefix;                   // "" for the program, "m_<name>_" otherwise
    bool relocatable = false;             // true only for modules
    const codegen_options* options = nullptr;
    std::uint32_t unit_shift = 14;  // 12 for code windows
    std::uint32_t unit_base = 0;    // address of unit 0
    std::uint32_t unit_count = 0;
    std::vector<unit_entry_map> unit_entries;  // one map per unit
    std::vector<bool> unit_has_code;           // one flag per unit

    // State of the unit being written.
    std::uint32_t unit_start = 0;
    std::vector<unit_word> words;           // the unit's words in address order
    fmt::memory_buffer* capture = nullptr;  // delay-slot capture target, null otherwise
    std::uint32_t pending = 0;              // instructions emitted since the last budget charge
    fmt::memory_buffer text;                // the unit file being built
};

// "0x{:08X}u" of the value.
std::string hex_literal(std::uint32_t value);

// A statement: into the capture buffer (text plus one space) while a delay slot is translated,
// otherwise as an indented line of the unit text.
void emit_line(unit_writer& writer, std::string_view text);

// The two halves of every statement: the buffer it goes to (the capture buffer while a delay
// slot is translated, otherwise the unit text after the statement's indentation), and its end
// (one space in the capture buffer, a line feed in the unit text).
fmt::memory_buffer& begin_statement(unit_writer& writer);
void end_statement(unit_writer& writer);

// emit_line of a statement of fixed shape, formatted straight into its buffer: the format is
// FMT_COMPILE(...). (The statement templates of the instruction tables are filled by fill_to.)
template <typename Format, typename... Args>
void emit_format(unit_writer& writer, const Format& format, const Args&... args)
{
    fmt::format_to(std::back_inserter(begin_statement(writer)), format, args...);
    end_statement(writer);
}

// The text of a format (FMT_COMPILE(...)) filled with the arguments. It is
// built in a buffer of fmt's own first, which fmt appends to much faster than to a std::string.
template <typename Format, typename... Args>
std::string format_text(const Format& format, const Args&... args)
{
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, args...);
    return fmt::to_string(text);
}

// Charges the pending instruction count to the budget ("c.budget -= N;") when it is not 0.
void flush_budget(unit_writer& writer);

// A guest address inside a statement: "0x{:08X}u", or "(B + 0x{:08X}u)" for a relocatable source.
std::string address_expr(const unit_writer& writer, std::uint32_t address);

// The entry number of a code word in the map of its unit; throws std::runtime_error
// "no entry for XXXXXXXX" when it has none.
std::uint16_t entry_number(const unit_writer& writer, std::uint32_t address);

// "{prefix}entries_{:04X}" of the unit index.
std::string entries_name(const unit_writer& writer, std::uint32_t index);

// "{prefix}unit_{:04X}" of the unit index.
std::string unit_name(const unit_writer& writer, std::uint32_t index);

// Unit index of an address: (address - unit_base) >> unit_shift, in 32-bit unsigned arithmetic.
std::uint32_t unit_index(const unit_writer& writer, std::uint32_t address);

// True when the address lies in one of the source's units and they start on words.
bool in_source_units(const unit_writer& writer, std::uint32_t address);

// True when the address is a code word of the writer's source: a multiple of 4 inside the scan's
// code range with its code flag set, lying in one of the source's units.
bool is_code_word(const unit_writer& writer, std::uint32_t address);

// Bytes per unit: 1 << unit_shift.
std::uint32_t unit_size(const unit_writer& writer);

// True when the address lies in the unit being written.
bool in_unit(const unit_writer& writer, std::uint32_t address);

// The word of the unit being written at the address when that is one of its code words, else null.
unit_word* code_word_in_unit(unit_writer& writer, std::uint32_t address);

// True when the address is a word of the unit being written that carries a label.
bool has_label(const unit_writer& writer, std::uint32_t address);

// "L_{:08X}" of the address.
std::string label_name(std::uint32_t address);

// The decoded word at the address (a word that no segment holds decodes as 0).
instruction decode_at(const unit_writer& writer, std::uint32_t address);

// "return <unit>(c, <entry>u, depth);" continuing at a code word of any unit at the same depth,
// with "c.base = B; " first in a relocatable source. Throws like entry_number.
std::string tail_call(const unit_writer& writer, std::uint32_t address);

// Emits the statement that leaves the translated code towards the address: a tail call of the
// unit that holds it when it is a code word, otherwise a return through the runtime's dispatch.
void emit_exit(unit_writer& writer, std::uint32_t address);

// Writes the C++ file of unit j of the writer's source.
void write_unit(unit_writer& writer, std::uint32_t index);
