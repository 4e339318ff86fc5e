#include "analysis/scanner.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/elf_loader.hpp"
#include "support/discovery_words.hpp"
#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

namespace enc = test_support::enc;
using test_support::words_le;

namespace {

constexpr std::uint32_t base = 0x100000;
constexpr std::uint32_t data_base = 0x200000;

using offsets = std::vector<std::uint32_t>;

// A raw executable image of the given words at `base`, entered at `base`.
memory_image program(const std::vector<std::uint32_t>& words)
{
    memory_image image = image_from_bytes(base, words_le(words), 0, 0);
    image.entry = base;
    return image;
}

// Adds a non-executable segment of words at data_base.
void add_data(memory_image& image, const std::vector<std::uint32_t>& words)
{
    image.segments.push_back(segment{data_base, words_le(words), false});
}

offsets code_offsets(const scan_result& scan)
{
    offsets out;
    for (std::uint32_t a = scan.code_begin; a < scan.code_end; a += 4)
        if (is_code(scan, a)) out.push_back(a - base);
    return out;
}

offsets relative(const std::set<std::uint32_t>& addresses)
{
    offsets out;
    for (const std::uint32_t a : addresses) out.push_back(a - base);
    return out;
}

std::vector<std::uint32_t> absolute(const offsets& offs)
{
    std::vector<std::uint32_t> out;
    for (const std::uint32_t o : offs) out.push_back(base + o);
    return out;
}

std::set<std::uint32_t> absolute_set(const offsets& offs)
{
    const auto v = absolute(offs);
    return {v.begin(), v.end()};
}

struct walk_case {
    const char* name;
    std::vector<std::uint32_t> words;
    offsets seeds;
    offsets linked;
    offsets code;
    offsets entries;
    offsets functions;
};

TEST(ScanWalk, FollowsControlFlowFromSeeds)
{
    const walk_case cases[] = {
        {"jr marks its delay slot and stops", {enc::nop, enc::jr_ra, enc::nop, enc::nop}, {}, {}, {0, 4, 8}, {0}, {0}},
        {"eret stops without a delay slot", {enc::eret, enc::nop}, {}, {}, {0}, {0}, {0}},
        {"an invalid word stops the sweep unmarked", {enc::nop, enc::invalid, enc::nop}, {}, {}, {0}, {0}, {0}},
        {"an invalid delay slot stays unmarked", {enc::jr_ra, enc::invalid}, {}, {}, {0}, {0}, {0}},
        {"a forward branch target is walked but is no entry",
         {enc::beq(0, 0, 2), enc::nop, enc::invalid, enc::jr_ra, enc::nop}, {}, {}, {0, 4, 12, 16}, {0}, {0}},
        {"a backward branch target is an entry",
         {enc::nop, enc::nop, enc::beq(0, 0, -2), enc::nop, enc::jr_ra, enc::nop}, {}, {}, {0, 4, 8, 12, 16, 20},
         {0, 4}, {0}},
        {"a branch to itself is an entry", {enc::nop, enc::beq(0, 0, -1), enc::nop, enc::jr_ra, enc::nop}, {}, {},
         {0, 4, 8, 12, 16}, {0, 4}, {0}},
        {"a call makes a function and a return entry",
         {enc::jal(base + 16), enc::nop, enc::jr_ra, enc::nop, enc::jr_ra, enc::nop}, {}, {}, {0, 4, 8, 12, 16, 20},
         {0, 8, 16}, {0, 16}},
        {"a linked call is not followed but returns",
         {enc::jal(base + 16), enc::nop, enc::jr_ra, enc::nop, enc::jr_ra, enc::nop}, {}, {0}, {0, 4, 8, 12}, {0, 8},
         {0}},
        {"a jump target is walked but is no entry", {enc::j(base + 12), enc::nop, enc::invalid, enc::jr_ra, enc::nop},
         {}, {}, {0, 4, 12, 16}, {0}, {0}},
        {"a linked jump is not followed", {enc::j(base + 12), enc::nop, enc::invalid, enc::jr_ra, enc::nop}, {}, {0},
         {0, 4}, {0}, {0}},
        {"syscall makes the next word an entry", {enc::syscall, enc::jr_ra, enc::nop}, {}, {}, {0, 4, 8}, {0, 4}, {0}},
        {"syscall at the end of the range still adds an entry", {enc::nop, enc::syscall}, {}, {}, {0, 4}, {0, 8}, {0}},
        {"bltzal's pc-relative target is a function and its return an entry",
         {enc::bltzal(4, 4), enc::nop, enc::jr_ra, enc::nop, enc::invalid, enc::jr_ra, enc::nop}, {}, {},
         {0, 4, 8, 12, 20, 24}, {0, 8, 20}, {0, 20}},
        {"jalr makes a return entry", {enc::jalr(2), enc::nop, enc::jr_ra, enc::nop}, {}, {}, {0, 4, 8, 12}, {0, 8},
         {0}},
        {"a seed already reached becomes an entry and a function", {enc::nop, enc::nop, enc::jr_ra, enc::nop}, {4}, {},
         {0, 4, 8, 12}, {0, 4}, {0, 4}},
        {"misaligned and out-of-range seeds are ignored", {enc::jr_ra, enc::nop}, {2, 0x100, 0xFFFFFFF0u}, {}, {0, 4},
         {0}, {0}},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.name);
        const memory_image image = program(c.words);
        const scan_result scan = scan_code(image, absolute(c.seeds), absolute_set(c.linked));
        EXPECT_EQ(code_offsets(scan), c.code);
        EXPECT_EQ(relative(scan.entries), c.entries);
        EXPECT_EQ(relative(scan.functions), c.functions);
        EXPECT_EQ(scan.linked_jumps, absolute_set(c.linked));
    }
}

