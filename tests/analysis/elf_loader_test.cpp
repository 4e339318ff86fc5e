// ELF loader and memory image queries: hand-made files for every message and boundary, and a
// program built by the cross compiler checked against binutils' view of it.
#include "analysis/elf_loader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace test_support;
using bytes = std::vector<std::uint8_t>;

// Writes the bytes to program.elf inside fresh_dir("elf_loader") and returns that path, which the
// path-prefixed error messages are compared against.
std::string write_temp(const bytes& data)
{
    const auto path = fresh_dir("elf_loader") / "program.elf";
    write_bytes(path, data);
    return path.string();
}

memory_image load_bytes(const bytes& data)
{
    return load_elf(write_temp(data));
}

// Returns the runtime_error message load_elf throws, or the sentinel "(loaded)" when loading
// succeeds; path_out receives the file path so callers can build the expected path-prefixed
// message. Other exception types are not caught here.
std::string load_error(const bytes& data, std::string* path_out = nullptr)
{
    const std::string path = write_temp(data);
    if (path_out) *path_out = path;
    try {
        load_elf(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(loaded)";
}

// A program with one executable segment of four words at 0x100000 and a .text section over it.
elf_file small_program()
{
    elf_file f;
    f.entry = 0x100000;
    f.segments.push_back({0x100000, words_le({0x27BDFFF0, 0x03E00008, 0x00000000, 0x12345678})});
    f.sections.push_back({".text", 1, 0x100000, words_le({0, 0, 0, 0})});
    return f;
}

TEST(ElfLoader, RejectsFilesThatAreNoLittleEndianElf32)
{
    const bytes good = build_elf(small_program());
    struct reject_case {
        const char* why;
        std::function<void(bytes&)> spoil;
    };
    // Each case spoils one thing in a valid file: 51 bytes is one short of the 52-byte ELF32
    // header, b[4] is the class byte and b[5] the data-encoding byte of e_ident, and b[1] is part
    // of the magic. Every case must give the same path-prefixed message.
    const reject_case cases[] = {
        {"51 bytes", [](bytes& b) { b.resize(51); }},
        {"empty file", [](bytes& b) { b.clear(); }},
        {"big endian", [](bytes& b) { b[5] = 2; }},
        {"64-bit class", [](bytes& b) { b[4] = 2; }},
        {"wrong magic", [](bytes& b) { b[1] = 'e'; }},
    };
    for (const reject_case& c : cases) {
        bytes data = good;
        c.spoil(data);
        std::string path;
        const std::string message = load_error(data, &path);
        EXPECT_EQ(message, path + " is not a little endian ELF32 file") << c.why;
    }
}

TEST(ElfLoader, HeaderEntrySizesBelowTheElf32RecordSizesAreRejected)
{
    // Entries smaller than a 32-byte program header or a 40-byte section header would overlap
    // (size 0: one header read up to 65,535 times); a table of no entries is never read.
    struct size_case {
        std::uint16_t program_size, program_count, section_size, section_count;
        bool rejected;
    };
    // Fields are e_phentsize, e_phnum, e_shentsize and e_shnum. {33,1,...} and {32,1,41,1} pass
    // because an entry larger than the record is allowed, and {0,0,...} and {32,1,0,0} pass
    // because a table with no entries is never read.
    const size_case cases[] = {
        {0, 1, 40, 5, true},      {0, 0xFFFF, 40, 5, true}, {31, 1, 40, 5, true}, {32, 1, 40, 5, false},
        {0, 0, 40, 5, false},     {33, 1, 40, 5, false},    {32, 1, 0, 5, true},  {32, 1, 0, 0xFFFF, true},
        {32, 1, 39, 5, true},     {32, 1, 0, 0, false},     {32, 1, 41, 1, false},
    };
    elf_file f = small_program();
    f.symbols.push_back({"main", 0x100000});
    const bytes good = build_elf(f);
    // Offsets 44 and 48 hold the 16-bit e_phnum and e_shnum; masking the low half of a u32 read
    // confirms one program header and five sections before the cases overwrite them.
    ASSERT_EQ(get_u32(good, 44) & 0xFFFF, 1u);
    ASSERT_EQ(get_u32(good, 48) & 0xFFFF, 5u);
    for (const size_case& c : cases) {
        bytes data = good;
        // Offsets 42, 44, 46 and 48 are e_phentsize, e_phnum, e_shentsize and e_shnum of the ELF32
        // header.
        put_u16(data, 42, c.program_size);
        put_u16(data, 44, c.program_count);
        put_u16(data, 46, c.section_size);
        put_u16(data, 48, c.section_count);
        std::string path;
        const std::string message = load_error(data, &path);
        EXPECT_EQ(message, c.rejected ? path + " is not a little endian ELF32 file" : "(loaded)")
            << c.program_size << " " << c.program_count << " " << c.section_size << " " << c.section_count;
    }
}

TEST(ElfLoader, MissingFileOrFolderCannotBeOpened)
{
    // Nor can a FIFO (opening it would block) or a device that reads without end.
    const auto dir = fresh_dir("elf_loader");
    make_fifo(dir / "fifo.elf");
    for (const std::string& path : {(dir / "absent.elf").string(), dir.string(), (dir / "fifo.elf").string(),
                                    std::string("/dev/zero")}) {
        try {
            load_elf(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const std::runtime_error& e) {
            // The directory, the FIFO and /dev/zero must fail at opening with this message, the
            // same as an absent file, and never reach header parsing.
            EXPECT_EQ(std::string(e.what()), "cannot open " + path);
        }
    }
}

TEST(ElfLoader, AcceptsAny52ByteHeaderAndMachine)
{
    elf_file f;
    f.entry = 0x00200008;
    f.machine = 0xBEEF;
    bytes data = build_elf(f);
    put_u32(data, 32, 0);  // no sections
    // With e_shoff zeroed and the file cut to its 52-byte header, only e_entry is read: the image
    // is empty, the text range stays 0..0, and machine 0xBEEF is not rejected.
    data.resize(52);
    const memory_image image = load_bytes(data);
    EXPECT_EQ(image.entry, 0x00200008u);
    EXPECT_TRUE(image.segments.empty());
    EXPECT_TRUE(image.symbols.empty());
    EXPECT_EQ(image.text_begin, 0u);
    EXPECT_EQ(image.text_end, 0u);
}

TEST(ElfLoader, LoadsSegmentsWithTheirZeroFill)
{
    elf_file f;
    bytes file_part(0x40);
    // File bytes 1..0x40 are all nonzero, so any zero read past offset 0x40 must come from the
    // fill up to the 0x100 memory size.
    for (std::size_t i = 0; i < file_part.size(); ++i) file_part[i] = static_cast<std::uint8_t>(i + 1);
    f.segments.push_back({0x200000, file_part, 0x100, 6});  // read-write
    f.segments.push_back({0x300000, {}, 0x20, 6});          // nothing in the file, not executable
    f.segments.push_back({0x400000, {}, 0x20, 5});          // nothing in the file, executable
    f.segments.push_back({0x500000, words_le({1}), 0, 5, 4});  // a PT_NOTE is passed over
    const memory_image image = load_bytes(build_elf(f));
    // Only two of the four headers become segments: the PT_NOTE is skipped and so is the
    // executable segment at 0x400000 with no bytes, while the non-executable one at 0x300000 is
    // kept as 0x20 zero bytes.
    ASSERT_EQ(image.segments.size(), 2u);
    const segment& data = image.segments[0];
    EXPECT_EQ(data.address, 0x200000u);
    EXPECT_FALSE(data.executable);
    ASSERT_EQ(data.bytes.size(), 0x100u);
    EXPECT_TRUE(std::equal(file_part.begin(), file_part.end(), data.bytes.begin()));
    EXPECT_TRUE(std::all_of(data.bytes.begin() + 0x40, data.bytes.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(image.segments[1].address, 0x300000u);
    EXPECT_EQ(image.segments[1].bytes, bytes(0x20, 0));
    // The word at 0x20003C is file bytes 0x3D, 0x3E, 0x3F and 0x40 read little endian, giving
    // 0x403F3E3D; the word at 0x200040 lies wholly in the zero fill.
    EXPECT_EQ(read_word(image, 0x20003C), 0x403F3E3Du);
    EXPECT_EQ(read_word(image, 0x200040), 0u);
}

TEST(ElfLoader, SegmentFileRangeMustLieInTheFile)
{
    struct range_case {
        const char* why;
        std::uint32_t flags;
        std::function<void(bytes&)> patch;
        std::string message;  // empty: loads
    };
    // Offset of the first program header; its p_offset is at +4, p_filesz at +16 and p_memsz at
    // +20.
    const std::uint32_t ph = program_header_offset(0);
    const range_case cases[] = {
        {"file bytes end at the end of the file", 5,
         [ph](bytes& b) {
             // p_filesz is the file length minus p_offset, so the segment's last file byte is the
             // file's last byte; p_memsz is set equal so no fill is added.
             const auto size = static_cast<std::uint32_t>(b.size()) - get_u32(b, ph + 4);
             put_u32(b, ph + 16, size);
             put_u32(b, ph + 20, size);
         },
         ""},
        {"one byte beyond the end", 5,
         [ph](bytes& b) {
             const auto size = static_cast<std::uint32_t>(b.size()) - get_u32(b, ph + 4) + 1;
             put_u32(b, ph + 16, size);
             put_u32(b, ph + 20, size);
         },
         "segment outside the file"},
        {"offset and size wrap around 32 bits", 5,
         [ph](bytes& b) { put_u32(b, ph + 16, 0xFFFFFFF0); }, "segment outside the file"},
        {"empty executable segment beyond the file is still checked", 5,
         [ph](bytes& b) {
             // p_offset is one past the file end and p_filesz is 0, yet the range is still checked
             // and rejected.
             put_u32(b, ph + 4, static_cast<std::uint32_t>(b.size()) + 1);
             put_u32(b, ph + 16, 0);
         },
         "segment outside the file"},
        {"empty segment exactly at the end of the file", 6,
         [ph](bytes& b) {
             // An empty range whose offset equals the file length is accepted.
             put_u32(b, ph + 4, static_cast<std::uint32_t>(b.size()));
             put_u32(b, ph + 16, 0);
         },
         ""},
    };
    for (const range_case& c : cases) {
        elf_file f = small_program();
        f.segments[0].flags = c.flags;
        bytes data = build_elf(f);
        c.patch(data);
        // A case with an empty message expects a successful load.
        EXPECT_EQ(load_error(data), c.message.empty() ? "(loaded)" : c.message) << c.why;
    }
}

TEST(ElfLoader, FileSizeAboveMemorySizeFillsOnlyTheMemorySize)
{
    elf_file f = small_program();
    // p_memsz 6 against 16 file bytes: the segment keeps only the first six file bytes, the whole
    // first word and two bytes of the second.
    f.segments[0].memsz = 6;
    const memory_image image = load_bytes(build_elf(f));
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].bytes, (bytes{0xF0, 0xFF, 0xBD, 0x27, 0x08, 0x00}));
}

// Moves the section table to the end of the file as two sections: the section-name table, then
// the first `kept` bytes of the .text header, which end the file. With `renamed` the cut header
// names "text" instead of ".text".
void cut_text_header_at_end(bytes& b, std::uint32_t kept, bool renamed)
{
    // In the five-section file that build_elf makes for small_program plus one symbol, index 4 is
    // the section-name table and index 1 is .text.
    const std::uint32_t names = section_header_offset(b, 4);
    const std::uint32_t text = section_header_offset(b, 1);
    const bytes names_header(b.begin() + names, b.begin() + names + section_header_size);
    bytes text_header(b.begin() + text, b.begin() + text + kept);
    // sh_name is the header's first word; adding one moves the name offset one byte on, past the
    // leading dot of ".text".
    if (renamed) put_u32(text_header, 0, get_u32(text_header, 0) + 1);
    const auto at = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), names_header.begin(), names_header.end());
    b.insert(b.end(), text_header.begin(), text_header.end());
    // e_shoff now points at the copies appended to the file, and the cut .text header is left with
    // fewer than its 40 bytes.
    put_u32(b, 32, at);
    put_u16(b, 48, 2);
    // e_shstrndx 0 selects the copied name table, now the first of the two sections.
    put_u16(b, 50, 0);
}

TEST(ElfLoader, TruncatedHeaderTables)
{
    struct truncation_case {
        const char* why;
        std::function<void(bytes&)> patch;
        std::string message;
    };
    // e_phoff is at offset 28 and e_shoff at 32. The name-table case sets e_shnum 0x4000 and
    // e_shstrndx 0x3FFF so that header lies far past the end. Cutting .text to 20 bytes ends it
    // just before sh_size at +20, while 24 bytes include it. The symbol-table cases change that
    // section's sh_size (+20) or sh_link (+24).
    const truncation_case cases[] = {
        {"program header table ends inside the last PT_LOAD header",
         [](bytes& b) {
             // A PT_LOAD p_type (1) is written 20 bytes before the end and e_phoff is pointed
             // there, so only 20 of the header's 32 bytes lie in the file.
             const auto at = static_cast<std::uint32_t>(b.size()) - 20;
             put_u32(b, at, 1);
             put_u32(b, 28, at);
         },
         "truncated ELF file"},
        {"p_type beyond the end",
         [](bytes& b) { put_u32(b, 28, static_cast<std::uint32_t>(b.size()) - 2); },
         "truncated ELF file"},
        {"program header offset far beyond the file",
         [](bytes& b) { put_u32(b, 28, 0xFFFFFFF0); }, "truncated ELF file"},
        {"only p_type of a non-loadable header in the file",
         [](bytes& b) {
             // Only the 4-byte p_type fits, and it is 6; a header of a type that is not loaded is
             // not read further, so the file loads.
             const auto at = static_cast<std::uint32_t>(b.size()) - 4;
             put_u32(b, at, 6);
             put_u32(b, 28, at);
         },
         ""},
        {"section header table beyond the end",
         [](bytes& b) { put_u32(b, 32, static_cast<std::uint32_t>(b.size()) - 6); },
         "truncated ELF file"},
        {"section-name table offset field beyond the end",
         [](bytes& b) { put_u16(b, 48, 0x4000); put_u16(b, 50, 0x3FFF); },
         "truncated ELF file"},
        {"name offset of .text beyond the end is no match",
         [](bytes& b) { put_u32(b, section_header_offset(b, 1), 0x7FFFFFFF); }, ""},
        {".text header ends before its sh_size", [](bytes& b) { cut_text_header_at_end(b, 20, false); },
         "truncated ELF file"},
        {".text header ends after its sh_size", [](bytes& b) { cut_text_header_at_end(b, 24, false); }, ""},
        {"cut header of another name is no error", [](bytes& b) { cut_text_header_at_end(b, 8, true); }, ""},
        {"symbol table runs past the end",
         [](bytes& b) { put_u32(b, section_header_offset(b, 2) + 20, 0x10000); },
         "truncated ELF file"},
        {"symbol table link far away",
         [](bytes& b) { put_u32(b, section_header_offset(b, 2) + 24, 0x1000000); },
         "truncated ELF file"},
    };
    for (const truncation_case& c : cases) {
        elf_file f = small_program();
        f.symbols.push_back({"main", 0x100000});
        bytes data = build_elf(f);
        c.patch(data);
        EXPECT_EQ(load_error(data), c.message.empty() ? "(loaded)" : c.message) << c.why;
    }
}

TEST(ElfLoader, TextRangeFromTheLastSectionNamedText)
{
    elf_file f = small_program();
    f.sections.push_back({".text.startup", 1, 0x700000, words_le({0})});
    f.sections.push_back({".text", 8, 0x710000, {}, 0x40});   // SHT_NOBITS: not a text section
    f.sections.push_back({".text", 1, 0x100004, words_le({0, 0})});
    f.sections.push_back({".textual", 1, 0x720000, words_le({0})});
    const bytes data = build_elf(f);
    const memory_image image = load_bytes(data);
    // Only sections named exactly ".text" with type 1 count, and the later of the two wins: begin
    // 0x100004, end 0x100004 plus its 8 bytes, 0x10000C. ".text.startup" and ".textual" do not
    // match.
    EXPECT_EQ(image.text_begin, 0x100004u);
    EXPECT_EQ(image.text_end, 0x10000Cu);

    bytes no_names = data;
    // Offset 48 holds e_shnum; copying it into e_shstrndx at 50 puts the name-table index one past
    // the last section, so no names are read and no text range is found, without an error.
    put_u16(no_names, 50, get_u32(data, 48) & 0xFFFF);  // e_shstrndx == e_shnum
    const memory_image unnamed = load_bytes(no_names);
    EXPECT_EQ(unnamed.text_begin, 0u);
    EXPECT_EQ(unnamed.text_end, 0u);

    bytes no_sections = data;
    // With e_shnum 0 no section header is read, and the text range stays empty.
    put_u16(no_sections, 48, 0);
    EXPECT_EQ(load_bytes(no_sections).text_end, 0u);
}

TEST(ElfLoader, FunctionSymbols)
{
    elf_file f = small_program();
    f.symbols = {
        {"first", 0x100000},  {"second", 0x100000}, {"at_zero", 0},
        {"object", 0x100008, 1}, {"notype", 0x10000C, 0}, {"helper", 0x100004, 2, 0},
    };
    const memory_image image = load_bytes(build_elf(f));
    // Only 0x100000 and 0x100004 remain. at_zero is dropped for its zero address, and object and
    // notype are dropped for their symbol types 1 and 0 (helper carries the function type 2).
    // "second" replaces "first" at the shared address.
    const std::map<std::uint32_t, std::string> expected{{0x100000, "second"}, {0x100004, "helper"}};
    EXPECT_EQ(image.symbols, expected);
}

TEST(ElfLoader, SymbolNamesOutsideTheFileAreLeftOut)
{
    elf_file f = small_program();
    f.symbols = {{"kept", 0x100000}, {"far", 0x100004}, {"last", 0x100008}};
    bytes data = build_elf(f);
    // sh_offset (+16) of section 2, the symbol table. Entries are 16 bytes with st_name as the
    // first word, so symtab + 2*16 is the name field of entry 2, "far".
    const std::uint32_t symtab = get_u32(data, section_header_offset(data, 2) + 16);
    put_u32(data, symtab + 2 * 16, 0x7FFFFFF0);  // "far": name offset beyond the file
    // "last": its name is the final bytes of the file with no terminating zero.
    const std::uint32_t strtab = get_u32(data, section_header_offset(data, 3) + 16);
    data.insert(data.end(), {'e', 'n', 'd'});
    // Name offsets count from the string-table start, so the file length minus 3 minus strtab
    // points at the appended "end". That name runs to the file's last byte with no terminator, and
    // the symbol is dropped.
    put_u32(data, symtab + 3 * 16, static_cast<std::uint32_t>(data.size()) - 3 - strtab);
    const memory_image image = load_bytes(data);
    const std::map<std::uint32_t, std::string> expected{{0x100000, "kept"}};
    EXPECT_EQ(image.symbols, expected);
}

// Loads or fails with one of the loader's own messages; anything else (a crash, another
// exception, under the sanitizers a read outside the file) fails the test.
void expect_load_or_message(const bytes& data, const std::string& what)
{
    std::string path;
    const std::string message = load_error(data, &path);
    // The sentinel plus the loader's three messages; the third carries the file path.
    const std::set<std::string> allowed{"(loaded)", "truncated ELF file", "segment outside the file",
                                        path + " is not a little endian ELF32 file"};
    EXPECT_TRUE(allowed.count(message)) << what << ": " << message;
}

TEST(ElfLoader, EveryPrefixAndHeaderCorruptionEndsInALoaderMessage)
{
    elf_file f = small_program();
    f.segments.push_back({0x200000, words_le({1, 2}), 0x20, 6});
    f.symbols = {{"main", 0x100000}, {"helper", 0x100004}};
    const bytes good = build_elf(f);
    // Every strict prefix, from 0 bytes up to one byte short of the file, must load or end in a
    // loader message.
    for (std::size_t size = 0; size < good.size(); ++size)
        expect_load_or_message(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)),
                               "prefix of " + std::to_string(size) + " bytes");

    // Every byte of the ELF header, the program headers (but p_memsz, which sizes the
    // allocation) and the section headers, and the symbol entries.
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < program_header_offset(2); ++i)
        if (i < elf_header_size || (i - elf_header_size) % program_header_size / 4 != 5) offsets.push_back(i);
    // The section header table runs to the end of the built file, so every byte from its start is
    // included.
    for (std::uint32_t i = section_header_offset(good, 0); i < good.size(); ++i) offsets.push_back(i);
    const std::uint32_t symtab = get_u32(good, section_header_offset(good, 2) + 16);
    // 48 bytes are the first three 16-byte symbol entries.
    for (std::uint32_t i = symtab; i < symtab + 48; ++i) offsets.push_back(i);
    for (std::uint32_t offset : offsets)
        for (std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            bytes data = good;
            data[offset] = value;
            expect_load_or_message(data, "byte " + std::to_string(offset) + " set to " + std::to_string(value));
        }
}

