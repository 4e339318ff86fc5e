// Test-only stand-in for the runtime header that generated EE sources include. It declares exactly
// the names, types and call shapes that generated units, units.hpp and table.cpp use, so that tests
// can prove every generated file compiles. It is not a runtime: functions are only declared, and
// defined only where a template or a constant needs a body to compile.
#pragma once

#include <cstdint>

namespace ps2 {

// A 128-bit register whose lanes overlay one another in little-endian order.
union Reg128 {
    // w[0] and w[1] share storage with d[0], and w[2] and w[3] with d[1]. For example, d[0] =
    // 0x1122334455667788 reads back as w[0] = 0x55667788 and w[1] = 0x11223344.
    std::uint32_t w[4];
    std::uint64_t d[2];
    // sd is the same two halves read as signed, so d[1] = 0xFFFFFFFFFFFFFFFF is sd[1] = -1.
    std::int64_t sd[2];
};

// The VU0 register file as the EE's macro instructions see it.
struct Vu0Regs {
    // apply writes these through their w lanes, with index 0 as field x.
    Reg128 vf[32];
    // Each integer register is 16 bits wide, while set_vi takes a 32-bit value.
    std::uint16_t vi[16];
    std::uint32_t q;
    std::uint32_t i;
    std::uint32_t r;
    std::uint32_t cmsar0;
};

// The processor state, reached through the unit function's parameter c.
struct Cpu {
    // Each general register is a whole Reg128, so the mmi operations can read and write all 128
    // bits of it.
    Reg128 r[32];
    // hi and lo are Reg128 as well, not 64-bit words.
    Reg128 hi;
    Reg128 lo;
    std::uint32_t sa;
    // The floating-point registers are raw 32-bit words, the same bit patterns the fp functions
    // take and return, not float values.
    std::uint32_t f[32];
    std::uint32_t facc;
    // kFpuCondition is bit 23, the condition bit in the MIPS fcr31 layout.
    std::uint32_t fcr31;
    std::uint32_t pc;
    std::uint32_t base;
    // The type is signed, so a count taken below zero stays representable instead of wrapping.
    std::int64_t budget;
    // The vu functions take a Vu0Regs rather than a Cpu, so c.vu0 is the part of this state they
    // can be given.
    Vu0Regs vu0;
};

// One element of the array handed to register_units as a pointer and a count.
struct UnitInfo {
    std::uint32_t start;
    std::uint32_t size;
    // The signature matches dispatch and call, so a unit pointer can stand wherever a function of
    // that shape is called.
    void (*unit)(Cpu &c, std::uint32_t entry, std::uint32_t depth);
    // This pointer has no count field beside it, unlike the two arrays in ModuleInfo.
    const std::uint16_t *entries;
};

// checks with check_count and units with unit_count are pointer and length pairs. units points at
// UnitInfo elements, the same type register_units takes.
struct ModuleInfo {
    const char *name;
    std::uint32_t base;
    std::uint32_t size;
    const std::uint32_t *checks;
    std::uint32_t check_count;
    const UnitInfo *units;
    std::uint32_t unit_count;
};

// Both take a pointer to the first element and a count of elements.
void register_units(const UnitInfo *units, std::uint32_t count);
void register_modules(const ModuleInfo *modules, std::uint32_t count);

inline constexpr std::uint32_t kMaxDepth = 64u;
// kUnwind is bit 0 and kFpuCondition is bit 23, so both are single-bit masks.
inline constexpr std::uint32_t kUnwind = 1u;
inline constexpr std::uint32_t kFpuCondition = 1u << 23;

// Control and system.
void dispatch(Cpu &c, std::uint32_t entry, std::uint32_t depth);
void call(Cpu &c, std::uint32_t target, std::uint32_t depth);
void bad_entry(Cpu &c, std::uint32_t unit_start);
void probe(Cpu &c, std::uint32_t address);
void stop(Cpu &c, std::uint32_t address, const char *what);
// preempt and cpcond0 return a yes or no answer. The others here either change c or return a
// 32-bit word, and mfc0 and mtc0 address coprocessor 0 registers by number.
bool preempt(Cpu &c);
std::uint32_t eret(Cpu &c);
void syscall(Cpu &c, std::uint32_t address);
void breakpoint(Cpu &c, std::uint32_t address);
void trap(Cpu &c, std::uint32_t address);
void set_interrupts(Cpu &c, bool enabled);
std::uint32_t mfc0(Cpu &c, std::uint32_t reg, std::uint32_t select);
void mtc0(Cpu &c, std::uint32_t reg, std::uint32_t value);
bool cpcond0(Cpu &c);

// Guest memory.
std::uint8_t ld8(std::uint32_t address);
std::uint16_t ld16(std::uint32_t address);
std::uint32_t ld32(std::uint32_t address);
std::uint64_t ld64(std::uint32_t address);
// 128-bit loads and stores pass a Reg128 by reference, because no built-in integer type of that
// width is used here.
void ld128(std::uint32_t address, Reg128 &destination);
void st8(std::uint32_t address, std::uint8_t value);
void st16(std::uint32_t address, std::uint16_t value);
void st32(std::uint32_t address, std::uint32_t value);
void st64(std::uint32_t address, std::uint64_t value);
void st128(std::uint32_t address, const Reg128 &source);
// These are the MIPS unaligned left and right accesses, which change only part of the register, so
// the register is passed by reference instead of returned.
void lwl(Reg128 &reg, std::uint32_t address);
void lwr(Reg128 &reg, std::uint32_t address);
void ldl(Reg128 &reg, std::uint32_t address);
void ldr(Reg128 &reg, std::uint32_t address);
void swl(const Reg128 &reg, std::uint32_t address);
void swr(const Reg128 &reg, std::uint32_t address);
void sdl(const Reg128 &reg, std::uint32_t address);
void sdr(const Reg128 &reg, std::uint32_t address);
void set32(Reg128 &reg, std::uint32_t value);

// Floating point.
std::uint32_t cfc1(Cpu &c, std::uint32_t reg);
void ctc1(Cpu &c, std::uint32_t reg, std::uint32_t value);
void fpu_div(Cpu &c, std::uint32_t fd, std::uint32_t a, std::uint32_t b);
void fpu_rsqrt(Cpu &c, std::uint32_t fd, std::uint32_t a, std::uint32_t b);
void fpu_compare(Cpu &c, bool condition);

namespace fp {
// kAbs clears the IEEE single sign bit: -1.0, which is 0xBF800000, masked gives 0x3F800000, which
// equals kOne. kSign is that sign bit alone.
inline constexpr std::uint32_t kAbs = 0x7FFFFFFFu;
inline constexpr std::uint32_t kSign = 0x80000000u;
inline constexpr std::uint32_t kOne = 0x3F800000u;
std::uint32_t add(std::uint32_t a, std::uint32_t b);
std::uint32_t sub(std::uint32_t a, std::uint32_t b);
std::uint32_t mul(std::uint32_t a, std::uint32_t b);
std::uint32_t max(std::uint32_t a, std::uint32_t b);
std::uint32_t min(std::uint32_t a, std::uint32_t b);
std::uint32_t sqrt(std::uint32_t a);
std::uint32_t cvt_w_s(std::uint32_t a);
std::uint32_t cvt_s_w(std::uint32_t a);
std::int32_t key(std::uint32_t a);
}  // namespace fp

// COP2 transfers and VU0 data memory.
void vu0_wait(Cpu &c);
bool vu0_busy(Cpu &c);
std::uint32_t cfc2(Cpu &c, std::uint32_t reg);
void ctc2(Cpu &c, std::uint32_t reg, std::uint32_t value);
void vcallms(Cpu &c, std::uint32_t address);
void lqc2_vu(Cpu &c, std::uint32_t dest, std::uint32_t reg, std::uint32_t address);
void sqc2_vu(Cpu &c, std::uint32_t dest, std::uint32_t reg, std::uint32_t address);
std::uint8_t *vu0_data();
std::uint32_t vu0_addr(std::uint32_t address);

// VU0 operations of the macro instructions (and the divide and random units shared with VU1).
namespace vu {
// set_vi takes a 32-bit value while each vi register holds 16 bits.
void set_vi(Vu0Regs &r, std::uint32_t reg, std::uint32_t value);

// In the bc forms the last argument is called operand, not a register index ft as in the plain
// forms below.
void addbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void subbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void maddbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void msubbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void maxbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void minibc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);
void mulbc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t operand);

