// The lower instruction translator: word -> statement text and facts, family by family.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/vu1_encode.hpp"
#include "vu1/lower.hpp"

namespace {

using namespace vu1_encode;

// One translation expected of a word that is neither branch nor jump: the label that SCOPED_TRACE
// shows on failure, the word, the exact statement text, and the vf register reported as written.
// The pc defaults to 0x100.
struct lower_case {
    const char* name;
    std::uint32_t word;
    std::string code;
    // -1 is expected both when no vf register is written and when only vf00 is named, as in "LQ
    // into vf00" and "MOVE into vf00".
    std::int32_t vf_dest = -1;
    std::uint32_t pc = 0x100;
};

// Every case handed in must translate (supported 1), be neither branch nor jump, and have target
// 0. So only the code text and vf_dest vary from case to case.
void check_cases(const std::vector<lower_case>& cases)
{
    for (const lower_case& c : cases) {
        SCOPED_TRACE(c.name);
        // translate_lower returns the statement text and its facts together in one lower_op.
        const vu1::lower_op op = vu1::translate_lower(c.word, c.pc);
        EXPECT_EQ(op.code, c.code);
        EXPECT_EQ(op.vf_dest, c.vf_dest);
        EXPECT_EQ(op.supported, 1);
        EXPECT_EQ(op.is_branch, 0);
        EXPECT_EQ(op.is_jump, 0);
        EXPECT_EQ(op.target, 0u);
    }
}

TEST(LowerTranslator, IntegerArithmeticAndImmediates)
{
    // lower_function takes function, id, it, is, imm5, and IADDI writes vi[it] from vi[is]. Its
    // imm5 is signed: 0x10 becomes -16, emitted as 2^32 - 16 = 4294967280u, and 0x1F becomes
    // 4294967295u. IADDIU and ISUBIU take an unsigned imm15 whose bits 14-11 come from the dest
    // field. Dest 15 with 0x7FF gives 15 * 2048 + 2047 = 32767, dest 9 with 1 gives 18433, and
    // dest 8 with 0 gives 16384.
    check_cases({
        {"IADD", lower_function(0x30, 3, 2, 1), "set_vi(r, 3, r.vi[1] + r.vi[2]); "},
        {"ISUB of vi00", lower_function(0x31, 5, 0, 0), "set_vi(r, 5, r.vi[0] - r.vi[0]); "},
        {"IADDI -16", lower_function(0x32, 0, 4, 7, 0x10), "set_vi(r, 4, r.vi[7] + 4294967280u); "},
        {"IADDI 15", lower_function(0x32, 0, 4, 7, 0x0F), "set_vi(r, 4, r.vi[7] + 15u); "},
        {"IADDI -1", lower_function(0x32, 0, 1, 1, 0x1F), "set_vi(r, 1, r.vi[1] + 4294967295u); "},
        {"IAND", lower_function(0x34, 15, 13, 14), "set_vi(r, 15, r.vi[14] & r.vi[13]); "},
        {"IOR into vi00", lower_function(0x35, 0, 9, 8), "set_vi(r, 0, r.vi[8] | r.vi[9]); "},
        {"IADDIU 32767", lower(0x08, 15, 2, 3, 0x7FF), "set_vi(r, 2, r.vi[3] + 32767u); "},
        // imm15 takes bits 24-21 as its bits 14-11; the VI fields are the low four bits of ft/fs.
        {"IADDIU bit assembly", lower(0x08, 9, 0x12, 0x1B, 1), "set_vi(r, 2, r.vi[11] + 18433u); "},
        {"ISUBIU unsigned bit 10", lower(0x09, 0, 1, 2, 0x400), "set_vi(r, 1, r.vi[2] - 1024u); "},
        {"ISUBIU high part only", lower(0x09, 8, 1, 2, 0), "set_vi(r, 1, r.vi[2] - 16384u); "},
    });
}

TEST(LowerTranslator, QuadwordLoadsAndStores)
{
    // LQ, LQI and LQD load into vf[ft] from address vi[fs]; SQ, SQI and SQD store vf[fs] at
    // vi[ft]. The imm11 offset is signed, so 0x7FF is emitted as 4294967295u and 0x400 as
    // 4294966272u (2^32 - 1024). Dest bits 8, 4, 2 and 1 select x, y, z and w at byte offsets 0,
    // 4, 8 and 12, and all four together become one 16-byte copy. A load into vf00 keeps its
    // address and increment but drops the copy. LQI steps vi after taking the address, LQD before.
    check_cases({
        {"LQ.xyzw vf5, -1(vi2)", lower(0x00, 15, 5, 2, 0x7FF),
         "{ const std::uint8_t *q = qword(mem, r.vi[2] + 4294967295u); std::memcpy(&r.vf[5], q, 16); } ", 5},
        {"LQ.xz vf7, 3(vi1)", lower(0x00, 10, 7, 1, 3),
         "{ const std::uint8_t *q = qword(mem, r.vi[1] + 3u); std::memcpy(&r.vf[7].w[0], q + 0, 4); "
         "std::memcpy(&r.vf[7].w[2], q + 8, 4); } ",
         7},
        {"LQ imm11 1023", lower(0x00, 1, 3, 1, 0x3FF),
         "{ const std::uint8_t *q = qword(mem, r.vi[1] + 1023u); std::memcpy(&r.vf[3].w[3], q + 12, 4); } ", 3},
        {"LQ imm11 -1024", lower(0x00, 4, 3, 1, 0x400),
         "{ const std::uint8_t *q = qword(mem, r.vi[1] + 4294966272u); std::memcpy(&r.vf[3].w[1], q + 4, 4); } ", 3},
        {"LQ into vf00", lower(0x00, 15, 0, 2, 0), "{ const std::uint8_t *q = qword(mem, r.vi[2] + 0u); } "},
        {"LQ with no lanes", lower(0x00, 0, 7, 2, 0), "{ const std::uint8_t *q = qword(mem, r.vi[2] + 0u); } ", 7},
        {"SQ.xyzw vf00, 8(vi3)", lower(0x01, 15, 3, 0, 8),
         "{ std::uint8_t *q = qword(mem, r.vi[3] + 8u); std::memcpy(q, &r.vf[0], 16); } "},
        {"SQ.yw vf4, (vi6)", lower(0x01, 5, 6, 4, 0),
         "{ std::uint8_t *q = qword(mem, r.vi[6] + 0u); std::memcpy(q + 4, &r.vf[4].w[1], 4); "
         "std::memcpy(q + 12, &r.vf[4].w[3], 4); } "},
        {"LQI into vf00 still increments", lower_sub(0x34, 15, 0, 3),
         "{ const std::uint8_t *q = qword(mem, r.vi[3]); set_vi(r, 3, r.vi[3] + 1u); } "},
        {"LQI.w vf9, (vi4++)", lower_sub(0x34, 1, 9, 4),
         "{ const std::uint8_t *q = qword(mem, r.vi[4]); std::memcpy(&r.vf[9].w[3], q + 12, 4); "
         "set_vi(r, 4, r.vi[4] + 1u); } ",
         9},
        {"SQI.xyzw vf2, (vi5++)", lower_sub(0x35, 15, 5, 2),
         "{ std::uint8_t *q = qword(mem, r.vi[5]); std::memcpy(q, &r.vf[2], 16); set_vi(r, 5, r.vi[5] + 1u); } "},
        {"LQD.xyzw vf8, (--vi6)", lower_sub(0x36, 15, 8, 6),
         "{ set_vi(r, 6, r.vi[6] - 1u); const std::uint8_t *q = qword(mem, r.vi[6]); std::memcpy(&r.vf[8], q, 16); } ",
         8},
        {"SQD.y vf1, (--vi7)", lower_sub(0x37, 4, 7, 1),
         "{ set_vi(r, 7, r.vi[7] - 1u); std::uint8_t *q = qword(mem, r.vi[7]); "
         "std::memcpy(q + 4, &r.vf[1].w[1], 4); } "},
        {"LQ with vi00 address", lower(0x00, 15, 4, 0, 0x10),
         "{ const std::uint8_t *q = qword(mem, r.vi[0] + 16u); std::memcpy(&r.vf[4], q, 16); } ", 4},
    });
}

TEST(LowerTranslator, IntegerLoadsAndStoresUseOneLane)
{
    // ILW and ILWR read 16 bits from the first selected lane only, in x, y, z, w order: dest 5 (y
    // and w) reads at +4 and w alone at +12. ISW and ISWR write the 32-bit value of vi[ft] into
    // every selected lane. None of these reports a vf destination.
    check_cases({
        {"ILW.yw reads lane y only", lower(0x04, 5, 5, 3, 2),
         "{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[3] + 2u) + 4, 2); set_vi(r, 5, v); } "},
        {"ILW.w", lower(0x04, 1, 5, 3, 0x7FF),
         "{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[3] + 4294967295u) + 12, 2); set_vi(r, 5, v); } "},
        {"ILW.xyzw", lower(0x04, 15, 1, 2, 0),
         "{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[2] + 0u) + 0, 2); set_vi(r, 1, v); } "},
        {"ILW with no lanes", lower(0x04, 0, 5, 3, 2), ""},
        {"ILWR.z", lower_sub(0x3E, 2, 2, 1),
         "{ std::uint16_t v; std::memcpy(&v, qword(mem, r.vi[1]) + 8, 2); set_vi(r, 2, v); } "},
        {"ILWR with no lanes", lower_sub(0x3E, 0, 2, 1), ""},
        {"ISW.xw", lower(0x05, 9, 4, 6, 0x7FE),
         "{ std::uint8_t *q = qword(mem, r.vi[6] + 4294967294u); const std::uint32_t v = r.vi[4]; "
         "std::memcpy(q + 0, &v, 4); std::memcpy(q + 12, &v, 4); } "},
        {"ISWR.y", lower_sub(0x3F, 4, 1, 2),
         "{ std::uint8_t *q = qword(mem, r.vi[2]); const std::uint32_t v = r.vi[1]; std::memcpy(q + 4, &v, 4); } "},
        // Unlike the loads, a store with no lanes keeps its address and value statements.
        {"ISW with no lanes", lower(0x05, 0, 4, 6, 1),
         "{ std::uint8_t *q = qword(mem, r.vi[6] + 1u); const std::uint32_t v = r.vi[4]; } "},
        {"ISWR with no lanes", lower_sub(0x3F, 0, 1, 2),
         "{ std::uint8_t *q = qword(mem, r.vi[2]); const std::uint32_t v = r.vi[1]; } "},
    });
}

TEST(LowerTranslator, RegisterMoves)
{
    // MOVE.xw (dest 9) copies lanes 0 and 3. MR32 rotates the lanes one place down, w taking the
    // old x, and reads from the copy m so that fs equal to ft still sees the original lanes. MTIR
    // moves the fsf lane of vf[fs] (2 is z) into vi[ft], MFIR sign-extends the low 16 bits of
    // vi[fs] into each lane, and MFP copies P. Every move into vf00 emits nothing and reports -1.
    check_cases({
        {"MOVE.xw", lower_sub(0x30, 9, 3, 4), "r.vf[3].w[0] = r.vf[4].w[0]; r.vf[3].w[3] = r.vf[4].w[3]; ", 3},
        {"MOVE into vf00", lower_sub(0x30, 15, 0, 4), ""},
        {"lower NOP", 0x8000033Cu, ""},
        {"MR32 in place rotates from a copy", lower_sub(0x31, 15, 6, 6),
         "{ const Reg128 m = r.vf[6]; r.vf[6].w[0] = m.w[1]; r.vf[6].w[1] = m.w[2]; r.vf[6].w[2] = m.w[3]; "
         "r.vf[6].w[3] = m.w[0]; } ",
         6},
        {"MR32.w", lower_sub(0x31, 1, 2, 3), "{ const Reg128 m = r.vf[3]; r.vf[2].w[3] = m.w[0]; } ", 2},
        {"MR32 into vf00", lower_sub(0x31, 15, 0, 3), ""},
        {"MTIR vi3, vf5.z", lower_sub_lanes(0x3C, 2, 0, 3, 5), "set_vi(r, 3, r.vf[5].w[2]); "},
        {"MFIR.yz sign-extends", lower_sub(0x3D, 6, 10, 9),
         "{ const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>"
         "(r.vi[9]))); r.vf[10].w[1] = v; r.vf[10].w[2] = v; } ",
         10},
        {"MFIR into vf00", lower_sub(0x3D, 15, 0, 9), ""},
        {"MFP.w", lower_sub(0x64, 1, 31, 0), "r.vf[31].w[3] = r.p; ", 31},
        {"MFP into vf00", lower_sub(0x64, 15, 0, 0), ""},
        // With no lanes a move still names its destination; the copies of MR32 and MFIR stay.
        {"MOVE with no lanes", lower_sub(0x30, 0, 3, 4), "", 3},
        {"MR32 with no lanes", lower_sub(0x31, 0, 2, 3), "{ const Reg128 m = r.vf[3]; } ", 2},
        {"MFIR with no lanes", lower_sub(0x3D, 0, 10, 9),
         "{ const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>"
         "(r.vi[9]))); } ",
         10},
        {"MFP with no lanes", lower_sub(0x64, 0, 31, 0), "", 31},
    });
}

TEST(LowerTranslator, DivideUnitCarriesNominalLatencies)
{
    // lower_sub_lanes takes sub, fsf, ftf, ft, fs, so DIV with fsf 1 and ftf 3 divides vf1.y by
    // vf2.w. Each Q operation is bracketed by fl.begin_q and fl.end_q with a fixed latency: 7 for
    // DIV and SQRT, 13 for RSQRT. SQRT uses only the ftf lane of ft, and WAITQ becomes fl.flush_q.
    check_cases({
        {"DIV", lower_sub_lanes(0x38, 1, 3, 2, 1),
         "{ const std::uint32_t qb = fl.begin_q(r); vu::div(r, r.vf[1].w[1], r.vf[2].w[3]); fl.end_q(r, qb, 7u); } "},
        {"SQRT", lower_sub_lanes(0x39, 0, 2, 3, 0),
         "{ const std::uint32_t qb = fl.begin_q(r); vu::sqrt(r, r.vf[3].w[2]); fl.end_q(r, qb, 7u); } "},
        {"RSQRT", lower_sub_lanes(0x3A, 0, 1, 5, 4),
         "{ const std::uint32_t qb = fl.begin_q(r); vu::rsqrt(r, r.vf[4].w[0], r.vf[5].w[1]); fl.end_q(r, qb, 13u); } "},
        {"DIV of vf00 lanes", lower_sub_lanes(0x38, 3, 0, 0, 0),
         "{ const std::uint32_t qb = fl.begin_q(r); vu::div(r, r.vf[0].w[3], r.vf[0].w[0]); fl.end_q(r, qb, 7u); } "},
        {"WAITQ", lower_sub(0x3B, 0, 0, 0), "fl.flush_q(r); "},
    });
}

TEST(LowerTranslator, RandomAndElementaryFunctionUnits)
{
    // RNEXT always steps r.r, even into vf00, then stores r.r | fp::kOne into each lane. RGET
    // stores the low 23 bits of r.r with the same OR. RINIT and RXOR keep 23 bits of the selected
    // fs lane. Codes 0x70-0x7E become one efu call carrying the sub-code in decimal (0x70 is 112,
    // 0x7E is 126), the fs register and the fsf lane. WAITP emits nothing.
    check_cases({
        {"RNEXT into vf00 steps only", lower_sub(0x40, 15, 0, 0), "r.r = vu::rand_next(r.r); "},
        {"RNEXT.xy", lower_sub(0x40, 12, 3, 0),
         "r.r = vu::rand_next(r.r); r.vf[3].w[0] = r.r | fp::kOne; r.vf[3].w[1] = r.r | fp::kOne; ", 3},
        {"RGET into vf00", lower_sub(0x41, 15, 0, 0), ""},
        {"RGET.w", lower_sub(0x41, 1, 2, 0), "r.vf[2].w[3] = (r.r & 0x7FFFFFu) | fp::kOne; ", 2},
        {"RGET with no lanes", lower_sub(0x41, 0, 2, 0), "", 2},
        {"RNEXT with no lanes", lower_sub(0x40, 0, 3, 0), "r.r = vu::rand_next(r.r); ", 3},
        {"RINIT vf7.w", lower_sub_lanes(0x42, 3, 0, 0, 7), "r.r = r.vf[7].w[3] & 0x7FFFFFu; "},
        {"RXOR vf8.y", lower_sub_lanes(0x43, 1, 0, 0, 8), "r.r = (r.r ^ r.vf[8].w[1]) & 0x7FFFFFu; "},
        {"ESADD", lower_sub_lanes(0x70, 0, 0, 0, 4), "efu(r, 112u, 4u, 0u); "},
        {"ELENG", lower_sub_lanes(0x72, 0, 0, 0, 1), "efu(r, 114u, 1u, 0u); "},
        {"EATANxy", lower_sub_lanes(0x7A, 0, 0, 0, 6), "efu(r, 122u, 6u, 0u); "},
        {"ERCPR vf9.z", lower_sub_lanes(0x7E, 2, 0, 0, 9), "efu(r, 126u, 9u, 2u); "},
        {"EEXP vf31.w", lower_sub_lanes(0x7C + 2, 3, 0, 0, 31), "efu(r, 126u, 31u, 3u); "},
        {"WAITP", lower_sub(0x7B, 0, 0, 0), ""},
    });
}

TEST(LowerTranslator, FlagTestsAndImmediateWidths)
{
    // The FC* words carry a 24-bit immediate and write vi01: 0x123456 appears as 1193046u and
    // 0x800001 as 8388609u. FCSET stores the clip value and registers it at fl.t - 4u. The FS*
    // words carry a 12-bit immediate whose bit 11 is bit 21 of the word. So dest 15 with 0x7FF
    // gives 4095, dest 14 with 1 gives 1, and FSSET with dest 1 and 0x7C0 gives 2048 + 1984 =
    // 4032, of which only bits 0xFC0 are kept. FM* compare against vi[fs] and write vi[ft].
    check_cases({
        {"FCEQ", (0x10u << 25) | 0x123456u, "set_vi(r, 1, (fl.clip() & 0xFFFFFFu) == 1193046u ? 1u : 0u); "},
        {"FCSET", (0x11u << 25) | 0xFFFFFFu, "r.clip = 16777215u; fl.set_clip(r.clip, fl.t - 4u); "},
        {"FCAND", (0x12u << 25) | 0x800001u, "set_vi(r, 1, (fl.clip() & 8388609u) ? 1u : 0u); "},
        {"FCOR", (0x13u << 25) | 0x00FF00u,
         "set_vi(r, 1, ((fl.clip() | 65280u) & 0xFFFFFFu) == 0xFFFFFFu ? 1u : 0u); "},
        // imm12 takes only bit 21 above bits 10-0; bits 24-22 are not part of it.
        {"FSEQ imm12 4095", lower(0x14, 15, 4, 0, 0x7FF),
         "set_vi(r, 4, (fl.status() & 0xFFFu) == 4095u ? 1u : 0u); "},
        {"FSEQ bit 21 clear", lower(0x14, 14, 4, 0, 1), "set_vi(r, 4, (fl.status() & 0xFFFu) == 1u ? 1u : 0u); "},
        {"FSSET", lower(0x15, 1, 0, 0, 0x7C0),
         "r.status = (fl.status() & 0x3Fu) | (4032u & 0xFC0u); fl.force_mac(r.mac, r.status); "},
        {"FSAND", lower(0x16, 1, 2, 0, 1), "set_vi(r, 2, fl.status() & 2049u); "},
        {"FSOR", lower(0x17, 0, 3, 0, 5), "set_vi(r, 3, ((fl.status() | 5u) & 0xFFFu) == 0xFFFu ? 1u : 0u); "},
        {"FMEQ", lower(0x18, 0, 5, 6), "set_vi(r, 5, (fl.mac() & 0xFFFFu) == r.vi[6] ? 1u : 0u); "},
        {"FMAND", lower(0x1A, 0, 7, 8), "set_vi(r, 7, fl.mac() & r.vi[8]); "},
        {"FMOR", lower(0x1B, 0, 9, 10), "set_vi(r, 9, ((fl.mac() | r.vi[10]) & 0xFFFFu) == 0xFFFFu ? 1u : 0u); "},
        {"FCGET", lower(0x1C, 0, 11, 0), "set_vi(r, 11, fl.clip() & 0xFFFu); "},
        {"XTOP", lower_sub(0x68, 0, 2, 0), "set_vi(r, 2, vu::top()); "},
        {"XITOP", lower_sub(0x69, 0, 12, 0), "set_vi(r, 12, vu::itop()); "},
        {"XGKICK", lower_sub(0x6C, 0, 0, 3), "vu::kick(1, r.vi[3]); "},
    });
}

// A branch or jump case. branch true expects is_branch with the given target; false expects
// is_jump with target 0, since a jump's address is computed at run time from a VI register.
struct transfer_case {
    const char* name;
    std::uint32_t word;
    std::uint32_t pc;
    std::string code;
    bool branch;
    std::uint32_t target;
};

TEST(LowerTranslator, BranchesAndJumps)
{
    // Branch targets are pc + 8 + 8 * imm11 (signed), masked to micro memory. At pc 0x3FF8 with 0
    // this gives 0x4000 & 0x3FFF = 0, and 0x7FE (-2) at pc 0 gives -8, which wraps to 0x3FF8. The
    // BAL link is (pc + 16) / 8 unmasked, so pc 0x3FF8 links 2049 while the target wraps to 8. At
    // pc 0x10 with -1024, BAL links 4 and targets 16 + 8 - 8192 + 16384 = 0x2018. JALR computes
    // jpc from the old vi5 before it writes the link 10 = (0x40 + 16) / 8.
    const std::vector<transfer_case> cases = {
        {"B wraps forward", lower(0x20, 0, 0, 0, 0), 0x3FF8, "pend = true; ", true, 0x0000},
        {"B wraps backward", lower(0x20, 0, 0, 0, 0x7FE), 0x0000, "pend = true; ", true, 0x3FF8},
        {"B forward", lower(0x20, 15, 31, 31, 5), 0x0100, "pend = true; ", true, 0x0130},
        {"BAL link is not wrapped", lower(0x21, 0, 15, 0, 1), 0x3FF8, "set_vi(r, 15, 2049u); pend = true; ", true,
         0x0008},
        {"BAL imm11 -1024", lower(0x21, 0, 1, 0, 0x400), 0x0010, "set_vi(r, 1, 4u); pend = true; ", true, 0x2018},
        {"JR", lower(0x24, 0, 0, 2), 0x0200, "jpc = (static_cast<std::uint32_t>(r.vi[2]) * 8u) & 16383u; pendj = true; ",
         false, 0},
        {"JALR through the old value", lower(0x25, 0, 5, 5), 0x0040,
         "jpc = (static_cast<std::uint32_t>(r.vi[5]) * 8u) & 16383u; set_vi(r, 5, 10u); pendj = true; ", false, 0},
        {"IBEQ", lower(0x28, 0, 2, 1, 3), 0x0020, "pend = r.vi[1] == r.vi[2]; ", true, 0x0040},
        {"IBNE with vi00", lower(0x29, 0, 0, 4, 0x7FF), 0x0008, "pend = r.vi[4] != r.vi[0]; ", true, 0x0008},
        {"IBLTZ", lower(0x2C, 0, 0, 3, 2), 0x0000, "pend = static_cast<std::int16_t>(r.vi[3]) < 0; ", true, 0x0018},
        {"IBGTZ", lower(0x2D, 0, 0, 3, 2), 0x0000, "pend = static_cast<std::int16_t>(r.vi[3]) > 0; ", true, 0x0018},
        {"IBLEZ", lower(0x2E, 0, 0, 3, 2), 0x0000, "pend = static_cast<std::int16_t>(r.vi[3]) <= 0; ", true, 0x0018},
        {"IBGEZ", lower(0x2F, 0, 0, 3, 2), 0x0000, "pend = static_cast<std::int16_t>(r.vi[3]) >= 0; ", true, 0x0018},
    };
    // Conditional branches set pend from a signed 16-bit comparison of vi[fs] with zero or with
    // vi[ft]. B and BAL set pend unconditionally, and jumps set pendj instead.
    for (const transfer_case& c : cases) {
        SCOPED_TRACE(c.name);
        const vu1::lower_op op = vu1::translate_lower(c.word, c.pc);
        EXPECT_EQ(op.code, c.code);
        EXPECT_EQ(op.is_branch, c.branch ? 1 : 0);
        EXPECT_EQ(op.is_jump, c.branch ? 0 : 1);
        EXPECT_EQ(op.target, c.target);
        EXPECT_EQ(op.vf_dest, -1);
        EXPECT_EQ(op.supported, 1);
    }
}

// A word that is not translated must carry no code and no facts at all, so the interpreter gets it
// unchanged.
void expect_untranslated(std::uint32_t word)
{
    const vu1::lower_op op = vu1::translate_lower(word, 0x3FF8);
    EXPECT_EQ(op.supported, 0) << std::hex << word;
    EXPECT_EQ(op.code, "") << std::hex << word;
    EXPECT_EQ(op.vf_dest, -1) << std::hex << word;
    EXPECT_EQ(op.is_branch, 0) << std::hex << word;
    EXPECT_EQ(op.is_jump, 0) << std::hex << word;
    EXPECT_EQ(op.target, 0u) << std::hex << word;
}

TEST(LowerTranslator, EncodingsLeftToTheInterpreter)
{
    // Sub-codes, functions and plain opcodes with no operation assigned, among them sub-code 0 and
    // opcode 0x41, whose low bits alone look like a sub-code selector.
    for (const std::uint32_t word : {
             lower_sub(0x77, 15, 5, 6), lower_sub(0x7F, 15, 5, 6), lower_sub(0x2F, 15, 5, 6), lower_sub(0x00, 0, 0, 0),
             lower_sub(0x44, 15, 5, 6), lower_sub(0x63, 15, 5, 6), lower_sub(0x65, 15, 5, 6), lower_sub(0x6A, 0, 1, 2),
             lower_sub(0x6D, 0, 1, 2), lower_sub(0x32, 15, 5, 6), lower_function(0x33, 1, 2, 3),
             lower_function(0x36, 1, 2, 3), lower_function(0x3B, 1, 2, 3), lower_function(0x00, 1, 2, 3),
             lower(0x19, 15, 5, 6, 1), lower(0x02, 15, 5, 6, 1), lower(0x1D, 0, 1, 1, 0), lower(0x2A, 0, 1, 1, 1),
             lower(0x30, 15, 5, 6, 1), lower(0x3F, 0, 0, 0, 0), lower(0x41, 15, 5, 6, 0x3C), lower(0x7F, 15, 31, 31, 0x7FF),
         })
        expect_untranslated(word);
}

// Every code of the three opcode spaces: translated exactly where an operation is assigned.
TEST(LowerTranslator, TranslatedCodesOfEveryOpcodeSpace)
{
    // The plain opcodes that translate. Opcode 0x40 is covered instead through its functions and
    // sub-codes in the loops below.
    const std::set<std::uint32_t> opcodes = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14,
                                             0x15, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x20, 0x21, 0x24, 0x25,
                                             0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x2F};
    const std::set<std::uint32_t> functions = {0x30, 0x31, 0x32, 0x34, 0x35};
    // Supported sub-codes: these four singles, 0x30-0x43 except 0x32 and 0x33, and 0x70-0x7E
    // except 0x77.
    std::set<std::uint32_t> subs = {0x64, 0x68, 0x69, 0x6C};
    for (std::uint32_t s = 0x30; s <= 0x43; ++s) {
        if (s != 0x32 && s != 0x33) subs.insert(s);
    }
    for (std::uint32_t s = 0x70; s <= 0x7E; ++s) {
        if (s != 0x77) subs.insert(s);
    }