TEST(MemoryImage, ReadWordTakesTheFirstSegmentHoldingAllFourBytes)
{
    memory_image image;
    image.segments.push_back({0x1000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, false});
    image.segments.push_back({0x1004, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}, true});
    image.segments.push_back({0x0, {1, 2, 3, 4}, true});
    image.segments.push_back({0xFFFFFFF8, {9, 9, 9, 9, 8, 8, 8, 8}, false});
    struct word_case {
        std::uint32_t address;
        std::optional<std::uint32_t> word;
    };
    // At 0x1005 the first segment ends at 0x1007, so the word comes from the second segment at
    // offset 1, giving 0xA5A4A3A2. 0x1009 would need 0x100C, past the second's end at 0x100B.
    // 0xFFFFFFFD would run past the top of the address space and does not wrap to 0.
    const word_case cases[] = {
        {0x1000, 0x44332211},     {0x1001, 0x55443322},     {0x1004, 0x88776655},
        {0x1005, 0xA5A4A3A2},
        {0x1008, 0xA8A7A6A5},     {0x1009, std::nullopt},   {0x100B, std::nullopt},
        {0x0FFF, std::nullopt},   {0x0, 0x04030201},        {0x1, std::nullopt},
        {0xFFFFFFFC, 0x08080808}, {0xFFFFFFFD, std::nullopt}, {0xFFFFFFFF, std::nullopt},
    };
    for (const word_case& c : cases) EXPECT_EQ(read_word(image, c.address), c.word) << std::hex << c.address;
}

