// The unit writer: one C++ file per unit of guest code, with its entries table, its dispatch switch
// and the statements of every code word, plus the small text functions shared with the templates.
#include "codegen/unit_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "analysis/decoder.hpp"
#include "codegen/control_flow.hpp"
#include "codegen/file_output.hpp"
#include "codegen/runtime_names.hpp"
#include "codegen/templates.hpp"

std::string hex_literal(std::uint32_t value) { return format_text(FMT_COMPILE(rt::kHexLiteral), value); }

// While a delay slot is being captured, statements go into the capture buffer with no indentation;
// otherwise the four-space indentation is appended first, so callers only ever write the statement
// text itself.
fmt::memory_buffer& begin_statement(unit_writer& writer)
{
    if (writer.capture)
        return *writer.capture;
    writer.text.append(std::string_view("    "));
    return writer.text;
}

// Captured statements are separated by single spaces, so a captured slot holds no line feeds;
// ordinary statements each end their own line of the unit text.
void end_statement(unit_writer& writer)
{
    if (writer.capture)
        writer.capture->push_back(' ');
    else
        writer.text.push_back('\n');
}

void emit_line(unit_writer& writer, std::string_view text)
{
    begin_statement(writer).append(text);
    end_statement(writer);
}

// pending is reset even when it was already 0, so each charge covers only the instructions since
// the previous one. For example, three plain words followed by a label give one "charge 3"
// statement before the label.
void flush_budget(unit_writer& writer)
{
    if (writer.pending != 0)
        emit_format(writer, FMT_COMPILE(rt::kBudgetCharge), writer.pending);
    writer.pending = 0;
}

// With the hex literal 0x00100000u, a fixed source gets that literal as it is, and a relocatable
// source gets it wrapped by kRelocatedAddress.
std::string address_expr(const unit_writer& writer, std::uint32_t address)
{
    std::string literal = hex_literal(address);
    return writer.relocatable ? format_text(FMT_COMPILE(rt::kRelocatedAddress), literal) : literal;
}

// The subtraction is unsigned, so an address below unit_base wraps to a huge index that the
// callers' bounds checks reject. For example, with unit_base 0x00100000 and shift 14, address
// 0x00105000 gives 0x5000 >> 14 = 1.
std::uint32_t unit_index(const unit_writer& writer, std::uint32_t address)
{
    return (address - writer.unit_base) >> writer.unit_shift;
}

// The index check keeps addresses outside every unit from indexing unit_entries. Inside a unit,
// lower_bound does a binary search, which relies on the map being sorted by address. Any miss,
// inside or outside a unit, ends in the throw.
std::uint16_t entry_number(const unit_writer& writer, std::uint32_t address)
{
    std::uint32_t index = unit_index(writer, address);
    if (index < writer.unit_entries.size()) {
        const unit_entry_map& map = writer.unit_entries[index];
        const auto found = std::lower_bound(map.begin(), map.end(), address,
                                            [](const auto& entry, std::uint32_t a) { return entry.first < a; });
        if (found != map.end() && found->first == address)
            return found->second;
    }
    throw std::runtime_error(fmt::format("no entry for {:08X}", address));
}

std::string entries_name(const unit_writer& writer, std::uint32_t index)
{
    return format_text(FMT_COMPILE(rt::kEntriesName), writer.prefix, index);
}

std::string unit_name(const unit_writer& writer, std::uint32_t index)
{
    return format_text(FMT_COMPILE(rt::kUnitName), writer.prefix, index);
}

bool in_source_units(const unit_writer& writer, std::uint32_t address)
{
    // Words outside the source's units (a window whose base + size wraps, or whose base is not a
    // multiple of 4 so that its units cannot start on words) are never translated.
    return (writer.unit_base & 3u) == 0 && unit_index(writer, address) < writer.unit_count;
}

bool is_code_word(const unit_writer& writer, std::uint32_t address)
{
    return in_source_units(writer, address) && is_code(*writer.scan, address);
}

std::uint32_t unit_size(const unit_writer& writer) { return 1u << writer.unit_shift; }

// A single unsigned comparison covers both ends: an address below unit_start wraps to a large
// offset and fails the test.
bool in_unit(const unit_writer& writer, std::uint32_t address)
{
    return address - writer.unit_start < unit_size(writer);
}

namespace {

// True when the address is one of the words of the unit being written.
bool is_unit_word(const unit_writer& writer, std::uint32_t address)
{
    return in_unit(writer, address) && (address - writer.unit_start) % 4 == 0;
}

}  // namespace

