// The records that kestrin's pipeline hands to the code generator: one unit_source per body of
// code (the program, each module, each distinct code window) and the generator's options.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"
#include "analysis/scanner.hpp"

// One word the run-time compares to recognise a module or code window in guest memory.
struct check_pair {
    std::uint32_t offset = 0;  // byte offset from the start of the module or window
    std::uint32_t word = 0;    // the little-endian word expected there
};

// One body of code for the generator. The pointers are borrowed from main, which owns
// everything for the whole run.
struct unit_source {
    const memory_image* image = nullptr;
    scan_result* scan = nullptr;          // the generator adds cross-unit entries to it
    const link_sites* sites = nullptr;    // null when the body has no link sites
    std::string prefix;                   // "" for the program, "m_<name>_" otherwise
    bool relocatable = false;             // true only for modules
    std::string name;                     // "" for the program
    std::uint32_t size = 0;               // 0 for the program
    std::vector<check_pair> checks;       // empty for the program
    bool is_window = false;
    std::uint32_t base = 0;               // a code window's base address, else 0
};

struct codegen_options {
    std::string out_dir;
    std::uint32_t unit_shift = 14;        // a unit spans 1 << 14 bytes of guest addresses
    std::set<std::uint32_t> probes;
};
