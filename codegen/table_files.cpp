// Texts of units.hpp and table.cpp.
#include "codegen/table_files.hpp"

#include <fmt/format.h>

#include "codegen/runtime_names.hpp"
#include "codegen/unit_writer.hpp"

std::string unit_declarations(const std::vector<unit_row>& rows)
{
    std::string text;
    for (const unit_row& row : rows) {
        text += fmt::format(rt::kUnitFunctionDecl, row.unit_name);
        text += fmt::format(rt::kEntriesDecl, row.entries_name);
    }
    return text;
}

std::string unit_table(const unit_source& source, const std::vector<unit_row>& rows)
{
    const bool program = !source.relocatable && !source.is_window;
    const std::string name = program ? std::string(rt::kProgramUnitTable) : source.prefix + "units";
    const std::uint32_t origin = source.is_window ? source.base : 0;
    std::string text = fmt::format(rt::kUnitTableOpen, name);
    for (const unit_row& row : rows)
        text += fmt::format(rt::kUnitRow, hex_literal(row.start - origin), row.size, row.unit_name, row.entries_name);
    // ISO C++ has no arrays of size zero: a table without units gets one value-initialised
    // placeholder row, which the row counts handed to the runtime do not include.
    if (rows.empty())
        text += "    {},\n";
    return text + std::string(rt::kTableClose);
}

std::string check_words(const unit_source& source)
{
    std::string text = fmt::format(rt::kChecksOpen, source.prefix);
    for (const check_pair& pair : source.checks)
        text += fmt::format(rt::kCheckPair, hex_literal(pair.offset), hex_literal(pair.word));
    // As for the unit tables: an empty check-word array gets one placeholder word that the pair
    // count (0) excludes.
    if (source.checks.empty())
        text += "0u";
    return text + std::string(rt::kTableClose);
}

std::string module_row(const unit_source& source, std::size_t row_count)
{
    return fmt::format(rt::kModuleRow, source.name, hex_literal(source.base), hex_literal(source.size),
                       source.prefix, source.checks.size(), source.prefix, row_count);
}

std::string registration(std::size_t program_rows, std::size_t module_rows)
{
    std::string text = fmt::format(rt::kRegisterOpen, program_rows);
    if (module_rows != 0)
        text += fmt::format(rt::kRegisterModules, module_rows);
    return text + std::string(rt::kRegisterClose);
}
