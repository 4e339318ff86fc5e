// Q timing model: a pair issues once the registers it reads are ready; results are ready a fixed
// number of cycles after their pair issues. From this the translator decides how many pairs a
// divide's result takes to reach Q, and how an upper Q read treats a pending divide.
#include "vu1/q_timing.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "vu1/reachability.hpp"

namespace vu1 {
namespace {

// Which register field of a word an operand names.
enum class field : std::uint8_t { none, fs, ft, fd };
// Which lanes of that register it uses.
enum class lanes : std::uint8_t { dest, bc, xyz, w, all, fsf, ftf, rotated };

struct operand {
    field reg = field::none;
    lanes mask = lanes::dest;
};

// VF use of one operation: up to two sources and one destination.
struct vf_shape {
    operand src_a;
    operand src_b;
    operand dst;
};

constexpr operand fs_dest{field::fs, lanes::dest};
constexpr operand ft_dest{field::ft, lanes::dest};
constexpr operand fd_dest{field::fd, lanes::dest};
constexpr operand ft_bc{field::ft, lanes::bc};
constexpr operand fs_xyz{field::fs, lanes::xyz};
constexpr operand ft_xyz{field::ft, lanes::xyz};
constexpr operand fd_xyz{field::fd, lanes::xyz};
constexpr operand ft_w{field::ft, lanes::w};
constexpr operand fs_all{field::fs, lanes::all};
constexpr operand fs_fsf{field::fs, lanes::fsf};
constexpr operand ft_ftf{field::ft, lanes::ftf};
constexpr operand fs_rotated{field::fs, lanes::rotated};
constexpr operand none{};

std::uint32_t dest_bits(std::uint32_t word) { return (word >> 21) & 0xF; }

std::uint8_t register_of(field f, std::uint32_t word)
{
    switch (f) {
    case field::fs: return static_cast<std::uint8_t>((word >> 11) & 0x1F);
    case field::ft: return static_cast<std::uint8_t>((word >> 16) & 0x1F);
    case field::fd: return static_cast<std::uint8_t>((word >> 6) & 0x1F);
    case field::none: break;
    }
    return 0;
}

std::uint8_t lanes_of(lanes l, std::uint32_t word)
{
    const std::uint32_t dest = dest_bits(word);
    switch (l) {
    case lanes::dest: return static_cast<std::uint8_t>(dest);
    case lanes::bc: return static_cast<std::uint8_t>(8u >> (word & 3));
    case lanes::xyz: return 14;
    case lanes::w: return 1;
    case lanes::all: return 15;
    case lanes::fsf: return static_cast<std::uint8_t>(8u >> ((word >> 21) & 3));
    case lanes::ftf: return static_cast<std::uint8_t>(8u >> ((word >> 23) & 3));
    case lanes::rotated: return static_cast<std::uint8_t>(((dest & 1) << 3) | (dest >> 1));
    }
    return 0;
}

// Appends the operand's register and lanes to a list of sources or destinations while it has
// room. Register 0 holds constants and an empty mask touches nothing: neither is recorded.
template <std::size_t N>
void add_operand(std::array<std::uint8_t, N>& regs, std::array<std::uint8_t, N>& masks, std::uint32_t& count,
                 operand op, std::uint32_t word)
{
    const std::uint8_t reg = register_of(op.reg, word);
    const std::uint8_t mask = lanes_of(op.mask, word);
    if (reg == 0 || mask == 0 || count >= N) return;
    regs[count] = reg;
    masks[count] = mask;
    ++count;
}

void apply_shape(reg_use& use, const vf_shape& shape, std::uint32_t word)
{
    add_operand(use.vf_src_reg, use.vf_src_mask, use.vf_src_count, shape.src_a, word);
    add_operand(use.vf_src_reg, use.vf_src_mask, use.vf_src_count, shape.src_b, word);
    add_operand(use.vf_dst_reg, use.vf_dst_mask, use.vf_dst_count, shape.dst, word);
}

// VF use of an upper operation (bits 5-0 below 0x3C).
vf_shape upper_shape(std::uint32_t op)
{
    if (op <= 0x1B) return {fs_dest, ft_bc, fd_dest};   // broadcast forms
    if (op <= 0x27) return {fs_dest, none, fd_dest};    // Q and I forms
    if (op == 0x2E) return {fs_xyz, ft_xyz, fd_xyz};    // OPMSUB
    return {fs_dest, ft_dest, fd_dest};                 // vector forms
}

// VF use of a special upper operation (index fd * 4 + bc). The accumulator is not tracked.
vf_shape upper_special_shape(std::uint32_t index)
{
    if (index <= 0x0F || (index >= 0x18 && index <= 0x1B)) return {fs_dest, ft_bc, none};
    if (index <= 0x17 || index == 0x1D) return {fs_dest, none, ft_dest};  // ITOF, FTOI, ABS
    if (index == 0x1F) return {fs_xyz, ft_w, none};                        // CLIP
    if (index <= 0x27) return {fs_dest, none, none};                       // accumulator Q, I
    if (index <= 0x2D) return {fs_dest, ft_dest, none};                    // accumulator vector
    if (index == 0x2E) return {fs_xyz, ft_xyz, none};                      // OPMULA
    return {};
}

// Identity of a lower instruction: the opcode below 0x40, 0x80 + function for the integer
// operations of opcode 0x40, 0x100 + sub-code for its special forms.
constexpr std::uint32_t fn(std::uint32_t function) { return 0x80 + function; }
constexpr std::uint32_t sub(std::uint32_t code) { return 0x100 + code; }

std::optional<std::uint32_t> lower_id(std::uint32_t lower)
{
    const std::uint32_t opcode = lower >> 25;
    if (opcode < 0x40) return opcode;
    if (opcode != 0x40) return std::nullopt;
    const std::uint32_t function = lower & 0x3F;
    if ((function & 0x3C) != 0x3C) return fn(function);
    return sub((((lower >> 6) & 0x1F) << 2) | (lower & 3));
}

constexpr std::uint8_t reads_is = 1;
constexpr std::uint8_t reads_it = 2;
constexpr std::uint8_t loads_it = 4;

struct lower_fact {
    std::uint32_t id;
    std::uint8_t vi;
    vf_shape vf;
};

// Register use of the lower instructions; instructions not listed use no register here.
constexpr lower_fact lower_facts[] = {
    {0x00, reads_is, {none, none, ft_dest}},             // LQ
    {0x01, reads_it, {fs_dest, none, none}},             // SQ
    {0x04, reads_is | loads_it, {}},                     // ILW
    {0x05, reads_is | reads_it, {}},                     // ISW
    {0x08, reads_is, {}},                                // IADDIU
    {0x09, reads_is, {}},                                // ISUBIU
    {0x18, reads_is, {}},                                // FMEQ
    {0x1A, reads_is, {}},                                // FMAND
    {0x1B, reads_is, {}},                                // FMOR
    {0x24, reads_is, {}},                                // JR
    {0x25, reads_is, {}},                                // JALR
    {0x28, reads_is | reads_it, {}},                     // IBEQ
    {0x29, reads_is | reads_it, {}},                     // IBNE
    {0x2C, reads_is, {}},                                // IBLTZ
    {0x2D, reads_is, {}},                                // IBGTZ
    {0x2E, reads_is, {}},                                // IBLEZ
    {0x2F, reads_is, {}},                                // IBGEZ
    {fn(0x30), reads_is | reads_it, {}},                 // IADD
    {fn(0x31), reads_is | reads_it, {}},                 // ISUB
    {fn(0x32), reads_is, {}},                            // IADDI
    {fn(0x34), reads_is | reads_it, {}},                 // IAND
    {fn(0x35), reads_is | reads_it, {}},                 // IOR
    {sub(0x30), 0, {fs_dest, none, ft_dest}},            // MOVE
    {sub(0x31), 0, {fs_rotated, none, ft_dest}},         // MR32
    {sub(0x34), reads_is, {none, none, ft_dest}},        // LQI
    {sub(0x35), reads_it, {fs_dest, none, none}},        // SQI
    {sub(0x36), reads_is, {none, none, ft_dest}},        // LQD
    {sub(0x37), reads_it, {fs_dest, none, none}},        // SQD
    {sub(0x38), 0, {fs_fsf, ft_ftf, none}},              // DIV
    {sub(0x39), 0, {ft_ftf, none, none}},                // SQRT
    {sub(0x3A), 0, {fs_fsf, ft_ftf, none}},              // RSQRT
    {sub(0x3C), 0, {fs_fsf, none, none}},                // MTIR
    {sub(0x3D), reads_is, {none, none, ft_dest}},        // MFIR
    {sub(0x3E), reads_is | loads_it, {}},                // ILWR
    {sub(0x3F), reads_is | reads_it, {}},                // ISWR
    {sub(0x40), 0, {none, none, ft_dest}},               // RNEXT
    {sub(0x41), 0, {none, none, ft_dest}},               // RGET
    {sub(0x42), 0, {fs_fsf, none, none}},                // RINIT
    {sub(0x43), 0, {fs_fsf, none, none}},                // RXOR
    {sub(0x64), 0, {none, none, ft_dest}},               // MFP
    {sub(0x6C), reads_is, {}},                           // XGKICK
};

// The elementary function unit (sub-codes 0x70-0x7F, WAITP included) reads all of fs.
constexpr lower_fact efu_fact{0, 0, {fs_all, none, none}};

const lower_fact* find_lower_fact(std::uint32_t lower)
{
    const auto id = lower_id(lower);
    if (!id) return nullptr;
    if (*id >= sub(0x70) && *id <= sub(0x7F)) return &efu_fact;
    const auto it = std::find_if(std::begin(lower_facts), std::end(lower_facts),
                                 [&](const lower_fact& f) { return f.id == *id; });
    return it == std::end(lower_facts) ? nullptr : &*it;
}

void add_vi_source(reg_use& use, std::uint32_t reg)
{
    if (reg != 0) use.vi_src_bits = static_cast<std::uint16_t>(use.vi_src_bits | (1u << reg));
}

// Divide kind of a lower word: its nominal latency, or 0 for anything else.
std::uint32_t divide_latency(std::uint32_t lower)
{
    const auto id = lower_id(lower);
    if (id == sub(0x38) || id == sub(0x39)) return div_latency;
    if (id == sub(0x3A)) return rsqrt_latency;
    return 0;
}

bool is_waitq(std::uint32_t lower) { return (lower >> 25) == 0x40 && (lower & 0x7FF) == 0x3BF; }

// B, BAL, JR and JALR: control leaves after the delay slot.
bool ends_straight_line(const instruction_pair& pair)
{
    if (pair.upper & upper_e_bit) return true;
    if (has_i_bit(pair.upper)) return false;
    const std::uint32_t opcode = lower_opcode(pair.lower);
    return opcode == 0x20 || opcode == 0x21 || opcode == 0x24 || opcode == 0x25;
}

bool is_static_branch(std::uint32_t opcode)
{
    return opcode == 0x20 || opcode == 0x21 || (opcode >= 0x28 && opcode <= 0x2F && opcode != 0x2A &&
                                                opcode != 0x2B);
}

}  // namespace

reg_use decode_reg_use(std::uint32_t lower, std::uint32_t upper)
{
    reg_use use;
    const std::uint32_t op = upper & 0x3F;
    if (op < 0x3C) {
        apply_shape(use, upper_shape(op), upper);
    } else {
        apply_shape(use, upper_special_shape(((upper >> 6) & 0x1F) * 4 + (upper & 3)), upper);
    }
    if (has_i_bit(upper)) return use;

    const lower_fact* fact = find_lower_fact(lower);
    if (!fact) return use;
    const std::uint32_t is = (lower >> 11) & 0xF;
    const std::uint32_t it = (lower >> 16) & 0xF;
    if (fact->vi & reads_is) add_vi_source(use, is);
    if (fact->vi & reads_it) add_vi_source(use, it);
    if (fact->vi & loads_it) use.vi_dst = it;
    apply_shape(use, fact->vf, lower);
    return use;
}

std::uint32_t issue_cycle(const reg_use& use, std::uint32_t lower_bound, const ready_table& table)
{
    std::uint32_t cycle = lower_bound;
    for (std::uint32_t i = 0; i < use.vf_src_count; ++i) {
        for (std::uint32_t lane = 0; lane < 4; ++lane) {
            if (use.vf_src_mask[i] & (8u >> lane)) {
                cycle = std::max(cycle, table.vf_ready[use.vf_src_reg[i] & 0x1F][lane]);
            }
        }
    }
    for (std::uint32_t n = 1; n < 16; ++n) {
        if (use.vi_src_bits & (1u << n)) cycle = std::max(cycle, table.vi_ready[n]);
    }
    return cycle;
}

void mark_results(const reg_use& use, std::uint32_t cycle, ready_table& table)
{
    for (std::uint32_t i = 0; i < use.vf_dst_count; ++i) {
        for (std::uint32_t lane = 0; lane < 4; ++lane) {
            if (use.vf_dst_mask[i] & (8u >> lane)) {
                table.vf_ready[use.vf_dst_reg[i] & 0x1F][lane] = cycle + result_latency;
            }
        }
    }
    if (use.vi_dst != 0) table.vi_ready[use.vi_dst & 0xF] = cycle + result_latency;
}

std::uint32_t issue_pair(stall_model& model, std::span<const std::uint8_t> image, std::uint32_t mask,
                         std::uint32_t offset)
{
    const instruction_pair pair = read_pair(image, mask, offset & mask);
    const reg_use use = decode_reg_use(pair.lower, pair.upper);
    model.cycle = issue_cycle(use, model.cycle + 1, model.table);
    mark_results(use, model.cycle, model.table);
    return model.cycle;
}

std::uint32_t q_latency_pairs(std::span<const std::uint8_t> image, std::uint32_t mask,
                              std::uint32_t pc, std::uint32_t nominal)
{
    stall_model model;
    for (std::uint32_t k = warmup_pairs; k >= 1; --k) issue_pair(model, image, mask, pc - 8 * k);
    const std::uint32_t c0 = issue_pair(model, image, mask, pc);
    for (std::uint32_t k = 1; k <= nominal; ++k) {
        if (issue_pair(model, image, mask, pc + 8 * k) >= c0 + nominal) return k;
    }
    return nominal;
}

std::vector<branch_edge> build_branch_edges(std::span<const std::uint8_t> image,
                                            std::uint32_t mask)
{
    std::vector<branch_edge> edges;
    const std::uint32_t pairs = mask / 8 + 1;
    for (std::uint32_t i = 0; i < pairs; ++i) {
        const std::uint32_t o = i * 8;
        const instruction_pair pair = read_pair(image, mask, o);
        if (has_i_bit(pair.upper) || !is_static_branch(lower_opcode(pair.lower))) continue;
        edges.push_back({branch_target(pair.lower, o, mask), (o + 8) & mask});
    }
    return edges;
}

branch_slots index_branch_slots(const std::vector<branch_edge>& edges, std::uint32_t mask)
{
    // Counting sort by target: count the branches to each pair, turn the counts into starts,
    // then place the slots in table order.
    branch_slots index;
    index.first.assign(mask / 8 + 2, 0);
    for (const branch_edge& edge : edges) ++index.first[edge.target / 8 + 1];
    for (std::size_t i = 1; i < index.first.size(); ++i) index.first[i] += index.first[i - 1];
    index.slots.resize(edges.size());
    std::vector<std::uint32_t> next(index.first.begin(), index.first.end() - 1);
    for (const branch_edge& edge : edges) index.slots[next[edge.target / 8]++] = edge.slot;
    return index;
}

std::span<const std::uint32_t> slots_to(const branch_slots& index, std::uint32_t p)
{
    const std::span<const std::uint32_t> all(index.slots);
    const std::uint32_t begin = index.first[p / 8];
    return all.subspan(begin, index.first[p / 8 + 1] - begin);
}

std::vector<std::uint32_t> pair_predecessors(std::span<const std::uint8_t> image,
                                             std::uint32_t mask, const branch_slots& index,
                                             std::uint32_t p)
{
    const std::span<const std::uint32_t> slots = slots_to(index, p & mask);
    std::vector<std::uint32_t> result;
    result.reserve(slots.size() + 1);
    if (!ends_straight_line(read_pair(image, mask, (p - 16) & mask))) result.push_back((p - 8) & mask);
    for (const std::uint32_t slot : slots) result.push_back(slot);
    return result;
}

bool path_meets_latency(std::span<const std::uint8_t> image, std::uint32_t mask,
                        std::span<const std::uint32_t> path, std::uint32_t latency)
{
    if (path.empty()) return false;
    // The three pairs before the divide in address order warm up the model; then the path runs
    // from the divide at its end to the Q read at its front.
    const std::uint32_t d = path.back();
    stall_model model;
    for (std::uint32_t k = warmup_pairs; k >= 1; --k) issue_pair(model, image, mask, d - 8 * k);
    const std::uint32_t c_div = issue_pair(model, image, mask, d);
    std::uint32_t c_read = c_div;
    for (std::size_t i = path.size() - 1; i-- > 0;) c_read = issue_pair(model, image, mask, path[i]);
    return c_read >= c_div + latency;
}

namespace {

pair_kind kind_of(const instruction_pair& pair)
{
    pair_kind kind;
    kind.ends_straight_line = ends_straight_line(pair);
    if (!has_i_bit(pair.upper)) {
        kind.divide_latency = static_cast<std::uint8_t>(divide_latency(pair.lower));
        kind.waitq = is_waitq(pair.lower);
    }
    return kind;
}

// One path of the search: its last entry and its length. The entries before the last are
// those of the path being extended when it was pushed.
struct path_end {
    std::uint32_t offset;
    std::uint32_t length;
};

// The search behind the Q read at pc: depth first over the paths back from it.
q_sync search_paths_back(const q_search_image& s, std::uint32_t pc)
{
    const std::uint32_t mask = s.mask;
    bool due = false;
    bool in_flight = false;
    // The entries of the path taken last. A pushed path shares the entries before its last one
    // with the path it extends; since the stack is last in first out, those entries are still
    // in place when it is taken.
    std::array<std::uint32_t, max_path_pairs + 1> path{};
    std::vector<path_end> stack{{pc & mask, 1}};
    std::uint32_t taken = 0;
    while (true) {
        const path_end p = stack.back();
        stack.pop_back();
        ++taken;
        path[p.length - 1] = p.offset;
        const pair_kind& kind = s.kinds[p.offset / 8];
        if (p.length > 1 && kind.divide_latency != 0) {
            const auto entries = std::span(path).first(p.length);
            (path_meets_latency(s.image, mask, entries, kind.divide_latency) ? due : in_flight) = true;
        } else if (p.length > 1 && (kind.waitq || p.length > max_path_pairs)) {
            due = true;
        } else {
            const std::size_t before = stack.size();
            if (!s.kinds[((p.offset - 16) & mask) / 8].ends_straight_line) {
                stack.push_back({(p.offset - 8) & mask, p.length + 1});
            }
            for (const std::uint32_t slot : slots_to(s.branch_slots_by_target, p.offset)) {
                stack.push_back({slot, p.length + 1});
            }
            // A pair that nothing runs before ends the path.
            if (stack.size() == before) due = true;
        }
        if (due && in_flight) return q_sync_check;
        if (stack.empty()) return in_flight ? q_sync_none : q_sync_flush;
        if (taken >= max_q_paths) return q_sync_check;
    }
}

std::uint64_t image_hash(std::span<const std::uint8_t> image)
{
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    return std::hash<std::string_view>{}(bytes);
}

}  // namespace

q_search_image prepare_q_search(std::span<const std::uint8_t> image, std::uint32_t mask)
{
    q_search_image s{{image.begin(), image.end()}, mask, index_branch_slots(build_branch_edges(image, mask), mask),
                     {}, {}};
    const std::uint32_t pairs = mask / 8 + 1;
    s.kinds.reserve(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) s.kinds.push_back(kind_of(read_pair(image, mask, i * 8)));
    s.decisions.assign(pairs, q_sync_unknown);
    return s;
}

q_sync q_sync_kind(q_search_image& searched, std::uint32_t pc)
{
    std::uint8_t& decision = searched.decisions[(pc & searched.mask) / 8];
    if (decision == q_sync_unknown) {
        const pair_kind& own = searched.kinds[(pc & searched.mask) / 8];
        decision = (own.waitq || own.divide_latency != 0) ? q_sync_flush : search_paths_back(searched, pc);
    }
    return static_cast<q_sync>(decision);
}

q_sync q_sync_kind(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t pc)
{
    q_search_image searched = prepare_q_search(image, mask);
    return q_sync_kind(searched, pc);
}

q_search_image& prepared_q_search(q_search_cache& cache, std::span<const std::uint8_t> image,
                                  std::uint32_t mask)
{
    const std::uint64_t hash = image_hash(image);
    const auto [first, last] = cache.by_hash.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const q_search_image& s = it->second;
        if (s.mask == mask && std::equal(s.image.begin(), s.image.end(), image.begin(), image.end())) {
            return it->second;
        }
    }
    return cache.by_hash.emplace(hash, prepare_q_search(image, mask))->second;
}

}  // namespace vu1
