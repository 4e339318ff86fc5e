// Link sites: guest addresses whose word or immediate is relocated, and the "SNR2" link table
// that the program carries for the places patched at run time.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "analysis/elf_loader.hpp"

enum class link_kind : std::uint8_t {
    word32 = 0,  // a whole 32-bit word
    jump26 = 1,  // the 26-bit target field of a J or Jal
    hi16 = 2,    // the immediate of a Lui holding the upper half of an address
    lo16 = 3,    // an immediate holding the lower half of an address
};

struct link_site {
    link_kind kind = link_kind::word32;
    std::uint8_t linked = 0;  // 1: patched at run time, the stored value is not to be trusted
    std::int32_t value = 0;   // hi16 from a delta stream: the full module-relative address
};

// Guest address (for a module: offset in its image) -> site.
using link_sites = std::map<std::uint32_t, link_site>;

// The sites of the program's embedded link table; empty when it has none.
link_sites find_link_table(const memory_image& image);

// The addresses of linked jump26 sites: jumps and calls whose targets are set at run time.
std::set<std::uint32_t> collect_linked_jumps(const link_sites& sites);