TEST(MemoryImage, IsExecutableByteWise)
{
    memory_image image;
    image.segments.push_back({0x1000, bytes(8), false});
    image.segments.push_back({0x1004, bytes(8), true});
    image.segments.push_back({0xFFFFFFF0, bytes(16), true});
    struct exec_case {
        std::uint32_t address;
        bool executable;
    };
    // A byte is executable when any segment holding it is executable. 0x1004 lies in both the
    // non-executable first segment and the executable second one and is true, and 0x0 does not
    // wrap from the top segment.
    const exec_case cases[] = {
        {0x1000, false}, {0x1003, false}, {0x1004, true}, {0x100B, true},
        {0x100C, false}, {0x0FFF, false}, {0xFFFFFFFF, true}, {0x0, false},
    };
    for (const exec_case& c : cases) EXPECT_EQ(is_executable(image, c.address), c.executable) << std::hex << c.address;
}

TEST(MemoryImage, ImageFromBytes)
{
    // One executable segment holding the two words at 0x00F00000, with the given text range and no
    // entry or symbols.
    const memory_image image = image_from_bytes(0x00F00000, words_le({7, 8}), 0x00F00000, 0x00F00008);
    EXPECT_EQ(image.entry, 0u);
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_TRUE(image.segments[0].executable);
    EXPECT_EQ(read_word(image, 0x00F00004), 8u);
    EXPECT_EQ(image.text_begin, 0x00F00000u);
    EXPECT_EQ(image.text_end, 0x00F00008u);
    EXPECT_TRUE(image.symbols.empty());
}

