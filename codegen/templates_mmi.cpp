// Templates of the HI/LO registers, the multiply and divide instructions of both pipelines and
// the 128-bit multimedia instructions. The arithmetic is done by the runtime's mmi functions;
// HI and LO are 128-bit registers whose lane d[0] belongs to pipeline 0 and d[1] to pipeline 1.
#include <algorithm>
#include <cctype>
#include <string>

#include "codegen/template_forms.hpp"

namespace {

using k = instruction_kind;

// The runtime name of the plain multimedia operations: the kind's name in lower case.
std::string lower_name(instruction_kind kind)
{
    std::string name = kind_name(kind);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return name;
}

// "mmi::name(rd, rs, rt);", nothing when rd is 0.
void emit_mmi3(unit_writer& writer, const std::string& name, const instruction& insn)
{
    const std::uint32_t rd = field_rd(insn);
    if (rd != 0) {
        emit_format(writer, FMT_COMPILE("mmi::{}({}, {}, {});"), name, reg_q(rd), reg_q(field_rs(insn)),
                    reg_q(field_rt(insn)));
    }
}

// "mmi::name(rd, rt);", nothing when rd is 0.
void emit_mmi2(unit_writer& writer, const std::string& name, const instruction& insn)
{
    const std::uint32_t rd = field_rd(insn);
    if (rd != 0) {
        emit_format(writer, FMT_COMPILE("mmi::{}({}, {});"), name, reg_q(rd), reg_q(field_rt(insn)));
    }
}

void three_register(unit_writer& writer, const instruction& insn, const template_form&)
{
    emit_mmi3(writer, lower_name(insn.kind), insn);
}

void two_register(unit_writer& writer, const instruction& insn, const template_form&)
{
    emit_mmi2(writer, lower_name(insn.kind), insn);
}

// set64 to rd of a HI/LO lane.
void lane_to_rd(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_set64(writer, field_rd(insn), form.text);
}

// "<lane> = <rs>;"
void rs_to_lane(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, reg_d(field_rs(insn)));
}

// Multiply or divide of two 32-bit sources; a multiply then copies its pipeline's LO lane to rd.
void multiply_divide(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, reg_w(field_rs(insn)), reg_w(field_rt(insn)));
    if (!form.extra.text.empty()) {
        emit_set64(writer, field_rd(insn), form.extra);
    }
}

// A statement whose only destination is rd: nothing when rd is 0, else the template filled with
// the whole registers rd, rs and rt, of which it uses the leading ones.
void whole_to_rd(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const std::uint32_t rd = field_rd(insn);
    if (rd != 0) {
        emit_fill(writer, form.text, reg_q(rd), reg_q(field_rs(insn)), reg_q(field_rt(insn)));
    }
}

// "mmi::<name>(rd, rt, sa u);", nothing when rd is 0.
void shift_by_sa(unit_writer& writer, const instruction& insn, const template_form&)
{
    const std::uint32_t rd = field_rd(insn);
    if (rd != 0) {
        emit_format(writer, FMT_COMPILE("mmi::{}({}, {}, {}u);"), lower_name(insn.kind), reg_q(rd),
                    reg_q(field_rt(insn)), field_sa(insn));
    }
}

// A template filled with the whole register rs only.
void whole_rs(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, reg_q(field_rs(insn)));
}

// A template filled with the whole registers rs and rt (the parallel divides).
void whole_rs_rt(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, reg_q(field_rs(insn)), reg_q(field_rt(insn)));
}

// Pmfhl: rd and the format field (sa); nothing when rd is 0.
void move_from_hi_lo(unit_writer& writer, const instruction& insn, const template_form& form)
{
    const std::uint32_t rd = field_rd(insn);
    if (rd != 0) {
        emit_fill(writer, form.text, reg_q(rd), field_sa(insn));
    }
}

// Operations that write rd and HI/LO in the runtime: rd 0 becomes the local scratch, which the
// statement declares in its own braces whether it is used or not.
void scratch_destination(unit_writer& writer, const instruction& insn, const template_form& form)
{
    emit_fill(writer, form.text, reg_q_or_scratch(field_rd(insn)), reg_q(field_rs(insn)), reg_q(field_rt(insn)));
}

