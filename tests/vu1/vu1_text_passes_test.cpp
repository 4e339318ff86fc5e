/*
 * Tests the plain-text rewrites applied to generated VU1 function text: substring replacement, a Q
 * flush inserted before each way out, removal of vi00 accesses, and caching of VI registers in
 * locals. Each test feeds a small text shaped like emitter output and compares the exact result,
 * so spacing and declaration order matter.
 */
#include "vu1/text_passes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct replace_case {
    std::string text;
    std::string find;
    std::string replacement;
    std::string expected;
};

TEST(ReplaceAll, ReplacesEveryOccurrenceOnceAndResumesBehindTheReplacement)
{
    // The second case shows the search resumes behind the inserted text: "aaa" becomes six a's
    // instead of looping. In the third, r.vi[1] does not match inside r.vi[10] because the bracket
    // differs. The last shows an empty replacement deletes every match.
    const std::vector<replace_case> cases = {
        {"a vu::interpret(1, 8u); b vu::interpret(1, jpc);", "vu::interpret(", "fl.flush_q(r); vu::interpret(",
         "a fl.flush_q(r); vu::interpret(1, 8u); b fl.flush_q(r); vu::interpret(1, jpc);"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"r.vi[1] r.vi[10]", "r.vi[1]", "i1", "i1 r.vi[10]"},
        {"xyz", "q", "w", "xyz"},
        {"abab", "ab", "", ""},
    };
    for (const replace_case &c : cases) {
        std::string text = c.text;
        vu1::replace_all(text, c.find, c.replacement);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(FlushQBeforeExits, PutsOneFlushBeforeEveryWayOut)
{
    std::string text = "r.mac = lmac; vu::interpret(1, 8u);\nif (ending) { r.tpc = 16u; return; }\n"
                       "vu::interpret(1, jpc);\n";
    // Both vu::interpret calls and the early return get one flush each; on the ending path it goes
    // before the r.tpc store, not right before return.
    vu1::flush_q_before_exits(text);
    EXPECT_EQ(text, "r.mac = lmac; fl.flush_q(r); vu::interpret(1, 8u);\n"
                    "if (ending) { fl.flush_q(r); r.tpc = 16u; return; }\n"
                    "fl.flush_q(r); vu::interpret(1, jpc);\n");
}

TEST(DropVi00, DiscardsWritesAndZeroesReads)
{
    std::string text = "set_vi(r, 0, r.vi[0] + r.vi[1]); set_vi(r, 10, r.vi[10]); ";
    // The vi00 write keeps only its value expression inside drop_vi, and the r.vi[0] read becomes
    // 0u; the vi10 accesses stay as they are.
    vu1::drop_vi00(text);
    EXPECT_EQ(text, "drop_vi(0u + r.vi[1]); set_vi(r, 10, r.vi[10]); ");
}

// A function start in emitter form: locals come before the first goto, which is where
// cache_vi_registers puts its declarations.
const std::string head = "void f() {\n    int x;\n    goto L_0010;\n";

TEST(CacheViRegisters, LoadsUsedRegistersAndWritesBackChangedOnes)
{
    std::string text = head +
                       "L_0010: { set_vi(r, 3, r.vi[1] + r.vi[13]); next_bk = r.vi[3]; "
                       "pend = (bi == 1 ? bk : r.vi[1]) != r.vi[13]; }\n"
                       "    r.mac = lmac; r.status = lstatus; vu::interpret(1, 24u);\n"
                       "    if (ending) { r.mac = lmac; r.status = lstatus; r.tpc = 24u; return; }\n";
    // Each register that is accessed gets one std::uint16_t local, declared in ascending number
    // before the first goto. Only vi3, the register written, is stored back, just before
    // vu::interpret and before the ending return.
    vu1::cache_vi_registers(text);
    EXPECT_EQ(text,
              "void f() {\n    int x;\n"
              "    std::uint16_t i1 = r.vi[1];\n    std::uint16_t i3 = r.vi[3];\n    std::uint16_t i13 = r.vi[13];\n"
              "    goto L_0010;\n"
              "L_0010: { set_vi(i3, i1 + i13); next_bk = i3; pend = (bi == 1 ? bk : i1) != i13; }\n"
              "    r.mac = lmac; r.status = lstatus; r.vi[3] = i3; vu::interpret(1, 24u);\n"
              "    if (ending) { r.mac = lmac; r.status = lstatus; r.vi[3] = i3; r.tpc = 24u; return; }\n");
}

TEST(CacheViRegisters, LeavesTextWithoutViAccessAlone)
{
    const std::string original = head + "L_0010: { drop_vi(0u); }\n    vu::interpret(1, 24u);\n";
    std::string text = original;
    // Without r.vi accesses no locals or store-backs are added, so the text stays byte for byte
    // the same.
    vu1::cache_vi_registers(text);
    EXPECT_EQ(text, original);
}

TEST(CacheViRegisters, ReadOnlyRegisterIsNeverWrittenBack)
{
    std::string text = head + "L_0010: { pend = r.vi[15] != 0u; }\n    vu::interpret(1, 24u);\n";
    // vi15 is only read, so it gets a local but no store-back before vu::interpret.
    vu1::cache_vi_registers(text);
    EXPECT_EQ(text, "void f() {\n    int x;\n    std::uint16_t i15 = r.vi[15];\n    goto L_0010;\n"
                    "L_0010: { pend = i15 != 0u; }\n    vu::interpret(1, 24u);\n");
}

TEST(CacheViRegisters, RegisterOneIsNotMistakenForRegistersTenToFifteen)
{
    std::string text = head + "L_0010: { set_vi(r, 12, r.vi[1] + r.vi[15]); }\n    vu::interpret(1, 24u);\n";
    // The match on r.vi[1] must not hit r.vi[12] or r.vi[15]: i1, i12 and i15 are declared
    // separately, and only i12 is stored back.
    vu1::cache_vi_registers(text);
    EXPECT_EQ(text, "void f() {\n    int x;\n    std::uint16_t i1 = r.vi[1];\n    std::uint16_t i12 = r.vi[12];\n"
                    "    std::uint16_t i15 = r.vi[15];\n    goto L_0010;\n"
                    "L_0010: { set_vi(i12, i1 + i15); }\n    r.vi[12] = i12; vu::interpret(1, 24u);\n");
}

}  // namespace
