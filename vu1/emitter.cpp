#include "vu1/emitter.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vu1/lower.hpp"
#include "vu1/q_timing.hpp"
#include "vu1/runtime_names.hpp"
#include "vu1/text_passes.hpp"
#include "vu1/upper.hpp"

namespace vu1 {

namespace {

constexpr std::uint32_t pair_bytes = 8;
constexpr std::int32_t accumulator = 32;
constexpr std::int32_t hazard_fixed = 1;
constexpr std::int32_t hazard_tracked = 2;

// Lower opcodes 0x10 + k whose VI write never feeds a VI-branch hazard: bit k of this mask
// (FCEQ, FCAND, FCOR, FSEQ, FSAND, FSOR, FMEQ, FMAND, FMOR, FCGET, BAL, JALR).
constexpr std::uint32_t no_hazard_write_mask = 0x221DDD;

// Indices of the upper instructions that read Q (MULq, ADDq, MADDq, SUBq, MSUBq and their
// accumulator forms in the second index space).
constexpr std::uint32_t q_reading_indices[] = {0x1C, 0x20, 0x21, 0x24, 0x25};

// The texts of a generated function, as fmt templates ("{}") or literals.
namespace tpl {
constexpr std::string_view head =
    "void {}(Vu0Regs &r, std::uint8_t *mem) {{\n    FlagPipe fl;\n    fl.start(r);\n"
    "    std::uint32_t lmac = r.mac, lstatus = r.status;\n"
    "    bool pend = false, pendj = false, ending = false;\n    std::uint32_t jpc = 0;\n"
    "    (void)pend;\n    (void)pendj;\n    (void)ending;\n    (void)jpc;\n";
constexpr std::string_view hazard_locals =
    "    std::uint16_t bk = 0, next_bk = 0;\n    unsigned bi = 0;\n    (void)bk;\n    (void)next_bk;\n    (void)bi;\n";
constexpr std::string_view cached_decl = "    v4u {} = vfix(vload({}));\n";
constexpr std::string_view jump = "    goto {};\n";
constexpr std::string_view block_open = "{}: {{ ++fl.t; ";
constexpr std::string_view block_end_mark = "ending = true; ";
constexpr std::string_view block_close = "}\n";
constexpr std::string_view save_bk = "next_bk = r.vi[{}]; ";
constexpr std::string_view move_bk = "bk = next_bk; ";
constexpr std::string_view set_bi = "bi = {}u; ";
constexpr std::string_view tracked_read = "(bi == {} ? bk : r.vi[{}])";
constexpr std::string_view unsupported = "r.mac = lmac; r.status = lstatus; vu::interpret(1, {}u); return; ";
constexpr std::string_view reload = "{} = vfix(vload({})); ";
constexpr std::string_view take_uv = "{} = uv; ";
constexpr std::string_view merge_uv = "{0} = vsel({0}, uv, {1}); ";
constexpr std::string_view offset = "{}u";
constexpr std::string_view tpc_branch = "pend ? {}u : {}";
constexpr std::string_view tpc_jump = "pendj ? jpc : {}";
constexpr std::string_view end_exit = "    if (ending) {{ r.mac = lmac; r.status = lstatus; r.tpc = {}; return; }}\n";
constexpr std::string_view taken_exit = "    if (pend) {{ pend = false; goto {}; }}\n";
constexpr std::string_view taken_out_exit =
    "    if (pend) {{ pend = false; r.mac = lmac; r.status = lstatus; vu::interpret(1, {}u); return; }}\n";
constexpr std::string_view jump_exit = "    if (pendj) { pendj = false; goto dispatch; }\n";
constexpr std::string_view leave_exit = "    r.mac = lmac; r.status = lstatus; vu::interpret(1, {}u);\n    return;\n";
constexpr std::string_view tail = "dispatch:\n    r.mac = lmac; r.status = lstatus; vu::interpret(1, jpc);\n    return;\n}\n\n";
}  // namespace tpl

// Per-pair records are indexed by pair number, the offset divided by 8.
constexpr std::size_t pair_count = micro_memory_size / pair_bytes;
std::size_t pair_number(std::uint32_t offset) { return (offset & micro_mask) / pair_bytes; }

// Everything the emitter learns about one program before writing its blocks. The records
// indexed by pair number hold values for the pairs of the extent only.
struct program_analysis {
    extent pairs;
    std::vector<std::uint8_t> in_extent = std::vector<std::uint8_t>(pair_count, 0);
    const translated_image *translations = nullptr;  // of the program's image
    bool uses_q = false;
    std::map<std::uint32_t, q_sync> q_syncs;  // for the upper instructions that read Q
    std::vector<std::int32_t> vi_written = std::vector<std::int32_t>(pair_count, -1);
    std::vector<std::uint8_t> branch_targets = std::vector<std::uint8_t>(pair_count, 0);
    // The pairs that can run immediately before each branch, in the order they were found.
    std::map<std::uint32_t, std::vector<std::uint32_t>> branch_preds;
    std::map<std::uint32_t, std::int32_t> vi_hazard_mode;
    std::vector<std::uint8_t> bk_savers = std::vector<std::uint8_t>(pair_count, 0);
    std::vector<std::uint8_t> bi_setters = std::vector<std::uint8_t>(pair_count, 0);
    std::set<std::int32_t> vf_cache;