TEST(ScanWalk, CodeRangeSpansTheExecutableSegmentsOnly)
{
    memory_image image = program({enc::jr_ra, enc::nop});
    add_data(image, {enc::nop, enc::jr_ra, enc::nop});
    image.segments.push_back(segment{0x300001, words_le({enc::nop, enc::nop}), true});
    // A seed in the data segment is neither walked nor an entry.
    const scan_result scan = scan_code(image, {data_base + 4}, {});
    EXPECT_EQ(scan.code_begin, base);
    EXPECT_EQ(scan.code_end, 0x300008u);  // 0x300001 + 8, rounded down to a multiple of 4
    // Flags only for the executable words: the two words at base and the one word whose first
    // byte the unaligned segment holds below the end of the range.
    ASSERT_EQ(scan.code.size(), 2u);
    EXPECT_EQ(scan.code[0], (code_span{base, {1, 1}}));
    EXPECT_EQ(scan.code[1], (code_span{0x300004u, {0}}));
    EXPECT_EQ(relative(scan.entries), offsets{0});
    EXPECT_EQ(count_code_words(scan), 2u);
}

TEST(ScanWalk, ImageWithoutExecutableSegmentsHasNoCode)
{
    memory_image image;
    image.entry = data_base;
    add_data(image, {enc::nop, enc::jr_ra, enc::nop});
    const scan_result scan = scan_code(image, {data_base}, {});
    EXPECT_EQ(scan.code_begin, 0xFFFFFFFFu);
    EXPECT_EQ(scan.code_end, 0u);
    EXPECT_TRUE(scan.code.empty());
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_TRUE(scan.functions.empty());
    EXPECT_FALSE(is_code(scan, data_base));
}

TEST(ScanWalk, SegmentAtTheTopOfTheAddressSpaceNeverWraps)
{
    // Code from 0xFFFFFF00 to the very top: nops, then a call whose return point would wrap.
    std::vector<std::uint32_t> words(64, enc::nop);
    words[62] = enc::jal(0xFFFFFF00u);
    for (const std::size_t size : {words.size(), words.size() - 1}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint32_t> part(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(size));
        const memory_image image = image_from_bytes(0xFFFFFF00u, words_le(part), 0, 0);
        const scan_result scan = scan_code(image, {0xFFFFFF00u}, {});
        EXPECT_EQ(scan.code_end, 0xFFFFFFFCu);
        EXPECT_TRUE(is_code(scan, 0xFFFFFF00u));
        EXPECT_TRUE(is_code(scan, 0xFFFFFFF8u));
        EXPECT_EQ(*scan.entries.begin(), 0xFFFFFF00u);  // nothing wrapped to low addresses
    }
}

