// Code discovery: a worklist walk from known code, the stack-frame prologues of the text, and up
// to eight passes that guess further entry points and keep the guesses whose trial walk meets
// nothing that cannot be code.
#include "analysis/scanner.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "analysis/decoder.hpp"

namespace {

constexpr int max_candidate_passes = 8;
constexpr std::size_t trial_visit_limit = 0x4000;
constexpr std::uint32_t jr_ra_word = 0x03E00008u;

// Register and immediate fields of an R5900 word.
std::uint32_t rs_of(std::uint32_t w) { return (w >> 21) & 31u; }
std::uint32_t rt_of(std::uint32_t w) { return (w >> 16) & 31u; }
std::uint32_t rd_of(std::uint32_t w) { return (w >> 11) & 31u; }
std::uint32_t sa_of(std::uint32_t w) { return (w >> 6) & 31u; }
std::uint32_t imm_zero(std::uint32_t w) { return w & 0xFFFFu; }
std::uint32_t imm_signed(std::uint32_t w)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFFu)));
}

// addiu/daddiu sp, sp, -n: the first word of a stack frame.
bool is_prologue_word(std::optional<std::uint32_t> w)
{
    return w && *w != 0 && (*w & 0xBFFF8000u) == 0x27BD8000u;
}

// Addresses are carried as 64-bit values while walking so that a step past 0xFFFFFFFF ends the
// walk instead of wrapping to low addresses.
bool in_code_range(const scan_result& scan, std::uint64_t a)
{
    return a >= scan.code_begin && a < scan.code_end;
}

// Where a word lies in the runs of code flags: the run and the word's index in it.
struct word_place {
    std::size_t span = 0;
    std::size_t index = 0;
};

// The place of the word at a; none when a is not a multiple of 4, lies outside the code range or
// outside every run. The runs of a scan are the executable words of its code range, so a scan's
// walks may start or go on exactly at the addresses that have a place.
std::optional<word_place> locate(const scan_result& scan, std::uint64_t a)
{
    if (a % 4 != 0 || !in_code_range(scan, a)) return std::nullopt;
    // Binary search for the last run that begins at or below a.
    std::size_t low = 0, high = scan.code.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (scan.code[middle].begin <= a ? low : high) = middle;
    }
    if (high == 0 || scan.code[low].begin > a) return std::nullopt;
    const std::size_t index = (a - scan.code[low].begin) / 4;
    if (index >= scan.code[low].flags.size()) return std::nullopt;
    return word_place{low, index};
}

std::uint8_t& flag_at(scan_result& scan, word_place place) { return scan.code[place.span].flags[place.index]; }
bool code_at(const scan_result& scan, word_place place) { return scan.code[place.span].flags[place.index] != 0; }
scanned_word& word_at(code_walker& walker, word_place place) { return walker.words[place.span][place.index]; }
const scanned_word& word_at(const code_walker& walker, word_place place)
{
    return walker.words[place.span][place.index];
}

instruction instruction_at(const code_walker& walker, word_place place, std::uint32_t a)
{
    const scanned_word& w = word_at(walker, place);
    return instruction{a, w.word, w.kind};
}

// The word at a as read_word gives it, taken from the scan's copy when a is an executable word,
// else read through the cursor.
std::optional<std::uint32_t> word_of(const code_walker& walker, word_cursor& cursor, std::uint32_t a)
{
    if (const auto place = locate(*walker.scan, a)) {
        const scanned_word& w = word_at(walker, *place);
        return w.readable ? std::optional<std::uint32_t>(w.word) : std::nullopt;
    }
    return read_word(cursor, a);
}

// The decoded code word `step` words away from the word at `place`, whose address is a, if that
// word is code. A run ends where the executable words end, so a word beyond its ends is no code.
std::optional<instruction> code_step(const code_walker& walker, word_place place, std::uint32_t a, std::int64_t step)
{
    const code_span& span = walker.scan->code[place.span];
    const std::int64_t index = static_cast<std::int64_t>(place.index) + step;
    if (index < 0 || index >= static_cast<std::int64_t>(span.flags.size()) || !span.flags[static_cast<std::size_t>(index)])
        return std::nullopt;
    return instruction_at(walker, {place.span, static_cast<std::size_t>(index)}, static_cast<std::uint32_t>(a + 4 * step));
}

