// Templates of the coprocessor-2 transfers and the VU0 macro instructions. The VU0 register file
// is c.vu0; nearly every operation is one call of a runtime vu function with the instruction's
// field numbers, so the generator never evaluates VU arithmetic itself.
#include <bit>

#include "codegen/runtime_names.hpp"
#include "codegen/template_forms.hpp"

namespace {

using k = instruction_kind;

// VU fields of the word.
std::uint32_t field_dest(const instruction& insn) { return (insn.word >> 21) & 15u; }
std::uint32_t field_ft(const instruction& insn) { return (insn.word >> 16) & 31u; }
std::uint32_t field_fs(const instruction& insn) { return (insn.word >> 11) & 31u; }
std::uint32_t field_fd(const instruction& insn) { return (insn.word >> 6) & 31u; }
std::uint32_t field_bc(const instruction& insn) { return insn.word & 3u; }
std::uint32_t field_fsf(const instruction& insn) { return (insn.word >> 21) & 3u; }
std::uint32_t field_ftf(const instruction& insn) { return (insn.word >> 23) & 3u; }
bool interlocked(const instruction& insn) { return (insn.word & 1u) != 0; }
// The integer registers is, it and id lie where fs, ft and fd do. There are 16 of them, so only
// the low four bits name one; a stray top bit must not index past c.vu0.vi.
std::uint32_t field_is(const instruction& insn) { return field_fs(insn) & 15u; }
std::uint32_t field_it(const instruction& insn) { return field_ft(insn) & 15u; }
std::uint32_t field_id(const instruction& insn) { return field_fd(insn) & 15u; }
// Signed 5-bit immediate of Viaddi in bits 6-10.
std::int32_t field_imm5(const instruction& insn)
{
    const std::int32_t raw = static_cast<std::int32_t>(field_fd(insn));
    return raw >= 16 ? raw - 32 : raw;
}

// A lane of a vector register as an operand: "c.vu0.vf[n].w[lane]".
std::string vf_lane(std::uint32_t n, std::uint32_t lane)
{
    return format_text(FMT_COMPILE("{}.w[{}]"), vf_reg(n), lane);
}

// "c.vu0.vf[ft].w[bc]": the broadcast lane of ft.
std::string vf_field(const instruction& insn) { return vf_lane(field_ft(insn), field_bc(insn)); }

// Family emitters; the form's text is the runtime name, its extra text the Q or I operand.
void emit_vu_bc(unit_writer& writer, std::string_view name, const instruction& insn, const std::string& operand)
{
    emit_format(writer, FMT_COMPILE("vu::{}(c.vu0, {}u, {}u, {}u, {});"), name, field_dest(insn), field_fd(insn),
                field_fs(insn), operand);
}

void emit_vu3(unit_writer& writer, std::string_view name, const instruction& insn)
{
    emit_format(writer, FMT_COMPILE("vu::{}(c.vu0, {}u, {}u, {}u, {}u);"), name, field_dest(insn), field_fd(insn),
                field_fs(insn), field_ft(insn));
}

void emit_vu_acc_bc(unit_writer& writer, std::string_view name, const instruction& insn, const std::string& operand)
{
    emit_format(writer, FMT_COMPILE("vu::{}(c.vu0, {}u, {}u, {});"), name, field_dest(insn), field_fs(insn), operand);
}

void emit_vu_acc(unit_writer& writer, std::string_view name, const instruction& insn)
{
    emit_format(writer, FMT_COMPILE("vu::{}(c.vu0, {}u, {}u, {}u);"), name, field_dest(insn), field_fs(insn),
                field_ft(insn));
}

// The broadcast operand of a form: the Q or I register named by its extra text, else ft's lane bc.
std::string broadcast_operand(const instruction& insn, const template_form& form)
{
    return form.extra.text.empty() ? vf_field(insn) : std::string(form.extra);
}

void broadcast(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_vu_bc(writer, form.text, insn, broadcast_operand(insn, form));
}

void vector(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_vu3(writer, form.text, insn);
}

void accumulate_broadcast(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_vu_acc_bc(writer, form.text, insn, broadcast_operand(insn, form));
}

void accumulate_vector(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_vu_acc(writer, form.text, insn);
}

// Templates filled with field numbers in the order the form names.
void fs_ft_numbers(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_fs(insn), field_ft(insn));
}

void fd_fs_ft_numbers(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_fd(insn), field_fs(insn), field_ft(insn));
}