    bool holds(std::uint32_t offset) const { return in_extent[pair_number(offset)] != 0; }
    const lower_op &lower(std::uint32_t offset) const { return translations->lower_ops[pair_number(offset)]; }
    const upper_op &upper(std::uint32_t offset) const { return translations->upper_ops[pair_number(offset)]; }
    std::int32_t written(std::uint32_t offset) const { return vi_written[pair_number(offset)]; }
};

// Read-only view of the program being emitted.
struct program_view {
    std::span<const std::uint8_t> image;
    std::uint32_t start = 0;  // masked

    instruction_pair pair(std::uint32_t offset) const { return read_pair(image, micro_mask, offset); }
    bool has_i_bit(std::uint32_t offset) const { return vu1::has_i_bit(pair(offset).upper); }
    bool has_e_bit(std::uint32_t offset) const { return (pair(offset).upper & upper_e_bit) != 0; }
};

std::uint32_t previous(std::uint32_t offset) { return (offset - pair_bytes) & micro_mask; }
std::uint32_t next(std::uint32_t offset) { return (offset + pair_bytes) & micro_mask; }

// A function's text is built in one string: each template is formatted onto its end.
template <typename... Args>
void append(std::string &out, fmt::format_string<Args...> pattern, Args &&...args)
{
    fmt::format_to(std::back_inserter(out), pattern, std::forward<Args>(args)...);
}

std::string label(std::uint32_t offset) { return fmt::format(rt::label, offset); }

std::string cached_local(std::int32_t reg)
{
    return reg == accumulator ? std::string(rt::local_cached_acc) : fmt::format(rt::local_cached_vf, reg);
}

std::string cached_source(std::int32_t reg)
{
    return reg == accumulator ? std::string(rt::acc_reg) : fmt::format(rt::vf_reg, reg);
}

// The lower op of the pair at o with its divide latencies filled in, and its upper op.
void translate_pair(std::span<const std::uint8_t> image, std::uint32_t o, translated_image &t)
{
    const instruction_pair pair = read_pair(image, micro_mask, o);
    lower_op &op = t.lower_ops[pair_number(o)];
    if (!has_i_bit(pair.upper)) op = translate_lower(pair.lower, o);
    for (const std::uint32_t nominal : {div_latency, rsqrt_latency}) {
        const std::string nominal_text = fmt::format(rt::fl_end_q, nominal);
        if (op.code.find(nominal_text) == std::string::npos) continue;
        const auto latency = q_latency_pairs(image, micro_mask, o, nominal);
        replace_all(op.code, nominal_text, fmt::format(rt::fl_end_q, latency));
    }
    t.upper_ops[pair_number(o)] = translate_upper(pair.upper);
    t.done[pair_number(o)] = 1;
}

// The translations of the program's image, made or found again in the cache.
const translated_image &translations_of(const program_view &view, const extent &pairs, emit_cache &cache)
{
    auto &kept = cache.translations;
    auto found = std::find_if(kept.begin(), kept.end(), [&](const translated_image &t) {
        return std::equal(t.image.begin(), t.image.end(), view.image.begin(), view.image.end());
    });
    if (found == kept.end()) {
        if (kept.size() == emit_cache::translated_images_kept) kept.pop_back();
        kept.push_front({{view.image.begin(), view.image.end()}, std::vector<std::uint8_t>(pair_count, 0),
                         std::vector<lower_op>(pair_count), std::vector<upper_op>(pair_count)});
    } else {
        kept.splice(kept.begin(), kept, found);
    }
    translated_image &t = kept.front();
    for (const std::uint32_t o : pairs) {
        if (!t.done[pair_number(o)]) translate_pair(view.image, o, t);
    }
    return t;
}

// Marks the pairs of the extent; a program whose lower texts divide uses Q.
void analyse_extent(program_analysis &a)
{
    for (const std::uint32_t o : a.pairs) {
        a.in_extent[pair_number(o)] = 1;
        if (!a.uses_q && a.lower(o).code.find(rt::fl_end_q_open) != std::string::npos) a.uses_q = true;
    }
}

bool never_hazard_writer(std::uint32_t lower)
{
    const std::uint32_t opcode = lower_opcode(lower);
    if (opcode < 0x10 || opcode > 0x25) return false;
    return ((no_hazard_write_mask >> (opcode - 0x10)) & 1) != 0;
}

// The register number after the first "set_vi(r, " of a lower text, read as atoi reads it.
std::int32_t written_vi(const std::string &code)
{
    const std::string_view marker = "set_vi(r, ";
    const std::size_t at = code.find(marker);
    if (at == std::string::npos) return -1;
    return std::atoi(code.c_str() + at + marker.size());
}

void analyse_vi_writes(const program_view &view, program_analysis &a)
{
    for (const std::uint32_t o : a.pairs) {
        const bool none = view.has_i_bit(o) || never_hazard_writer(view.pair(o).lower);
        a.vi_written[pair_number(o)] = none ? -1 : written_vi(a.lower(o).code);
    }
}

void analyse_branch_targets(program_analysis &a)
{
    for (const std::uint32_t o : a.pairs) {
        if (a.lower(o).is_branch) a.branch_targets[pair_number(a.lower(o).target)] = 1;
    }
}

// Every pair o of the program runs before o + 8, and a delay slot also before its branch's
// target; only the predecessors of branches are looked at.
void analyse_branch_preds(program_analysis &a)
{
    for (const std::uint32_t o : a.pairs) {
        const auto runs_before = [&](std::uint32_t s) {
            if (a.holds(s) && a.lower(s).is_branch) a.branch_preds[s].push_back(o);
        };
        runs_before(next(o));
        // The outside mark (after an E bit or a register jump) adds no predecessor.
        const std::uint32_t p = previous(o);
        if (a.holds(p) && a.lower(p).is_branch) runs_before(a.lower(p).target);
    }
}

// Bit n set: the branch in `lower` reads VI register n.
std::uint32_t branch_reads(std::uint32_t lower)
{
    const std::uint32_t is = (lower >> 11) & 0xF;
    const std::uint32_t it = (lower >> 16) & 0xF;
    switch (lower_opcode(lower)) {
    case 0x28:  // IBEQ
    case 0x29:  // IBNE
        return (1u << is) | (1u << it);
    case 0x2C:  // IBLTZ
    case 0x2D:  // IBGTZ
    case 0x2E:  // IBLEZ
    case 0x2F:  // IBGEZ
        return 1u << is;
    default:  // B, BAL
        return 0;
    }
}

void analyse_vi_hazards(const program_view &view, program_analysis &a)
{
    for (const auto &[o, preds] : a.branch_preds) {
        const std::uint32_t reads = branch_reads(view.pair(o).lower) & ~1u;
        bool hazard = false;
        for (const std::uint32_t p : preds) {
            const std::int32_t w = a.written(p);
            if (w >= 1 && ((reads >> w) & 1)) hazard = true;
        }
        if (!hazard) continue;
        const bool tracked = o == view.start || a.branch_targets[pair_number(o)] || !a.holds(previous(o));
        const std::int32_t mode = tracked ? hazard_tracked : hazard_fixed;
        a.vi_hazard_mode[o] = mode;
        for (const std::uint32_t p : preds) {
            if (a.written(p) >= 1) a.bk_savers[pair_number(p)] = 1;
            if (mode == hazard_tracked) a.bi_setters[pair_number(p)] = 1;
        }
    }
}

// The registers that the upper ops read through cached copies make the cache.
void analyse_upper_ops(program_analysis &a)
{
    for (const std::uint32_t o : a.pairs) {
        const upper_op &op = a.upper(o);
        a.vf_cache.insert(op.sources.begin(), op.sources.end());
    }
}

bool reads_q(std::uint32_t upper)
{
    std::uint32_t index = upper & 0x3F;
    if (index >= 0x3C) index = (((upper >> 6) & 0x1F) << 2) | (upper & 3);
    for (const std::uint32_t q : q_reading_indices) {
        if (index == q) return true;
    }
    return false;
}

// How each Q read settles a pending divide; asked only in programs that divide.
void analyse_q_syncs(const program_view &view, program_analysis &a, q_search_cache &cache)
{
    if (!a.uses_q) return;
    q_search_image *search = nullptr;
    for (const std::uint32_t o : a.pairs) {
        if (!reads_q(view.pair(o).upper)) continue;
        if (!search) search = &prepared_q_search(cache, view.image, micro_mask);
        a.q_syncs.emplace(o, q_sync_kind(*search, o));
    }
}

program_analysis analyse(const program_view &view, emit_cache &cache)
{
    program_analysis a;
    a.pairs = program_extent(view.image, micro_mask, view.start);
    a.translations = &translations_of(view, a.pairs, cache);
    analyse_extent(a);
    analyse_q_syncs(view, a, cache.q_searches);
    analyse_vi_writes(view, a);
    analyse_branch_targets(a);
    analyse_branch_preds(a);
    analyse_vi_hazards(view, a);
    analyse_upper_ops(a);
    return a;
}

void append_function_head(std::string &out, const std::string &name, const program_view &view,
                          const program_analysis &a)
{
    append(out, tpl::head, name);
    if (!a.vi_hazard_mode.empty()) out += tpl::hazard_locals;
    for (const std::int32_t reg : a.vf_cache) append(out, tpl::cached_decl, cached_local(reg), cached_source(reg));
    append(out, tpl::jump, label(view.start));
}

// The lower instruction's text with the VI reads of a hazard branch redirected and the
// flag registers replaced by the function's working copies.
std::string lower_text(std::uint32_t o, const program_analysis &a)
{
    std::string code = a.lower(o).code;
    if (const auto mode = a.vi_hazard_mode.find(o); mode != a.vi_hazard_mode.end()) {
        for (int n = 1; n <= 15; ++n) {
            const std::string read = fmt::format(rt::vi_read, n);
            if (mode->second == hazard_tracked) {
                replace_all(code, read, fmt::format(tpl::tracked_read, n, n));
            } else if (n == a.written(previous(o))) {
                // A fixed hazard branch always follows the pair that wrote the register.
                replace_all(code, read, rt::local_bk);
            }
        }
    }
    replace_all(code, rt::status_reg, rt::local_status);
    replace_all(code, rt::mac_reg, rt::local_mac);
    return code;
}

void append_block_body(std::string &out, std::uint32_t o, const program_view &view, const program_analysis &a,
                       const upper_op &up)
{
    const instruction_pair pair = view.pair(o);
    const lower_op &low = a.lower(o);
    const bool saver = a.bk_savers[pair_number(o)] != 0;
    if (saver) append(out, tpl::save_bk, a.written(o));
    out += up.code;
    if (pair.upper & upper_i_bit) {
        append(out, rt::assign_i, pair.lower);
    } else if (!low.supported) {
        append(out, tpl::unsupported, o);
    } else {
        out += lower_text(o, a);
    }
    if (saver) out += tpl::move_bk;
    if (a.bi_setters[pair_number(o)]) append(out, tpl::set_bi, std::max<std::int32_t>(a.written(o), 0));
    out += up.post;
}

std::string_view q_sync_text(q_sync kind)
{
    switch (kind) {
    case q_sync_check: return rt::fl_sync_q;
    case q_sync_flush: return rt::fl_flush_q;
    default: return {};
    }
}

void append_cache_refresh(std::string &out, std::uint32_t o, const program_view &view, const program_analysis &a,
                          const upper_op &up)
{
    if (a.vf_cache.empty()) return;
    const lower_op &low = a.lower(o);
    const std::int32_t d = (view.has_i_bit(o) || !low.supported) ? -1 : low.vf_dest;
    const auto reload = [&](std::int32_t reg) { append(out, tpl::reload, cached_local(reg), cached_source(reg)); };
    if (d >= 0 && a.vf_cache.count(d)) reload(d);
    const std::int32_t e = up.dest;
    if (e >= 0 && e != d && a.vf_cache.count(e)) {
        if (!up.result_in_uv) {
            reload(e);
        } else if (up.dest_mask == 15) {
            append(out, tpl::take_uv, cached_local(e));
        } else {
            append(out, tpl::merge_uv, cached_local(e), lane_mask_literal(up.dest_mask));
        }
    }
}

// The taken path of the branch whose delay slot has just run. A target outside the
// program leaves the function like every other successor outside it.
void append_taken_branch_exit(std::string &out, std::uint32_t target, const program_analysis &a)
{
    if (a.holds(target)) {
        append(out, tpl::taken_exit, label(target));
    } else {
        append(out, tpl::taken_out_exit, target);
    }
}

void append_block_exits(std::string &out, std::uint32_t o, const program_view &view, const program_analysis &a)
{
    const std::uint32_t p = previous(o);
    const std::uint32_t n = next(o);
    if (a.holds(p)) {
        const lower_op &prev = a.lower(p);
        const std::uint32_t target = prev.target & micro_mask;
        if (view.has_e_bit(p)) {
            const std::string after = fmt::format(tpl::offset, n);
            std::string tpc = after;
            if (prev.is_branch) {
                tpc = fmt::format(tpl::tpc_branch, target, after);
            } else if (prev.is_jump) {
                tpc = fmt::format(tpl::tpc_jump, after);
            }
            append(out, tpl::end_exit, tpc);
        }
        if (prev.is_branch) append_taken_branch_exit(out, target, a);
        if (prev.is_jump) out += tpl::jump_exit;
    }
    if (!a.holds(n)) {
        append(out, tpl::leave_exit, n);
    } else if (n < o) {
        // The last block of the text wraps to the first pair of micro memory.
        append(out, tpl::jump, label(n));
    }
}

void append_pair_block(std::string &out, std::uint32_t o, const program_view &view, const program_analysis &a)
{
    const std::uint32_t upper = view.pair(o).upper;
    const upper_op &up = a.upper(o);
    append(out, tpl::block_open, label(o));
    if (const auto sync = a.q_syncs.find(o); sync != a.q_syncs.end()) out += q_sync_text(sync->second);
    append_block_body(out, o, view, a, up);
    append_cache_refresh(out, o, view, a, up);
    if (upper & upper_e_bit) out += tpl::block_end_mark;
    out += tpl::block_close;
    append_block_exits(out, o, view, a);
}

}  // namespace

std::string emit_program(const recorded_program &program, std::string &name, emit_cache &cache)
{
    const program_view view{program.image, program.start & micro_mask};
    const program_analysis a = analyse(view, cache);
    name = fmt::format(rt::function_name, program.key);

    std::string text;
    append_function_head(text, name, view, a);
    for (const std::uint32_t o : a.pairs) append_pair_block(text, o, view, a);
    text += tpl::tail;

    if (a.uses_q) flush_q_before_exits(text);
    drop_vi00(text);
    cache_vi_registers(text);
    return text;
}

std::string emit_program(const recorded_program &program, std::string &name)
{
    emit_cache cache;
    return emit_program(program, name, cache);
}

}  // namespace vu1
