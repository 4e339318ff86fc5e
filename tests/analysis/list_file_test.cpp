/*
 * Checks read_entry_list, which turns a text file into plain hex addresses and name:address pairs.
 * Each sample is written to a real file, read back, and both result fields are compared. The cases
 * pin down tokenising on any whitespace, comments started by '#', the optional 0x prefix, and a
 * value read only as far as it is hex. They also pin a missing file read as an empty list, paths
 * that are no regular file refused, and the exact exception text for values that fail.
 */
#include "analysis/list_file.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using addresses = std::vector<std::uint32_t>;
using named_map = std::map<std::string, std::vector<std::uint32_t>>;

// Goes through a real file on disk, so the reader's file handling is exercised together with its
// parsing.
entry_list read_text_list(const std::string& text)
{
    const auto dir = test_support::fresh_dir("list_file");
    test_support::write_text(dir / "list.txt", text);
    return read_entry_list((dir / "list.txt").string());
}

TEST(ListFile, ReadsPlainNamedAndCommentTokens)
{
    struct list_case {
        const char* text;
        addresses plain;
        named_map named;
    };
    // '#' opens a comment only at the start of a token. In "abc#def" the value stops at '#' and
    // gives 0xABC, and the rest of the line still counts. A leading sign is accepted and a minus
    // wraps to 32 bits, so -10 gives 0xFFFFFFF0. "a:b:c" splits at the first colon and reads "b:c"
    // as 0xB. A repeated name keeps every value.
    const list_case cases[] = {
        {"", {}, {}},
        {"# only a comment\n   # another\n", {}, {}},
        {"100 0x200\t0X300\n\f400", {0x100, 0x200, 0x300, 0x400}, {}},
        {"abc#def 800 0x800", {0xABC, 0x800, 0x800}, {}},
        {"10 # 20 30\n40", {0x10, 0x40}, {}},
        {"#x 50\n60", {0x60}, {}},
        {"1000;x +1f -1 -10", {0x1000, 0x1F, 0xFFFFFFFF, 0xFFFFFFF0}, {}},
        {"0xg 0x", {0, 0}, {}},
        {"ffffffff FFFFFFFF 00000000ffffffff", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {}},
        {"m:10 :40 m:10 a:b:c 5", {0x5}, {{"m", {0x10, 0x10}}, {"", {0x40}}, {"a", {0xB}}}},
        {"menu:0x1C # menu:20\nmenu:24", {}, {{"menu", {0x1C, 0x24}}}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.text);
        const entry_list list = read_text_list(c.text);
        EXPECT_EQ(list.addresses, c.plain);
        EXPECT_EQ(list.named, c.named);
    }
}

TEST(ListFile, MissingFileGivesAnEmptyList)
{
    const auto dir = test_support::fresh_dir("list_file_missing");
    const entry_list list = read_entry_list((dir / "absent.txt").string());
    EXPECT_TRUE(list.addresses.empty());
    EXPECT_TRUE(list.named.empty());
}

TEST(ListFile, PathThatIsNoRegularFileCannotBeOpened)
{
    // A folder, a FIFO (opening it would block) or a device that reads without end is not taken
    // as an empty list.
    const auto dir = test_support::fresh_dir("list_file_special");
    test_support::make_fifo(dir / "fifo.txt");
    for (const std::string& path : {dir.string(), (dir / "fifo.txt").string(), std::string("/dev/zero")}) {
        try {
            read_entry_list(path);
            ADD_FAILURE() << "read " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot open " + path);
        }
    }
}

TEST(ListFile, UnreadableValuesThrowWithFixedMessages)
{
    struct error_case {
        const char* text;
        bool out_of_range;
    };
    // Nine hex digits such as 100000000 exceed 32 bits and count as out of range, like a value too
    // long even for unsigned long. An empty or non-hex value after a name, a sign or nothing is a
    // failed conversion.
    const error_case cases[] = {
        {"100 zz", false},         {"m:", false},      {"-", false},          {"+x", false},
        {"100000000", true},       {"m:100000000", true}, {"-100000000", true}, {"123456789abcdef0123", true},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read_text_list(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.out_of_range);
            EXPECT_STREQ(e.what(), "stoul: out of range");
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.out_of_range);
            EXPECT_STREQ(e.what(), "stoul: no conversion");
        }
    }
}

}  // namespace