// binutils' view of the fixture: the .text section and the function symbols.
std::string objdump(const std::string& option, const std::string& path)
{
    const run_result r = run_program(PS2_R5900_OBJDUMP, {option, path});
    // A nonzero exit fails the test, but the output is still returned for the caller's checks.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

TEST(ElfLoader, LoadsACrossCompiledProgram)
{
    const std::string path = fixture("spine_loader.elf").string();
    const memory_image image = load_elf(path);

    std::smatch m;
    const std::string headers = objdump("-h", path);
    // In objdump -h output the .text line gives the size before the VMA, so m[1] is the size and
    // m[2] the address.
    ASSERT_TRUE(std::regex_search(headers, m, std::regex(R"(\.text\s+([0-9a-f]+)\s+([0-9a-f]+))")));
    const auto text_size = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    const auto text_addr = static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16));
    EXPECT_EQ(image.text_begin, text_addr);
    EXPECT_EQ(image.text_end, text_addr + text_size);

    std::map<std::uint32_t, std::string> functions;
    std::istringstream table(objdump("-t", path));
    // Symbol-table lines have an 8-digit address, six flag columns, then F for functions, the
    // section, the size and the name; only these lines are collected, keyed by address.
    const std::regex function_line(R"(^([0-9a-f]{8}) .{6}F \S+\s+[0-9a-f]+ (\S+)$)");
    for (std::string line; std::getline(table, line);)
        if (std::regex_match(line, m, function_line))
            functions[static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16))] = m[2];
    EXPECT_EQ(image.symbols, functions);
    ASSERT_TRUE(functions.count(image.entry));
    EXPECT_EQ(functions[image.entry], "_start");

    EXPECT_TRUE(is_executable(image, image.entry));
    EXPECT_TRUE(is_executable(image, image.text_end - 1));
    bool has_data = false;
    for (const segment& seg : image.segments) has_data |= !seg.executable;
    EXPECT_TRUE(has_data) << "the initialised table lies in a writable segment";
    std::optional<std::uint32_t> table_word;
    // Scans word by word up to 1 MiB past text_end for the consecutive words 0x11111111 and
    // 0x22222222, both read through read_word.
    for (std::uint32_t a = image.text_end; a < image.text_end + 0x100000 && !table_word; a += 4)
        if (read_word(image, a) == 0x11111111u && read_word(image, a + 4) == 0x22222222u) table_word = a;
    EXPECT_TRUE(table_word.has_value()) << "spine_table's words are readable";
}

}  // namespace

