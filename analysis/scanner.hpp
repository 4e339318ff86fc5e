// Code discovery: decides which words of a memory image are R5900 code and where generated
// code must be enterable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "analysis/decoder.hpp"
#include "analysis/elf_loader.hpp"

// The code flags of one run of consecutive words: flags[i] is 1 when the word at begin + 4 * i
// is code.
struct code_span {
    std::uint32_t begin = 0;
    std::vector<std::uint8_t> flags;

    bool operator==(const code_span&) const = default;
};

// A word of the code range's executable runs, read and decoded once per scan.
struct scanned_word {
    std::uint32_t word = 0;  // 0 when no segment holds all four bytes
    instruction_kind kind = instruction_kind::Invalid;
    bool readable = false;
    bool visited = false;  // visited by the trial walk under way
};

// What one scan found. [code_begin, code_end) is the code range. Only its executable words can
// be code, so code holds flags for the runs of executable words alone (ascending and apart) and
// the gaps between executable segments cost nothing.
struct scan_result {
    std::uint32_t code_begin = 0xFFFFFFFFu;
    std::uint32_t code_end = 0;
    std::vector<code_span> code;
    std::set<std::uint32_t> functions;
    std::set<std::uint32_t> entries;
    std::set<std::uint32_t> rejected;
    std::set<std::uint32_t> linked_jumps;
    // The words of the runs of code as the scan read and decoded them, one run per run of code,
    // kept so that later passes need not read and decode them again. Empty when the runs were
    // set by hand.
    std::vector<std::vector<scanned_word>> words;
};

// True when a is a multiple of 4 inside the code range and flagged as code.
bool is_code(const scan_result& scan, std::uint32_t a);

// The number of code words of a scan.
std::size_t count_code_words(const scan_result& scan);

// The decoded word at a, a word of one of the scan's runs (code or not): the scan's copy when
// it has one, else the image's word (0 when no segment holds it), decoded.
instruction run_instruction(const scan_result& scan, const memory_image& image, std::uint32_t a);

// Calls f(insn) for every code word of a scan, decoded as run_instruction gives it, in ascending
// order.
template <typename F>
void for_each_code_instruction(const scan_result& scan, const memory_image& image, F&& f)
{
    const bool kept = scan.words.size() == scan.code.size();
    for (std::size_t s = 0; s < scan.code.size(); ++s) {
        const code_span& span = scan.code[s];
        for (std::size_t i = 0; i < span.flags.size(); ++i) {
            if (!span.flags[i]) continue;
            const auto a = static_cast<std::uint32_t>(span.begin + 4 * i);
            if (kept)
                f(instruction{a, scan.words[s][i].word, scan.words[s][i].kind});
            else
                f(decode_instruction(read_word(image, a).value_or(0), a));
        }
    }
}

// Calls f(a) for every code word a of a scan, in ascending order.
template <typename F>
void for_each_code_word(const scan_result& scan, F&& f)
{
    for (const code_span& span : scan.code)
        for (std::size_t i = 0; i < span.flags.size(); ++i)
            if (span.flags[i]) f(static_cast<std::uint32_t>(span.begin + 4 * i));
}

// Gives a scan made by hand one run of flags, one per word from code_begin on; the scan keeps no
// words then.
void set_code_flags(scan_result& scan, std::vector<std::uint8_t> flags);

// Scans an image from its entry point, its function symbols and the given seeds (in that
// order); jumps and calls listed in linked_jumps have run-time targets and are not followed.
scan_result scan_code(const memory_image& image, const std::vector<std::uint32_t>& seeds,
                      const std::set<std::uint32_t>& linked_jumps);

// The worklist walker of one scan. Seeds are walked first come, first served. words and
// is_entry hold one run per run of scan->code, of the same length; the words go to scan->words
// when the scan ends. While the scan runs its entries are only collected, each once: those on
// words of the runs (nearly all) in entries, marked in is_entry, and the others in
// other_entries. They go to scan->entries when the scan ends.
struct code_walker {
    const memory_image* image = nullptr;
    scan_result* scan = nullptr;
    std::vector<std::vector<scanned_word>> words;
    std::deque<std::uint32_t> worklist;
    std::vector<scanned_word*> visited;  // the words the trial walk under way has visited
    std::vector<std::vector<std::uint8_t>> is_entry;
    std::vector<std::uint32_t> entries;
    std::set<std::uint32_t> other_entries;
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
bool trial_walk(code_walker& walker, std::uint32_t v);