TEST(ScanPrologues, StackFramesInTheScanRangeStartFunctions)
{
    const std::vector<std::uint32_t> words = {enc::jr_ra,       enc::nop, enc::prologue(16), enc::nop,
                                              enc::jr_ra,       enc::nop, enc::prologue(32), enc::jr_ra,
                                              enc::nop};
    struct range_case {
        const char* name;
        std::uint32_t text_begin, text_end;
        offsets functions;
    };
    const range_case cases[] = {
        {"no text range: the whole code range", 0, 0, {0, 8, 24}},
        {"a text range inside the code range limits the search", base, base + 20, {0, 8}},
        {"a text range outside the code range is not used", 0x50000, 0x50010, {0, 8, 24}},
        {"an empty text range is not used", base + 8, base + 8, {0, 8, 24}},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_image image = image_from_bytes(base, words_le(words), c.text_begin, c.text_end);
        image.entry = base;
        const scan_result scan = scan_code(image, {}, {});
        EXPECT_EQ(relative(scan.functions), c.functions);
    }
}

TEST(ScanPrologues, OnlyNegativeStackAdjustmentsAreFrames)
{
    // daddiu sp, sp, -16 is a frame; addiu sp, sp, 16 and addiu sp, t0, -16 are not.
    const memory_image image = program({enc::jr_ra, enc::nop, enc::prologue64(16), enc::jr_ra, enc::nop,
                                        enc::addiu(29, 29, 16), enc::jr_ra, enc::nop, enc::addiu(29, 8, -16),
                                        enc::jr_ra, enc::nop});
    EXPECT_EQ(relative(scan_code(image, {}, {}).functions), (offsets{0, 8}));
}

TEST(ScanPrologues, DebugLineWhenTheVariableIsSet)
{
    memory_image image = image_from_bytes(
        base, words_le({enc::jr_ra, enc::nop, enc::prologue(8), enc::jr_ra, enc::nop, enc::prologue(8)}), base,
        base + 16);
    image.entry = base;
    ::setenv("PS2_SCAN_DEBUG", "", 1);
    testing::internal::CaptureStderr();
    scan_code(image, {}, {});
    const std::string with = testing::internal::GetCapturedStderr();
    ::unsetenv("PS2_SCAN_DEBUG");
    testing::internal::CaptureStderr();
    scan_code(image, {}, {});
    const std::string without = testing::internal::GetCapturedStderr();
    EXPECT_EQ(with, "DEBUG scan 00100000..00100010 base 00100000 end 00100018 entries 2 prologues 1\n");
    EXPECT_EQ(without, "");
}

// Routines that nothing calls, each reached only through a pointer in the data segment.
TEST(ScanCandidates, DataWordsPointingIntoCodeAreTrialWalked)
{
    memory_image image = program({
        enc::jr_ra, enc::nop,                                      // 0: the entry
        enc::nop, enc::beq(1, 0, -2), enc::nop, enc::jr_ra, enc::nop,  // 8: loops back into itself, returns
        enc::nop, enc::invalid,                                     // 28: runs into an invalid word
        enc::beq(0, 0, 0x100), enc::nop, enc::jr_ra, enc::nop,     // 36: branches out of the code range
        enc::j(base + 8), enc::nop,                                 // 52: jumps to known-good code
        enc::eret,                                                  // 60: ends in eret
        enc::jr_ra, enc::jr_ra,                                     // 64: a jump in a delay slot
        enc::jr_ra, enc::invalid,                                   // 72: an invalid delay slot
    });
    add_data(image, {base + 8, base + 28, base + 36, base + 52, base + 60, base + 64, base + 72, base + 2,
                     0x12345678});
    const scan_result scan = scan_code(image, {}, {});
    EXPECT_EQ(code_offsets(scan), (offsets{0, 4, 8, 12, 16, 20, 24, 52, 56, 60}));
    EXPECT_EQ(relative(scan.entries), (offsets{0, 8, 52, 60}));
    EXPECT_EQ(relative(scan.functions), offsets{0});
    EXPECT_EQ(relative(scan.rejected), (offsets{28, 36, 64, 72}));
}

