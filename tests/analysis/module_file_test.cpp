/*
 * Exercises parse_module_file on module files built in memory by build_snr2, often with one header
 * word overwritten through put_word. The tests cover refusal of headers whose sizes or tables
 * leave the file, and the cut of the stored name to an identifier. They also cover the text range
 * and the link sites read from both the delta stream and the relocation table. Further checks
 * cover the scan seeds those sites produce and the memory image built by image_from_module. A
 * final sweep truncates and corrupts every header word and checks that the parser never throws.
 */
#include "analysis/module_file.hpp"

#include <gtest/gtest.h>

#include "support/discovery_words.hpp"
#include "support/snr2_writer.hpp"

namespace enc = test_support::enc;
using test_support::build_snr2;
using test_support::put_word;
using test_support::snr2_module;

namespace {

using bytes = std::vector<std::uint8_t>;

// Builds an absolute delta record: the type byte, then the offset in little-endian order. For
// example, delta_abs(1, 0x40) gives 01 40 00 00 00.
std::vector<std::uint8_t> delta_abs(std::uint8_t type, std::uint32_t offset)
{
    std::vector<std::uint8_t> record = {type};
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    return record;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares only kind, linked and value, the fields these tests check.
bool same_site(const link_site& a, const link_site& b)
{
    return a.kind == b.kind && a.linked == b.linked && a.value == b.value;
}

TEST(ModuleFile, RejectsFilesThatAreNoModules)
{
    const bytes good = build_snr2({.code = {enc::jr_ra, enc::nop}, .name = "x", .delta = {0x04}});
    ASSERT_TRUE(parse_module_file(good));
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    struct reject_case {
        const char* name;
        std::size_t field;
        std::uint32_t value;
    };
    // Each case corrupts one header word of an otherwise valid module. A delta offset equal to the
    // file size leaves no record to read. Offsets near 0xFFFFFFFF would pass an end check that
    // adds the table size in 32 bits, since 0xFFFFFFF8 + 8 wraps to 0, so they must still be
    // refused.
    const reject_case cases[] = {
        {"wrong magic", 0, 0x32524E54},
        {"image larger than the file", test_support::snr2_image_size, size + 1},
        {"delta stream at the image end", test_support::snr2_delta_offset, size},
        {"relocation table past the image", test_support::snr2_reloc_count, 100},
        {"relocation table offset wraps", test_support::snr2_reloc_offset, 0xFFFFFFF8u},
        {"relocation count wraps when multiplied", test_support::snr2_reloc_count, 0x15555556u},
        {"symbol table past the image", test_support::snr2_symbol_count, 100},
        {"symbol table offset wraps", test_support::snr2_symbol_offset, 0xFFFFFFFCu},
    };
    for (const reject_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = good;
        put_word(file, c.field, c.value);
        EXPECT_FALSE(parse_module_file(file));
    }
    // 63 bytes cannot hold the header words, which reach offset 64; an empty buffer is refused as
    // well.
    EXPECT_FALSE(parse_module_file(bytes(good.begin(), good.begin() + 63)));
    EXPECT_FALSE(parse_module_file(bytes{}));
}

TEST(ModuleFile, NamesAreCutToIdentifiers)
{
    struct name_case {
        std::string stored;
        const char* name;
    };
    // The stored name is cut after the last '/' or '\\' and its extension is dropped. Any other
    // byte outside identifier characters becomes '_': "x-y" gives "x_y", and the single byte 0xE9
    // gives one underscore. When nothing is left, as with ".hidden" or "dir\\", the name falls
    // back to "module".
    const name_case cases[] = {
        {"", "module"},          {"d:\\obj\\menu.rel", "menu"}, {"a/b/x-y.z", "x_y"},
        {".hidden", "module"},   {"battle", "battle"},          {"dir\\", "module"},
        {"sub/b\xe9te.o", "b_te"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto m = parse_module_file(build_snr2({.code = {enc::nop}, .name = c.stored}));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, c.name);
    }
    // A name offset at or past the file's end, or a name running to the end without a zero.
    bytes file = build_snr2({.code = {enc::nop}});
    put_word(file, test_support::snr2_name_offset, static_cast<std::uint32_t>(file.size()));
    EXPECT_EQ(parse_module_file(file)->name, "module");
    // The appended bytes end the file as "ab.cd" with no zero. The name offset then points at
    // "cd", which is read up to the file end.
    file.insert(file.end(), {'a', 'b', '.'});
    file.insert(file.end(), {'c', 'd'});
    // The image size grows with the file so the name lies inside the image.
    put_word(file, test_support::snr2_image_size, static_cast<std::uint32_t>(file.size()));
    put_word(file, test_support::snr2_name_offset, static_cast<std::uint32_t>(file.size() - 2));
    EXPECT_EQ(parse_module_file(file)->name, "cd");
}

TEST(ModuleFile, TextRangeStartsAtTheFirstNonZeroWordAndEndsAtTheTables)
{
    struct text_case {
        const char* name;
        snr2_module module;
        std::size_t pad;  // bytes appended to the file and the image
        std::uint32_t begin, end;
    };
    // Module code starts at offset 64. With code {0, 0, jr, nop} the two zero words are skipped,
    // so text starts at 72 and runs to 80. A relocation table or name stored after the code ends
    // the text where it begins. A table lying right at 64 does not end the range, which then runs
    // to the image end at 76. With two pad bytes the image is 74 bytes long while the search for a
    // non-zero word stops at 76, so begin exceeds end.
    const text_case cases[] = {
        {"first non-zero word", {.code = {0, 0, enc::jr_ra, enc::nop}}, 0, 72, 80},
        {"ends at the relocation table",
         {.code = {enc::jr_ra, enc::nop}, .relocations = {{64, 4, 0, 0}}}, 0, 64, 72},
        {"ends at the name", {.code = {enc::jr_ra, enc::nop}, .name = "m"}, 0, 64, 72},
        {"no code at all: the header-only image", {}, 0, 64, 64},
        {"a table at the text start does not end it", {.relocations = {{64, 4, 0, 0}}}, 0, 64, 76},
        {"only zero words: starts at the image end", {.code = {0, 0}}, 0, 72, 72},
        {"only zero words and a ragged end", {.code = {0, 0}}, 2, 76, 74},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = build_snr2(c.module);
        // Padding the file and then writing its size as the image size gives an image whose length
        // need not be a multiple of four.
        file.resize(file.size() + c.pad, 0);
        put_word(file, test_support::snr2_image_size, static_cast<std::uint32_t>(file.size()));
        const auto m = parse_module_file(file);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->text_begin, c.begin);
        EXPECT_EQ(m->text_end, c.end);
    }
}

TEST(ModuleFile, DeltaStreamSites)
{
    // 0x40: lui v0, 1   0x44: lui v1, 2   0x48: addiu v0, v0, -16   0x4C: jal 0x58   0x50: the word
    const std::vector<std::uint32_t> code = {enc::lui(2, 1), enc::lui(3, 2), enc::addiu(2, 2, -16), enc::jal(0x58),
                                             0x12345678, enc::jr_ra, enc::nop};
    struct delta_case {
        const char* name;
        bytes delta;
        link_sites sites;
        std::vector<std::uint32_t> seeds;
    };
    // A one-byte record places a site relative to the one before. After the hi16 at 0x40, 0x08
    // gives a lo16 at 0x48, 0x05 a hi16 at 0x44, and 0x04 a lo16 four bytes on. A hi16 value joins
    // its upper half with the signed lower half of the paired lo16: lui 1 with addiu -16 gives
    // 0x10000 - 16, and the data word 0x12345678 gives 0x5678. jal 0x58 holds 0x58 >> 2, which is
    // seeded back as offset 0x58.
    const delta_case cases[] = {
        {"hi16 pairs with the next lo16",
         concat({delta_abs(1, 0x40), {0x08}}),
         {{0x40, {link_kind::hi16, 0, 0x10000 - 16}}, {0x48, {link_kind::lo16, 0, 0}}},
         {}},
        {"two hi16 records share one lo16",
         concat({delta_abs(1, 0x40), {0x05, 0x04}}),
         {{0x40, {link_kind::hi16, 0, 0x10000 - 16}},
          {0x44, {link_kind::hi16, 0, 0x20000 - 16}},
          {0x48, {link_kind::lo16, 0, 0}}},
         {}},
        {"other records between hi16 and lo16 are passed over",
         concat({delta_abs(1, 0x40), {0x0E, 0x04}}),
         {{0x40, {link_kind::hi16, 0, 0x10000 + 0x5678}},
          {0x4C, {link_kind::jump26, 0, 0}},
          {0x50, {link_kind::lo16, 0, 0}}},
         {0x58}},
        {"hi16 without a later lo16 adds nothing", concat({delta_abs(3, 0x50), delta_abs(1, 0x40)}),
         {{0x50, {link_kind::word32, 0, 0}}}, {}},
        {"jump26 seeds the module offset its field encodes", delta_abs(2, 0x4C), {{0x4C, {link_kind::jump26, 0, 0}}},
         {0x58}},
        {"a zero absolute offset ends the stream", concat({delta_abs(3, 0x50), delta_abs(0, 0), delta_abs(0, 0x48)}),
         {{0x50, {link_kind::word32, 0, 0}}}, {}},
        {"a cut absolute record ends the stream", concat({delta_abs(3, 0x50), {0x00, 0x48, 0x00}}),
         {{0x50, {link_kind::word32, 0, 0}}}, {}},
        {"a hi16 beyond the file reads zero halves", concat({delta_abs(1, 0x7FFFFFF0u), delta_abs(0, 0x7FFFFFF8u)}),
         {{0x7FFFFFF0u, {link_kind::hi16, 0, 0}}, {0x7FFFFFF8u, {link_kind::lo16, 0, 0}}}, {}},
    };
    // The site count is compared first, so a hi16 left without a lo16, or records after the
    // stream's end, cannot hide as extra sites.
    for (const delta_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = parse_module_file(build_snr2({.code = code, .delta = c.delta}));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->sites.size(), c.sites.size());
        for (const auto& [offset, site] : c.sites) {
            ASSERT_TRUE(m->sites.count(offset)) << offset;
            EXPECT_TRUE(same_site(m->sites.at(offset), site)) << offset;
        }
        EXPECT_EQ(m->seeds, c.seeds);
    }
}

