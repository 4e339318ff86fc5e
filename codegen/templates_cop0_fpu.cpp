// Templates of the system coprocessor (COP0) and the single-precision floating-point unit (COP1).
// COP0 state is reached only through runtime functions; the floating-point registers c.f hold raw
// single-precision bits and all arithmetic on them goes through the runtime's fp functions.
#include "codegen/template_forms.hpp"

namespace {

using k = instruction_kind;

// Floating-point fields, at the bit positions of sa, rd and rt.
std::uint32_t field_fd(const instruction& insn) { return field_sa(insn); }
std::uint32_t field_fs(const instruction& insn) { return field_rd(insn); }
std::uint32_t field_ft(const instruction& insn) { return field_rt(insn); }

// Reads COP0 register rd with the select field; nothing at all when rt is 0.
void move_from_cop0(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_set32(writer, field_rt(insn), fill(form.text, field_rd(insn), insn.word & 7u));
}

// "<template>" filled with the register number rd (COP0) or fs (COP1 control) and rt's value.
void move_to_coprocessor(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_rd(insn), reg_w(field_rt(insn)));
}

// The TLB is not modelled: the runtime's stop is called and, if it returns, execution goes on.
void tlb_stop(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, address_expr(writer, insn.address), kind_name(insn.kind));
}

// set32 to rt of the template filled with the number fs (Cfc1) or the register fs (Mfc1).
void fs_number_to_rt(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_set32(writer, field_rt(insn), fill(form.text, field_fs(insn)));
}

void fs_register_to_rt(unit_writer& writer, const instruction& insn, const template_form&)
{
    emit_set32(writer, field_rt(insn), fpr(field_fs(insn)));
}

void rt_to_fs(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, fpr(field_fs(insn)), reg_w(field_rt(insn)));
}

// Arithmetic forms by their operands; floating-point register 0 has no special case.
void fd_fs_ft(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, fpr(field_fd(insn)), fpr(field_fs(insn)), fpr(field_ft(insn)));
}

// The runtime writes the destination itself, so it is passed as a register number.
void fd_number_fs_ft(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, field_fd(insn), fpr(field_fs(insn)), fpr(field_ft(insn)));
}

void fd_fs(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, fpr(field_fd(insn)), fpr(field_fs(insn)));
}

void fd_ft(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, fpr(field_fd(insn)), fpr(field_ft(insn)));
}

void fs_ft(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, fpr(field_fs(insn)), fpr(field_ft(insn)));
}

constexpr template_form cop0_fpu_forms[] = {
    // COP0.
    {k::Mfc0, move_from_cop0, "mfc0(c, {}u, {}u)"},
    {k::Mtc0, move_to_coprocessor, "mtc0(c, {}u, {});"},
    {k::Tlbr, tlb_stop, "stop(c, {}, \"{}\");"},
    {k::Tlbwi, tlb_stop, "stop(c, {}, \"{}\");"},
    {k::Tlbwr, tlb_stop, "stop(c, {}, \"{}\");"},
    {k::Tlbp, tlb_stop, "stop(c, {}, \"{}\");"},
    {k::Ei, fixed_statement, "set_interrupts(c, true);"},
    {k::Di, fixed_statement, "set_interrupts(c, false);"},

    // Moves between general and floating-point registers.
    {k::Mfc1, fs_register_to_rt, ""},
    {k::Mtc1, rt_to_fs, "{} = {};"},
    {k::Cfc1, fs_number_to_rt, "cfc1(c, {}u)"},
    {k::Ctc1, move_to_coprocessor, "ctc1(c, {}u, {});"},

    // Arithmetic.
    {k::AddS, fd_fs_ft, "{} = fp::add({}, {});"},
    {k::SubS, fd_fs_ft, "{} = fp::sub({}, {});"},
    {k::MulS, fd_fs_ft, "{} = fp::mul({}, {});"},
    {k::MaxS, fd_fs_ft, "{} = fp::max({}, {});"},
    {k::MinS, fd_fs_ft, "{} = fp::min({}, {});"},
    {k::DivS, fd_number_fs_ft, "fpu_div(c, {}u, {}, {});"},
    {k::RsqrtS, fd_number_fs_ft, "fpu_rsqrt(c, {}u, {}, {});"},
    {k::SqrtS, fd_ft, "{} = fp::sqrt({});"},
    {k::AbsS, fd_fs, "{} = {} & fp::kAbs;"},
    {k::NegS, fd_fs, "{} = {} ^ fp::kSign;"},
    {k::MovS, fd_fs, "{} = {};"},
    {k::CvtWS, fd_fs, "{} = fp::cvt_w_s({});"},
    {k::CvtSW, fd_fs, "{} = fp::cvt_s_w({});"},
    {k::AddaS, fs_ft, "c.facc = fp::add({}, {});"},
    {k::SubaS, fs_ft, "c.facc = fp::sub({}, {});"},
    {k::MulaS, fs_ft, "c.facc = fp::mul({}, {});"},
    {k::MaddS, fd_fs_ft, "{} = fp::add(c.facc, fp::mul({}, {}));"},
    {k::MsubS, fd_fs_ft, "{} = fp::sub(c.facc, fp::mul({}, {}));"},
    {k::MaddaS, fs_ft, "c.facc = fp::add(c.facc, fp::mul({}, {}));"},
    {k::MsubaS, fs_ft, "c.facc = fp::sub(c.facc, fp::mul({}, {}));"},

    // Comparisons set the condition bit through the runtime.
    {k::CF, fixed_statement, "fpu_compare(c, false);"},
    {k::CEq, fs_ft, "fpu_compare(c, fp::key({}) == fp::key({}));"},
    {k::CLt, fs_ft, "fpu_compare(c, fp::key({}) < fp::key({}));"},
    {k::CLe, fs_ft, "fpu_compare(c, fp::key({}) <= fp::key({}));"},
};

}  // namespace

std::span<const template_row> cop0_fpu_templates() { return form_rows<cop0_fpu_forms>; }