// Adds a to the scan's entries unless it is one already.
void add_entry(code_walker& walker, std::uint32_t a)
{
    if (const auto place = locate(*walker.scan, a)) {
        std::uint8_t& marked = walker.is_entry[place->span][place->index];
        if (!marked) walker.entries.push_back(a);
        marked = 1;
    } else {
        walker.other_entries.insert(a);
    }
}

bool is_entry(const code_walker& walker, word_place place) { return walker.is_entry[place.span][place.index] != 0; }

std::size_t entry_count(const code_walker& walker) { return walker.entries.size() + walker.other_entries.size(); }

// Hands the collected entries to the scan, in one sorted sweep.
void store_entries(code_walker& walker)
{
    std::vector<std::uint32_t>& all = walker.entries;
    all.insert(all.end(), walker.other_entries.begin(), walker.other_entries.end());
    std::sort(all.begin(), all.end());
    walker.scan->entries = std::set<std::uint32_t>(all.begin(), all.end());
}

// Adds a guest address computed as a + n to the entries unless it lies beyond the address space.
void insert_entry(code_walker& walker, std::uint64_t a)
{
    if (a <= 0xFFFFFFFFu) add_entry(walker, static_cast<std::uint32_t>(a));
}

void sweep(code_walker& walker, std::uint64_t a)
{
    scan_result& scan = *walker.scan;
    for (auto place = locate(scan, a); place && !code_at(scan, *place); place = locate(scan, a)) {
        const auto at = static_cast<std::uint32_t>(a);
        const instruction insn = instruction_at(walker, *place, at);
        if (insn.kind == instruction_kind::Invalid) return;
        flag_at(scan, *place) = 1;
        const flow_class cls = flow_class_of(insn.kind);
        if (cls == flow_class::stop) return;
        if (insn.kind == instruction_kind::Syscall) insert_entry(walker, a + 4);
        if (cls == flow_class::none) {
            a += 4;
            continue;
        }
        const auto slot = locate(scan, a + 4);
        if (slot && word_at(walker, *slot).kind != instruction_kind::Invalid) flag_at(scan, *slot) = 1;
        const bool linked = scan.linked_jumps.count(at) != 0;
        switch (cls) {
        case flow_class::branch:
        case flow_class::branch_likely:
            add_branch_target(walker, branch_target(insn), at);
            break;
        case flow_class::jump:
            if (!linked) add_branch_target(walker, branch_target(insn), at);
            return;
        case flow_class::call:
            if (!linked) add_seed(walker, branch_target(insn), true);
            insert_entry(walker, a + 8);
            break;
        case flow_class::call_register:
            insert_entry(walker, a + 8);
            break;
        default:  // jump_register
            return;
        }
        a += 8;
    }
}

struct address_range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// The image's .text range when it lies inside the code range, else the code range.
address_range scan_range_of(const memory_image& image, const scan_result& scan)
{
    if (scan.code_begin <= image.text_begin && image.text_begin < image.text_end &&
        image.text_end <= scan.code_end)
        return {image.text_begin, image.text_end};
    return {scan.code_begin, scan.code_end};
}

std::uint64_t round_up_to_word(std::uint64_t a) { return (a + 3) & ~std::uint64_t{3}; }

// Stretches [begin, end) of addresses, ascending, with those that overlap or touch joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> joined(std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches)
{
    std::sort(stretches.begin(), stretches.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& s : stretches) {
        if (!out.empty() && s.first <= out.back().second)
            out.back().second = std::max(out.back().second, s.second);
        else
            out.push_back(s);
    }
    return out;
}

