/*
 * Checks vu1::program_extent, the walk that collects the instruction pairs a VU1 micro program can
 * reach from a start offset, against hand-built images. It also checks how branch_target wraps and
 * how reads behave on short images. Each table case builds an image through the vu1_image helpers,
 * walks it from its start and compares the result with the full list of pair offsets in ascending
 * order. The cases cover delay slots after E bits and branches, wrap-around at the top of micro
 * memory, masking of the start, and the order in which pending starts are taken.
 */
#include "vu1/reachability.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/vu1_image.hpp"

namespace {

using namespace vu1_image;
using offsets = std::vector<std::uint32_t>;

// Every offset from first to last in steps of 8, both ends included; e.g. range(0x10, 0x38) gives
// 0x10, 0x18, 0x20, 0x28, 0x30 and 0x38.
offsets range(std::uint32_t first, std::uint32_t last)
{
    offsets result;
    for (std::uint32_t o = first; o <= last; o += 8) result.push_back(o);
    return result;
}

// Concatenates the parts in the order given, without sorting or removing duplicates, so callers
// list ranges in ascending order to match the walk's output.
offsets join(std::initializer_list<offsets> parts)
{
    offsets result;
    for (const offsets &part : parts) result.insert(result.end(), part.begin(), part.end());
    return result;
}

// One table row: build writes pairs into a fresh image, start is where the walk begins, and
// expected is the whole extent in ascending order.
struct walk_case {
    std::string name;
    std::function<void(image &)> build;
    std::uint32_t start;
    offsets expected;
};

TEST(ProgramExtent, WalksHandBuiltPairSequences)
{
    // In the misaligned-start case a fresh image has no pair that ends the walk, so starting at
    // 0x3FFC yields all 2048 offsets that lie 4 past a pair boundary, from 0x4 up to 0x3FFC.
    const std::vector<walk_case> cases = {
        {"e bit on the start pair keeps its delay slot", [](image &m) { m.end_at(0x100); }, 0x100, {0x100, 0x108}},
        {"e bit at the top wraps the delay slot to 0", [](image &m) { m.end_at(0x3FF8); }, 0x3FF8, {0x0000, 0x3FF8}},
        {"start is masked", [](image &m) { m.end_at(0x10); }, 0x4010, {0x10, 0x18}},
        {"a start between pairs walks offsets the same distance from them", [](image &) {}, 0x3FFC,
         range(0x4, 0x3FFC)},
        {"b to itself ends after its delay slot", [](image &m) { m.set(0, b(0, 0)); }, 0, {0x0, 0x8}},
        {"bal walks the return point and the target",
         [](image &m) {
             // BAL at 0x10 to 0x100: the walk goes on through its slot 0x18 to the E bit at 0x30
             // and that pair's slot 0x38, and separately walks 0x100 to the E bit at 0x110 plus
             // 0x118.
             m.set(0x10, bal(15, 0x10, 0x100));
             m.end_at(0x30);
             m.end_at(0x110);
         },
         0x10, join({range(0x10, 0x38), range(0x100, 0x118)})},
        {"jr ends the walk and adds no target", [](image &m) { m.set(0x20, jr(3)); }, 0x20, {0x20, 0x28}},
        {"jalr adds only its return point",
         [](image &m) {
             // The register value is unknown to the walk, so only the fall-through from 0x20 to
             // the E bit at 0x38 and its slot 0x40 is walked.
             m.set(0x20, jalr(15, 3));
             m.end_at(0x38);
         },
         0x20, range(0x20, 0x40)},
        {"ibne walks on and walks its target",
         [](image &m) {
             // A conditional branch is walked both ways: on to the E bit at 0x18 with slot 0x20,
             // and from its target 0x200, whose E bit ends that path at 0x208.
             m.set(0x0, ibne(1, 2, 0x0, 0x200));
             m.end_at(0x18);
             m.end_at(0x200);
         },
         0x0, join({range(0x0, 0x20), range(0x200, 0x208)})},
        {"i bit hides a branch but not the e bit",
         [](image &m) {
             m.set(0x40, b(0x40, 0x400), upper_nop | i_bit);
             m.end_at(0x50);
         },
         0x40, range(0x40, 0x58)},
        {"i bit with the e bit ends after the next pair",
         [](image &m) { m.set(0x40, b(0x40, 0x400), upper_nop | i_bit | e_bit); }, 0x40, {0x40, 0x48}},
        {"b in the delay slot of b is not followed",
         [](image &m) {
             // The B at 0 records 0x8 as its slot and continues at 0x100; the B sitting in that
             // slot is never followed, so 0x800 does not appear.
             m.set(0x0, b(0x0, 0x100));
             m.set(0x8, b(0x8, 0x800));
             m.end_at(0x100);
         },
         0x0, {0x0, 0x8, 0x100, 0x108}},
        {"a pair reached first as a delay slot is not examined again",
         [](image &m) {
             // IBEQ to 0x10 walks on through 0x8, whose B to 0x300 records 0x10 as its delay slot;
             // when the pending target 0x10 comes up it is already recorded, so no run from 0x10
             // toward 0x300 happens.
             m.set(0x0, ibeq(0, 0, 0x0, 0x10));
             m.set(0x8, b(0x8, 0x300));
             m.end_at(0x300);
         },
         0x0, {0x0, 0x8, 0x10, 0x300, 0x308}},
        {"the return point of bal is walked before its target",
         [](image &m) {
             // Walked first, the return point reaches the target as the delay slot of a B,
             // so the target's pair is recorded but not examined.
             m.set(0x0, bal(15, 0x0, 0x18));
             // This B's delay slot is 0x18, the BAL target, and its own target 0x300 ends at the E
             // bit there plus 0x308.
             m.set(0x10, b(0x10, 0x300));
             m.end_at(0x20);
             m.end_at(0x300);
         },
         0x0, {0x0, 0x8, 0x10, 0x18, 0x300, 0x308}},
        {"pending starts are taken last in, first out",
         [](image &m) {
             // The later target (0x200) is walked first and reaches the earlier one (0x208)
             // as the delay slot of a B.
             m.set(0x0, ibne(1, 2, 0x0, 0x208));
             // Targets are pushed 0x208 then 0x200. 0x200 comes off first, and its B records 0x208
             // as a slot, so the walk never runs on from 0x208 to the E bit at 0x210.
             m.set(0x8, ibne(1, 2, 0x8, 0x200));
             m.end_at(0x10);
             m.set(0x200, b(0x200, 0x400));
             m.end_at(0x210);
             m.end_at(0x400);
         },
         0x0, {0x0, 0x8, 0x10, 0x18, 0x200, 0x208, 0x400, 0x408}},
        {"wrap past the top while falling through",
         [](image &m) { m.end_at(0x8); }, 0x3FF0, {0x0, 0x8, 0x10, 0x3FF0, 0x3FF8}},
    };
    // Each case gets its own image, so pairs set by one case never leak into the next; the case
    // name tags any failure.
    for (const walk_case &c : cases) {
        image m;
        c.build(m);
        EXPECT_EQ(vu1::program_extent(m.bytes, vu1::micro_mask, c.start), c.expected) << c.name;
    }
}

TEST(ProgramExtent, ProgramWithoutEndCoversAllOfMicroMemoryOnce)
{
    image m;
    // A fresh image has no E bit and no branch, so the walk from 0x1230 runs forward, wraps
    // through 0 and yields each of the 2048 pairs exactly once.
    const vu1::extent pairs = vu1::program_extent(m.bytes, vu1::micro_mask, 0x1230);
    EXPECT_EQ(pairs, range(0, 0x3FF8));
}

TEST(ProgramExtent, BranchTargetsWrapWithTheMask)
{
    // From offset 0, immediate 0x7FF gives 0 and 0x7FE gives 0x3FF8; from 0x3FF8, 0x3FF gives
    // 0x1FF8, so every sum ends up inside micro memory.
    EXPECT_EQ(vu1::branch_target(0x40000000u | 0x7FF, 0x0, vu1::micro_mask), 0x0u);
    EXPECT_EQ(vu1::branch_target(0x40000000u | 0x7FE, 0x0, vu1::micro_mask), 0x3FF8u);
    EXPECT_EQ(vu1::branch_target(0x40000000u | 0x3FF, 0x3FF8, vu1::micro_mask), 0x1FF8u);
}

TEST(ProgramExtent, ShortImageReadsAsZeroInsteadOfPastItsEnd)
{
    const std::vector<std::uint8_t> small(16, 0);
    // The word at 0x3FFC lies far past the 16 bytes held, and it reads as zero.
    EXPECT_EQ(vu1::read_micro_word(small, vu1::micro_mask, 0x3FFC), 0u);
    // With mask 0x7 the next pair after 0 is 0 again, so the walk yields a single offset.
    EXPECT_EQ(vu1::program_extent(small, 0x7, 0).size(), 1u);
}

}  // namespace
