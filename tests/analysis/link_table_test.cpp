/*
 * Tests find_link_table and collect_linked_jumps. find_link_table looks through a memory image for
 * a link-table header naming 12-byte records, and turns the records of the first acceptable header
 * into link_sites keyed by code address. collect_linked_jumps picks the linked jump26 addresses
 * from those sites. The cases build images with program_with_data, lay out headers and records
 * with place, and check which headers are passed over: no or too many records, unreadable or
 * wrapping record ranges, and misaligned or short headers.
 */
#include "analysis/link_table.hpp"

#include <gtest/gtest.h>

#include "support/discovery_words.hpp"
#include "support/snr2_writer.hpp"

using test_support::link_records;
using test_support::link_table_header;

namespace {

constexpr std::uint32_t code_base = 0x100000;
constexpr std::uint32_t data_base = 0x200000;

using bytes = std::vector<std::uint8_t>;

// Code at code_base; a data segment holding `data` at data_base.
memory_image program_with_data(const bytes& data)
{
    memory_image image;
    image.segments.push_back(segment{code_base, bytes(0x100, 0), true});
    image.segments.push_back(segment{data_base, data, false});
    return image;
}

// Grows the buffer with zeros when the part ends beyond it, so headers and records can be placed
// at any offset in any order.
void place(bytes& data, std::size_t offset, const bytes& part)
{
    if (data.size() < offset + part.size()) data.resize(offset + part.size(), 0);
    std::copy(part.begin(), part.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Compares only kind, linked and value, the fields these tests set.
bool same_site(const link_site& a, const link_site& b)
{
    return a.kind == b.kind && a.linked == b.linked && a.value == b.value;
}

TEST(LinkTable, RecordsOfTheFirstAcceptableHeader)
{
    bytes data;
    place(data, 0x100, link_records({{code_base + 0x00, 4},
                                     {code_base + 0x04, 5},
                                     {code_base + 0x08, 6},
                                     {code_base + 0x0C, 2},          // R_MIPS_32: skipped
                                     {data_base + 0x10, 4},          // not executable: skipped
                                     {code_base + 0x10, 4},
                                     {code_base + 0x10, 0x105},      // a later record replaces; symbol bits ignored
                                     {code_base + 0x14, 7}}));
    place(data, 0x200, link_records({{code_base + 0x40, 4}}));
    // This header at offset 4 names the 8 records at data offset 0x100; it is the first acceptable
    // one, so the header at 0x80 is never used.
    place(data, 0x04, link_table_header(data_base + 0x100, 8));
    place(data, 0x80, link_table_header(data_base + 0x200, 1));  // a second table: never read
    const link_sites sites = find_link_table(program_with_data(data));
    // Record types 4, 5 and 6 give jump26, hi16 and lo16. The type-2 record, the type-7 record and
    // the data-segment address yield nothing, and 0x105 replaces the earlier type-4 record at
    // code_base+0x10 as hi16.
    const link_sites expected = {{code_base + 0x00, {link_kind::jump26, 1, 0}},
                                 {code_base + 0x04, {link_kind::hi16, 1, 0}},
                                 {code_base + 0x08, {link_kind::lo16, 1, 0}},
                                 {code_base + 0x10, {link_kind::hi16, 1, 0}}};
    ASSERT_EQ(sites.size(), expected.size());
    for (const auto& [address, site] : expected) EXPECT_TRUE(same_site(sites.at(address), site)) << address;
    // Only the jump26 site is a linked jump.
    EXPECT_EQ(collect_linked_jumps(sites), std::set<std::uint32_t>{code_base});
}

TEST(LinkTable, UnacceptableHeadersArePassedOver)
{
    const bytes one_record = link_records({{code_base + 0x20, 4}});
    struct header_case {
        const char* name;
        std::uint32_t address, count;
    };
    // 0x100000 records is the largest count accepted. The wrapping cases start near the top, where
    // the zero segment at 0xFFFFFF00 makes the first record word readable.
    const header_case cases[] = {
        {"no records", data_base + 0x300, 0},
        {"too many records", data_base + 0x300, 0x100001},
        {"records not readable", 0x50000000, 1},
        {"last record word not readable", data_base + 0x300, 2},
        {"records wrap past the address space", 0xFFFFFFF8u, 0x100000},
        // The first record word is readable at the top of the address space, and the last one
        // would be at 0x200008 if the sum wrapped.
        {"readable ends of records that wrap", 0xFFFFFFF0u, 0x2AAAD},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes data;
        place(data, 0x300, one_record);
        place(data, 0x00, link_table_header(c.address, c.count));
        // A zero-filled segment reaching the top of the address space.
        const auto image_of = [](const bytes& d) {
            memory_image image = program_with_data(d);
            image.segments.push_back(segment{0xFFFFFF00u, bytes(0x100, 0), false});
            return image;
        };
        // Alone it gives nothing; followed by a good header, the good one is used.
        EXPECT_TRUE(find_link_table(image_of(data)).empty());
        // The good header at 0x40 follows the rejected one at 0, so each case also shows that a
        // rejected header does not end the search.
        place(data, 0x40, link_table_header(data_base + 0x300, 1));
        const link_sites sites = find_link_table(image_of(data));
        ASSERT_EQ(sites.size(), 1u);
        EXPECT_EQ(sites.begin()->first, code_base + 0x20);
    }
}

TEST(LinkTable, LargestRecordCountIsAccepted)
{
    // 0x100000 records, all zero but the first: the header passes when the last word is readable.
    bytes data;
    // 0x100000 records of 12 bytes end exactly at the segment's end, 0x1000000 plus 0xC00000.
    place(data, 0x00, link_table_header(0x1000000, 0x100000));
    memory_image image = program_with_data(data);
    bytes records = link_records({{code_base + 0x20, 4}});
    records.resize(12 * 0x100000, 0);
    image.segments.push_back(segment{0x1000000, records, false});
    EXPECT_EQ(find_link_table(image).size(), 1u);
    // Dropping the last byte leaves the last record word unreadable, and the header is rejected.
    image.segments.back().bytes.pop_back();
    EXPECT_TRUE(find_link_table(image).empty());
}

TEST(LinkTable, HeaderMustBeAlignedAndHaveSixtyFourBytes)
{
    const bytes records = link_records({{code_base + 0x20, 4}});
    struct place_case {
        const char* name;
        std::size_t offset;
        std::size_t segment_size;
        bool found;
    };
    // 0x42 is not word-aligned; 0x44 is, but leaves only 0x3C bytes of the 0x80-byte segment.
    const place_case cases[] = {
        {"aligned with 64 bytes", 0x40, 0x80, true},
        {"misaligned", 0x42, 0x90, false},
        {"fewer than 64 bytes left in the segment", 0x44, 0x80, false},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes data;
        place(data, 0x200, records);
        memory_image image = program_with_data(data);
        // The header sits in a segment of its own, cut to segment_size bytes.
        bytes header_segment;
        place(header_segment, c.offset, link_table_header(data_base + 0x200, 1));
        header_segment.resize(c.segment_size);
        image.segments.push_back(segment{0x300000, header_segment, false});
        EXPECT_EQ(find_link_table(image).size(), c.found ? 1u : 0u);
    }
}

TEST(LinkTable, NoHeaderNoSites)
{
    EXPECT_TRUE(find_link_table(program_with_data(bytes(0x100, 0))).empty());
    // An all-zero data segment and an image with no segments both give no sites.
    EXPECT_TRUE(find_link_table(memory_image{}).empty());
}

TEST(LinkTable, OnlyLinkedJumpSitesAreLinkedJumps)
{
    const link_sites sites = {{0x10, {link_kind::jump26, 1, 0}},
                              {0x14, {link_kind::jump26, 0, 0}},
                              {0x18, {link_kind::hi16, 1, 0}},
                              {0x1C, {link_kind::word32, 1, 0}},
                              {0x20, {link_kind::jump26, 1, 0}}};
    // 0x14 is jump26 but not linked, and 0x18 and 0x1C are linked but not jump26.
    EXPECT_EQ(collect_linked_jumps(sites), (std::set<std::uint32_t>{0x10, 0x20}));
}

}  // namespace