TEST(ScanCandidates, TrialWalkEndsWellAtALinkedJump)
{
    // The routine at 8 jumps out of the code range unless its jump is linked at run time.
    memory_image image = program({enc::jr_ra, enc::nop, enc::j(0x500000), enc::nop});
    add_data(image, {base + 8});
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked);
        const scan_result scan = scan_code(image, {}, linked ? absolute_set({8}) : std::set<std::uint32_t>{});
        EXPECT_EQ(scan.entries.count(base + 8), linked ? 1u : 0u);
        EXPECT_EQ(scan.rejected.count(base + 8), linked ? 0u : 1u);
    }
}

TEST(ScanCandidates, TrialWalkGivesUpPastTheVisitedLimit)
{
    struct limit_case {
        std::size_t run;
        bool accepted;
    };
    for (const limit_case c : {limit_case{0x4000, true}, limit_case{0x4001, false}}) {
        SCOPED_TRACE(c.run);
        std::vector<std::uint32_t> words = {enc::jr_ra, enc::nop};
        words.insert(words.end(), c.run, enc::nop);
        words.insert(words.end(), {enc::jr_ra, enc::nop});
        memory_image image = program(words);
        add_data(image, {base + 8});
        const scan_result scan = scan_code(image, {}, {});
        EXPECT_EQ(scan.entries.count(base + 8), c.accepted ? 1u : 0u);
        EXPECT_EQ(scan.rejected.count(base + 8), c.accepted ? 0u : 1u);
        EXPECT_EQ(is_code(scan, base + 8), c.accepted);
    }
}

TEST(ScanCandidates, AddressConstantsWithinTheRegisterWindow)
{
    // lui R, hi; <gap nops>; addiu/ori R, R, lo; jr ra; nop — then a routine at `target`.
    constexpr std::uint32_t target = base + 0x800;
    struct constant_case {
        const char* name;
        std::uint32_t reg;
        std::size_t gap;
        bool use_ori;
        bool found;
        std::uint32_t gap_word = enc::nop;  // the first word of the gap
    };
    const constant_case cases[] = {
        {"addiu right after lui", 2, 0, false, true},
        {"ori right after lui", 2, 0, true, true},
        {"temporary register: 160-byte window", 2, 40, false, false},
        {"temporary register: last word of the window", 2, 38, false, true},
        {"saved register: 1024-byte window", 16, 40, false, true},
        {"last saved register: 1024-byte window", 23, 40, false, true},
        {"register 24: 160-byte window", 24, 40, false, false},
        {"frame pointer: 1024-byte window", 30, 200, false, true},
        {"saved register: past its window", 17, 260, false, false},
        {"a second lui of the register ends the window", 2, 2, false, false, enc::lui(2, 0x1234)},
        {"a lui of another register does not", 2, 2, false, true, enc::lui(3, 0x1234)},
    };
    for (const constant_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words = {enc::lui(c.reg, target >> 16)};
        words.insert(words.end(), c.gap, enc::nop);
        if (c.gap > 0) words[1] = c.gap_word;
        words.push_back(c.use_ori ? enc::ori(c.reg, c.reg, target & 0xFFFF)
                                  : enc::addiu(c.reg, c.reg, static_cast<std::int16_t>(target & 0xFFFF)));
        words.insert(words.end(), {enc::jr_ra, enc::nop});
        words.resize(0x800 / 4, enc::invalid);
        words.insert(words.end(), {enc::nop, enc::jr_ra, enc::nop});
        const scan_result scan = scan_code(program(words), {}, {});
        EXPECT_EQ(scan.entries.count(target), c.found ? 1u : 0u);
        EXPECT_EQ(is_code(scan, target), c.found);
    }
}