constexpr template_form mmi_forms[] = {
    // HI/LO lanes to and from general registers.
    {k::Mfhi, lane_to_rd, "c.hi.d[0]"},
    {k::Mflo, lane_to_rd, "c.lo.d[0]"},
    {k::Mfhi1, lane_to_rd, "c.hi.d[1]"},
    {k::Mflo1, lane_to_rd, "c.lo.d[1]"},
    {k::Mthi, rs_to_lane, "c.hi.d[0] = {};"},
    {k::Mtlo, rs_to_lane, "c.lo.d[0] = {};"},
    {k::Mthi1, rs_to_lane, "c.hi.d[1] = {};"},
    {k::Mtlo1, rs_to_lane, "c.lo.d[1] = {};"},

    // Multiply and multiply-add: the runtime sets HI/LO of the pipeline, rd gets its LO lane.
    {k::Mult, multiply_divide, "mmi::mult(c, 0, {}, {});", "c.lo.d[0]"},
    {k::Multu, multiply_divide, "mmi::multu(c, 0, {}, {});", "c.lo.d[0]"},
    {k::Madd, multiply_divide, "mmi::madd(c, 0, {}, {});", "c.lo.d[0]"},
    {k::Maddu, multiply_divide, "mmi::maddu(c, 0, {}, {});", "c.lo.d[0]"},
    {k::Mult1, multiply_divide, "mmi::mult(c, 1, {}, {});", "c.lo.d[1]"},
    {k::Multu1, multiply_divide, "mmi::multu(c, 1, {}, {});", "c.lo.d[1]"},
    {k::Madd1, multiply_divide, "mmi::madd(c, 1, {}, {});", "c.lo.d[1]"},
    {k::Maddu1, multiply_divide, "mmi::maddu(c, 1, {}, {});", "c.lo.d[1]"},

    // Divide: no general register is written.
    {k::Div, multiply_divide, "mmi::div(c, 0, {}, {});"},
    {k::Divu, multiply_divide, "mmi::divu(c, 0, {}, {});"},
    {k::Div1, multiply_divide, "mmi::div(c, 1, {}, {});"},
    {k::Divu1, multiply_divide, "mmi::divu(c, 1, {}, {});"},

    // Whole-register HI/LO moves.
    {k::Pmfhi, whole_to_rd, "{} = c.hi;"},
    {k::Pmflo, whole_to_rd, "{} = c.lo;"},
    {k::Pmthi, whole_rs, "c.hi = {};"},
    {k::Pmtlo, whole_rs, "c.lo = {};"},
    {k::Pmfhl, move_from_hi_lo, "mmi::pmfhl(c, {}, {}u);"},
    {k::Pmthl, whole_rs, "mmi::pmthl(c, {});"},

    // Three-register operations, rd = op(rs, rt), the variable shifts included.
    {k::Paddw, three_register, ""},
    {k::Psubw, three_register, ""},
    {k::Pcgtw, three_register, ""},
    {k::Pmaxw, three_register, ""},
    {k::Paddh, three_register, ""},
    {k::Psubh, three_register, ""},
    {k::Pcgth, three_register, ""},
    {k::Pmaxh, three_register, ""},
    {k::Paddb, three_register, ""},
    {k::Psubb, three_register, ""},
    {k::Pcgtb, three_register, ""},
    {k::Paddsw, three_register, ""},
    {k::Psubsw, three_register, ""},
    {k::Pextlw, three_register, ""},
    {k::Ppacw, three_register, ""},
    {k::Paddsh, three_register, ""},
    {k::Psubsh, three_register, ""},
    {k::Pextlh, three_register, ""},
    {k::Ppach, three_register, ""},
    {k::Paddsb, three_register, ""},
    {k::Psubsb, three_register, ""},
    {k::Pextlb, three_register, ""},
    {k::Ppacb, three_register, ""},
    {k::Pceqw, three_register, ""},
    {k::Pminw, three_register, ""},
    {k::Padsbh, three_register, ""},
    {k::Pceqh, three_register, ""},
    {k::Pminh, three_register, ""},
    {k::Pceqb, three_register, ""},
    {k::Padduw, three_register, ""},
    {k::Psubuw, three_register, ""},
    {k::Pextuw, three_register, ""},
    {k::Padduh, three_register, ""},
    {k::Psubuh, three_register, ""},
    {k::Pextuh, three_register, ""},
    {k::Paddub, three_register, ""},
    {k::Psubub, three_register, ""},
    {k::Pextub, three_register, ""},
    {k::Psllvw, three_register, ""},
    {k::Psrlvw, three_register, ""},
    {k::Psravw, three_register, ""},
    {k::Pinth, three_register, ""},
    {k::Pinteh, three_register, ""},
    {k::Pcpyld, three_register, ""},
    {k::Pcpyud, three_register, ""},
    {k::Pand, three_register, ""},
    {k::Pxor, three_register, ""},
    {k::Por, three_register, ""},
    {k::Pnor, three_register, ""},

    // Two-register operations, rd = op(rt).
    {k::Pext5, two_register, ""},
    {k::Ppac5, two_register, ""},
    {k::Pabsw, two_register, ""},
    {k::Pabsh, two_register, ""},
    {k::Pexeh, two_register, ""},
    {k::Prevh, two_register, ""},
    {k::Pexew, two_register, ""},
    {k::Prot3w, two_register, ""},
    {k::Pexch, two_register, ""},
    {k::Pcpyh, two_register, ""},
    {k::Pexcw, two_register, ""},

    // Other operations with rd as their only destination.
    {k::Plzcw, whole_to_rd, "mmi::plzcw({}, {});"},
    {k::Psllh, shift_by_sa, ""},
    {k::Psrlh, shift_by_sa, ""},
    {k::Psrah, shift_by_sa, ""},
    {k::Psllw, shift_by_sa, ""},
    {k::Psrlw, shift_by_sa, ""},
    {k::Psraw, shift_by_sa, ""},
    {k::Qfsrv, whole_to_rd, "mmi::qfsrv({}, {}, {}, c.sa);"},

    // Operations that write rd and HI/LO.
    {k::Pmaddw, scratch_destination, "{{ Reg128 scratch; mmi::pmaddw(c, {}, {}, {}, false); }}"},
    {k::Pmsubw, scratch_destination, "{{ Reg128 scratch; mmi::pmaddw(c, {}, {}, {}, true); }}"},
    {k::Phmadh, scratch_destination, "{{ Reg128 scratch; mmi::phmadh(c, {}, {}, {}, false); }}"},
    {k::Phmsbh, scratch_destination, "{{ Reg128 scratch; mmi::phmadh(c, {}, {}, {}, true); }}"},
    {k::Pmulth, scratch_destination, "{{ Reg128 scratch; mmi::pmulth(c, {}, {}, {}, 0); }}"},
    {k::Pmaddh, scratch_destination, "{{ Reg128 scratch; mmi::pmulth(c, {}, {}, {}, 1); }}"},
    {k::Pmsubh, scratch_destination, "{{ Reg128 scratch; mmi::pmulth(c, {}, {}, {}, 2); }}"},
    {k::Pmadduw, scratch_destination, "{{ Reg128 scratch; mmi::pmadduw(c, {}, {}, {}); }}"},
    {k::Pmultw, scratch_destination, "{{ Reg128 scratch; mmi::pmultw(c, {}, {}, {}); }}"},
    {k::Pmultuw, scratch_destination, "{{ Reg128 scratch; mmi::pmultuw(c, {}, {}, {}); }}"},

    // Parallel divides: HI/LO only.
    {k::Pdivw, whole_rs_rt, "mmi::pdivw(c, {}, {});"},
    {k::Pdivuw, whole_rs_rt, "mmi::pdivuw(c, {}, {});"},
    {k::Pdivbw, whole_rs_rt, "mmi::pdivbw(c, {}, {});"},
};

}  // namespace

std::span<const template_row> mmi_templates() { return form_rows<mmi_forms>; }