// Conversions and moves: dest, ft (their destination), fs.
void dest_ft_fs_numbers(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_dest(insn), field_ft(insn), field_fs(insn));
}

void dest_ft_is_numbers(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_dest(insn), field_ft(insn), field_is(insn));
}

void dest_ft_numbers(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_dest(insn), field_ft(insn));
}

// Integer unit: id = is <op> it, written through vu::set_vi even for register 0.
void integer_op(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_id(insn), vi_reg(field_is(insn)), vi_reg(field_it(insn)));
}

void integer_add_immediate(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_it(insn), vi_reg(field_is(insn)), field_imm5(insn));
}

void move_to_integer(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_it(insn), vf_reg(field_fs(insn)), field_fsf(insn));
}

// Quadword loads and stores addressed by an integer register, with post-increment (load: dest,
// ft, is; store: dest, fs, it) or pre-decrement of that register.
struct vi_access {
    std::uint32_t data;     // the vector register loaded or stored
    std::uint32_t address;  // the integer register holding the address
};

vi_access access_of(const instruction& insn)
{
    const bool load = insn.kind == k::Vlqi || insn.kind == k::Vlqd;
    return load ? vi_access{field_ft(insn), field_is(insn)} : vi_access{field_fs(insn), field_it(insn)};
}

void post_increment(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const vi_access access = access_of(insn);
    const std::string_view address = vi_reg(access.address);
    emit_fill(writer, form.text, field_dest(insn), access.data, address, access.address, address);
}

void pre_decrement(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const vi_access access = access_of(insn);
    const std::string_view address = vi_reg(access.address);
    emit_fill(writer, form.text, access.address, address, field_dest(insn), access.data, address);
}

// The first field that dest selects, x y z w numbered 0-3. A dest that selects no field reads
// the x field, so the access stays inside the addressed quadword.
std::uint32_t first_lane(std::uint32_t dest)
{
    return dest == 0 ? 0u : static_cast<std::uint32_t>(std::countl_zero(dest << 28));
}

void load_integer(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, vi_reg(field_is(insn)), first_lane(field_dest(insn)), field_it(insn));
}

void store_integer(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_dest(insn), vi_reg(field_it(insn)), vi_reg(field_is(insn)));
}

// Divide unit: lanes fs.fsf and ft.ftf (square root: ft.ftf only).
void divide_lanes(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, vf_lane(field_fs(insn), field_fsf(insn)), vf_lane(field_ft(insn), field_ftf(insn)));
}

void square_root_lane(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, vf_lane(field_ft(insn), field_ftf(insn)));
}

// Random unit seeded or mixed from the lane fs.fsf.
void random_from_lane(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, vf_reg(field_fs(insn)), field_fsf(insn));
}

// Micro-subroutine call at imm15 (bits 6-20) in units of 8 bytes.
void call_micro(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, ((insn.word >> 6) & 0x7FFFu) << 3);
}

// Interlocking transfers wait for VU0 first; general register 0 and vector register 0 are never
// written.
void move_from_vf(unit_writer& writer, const instruction& insn, const template_form& form)
{
    if (interlocked(insn)) {
        emit_line(writer, "vu0_wait(c);");
    }
    const std::uint32_t rt = field_rt(insn);
    if (rt != 0) {
        emit_fill(writer, form.text, reg_q(rt), vf_reg(field_rd(insn)));
    }
}

void move_to_vf(unit_writer& writer, const instruction& insn, const template_form& form)
{
    if (interlocked(insn)) {
        emit_line(writer, "vu0_wait(c);");
    }
    const std::uint32_t vf = field_rd(insn);
    if (vf != 0) {
        emit_fill(writer, form.text, vf_reg(vf), reg_q(field_rt(insn)));
    }
}

// Control registers: ids 0-15 are the VI registers, 16-31 the runtime's control registers. The
// form's text serves the control registers, its extra text the VI registers.
constexpr std::uint32_t first_control_id = 16;

void move_from_control(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const std::uint32_t id = field_rd(insn);
    emit_set32(writer, field_rt(insn), id < first_control_id ? vi_reg(id) : fill(form.text, id));
}

void move_to_control(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const std::uint32_t id = field_rd(insn);
    const table_template& format = id < first_control_id ? form.extra : form.text;
    emit_fill(writer, format, id, reg_w(field_rt(insn)));
}

