// Every runtime name, type and call shape that generated EE text uses, in one place. The generated
// sources are compiled against the port's runtime library (namespace ps2). The driver, the unit
// writer and the control-flow step build their text from these constants; the instruction
// templates keep each statement whole in their form tables, so the runtime names listed for them
// here only record what those statements call. Format strings use fmt syntax: "{}" takes the next
// argument, "{{" and "}}" write one brace.
#pragma once

#include <string_view>

namespace rt {

// ---- Header, scopes and file frames -------------------------------------------------------------

inline constexpr std::string_view kRuntimeHeader = "ps2/generated.hpp";
// The header that every unit file and table.cpp include. Its name matches the file
// write_generated_code writes into out_dir.
inline constexpr std::string_view kUnitsHeader = "units.hpp";
inline constexpr std::string_view kUsingPs2 = "using namespace ps2;";

// units.hpp
inline constexpr std::string_view kUnitsHeaderOpen =
    "#pragma once\n\n#include \"ps2/generated.hpp\"\n\nnamespace gen {\n";
// Each unit function takes the processor, an entry number from its unit's entries table, and the
// call depth. The depth is compared against kMaxDepth in kDirectCall.
inline constexpr std::string_view kUnitFunctionDecl =
    "void {}(ps2::Cpu &c, std::uint32_t entry, std::uint32_t depth);\n";
inline constexpr std::string_view kEntriesDecl = "extern const std::uint16_t {}[];\n";
inline constexpr std::string_view kNamespaceClose = "}\n";

// table.cpp
inline constexpr std::string_view kTableOpen = "#include \"units.hpp\"\n\nnamespace gen {\n\n";
inline constexpr std::string_view kProgramUnitTable = "kUnits";
// kProgramUnitTable or a module prefix followed by "units" names the table. Each kUnitRow fills
// start, size, the address of the unit function and its entries table, in the order write_units
// builds unit_row.
inline constexpr std::string_view kUnitTableOpen = "const ps2::UnitInfo {}[] = {{\n";
inline constexpr std::string_view kUnitRow = "    {{{}, {}u, &{}, {}}},\n";
// The checks array is named by the source prefix; kCheckPair appends two values per check.
inline constexpr std::string_view kChecksOpen = "const std::uint32_t {}checks[] = {{";
inline constexpr std::string_view kCheckPair = "{}, {}, ";
inline constexpr std::string_view kModuleTableOpen = "const ps2::ModuleInfo kModules[] = {\n";
// The module row uses the source prefix twice, to name that module's checks and units arrays.
inline constexpr std::string_view kModuleRow = "    {{\"{}\", {}, {}, {}checks, {}u, {}units, {}u}},\n";
inline constexpr std::string_view kTableClose = "};\n\n";
// The leading "}}" formats to "}", which closes namespace gen before the registration function.
// The placeholder takes the program's row count.
inline constexpr std::string_view kRegisterOpen =
    "}}\n\nvoid register_generated_code() {{ ps2::register_units(gen::kUnits, {}u);";
inline constexpr std::string_view kRegisterModules = " ps2::register_modules(gen::kModules, {}u);";
inline constexpr std::string_view kRegisterClose = " }\n";

// unit files
inline constexpr std::string_view kUnitFileOpen =
    "#include \"units.hpp\"\n\nnamespace gen {\n\nusing namespace ps2;\n\n";
// The placeholders are the entries name from kEntriesName and the table length.
inline constexpr std::string_view kEntriesTableOpen = "const std::uint16_t {}[{}] = {{";
inline constexpr std::string_view kEntriesTableClose = "\n};\n\n";
inline constexpr std::string_view kUnitFunctionOpen =
    "void {}(Cpu &c, std::uint32_t entry, std::uint32_t depth) {{\n";
// B holds the relocation base that kRelocatedAddress adds to. It is marked maybe_unused because a
// unit may contain no relocated address.
inline constexpr std::string_view kBaseLocal = "    [[maybe_unused]] const std::uint32_t B = c.base;\n";
// kJrBlock re-enters this switch with goto dispatch_entry after looking up a new entry. Entry
// numbers that match no case reach bad_entry.
inline constexpr std::string_view kDispatchOpen = "dispatch_entry:\n    switch (entry) {\n";
inline constexpr std::string_view kDispatchCase = "    case {}u: goto {};\n";
inline constexpr std::string_view kDispatchDefault = "    default: bad_entry(c, {}); return;\n    }}\n";
inline constexpr std::string_view kUnitFileClose = "}\n\n}\n";

// ---- Names written in the generated text ---------------------------------------------------------

inline constexpr std::string_view kUnitName = "{}unit_{:04X}";        // prefix, unit index
// The four upper-case hexadecimal digits match the pattern is_unit_file_name accepts. For example,
// prefix "m_foo_" and index 0x1A give "m_foo_unit_001A".
inline constexpr std::string_view kEntriesName = "{}entries_{:04X}";  // prefix, unit index
// A guest address becomes a label of eight hexadecimal digits, so 0x00100008 is written as
// L_00100008.
inline constexpr std::string_view kLabel = "L_{:08X}";                // guest address
inline constexpr std::string_view kHexLiteral = "0x{:08X}u";
// In relocatable code an address is written as an offset from B, for example "(B + 0x00000040u)".
inline constexpr std::string_view kRelocatedAddress = "(B + {})";     // around kHexLiteral
inline constexpr std::string_view kSetBase = "c.base = B; ";

// ---- Control statements --------------------------------------------------------------------------

inline constexpr std::string_view kBudgetCharge = "c.budget -= {};";
// The statement that leaves the unit function through dispatch after setting pc to a target
// outside the code words.
inline constexpr std::string_view kDispatchExit = "c.pc = {}; return dispatch(c, 0u, depth);";
// The first placeholder takes either kSetBase or nothing, so a tail call into relocatable code can
// restore c.base before the call.
inline constexpr std::string_view kTailCall = "{}return {}(c, {}u, depth);";  // base, unit, entry
inline constexpr std::string_view kProbe = "probe(c, {});";
// The second placeholder is a reason string such as kUnsupportedSlot. The statement returns right
// after stop.
inline constexpr std::string_view kStop = "stop(c, {}, \"{}\"); return;";
inline constexpr std::string_view kUnsupportedSlot = "unsupported delay slot";
// This text has no placeholders and uses single braces. It must be written as it stands, because a
// format call would read its braces as fields.
inline constexpr std::string_view kEret =
    "{ const std::uint32_t t = eret(c); c.pc = t; return dispatch(c, 0u, depth); }";
inline constexpr std::string_view kGoto = "goto {};";
// The cast takes the 32-bit return address, and assigning it to sd[0] sign-extends it into the
// 64-bit register.
inline constexpr std::string_view kLink = "c.r[31].sd[0] = static_cast<std::int32_t>({});";
inline constexpr std::string_view kLinkRd = "c.r[{}].sd[0] = static_cast<std::int32_t>({});";
// Both placeholders take the transfer's own address. The new pc keeps the region bits of that
// address + 4 and takes the low bits from the 26-bit field stored in memory.
inline constexpr std::string_view kLinkedJumpTarget =
    "const std::uint32_t t = (({} + 4u) & 0xF0000000u) | ((ld32({}) & 0x03FFFFFFu) << 2);";
inline constexpr std::string_view kPreempt =
    "if (c.budget < 0 && preempt(c)) {{ c.pc = {} | kUnwind; return; }} ";
inline constexpr std::string_view kRuntimeCall = "call(c, {}, depth + 1u);";
inline constexpr std::string_view kDirectCall =
    "if (depth < kMaxDepth) {}(c, {}u, depth + 1u); else {{ c.pc = {}; return; }}";
// Restores the caller's base before a nested call, since that call may leave a different value in
// c.base.
inline constexpr std::string_view kDirectCallRelocatable =
    "if (depth < kMaxDepth) {{ c.base = B; {}(c, {}u, depth + 1u); }} else {{ c.pc = {}; return; }}";
// If pc no longer matches the return address after a call, the code returns at once instead of
// continuing.
inline constexpr std::string_view kReturnCheck = " if (c.pc != {}) [[unlikely]] return;";

// Blocks of the transfers with their delay slot.
inline constexpr std::string_view kLinkedJalBlock =
    "{{ {} {} {} call(c, t, depth + 1u); if (c.pc != {}) [[unlikely]] return; }}";
// In the Jal variant, the placeholders are the target computation, the link, the slot, and the
// return address for the check. This variant takes only the target computation and the slot.
inline constexpr std::string_view kLinkedJumpBlock = "{{ {} {} c.pc = t; return dispatch(c, 0u, depth); }}";
// The condition is stored in t before the link and the slot run. The slot always runs, and only
// the call depends on t.
inline constexpr std::string_view kLinkingBranchBlock = "{{ const bool t = {}; {} {} if (t) {{ {} }} }}";
// The link is written whether or not the branch is taken, but the slot and the call run only when
// it is taken.
inline constexpr std::string_view kLinkingLikelyBlock = "{{ const bool t = {}; {} if (t) {{ {} {} }} }}";
inline constexpr std::string_view kJalBlock = "{{ {} {} {} }}";
inline constexpr std::string_view kBranchBlock = "{{ const bool t = {}; {} if (t) {{ {} }} }}";
// No t is needed here, because nothing runs between the test and the taken path.
inline constexpr std::string_view kLikelyBlock = "if ({}) {{ {} {} }}";
inline constexpr std::string_view kJumpBlock = "{{ {} {} }}";
inline constexpr std::string_view kReturnBlock = "{{ const std::uint32_t t = {}; {} c.pc = t; return; }}";
// The placeholders in order are: the source register, the slot, the unit start, the unit size, the
// entries table and the unit start again. The unsigned subtraction rejects addresses below the
// start with a single compare.
inline constexpr std::string_view kJrBlock =
    "{{ const std::uint32_t t = {}; {} c.pc = t; if (t - {} < {}u) {{ entry = {}[(t - {}) >> 2]; "
    "if (entry) goto dispatch_entry; }} return dispatch(c, 0u, depth); }}";
// The placeholders in order are: the source register, the optional kLinkRd, the slot and the
// return address. t is read before the link, so rd equal to rs keeps the old target.
inline constexpr std::string_view kJalrBlock =
    "{{ const std::uint32_t t = {}; {} {} c.pc = t; call(c, t, depth + 1u); "
    "if (c.pc != {}) [[unlikely]] return; }}";

// Branch conditions.
inline constexpr std::string_view kCop0False = "!cpcond0(c)";
// Each fixed condition comes in two forms, false and true. The branch_condition table pairs the f
// and t kinds, including their likely variants, with them.
inline constexpr std::string_view kCop0True = "cpcond0(c)";
inline constexpr std::string_view kFpuFalse = "!(c.fcr31 & kFpuCondition)";
inline constexpr std::string_view kFpuTrue = "(c.fcr31 & kFpuCondition) != 0";
inline constexpr std::string_view kVu0False = "!vu0_busy(c)";
inline constexpr std::string_view kVu0True = "vu0_busy(c)";

// ---- Processor state -----------------------------------------------------------------------------

inline constexpr std::string_view kRegW = "c.r[{}].w[0]";
// Each placeholder takes a register number. The w, d and sd views name the lanes that the
// condition and link templates read and write.
inline constexpr std::string_view kRegD = "c.r[{}].d[0]";
inline constexpr std::string_view kRegSd = "c.r[{}].sd[0]";
inline constexpr std::string_view kRegQ = "c.r[{}]";
inline constexpr std::string_view kScratch = "scratch";
inline constexpr std::string_view kFpr = "c.f[{}]";
inline constexpr std::string_view kVfReg = "c.vu0.vf[{}]";
inline constexpr std::string_view kViReg = "c.vu0.vi[{}]";
inline constexpr std::string_view kHi = "c.hi";
inline constexpr std::string_view kLo = "c.lo";
inline constexpr std::string_view kSa = "c.sa";
inline constexpr std::string_view kFacc = "c.facc";
inline constexpr std::string_view kFcr31 = "c.fcr31";
inline constexpr std::string_view kVu0 = "c.vu0";
inline constexpr std::string_view kVu0Q = "c.vu0.q";
inline constexpr std::string_view kVu0I = "c.vu0.i";
inline constexpr std::string_view kVu0R = "c.vu0.r";
inline constexpr std::string_view kVu0Cmsar0 = "c.vu0.cmsar0";

// ---- Runtime functions and constants (called unqualified in unit files) ---------------------------

// Control and system.
inline constexpr std::string_view kSyscall = "syscall";
inline constexpr std::string_view kBreakpoint = "breakpoint";
inline constexpr std::string_view kTrap = "trap";
inline constexpr std::string_view kSetInterrupts = "set_interrupts";
inline constexpr std::string_view kMfc0 = "mfc0";
inline constexpr std::string_view kMtc0 = "mtc0";

// Memory.
inline constexpr std::string_view kLd8 = "ld8";
inline constexpr std::string_view kLd16 = "ld16";
inline constexpr std::string_view kLd32 = "ld32";
inline constexpr std::string_view kLd64 = "ld64";
inline constexpr std::string_view kLd128 = "ld128";
inline constexpr std::string_view kSt8 = "st8";
inline constexpr std::string_view kSt16 = "st16";
inline constexpr std::string_view kSt32 = "st32";
inline constexpr std::string_view kSt64 = "st64";
inline constexpr std::string_view kSt128 = "st128";
inline constexpr std::string_view kLwl = "lwl";
inline constexpr std::string_view kLwr = "lwr";
inline constexpr std::string_view kLdl = "ldl";
inline constexpr std::string_view kLdr = "ldr";
inline constexpr std::string_view kSwl = "swl";
inline constexpr std::string_view kSwr = "swr";
inline constexpr std::string_view kSdl = "sdl";
inline constexpr std::string_view kSdr = "sdr";
inline constexpr std::string_view kSet32 = "set32";

// Floating point.
inline constexpr std::string_view kCfc1 = "cfc1";
inline constexpr std::string_view kCtc1 = "ctc1";
inline constexpr std::string_view kFpuDiv = "fpu_div";
inline constexpr std::string_view kFpuRsqrt = "fpu_rsqrt";
inline constexpr std::string_view kFpuCompare = "fpu_compare";
inline constexpr std::string_view kFpAbs = "fp::kAbs";
inline constexpr std::string_view kFpSign = "fp::kSign";
inline constexpr std::string_view kFpOne = "fp::kOne";

// COP2 transfers and VU0 memory.
inline constexpr std::string_view kVu0Wait = "vu0_wait";
inline constexpr std::string_view kCfc2 = "cfc2";
inline constexpr std::string_view kCtc2 = "ctc2";
inline constexpr std::string_view kVcallms = "vcallms";
inline constexpr std::string_view kLqc2Vu = "lqc2_vu";
inline constexpr std::string_view kSqc2Vu = "sqc2_vu";
inline constexpr std::string_view kVu0Data = "vu0_data";
inline constexpr std::string_view kVu0Addr = "vu0_addr";
inline constexpr std::string_view kVuSetVi = "vu::set_vi";
inline constexpr std::string_view kVuLane = "vu::lane";
inline constexpr std::string_view kVuApply = "vu::apply";
inline constexpr std::string_view kVuRandNext = "vu::rand_next";

// Namespace prefixes of the operation families.
inline constexpr std::string_view kFpNs = "fp::";
inline constexpr std::string_view kVuNs = "vu::";
inline constexpr std::string_view kMmiNs = "mmi::";

}  // namespace rt