// The code range, and one run of flags and of read and decoded words for each stretch of
// executable words in it.
void size_code_range(code_walker& walker)
{
    const memory_image& image = *walker.image;
    scan_result& scan = *walker.scan;
    std::uint64_t begin = 0xFFFFFFFFu;
    std::uint64_t end = 0;
    for (const segment& seg : image.segments) {
        if (!seg.executable) continue;
        begin = std::min<std::uint64_t>(begin, seg.address & ~3u);
        end = std::max<std::uint64_t>(end, std::uint64_t{seg.address} + seg.bytes.size());
    }
    // A segment that reaches the top of the address space ends the range at 0xFFFFFFFC.
    end = std::min<std::uint64_t>(end, 0xFFFFFFFFu) & ~std::uint64_t{3};
    scan.code_begin = static_cast<std::uint32_t>(begin);
    scan.code_end = static_cast<std::uint32_t>(end);

    // The executable words: those whose first byte an executable segment holds.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const segment& seg : image.segments) {
        const std::uint64_t first = round_up_to_word(seg.address);
        const std::uint64_t last = round_up_to_word(std::min(std::uint64_t{seg.address} + seg.bytes.size(), end));
        if (seg.executable && first < last) runs.emplace_back(first, last);
    }
    for (const auto& [first, last] : joined(std::move(runs))) {
        scan.code.push_back(code_span{static_cast<std::uint32_t>(first), std::vector<std::uint8_t>((last - first) / 4)});
        walker.is_entry.emplace_back((last - first) / 4);
        std::vector<scanned_word>& words = walker.words.emplace_back();
        words.reserve((last - first) / 4);
        word_cursor cursor{&image};
        for (std::uint64_t a = first; a < last; a += 4) {
            const auto word = read_word(cursor, static_cast<std::uint32_t>(a));
            const std::uint32_t w = word.value_or(0);
            words.push_back({w, decode_instruction(w, static_cast<std::uint32_t>(a)).kind, word.has_value(), false});
        }
    }
}

// Calls f(a) for a = first, first + 4, ... while a < limit, passing over the stretches that no
// segment holds, where no word can be read.
template <typename F>
void for_each_held_step(const memory_image& image, std::uint64_t first, std::uint64_t limit, F&& f)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    for (const segment& seg : image.segments)
        if (!seg.bytes.empty()) held.emplace_back(seg.address, std::uint64_t{seg.address} + seg.bytes.size());
    for (const auto& [begin, end] : joined(std::move(held))) {
        std::uint64_t a = first;
        if (a < begin) a += round_up_to_word(begin - a);
        for (; a < end && a < limit; a += 4) f(a);
    }
}

// The addresses range.begin, range.begin + 4, ... below range.end whose word passes the prologue
// test, ascending. Both the prologue search and the search for functions after returns take
// theirs from this one list.
std::vector<std::uint32_t> prologue_words(const code_walker& walker, address_range range)
{
    std::vector<std::uint32_t> found;
    word_cursor cursor{walker.image};
    for_each_held_step(*walker.image, range.begin, range.end, [&](std::uint64_t a) {
        if (is_prologue_word(word_of(walker, cursor, static_cast<std::uint32_t>(a))))
            found.push_back(static_cast<std::uint32_t>(a));
    });
    return found;
}

// The prologues: prologue words that end at or before the end of the range.
std::vector<std::uint32_t> find_prologues(std::vector<std::uint32_t> words, address_range range)
{
    std::erase_if(words, [&](std::uint32_t a) { return std::uint64_t{a} + 4 > range.end; });
    return words;
}

// Calls f(place, a) for every code word a of the scan, in ascending order.
template <typename F>
void for_each_code_place(const scan_result& scan, F&& f)
{
    for (std::size_t s = 0; s < scan.code.size(); ++s) {
        const code_span& span = scan.code[s];
        for (std::size_t i = 0; i < span.flags.size(); ++i)
            if (span.flags[i]) f(word_place{s, i}, static_cast<std::uint32_t>(span.begin + 4 * i));
    }
}

// Lui R, hi followed within a short window by addiu/ori R-based low halves: each pair forms an
// address constant.
void address_constants(const code_walker& walker, std::vector<std::uint32_t>& out)
{
    for_each_code_place(*walker.scan, [&](word_place place, std::uint32_t lui_at) {
        const instruction lui = instruction_at(walker, place, lui_at);
        if (lui.kind != instruction_kind::Lui) return;
        const std::uint32_t reg = rt_of(lui.word);
        const bool saved_reg = (reg >= 16 && reg <= 23) || reg == 30;
        const std::uint32_t high = imm_zero(lui.word) << 16;
        std::uint64_t limit = std::uint64_t{lui_at} + (saved_reg ? 1024 : 160);
        for (std::uint64_t c = std::uint64_t{lui_at} + 4; c < limit; c += 4) {
            const std::optional<instruction> code = code_step(walker, place, lui_at, static_cast<std::int64_t>(c - lui_at) / 4);
            if (!code) break;
            const instruction& insn = *code;
            if (insn.kind == instruction_kind::Addiu && rs_of(insn.word) == reg)
                out.push_back(high + imm_signed(insn.word));
            else if (insn.kind == instruction_kind::Ori && rs_of(insn.word) == reg)
                out.push_back(high | imm_zero(insn.word));
            else if (insn.kind == instruction_kind::Lui && rt_of(insn.word) == reg)
                break;
            const flow_class cls = flow_class_of(insn.kind);
            if (cls == flow_class::jump || cls == flow_class::jump_register || cls == flow_class::stop)
                limit = std::min(limit, std::max(c + 8, std::uint64_t{lui_at} + 40));
        }
    });
}

