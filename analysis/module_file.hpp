// Relocatable "SNR2" module files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"

// One module or captured code window.
struct code_image {
    std::string name;                  // identifier-safe module name (window: file stem)
    std::vector<std::uint8_t> bytes;   // module image (window: the file)
    std::uint32_t size = 0;            // image size (window: byte count)
    std::uint32_t base = 0;            // 0 for a module; a window's base address
    std::uint32_t text_begin = 0;      // text range, offsets into the image
    std::uint32_t text_end = 0;
    link_sites sites;                  // empty for a window
    std::vector<std::uint32_t> seeds;  // module offsets scanned as function starts
};

// Parses a whole module file; empty when the file is not an acceptable module.
std::optional<code_image> parse_module_file(std::vector<std::uint8_t> file);

// The module's memory image: one executable segment at address 0 holding a copy of its bytes.
memory_image image_from_module(const code_image& module);