TEST(ScanCandidates, AddressConstantWindowShrinksAfterAReturn)
{
    // lui v0 then jr ra; a second routine (reached by a seed) continues right after and holds the
    // addiu at `at` bytes from the lui.
    constexpr std::uint32_t target = base + 0x400;
    for (const auto& [at, found] : {std::pair{36u, true}, std::pair{44u, false}}) {
        SCOPED_TRACE(at);
        std::vector<std::uint32_t> words = {enc::lui(2, target >> 16), enc::jr_ra, enc::nop};
        words.resize(at / 4, enc::nop);
        words.insert(words.end(), {enc::addiu(2, 2, target & 0xFFFF), enc::jr_ra, enc::nop});
        words.resize(0x400 / 4, enc::invalid);
        words.insert(words.end(), {enc::jr_ra, enc::nop});
        const scan_result scan = scan_code(program(words), {base + 12}, {});
        EXPECT_EQ(scan.entries.count(target), found ? 1u : 0u);
    }
}

TEST(ScanCandidates, CodeTablesBehindAComputedJump)
{
    // t0 = table base, t1 = index << 3, jr (t0 + t1): a table of two-word code cases.
    constexpr std::uint32_t table = base + 64;
    const bool orders[] = {true, false};
    for (const bool base_first : orders) {
        SCOPED_TRACE(base_first);
        std::vector<std::uint32_t> words = {
            enc::lui(8, table >> 16),
            enc::sll(9, 4, 3),
            enc::addiu(8, 8, table & 0xFFFF),
            base_first ? enc::addu(10, 8, 9) : enc::addu(10, 9, 8),
            enc::jr(10),
            enc::nop,
        };
        words.resize(16, enc::invalid);
        words.insert(words.end(), {enc::j(base + 88), enc::addiu(2, 0, 1), enc::j(base + 88), enc::addiu(2, 0, 2),
                                   enc::j(base + 88), enc::addiu(2, 0, 3), enc::jr_ra, enc::nop});
        const scan_result scan = scan_code(program(words), {}, {});
        for (const std::uint32_t off : {64u, 72u, 80u, 88u}) EXPECT_EQ(scan.entries.count(base + off), 1u) << off;
        EXPECT_EQ(scan.entries.count(base + 68), 0u);  // a delay slot, not a case
        for (std::uint32_t off = 64; off < 96; off += 4) EXPECT_TRUE(is_code(scan, base + off)) << off;
    }
}

TEST(ScanCandidates, CodeTableScaleAndTheJumpRegister)
{
    // jr (base + index << sa) over four cases 64 bytes apart, each "j done; nop" and padding,
    // then done: jr ra. The sll's sa gives the candidate stride, clamped to 4..64 bytes; the table
    // is examined for at most 64 strides.
    constexpr std::uint32_t table = base + 0x100;
    struct scale_case {
        const char* name;
        std::uint32_t sa;
        std::uint32_t jump_reg;
        offsets entries;     // offsets from the table that must be entries (0 is also an address constant)
        offsets no_entries;  // and those that must not
    };
    const scale_case cases[] = {
        {"sa 7 counts as 6", 7, 10, {0, 64, 128, 192, 256}, {32}},
        {"sa 5", 5, 10, {0, 32, 64, 96, 256}, {16}},
        {"sa 1 counts as 2: every word up to the limit", 1, 10, {0, 4, 128, 252, 256}, {}},
        {"sa 0 counts as 2", 0, 10, {0, 4, 128, 256}, {}},
        {"a jump through ra is no table", 6, 31, {0}, {64, 128, 192, 256}},
    };
    for (const scale_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t sum_reg = c.jump_reg;
        std::vector<std::uint32_t> words = {
            enc::lui(8, table >> 16), enc::sll(9, 4, c.sa), enc::addiu(8, 8, table & 0xFFFF),
            enc::addu(sum_reg, 8, 9), enc::jr(sum_reg), enc::nop,
        };
        words.resize(0x100 / 4, enc::invalid);
        for (int k = 0; k < 4; ++k) {
            words.insert(words.end(), {enc::j(table + 256), enc::nop});
            words.resize(words.size() + 14, enc::nop);
        }
        words.insert(words.end(), {enc::jr_ra, enc::nop});
        const scan_result scan = scan_code(program(words), {}, {});
        for (const std::uint32_t off : c.entries) EXPECT_EQ(scan.entries.count(table + off), 1u) << off;
        for (const std::uint32_t off : c.no_entries) EXPECT_EQ(scan.entries.count(table + off), 0u) << off;
    }
}

