// The generator driver: unit geometry, cross-unit entries, entry numbering, unit files and tables.
#include "codegen/generator.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "analysis/decoder.hpp"
#include "codegen/control_flow.hpp"
#include "codegen/file_output.hpp"
#include "codegen/runtime_names.hpp"
#include "codegen/table_files.hpp"
#include "codegen/unit_writer.hpp"

namespace {

// Windows use units of shift 12. A window starts at its source base; any other source starts at
// code_begin rounded down to the unit size. For example, with size 0x1000, a code_begin of
// 0x00100234 gives a unit_base of 0x00100000.
void set_geometry(unit_writer& writer, const unit_source& source, const codegen_options& options)
{
    writer.image = source.image;
    writer.scan = source.scan;
    writer.sites = source.sites;
    writer.prefix = source.prefix;
    writer.relocatable = source.relocatable;
    writer.options = &options;
    writer.unit_shift = source.is_window ? 12u : options.unit_shift;
    const std::uint32_t size = unit_size(writer);
    writer.unit_base = source.is_window ? source.base : source.scan->code_begin & ~(size - 1u);
    // In 64 bits: a code range that ends in the last unit of the address space must not wrap the
    // count to 0. A range that ends before unit 0 (no code) has no units.
    const std::uint64_t end = std::uint64_t{source.scan->code_end} + size - 1u;
    // The count rounds the end up to whole units. With base 0x00100000, size 0x1000 and code_end
    // 0x00102001, end is 0x00103000, which gives 0x3000 >> 12 = 3 units.
    writer.unit_count = end > writer.unit_base ? static_cast<std::uint32_t>((end - writer.unit_base) >> writer.unit_shift) : 0;
}

// An address counts only when it is a code word in a different unit from the one holding from.
bool in_other_unit(const unit_writer& writer, std::uint32_t address, std::uint32_t from)
{
    return unit_index(writer, address) != unit_index(writer, from) && is_code_word(writer, address);
}

// Makes every code word that control can reach from another unit an entry: targets of branches and
// jumps (and of Jal), fall-throughs into the next unit and return points after a delay slot.
void add_cross_unit_entries(unit_writer& writer)
{
    scan_result& scan = *writer.scan;
    for_each_code_instruction(scan, *writer.image, [&](const instruction& insn) {
        const std::uint32_t i = insn.address;
        if (!in_source_units(writer, i))
            return;
        const flow_class cls = flow_class_of(insn.kind);
        const bool yields_target = cls == flow_class::branch || cls == flow_class::branch_likely ||
                                   cls == flow_class::jump || insn.kind == instruction_kind::Jal;
        // Runtime-linked jumps are skipped because their target is read from memory when they run,
        // not taken from the decoded field.
        if (yields_target && !is_runtime_linked_jump(writer, i)) {
            const std::uint32_t target = branch_target(insn);
            if (in_other_unit(writer, target, i))
                scan.entries.insert(target);
        }
        // i + 4 lies in another unit when i is the last word of its unit. Execution, or the delay
        // slot, then continues over the boundary.
        if (in_other_unit(writer, i + 4, i))
            scan.entries.insert(i + 4);
        if (has_delay_slot(insn.kind) && in_other_unit(writer, i + 8, i))
            scan.entries.insert(i + 8);
    });
}

// Entries are numbered from 1 within each unit, in the order scan.entries yields them. Number 0
// stays free, and the kJrBlock text treats an entry of 0 as "not an entry" and dispatches.
// unit_has_code decides which units get a file at all.
void number_entries(unit_writer& writer)
{
    writer.unit_entries.assign(writer.unit_count, unit_entry_map{});
    writer.unit_has_code.assign(writer.unit_count, false);
    const scan_result& scan = *writer.scan;
    for_each_code_word(scan, [&](std::uint32_t i) {
        if (in_source_units(writer, i))
            writer.unit_has_code[unit_index(writer, i)] = true;
    });
    for (std::uint32_t address : scan.entries) {
        if (!is_code_word(writer, address))
            continue;
        unit_entry_map& map = writer.unit_entries[unit_index(writer, address)];
        map.emplace_back(address, static_cast<std::uint16_t>(map.size() + 1));  // entries come in address order
    }
}

// write_unit sets writer.unit_start, so the row must be built after that call. Units without code
// produce neither a file nor a row.
std::vector<unit_row> write_units(unit_writer& writer)
{
    std::vector<unit_row> rows;
    for (std::uint32_t j = 0; j < writer.unit_count; ++j) {
        if (!writer.unit_has_code[j])
            continue;
        write_unit(writer, j);
        rows.push_back({writer.unit_start, unit_size(writer), unit_name(writer, j), entries_name(writer, j)});
    }
    return rows;
}

}  // namespace

// Each source gets its own writer, which is destroyed before the next source is processed. The
// header and the table collect the declarations and rows of every source. program_rows keeps the
// row count of the last source that is neither relocatable nor a window.
void write_generated_code(const std::vector<unit_source>& sources, const codegen_options& options)
{
    const std::filesystem::path out_dir(options.out_dir);
    std::filesystem::create_directories(out_dir);

    std::string header(rt::kUnitsHeaderOpen);
    std::string table(rt::kTableOpen);
    std::string module_rows;
    std::set<std::string> written;
    std::size_t program_rows = 0;
    std::size_t module_count = 0;
    std::size_t total_rows = 0;

    for (const unit_source& source : sources) {
        std::vector<unit_row> rows;
        {
            unit_writer writer;
            set_geometry(writer, source, options);
            add_cross_unit_entries(writer);
            number_entries(writer);
            rows = write_units(writer);
        }
        for (const unit_row& row : rows)
            written.insert(row.unit_name + ".cpp");
        header += unit_declarations(rows);
        table += unit_table(source, rows);
        // Relocatable and window sources each add their check words and a module row. They are
        // counted for the module table, which is emitted only when at least one of them exists.
        if (source.relocatable || source.is_window) {
            table += check_words(source);
            module_rows += module_row(source, rows.size());
            ++module_count;
        } else {
            program_rows = rows.size();
        }
        total_rows += rows.size();
    }

    header += rt::kNamespaceClose;
    if (module_count != 0)
        table += std::string(rt::kModuleTableOpen) + module_rows + std::string(rt::kTableClose);
    table += registration(program_rows, module_count);

    write_file_if_changed(out_dir / "units.hpp", header);
    write_file_if_changed(out_dir / "table.cpp", table);
    // Stale units are removed only after both shared files are written. written holds every unit
    // file name this run produced.
    remove_stale_units(out_dir, written);
    fmt::print("{} units written to {}\n", total_rows, options.out_dir);
    std::fflush(stdout);
}