TEST(ModuleFile, RelocationsAreLinkedSitesAndSeedCalls)
{
    // Relocation types follow the MIPS ELF numbering: 2 is R_MIPS_32, 4 R_MIPS_26, 5 R_MIPS_HI16
    // and 6 R_MIPS_LO16. A seeding call yields its symbol's value plus the addend. Symbol 0 at
    // 0x60 plus 8 gives 0x68, symbol 3 at 0x70 minus 4 gives 0x6C, and symbol 2 at 0x60 plus 0x10
    // gives 0x70.
    const snr2_module module{
        .code = {enc::jal(0), enc::nop, enc::lui(2, 0), enc::addiu(2, 2, 0), 0, enc::jr_ra, enc::nop},
        .relocations = {{0x40, 4, 0, 8},    // call to symbol 0 (class 0) + 8: seeds 0x68
                        {0x44, 4, 1, 0},    // symbol class 1: a site, no seed
                        {0x48, 5, 2, 0},    // hi16 (symbol class 2)
                        {0x4C, 6, 3, 0},    // lo16
                        {0x50, 2, 0, 0},    // word32
                        {0x54, 3, 0, 0},    // R_MIPS_REL32: ignored
                        {0x58, 4, 9, 0},    // symbol index out of range: a site, no seed
                        {0x5C, 4, 3, -4},   // symbol class 2: seeds 0x6C
                        {0x60, 4, 2, 0x10}, // symbol class 3: seeds 0x70
                        {0x64, 4, 4, 0},    // symbol class 4: no seed
                        {0x6C, 4, 5, 0}},   // symbol class 0x12 (all eight bits count): no seed
        .symbols = {{0x60, 0}, {0x64, 1}, {0x60, 3}, {0x70, 2}, {0x74, 4}, {0x78, 0x12}},
        .delta = concat({delta_abs(2, 0x40), {0x07}}),  // jump26 at 0x40, then word32 at 0x44
        .seed_a = 0x48,
        .seed_b = 0,
    };
    const auto m = parse_module_file(build_snr2(module));
    ASSERT_TRUE(m);
    // A relocation wins over a delta record at the same offset. 0x44 is a word32 in the delta
    // stream but a linked jump26 here, and 0x40 turns from linked 0 to linked 1.
    const link_sites expected = {
        {0x40, {link_kind::jump26, 1, 0}}, {0x44, {link_kind::jump26, 1, 0}}, {0x48, {link_kind::hi16, 1, 0}},
        {0x4C, {link_kind::lo16, 1, 0}},   {0x50, {link_kind::word32, 1, 0}}, {0x58, {link_kind::jump26, 1, 0}},
        {0x5C, {link_kind::jump26, 1, 0}}, {0x60, {link_kind::jump26, 1, 0}}, {0x64, {link_kind::jump26, 1, 0}},
        {0x6C, {link_kind::jump26, 1, 0}},
    };
    ASSERT_EQ(m->sites.size(), expected.size());
    for (const auto& [offset, site] : expected) EXPECT_TRUE(same_site(m->sites.at(offset), site)) << offset;
    // Header seed, then the delta stream's jump (jal 0 encodes offset 0), then relocated calls.
    EXPECT_EQ(m->seeds, (std::vector<std::uint32_t>{0x48, 0x0, 0x68, 0x6C, 0x70}));
    // Only the jump26 offsets remain; the hi16, lo16 and word32 sites at 0x48, 0x4C and 0x50 fall
    // away.
    EXPECT_EQ(collect_linked_jumps(m->sites), (std::set<std::uint32_t>{0x40, 0x44, 0x58, 0x5C, 0x60, 0x64, 0x6C}));
}