constexpr template_form cop2_forms[] = {
    // Transfers between the EE and VU0.
    {k::Qmfc2, move_from_vf, "{} = {};"},
    {k::Qmtc2, move_to_vf, "{} = {};"},
    {k::Cfc2, move_from_control, "cfc2(c, {}u)"},
    {k::Ctc2, move_to_control, "ctc2(c, {}u, {});", "vu::set_vi(c.vu0, {}u, {});"},

    // Broadcast forms, and the Q and I forms through the same runtime functions.
    {k::Vaddbc, broadcast, "addbc"},
    {k::Vsubbc, broadcast, "subbc"},
    {k::Vmaddbc, broadcast, "maddbc"},
    {k::Vmsubbc, broadcast, "msubbc"},
    {k::Vmaxbc, broadcast, "maxbc"},
    {k::Vminibc, broadcast, "minibc"},
    {k::Vmulbc, broadcast, "mulbc"},
    {k::Vaddq, broadcast, "addbc", rt::kVu0Q},
    {k::Vsubq, broadcast, "subbc", rt::kVu0Q},
    {k::Vmaddq, broadcast, "maddbc", rt::kVu0Q},
    {k::Vmsubq, broadcast, "msubbc", rt::kVu0Q},
    {k::Vmulq, broadcast, "mulbc", rt::kVu0Q},
    {k::Vaddi, broadcast, "addbc", rt::kVu0I},
    {k::Vsubi, broadcast, "subbc", rt::kVu0I},
    {k::Vmaddi, broadcast, "maddbc", rt::kVu0I},
    {k::Vmsubi, broadcast, "msubbc", rt::kVu0I},
    {k::Vmaxi, broadcast, "maxbc", rt::kVu0I},
    {k::Vminii, broadcast, "minibc", rt::kVu0I},
    {k::Vmuli, broadcast, "mulbc", rt::kVu0I},

    // Vector forms.
    {k::Vadd, vector, "add"},
    {k::Vsub, vector, "sub"},
    {k::Vmadd, vector, "madd"},
    {k::Vmsub, vector, "msub"},
    {k::Vmul, vector, "mul"},
    {k::Vmax, vector, "max"},
    {k::Vmini, vector, "mini"},

    // Accumulator forms.
    {k::Vaddabc, accumulate_broadcast, "addabc"},
    {k::Vsubabc, accumulate_broadcast, "subabc"},
    {k::Vmaddabc, accumulate_broadcast, "maddabc"},
    {k::Vmsubabc, accumulate_broadcast, "msubabc"},
    {k::Vmulabc, accumulate_broadcast, "mulabc"},
    {k::Vaddaq, accumulate_broadcast, "addabc", rt::kVu0Q},
    {k::Vsubaq, accumulate_broadcast, "subabc", rt::kVu0Q},
    {k::Vmaddaq, accumulate_broadcast, "maddabc", rt::kVu0Q},
    {k::Vmsubaq, accumulate_broadcast, "msubabc", rt::kVu0Q},
    {k::Vmulaq, accumulate_broadcast, "mulabc", rt::kVu0Q},
    {k::Vaddai, accumulate_broadcast, "addabc", rt::kVu0I},
    {k::Vsubai, accumulate_broadcast, "subabc", rt::kVu0I},
    {k::Vmaddai, accumulate_broadcast, "maddabc", rt::kVu0I},
    {k::Vmsubai, accumulate_broadcast, "msubabc", rt::kVu0I},
    {k::Vmulai, accumulate_broadcast, "mulabc", rt::kVu0I},
    {k::Vadda, accumulate_vector, "adda"},
    {k::Vsuba, accumulate_vector, "suba"},
    {k::Vmadda, accumulate_vector, "madda"},
    {k::Vmsuba, accumulate_vector, "msuba"},
    {k::Vmula, accumulate_vector, "mula"},

    // Outer product and clipping: no dest mask.
    {k::Vopmula, fs_ft_numbers, "vu::opmula(c.vu0, {}u, {}u);"},
    {k::Vopmsub, fd_fs_ft_numbers, "vu::opmsub(c.vu0, {}u, {}u, {}u);"},
    {k::Vclip, fs_ft_numbers, "vu::clip(c.vu0, {}u, {}u);"},

    // Conversions and moves into ft.
    {k::Vitof0, dest_ft_fs_numbers, "vu::itof(c.vu0, {}u, {}u, {}u, 0);"},
    {k::Vitof4, dest_ft_fs_numbers, "vu::itof(c.vu0, {}u, {}u, {}u, 4);"},
    {k::Vitof12, dest_ft_fs_numbers, "vu::itof(c.vu0, {}u, {}u, {}u, 12);"},
    {k::Vitof15, dest_ft_fs_numbers, "vu::itof(c.vu0, {}u, {}u, {}u, 15);"},
    {k::Vftoi0, dest_ft_fs_numbers, "vu::ftoi(c.vu0, {}u, {}u, {}u, 0);"},
    {k::Vftoi4, dest_ft_fs_numbers, "vu::ftoi(c.vu0, {}u, {}u, {}u, 4);"},
    {k::Vftoi12, dest_ft_fs_numbers, "vu::ftoi(c.vu0, {}u, {}u, {}u, 12);"},
    {k::Vftoi15, dest_ft_fs_numbers, "vu::ftoi(c.vu0, {}u, {}u, {}u, 15);"},
    {k::Vabs, dest_ft_fs_numbers, "vu::abs(c.vu0, {}u, {}u, {}u);"},
    {k::Vmove, dest_ft_fs_numbers, "vu::move(c.vu0, {}u, {}u, {}u);"},
    {k::Vmr32, dest_ft_fs_numbers, "vu::mr32(c.vu0, {}u, {}u, {}u);"},

    // Integer unit.
    {k::Viadd, integer_op, "vu::set_vi(c.vu0, {}u, {} + {});"},
    {k::Visub, integer_op, "vu::set_vi(c.vu0, {}u, {} - {});"},
    {k::Viand, integer_op, "vu::set_vi(c.vu0, {}u, {} & {});"},
    {k::Vior, integer_op, "vu::set_vi(c.vu0, {}u, {} | {});"},
    {k::Viaddi, integer_add_immediate, "vu::set_vi(c.vu0, {}u, {} + {});"},
    {k::Vmtir, move_to_integer, "vu::set_vi(c.vu0, {}u, {}.w[{}]);"},
    {k::Vmfir, dest_ft_is_numbers, "vu::mfir(c.vu0, {}u, {}u, {}u);"},

    // Loads and stores addressed by integer registers.
    {k::Vlqi, post_increment, "lqc2_vu(c, {}u, {}u, {}); vu::set_vi(c.vu0, {}u, {} + 1u);"},
    {k::Vsqi, post_increment, "sqc2_vu(c, {}u, {}u, {}); vu::set_vi(c.vu0, {}u, {} + 1u);"},
    {k::Vlqd, pre_decrement, "vu::set_vi(c.vu0, {}u, {} - 1u); lqc2_vu(c, {}u, {}u, {});"},
    {k::Vsqd, pre_decrement, "vu::set_vi(c.vu0, {}u, {} - 1u); sqc2_vu(c, {}u, {}u, {});"},
    {k::Vilwr, load_integer,
     "{{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr({}) + 4u * {}u, 2); "
     "vu::set_vi(c.vu0, {}u, v); }}"},
    {k::Viswr, store_integer,
     "for (int k = 0; k < 4; ++k) if (vu::lane({}u, k)) {{ const std::uint32_t v = {}; "
     "__builtin_memcpy(vu0_data() + vu0_addr({}) + 4u * k, &v, 4); }}"},

    // Divide unit (Q register).
    {k::Vdiv, divide_lanes, "vu::div(c.vu0, {}, {});"},
    {k::Vsqrt, square_root_lane, "vu::sqrt(c.vu0, {});"},
    {k::Vrsqrt, divide_lanes, "vu::rsqrt(c.vu0, {}, {});"},

    // Random unit.
    {k::Vrnext, dest_ft_numbers,
     "c.vu0.r = vu::rand_next(c.vu0.r); vu::apply(c.vu0, {}u, {}u, [&](int) {{ return c.vu0.r | fp::kOne; }});"},
    {k::Vrget, dest_ft_numbers, "vu::apply(c.vu0, {}u, {}u, [&](int) {{ return c.vu0.r | fp::kOne; }});"},
    {k::Vrinit, random_from_lane, "c.vu0.r = {}.w[{}] & 0x7FFFFFu;"},
    {k::Vrxor, random_from_lane, "c.vu0.r = (c.vu0.r ^ {}.w[{}]) & 0x7FFFFFu;"},

    // Micro-subroutine calls.
    {k::Vcallms, call_micro, "vcallms(c, {}u);"},
    {k::Vcallmsr, fixed_statement, "vcallms(c, c.vu0.cmsar0 * 8u);"},
};

}  // namespace

std::span<const template_row> cop2_templates() { return form_rows<cop2_forms>; }