// Looks back from `from` over at most 16 code words for one that `match` accepts.
template <typename F>
std::optional<instruction> find_back(const code_walker& walker, std::uint32_t from, F&& match)
{
    const auto place = locate(*walker.scan, from);
    if (!place) return std::nullopt;
    for (std::int64_t k = 1; k <= 16; ++k) {
        const std::optional<instruction> insn = code_step(walker, *place, from, -k);
        if (!insn) break;
        if (match(*insn)) return insn;
    }
    return std::nullopt;
}

// One base register of a jump-table sum: lui/addiu (or ori) build the table base, an sll of
// the index register gives the entry scale, and the table runs until a word that ends code.
void table_candidates(const code_walker& walker, const instruction& sum, std::uint32_t base_reg,
                      std::uint32_t index_reg, std::vector<std::uint32_t>& out)
{
    const memory_image& image = *walker.image;
    const auto low = find_back(walker, sum.address, [&](const instruction& i) {
        return (i.kind == instruction_kind::Addiu || i.kind == instruction_kind::Ori) && rt_of(i.word) == base_reg &&
               rs_of(i.word) == base_reg;
    });
    if (!low) return;
    const auto lui = find_back(walker, low->address, [&](const instruction& i) {
        return i.kind == instruction_kind::Lui && rt_of(i.word) == base_reg;
    });
    if (!lui) return;
    const std::uint32_t high = imm_zero(lui->word) << 16;
    const std::uint32_t table = low->kind == instruction_kind::Addiu ? high + imm_signed(low->word)
                                                                     : high | imm_zero(low->word);
    if (table == 0 || table % 4 != 0 || !read_word(image, table)) return;

    const auto shift = find_back(walker, sum.address, [&](const instruction& i) {
        return i.kind == instruction_kind::Sll && rd_of(i.word) == index_reg;
    });
    const std::uint32_t scale = shift ? std::clamp<std::uint32_t>(sa_of(shift->word), 2, 6) : 2;

    const std::uint64_t limit = std::uint64_t{table} + (std::uint64_t{64} << scale);
    std::uint64_t e = table;
    for (; e < limit && e <= 0xFFFFFFFFu; e += 4) {
        const auto w = read_word(image, static_cast<std::uint32_t>(e));
        if (!w) break;
        const flow_class cls = flow_class_of(decode_instruction(*w, static_cast<std::uint32_t>(e)).kind);
        if (cls == flow_class::jump_register || cls == flow_class::stop) break;
    }
    for (std::uint64_t v = table; v <= e && v <= 0xFFFFFFFFu; v += std::uint64_t{1} << scale)
        out.push_back(static_cast<std::uint32_t>(v));
}

// jr X (X not ra) after addu/daddu X, base, index: the entries of the table the base points to.
void code_tables(const code_walker& walker, std::vector<std::uint32_t>& out)
{
    for_each_code_place(*walker.scan, [&](word_place place, std::uint32_t jr_at) {
        const instruction jr = instruction_at(walker, place, jr_at);
        if (jr.kind != instruction_kind::Jr || rs_of(jr.word) == 31) return;
        const std::uint32_t target_reg = rs_of(jr.word);
        const auto sum = find_back(walker, jr_at, [&](const instruction& i) {
            return (i.kind == instruction_kind::Addu || i.kind == instruction_kind::Daddu) &&
                   rd_of(i.word) == target_reg;
        });
        if (!sum) return;
        table_candidates(walker, *sum, rs_of(sum->word), rt_of(sum->word), out);
        table_candidates(walker, *sum, rt_of(sum->word), rs_of(sum->word), out);
    });
}

