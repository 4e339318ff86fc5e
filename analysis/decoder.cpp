// R5900 decoding as a walk over constant tables: each table selects on one field of the word and
// each of its cells holds either a kind or the next table to consult.
#include "analysis/decoder.hpp"

#include <array>
#include <initializer_list>
#include <iterator>

namespace {

using enum instruction_kind;

// The tables that a decode can pass through.
enum node_id : std::uint16_t {
    // Enumerators count up from 0 and serve as indexes into nodes; in a cell they are stored ORed
    // with next_table, so the enum must stay below 0x8000.
    primary_node, special_node, regimm_node,
    cop0_node, bc0_node, c0_node,
    cop1_node, bc1_node, cop1_s_node, cop1_w_node,
    cop2_node, bc2_node, macro1_node, macro2_row0_node, macro2_row1_node, macro2_row2_node,
    macro2_row3_node,
    mmi_node, mmi0_node, mmi1_node, mmi2_node, mmi3_node, pmfhl_node, pmthl_node,
};

// A cell value with this bit set names the next table; otherwise it is a kind.
constexpr std::uint16_t next_table = 0x8000;

// A run of cells [first, last] of one table holding one value.
struct cell {
    // first and last are inclusive; the constructors without a last set last to first.
    unsigned first;
    unsigned last;
    std::uint16_t value;
    constexpr cell(unsigned f, instruction_kind k) : first(f), last(f), value(static_cast<std::uint16_t>(k)) {}
    constexpr cell(unsigned f, unsigned l, instruction_kind k)
        : first(f), last(l), value(static_cast<std::uint16_t>(k)) {}
    constexpr cell(unsigned f, node_id n) : first(f), last(f), value(next_table | n) {}
    constexpr cell(unsigned f, unsigned l, node_id n) : first(f), last(l), value(next_table | n) {}
};

// Unlisted cells are Invalid (0).
template <std::size_t N>
constexpr std::array<std::uint16_t, N> table(std::initializer_list<cell> cells)
{
    // Value-initialised to zero, so unlisted cells hold Invalid; a later cell that overlaps an
    // earlier one overwrites it.
    std::array<std::uint16_t, N> out{};
    for (const cell& c : cells)
        for (unsigned i = c.first; i <= c.last; ++i) out[i] = c.value;
    return out;
}

// Selects on the opcode, bits 31 to 26: 0x0C000000 has opcode 3 and decodes as Jal; unlisted
// opcodes such as 19 decode as Invalid.
constexpr auto primary = table<64>({
    {0, special_node}, {1, regimm_node}, {2, J}, {3, Jal}, {4, Beq}, {5, Bne}, {6, Blez}, {7, Bgtz},
    {8, Addi}, {9, Addiu}, {10, Slti}, {11, Sltiu}, {12, Andi}, {13, Ori}, {14, Xori}, {15, Lui},
    {16, cop0_node}, {17, cop1_node}, {18, cop2_node}, {20, Beql}, {21, Bnel}, {22, Blezl},
    {23, Bgtzl}, {24, Daddi}, {25, Daddiu}, {26, Ldl}, {27, Ldr}, {28, mmi_node}, {30, Lq}, {31, Sq},
    {32, Lb}, {33, Lh}, {34, Lwl}, {35, Lw}, {36, Lbu}, {37, Lhu}, {38, Lwr}, {39, Lwu}, {40, Sb},
    {41, Sh}, {42, Swl}, {43, Sw}, {44, Sdl}, {45, Sdr}, {46, Swr}, {47, Cache}, {49, Lwc1},
    {51, Pref}, {54, Lqc2}, {55, Ld}, {57, Swc1}, {62, Sqc2}, {63, Sd},
});

// Reached from opcode 0; it selects on funct, so the all-zero word decodes as Sll.
constexpr auto special = table<64>({
    {0, Sll}, {2, Srl}, {3, Sra}, {4, Sllv}, {6, Srlv}, {7, Srav}, {8, Jr}, {9, Jalr}, {10, Movz},
    {11, Movn}, {12, Syscall}, {13, Break}, {15, Sync}, {16, Mfhi}, {17, Mthi}, {18, Mflo},
    {19, Mtlo}, {20, Dsllv}, {22, Dsrlv}, {23, Dsrav}, {24, Mult}, {25, Multu}, {26, Div},
    {27, Divu}, {32, Add}, {33, Addu}, {34, Sub}, {35, Subu}, {36, And}, {37, Or}, {38, Xor},
    {39, Nor}, {40, Mfsa}, {41, Mtsa}, {42, Slt}, {43, Sltu}, {44, Dadd}, {45, Daddu}, {46, Dsub},
    {47, Dsubu}, {48, Tge}, {49, Tgeu}, {50, Tlt}, {51, Tltu}, {52, Teq}, {54, Tne}, {56, Dsll},
    {58, Dsrl}, {59, Dsra}, {60, Dsll32}, {62, Dsrl32}, {63, Dsra32},
});

// Reached from opcode 1; it selects on rt, bits 20 to 16.
constexpr auto regimm = table<32>({
    {0, Bltz}, {1, Bgez}, {2, Bltzl}, {3, Bgezl}, {8, Tgei}, {9, Tgeiu}, {10, Tlti}, {11, Tltiu},
    {12, Teqi}, {14, Tnei}, {16, Bltzal}, {17, Bgezal}, {18, Bltzall}, {19, Bgezall}, {24, Mtsab},
    {25, Mtsah},
});

// Selects on rs: rs 8 goes on to a table indexed by rt and rs 16 to one indexed by funct, while rs
// 17 to 31 decode as Invalid.
constexpr auto cop0 = table<32>({{0, Mfc0}, {4, Mtc0}, {8, bc0_node}, {16, c0_node}});
constexpr auto bc0 = table<32>({{0, Bc0f}, {1, Bc0t}, {2, Bc0fl}, {3, Bc0tl}});
constexpr auto c0 = table<64>({
    {1, Tlbr}, {2, Tlbwi}, {6, Tlbwr}, {8, Tlbp}, {24, Eret}, {56, Ei}, {57, Di},
});

// rs 16 and 20 go on to the single and word tables; the other rs values with no entry decode as
// Invalid.
constexpr auto cop1 = table<32>({
    {0, Mfc1}, {2, Cfc1}, {4, Mtc1}, {6, Ctc1}, {8, bc1_node}, {16, cop1_s_node}, {20, cop1_w_node},
});
constexpr auto bc1 = table<32>({{0, Bc1f}, {1, Bc1t}, {2, Bc1fl}, {3, Bc1tl}});
constexpr auto cop1_s = table<64>({
    {0, AddS}, {1, SubS}, {2, MulS}, {3, DivS}, {4, SqrtS}, {5, AbsS}, {6, MovS}, {7, NegS},
    {22, RsqrtS}, {24, AddaS}, {25, SubaS}, {26, MulaS}, {28, MaddS}, {29, MsubS}, {30, MaddaS},
    {31, MsubaS}, {36, CvtWS}, {40, MaxS}, {41, MinS}, {48, CF}, {50, CEq}, {52, CLt}, {54, CLe},
});
constexpr auto cop1_w = table<64>({{32, CvtSW}});

// Every rs from 16 to 31 leads to the macro table, so the low four bits of rs do not affect those
// decodes.
constexpr auto cop2 = table<32>({
    {1, Qmfc2}, {2, Cfc2}, {5, Qmtc2}, {6, Ctc2}, {8, bc2_node}, {16, 31, macro1_node},
});
constexpr auto bc2 = table<32>({{0, Bc2f}, {1, Bc2t}, {2, Bc2fl}, {3, Bc2tl}});

// VU0 macro operations by funct; funct 60 to 63 continue in the second table, whose 7-bit code
// is sa above the low two bits of funct, held as one row of 32 cells (by sa) per funct AND 3.
constexpr auto macro1 = table<64>({
    {0, 3, Vaddbc}, {4, 7, Vsubbc}, {8, 11, Vmaddbc}, {12, 15, Vmsubbc}, {16, 19, Vmaxbc},
    {20, 23, Vminibc}, {24, 27, Vmulbc}, {28, Vmulq}, {29, Vmaxi}, {30, Vmuli}, {31, Vminii},
    {32, Vaddq}, {33, Vmaddq}, {34, Vaddi}, {35, Vmaddi}, {36, Vsubq}, {37, Vmsubq}, {38, Vsubi},
    {39, Vmsubi}, {40, Vadd}, {41, Vmadd}, {42, Vmul}, {43, Vmax}, {44, Vsub}, {45, Vmsub},
    {46, Vopmsub}, {47, Vmini}, {48, Viadd}, {49, Visub}, {50, Viaddi}, {52, Viand}, {53, Vior},
    {56, Vcallms}, {57, Vcallmsr}, {60, macro2_row0_node}, {61, macro2_row1_node},
    {62, macro2_row2_node}, {63, macro2_row3_node},
});
// The second table by its 7-bit code; codes 43, 50, 51 and 68 to 127 are Invalid.
constexpr auto macro2 = table<128>({
    {0, 3, Vaddabc}, {4, 7, Vsubabc}, {8, 11, Vmaddabc}, {12, 15, Vmsubabc}, {16, Vitof0},
    {17, Vitof4}, {18, Vitof12}, {19, Vitof15}, {20, Vftoi0}, {21, Vftoi4}, {22, Vftoi12},
    {23, Vftoi15}, {24, 27, Vmulabc}, {28, Vmulaq}, {29, Vabs}, {30, Vmulai}, {31, Vclip},
    {32, Vaddaq}, {33, Vmaddaq}, {34, Vaddai}, {35, Vmaddai}, {36, Vsubaq}, {37, Vmsubaq},
    {38, Vsubai}, {39, Vmsubai}, {40, Vadda}, {41, Vmadda}, {42, Vmula}, {44, Vsuba},
    {45, Vmsuba}, {46, Vopmula}, {47, Vnop}, {48, Vmove}, {49, Vmr32}, {52, Vlqi}, {53, Vsqi},
    {54, Vlqd}, {55, Vsqd}, {56, Vdiv}, {57, Vsqrt}, {58, Vrsqrt}, {59, Vwaitq}, {60, Vmtir},
    {61, Vmfir}, {62, Vilwr}, {63, Viswr}, {64, Vrnext}, {65, Vrget}, {66, Vrinit}, {67, Vrxor},
});

// Row n (funct AND 3) of the second table, indexed by sa: the codes 4 * sa + n.
template <unsigned Row>
constexpr auto macro2_row = [] {
    std::array<std::uint16_t, 32> out{};
    // With Row at most 3 and sa at most 31, the index reaches 127 at most, the last cell of
    // macro2. For example, funct 61 with sa 5 reads code 21, Vftoi4.
    for (unsigned sa = 0; sa < 32; ++sa) out[sa] = macro2[4 * sa + Row];
    return out;
}();

// Selects on funct: 8, 9, 40 and 41 lead to the four sub-tables and 48 and 49 to Pmfhl and Pmthl,
// all of which select on sa.
constexpr auto mmi = table<64>({
    {0, Madd}, {1, Maddu}, {4, Plzcw}, {8, mmi0_node}, {9, mmi2_node}, {16, Mfhi1}, {17, Mthi1},
    {18, Mflo1}, {19, Mtlo1}, {24, Mult1}, {25, Multu1}, {26, Div1}, {27, Divu1}, {32, Madd1},
    {33, Maddu1}, {40, mmi1_node}, {41, mmi3_node}, {48, pmfhl_node}, {49, pmthl_node},
    {52, Psllh}, {54, Psrlh}, {55, Psrah}, {60, Psllw}, {62, Psrlw}, {63, Psraw},
});
// Reached from funct 8; 0x70000208 has opcode 28, funct 8 and sa 8, and decodes as Paddb.
constexpr auto mmi0 = table<32>({
    {0, Paddw}, {1, Psubw}, {2, Pcgtw}, {3, Pmaxw}, {4, Paddh}, {5, Psubh}, {6, Pcgth}, {7, Pmaxh},
    {8, Paddb}, {9, Psubb}, {10, Pcgtb}, {16, Paddsw}, {17, Psubsw}, {18, Pextlw}, {19, Ppacw},
    {20, Paddsh}, {21, Psubsh}, {22, Pextlh}, {23, Ppach}, {24, Paddsb}, {25, Psubsb},
    {26, Pextlb}, {27, Ppacb}, {30, Pext5}, {31, Ppac5},
});
constexpr auto mmi1 = table<32>({
    {1, Pabsw}, {2, Pceqw}, {3, Pminw}, {4, Padsbh}, {5, Pabsh}, {6, Pceqh}, {7, Pminh},
    {10, Pceqb}, {16, Padduw}, {17, Psubuw}, {18, Pextuw}, {20, Padduh}, {21, Psubuh},
    {22, Pextuh}, {24, Paddub}, {25, Psubub}, {26, Pextub}, {27, Qfsrv},
});
constexpr auto mmi2 = table<32>({
    {0, Pmaddw}, {2, Psllvw}, {3, Psrlvw}, {4, Pmsubw}, {8, Pmfhi}, {9, Pmflo}, {10, Pinth},
    {12, Pmultw}, {13, Pdivw}, {14, Pcpyld}, {16, Pmaddh}, {17, Phmadh}, {18, Pand}, {19, Pxor},
    {20, Pmsubh}, {21, Phmsbh}, {26, Pexeh}, {27, Prevh}, {28, Pmulth}, {29, Pdivbw}, {30, Pexew},
    {31, Prot3w},
});
constexpr auto mmi3 = table<32>({
    {0, Pmadduw}, {3, Psravw}, {8, Pmthi}, {9, Pmtlo}, {10, Pinteh}, {12, Pmultuw}, {13, Pdivuw},
    {14, Pcpyud}, {18, Por}, {19, Pnor}, {26, Pexch}, {27, Pcpyh}, {30, Pexcw},
});
// Pmfhl takes its sub-operation from sa (0 to 4), Pmthl only sa 0.
constexpr auto pmfhl = table<32>({{0, 4, Pmfhl}});
// Only sa 0 is Pmthl; sa 1 to 31 decode as Invalid.
constexpr auto pmthl = table<32>({{0, Pmthl}});

// The field a table selects on.
struct decode_node {
    // The selected field is (word >> shift) & mask, and each node's table holds mask + 1 cells, so
    // every index stays in range.
    std::uint8_t shift;
    std::uint8_t mask;
    const std::uint16_t* cells;
};

// Bit positions of the fields: opcode 31-26, rs 25-21, rt 20-16, sa 10-6, funct 5-0.
constexpr std::uint8_t opcode_shift = 26, rs_shift = 21, rt_shift = 16, sa_shift = 6, funct_shift = 0;

// In node_id order.
constexpr decode_node nodes[] = {
    {opcode_shift, 63, primary.data()},    {funct_shift, 63, special.data()},
    {rt_shift, 31, regimm.data()},         {rs_shift, 31, cop0.data()},
    {rt_shift, 31, bc0.data()},            {funct_shift, 63, c0.data()},
    {rs_shift, 31, cop1.data()},           {rt_shift, 31, bc1.data()},
    {funct_shift, 63, cop1_s.data()},      {funct_shift, 63, cop1_w.data()},
    {rs_shift, 31, cop2.data()},           {rt_shift, 31, bc2.data()},
    {funct_shift, 63, macro1.data()},      {sa_shift, 31, macro2_row<0>.data()},
    {sa_shift, 31, macro2_row<1>.data()},  {sa_shift, 31, macro2_row<2>.data()},
    {sa_shift, 31, macro2_row<3>.data()},  {funct_shift, 63, mmi.data()},
    {sa_shift, 31, mmi0.data()},           {sa_shift, 31, mmi1.data()},
    {sa_shift, 31, mmi2.data()},           {sa_shift, 31, mmi3.data()},
    {sa_shift, 31, pmfhl.data()},          {sa_shift, 31, pmthl.data()},
};
// Checks only the count of entries, not that each one sits at its node_id.
static_assert(std::size(nodes) == pmthl_node + 1);

// Indexed by the kind's value, so the strings must follow the enum's order; any entries left
// unlisted would stay null.
constexpr const char* names[instruction_kind_count] = {
    "Invalid", "Sll", "Srl", "Sra", "Sllv", "Srlv", "Srav", "Jr", "Jalr", "Movz", "Movn",
    "Syscall", "Break", "Sync", "Mfhi", "Mthi", "Mflo", "Mtlo", "Dsllv", "Dsrlv", "Dsrav",
    "Mult", "Multu", "Div", "Divu", "Add", "Addu", "Sub", "Subu", "And", "Or", "Xor", "Nor",
    "Mfsa", "Mtsa", "Slt", "Sltu", "Dadd", "Daddu", "Dsub", "Dsubu", "Tge", "Tgeu", "Tlt",
    "Tltu", "Teq", "Tne", "Dsll", "Dsrl", "Dsra", "Dsll32", "Dsrl32", "Dsra32", "Bltz",
    "Bgez", "Bltzl", "Bgezl", "Tgei", "Tgeiu", "Tlti", "Tltiu", "Teqi", "Tnei", "Bltzal",
    "Bgezal", "Bltzall", "Bgezall", "Mtsab", "Mtsah", "J", "Jal", "Beq", "Bne", "Blez",
    "Bgtz", "Addi", "Addiu", "Slti", "Sltiu", "Andi", "Ori", "Xori", "Lui", "Beql", "Bnel",
    "Blezl", "Bgtzl", "Daddi", "Daddiu", "Ldl", "Ldr", "Lq", "Sq", "Lb", "Lh", "Lwl", "Lw",
    "Lbu", "Lhu", "Lwr", "Lwu", "Sb", "Sh", "Swl", "Sw", "Sdl", "Sdr", "Swr", "Cache",
    "Lwc1", "Pref", "Lqc2", "Ld", "Swc1", "Sqc2", "Sd", "Madd", "Maddu", "Plzcw", "Mfhi1",
    "Mthi1", "Mflo1", "Mtlo1", "Mult1", "Multu1", "Div1", "Divu1", "Madd1", "Maddu1",
    "Pmfhl", "Pmthl", "Psllh", "Psrlh", "Psrah", "Psllw", "Psrlw", "Psraw", "Paddw",
    "Psubw", "Pcgtw", "Pmaxw", "Paddh", "Psubh", "Pcgth", "Pmaxh", "Paddb", "Psubb",
    "Pcgtb", "Paddsw", "Psubsw", "Pextlw", "Ppacw", "Paddsh", "Psubsh", "Pextlh", "Ppach",
    "Paddsb", "Psubsb", "Pextlb", "Ppacb", "Pext5", "Ppac5", "Pabsw", "Pceqw", "Pminw",
    "Padsbh", "Pabsh", "Pceqh", "Pminh", "Pceqb", "Padduw", "Psubuw", "Pextuw", "Padduh",
    "Psubuh", "Pextuh", "Paddub", "Psubub", "Pextub", "Qfsrv", "Pmaddw", "Psllvw", "Psrlvw",
    "Pmsubw", "Pmfhi", "Pmflo", "Pinth", "Pmultw", "Pdivw", "Pcpyld", "Pmaddh", "Phmadh",
    "Pand", "Pxor", "Pmsubh", "Phmsbh", "Pexeh", "Prevh", "Pmulth", "Pdivbw", "Pexew",
    "Prot3w", "Pmadduw", "Psravw", "Pmthi", "Pmtlo", "Pinteh", "Pmultuw", "Pdivuw",
    "Pcpyud", "Por", "Pnor", "Pexch", "Pcpyh", "Pexcw", "Mfc0", "Mtc0", "Bc0f", "Bc0t",
    "Bc0fl", "Bc0tl", "Tlbr", "Tlbwi", "Tlbwr", "Tlbp", "Eret", "Ei", "Di", "Mfc1", "Cfc1",
    "Mtc1", "Ctc1", "Bc1f", "Bc1t", "Bc1fl", "Bc1tl", "AddS", "SubS", "MulS", "DivS",
    "SqrtS", "AbsS", "MovS", "NegS", "RsqrtS", "AddaS", "SubaS", "MulaS", "MaddS", "MsubS",
    "MaddaS", "MsubaS", "CvtWS", "MaxS", "MinS", "CF", "CEq", "CLt", "CLe", "CvtSW",
    "Qmfc2", "Cfc2", "Qmtc2", "Ctc2", "Bc2f", "Bc2t", "Bc2fl", "Bc2tl", "Vaddbc", "Vsubbc",
    "Vmaddbc", "Vmsubbc", "Vmaxbc", "Vminibc", "Vmulbc", "Vmulq", "Vmaxi", "Vmuli",
    "Vminii", "Vaddq", "Vmaddq", "Vaddi", "Vmaddi", "Vsubq", "Vmsubq", "Vsubi", "Vmsubi",
    "Vadd", "Vmadd", "Vmul", "Vmax", "Vsub", "Vmsub", "Vopmsub", "Vmini", "Viadd", "Visub",
    "Viaddi", "Viand", "Vior", "Vcallms", "Vcallmsr", "Vaddabc", "Vsubabc", "Vmaddabc",
    "Vmsubabc", "Vitof0", "Vitof4", "Vitof12", "Vitof15", "Vftoi0", "Vftoi4", "Vftoi12",
    "Vftoi15", "Vmulabc", "Vmulaq", "Vabs", "Vmulai", "Vclip", "Vaddaq", "Vmaddaq",
    "Vaddai", "Vmaddai", "Vsubaq", "Vmsubaq", "Vsubai", "Vmsubai", "Vadda", "Vmadda",
    "Vmula", "Vsuba", "Vmsuba", "Vopmula", "Vnop", "Vmove", "Vmr32", "Vlqi", "Vsqi", "Vlqd",
    "Vsqd", "Vdiv", "Vsqrt", "Vrsqrt", "Vwaitq", "Vmtir", "Vmfir", "Vilwr", "Viswr",
    "Vrnext", "Vrget", "Vrinit", "Vrxor",
};

// Classes of the kinds that transfer control; every other kind is flow_class::none.
struct flow_cell {
    instruction_kind kind;
    flow_class flow;
};

// Invalid and Eret are stop, which has_delay_slot excludes.
constexpr flow_cell transfer_kinds[] = {
    {Invalid, flow_class::stop}, {Eret, flow_class::stop},
    {Bltz, flow_class::branch}, {Bgez, flow_class::branch}, {Beq, flow_class::branch},
    {Bne, flow_class::branch}, {Blez, flow_class::branch}, {Bgtz, flow_class::branch},
    {Bc0f, flow_class::branch}, {Bc0t, flow_class::branch}, {Bc1f, flow_class::branch},
    {Bc1t, flow_class::branch}, {Bc2f, flow_class::branch}, {Bc2t, flow_class::branch},
    {Bltzl, flow_class::branch_likely}, {Bgezl, flow_class::branch_likely},
    {Beql, flow_class::branch_likely}, {Bnel, flow_class::branch_likely},
    {Blezl, flow_class::branch_likely}, {Bgtzl, flow_class::branch_likely},
    {Bc0fl, flow_class::branch_likely}, {Bc0tl, flow_class::branch_likely},
    {Bc1fl, flow_class::branch_likely}, {Bc1tl, flow_class::branch_likely},
    {Bc2fl, flow_class::branch_likely}, {Bc2tl, flow_class::branch_likely},
    {J, flow_class::jump},
    {Jal, flow_class::call}, {Bltzal, flow_class::call}, {Bgezal, flow_class::call},
    {Bltzall, flow_class::call}, {Bgezall, flow_class::call},
    {Jr, flow_class::jump_register},
    {Jalr, flow_class::call_register},
};

constexpr auto flow_classes = [] {
    // Kinds not listed keep the value-initialised flow_class, whose numeric value is zero.
    std::array<flow_class, instruction_kind_count> out{};
    for (const flow_cell& c : transfer_kinds) out[static_cast<std::size_t>(c.kind)] = c.flow;
    return out;
}();

}  // namespace