namespace {

// Segments that overlap in every way read_word has to settle.
memory_image overlapping_image()
{
    memory_image image;
    image.segments.push_back({0x2000, {0xA0, 0xA1, 0xA2, 0xA3}, false});
    // Spans 0x1FFC..0x2005 and is executable, while the first segment covers only 0x2000..0x2003.
    image.segments.push_back({0x1FFC, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9}, true});
    image.segments.push_back({0x2004, {}, true});  // empty: holds nothing
    image.segments.push_back({0x1000, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}, true});
    // Covers 0x1002..0x1009, overlapping the last four bytes of the 0x1000 segment.
    image.segments.push_back({0x1002, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}, false});
    return image;
}

TEST(MemoryImage, OverlappingSegmentsAnswerByProgramHeaderOrder)
{
    memory_image image = overlapping_image();
    struct lookup_case {
        std::uint32_t address;
        std::optional<std::uint32_t> word;
        bool executable;
    };
    // At 0x2001 the word needs 0x2001..0x2004, past the first segment's 0x2003, so the second
    // segment's bytes at offset 5 give 0xB8B7B6B5. The executable column follows any segment
    // holding the byte, so the empty executable segment at 0x2004 leaves 0x2006 false.
    const lookup_case cases[] = {
        {0x1FFC, 0xB3B2B1B0, true},    // only the second segment
        {0x1FFE, 0xB5B4B3B2, true},    // the first segment holds only the upper half
        {0x2000, 0xA3A2A1A0, true},    // the first segment holds all four and wins
        {0x2001, 0xB8B7B6B5, true},    // the first segment ends inside the word: the second holds it
        {0x2003, std::nullopt, true},  // nothing holds 0x2006
        {0x2006, std::nullopt, false},
        {0x1000, 0xC3C2C1C0, true},
        {0x1002, 0xC5C4C3C2, true},    // the earlier of two segments holding the whole word
        {0x1003, 0xD4D3D2D1, true},    // only the later one holds all four
        {0x1006, 0xD7D6D5D4, false},
        {0x0FFF, std::nullopt, false},
    };
    for (const lookup_case& c : cases) {
        EXPECT_EQ(read_word(image, c.address), c.word) << std::hex << c.address;
        EXPECT_EQ(is_executable(image, c.address), c.executable) << std::hex << c.address;
    }
    // A segment added after the first query is seen by the next one.
    image.segments.push_back({0x0FF0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true});
    // Offset 12 of the new segment holds bytes 13..16, read little endian as 0x100F0E0D.
    EXPECT_EQ(read_word(image, 0x0FFC), 0x100F0E0Du);
    EXPECT_TRUE(is_executable(image, 0x0FFF));
}