// writer.words has one element per 4 bytes of the unit. The returned pointer stays valid until
// read_unit_words assigns the vector again.
unit_word* code_word_in_unit(unit_writer& writer, std::uint32_t address)
{
    if (!is_unit_word(writer, address))
        return nullptr;
    unit_word& word = writer.words[(address - writer.unit_start) / 4];
    return word.code ? &word : nullptr;
}

// Only code words ever get label set, because every labelling step goes through code_word_in_unit,
// so non-code words always answer false.
bool has_label(const unit_writer& writer, std::uint32_t address)
{
    return is_unit_word(writer, address) && writer.words[(address - writer.unit_start) / 4].label;
}

std::string label_name(std::uint32_t address) { return format_text(FMT_COMPILE(rt::kLabel), address); }

instruction decode_at(const unit_writer& writer, std::uint32_t address)
{
    return run_instruction(*writer.scan, *writer.image, address);
}

std::string tail_call(const unit_writer& writer, std::uint32_t address)
{
    return format_text(FMT_COMPILE(rt::kTailCall), writer.relocatable ? rt::kSetBase : "",
                       unit_name(writer, unit_index(writer, address)), entry_number(writer, address));
}

// The budget is flushed first, so the charge is emitted before control leaves this code.
void emit_exit(unit_writer& writer, std::uint32_t address)
{
    flush_budget(writer);
    if (!is_code_word(writer, address)) {
        emit_format(writer, FMT_COMPILE(rt::kDispatchExit), address_expr(writer, address));
        return;
    }
    emit_line(writer, tail_call(writer, address));
}

