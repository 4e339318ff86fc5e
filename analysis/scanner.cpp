// Code discovery: a worklist walk from known code, the stack-frame prologues of the text, and up
// to eight passes that guess further entry points and keep the guesses whose trial walk meets
// nothing that cannot be code.
#include "analysis/scanner.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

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

// Aligned, inside the code range and executable: an address a walk may start or go on at.
bool walkable(const memory_image& image, const scan_result& scan, std::uint64_t a)
{
    return a % 4 == 0 && in_code_range(scan, a) && is_executable(image, static_cast<std::uint32_t>(a));
}

instruction decode_at(const memory_image& image, std::uint32_t a)
{
    return decode_instruction(read_word(image, a).value_or(0), a);
}

void mark_code(scan_result& scan, std::uint32_t a) { scan.code[(a - scan.code_begin) / 4] = 1; }

// Inserts a guest address computed as a + n unless it lies beyond the address space.
void insert_entry(scan_result& scan, std::uint64_t a)
{
    if (a <= 0xFFFFFFFFu) scan.entries.insert(static_cast<std::uint32_t>(a));
}

void sweep(code_walker& walker, std::uint64_t a)
{
    const memory_image& image = *walker.image;
    scan_result& scan = *walker.scan;
    while (walkable(image, scan, a) && !is_code(scan, static_cast<std::uint32_t>(a))) {
        const auto at = static_cast<std::uint32_t>(a);
        const instruction insn = decode_at(image, at);
        if (insn.kind == instruction_kind::Invalid) return;
        mark_code(scan, at);
        const flow_class cls = flow_class_of(insn.kind);
        if (cls == flow_class::stop) return;
        if (insn.kind == instruction_kind::Syscall) insert_entry(scan, a + 4);
        if (cls == flow_class::none) {
            a += 4;
            continue;
        }
        const std::uint64_t slot = a + 4;
        if (in_code_range(scan, slot) && is_executable(image, static_cast<std::uint32_t>(slot)) &&
            decode_at(image, static_cast<std::uint32_t>(slot)).kind != instruction_kind::Invalid)
            mark_code(scan, static_cast<std::uint32_t>(slot));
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
            insert_entry(scan, a + 8);
            break;
        case flow_class::call_register:
            insert_entry(scan, a + 8);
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

void size_code_range(const memory_image& image, scan_result& scan)
{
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
    if (end > begin) scan.code.assign((end - begin) / 4, 0);
}

std::vector<std::uint32_t> find_prologues(const memory_image& image, address_range range)
{
    std::vector<std::uint32_t> found;
    for (std::uint64_t a = range.begin; a + 4 <= range.end; a += 4)
        if (is_prologue_word(read_word(image, static_cast<std::uint32_t>(a))))
            found.push_back(static_cast<std::uint32_t>(a));
    return found;
}

template <typename F>
void for_each_code_word(const scan_result& scan, F&& f)
{
    for (std::size_t i = 0; i < scan.code.size(); ++i)
        if (scan.code[i]) f(static_cast<std::uint32_t>(scan.code_begin + i * 4));
}

// Lui R, hi followed within a short window by addiu/ori R-based low halves: each pair forms an
// address constant.
void address_constants(const memory_image& image, const scan_result& scan, std::vector<std::uint32_t>& out)
{
    for_each_code_word(scan, [&](std::uint32_t lui_at) {
        const instruction lui = decode_at(image, lui_at);
        if (lui.kind != instruction_kind::Lui) return;
        const std::uint32_t reg = rt_of(lui.word);
        const bool saved_reg = (reg >= 16 && reg <= 23) || reg == 30;
        const std::uint32_t high = imm_zero(lui.word) << 16;
        std::uint64_t limit = std::uint64_t{lui_at} + (saved_reg ? 1024 : 160);
        for (std::uint64_t c = std::uint64_t{lui_at} + 4; c < limit; c += 4) {
            if (c > 0xFFFFFFFFu || !is_code(scan, static_cast<std::uint32_t>(c))) break;
            const instruction insn = decode_at(image, static_cast<std::uint32_t>(c));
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
std::optional<instruction> find_back(const memory_image& image, const scan_result& scan, std::uint32_t from,
                                     F&& match)
{
    for (std::uint32_t k = 1; k <= 16 && from >= 4 * k; ++k) {
        const std::uint32_t a = from - 4 * k;
        if (!is_code(scan, a)) break;
        const instruction insn = decode_at(image, a);
        if (match(insn)) return insn;
    }
    return std::nullopt;
}

// One base register of a jump-table sum: lui/addiu (or ori) build the table base, an sll of
// the index register gives the entry scale, and the table runs until a word that ends code.
void table_candidates(const memory_image& image, const scan_result& scan, const instruction& sum,
                      std::uint32_t base_reg, std::uint32_t index_reg, std::vector<std::uint32_t>& out)
{
    const auto low = find_back(image, scan, sum.address, [&](const instruction& i) {
        return (i.kind == instruction_kind::Addiu || i.kind == instruction_kind::Ori) && rt_of(i.word) == base_reg &&
               rs_of(i.word) == base_reg;
    });
    if (!low) return;
    const auto lui = find_back(image, scan, low->address, [&](const instruction& i) {
        return i.kind == instruction_kind::Lui && rt_of(i.word) == base_reg;
    });
    if (!lui) return;
    const std::uint32_t high = imm_zero(lui->word) << 16;
    const std::uint32_t table = low->kind == instruction_kind::Addiu ? high + imm_signed(low->word)
                                                                     : high | imm_zero(low->word);
    if (table == 0 || table % 4 != 0 || !read_word(image, table)) return;

    const auto shift = find_back(image, scan, sum.address, [&](const instruction& i) {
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
void code_tables(const memory_image& image, const scan_result& scan, std::vector<std::uint32_t>& out)
{
    for_each_code_word(scan, [&](std::uint32_t jr_at) {
        const instruction jr = decode_at(image, jr_at);
        if (jr.kind != instruction_kind::Jr || rs_of(jr.word) == 31) return;
        const std::uint32_t target_reg = rs_of(jr.word);
        const auto sum = find_back(image, scan, jr_at, [&](const instruction& i) {
            return (i.kind == instruction_kind::Addu || i.kind == instruction_kind::Daddu) &&
                   rd_of(i.word) == target_reg;
        });
        if (!sum) return;
        table_candidates(image, scan, *sum, rs_of(sum->word), rt_of(sum->word), out);
        table_candidates(image, scan, *sum, rt_of(sum->word), rs_of(sum->word), out);
    });
}

// A prologue right after a jr ra (allowing up to four words of zero padding) starts a function.
void functions_after_returns(const memory_image& image, address_range range, std::vector<std::uint32_t>& out)
{
    for (std::uint64_t a = std::uint64_t{range.begin} + 8; a < range.end; a += 4) {
        if (!is_prologue_word(read_word(image, static_cast<std::uint32_t>(a)))) continue;
        std::uint64_t p = a - 4;
        for (int n = 0; n < 4 && p > std::uint64_t{range.begin} + 4 &&
                        read_word(image, static_cast<std::uint32_t>(p)) == std::optional<std::uint32_t>(0);
             ++n)
            p -= 4;
        if (read_word(image, static_cast<std::uint32_t>(p)) == jr_ra_word ||
            read_word(image, static_cast<std::uint32_t>(p - 4)) == jr_ra_word)
            out.push_back(static_cast<std::uint32_t>(a));
    }
}

// Every word of every segment, as a possible code pointer. A word of a segment that runs past
// the top of the address space has no guest address there and counts as 0 instead of being read
// at a wrapped low address. Only values that can pass the candidate tests (aligned, inside the
// scan range) are kept, which keeps a large zero-filled data segment from flooding every pass.
void data_words(const memory_image& image, address_range range, std::vector<std::uint32_t>& out)
{
    for (const segment& seg : image.segments)
        for (std::uint64_t k = 0; k + 4 <= seg.bytes.size(); k += 4) {
            const std::uint64_t at = std::uint64_t{seg.address} + k;
            const std::uint32_t v = at <= 0xFFFFFFFFu ? read_word(image, static_cast<std::uint32_t>(at)).value_or(0) : 0;
            if (v % 4 == 0 && v >= range.begin && v < range.end) out.push_back(v);
        }
}

// The candidates that depend on the image alone: functions after returns and data words. The
// image does not change between passes, so they are found once per scan, sorted and unique.
std::vector<std::uint32_t> image_candidates(const memory_image& image, address_range range)
{
    std::vector<std::uint32_t> out;
    functions_after_returns(image, range, out);
    data_words(image, range, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// One candidate pass over the candidates found anew from the code so far and the `fixed` ones of
// the image; returns the number of accepted candidates.
std::size_t candidate_pass(code_walker& walker, address_range range, const std::vector<std::uint32_t>& fixed)
{
    const memory_image& image = *walker.image;
    scan_result& scan = *walker.scan;
    scan.rejected.clear();
    std::vector<std::uint32_t> candidates;
    address_constants(image, scan, candidates);
    code_tables(image, scan, candidates);
    candidates.insert(candidates.end(), fixed.begin(), fixed.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<std::uint32_t> accepted;
    for (const std::uint32_t v : candidates) {
        if (v < range.begin || v >= range.end || !walkable(image, scan, v) || scan.entries.count(v)) continue;
        if (is_code(scan, v) || trial_walk(image, scan, v))
            accepted.push_back(v);
        else
            scan.rejected.insert(v);
    }
    // Code flags change only after every trial walk of the pass has run.
    for (const std::uint32_t v : accepted) {
        scan.entries.insert(v);
        if (!is_code(scan, v)) add_seed(walker, v, false);
    }
    walk(walker);
    return accepted.size();
}

}  // namespace

bool is_code(const scan_result& scan, std::uint32_t a)
{
    return a % 4 == 0 && a >= scan.code_begin && a < scan.code_end && scan.code[(a - scan.code_begin) / 4] != 0;
}

std::size_t count_code_words(const scan_result& scan)
{
    return static_cast<std::size_t>(std::count_if(scan.code.begin(), scan.code.end(), [](std::uint8_t f) { return f != 0; }));
}

void add_seed(code_walker& walker, std::uint32_t a, bool is_function)
{
    if (!walkable(*walker.image, *walker.scan, a)) return;
    if (is_function) walker.scan->functions.insert(a);
    walker.scan->entries.insert(a);
    if (!is_code(*walker.scan, a)) walker.worklist.push_back(a);
}

void add_branch_target(code_walker& walker, std::uint32_t t, std::uint32_t from)
{
    if (!walkable(*walker.image, *walker.scan, t)) return;
    if (t <= from) walker.scan->entries.insert(t);
    if (!is_code(*walker.scan, t)) walker.worklist.push_back(t);
}

void walk(code_walker& walker)
{
    while (!walker.worklist.empty()) {
        const std::uint32_t a = walker.worklist.front();
        walker.worklist.pop_front();
        sweep(walker, a);
    }
}

bool trial_walk(const memory_image& image, const scan_result& scan, std::uint32_t v)
{
    std::unordered_set<std::uint32_t> visited;
    std::deque<std::uint32_t> queue{v};
    while (!queue.empty()) {
        std::uint64_t t = queue.front();
        queue.pop_front();
        if (t % 4 != 0) return false;
        for (;;) {
            if (!in_code_range(scan, t) || !is_executable(image, static_cast<std::uint32_t>(t))) return false;
            const auto at = static_cast<std::uint32_t>(t);
            if (is_code(scan, at) || visited.count(at)) break;
            if (visited.size() > trial_visit_limit) return false;
            visited.insert(at);
            const auto word = read_word(image, at);
            if (!word) return false;
            const instruction insn = decode_instruction(*word, at);
            if (insn.kind == instruction_kind::Invalid) return false;
            const flow_class cls = flow_class_of(insn.kind);
            if (cls == flow_class::none) {
                t += 4;
                continue;
            }
            if (cls == flow_class::stop) break;
            const std::uint64_t slot = t + 4;
            if (!in_code_range(scan, slot) || !is_executable(image, static_cast<std::uint32_t>(slot))) return false;
            const auto slot_word = read_word(image, static_cast<std::uint32_t>(slot));
            if (!slot_word) return false;
            const instruction_kind slot_kind = decode_instruction(*slot_word, static_cast<std::uint32_t>(slot)).kind;
            if (slot_kind == instruction_kind::Invalid || has_delay_slot(slot_kind)) return false;
            visited.insert(static_cast<std::uint32_t>(slot));
            // A branch or jump target must be a place a walk could go on at.
            if (cls == flow_class::branch || cls == flow_class::branch_likely) {
                const std::uint32_t target = branch_target(insn);
                if (!walkable(image, scan, target)) return false;
                queue.push_back(target);
            } else if (cls == flow_class::jump) {
                if (scan.linked_jumps.count(at)) break;
                const std::uint32_t target = branch_target(insn);
                if (!walkable(image, scan, target)) return false;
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

scan_result scan_code(const memory_image& image, const std::vector<std::uint32_t>& seeds,
                      const std::set<std::uint32_t>& linked_jumps)
{
    scan_result scan;
    size_code_range(image, scan);
    scan.linked_jumps = linked_jumps;
    code_walker walker{&image, &scan, {}};

    add_seed(walker, image.entry, true);
    for (const auto& symbol : image.symbols) add_seed(walker, symbol.first, true);
    for (const std::uint32_t s : seeds) add_seed(walker, s, true);
    walk(walker);

    const address_range range = scan_range_of(image, scan);
    const std::vector<std::uint32_t> prologues = find_prologues(image, range);
    for (const std::uint32_t p : prologues) add_seed(walker, p, true);
    walk(walker);

    if (std::getenv("PS2_SCAN_DEBUG") != nullptr)
        fmt::print(stderr, "DEBUG scan {:08X}..{:08X} base {:08X} end {:08X} entries {} prologues {}\n", range.begin,
                   range.end, scan.code_begin, scan.code_end, scan.entries.size(), prologues.size());

    const std::vector<std::uint32_t> fixed = image_candidates(image, range);
    for (int pass = 0; pass < max_candidate_passes; ++pass)
        if (candidate_pass(walker, range, fixed) == 0) break;
    return scan;
}