// A prologue right after a jr ra (allowing up to four words of zero padding) starts a function.
void functions_after_returns(const code_walker& walker, address_range range,
                             const std::vector<std::uint32_t>& prologue_words, std::vector<std::uint32_t>& out)
{
    word_cursor cursor{walker.image};
    for (const std::uint64_t a : prologue_words) {
        if (a < std::uint64_t{range.begin} + 8) continue;
        std::uint64_t p = a - 4;
        for (int n = 0; n < 4 && p > std::uint64_t{range.begin} + 4 &&
                        word_of(walker, cursor, static_cast<std::uint32_t>(p)) == std::optional<std::uint32_t>(0);
             ++n)
            p -= 4;
        if (word_of(walker, cursor, static_cast<std::uint32_t>(p)) == jr_ra_word ||
            word_of(walker, cursor, static_cast<std::uint32_t>(p - 4)) == jr_ra_word)
            out.push_back(static_cast<std::uint32_t>(a));
    }
}

// Every word of every segment, as a possible code pointer. A word of a segment that runs past
// the top of the address space has no guest address there and counts as 0 instead of being read
// at a wrapped low address. Only values that can pass the candidate tests (aligned, inside the
// scan range) are kept, which keeps a large zero-filled data segment from flooding every pass.
void data_words(const code_walker& walker, address_range range, std::vector<std::uint32_t>& out)
{
    word_cursor cursor{walker.image};
    for (const segment& seg : walker.image->segments)
        for (std::uint64_t k = 0; k + 4 <= seg.bytes.size(); k += 4) {
            const std::uint64_t at = std::uint64_t{seg.address} + k;
            const std::uint32_t v = at <= 0xFFFFFFFFu ? word_of(walker, cursor, static_cast<std::uint32_t>(at)).value_or(0) : 0;
            if (v % 4 == 0 && v >= range.begin && v < range.end) out.push_back(v);
        }
}

