// Lower instruction translator: every lower-pipe encoding is described by one rule of a table,
// a few text pieces whose number fields are taken from the instruction word.
#include "vu1/lower.hpp"

#include <array>
#include <fmt/args.h>
#include <fmt/format.h>

#include "vu1/reachability.hpp"
#include "vu1/runtime_names.hpp"

namespace vu1 {

namespace {

// The values that the text pieces of a rule can take from the word (and the pair offset).
enum class field : std::uint8_t {
    is, it, id, fs, ft, fsf, ftf, imm5, imm11, imm12, imm15, imm24,
    link,         // return pair offset in units of 8 for BAL and JALR
    micro_mask,   // 0x3FFF, the byte range of micro memory
    sub_code,     // the operation's own sub-code (EFU)
    lane,         // the lane of a per-lane piece, 0-3
    next_lane,    // the lane after it in cyclic order (MR32 source)
    lane_offset,  // byte offset of the lane in a quadword
    first_offset  // byte offset of the first lane of dest (ILW, ILWR)
};

// A format template and the fields for its "{}" slots, in order.
struct text_piece {
    const char* text = "";
    std::array<field, 4> args{};
};

// What follows the head piece of a rule.
enum class middle_kind : std::uint8_t {
    none,
    lanes,     // the lane piece once per lane of dest
    vf_load,   // lane-masked copy from q into vf[ft]
    vf_store   // lane-masked copy from vf[fs] to q
};

// How a rule writes vf[ft]: not at all, with the whole text void for vf00, or with only the
// middle part void for vf00 (address updates and random steps are still written).
enum class vf_write : std::uint8_t { none, whole, middle };

enum class transfer : std::uint8_t { none, branch, jump };

struct lower_rule {
    text_piece head;
    middle_kind middle = middle_kind::none;
    text_piece lane;
    text_piece tail;
    vf_write writes = vf_write::none;
    transfer flow = transfer::none;
    bool needs_lane = false;  // the text is void when dest selects no lane
};

// The three opcode spaces of the lower word and the rule for every code that is translated.
enum class space : std::uint8_t { opcode, function, sub_code };

struct coded_rule {
    space where;
    std::uint32_t code;
    lower_rule rule;
};

using enum field;

constexpr text_piece kQuadTail{"}} "};
constexpr text_piece kStoreLane{"std::memcpy(q + {}, &v, 4); ", {lane_offset}};

constexpr lower_rule simple(const char* text, std::array<field, 4> args = {})
{
    lower_rule rule;
    rule.head = text_piece{text, args};
    return rule;
}

constexpr lower_rule branch(const char* text, std::array<field, 4> args = {})
{
    lower_rule rule = simple(text, args);
    rule.flow = transfer::branch;
    return rule;
}

constexpr lower_rule jump(const char* text, std::array<field, 4> args)
{
    lower_rule rule = simple(text, args);
    rule.flow = transfer::jump;
    return rule;
}

constexpr lower_rule kEfu = simple("efu(r, {}u, {}u, {}u); ", {sub_code, fs, fsf});

constexpr lower_rule quad_load(text_piece head, text_piece tail)
{
    return lower_rule{head, middle_kind::vf_load, {}, tail, vf_write::middle};
}

constexpr lower_rule quad_store(text_piece head, text_piece tail)
{
    return lower_rule{head, middle_kind::vf_store, {}, tail};
}

constexpr lower_rule lane_rule(text_piece head, text_piece lane, text_piece tail, vf_write writes)
{
    return lower_rule{head, middle_kind::lanes, lane, tail, writes};
}

constexpr lower_rule vi_lane_load(const char* text, std::array<field, 4> args)
{
    lower_rule rule = simple(text, args);
    rule.needs_lane = true;
    return rule;
}

const coded_rule kLowerRules[] = {
    // Quadword and integer loads and stores.
    {space::opcode, 0x00, quad_load({"{{ const std::uint8_t *q = qword(mem, r.vi[{}] + {}u); ", {is, imm11}}, kQuadTail)},
    {space::opcode, 0x01, quad_store({"{{ std::uint8_t *q = qword(mem, r.vi[{}] + {}u); ", {it, imm11}}, kQuadTail)},
    {space::opcode, 0x04, vi_lane_load("{{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[{}] + {}u) + {}, 2); set_vi(r, {}, v); }} ", {is, imm11, first_offset, it})},
    {space::opcode, 0x05, lane_rule({"{{ std::uint8_t *q = qword(mem, r.vi[{}] + {}u); const std::uint32_t v = r.vi[{}]; ", {is, imm11, it}}, kStoreLane, kQuadTail, vf_write::none)},
    {space::sub_code, 0x34, quad_load({"{{ const std::uint8_t *q = qword(mem, r.vi[{}]); ", {is}}, {"set_vi(r, {}, r.vi[{}] + 1u); }} ", {is, is}})},
    {space::sub_code, 0x35, quad_store({"{{ std::uint8_t *q = qword(mem, r.vi[{}]); ", {it}}, {"set_vi(r, {}, r.vi[{}] + 1u); }} ", {it, it}})},
    {space::sub_code, 0x36, quad_load({"{{ set_vi(r, {}, r.vi[{}] - 1u); const std::uint8_t *q = qword(mem, r.vi[{}]); ", {is, is, is}}, kQuadTail)},
    {space::sub_code, 0x37, quad_store({"{{ set_vi(r, {}, r.vi[{}] - 1u); std::uint8_t *q = qword(mem, r.vi[{}]); ", {it, it, it}}, kQuadTail)},
    {space::sub_code, 0x3E, vi_lane_load("{{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[{}]) + {}, 2); set_vi(r, {}, v); }} ", {is, first_offset, it})},
    {space::sub_code, 0x3F, lane_rule({"{{ std::uint8_t *q = qword(mem, r.vi[{}]); const std::uint32_t v = r.vi[{}]; ", {is, it}}, kStoreLane, kQuadTail, vf_write::none)},

    // Integer arithmetic.
    {space::function, 0x30, simple("set_vi(r, {}, r.vi[{}] + r.vi[{}]); ", {id, is, it})},
    {space::function, 0x31, simple("set_vi(r, {}, r.vi[{}] - r.vi[{}]); ", {id, is, it})},
    {space::function, 0x32, simple("set_vi(r, {}, r.vi[{}] + {}u); ", {it, is, imm5})},
    {space::function, 0x34, simple("set_vi(r, {}, r.vi[{}] & r.vi[{}]); ", {id, is, it})},
    {space::function, 0x35, simple("set_vi(r, {}, r.vi[{}] | r.vi[{}]); ", {id, is, it})},
    {space::opcode, 0x08, simple("set_vi(r, {}, r.vi[{}] + {}u); ", {it, is, imm15})},
    {space::opcode, 0x09, simple("set_vi(r, {}, r.vi[{}] - {}u); ", {it, is, imm15})},

    // Register moves.
    {space::sub_code, 0x30, lane_rule({}, {"r.vf[{}].w[{}] = r.vf[{}].w[{}]; ", {ft, lane, fs, lane}}, {}, vf_write::whole)},
    {space::sub_code, 0x31, lane_rule({"{{ const Reg128 m = r.vf[{}]; ", {fs}}, {"r.vf[{}].w[{}] = m.w[{}]; ", {ft, lane, next_lane}}, kQuadTail, vf_write::whole)},
    {space::sub_code, 0x3C, simple("set_vi(r, {}, r.vf[{}].w[{}]); ", {it, fs, fsf})},
    {space::sub_code, 0x3D, lane_rule({"{{ const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(r.vi[{}]))); ", {is}}, {"r.vf[{}].w[{}] = v; ", {ft, lane}}, kQuadTail, vf_write::whole)},
    {space::sub_code, 0x64, lane_rule({}, {"r.vf[{}].w[{}] = r.p; ", {ft, lane}}, {}, vf_write::whole)},

    // Divide unit; the nominal latencies are rewritten by the emitter.
    {space::sub_code, 0x38, simple("{{ const std::uint32_t qb = fl.begin_q(r); vu::div(r, r.vf[{}].w[{}], r.vf[{}].w[{}]); fl.end_q(r, qb, 7u); }} ", {fs, fsf, ft, ftf})},
    {space::sub_code, 0x39, simple("{{ const std::uint32_t qb = fl.begin_q(r); vu::sqrt(r, r.vf[{}].w[{}]); fl.end_q(r, qb, 7u); }} ", {ft, ftf})},
    {space::sub_code, 0x3A, simple("{{ const std::uint32_t qb = fl.begin_q(r); vu::rsqrt(r, r.vf[{}].w[{}], r.vf[{}].w[{}]); fl.end_q(r, qb, 13u); }} ", {fs, fsf, ft, ftf})},
    {space::sub_code, 0x3B, simple("fl.flush_q(r); ")},

    // Random unit.
    {space::sub_code, 0x40, lane_rule({"r.r = vu::rand_next(r.r); "}, {"r.vf[{}].w[{}] = r.r | fp::kOne; ", {ft, lane}}, {}, vf_write::middle)},
    {space::sub_code, 0x41, lane_rule({}, {"r.vf[{}].w[{}] = (r.r & 0x7FFFFFu) | fp::kOne; ", {ft, lane}}, {}, vf_write::whole)},
    {space::sub_code, 0x42, simple("r.r = r.vf[{}].w[{}] & 0x7FFFFFu; ", {fs, fsf})},
    {space::sub_code, 0x43, simple("r.r = (r.r ^ r.vf[{}].w[{}]) & 0x7FFFFFu; ", {fs, fsf})},

    // Elementary function unit; WAITP has nothing to wait for here.
    {space::sub_code, 0x70, kEfu}, {space::sub_code, 0x71, kEfu}, {space::sub_code, 0x72, kEfu},
    {space::sub_code, 0x73, kEfu}, {space::sub_code, 0x74, kEfu}, {space::sub_code, 0x75, kEfu},
    {space::sub_code, 0x76, kEfu}, {space::sub_code, 0x78, kEfu}, {space::sub_code, 0x79, kEfu},
    {space::sub_code, 0x7A, kEfu}, {space::sub_code, 0x7B, simple("")},
    {space::sub_code, 0x7C, kEfu}, {space::sub_code, 0x7D, kEfu}, {space::sub_code, 0x7E, kEfu},

    // Flag tests and sets, all through the flag pipeline.
    {space::opcode, 0x10, simple("set_vi(r, 1, (fl.clip() & 0xFFFFFFu) == {}u ? 1u : 0u); ", {imm24})},
    {space::opcode, 0x11, simple("r.clip = {}u; fl.set_clip(r.clip, fl.t - 4u); ", {imm24})},
    {space::opcode, 0x12, simple("set_vi(r, 1, (fl.clip() & {}u) ? 1u : 0u); ", {imm24})},
    {space::opcode, 0x13, simple("set_vi(r, 1, ((fl.clip() | {}u) & 0xFFFFFFu) == 0xFFFFFFu ? 1u : 0u); ", {imm24})},
    {space::opcode, 0x14, simple("set_vi(r, {}, (fl.status() & 0xFFFu) == {}u ? 1u : 0u); ", {it, imm12})},
    {space::opcode, 0x15, simple("r.status = (fl.status() & 0x3Fu) | ({}u & 0xFC0u); fl.force_mac(r.mac, r.status); ", {imm12})},
    {space::opcode, 0x16, simple("set_vi(r, {}, fl.status() & {}u); ", {it, imm12})},
    {space::opcode, 0x17, simple("set_vi(r, {}, ((fl.status() | {}u) & 0xFFFu) == 0xFFFu ? 1u : 0u); ", {it, imm12})},
    {space::opcode, 0x18, simple("set_vi(r, {}, (fl.mac() & 0xFFFFu) == r.vi[{}] ? 1u : 0u); ", {it, is})},
    {space::opcode, 0x1A, simple("set_vi(r, {}, fl.mac() & r.vi[{}]); ", {it, is})},
    {space::opcode, 0x1B, simple("set_vi(r, {}, ((fl.mac() | r.vi[{}]) & 0xFFFFu) == 0xFFFFu ? 1u : 0u); ", {it, is})},
    {space::opcode, 0x1C, simple("set_vi(r, {}, fl.clip() & 0xFFFu); ", {it})},

    // Other units.
    {space::sub_code, 0x68, simple("set_vi(r, {}, vu::top()); ", {it})},
    {space::sub_code, 0x69, simple("set_vi(r, {}, vu::itop()); ", {it})},
    {space::sub_code, 0x6C, simple("vu::kick(1, r.vi[{}]); ", {is})},

    // Branches and jumps: the text records the decision; the emitter writes the transfer.
    {space::opcode, 0x20, branch("pend = true; ")},
    {space::opcode, 0x21, branch("set_vi(r, {}, {}u); pend = true; ", {it, link})},
    {space::opcode, 0x24, jump("jpc = (static_cast<std::uint32_t>(r.vi[{}]) * 8u) & {}u; pendj = true; ", {is, micro_mask})},
    {space::opcode, 0x25, jump("jpc = (static_cast<std::uint32_t>(r.vi[{}]) * 8u) & {}u; set_vi(r, {}, {}u); pendj = true; ", {is, micro_mask, it, link})},
    {space::opcode, 0x28, branch("pend = r.vi[{}] == r.vi[{}]; ", {is, it})},
    {space::opcode, 0x29, branch("pend = r.vi[{}] != r.vi[{}]; ", {is, it})},
    {space::opcode, 0x2C, branch("pend = static_cast<std::int16_t>(r.vi[{}]) < 0; ", {is})},
    {space::opcode, 0x2D, branch("pend = static_cast<std::int16_t>(r.vi[{}]) > 0; ", {is})},
    {space::opcode, 0x2E, branch("pend = static_cast<std::int16_t>(r.vi[{}]) <= 0; ", {is})},
    {space::opcode, 0x2F, branch("pend = static_cast<std::int16_t>(r.vi[{}]) >= 0; ", {is})},
};

constexpr std::size_t kSpaceSize = 128;

// Direct lookup from (space, code) to its rule; codes without a rule are left to the interpreter.
const lower_rule* find_rule(space where, std::uint32_t code)
{
    static const auto index = [] {
        std::array<const lower_rule*, 3 * kSpaceSize> table{};
        for (const coded_rule& entry : kLowerRules)
            table[static_cast<std::size_t>(entry.where) * kSpaceSize + entry.code] = &entry.rule;
        return table;
    }();
    return index[static_cast<std::size_t>(where) * kSpaceSize + (code & (kSpaceSize - 1))];
}

std::uint32_t sign_extend(std::uint32_t value, unsigned bits)
{
    const std::uint32_t sign = 1u << (bits - 1);
    return (value ^ sign) - sign;
}

struct lower_fields {
    std::uint32_t word = 0;
    std::uint32_t pc = 0;
    std::uint32_t dest = 0;
    std::uint32_t sub = 0;
};

std::uint32_t bits(std::uint32_t word, unsigned low, unsigned count)
{
    return (word >> low) & ((1u << count) - 1u);
}

// The lanes of a dest mask in the order x, y, z, w (mask bits 8, 4, 2, 1).
bool lane_selected(std::uint32_t mask, std::uint32_t lane)
{
    return (mask >> (3 - lane)) & 1u;
}

std::uint32_t first_lane(std::uint32_t mask)
{
    std::uint32_t lane = 0;
    while (lane < 3 && !lane_selected(mask, lane))
        ++lane;
    return lane;
}

std::uint32_t field_value(field which, const lower_fields& f, std::uint32_t lane)
{
    const std::uint32_t w = f.word;
    switch (which) {
    case is: return bits(w, 11, 4);
    case it: return bits(w, 16, 4);
    case id: return bits(w, 6, 4);
    case fs: return bits(w, 11, 5);
    case ft: return bits(w, 16, 5);
    case fsf: return bits(w, 21, 2);
    case ftf: return bits(w, 23, 2);
    case imm5: return sign_extend(bits(w, 6, 5), 5);
    case imm11: return sign_extend(bits(w, 0, 11), 11);
    case imm12: return (bits(w, 21, 1) << 11) | bits(w, 0, 11);
    case imm15: return (bits(w, 21, 4) << 11) | bits(w, 0, 11);
    case imm24: return bits(w, 0, 24);
    case link: return (f.pc + 16) >> 3;
    case field::micro_mask: return vu1::micro_mask;
    case sub_code: return f.sub;
    case field::lane: return lane;
    case next_lane: return (lane + 1) & 3u;
    case lane_offset: return lane * 4;
    case first_offset: return first_lane(f.dest) * 4;
    }
    return 0;
}

// Counts the "{}" slots of a template; doubled braces are literal.
std::size_t slot_count(const char* text)
{
    std::size_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}'))
            ++p;
        else if (p[0] == '{' && p[1] == '}')
            ++count;
    }
    return count;
}