void add(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void sub(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void madd(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void msub(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void mul(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void max(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);
void mini(Vu0Regs &r, std::uint32_t dest, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);

// The a forms take no fd register index.
void addabc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t operand);
void subabc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t operand);
void maddabc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t operand);
void msubabc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t operand);
void mulabc(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t operand);

void adda(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t ft);
void suba(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t ft);
void madda(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t ft);
void msuba(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t ft);
void mula(Vu0Regs &r, std::uint32_t dest, std::uint32_t fs, std::uint32_t ft);

void opmula(Vu0Regs &r, std::uint32_t fs, std::uint32_t ft);
void clip(Vu0Regs &r, std::uint32_t fs, std::uint32_t ft);
void opmsub(Vu0Regs &r, std::uint32_t fd, std::uint32_t fs, std::uint32_t ft);

// itof and ftoi are the only vu operations here that take an int argument, the shift.
void itof(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs, int shift);
void ftoi(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs, int shift);
void abs(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs);
void move(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs);
void mr32(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t fs);
void mfir(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, std::uint32_t is);

// True when field k (0 x, 1 y, 2 z, 3 w) is selected by the 4-bit mask (bit 3 selects x).
inline bool lane(std::uint32_t dest, int k) { return ((dest >> (3 - k)) & 1u) != 0; }

// Writes value(k) into each selected field k of vector register ft.
template <class Function>
void apply(Vu0Regs &r, std::uint32_t dest, std::uint32_t ft, Function value)
{
    // Fields are visited in the order x, y, z, w, and value is called only for selected ones. With
    // dest 0x9, k = 0 tests bit 3 and k = 3 tests bit 0, so only x and w change. If value reads
    // r.vf[ft], it sees the fields already written in this call.
    for (int k = 0; k < 4; ++k)
        if (lane(dest, k))
            r.vf[ft].w[k] = value(k);
}

// These return nothing and take only register indices, so any result can only land in r.
// rand_next, by contrast, works only on its argument.
void div(Vu0Regs &r, std::uint32_t a, std::uint32_t b);
void sqrt(Vu0Regs &r, std::uint32_t a);
void rsqrt(Vu0Regs &r, std::uint32_t a, std::uint32_t b);
std::uint32_t rand_next(std::uint32_t value);
}  // namespace vu