TEST(MemoryImage, WordCursorReadsAsReadWordInAnyOrder)
{
    memory_image image = overlapping_image();
    // Every byte address around the segments going up, then going down, then jumping both ways.
    std::vector<std::uint32_t> order;
    for (std::uint32_t a = 0x0FF0; a < 0x2010; ++a) order.push_back(a);
    for (std::uint32_t a = 0x2010; a-- > 0x0FF0;) order.push_back(a);
    order.insert(order.end(), {0x1003, 0x2001, 0x1000, 0xFFFFFFFC, 0x0, 0x1FFE, 0x1006, 0x2003});
    // The cursor holds a pointer to the image, so later changes to image.segments reach its reads.
    word_cursor cursor{&image};
    for (const std::uint32_t a : order)
        ASSERT_EQ(read_word(cursor, a), read_word(image, a)) << std::hex << a;
    // A segment added after the cursor's last read is seen by its next one.
    image.segments.push_back({0x0FF0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true});
    EXPECT_EQ(read_word(cursor, 0x0FFC), 0x100F0E0Du);
    // A segment cut short after the last read: its words beyond the new end are read no more.
    image.segments[1].bytes.resize(6);
    EXPECT_EQ(read_word(cursor, 0x2001), std::nullopt);
    EXPECT_EQ(read_word(cursor, 0x1FFC), 0xB3B2B1B0u);
}

TEST(MemoryImage, EmptyProgramHeadersBeforeTheCodeChangeNoLookup)
{
    elf_file f;
    // 4095 program headers with no bytes and no memory size come before the code segment; the
    // lookups below must still reach the last one.
    for (int i = 0; i < 4095; ++i) f.segments.push_back({static_cast<std::uint32_t>(i * 16), {}, 0, 6});
    f.segments.push_back({0x100000, words_le({0x27BDFFF0, 0x03E00008})});
    const memory_image image = load_bytes(build_elf(f));
    EXPECT_EQ(read_word(image, 0x100000), 0x27BDFFF0u);
    EXPECT_EQ(read_word(image, 0x100004), 0x03E00008u);
    EXPECT_EQ(read_word(image, 0x100005), std::nullopt);
    // 0x10 is the address of one of the empty headers, which holds nothing to read.
    EXPECT_EQ(read_word(image, 0x10), std::nullopt);
    EXPECT_TRUE(is_executable(image, 0x100007));
    EXPECT_FALSE(is_executable(image, 0x100008));
    EXPECT_FALSE(is_executable(image, 0x0));
}

}  // namespace