TEST(ScanCandidates, CodeTableEndsAtAnInvalidWord)
{
    // A table of words (scale 4 bytes) whose examination stops at the invalid word at 8: the
    // code at 12 behind it is no case.
    constexpr std::uint32_t table = base + 0x40;
    std::vector<std::uint32_t> words = {
        enc::lui(8, table >> 16), enc::sll(9, 4, 2), enc::addiu(8, 8, table & 0xFFFF),
        enc::addu(10, 8, 9),      enc::jr(10),       enc::nop,
    };
    words.resize(0x40 / 4, enc::invalid);
    words.insert(words.end(), {enc::j(table + 16), enc::nop, enc::invalid, enc::nop, enc::jr_ra, enc::nop});
    const scan_result scan = scan_code(program(words), {}, {});
    EXPECT_EQ(scan.entries.count(table), 1u);
    EXPECT_EQ(scan.entries.count(table + 12), 0u);
    EXPECT_EQ(scan.entries.count(table + 16), 0u);
    EXPECT_EQ(scan.rejected.count(table + 8), 1u);
}

TEST(ScanCandidates, BothSourcesOfTheSumAreTriedAsTableBase)
{
    // jr (t0 + t1) where both t0 and t1 hold a table address: each table gives its words.
    constexpr std::uint32_t first = base + 0x40, second = base + 0x60;
    std::vector<std::uint32_t> words = {
        enc::lui(8, first >> 16),  enc::addiu(8, 8, first & 0xFFFF), enc::lui(9, second >> 16),
        enc::addiu(9, 9, second & 0xFFFF), enc::addu(10, 8, 9), enc::jr(10), enc::nop,
    };
    words.resize(0x40 / 4, enc::invalid);
    words.insert(words.end(), {enc::nop, enc::nop, enc::jr_ra, enc::nop});
    words.resize(0x60 / 4, enc::invalid);
    words.insert(words.end(), {enc::nop, enc::nop, enc::jr_ra, enc::nop});
    const scan_result scan = scan_code(program(words), {}, {});
    for (const std::uint32_t table : {first, second})
        for (const std::uint32_t off : {0u, 4u, 8u}) EXPECT_EQ(scan.entries.count(table + off), 1u) << table + off;
}

TEST(ScanCandidates, RejectionsAreThoseOfTheLastPass)
{
    // The routine at 24 runs into an invalid word and is rejected in the first pass; the routine
    // at 8, accepted in that pass, calls it, so it is an entry by the second pass and no
    // candidate any more.
    memory_image image = program({enc::jr_ra, enc::nop, enc::jal(base + 24), enc::nop, enc::jr_ra, enc::nop,
                                  enc::nop, enc::invalid});
    add_data(image, {base + 8, base + 24});
    const scan_result scan = scan_code(image, {}, {});
    EXPECT_EQ(relative(scan.entries), (offsets{0, 8, 16, 24}));
    EXPECT_EQ(relative(scan.functions), (offsets{0, 24}));
    EXPECT_TRUE(scan.rejected.empty());
}

