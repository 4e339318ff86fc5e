#pragma once

// Every name, type and call shape of the ps2 runtime that generated VU1 code uses,
// in one place. Texts with "{}" are fmt templates; the others are appended as they are.

#include <string_view>

namespace vu1::rt {

using text = std::string_view;

// Header and scopes.
inline constexpr text header = "ps2/vu_ops.hpp";
inline constexpr text include_line = "#include \"ps2/vu_ops.hpp\"\n";
inline constexpr text generated_namespace = "gen";
inline constexpr text using_ps2 = "using namespace ps2;\n";
inline constexpr text using_vuops = "using namespace ps2::vuops;\n";

// Types.
inline constexpr text regs_type = "Vu0Regs";             // in vu1_NNN.cpp
inline constexpr text regs_type_qualified = "ps2::Vu0Regs";  // in vu1_table.cpp
inline constexpr text reg128_type = "Reg128";
inline constexpr text flag_pipe_type = "FlagPipe";
inline constexpr text vector_type = "v4u";
inline constexpr text program_row_type = "ps2::vu::Program";
inline constexpr text register_programs = "ps2::vu::register_programs";
inline constexpr text register_generated_vu = "register_generated_vu";

// Parameters of every generated function: the register file and VU1 data memory.
inline constexpr text regs_param = "r";
inline constexpr text memory_param = "mem";

// Fields of the register file.
inline constexpr text vf_reg = "r.vf[{}]";            // register number
inline constexpr text vf_lane = "r.vf[{}].w[{}]";     // register number, lane
inline constexpr text vi_read = "r.vi[{}]";           // register number
inline constexpr text acc_reg = "r.acc";
inline constexpr text acc_lane = "r.acc.w[{}]";       // lane
inline constexpr text q_reg = "r.q";
inline constexpr text i_reg = "r.i";
inline constexpr text p_reg = "r.p";
inline constexpr text random_reg = "r.r";
inline constexpr text mac_reg = "r.mac";
inline constexpr text status_reg = "r.status";
inline constexpr text clip_reg = "r.clip";
inline constexpr text tpc_reg = "r.tpc";
inline constexpr text assign_i = "r.i = {}u; ";       // lower word in decimal

// VI writes as the translators write them, and the forms the text passes turn them into.
inline constexpr text vi_write = "set_vi(r, {}, ";         // register number; value and ")" follow
inline constexpr text vi_write_local = "set_vi(i{}, ";     // register number
inline constexpr text vi_drop = "drop_vi(";
inline constexpr text vi_local = "i{}";
inline constexpr text vi_local_decl = "    std::uint16_t i{} = r.vi[{}];\n";
inline constexpr text vi_write_back = "r.vi[{}] = i{}; ";

// Flag pipeline local `fl`.
inline constexpr text fl_start = "fl.start(r)";
inline constexpr text fl_tick = "++fl.t";
inline constexpr text fl_clock = "fl.t";
inline constexpr text fl_set_mac = "fl.set_mac(lmac, lstatus)";
inline constexpr text fl_force_mac = "fl.force_mac(lmac, lstatus)";
inline constexpr text fl_set_clip = "fl.set_clip({}, {})";  // value, clock
inline constexpr text fl_mac = "fl.mac()";
inline constexpr text fl_status = "fl.status()";
inline constexpr text fl_clip = "fl.clip()";
inline constexpr text fl_begin_q = "const std::uint32_t qb = fl.begin_q(r);";
inline constexpr text fl_end_q = "fl.end_q(r, qb, {}u)";    // latency in pairs
inline constexpr text fl_end_q_open = "fl.end_q(";
inline constexpr text fl_sync_q = "fl.sync_q(r); ";
inline constexpr text fl_flush_q = "fl.flush_q(r); ";

// Functions of ps2::vuops, called unqualified.
inline constexpr text fn_set_vi = "set_vi";
inline constexpr text fn_drop_vi = "drop_vi";
inline constexpr text fn_qword = "qword";               // qword(mem, address)
inline constexpr text fn_efu = "efu";                   // efu(r, code, fs, fsf)
inline constexpr text fn_clip_value = "clip_value";     // clip_value(r, r.vf[fs], r.vf[ft].w[3])
inline constexpr text fn_flags = "flags";               // flags(value, mask, lmac, lstatus)
inline constexpr text fn_vload = "vload";
inline constexpr text fn_vstore = "vstore";
inline constexpr text fn_vsel = "vsel";
inline constexpr text fn_vfix = "vfix";
inline constexpr text fn_vsplat = "vsplat";
inline constexpr text fn_vaddn = "vaddn";
inline constexpr text fn_vsubn = "vsubn";
inline constexpr text fn_vmuln = "vmuln";
inline constexpr text fn_vmaddn = "vmaddn";
inline constexpr text fn_vmsubn = "vmsubn";
inline constexpr text fn_vmax = "vmax";
inline constexpr text fn_vmin = "vmin";
inline constexpr text fn_vabs = "vabs";
inline constexpr text fn_vftoi = "vftoi";
inline constexpr text fn_vitof = "vitof";
inline constexpr text fn_mul = "mul";
inline constexpr text fn_msub = "msub";

// Names of ps2::vu and ps2::fp as the function files write them.
inline constexpr text vu_interpret = "vu::interpret(";
inline constexpr text vu_interpret_at = "vu::interpret(1, {})";  // "{}u" offset or jpc
inline constexpr text vu_kick = "vu::kick(1, {})";
inline constexpr text vu_top = "vu::top()";
inline constexpr text vu_itop = "vu::itop()";
inline constexpr text vu_div = "vu::div";
inline constexpr text vu_sqrt = "vu::sqrt";
inline constexpr text vu_rsqrt = "vu::rsqrt";
inline constexpr text vu_rand_next = "vu::rand_next";
inline constexpr text fp_one = "fp::kOne";

// Literal constants.
inline constexpr text one_bits = "0x3F800000u";
inline constexpr text lane_all_ones = "0xFFFFFFFFu";
inline constexpr text mantissa_bits = "0x7FFFFFu";
inline constexpr text clip_judgements = "0xFFFFFFu";
inline constexpr text mac_bits = "0xFFFFu";
inline constexpr text status_bits = "0xFFFu";
inline constexpr text status_low_half = "0x3Fu";
inline constexpr text status_high_half = "0xFC0u";
inline constexpr text clip_clock_offset = "4u";
inline constexpr text bytes_per_pair = "8u";
inline constexpr text q_latency_div = "7u";
inline constexpr text q_latency_rsqrt = "13u";

// Locals that every generated function declares.
inline constexpr text local_flags = "fl";
inline constexpr text local_mac = "lmac";
inline constexpr text local_status = "lstatus";
inline constexpr text local_pend = "pend";
inline constexpr text local_pendj = "pendj";
inline constexpr text local_ending = "ending";
inline constexpr text local_jpc = "jpc";
inline constexpr text local_bk = "bk";
inline constexpr text local_next_bk = "next_bk";
inline constexpr text local_bi = "bi";
inline constexpr text local_cached_vf = "n{}";   // register number
inline constexpr text local_cached_acc = "nacc";
inline constexpr text label = "L_{:04X}";        // pair offset
inline constexpr text dispatch_label = "dispatch";

// Name of the generated function of a program.
inline constexpr text function_name = "vu1_{:016X}";  // program key

}  // namespace vu1::rt