TEST(ModuleFile, ImageIsTheFileCutToTheImageSize)
{
    bytes file = build_snr2({.code = {enc::jr_ra, enc::nop, 0xAAAAAAAA}, .seed_a = 0x40, .seed_b = 0x44});
    // An image size of 0x48 ends the image just before the word 0xAAAAAAAA at 0x48. That word
    // stays in the file but not in m->bytes.
    put_word(file, test_support::snr2_image_size, 0x48);
    const auto m = parse_module_file(file);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size, 0x48u);
    EXPECT_EQ(m->base, 0u);
    EXPECT_EQ(m->bytes, bytes(file.begin(), file.begin() + 0x48));
    EXPECT_EQ(m->seeds, (std::vector<std::uint32_t>{0x40, 0x44}));

    // The module becomes one executable segment at address 0 with entry 0, carrying the module's
    // text range unchanged.
    const memory_image image = image_from_module(*m);
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].address, 0u);
    EXPECT_TRUE(image.segments[0].executable);
    EXPECT_EQ(image.segments[0].bytes, m->bytes);
    EXPECT_EQ(image.entry, 0u);
    EXPECT_EQ(image.text_begin, m->text_begin);
    EXPECT_EQ(image.text_end, m->text_end);
}

// Every length of a module with all its tables, and lying values in every header word: the
// parser must stay inside the buffer (checked under the sanitizers) and never throw.
TEST(ModuleFile, TruncatedAndLyingHeadersStayInsideTheFile)
{
    const bytes good = build_snr2({.code = {enc::jal(0x40), enc::nop, enc::jr_ra, enc::nop},
                                   .relocations = {{0x40, 4, 0, 0}, {0x48, 5, 0, 0}},
                                   .symbols = {{0x40, 0}},
                                   .name = "mod.rel",
                                   .delta = concat({delta_abs(1, 0x40), {0x08, 0x06}})});
    // n runs from 0 to the full length, so every header and table boundary is cut once. The resize
    // keeps the buffer at exactly n bytes after the header write.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        put_word(cut, test_support::snr2_image_size, static_cast<std::uint32_t>(n));
        cut.resize(n);
        EXPECT_NO_THROW(parse_module_file(cut)) << n;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    // Word 0 is left intact so the parse gets past the magic check. The values straddle zero, the
    // 64-byte header, the file size and the sign bit.
    for (std::size_t field = 4; field < 64; field += 4)
        for (const std::uint32_t value : {0u, 1u, 3u, 63u, 64u, size - 5, size - 1, size, 0x80000000u, 0xFFFFFFFFu}) {
            bytes file = good;
            put_word(file, field, value);
            EXPECT_NO_THROW(parse_module_file(file)) << field << " " << value;
        }
}

}  // namespace