TEST(ScanCandidates, AtMostEightPasses)
{
    // Ten routines, each holding the address of the next: every pass finds one more.
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 10; ++i) {
        const std::uint32_t next = base + (i + 1) * 16;
        words.insert(words.end(), {enc::lui(2, next >> 16), enc::addiu(2, 2, next & 0xFFFF), enc::jr_ra, enc::nop});
    }
    words.insert(words.end(), {enc::jr_ra, enc::nop});
    const scan_result scan = scan_code(program(words), {}, {});
    for (std::uint32_t i = 0; i <= 10; ++i) EXPECT_EQ(is_code(scan, base + i * 16), i <= 8) << i;
}

TEST(ScanCandidates, DataWordsPastTheTopOfTheAddressSpaceAreNotReadAtLowAddresses)
{
    // A segment at 0xFFFFFFFE runs 6 bytes past the top. Its second word would wrap to address 2,
    // where a segment at 0 holds a pointer to an unreached routine; that segment's own words
    // (at 0 and 4) are not that pointer.
    memory_image image = program({enc::jr_ra, enc::nop, enc::nop, enc::jr_ra, enc::nop});
    image.segments.push_back(segment{0, {0, 0, 0x08, 0x00, 0x10, 0x00, 0, 0}, false});
    image.segments.push_back(segment{0xFFFFFFFEu, std::vector<std::uint8_t>(8, 0), false});
    const scan_result scan = scan_code(image, {}, {});
    EXPECT_EQ(relative(scan.entries), offsets{0});
    EXPECT_FALSE(is_code(scan, base + 8));
}

TEST(ScanCandidates, CandidateMayJumpToAnotherCandidateOfItsPass)
{
    // The candidate at 8 jumps to 20, which is itself a candidate of the same pass: both are
    // accepted on their own walks, whatever order they come in.
    memory_image image = program({enc::jr_ra, enc::nop, enc::j(base + 20), enc::nop, enc::invalid, enc::nop,
                                  enc::jr_ra, enc::nop});
    add_data(image, {base + 8, base + 20});
    const scan_result scan = scan_code(image, {}, {});
    EXPECT_EQ(relative(scan.entries), (offsets{0, 8, 20}));
    EXPECT_TRUE(scan.rejected.empty());
}

// A program built by the cross compiler: handlers reached only through a table of pointers, a
// callback stored in data, and switch cases reached only through a jump table.
TEST(ScanRealProgram, FindsCodeReachedOnlyThroughPointersWithoutSymbols)
{
    const memory_image with_symbols = load_elf(test_support::fixture("discovery_pointers.elf").string());
    ASSERT_FALSE(with_symbols.symbols.empty());
    memory_image image = with_symbols;
    image.symbols.clear();
    const scan_result scan = scan_code(image, {}, {});
    std::uint32_t classify = 0, start = 0;
    for (const auto& [address, name] : with_symbols.symbols) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(scan.entries.count(address));
        EXPECT_TRUE(is_code(scan, address));
        if (name == "classify") classify = address;
        if (name == "_start") start = address;
    }
    ASSERT_NE(classify, 0u);
    ASSERT_LT(classify, start);
    for (std::uint32_t a = classify; a < start; a += 4) EXPECT_TRUE(is_code(scan, a)) << std::hex << a;
    EXPECT_TRUE(scan.functions.count(with_symbols.entry));
}

TEST(ScanRealProgram, SampleIsScannedWithEveryFunctionSymbolAsCode)
{
    const memory_image image = load_elf(PS2_SAMPLE_ELF);
    const scan_result scan = scan_code(image, {}, {});
    for (const auto& [address, name] : image.symbols) {
        EXPECT_TRUE(scan.functions.count(address)) << name;
        EXPECT_TRUE(is_code(scan, address)) << name;
    }
    EXPECT_GT(count_code_words(scan), 100u);
}

}  // namespace