// The candidates that depend on the image alone: functions after returns and data words. The
// image does not change between passes, so they are found once per scan, sorted and unique.
std::vector<std::uint32_t> image_candidates(const code_walker& walker, address_range range,
                                            const std::vector<std::uint32_t>& prologue_words)
{
    std::vector<std::uint32_t> out;
    functions_after_returns(walker, range, prologue_words, out);
    data_words(walker, range, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// One candidate pass over the candidates found anew from the code so far and the `fixed` ones of
// the image; returns the number of accepted candidates.
std::size_t candidate_pass(code_walker& walker, address_range range, const std::vector<std::uint32_t>& fixed)
{
    scan_result& scan = *walker.scan;
    scan.rejected.clear();
    std::vector<std::uint32_t> candidates;
    address_constants(walker, candidates);
    code_tables(walker, candidates);
    candidates.insert(candidates.end(), fixed.begin(), fixed.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<std::uint32_t> accepted;
    for (const std::uint32_t v : candidates) {
        const auto place = locate(scan, v);
        if (v < range.begin || v >= range.end || !place || is_entry(walker, *place)) continue;
        if (code_at(scan, *place) || trial_walk(walker, v))
            accepted.push_back(v);
        else
            scan.rejected.insert(v);
    }
    // Code flags change only after every trial walk of the pass has run.
    for (const std::uint32_t v : accepted) {
        add_entry(walker, v);
        if (!is_code(scan, v)) add_seed(walker, v, false);
    }
    walk(walker);
    return accepted.size();
}

}  // namespace

bool is_code(const scan_result& scan, std::uint32_t a)
{
    const auto place = locate(scan, a);
    return place && code_at(scan, *place);
}

std::size_t count_code_words(const scan_result& scan)
{
    std::size_t count = 0;
    for (const code_span& span : scan.code)
        count += static_cast<std::size_t>(std::count_if(span.flags.begin(), span.flags.end(), [](std::uint8_t f) { return f != 0; }));
    return count;
}

instruction run_instruction(const scan_result& scan, const memory_image& image, std::uint32_t a)
{
    const auto place = locate(scan, a);
    if (place && scan.words.size() == scan.code.size()) {
        const scanned_word& w = scan.words[place->span][place->index];
        return instruction{a, w.word, w.kind};
    }
    return decode_instruction(read_word(image, a).value_or(0), a);
}

void set_code_flags(scan_result& scan, std::vector<std::uint8_t> flags)
{
    scan.code = {code_span{scan.code_begin, std::move(flags)}};
    scan.words.clear();
}

void add_seed(code_walker& walker, std::uint32_t a, bool is_function)
{
    const auto place = locate(*walker.scan, a);
    if (!place) return;
    if (is_function) walker.scan->functions.insert(a);
    add_entry(walker, a);
    if (!code_at(*walker.scan, *place)) walker.worklist.push_back(a);
}

void add_branch_target(code_walker& walker, std::uint32_t t, std::uint32_t from)
{
    const auto place = locate(*walker.scan, t);
    if (!place) return;
    if (t <= from) add_entry(walker, t);
    if (!code_at(*walker.scan, *place)) walker.worklist.push_back(t);
}

void walk(code_walker& walker)
{
    while (!walker.worklist.empty()) {
        const std::uint32_t a = walker.worklist.front();
        walker.worklist.pop_front();
        sweep(walker, a);
    }
}

namespace {

// The trial walk, marking the words it visits and listing them in walker.visited.
bool walk_tentatively(code_walker& walker, std::uint32_t v)
{
    const scan_result& scan = *walker.scan;
    const auto visit = [&](scanned_word& w) {
        if (!w.visited) walker.visited.push_back(&w);
        w.visited = true;
    };
    std::deque<std::uint32_t> queue{v};
    while (!queue.empty()) {
        std::uint64_t t = queue.front();
        queue.pop_front();
        if (t % 4 != 0) return false;
        for (;;) {
            const auto place = locate(scan, t);  // none: outside the code range or not executable
            if (!place) return false;
            const auto at = static_cast<std::uint32_t>(t);
            scanned_word& word = word_at(walker, *place);
            if (code_at(scan, *place) || word.visited) break;
            if (walker.visited.size() > trial_visit_limit) return false;
            visit(word);
            if (!word.readable || word.kind == instruction_kind::Invalid) return false;
            const instruction insn{at, word.word, word.kind};
            const flow_class cls = flow_class_of(insn.kind);
            if (cls == flow_class::none) {
                t += 4;
                continue;
            }
            if (cls == flow_class::stop) break;
            const auto slot_place = locate(scan, t + 4);
            if (!slot_place) return false;
            scanned_word& slot = word_at(walker, *slot_place);
            if (!slot.readable || slot.kind == instruction_kind::Invalid || has_delay_slot(slot.kind)) return false;
            visit(slot);
            // A branch or jump target must be a place a walk could go on at.
            if (cls == flow_class::branch || cls == flow_class::branch_likely) {
                const std::uint32_t target = branch_target(insn);
                if (!locate(scan, target)) return false;
                queue.push_back(target);
            } else if (cls == flow_class::jump) {
                if (scan.linked_jumps.count(at)) break;
                const std::uint32_t target = branch_target(insn);
                if (!locate(scan, target)) return false;
                queue.push_back(target);
                break;
            } else if (cls == flow_class::jump_register) {
                break;
            }
            t += 8;  // branches and calls go on after their delay slot
        }
    }
    return true;
}

}  // namespace

bool trial_walk(code_walker& walker, std::uint32_t v)
{
    walker.visited.clear();
    const bool accepted = walk_tentatively(walker, v);
    for (scanned_word* w : walker.visited) w->visited = false;
    return accepted;
}

scan_result scan_code(const memory_image& image, const std::vector<std::uint32_t>& seeds,
                      const std::set<std::uint32_t>& linked_jumps)
{
    scan_result scan;
    code_walker walker{&image, &scan, {}, {}, {}, {}, {}, {}};
    size_code_range(walker);
    scan.linked_jumps = linked_jumps;

    add_seed(walker, image.entry, true);
    for (const auto& symbol : image.symbols) add_seed(walker, symbol.first, true);
    for (const std::uint32_t s : seeds) add_seed(walker, s, true);
    walk(walker);

    const address_range range = scan_range_of(image, scan);
    const std::vector<std::uint32_t> words = prologue_words(walker, range);
    const std::vector<std::uint32_t> prologues = find_prologues(words, range);
    for (const std::uint32_t p : prologues) add_seed(walker, p, true);
    walk(walker);

    if (std::getenv("PS2_SCAN_DEBUG") != nullptr)
        fmt::print(stderr, "DEBUG scan {:08X}..{:08X} base {:08X} end {:08X} entries {} prologues {}\n", range.begin,
                   range.end, scan.code_begin, scan.code_end, entry_count(walker), prologues.size());

    const std::vector<std::uint32_t> fixed = image_candidates(walker, range, words);
    for (int pass = 0; pass < max_candidate_passes; ++pass)
        if (candidate_pass(walker, range, fixed) == 0) break;
    store_entries(walker);
    scan.words = std::move(walker.words);
    return scan;
}
