// Code discovery: decides which words of a memory image are R5900 code and where generated
// code must be enterable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "analysis/elf_loader.hpp"

// What one scan found. [code_begin, code_end) is the code range; code holds one flag per word
// of it, indexed by (address - code_begin) / 4.
struct scan_result {
    std::uint32_t code_begin = 0xFFFFFFFFu;
    std::uint32_t code_end = 0;
    std::vector<std::uint8_t> code;
    std::set<std::uint32_t> functions;
    std::set<std::uint32_t> entries;
    std::set<std::uint32_t> rejected;
    std::set<std::uint32_t> linked_jumps;
};

// True when a is a multiple of 4 inside the code range and flagged as code.
bool is_code(const scan_result& scan, std::uint32_t a);

// The number of code words of a scan.
std::size_t count_code_words(const scan_result& scan);

// Scans an image from its entry point, its function symbols and the given seeds (in that
// order); jumps and calls listed in linked_jumps have run-time targets and are not followed.
scan_result scan_code(const memory_image& image, const std::vector<std::uint32_t>& seeds,
                      const std::set<std::uint32_t>& linked_jumps);

// The worklist walker of one scan. Seeds are walked first come, first served.
struct code_walker {
    const memory_image* image = nullptr;
    scan_result* scan = nullptr;
    std::deque<std::uint32_t> worklist;
};

// Queues a as a walk start (and a function start when is_function) unless it is misaligned,
// outside the code range or not executable; it becomes an entry either way.
void add_seed(code_walker& walker, std::uint32_t a, bool is_function);

// Queues the target t of the branch or jump at from; a backward or self target is an entry.
void add_branch_target(code_walker& walker, std::uint32_t t, std::uint32_t from);

// Drains the worklist, marking every word reached as code.
void walk(code_walker& walker);

// Walks tentatively from candidate v without changing the scan; true when nothing met on the
// way rules out that v is code.
bool trial_walk(const memory_image& image, const scan_result& scan, std::uint32_t v);
