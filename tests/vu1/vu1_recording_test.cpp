/*
 * Tests the recording side of VU1 translation. Program keys are hashed over the pairs of a walked
 * extent, so bytes outside the program do not change the key. Recording file names are parsed into
 * and formatted from a key plus a start. Program files load into a fixed 16384-byte image. Jump
 * targets are the return points and constant pair addresses found in given pairs. The key tests
 * first walk the extent with program_extent, then hash exactly those pairs.
 */
#include "vu1/recording.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/vu1_image.hpp"

namespace {

using namespace vu1_image;
namespace ts = test_support;

// A zero image whose pair 0 carries the E bit: the program {0x0000, 0x0008}.
std::vector<std::uint8_t> ending_image()
{
    std::vector<std::uint8_t> bytes(memory_size, 0);
    bytes[7] = 0x40;
    return bytes;
}

TEST(ProgramKey, MatchesIndependentlyComputedFnv1aValues)
{
    const std::vector<std::uint8_t> bytes = ending_image();
    const vu1::extent pairs{0x0, 0x8};
    // FNV-1a over "offset, lower, upper" of both pairs, seeded with the basis XOR start.
    EXPECT_EQ(vu1::program_key(bytes, 0, pairs), 0x2844FB6CF143194Dull);
    // The seed takes the start as named, unmasked: 0x4000 walks the same pairs as 0.
    EXPECT_EQ(vu1::program_key(bytes, 0x4000, pairs), 0x1293EAC76BDB594Dull);
    // The walk masks its start, so 0x4000 covers the same two pairs as 0 even though the keys
    // above differ.
    EXPECT_EQ(vu1::program_extent(bytes, vu1::micro_mask, 0x4000), pairs);
}

TEST(ProgramKey, DependsOnEveryWordOfEveryPair)
{
    image m;
    m.end_at(0x20);
    const vu1::extent pairs = vu1::program_extent(m.bytes, vu1::micro_mask, 0x20);
    const std::uint64_t key = vu1::program_key(m.bytes, 0x20, pairs);
    // The flipped bytes sit at both word positions of pair 0x20 and at both ends of pair 0x28, the
    // E-bit pair and its delay slot.
    for (const std::uint32_t byte : {0x20u, 0x24u, 0x28u, 0x2Fu}) {
        // Each flip works on a fresh copy, so only one byte differs from the original program at a
        // time.
        image changed = m;
        changed.bytes[byte] ^= 0x01;
        EXPECT_NE(vu1::program_key(changed.bytes, 0x20, pairs), key) << byte;
    }
    // A byte outside the program leaves the key alone.
    image outside = m;
    outside.bytes[0x30] ^= 0x01;
    EXPECT_EQ(vu1::program_key(outside.bytes, 0x20, pairs), key);
}

TEST(RecordingName, AcceptsHexKeyAndStartAndPassesOverOthers)
{
    // accepted says whether the name must parse; key and start are compared only when it does.
    struct name_case {
        std::string file;
        bool accepted;
        std::uint64_t key;
        std::uint32_t start;
    };
    // Accepted names hold a hex key, an underscore, a hex start, optional further text and a
    // lower-case .bin suffix, and hex digits of either case parse. A key that overflows 64 bits, a
    // start that overflows 32 bits, an empty or missing start and any other extension are refused.
    const std::vector<name_case> cases = {
        {"0123_10.bin", true, 0x123, 0x10},
        {"0123_10_old.bin", true, 0x123, 0x10},
        {"FEDCBA9876543210_3FF8.bin", true, 0xFEDCBA9876543210ull, 0x3FF8},
        {"abcdef_1a8.bin", true, 0xABCDEF, 0x1A8},
        {"notes.bin", false, 0, 0},
        {"0123.bin", false, 0, 0},
        {"0123_10.txt", false, 0, 0},
        {"0123_10.BIN", false, 0, 0},
        {"0123_.bin", false, 0, 0},
        {"10000000000000000_10.bin", false, 0, 0},
        {"0123_100000000.bin", false, 0, 0},
    };
    for (const name_case &c : cases) {
        const auto name = vu1::parse_recording_name(c.file);
        // ASSERT stops at the first wrong acceptance, since the checks below read through the
        // optional.
        ASSERT_EQ(name.has_value(), c.accepted) << c.file;
        if (!name) continue;
        EXPECT_EQ(name->key, c.key) << c.file;
        EXPECT_EQ(name->start, c.start) << c.file;
    }
    // Formatting pads the key to 16 and the start to 4 hex digits, a form the parser above accepts
    // back.
    EXPECT_EQ(vu1::recording_file_name(0x123, 0x10), "0000000000000123_0010.bin");
}

TEST(LoadProgramImage, ZeroFillsShortFilesAndCutsLongOnes)
{
    const auto dir = ts::fresh_dir("vu1_load_image");
    std::vector<std::uint8_t> short_file(100, 0xAB);
    std::vector<std::uint8_t> long_file(20000);
    // Bytes of i * 7 cut to eight bits vary along the file, so a copy taken from the wrong
    // position shows as a mismatch.
    for (std::size_t i = 0; i < long_file.size(); ++i) long_file[i] = static_cast<std::uint8_t>(i * 7);
    ts::write_bytes(dir / "short.bin", short_file);
    ts::write_bytes(dir / "long.bin", long_file);

    // A 100-byte file fills the front of the image and the rest up to 16384 bytes is zero.
    const auto short_image = vu1::load_program_image(dir / "short.bin");
    ASSERT_EQ(short_image.size(), 16384u);
    EXPECT_EQ(short_image[99], 0xAB);
    EXPECT_EQ(short_image[100], 0);
    EXPECT_EQ(short_image[16383], 0);

    const auto long_image = vu1::load_program_image(dir / "long.bin");
    // A 20000-byte file is cut to its first 16384 bytes.
    EXPECT_EQ(long_image, std::vector<std::uint8_t>(long_file.begin(), long_file.begin() + 16384));

    // A missing file yields an all-zero image rather than an error.
    EXPECT_EQ(vu1::load_program_image(dir / "missing.bin"), std::vector<std::uint8_t>(16384, 0));
}

TEST(CollectJumpTargets, FindsReturnPointsAndConstantPairAddresses)
{
    struct target_case {
        std::string name;
        std::uint32_t offset;
        std::uint32_t lower;
        std::uint32_t upper;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<target_case> cases = {
        {"bal returns after its delay slot", 0x100, bal(15, 0x100, 0x200), upper_nop, {0x110}},
        {"bal at the top wraps", 0x3FF0, bal(15, 0x3FF0, 0x200), upper_nop, {0x0}},
        {"jalr returns after its delay slot", 0x100, jalr(15, 2), upper_nop, {0x110}},
        {"iaddiu from vi00", 0x100, iaddiu(3, 0, 0x25), upper_nop, {0x128}},
        {"iaddiu ignores the top immediate bits", 0x100, iaddiu(3, 0, 0x7825), upper_nop, {0x128}},
        {"iaddiu from another register", 0x100, iaddiu(3, 1, 0x25), upper_nop, {}},
        {"i bit hides bal", 0x100, bal(15, 0x100, 0x200), upper_nop | i_bit, {}},
        {"i bit hides iaddiu", 0x100, iaddiu(3, 0, 0x25), upper_nop | i_bit, {}},
    };
    for (const target_case &c : cases) {
        vu1::recorded_program program{0, c.offset, std::vector<std::uint8_t>(memory_size, 0)};
        image m;
        m.set(c.offset, c.lower, c.upper);
        program.image = m.bytes;
        // Only the offsets passed are scanned, here the case's single pair; the set returns
        // targets in ascending order.
        const std::set<std::uint32_t> found = vu1::collect_jump_targets(program, {c.offset});
        EXPECT_EQ(std::vector<std::uint32_t>(found.begin(), found.end()), c.expected) << c.name;
    }
}

}  // namespace
