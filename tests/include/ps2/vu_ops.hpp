// Test-only stand-in for the runtime header that generated VU1 sources include:
// the names, types and call shapes they use, declared so that the sources compile.
#pragma once

#include <cstdint>
#include <cstring>

namespace ps2 {

// Each member views the same 16 bytes: as four 32-bit words, or as two 64-bit halves, unsigned or
// signed.
union Reg128 {
    std::uint32_t w[4];
    std::uint64_t d[2];
    std::int64_t sd[2];
};

// Each Reg128 is 16 bytes, so the 32-entry array takes 512 bytes; the sixteen entries after it are
// 16 bits wide.
struct Vu0Regs {
    Reg128 vf[32];
    std::uint16_t vi[16];
    Reg128 acc;
    std::uint32_t q;
    std::uint32_t i;
    std::uint32_t p;
    std::uint32_t r;
    std::uint32_t mac;
    std::uint32_t status;
    std::uint32_t clip;
    std::uint32_t tpc;
};

// Four 32-bit lanes held by value; operator[] is only declared here.
struct v4u {
    std::uint32_t x, y, z, w;
    std::uint32_t operator[](int lane) const;
};

struct FlagPipe {
    // Zero-initialized, so a default-constructed FlagPipe starts with t = 0.
    std::uint32_t t = 0;
    void start(Vu0Regs &r);
    void set_mac(std::uint32_t mac, std::uint32_t status);
    void force_mac(std::uint32_t mac, std::uint32_t status);
    void set_clip(std::uint32_t value, std::uint32_t time);
    std::uint32_t mac() const;
    std::uint32_t status() const;
    std::uint32_t clip() const;
    std::uint32_t begin_q(Vu0Regs &r);
    void end_q(Vu0Regs &r, std::uint32_t begin, std::uint32_t latency);
    void sync_q(Vu0Regs &r);
    void flush_q(Vu0Regs &r);
};

namespace fp {
// IEEE-754 single-precision bit pattern of 1.0, kept as an integer.
inline constexpr std::uint32_t kOne = 0x3F800000u;
}

namespace vu {

// Pairs a 64-bit key with a function that takes the register block and a byte pointer.
struct Program {
    std::uint64_t key;
    void (*run)(Vu0Regs &, std::uint8_t *);
};

// Takes a pointer and an element count rather than a container.
void register_programs(const Program *programs, std::uint32_t count);
void interpret(int unit, std::uint32_t pc);
void kick(int unit, std::uint32_t address);
std::uint32_t top();
std::uint32_t itop();
void div(Vu0Regs &r, std::uint32_t a, std::uint32_t b);
void sqrt(Vu0Regs &r, std::uint32_t a);
void rsqrt(Vu0Regs &r, std::uint32_t a, std::uint32_t b);
std::uint32_t rand_next(std::uint32_t value);

}  // namespace vu

namespace vuops {

// Takes the 16-bit register by reference and a 32-bit value.
void set_vi(std::uint16_t &reg, std::uint32_t value);
void drop_vi(std::uint32_t value);
std::uint8_t *qword(std::uint8_t *mem, std::uint32_t address);
void efu(Vu0Regs &r, std::uint32_t code, std::uint32_t fs, std::uint32_t fsf);
std::uint32_t clip_value(Vu0Regs &r, const Reg128 &fs, std::uint32_t w);
void flags(v4u value, std::uint32_t mask, std::uint32_t &mac, std::uint32_t &status);
v4u vload(const Reg128 &reg);
void vstore(Reg128 &reg, v4u value);
// Takes the old value, the new value and a mask, each a v4u.
v4u vsel(v4u old_value, v4u new_value, v4u mask);
v4u vfix(v4u value);
v4u vsplat(std::uint32_t lane);
v4u vaddn(v4u a, v4u b);
v4u vsubn(v4u a, v4u b);
v4u vmuln(v4u a, v4u b);
v4u vmaddn(v4u acc, v4u a, v4u b);
v4u vmsubn(v4u acc, v4u a, v4u b);
v4u vmax(v4u a, v4u b);
v4u vmin(v4u a, v4u b);
v4u vabs(v4u a);
// The float-to-integer and integer-to-float conversions each take an int shift along with the
// value.
v4u vftoi(v4u a, int shift);
v4u vitof(v4u a, int shift);
std::uint32_t mul(std::uint32_t a, std::uint32_t b);
std::uint32_t msub(std::uint32_t acc, std::uint32_t a, std::uint32_t b);

}  // namespace vuops

}  // namespace ps2