std::string format_piece(const text_piece& piece, const lower_fields& f, std::uint32_t lane = 0)
{
    fmt::dynamic_format_arg_store<fmt::format_context> values;
    const std::size_t count = slot_count(piece.text);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(field_value(piece.args[i], f, lane));
    return fmt::vformat(piece.text, values);
}

std::string quad_register(std::uint32_t reg)
{
    return fmt::format(fmt::runtime(rt::vf_reg), reg);
}

std::string format_middle(const lower_rule& rule, const lower_fields& f)
{
    switch (rule.middle) {
    case middle_kind::none: return {};
    case middle_kind::lanes: {
        std::string text;
        for (std::uint32_t lane = 0; lane < 4; ++lane)
            if (lane_selected(f.dest, lane))
                text += format_piece(rule.lane, f, lane);
        return text;
    }
    case middle_kind::vf_load: return emit_vf_load(f.dest, quad_register(field_value(ft, f, 0)), "q");
    case middle_kind::vf_store: return emit_vf_store(f.dest, "q", quad_register(field_value(fs, f, 0)));
    }
    return {};
}

// Finds the rule of a lower word, or null when the encoding is left to the interpreter.
const lower_rule* rule_of(std::uint32_t word, std::uint32_t& sub)
{
    const std::uint32_t opcode = word >> 25;
    if (opcode < 0x30)
        return find_rule(space::opcode, opcode);
    if (opcode != 0x40)
        return nullptr;
    const std::uint32_t function = word & 0x3F;
    if (function < 0x3C)
        return find_rule(space::function, function);
    sub = (bits(word, 6, 5) << 2) | (word & 3u);
    return find_rule(space::sub_code, sub);
}

}  // namespace

