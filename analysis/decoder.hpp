// R5900 instruction decoder: turns one 32-bit word of Emotion Engine code into its instruction
// kind and answers the control-flow questions asked about it. Pure functions over constant tables.
#pragma once

#include <cstddef>
#include <cstdint>

// Every instruction the decoder tells apart, numbered table by table (SPECIAL, REGIMM, primary
// opcodes, MMI, MMI0-3, COP0, COP1, COP2). The member names are the kind names printed in
// statistics and generated code.
enum class instruction_kind : std::uint16_t {
    Invalid = 0, Sll = 1, Srl = 2, Sra = 3, Sllv = 4, Srlv = 5,
    Srav = 6, Jr = 7, Jalr = 8, Movz = 9, Movn = 10, Syscall = 11,
    Break = 12, Sync = 13, Mfhi = 14, Mthi = 15, Mflo = 16, Mtlo = 17,
    Dsllv = 18, Dsrlv = 19, Dsrav = 20, Mult = 21, Multu = 22, Div = 23,
    Divu = 24, Add = 25, Addu = 26, Sub = 27, Subu = 28, And = 29,
    Or = 30, Xor = 31, Nor = 32, Mfsa = 33, Mtsa = 34, Slt = 35,
    Sltu = 36, Dadd = 37, Daddu = 38, Dsub = 39, Dsubu = 40, Tge = 41,
    Tgeu = 42, Tlt = 43, Tltu = 44, Teq = 45, Tne = 46, Dsll = 47,
    Dsrl = 48, Dsra = 49, Dsll32 = 50, Dsrl32 = 51, Dsra32 = 52, Bltz = 53,
    Bgez = 54, Bltzl = 55, Bgezl = 56, Tgei = 57, Tgeiu = 58, Tlti = 59,
    Tltiu = 60, Teqi = 61, Tnei = 62, Bltzal = 63, Bgezal = 64, Bltzall = 65,
    Bgezall = 66, Mtsab = 67, Mtsah = 68, J = 69, Jal = 70, Beq = 71,
    Bne = 72, Blez = 73, Bgtz = 74, Addi = 75, Addiu = 76, Slti = 77,
    Sltiu = 78, Andi = 79, Ori = 80, Xori = 81, Lui = 82, Beql = 83,
    Bnel = 84, Blezl = 85, Bgtzl = 86, Daddi = 87, Daddiu = 88, Ldl = 89,
    Ldr = 90, Lq = 91, Sq = 92, Lb = 93, Lh = 94, Lwl = 95,
    Lw = 96, Lbu = 97, Lhu = 98, Lwr = 99, Lwu = 100, Sb = 101,
    Sh = 102, Swl = 103, Sw = 104, Sdl = 105, Sdr = 106, Swr = 107,
    Cache = 108, Lwc1 = 109, Pref = 110, Lqc2 = 111, Ld = 112, Swc1 = 113,
    Sqc2 = 114, Sd = 115, Madd = 116, Maddu = 117, Plzcw = 118, Mfhi1 = 119,
    Mthi1 = 120, Mflo1 = 121, Mtlo1 = 122, Mult1 = 123, Multu1 = 124, Div1 = 125,
    Divu1 = 126, Madd1 = 127, Maddu1 = 128, Pmfhl = 129, Pmthl = 130, Psllh = 131,
    Psrlh = 132, Psrah = 133, Psllw = 134, Psrlw = 135, Psraw = 136, Paddw = 137,
    Psubw = 138, Pcgtw = 139, Pmaxw = 140, Paddh = 141, Psubh = 142, Pcgth = 143,
    Pmaxh = 144, Paddb = 145, Psubb = 146, Pcgtb = 147, Paddsw = 148, Psubsw = 149,
    Pextlw = 150, Ppacw = 151, Paddsh = 152, Psubsh = 153, Pextlh = 154, Ppach = 155,
    Paddsb = 156, Psubsb = 157, Pextlb = 158, Ppacb = 159, Pext5 = 160, Ppac5 = 161,
    Pabsw = 162, Pceqw = 163, Pminw = 164, Padsbh = 165, Pabsh = 166, Pceqh = 167,
    Pminh = 168, Pceqb = 169, Padduw = 170, Psubuw = 171, Pextuw = 172, Padduh = 173,
    Psubuh = 174, Pextuh = 175, Paddub = 176, Psubub = 177, Pextub = 178, Qfsrv = 179,
    Pmaddw = 180, Psllvw = 181, Psrlvw = 182, Pmsubw = 183, Pmfhi = 184, Pmflo = 185,
    Pinth = 186, Pmultw = 187, Pdivw = 188, Pcpyld = 189, Pmaddh = 190, Phmadh = 191,
    Pand = 192, Pxor = 193, Pmsubh = 194, Phmsbh = 195, Pexeh = 196, Prevh = 197,
    Pmulth = 198, Pdivbw = 199, Pexew = 200, Prot3w = 201, Pmadduw = 202, Psravw = 203,
    Pmthi = 204, Pmtlo = 205, Pinteh = 206, Pmultuw = 207, Pdivuw = 208, Pcpyud = 209,
    Por = 210, Pnor = 211, Pexch = 212, Pcpyh = 213, Pexcw = 214, Mfc0 = 215,
    Mtc0 = 216, Bc0f = 217, Bc0t = 218, Bc0fl = 219, Bc0tl = 220, Tlbr = 221,
    Tlbwi = 222, Tlbwr = 223, Tlbp = 224, Eret = 225, Ei = 226, Di = 227,
    Mfc1 = 228, Cfc1 = 229, Mtc1 = 230, Ctc1 = 231, Bc1f = 232, Bc1t = 233,
    Bc1fl = 234, Bc1tl = 235, AddS = 236, SubS = 237, MulS = 238, DivS = 239,
    SqrtS = 240, AbsS = 241, MovS = 242, NegS = 243, RsqrtS = 244, AddaS = 245,
    SubaS = 246, MulaS = 247, MaddS = 248, MsubS = 249, MaddaS = 250, MsubaS = 251,
    CvtWS = 252, MaxS = 253, MinS = 254, CF = 255, CEq = 256, CLt = 257,
    CLe = 258, CvtSW = 259, Qmfc2 = 260, Cfc2 = 261, Qmtc2 = 262, Ctc2 = 263,
    Bc2f = 264, Bc2t = 265, Bc2fl = 266, Bc2tl = 267, Vaddbc = 268, Vsubbc = 269,
    Vmaddbc = 270, Vmsubbc = 271, Vmaxbc = 272, Vminibc = 273, Vmulbc = 274, Vmulq = 275,
    Vmaxi = 276, Vmuli = 277, Vminii = 278, Vaddq = 279, Vmaddq = 280, Vaddi = 281,
    Vmaddi = 282, Vsubq = 283, Vmsubq = 284, Vsubi = 285, Vmsubi = 286, Vadd = 287,
    Vmadd = 288, Vmul = 289, Vmax = 290, Vsub = 291, Vmsub = 292, Vopmsub = 293,
    Vmini = 294, Viadd = 295, Visub = 296, Viaddi = 297, Viand = 298, Vior = 299,
    Vcallms = 300, Vcallmsr = 301, Vaddabc = 302, Vsubabc = 303, Vmaddabc = 304, Vmsubabc = 305,
    Vitof0 = 306, Vitof4 = 307, Vitof12 = 308, Vitof15 = 309, Vftoi0 = 310, Vftoi4 = 311,
    Vftoi12 = 312, Vftoi15 = 313, Vmulabc = 314, Vmulaq = 315, Vabs = 316, Vmulai = 317,
    Vclip = 318, Vaddaq = 319, Vmaddaq = 320, Vaddai = 321, Vmaddai = 322, Vsubaq = 323,
    Vmsubaq = 324, Vsubai = 325, Vmsubai = 326, Vadda = 327, Vmadda = 328, Vmula = 329,
    Vsuba = 330, Vmsuba = 331, Vopmula = 332, Vnop = 333, Vmove = 334, Vmr32 = 335,
    Vlqi = 336, Vsqi = 337, Vlqd = 338, Vsqd = 339, Vdiv = 340, Vsqrt = 341,
    Vrsqrt = 342, Vwaitq = 343, Vmtir = 344, Vmfir = 345, Vilwr = 346, Viswr = 347,
    Vrnext = 348, Vrget = 349, Vrinit = 350, Vrxor = 351,
};

inline constexpr std::size_t instruction_kind_count = 352;

// How a kind transfers control. Classes branch to call_register have a delay slot.
enum class flow_class : std::uint8_t {
    none = 0,
    branch = 1,
    branch_likely = 2,
    jump = 3,
    call = 4,
    jump_register = 5,
    call_register = 6,
    stop = 7,
};

// One decoded word. Operands are taken from `word` by the caller.
struct instruction {
    std::uint32_t address = 0;
    std::uint32_t word = 0;
    instruction_kind kind = instruction_kind::Invalid;
};

// Decodes `word` found at guest `address`; an encoding no table accepts gives Invalid.
instruction decode_instruction(std::uint32_t word, std::uint32_t address);

// Target of a branch or jump: the 26-bit region form for J and Jal, the PC-relative form
// (address + 4 + sign-extended imm16 * 4, wrapping) for every other kind.
std::uint32_t branch_target(const instruction& insn);

// The kind's name, e.g. "Sll" or "Vrxor"; a constant text.
const char* kind_name(instruction_kind kind);

flow_class flow_class_of(instruction_kind kind);

// True for the classes branch, branch_likely, jump, call, jump_register and call_register.
bool has_delay_slot(instruction_kind kind);