    for (std::uint32_t opcode = 0; opcode < 128; ++opcode) {
        if (opcode == 0x40) continue;
        // Fixed nonzero register fields, all lanes and the immediate 0x555 stand beside every
        // opcode, so none of them reaches a vf00 or no-lane path.
        const vu1::lower_op op = vu1::translate_lower(lower(opcode, 15, 21, 22, 0x555), 0x1000);
        EXPECT_EQ(op.supported, opcodes.count(opcode) ? 1 : 0) << "opcode " << opcode;
    }
    for (std::uint32_t function = 0; function < 0x3C; ++function) {
        // Bits 10-6 hold 9 beside each function below 0x3C; functions 0x3C-0x3F form the sub-code
        // space that the next loop covers.
        const vu1::lower_op op = vu1::translate_lower(lower(0x40, 15, 21, 22, (9u << 6) | function), 0x1000);
        EXPECT_EQ(op.supported, functions.count(function) ? 1 : 0) << "function " << function;
    }
    for (std::uint32_t sub = 0; sub < 128; ++sub) {
        const vu1::lower_op op = vu1::translate_lower(lower_sub(sub, 15, 21, 22), 0x1000);
        EXPECT_EQ(op.supported, subs.count(sub) ? 1 : 0) << "sub-code " << sub;
    }
}