lower_op translate_lower(std::uint32_t word, std::uint32_t pc)
{
    lower_op op;
    lower_fields f{word, pc, bits(word, 21, 4), 0};
    const lower_rule* rule = rule_of(word, f.sub);
    if (rule == nullptr) {
        op.supported = 0;
        return op;
    }

    const std::uint32_t vf = field_value(ft, f, 0);
    const bool void_text = (rule->needs_lane && f.dest == 0) || (rule->writes == vf_write::whole && vf == 0);
    if (!void_text) {
        op.code = format_piece(rule->head, f);
        if (rule->writes != vf_write::middle || vf != 0)
            op.code += format_middle(*rule, f);
        op.code += format_piece(rule->tail, f);
    }
    if (rule->writes != vf_write::none && vf != 0)
        op.vf_dest = static_cast<std::int32_t>(vf);

    if (rule->flow == transfer::branch) {
        op.is_branch = 1;
        op.target = branch_target(word, pc, vu1::micro_mask);
    } else if (rule->flow == transfer::jump) {
        op.is_jump = 1;
    }
    return op;
}

std::string emit_vf_load(std::uint32_t mask, const std::string& reg, const std::string& ptr)
{
    if (mask == 15)
        return fmt::format("std::memcpy(&{}, {}, 16); ", reg, ptr);
    std::string text;
    for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (lane_selected(mask, lane))
            text += fmt::format("std::memcpy(&{}.w[{}], {} + {}, 4); ", reg, lane, ptr, 4 * lane);
    return text;
}

std::string emit_vf_store(std::uint32_t mask, const std::string& ptr, const std::string& reg)
{
    if (mask == 15)
        return fmt::format("std::memcpy({}, &{}, 16); ", ptr, reg);
    std::string text;
    for (std::uint32_t lane = 0; lane < 4; ++lane)
        if (lane_selected(mask, lane))
            text += fmt::format("std::memcpy({} + {}, &{}.w[{}], 4); ", ptr, 4 * lane, reg, lane);
    return text;
}

}  // namespace vu1