namespace {

// Reads and decodes every code word of the unit once, and labels the unit's entries.
void read_unit_words(unit_writer& writer, std::uint32_t index)
{
    // assign resets every word to non-code and unlabelled, so nothing carries over from the
    // previously written unit.
    writer.words.assign(unit_size(writer) / 4, unit_word{});
    for (std::uint32_t k = 0; k < writer.words.size(); ++k) {
        const std::uint32_t i = writer.unit_start + 4 * k;
        if (is_code_word(writer, i))
            writer.words[k] = {decode_at(writer, i), true, false};
    }
    // Each entry gets a label because the dispatch switch jumps to label_name of every entry.
    // Entries that are not code words of this unit are skipped.
    for (const auto& entry : writer.unit_entries[index]) {
        if (unit_word* word = code_word_in_unit(writer, entry.first))
            word->label = true;
    }
}

// Labels every in-unit code target of a branch or jump, and the word after a delay slot that is
// itself labelled (the transfer's fall-through has to jump over the slot's second translation).
void label_pre_pass(unit_writer& writer)
{
    for (const unit_word& word : writer.words) {
        if (!word.code)
            continue;
        const instruction& insn = word.insn;
        const std::uint32_t i = insn.address;
        const flow_class cls = flow_class_of(insn.kind);
        // Only targets that are code words of this unit are labelled. Other targets are not found
        // by code_word_in_unit and get no label here.
        if ((cls == flow_class::branch || cls == flow_class::branch_likely || cls == flow_class::jump) &&
            !is_runtime_linked_jump(writer, i)) {
            if (unit_word* target = code_word_in_unit(writer, branch_target(insn)))
                target->label = true;
        }
        if (has_delay_slot(insn.kind) && has_label(writer, i + 4)) {
            if (unit_word* after_slot = code_word_in_unit(writer, i + 8))
                after_slot->label = true;
        }
    }
}

void write_entries_table(unit_writer& writer, std::uint32_t index)
{
    // The table has one element per word. With shift 14 that is 16384 / 4 = 4096 elements, printed
    // 32 per line, so 128 lines.
    const std::uint32_t words = unit_size(writer) / 4;
    auto out = std::back_inserter(writer.text);
    fmt::format_to(out, FMT_COMPILE(rt::kEntriesTableOpen), entries_name(writer, index), words);
    // The map lists the unit's entries in ascending address order, so one walk along it meets
    // them in the order of the table's elements.
    const unit_entry_map& map = writer.unit_entries[index];
    auto next = map.begin();
    for (std::uint32_t k = 0; k < words; ++k) {
        std::uint16_t number = 0;
        // The element's entry number is taken from the map only when the map's next address
        // matches this word; otherwise it stays 0.
        if (next != map.end() && next->first == writer.unit_start + 4 * k)
            number = (next++)->second;
        writer.text.append(std::string_view(k % 32 == 0 ? "\n    " : " "));
        if (number == 0)
            writer.text.append(std::string_view("0,"));  // most words, written without formatting
        else
            fmt::format_to(out, FMT_COMPILE("{},"), number);
    }
    writer.text.append(rt::kEntriesTableClose);
}

void write_function_head(unit_writer& writer, std::uint32_t index)
{
    auto out = std::back_inserter(writer.text);
    fmt::format_to(out, FMT_COMPILE(rt::kUnitFunctionOpen), unit_name(writer, index));
    // The base local is declared only for relocatable sources, matching the "c.base = B;" that
    // tail_call puts first in those sources.
    if (writer.relocatable)
        writer.text.append(rt::kBaseLocal);
    writer.text.append(rt::kDispatchOpen);
    for (const auto& [address, number] : writer.unit_entries[index])
        fmt::format_to(out, FMT_COMPILE(rt::kDispatchCase), number, label_name(address));
    fmt::format_to(out, FMT_COMPILE(rt::kDispatchDefault), address_expr(writer, writer.unit_start));
}

// Translates a code word (probe, then its statements) and updates the loop flags.
void translate_word(unit_writer& writer, const instruction& insn, loop_flags& flags)
{
    const std::uint32_t i = insn.address;
    if (writer.options && writer.options->probes.count(i) != 0)
        emit_format(writer, FMT_COMPILE(rt::kProbe), address_expr(writer, i));
    if (insn.kind == instruction_kind::Eret) {
        flush_budget(writer);
        emit_line(writer, rt::kEret);
        flags = {};
        return;
    }
    switch (flow_class_of(insn.kind)) {
    // Each plain instruction adds 1 to pending, which is charged at the next flush. fall_through
    // records that the next word is reached by falling into it.
    case flow_class::none:
        translate_instruction(writer, insn);
        writer.pending += 1;
        flags.fall_through = true;
        flags.slot_skip = false;
        return;
    // The flags are cleared, so a following non-code word emits no exit statement.
    case flow_class::stop:
        flush_budget(writer);
        emit_format(writer, FMT_COMPILE(rt::kStop), address_expr(writer, i), kind_name(insn.kind));
        flags = {};
        return;
    default:
        translate_transfer(writer, insn, flags);
        return;
    }
}

void write_body(unit_writer& writer)
{
    loop_flags flags;
    // pending is reset at the start of the body, so no count from the previous unit is charged
    // here.
    writer.pending = 0;
    for (std::uint32_t k = 0; k < writer.words.size(); ++k) {
        // The control-flow step may label a word ahead of k, so the word's label is read only now.
        const unit_word& word = writer.words[k];
        const std::uint32_t i = writer.unit_start + 4 * k;
        if (!word.code) {
            flags.slot_skip = false;
            // Falling into a non-code word leaves through emit_exit. Because that address is not a
            // code word, this becomes a return through the runtime's dispatch.
            if (flags.fall_through) {
                emit_exit(writer, i);
                flags.fall_through = false;
            }
            continue;
        }
        if (word.label) {
            // The charge is flushed before the label, so a jump that lands on the label does not
            // pay for the instructions translated before it.
            flush_budget(writer);
            fmt::format_to(std::back_inserter(writer.text), FMT_COMPILE(rt::kLabel), i);
            writer.text.append(std::string_view(":\n"));
        } else if (flags.slot_skip) {
            flags.slot_skip = false;
            continue;
        }
        translate_word(writer, word.insn, flags);
    }
    // If the last word falls through, control leaves toward the first address of the next unit.
    // That becomes a tail call when that address is a code word.
    if (flags.fall_through)
        emit_exit(writer, writer.unit_start + unit_size(writer));
}

}  // namespace

void write_unit(unit_writer& writer, std::uint32_t index)
{
    // For example, unit_base 0x00100000, shift 14 and index 2 give a unit_start of 0x00108000.
    writer.unit_start = writer.unit_base + (index << writer.unit_shift);
    read_unit_words(writer, index);
    writer.capture = nullptr;
    // Every label is set before any text is written, so write_body can read each word's label flag
    // as it reaches that word.
    label_pre_pass(writer);

    writer.text.clear();
    writer.text.append(rt::kUnitFileOpen);
    write_entries_table(writer, index);
    write_function_head(writer, index);
    write_body(writer);
    writer.text.append(rt::kUnitFileClose);

    // options must be set by this point, because out_dir is read without a null check. The file is
    // named after the unit, for example "unit_0002.cpp" with an empty prefix.
    write_file_if_changed(std::filesystem::path(writer.options->out_dir) / (unit_name(writer, index) + ".cpp"),
                          std::string_view(writer.text.data(), writer.text.size()));
}