// Facts that hold for every word: vf00 is never reported, targets are pair offsets in micro memory.
TEST(LowerTranslator, FactsHoldAcrossAllFieldValues)
{
    // A fixed seed and a linear congruential step give the same 200000 words on every run, so a
    // failing word printed in hex can be replayed.
    std::uint32_t word = 0x12345678u;
    for (int i = 0; i < 200000; ++i) {
        word = word * 1664525u + 1013904223u;
        // The pc is drawn from bits of the word, 8-aligned and below 0x4000.
        const std::uint32_t pc = (word >> 7) & 0x3FF8u;
        const vu1::lower_op op = vu1::translate_lower(word, pc);
        // ASSERT stops at the first word that breaks a fact rather than reporting thousands of
        // failures.
        ASSERT_NE(op.vf_dest, 0) << std::hex << word;
        ASSERT_LE(op.vf_dest, 31);
        ASSERT_EQ(op.target % 8, 0u);
        ASSERT_LT(op.target, 0x4000u);
        if (!op.is_branch) {
            ASSERT_EQ(op.target, 0u);
        }
        ASSERT_FALSE(op.is_branch && op.is_jump);
        if (!op.supported) {
            ASSERT_TRUE(op.code.empty());
        }
    }
}

TEST(LowerTranslator, LaneMaskedCopies)
{
    // emit_vf_load takes the mask, the destination register text and the source pointer text;
    // emit_vf_store takes the mask, the pointer and the register. Mask 15 is one 16-byte copy and
    // mask 0 is no text. Any other mask copies each selected lane at byte 4 * index, as mask 7 (y,
    // z, w) does at 4, 8 and 12.
    struct copy_case {
        std::uint32_t mask;
        std::string load;
        std::string store;
    };
    const std::vector<copy_case> cases = {
        {15, "std::memcpy(&r.vf[3], p, 16); ", "std::memcpy(p, &r.vf[3], 16); "},
        {0, "", ""},
        {10, "std::memcpy(&r.vf[3].w[0], p + 0, 4); std::memcpy(&r.vf[3].w[2], p + 8, 4); ",
         "std::memcpy(p + 0, &r.vf[3].w[0], 4); std::memcpy(p + 8, &r.vf[3].w[2], 4); "},
        {7, "std::memcpy(&r.vf[3].w[1], p + 4, 4); std::memcpy(&r.vf[3].w[2], p + 8, 4); "
            "std::memcpy(&r.vf[3].w[3], p + 12, 4); ",
         "std::memcpy(p + 4, &r.vf[3].w[1], 4); std::memcpy(p + 8, &r.vf[3].w[2], 4); "
         "std::memcpy(p + 12, &r.vf[3].w[3], 4); "},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(vu1::emit_vf_load(c.mask, "r.vf[3]", "p"), c.load);
        EXPECT_EQ(vu1::emit_vf_store(c.mask, "p", "r.vf[3]"), c.store);
    }
}

}  // namespace
