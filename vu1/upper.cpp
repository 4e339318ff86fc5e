// Upper instruction translator: the FMAC half of a pair. Two tables map the plain opcodes and the
// special indices to an operation class, the kind of the second operand and the destination; a
// class table gives each class its form and expression.
#include "vu1/upper.hpp"

#include <array>
#include <fmt/format.h>

#include "vu1/runtime_names.hpp"

namespace vu1 {

namespace {

// class_index turns these values straight into rows of kClasses, so this order must match those
// rows, and a new value needs a row in the same place.
enum class fmac_op : std::uint8_t {
    none, add, sub, madd, msub, max, mini, mul, abs, ftoi, itof, opmula, opmsub, clip
};

// The second operand: all of ft, lane bc of ft spread over four lanes, Q, I, or nothing.
enum class fmac_operand_kind : std::uint8_t { none, vector, broadcast, q, i };

// Where the result goes: the fd field, the accumulator (kAccumulator) or the ft field.
enum class dest_kind : std::uint8_t { fd, acc, ft };

// How a class computes and commits its result.
enum class fmac_form : std::uint8_t {
    none,
    normalised,  // reads cached normalised copies, stores uv, enters flags
    raw,         // reads the register file, stores uv, no flags
    outer,       // outer product lane by lane
    clip         // clipping judgement
};

struct fmac_class {
    fmac_form form;
    bool sets_flags;
    // For the outer forms the indices are fixed: {0} is the lane, {1} the fs lane value and {2}
    // the ft lane value.
    const char* expression;  // format template of the computed value
};

constexpr std::size_t class_index(fmac_op op)
{
    return static_cast<std::size_t>(op);
}

constexpr std::array<fmac_class, 14> kClasses = {{
    {fmac_form::none, false, ""},                                  // none
    {fmac_form::normalised, true, "vaddn({}, {})"},                // add
    {fmac_form::normalised, true, "vsubn({}, {})"},                // sub
    {fmac_form::normalised, true, "vmaddn(nacc, {}, {})"},         // madd
    {fmac_form::normalised, true, "vmsubn(nacc, {}, {})"},         // msub
    {fmac_form::raw, false, "vmax({}, {})"},                       // max
    {fmac_form::raw, false, "vmin({}, {})"},                       // mini
    {fmac_form::normalised, true, "vmuln({}, {})"},                // mul
    {fmac_form::raw, false, "vabs({})"},                           // abs
    {fmac_form::raw, false, "vftoi({}, {})"},                      // ftoi
    {fmac_form::raw, false, "vitof({}, {})"},                      // itof
    {fmac_form::outer, true, "mul({1}, {2})"},                     // opmula
    {fmac_form::outer, true, "msub(r.acc.w[{0}], {1}, {2})"},      // opmsub
    {fmac_form::clip, false, ""},                                  // clip
}};

// A range of codes sharing one operation; for the bc families the range is the four lanes.
struct fmac_rule {
    // Inclusive bounds: a rule covers every code from first through last.
    std::uint8_t first;
    std::uint8_t last;
    fmac_op op;
    fmac_operand_kind operand;
    dest_kind dest;
};

using enum fmac_op;
constexpr auto kVector = fmac_operand_kind::vector;
constexpr auto kBroadcast = fmac_operand_kind::broadcast;
constexpr auto kQ = fmac_operand_kind::q;
constexpr auto kI = fmac_operand_kind::i;
constexpr auto kNone = fmac_operand_kind::none;
constexpr auto kFd = dest_kind::fd;
constexpr auto kAcc = dest_kind::acc;
constexpr auto kFt = dest_kind::ft;

// Plain opcodes (bits 5-0 below 0x30); the destination is fd.
constexpr fmac_rule kPlainRules[] = {
    {0x00, 0x03, add, kBroadcast, kFd},  {0x04, 0x07, sub, kBroadcast, kFd},
    {0x08, 0x0B, madd, kBroadcast, kFd}, {0x0C, 0x0F, msub, kBroadcast, kFd},
    {0x10, 0x13, max, kBroadcast, kFd},  {0x14, 0x17, mini, kBroadcast, kFd},
    {0x18, 0x1B, mul, kBroadcast, kFd},  {0x1C, 0x1C, mul, kQ, kFd},
    {0x1D, 0x1D, max, kI, kFd},         {0x1E, 0x1E, mul, kI, kFd},
    {0x1F, 0x1F, mini, kI, kFd},        {0x20, 0x20, add, kQ, kFd},
    {0x21, 0x21, madd, kQ, kFd},        {0x22, 0x22, add, kI, kFd},
    {0x23, 0x23, madd, kI, kFd},        {0x24, 0x24, sub, kQ, kFd},
    {0x25, 0x25, msub, kQ, kFd},        {0x26, 0x26, sub, kI, kFd},
    {0x27, 0x27, msub, kI, kFd},        {0x28, 0x28, add, kVector, kFd},
    {0x29, 0x29, madd, kVector, kFd},    {0x2A, 0x2A, mul, kVector, kFd},
    {0x2B, 0x2B, max, kVector, kFd},     {0x2C, 0x2C, sub, kVector, kFd},
    {0x2D, 0x2D, msub, kVector, kFd},    {0x2E, 0x2E, opmsub, kNone, kFd},
    {0x2F, 0x2F, mini, kVector, kFd},
};

// Special opcodes (bits 5-0 from 0x3C), by special index fd * 4 + bc.
constexpr fmac_rule kSpecialRules[] = {
    {0, 3, add, kBroadcast, kAcc},   {4, 7, sub, kBroadcast, kAcc},
    {8, 11, madd, kBroadcast, kAcc}, {12, 15, msub, kBroadcast, kAcc},
    {16, 19, itof, kNone, kFt},     {20, 23, ftoi, kNone, kFt},
    {24, 27, mul, kBroadcast, kAcc}, {28, 28, mul, kQ, kAcc},
    {29, 29, abs, kNone, kFt},      {30, 30, mul, kI, kAcc},
    {31, 31, clip, kNone, kFd},     {32, 32, add, kQ, kAcc},
    {33, 33, madd, kQ, kAcc},       {34, 34, add, kI, kAcc},
    {35, 35, madd, kI, kAcc},       {36, 36, sub, kQ, kAcc},
    {37, 37, msub, kQ, kAcc},       {38, 38, sub, kI, kAcc},
    {39, 39, msub, kI, kAcc},       {40, 40, add, kVector, kAcc},
    {41, 41, madd, kVector, kAcc},   {42, 42, mul, kVector, kAcc},
    {44, 44, sub, kVector, kAcc},    {45, 45, msub, kVector, kAcc},
    {46, 46, opmula, kNone, kAcc},
};

// 32 lies outside the 5-bit register numbers 0 to 31, so it can stand for ACC both as a
// destination and in op.sources.
constexpr std::int32_t kAccumulator = 32;
// 0b1110 selects x, y and z through lane_selected, which maps bit 3 to x; w is never written or
// flagged by the outer forms.
constexpr std::uint32_t kOuterMask = 14;
// The shift passed to vftoi and vitof, chosen by the bc field of the word.
constexpr std::array<unsigned, 4> kFixedShift = {0, 4, 12, 15};
// Lane n of the outer product multiplies fs lane kOuterFsLane[n] by ft lane kOuterFtLane[n], so x
// uses fs.y with ft.z, y uses fs.z with ft.x, and z uses fs.x with ft.y.
constexpr std::array<std::int32_t, 3> kOuterFsLane = {1, 2, 0};
constexpr std::array<std::int32_t, 3> kOuterFtLane = {2, 0, 1};
constexpr const char* kLaneLetters = "xyzw";

// Expands the range rules of one opcode space into a direct lookup table.
template <std::size_t N, std::size_t Size>
constexpr std::array<fmac_rule, N> expand(const fmac_rule (&rules)[Size])
{
    // Codes that no rule covers stay value-initialised with op none, which rule_of treats as
    // undefined; for example special index 43 has no rule.
    std::array<fmac_rule, N> table{};
    for (const fmac_rule& rule : rules)
        for (std::size_t code = rule.first; code <= rule.last; ++code)
            table[code] = rule;
    return table;
}

// Every plain code 0x00 to 0x2F has a rule. The special table's 128 entries hold every index fd *
// 4 + bc, the largest being 31 * 4 + 3 = 127.
constexpr auto kPlainTable = expand<0x30>(kPlainRules);
constexpr auto kSpecialTable = expand<128>(kSpecialRules);

// The decoded fields of an upper word.
struct upper_fields {
    std::uint32_t mask;
    std::int32_t ft;
    std::int32_t fs;
    std::int32_t fd;
    std::uint32_t bc;
};

// Lane 0 (x) is bit 3 of the mask and lane 3 (w) is bit 0, so mask 0b1000 selects x alone.
bool lane_selected(std::uint32_t mask, std::size_t lane)
{
    return (mask >> (3 - lane)) & 1u;
}

// Enters the MAC and status flags of the masked lanes of a value.
std::string flags_text(const std::string& value, std::uint32_t mask)
{
    // flags fills lmac and lstatus for the masked lanes, and set_mac then passes them to the flag
    // pipeline.
    return fmt::format("flags({}, {}u, lmac, lstatus); {}; ", value, mask, rt::fl_set_mac);
}

std::string register_text(std::int32_t reg)
{
    return fmt::format(fmt::runtime(rt::vf_reg), reg);
}

std::string destination_text(std::int32_t reg)
{
    return reg == kAccumulator ? std::string(rt::acc_reg) : register_text(reg);
}

// vf00 reads as the constant vector (0, 0, 0, 1.0).
const std::string kVf00 = fmt::format("v4u{{0u, 0u, 0u, {}}}", rt::one_bits);

// The second operand of a normalised form.
std::string normalised_second(fmac_operand_kind kind, const upper_fields& f, upper_op& op)
{
    // Every register other than vf00 read as an n-copy is pushed onto op.sources. A broadcast of
    // vf00 takes its lane from the constant vector, so bc 3 gives the bits of 1.0 and any other
    // lane gives 0u.
    switch (kind) {
    case kVector: return fmac_cached_operand(f.ft, op);
    case kBroadcast:
        if (f.ft == 0)
            return fmt::format("vsplat({})", fmac_lane_operand(0, static_cast<std::int32_t>(f.bc)));
        op.sources.push_back(f.ft);
        return fmt::format("vsplat(n{}[{}])", f.ft, f.bc);
    case kQ: return "vfix(vsplat(r.q))";
    case kI: return "vfix(vsplat(r.i))";
    case kNone: break;
    }
    return {};
}

// The second operand of a raw form (max and mini only).
std::string raw_second(fmac_operand_kind kind, const upper_fields& f)
{
    // Only max and mini reach here, and no rule pairs them with Q, so the Q case yields an empty
    // string like none.
    switch (kind) {
    case kVector: return fmac_vector_operand(f.ft);
    case kBroadcast: return fmt::format("vsplat({})", fmac_lane_operand(f.ft, static_cast<std::int32_t>(f.bc)));
    case kI: return "vsplat(r.i)";
    case kQ:
    case kNone: break;
    }
    return {};
}

void translate_normalised(const fmac_rule& rule, const upper_fields& f, upper_op& op)
{
    const std::string second = normalised_second(rule.operand, f, op);
    const std::string first = fmac_cached_operand(f.fs, op);
    if (rule.op == madd || rule.op == msub)
        op.sources.push_back(kAccumulator);
    const std::string value = fmt::format(fmt::runtime(kClasses[class_index(rule.op)].expression), first, second);
    op.code = fmt::format("const v4u uv = {}; ", value);
}

void translate_raw(const fmac_rule& rule, const upper_fields& f, upper_op& op)
{
    const char* expression = kClasses[class_index(rule.op)].expression;
    const std::string first = fmac_vector_operand(f.fs);
    std::string value;
    // ftoi and itof take their shift from bc, abs has one operand, and max and mini have two.
    if (rule.op == ftoi || rule.op == itof)
        value = fmt::format(fmt::runtime(expression), first, kFixedShift[f.bc]);
    else if (rule.op == abs)
        value = fmt::format(fmt::runtime(expression), first);
    else
        value = fmt::format(fmt::runtime(expression), first, raw_second(rule.operand, f));
    op.code = fmt::format("const v4u uv = {}; ", value);
}

// Stores uv into the destination and enters the flags of the flag-setting classes.
void commit_vector(const fmac_rule& rule, std::int32_t dest, const upper_fields& f, upper_op& op)
{
    const bool sets_flags = kClasses[class_index(rule.op)].sets_flags;
    // vf00 is never stored to. A full mask stores uv whole; any other mask merges uv into the old
    // value with vsel, for example mask 0b1100 keeping the old z and w.
    if (dest != 0) {
        const std::string target = destination_text(dest);
        if (f.mask == 15)
            op.post = fmt::format("vstore({}, uv); ", target);
        else
            op.post = fmt::format("vstore({0}, vsel(vload({0}), uv, {1})); ", target, lane_mask_literal(f.mask));
    }
    // Flags are appended after the store, and are still entered when the destination is vf00.
    if (sets_flags)
        op.post += flags_text("uv", f.mask);
}

std::string outer_lane_operand(std::int32_t reg, std::int32_t lane)
{
    // vf00 gives 0u, which is right for the lanes used here: the lane tables only name lanes 0 to
    // 2, and those lanes of vf00 are zero.
    return reg == 0 ? std::string("0u") : fmt::format(fmt::runtime(rt::vf_lane), reg, lane);
}

void translate_outer(const fmac_rule& rule, std::int32_t dest, const upper_fields& f, upper_op& op)
{
    const char* expression = kClasses[class_index(rule.op)].expression;
    // All lane values go into op.code as locals before op.post stores any of them, so a
    // destination that is also fs or ft is read before it changes.
    for (std::size_t lane = 0; lane < 3; ++lane) {
        if (!lane_selected(kOuterMask, lane))
            continue;
        const std::string value = fmt::format(fmt::runtime(expression), lane,
                                              outer_lane_operand(f.fs, kOuterFsLane[lane]),
                                              outer_lane_operand(f.ft, kOuterFtLane[lane]));
        op.code += fmt::format("const std::uint32_t u{} = {}; ", kLaneLetters[lane], value);
    }

    // With vf00 as destination only the flags are entered, from a zeroed temporary.
    const std::string target = dest != 0 ? destination_text(dest) : std::string("uf");
    // The braces keep the zeroed temporary uf local to this pair's post text, and its w lane stays
    // zero.
    if (dest == 0)
        op.post = "{ Reg128 uf{}; ";
    for (std::size_t lane = 0; lane < 4; ++lane)
        if (lane_selected(kOuterMask, lane))
            op.post += fmt::format("{}.w[{}] = u{}; ", target, lane, kLaneLetters[lane]);
    op.post += flags_text(fmt::format("vload({})", target), kOuterMask);
    if (dest == 0)
        op.post += "} ";
}

void translate_clip(const upper_fields& f, upper_op& op)
{
    // The judgement compares fs against the w lane of ft; the word's mask and destination fields
    // are not used.
    op.code = fmt::format("const std::uint32_t uclip = clip_value(r, r.vf[{}], r.vf[{}].w[3]); ", f.fs, f.ft);
    // The clip flag is entered at the current clock fl.t. op.dest stays unset because no vector
    // register changes.
    op.post = "r.clip = uclip; fl.set_clip(uclip, fl.t); ";
}

// The rule of an upper word, or null for NOP and the undefined encodings.
const fmac_rule* rule_of(std::uint32_t word, const upper_fields& f)
{
    // Plain codes below 0x30 index kPlainTable directly, 0x30 to 0x3B are undefined, and any code
    // from 0x3C uses the special index. For example fd 7 with bc 3 gives index 31, which is clip.
    const std::uint32_t opcode = word & 0x3F;
    if (opcode < 0x30)
        return &kPlainTable[opcode];
    if (opcode < 0x3C)
        return nullptr;
    const fmac_rule* rule = &kSpecialTable[static_cast<std::uint32_t>(f.fd) * 4 + f.bc];
    return rule->op == none ? nullptr : rule;
}

std::int32_t destination_of(const fmac_rule& rule, const upper_fields& f)
{
    switch (rule.dest) {
    case kFd: return f.fd;
    case kAcc: return kAccumulator;
    case kFt: return f.ft;
    }
    // Unreached for the three dest_kind values.
    return -1;
}

}  // namespace

// Mask 0b1010 gives v4u{0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u}.
std::string lane_mask_literal(std::uint32_t mask)
{
    std::string text = "v4u{";
    for (std::size_t lane = 0; lane < 4; ++lane) {
        if (lane != 0)
            text += ", ";
        text += lane_selected(mask, lane) ? rt::lane_all_ones : "0u";
    }
    return text + "}";
}

std::string fmac_cached_operand(std::int32_t reg, upper_op& op)
{
    // vf00 is the constant vector, so it never enters op.sources and has no n-copy.
    if (reg == 0)
        return kVf00;
    op.sources.push_back(reg);
    return fmt::format("n{}", reg);
}

std::string fmac_vector_operand(std::int32_t reg)
{
    return reg == 0 ? kVf00 : fmt::format("vload({})", register_text(reg));
}

std::string fmac_lane_operand(std::int32_t reg, std::int32_t lane)
{
    // Lanes of vf00 are 0u except w, which holds the bits of 1.0.
    if (reg == 0)
        return std::string(lane == 3 ? rt::one_bits : "0u");
    return fmt::format(fmt::runtime(rt::vf_lane), reg, lane);
}

upper_op translate_upper(std::uint32_t word)
{
    upper_op op;
    // Fields in order: mask from bits 24 to 21, ft from 20 to 16, fs from 15 to 11, fd from 10 to
    // 6, and bc from bits 1 to 0.
    const upper_fields f{(word >> 21) & 0xFu, static_cast<std::int32_t>((word >> 16) & 0x1F),
                         static_cast<std::int32_t>((word >> 11) & 0x1F),
                         static_cast<std::int32_t>((word >> 6) & 0x1F), word & 3u};
    const fmac_rule* rule = rule_of(word, f);
    if (rule == nullptr)
        return op;

    const fmac_class& cls = kClasses[class_index(rule->op)];
    // Clip is handled before the destination and mask logic because it has neither.
    if (cls.form == fmac_form::clip) {
        translate_clip(f, op);
        return op;
    }

    const std::int32_t dest = destination_of(*rule, f);
    // The outer forms always write x, y and z, whatever mask the word holds.
    const std::uint32_t mask = cls.form == fmac_form::outer ? kOuterMask : f.mask;
    // A raw form with vf00 as destination or an empty mask changes nothing and sets no flags, so
    // it emits no text.
    if (cls.form == fmac_form::raw && (dest == 0 || mask == 0))
        return op;
    // A flag-setting form with a real destination but an empty mask still enters flags, of an
    // empty vector under mask 0. With vf00 as destination it falls through instead and computes uv
    // for the flags only.
    if (cls.form == fmac_form::normalised && dest != 0 && mask == 0) {
        op.post = flags_text("v4u{}", 0);
        return op;
    }

    // dest and dest_mask are recorded only when a register or ACC is written, and result_in_uv is
    // true only for the normalised form.
    if (dest != 0) {
        op.dest = dest;
        op.dest_mask = mask;
        op.result_in_uv = cls.form == fmac_form::normalised;
    }
    switch (cls.form) {
    case fmac_form::normalised:
        translate_normalised(*rule, f, op);
        commit_vector(*rule, dest, f, op);
        break;
    case fmac_form::raw:
        translate_raw(*rule, f, op);
        commit_vector(*rule, dest, f, op);
        break;
    case fmac_form::outer:
        translate_outer(*rule, dest, f, op);
        break;
    case fmac_form::clip:
    case fmac_form::none: break;
    }
    return op;
}

}  // namespace vu1