// Multiply/divide units and the multimedia operations on whole registers.
namespace mmi {
// These return nothing, so their results can only go into c.
void mult(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);
void multu(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);
void madd(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);
void maddu(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);
void div(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);
void divu(Cpu &c, int pipeline, std::uint32_t a, std::uint32_t b);

// Each name becomes a declaration taking rd by reference and rs and rt by const reference. The
// #undef keeps the macro out of files that include this header.
#define PS2_MMI3(name) void name(Reg128 &rd, const Reg128 &rs, const Reg128 &rt);
PS2_MMI3(paddw) PS2_MMI3(psubw) PS2_MMI3(pcgtw) PS2_MMI3(pmaxw) PS2_MMI3(paddh) PS2_MMI3(psubh)
PS2_MMI3(pcgth) PS2_MMI3(pmaxh) PS2_MMI3(paddb) PS2_MMI3(psubb) PS2_MMI3(pcgtb) PS2_MMI3(paddsw)
PS2_MMI3(psubsw) PS2_MMI3(pextlw) PS2_MMI3(ppacw) PS2_MMI3(paddsh) PS2_MMI3(psubsh) PS2_MMI3(pextlh)
PS2_MMI3(ppach) PS2_MMI3(paddsb) PS2_MMI3(psubsb) PS2_MMI3(pextlb) PS2_MMI3(ppacb) PS2_MMI3(pceqw)
PS2_MMI3(pminw) PS2_MMI3(padsbh) PS2_MMI3(pceqh) PS2_MMI3(pminh) PS2_MMI3(pceqb) PS2_MMI3(padduw)
PS2_MMI3(psubuw) PS2_MMI3(pextuw) PS2_MMI3(padduh) PS2_MMI3(psubuh) PS2_MMI3(pextuh) PS2_MMI3(paddub)
PS2_MMI3(psubub) PS2_MMI3(pextub) PS2_MMI3(psllvw) PS2_MMI3(psrlvw) PS2_MMI3(psravw) PS2_MMI3(pinth)
PS2_MMI3(pinteh) PS2_MMI3(pcpyld) PS2_MMI3(pcpyud) PS2_MMI3(pand) PS2_MMI3(pxor) PS2_MMI3(por)
PS2_MMI3(pnor)
#undef PS2_MMI3

#define PS2_MMI2(name) void name(Reg128 &rd, const Reg128 &rt);
PS2_MMI2(pext5) PS2_MMI2(ppac5) PS2_MMI2(pabsw) PS2_MMI2(pabsh) PS2_MMI2(pexeh) PS2_MMI2(prevh)
PS2_MMI2(pexew) PS2_MMI2(prot3w) PS2_MMI2(pexch) PS2_MMI2(pcpyh) PS2_MMI2(pexcw)
#undef PS2_MMI2

void plzcw(Reg128 &rd, const Reg128 &rs);
// Here sa is a separate 32-bit argument, unlike psllvw, psrlvw and psravw, which take a second
// register.
void psllh(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void psrlh(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void psrah(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void psllw(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void psrlw(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void psraw(Reg128 &rd, const Reg128 &rt, std::uint32_t sa);
void qfsrv(Reg128 &rd, const Reg128 &rs, const Reg128 &rt, std::uint32_t sa);
// These also take c, so they can reach state beyond the registers passed to them.
void pmfhl(Cpu &c, Reg128 &rd, std::uint32_t format);
void pmthl(Cpu &c, const Reg128 &rs);
void pmaddw(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt, bool subtract);
void phmadh(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt, bool subtract);
void pmulth(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt, int mode);
void pmadduw(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt);
void pmultw(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt);
void pmultuw(Cpu &c, Reg128 &rd, const Reg128 &rs, const Reg128 &rt);
// The divide operations take no rd, so their results can only go into c.
void pdivw(Cpu &c, const Reg128 &rs, const Reg128 &rt);
void pdivuw(Cpu &c, const Reg128 &rs, const Reg128 &rt);
void pdivbw(Cpu &c, const Reg128 &rs, const Reg128 &rt);
}  // namespace mmi

}  // namespace ps2