instruction decode_instruction(std::uint32_t word, std::uint32_t address)
{
    // Each step strips next_table to get a node, extracts that node's field and reads the next
    // cell; the walk ends at the first cell without the bit. Word 0x00000008 goes from primary
    // cell 0 to special cell 8, which is Jr.
    std::uint16_t cell = next_table | primary_node;
    while (cell & next_table) {
        const decode_node& node = nodes[cell & ~next_table];
        cell = node.cells[(word >> node.shift) & node.mask];
    }
    return {address, word, static_cast<instruction_kind>(cell)};
}

std::uint32_t branch_target(const instruction& insn)
{
    if (insn.kind == J || insn.kind == Jal)
        return ((insn.address + 4) & 0xF0000000u) | ((insn.word & 0x03FFFFFFu) << 2);
    // Every other kind is computed as PC-relative: a sign-extended 16-bit offset times 4 added to
    // address + 4, with wraparound. At 0x1000 an offset of 0xFFFF gives 0x1000; the kind is not
    // checked, so callers choose when the result means anything.
    const auto offset = static_cast<std::uint32_t>(static_cast<std::int16_t>(insn.word & 0xFFFFu));
    return insn.address + 4 + (offset << 2);
}

const char* kind_name(instruction_kind kind)
{
    // No range check: the kind must be below instruction_kind_count.
    return names[static_cast<std::size_t>(kind)];
}

flow_class flow_class_of(instruction_kind kind)
{
    return flow_classes[static_cast<std::size_t>(kind)];
}

bool has_delay_slot(instruction_kind kind)
{
    const flow_class flow = flow_class_of(kind);
    // True for every transfer class except stop, so Jal and Jr have a delay slot while Eret and
    // Invalid do not.
    return flow != flow_class::none && flow != flow_class::stop;
}
