// Texts of the generated header units.hpp and of the table file table.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/pipeline.hpp"

// One written unit of a source.
struct unit_row {
    std::uint32_t start = 0;  // the unit's start address
    std::uint32_t size = 0;   // 1 << unit_shift
    std::string unit_name;
    std::string entries_name;
};

// The two declarations of every row: the unit function and its entries table.
std::string unit_declarations(const std::vector<unit_row>& rows);

// The unit table of a source: "kUnits" for the program, "<prefix>units" for the others; the starts
// of a code window's rows are written relative to its base.
std::string unit_table(const unit_source& source, const std::vector<unit_row>& rows);

// The check-word array "<prefix>checks" of a module or code window: offset and word of each pair.
std::string check_words(const unit_source& source);

// The kModules row of a module or code window with `row_count` unit rows.
std::string module_row(const unit_source& source, std::size_t row_count);

// The closing brace of namespace gen and register_generated_code(); the modules are registered
// only when there is at least one kModules row.
std::string registration(std::size_t program_rows, std::size_t module_rows);