namespace {

TEST(ScanWalk, CodeFlagsFollowTheExecutableSegmentsNotTheDistanceBetweenThem)
{
    memory_image image = program({enc::jr_ra, enc::nop});
    image.segments.push_back(segment{0xFFFFF000u, words_le({enc::jr_ra, enc::nop}), true});
    const scan_result scan = scan_code(image, {0xFFFFF000u}, {});
    EXPECT_EQ(scan.code_begin, base);
    EXPECT_EQ(scan.code_end, 0xFFFFF008u);
    EXPECT_EQ(scan.code, (std::vector<code_span>{{base, {1, 1}}, {0xFFFFF000u, {1, 1}}}));
    EXPECT_EQ(count_code_words(scan), 4u);
    EXPECT_TRUE(is_code(scan, 0xFFFFF004u));
    EXPECT_FALSE(is_code(scan, 0x80000000u));
    EXPECT_EQ(scan.entries, (std::set<std::uint32_t>{base, 0xFFFFF000u}));
}

TEST(ScanWords, KeptWordsAreTheImageWordsDecoded)
{
    // Code, an invalid word, a second executable segment overlapping the first (the first one
    // wins where both hold a word) and holding only half of the word after it (read as 0), and a
    // third one past a gap.
    memory_image image = program({enc::nop, enc::jal(base + 16), enc::nop, enc::invalid, enc::jr_ra, enc::nop});
    image.segments.push_back(segment{base + 20, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, true});
    image.segments.push_back(segment{base + 32, words_le({enc::jr_ra}), true});
    scan_result scan = scan_code(image, {}, {});
    std::vector<instruction> walked;
    for_each_code_instruction(scan, image, [&](const instruction& insn) { walked.push_back(insn); });
    std::vector<std::uint32_t> expected_code;
    for_each_code_word(scan, [&](std::uint32_t a) { expected_code.push_back(a); });
    ASSERT_EQ(walked.size(), expected_code.size());
    for (std::size_t k = 0; k < walked.size(); ++k)
        EXPECT_EQ(walked[k].address, expected_code[k]);
    for (std::uint32_t a = base - 8; a < base + 36; a += 4) {
        const instruction read = decode_instruction(read_word(image, a).value_or(0), a);
        const instruction kept = run_instruction(scan, image, a);
        EXPECT_EQ(kept.address, a);
        EXPECT_EQ(kept.word, read.word) << std::hex << a;
        EXPECT_EQ(kept.kind, read.kind) << std::hex << a;
    }
    for (const instruction& insn : walked)
        EXPECT_EQ(insn.word, read_word(image, insn.address).value_or(0)) << std::hex << insn.address;

    // Flags set by hand drop the kept words: the words are read from the image again.
    image.segments.front().bytes[0] = 0x08;  // nop becomes jr zero
    set_code_flags(scan, {1, 1, 1, 0, 1, 1});
    EXPECT_EQ(run_instruction(scan, image, base).kind, decode_instruction(0x00000008u, base).kind);
    walked.clear();
    for_each_code_instruction(scan, image, [&](const instruction& insn) { walked.push_back(insn); });
    ASSERT_EQ(walked.size(), 5u);
    EXPECT_EQ(walked.front().word, 0x00000008u);
}

TEST(ScanWalk, EmptySegmentsBeforeTheCodeChangeNothing)
{
    // A prologue reached only through a data word, and a function after a return: every pass
    // looks at the segments.
    const std::vector<std::uint32_t> words = {enc::jr_ra, enc::nop, 0x27BDFFF0u, enc::jr_ra, enc::nop};
    const memory_image plain = program(words);
    memory_image padded;
    padded.entry = base;
    for (int i = 0; i < 4095; ++i) padded.segments.push_back(segment{static_cast<std::uint32_t>(i * 4), {}, i % 2 == 0});
    padded.segments.push_back(plain.segments.front());
    padded.segments.push_back(segment{data_base, words_le({base + 8}), false});
    memory_image with_data = plain;
    with_data.segments.push_back(padded.segments.back());
    const scan_result expected = scan_code(with_data, {}, {});
    const scan_result scan = scan_code(padded, {}, {});
    EXPECT_EQ(scan.code, expected.code);
    EXPECT_EQ(scan.entries, expected.entries);
    EXPECT_EQ(scan.functions, expected.functions);
    EXPECT_EQ(count_code_words(scan), 5u);
}

}  // namespace
