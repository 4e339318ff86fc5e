// Entry of the EE code generator: writes one C++ file per unit of code of every source, the
// header units.hpp and the table file table.cpp.
#pragma once

#include <vector>

#include "analysis/pipeline.hpp"

// Writes the generated files into options.out_dir, removes unit files of earlier runs that this run
// did not produce and prints "<n> units written to <out_dir>". Adds the cross-unit entries to the
// sources' scan results. Throws std::runtime_error (and file-system errors) on failure.
void write_generated_code(const std::vector<unit_source>& sources, const codegen_options& options);
