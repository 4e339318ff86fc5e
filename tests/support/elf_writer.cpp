/*
 * Builds a little-endian ELF32 image in one pass over a growing byte vector. It first reserves
 * zeroed room for the ELF header and program headers. It then appends the segment bytes, the
 * section bytes, the optional symbol and string tables, the section-name table and finally the
 * section headers. Only after all offsets are known does it fill in the header and program headers
 * with put_u16 and put_u32. section_header_offset and get_u32 read fields back from a finished
 * image so that tests can locate and patch them.
 */
#include "support/elf_writer.hpp"

#include <algorithm>
#include <iterator>

namespace test_support {

namespace {

// Writes the low byte first, and only the low 16 bits of value; for example, 0x12345 appends 0x45,
// 0x23.
void append_u16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    append_u16(out, value & 0xFFFF);
    append_u16(out, value >> 16);
}

void align4(std::vector<std::uint8_t>& out)
{
    while (out.size() % 4) out.push_back(0);
}

// Appends `data` at the next multiple of 4 and returns its offset.
std::uint32_t place(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& data)
{
    align4(out);
    const auto offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), data.begin(), data.end());
    return offset;
}

// Adds a zero-terminated name to a string table and returns its offset.
std::uint32_t add_name(std::vector<std::uint8_t>& table, const std::string& name)
{
    const auto offset = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), name.begin(), name.end());
    table.push_back(0);
    return offset;
}

// Holds only the fields that vary; append_section_header writes flags, info and alignment as
// constants.
struct section_header {
    std::uint32_t name = 0, type = 0, addr = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

// Writes the ten words of an ELF32 section header in order: name, type, flags 0, addr, offset,
// size, link, info 0, addralign 4 and entsize, which makes 40 bytes.
void append_section_header(std::vector<std::uint8_t>& out, const section_header& h)
{
    for (std::uint32_t v : {h.name, h.type, 0u, h.addr, h.offset, h.size, h.link, 0u, 4u, h.entsize})
        append_u32(out, v);
}

}  // namespace

std::vector<std::uint8_t> build_elf(const elf_file& file)
{
    // These zeros hold the place of the headers, so placed data starts after them; the headers are
    // overwritten at the end.
    std::vector<std::uint8_t> out(elf_header_size + file.segments.size() * program_header_size);

    std::vector<std::uint32_t> segment_offsets;
    for (const elf_segment& seg : file.segments) segment_offsets.push_back(place(out, seg.data));

    // The leading zero byte makes offset 0 the empty name, which the null section header uses.
    std::vector<std::uint8_t> shstrtab{0};
    // Entry 0 is the all-zero null section, so the given sections get indices 1 to n in their
    // order; elf_symbol::section defaults to 1, the first given section.
    std::vector<section_header> headers(1);
    for (const elf_section& sec : file.sections) {
        // A nonzero sec.size lets a test declare an sh_size that differs from the bytes actually
        // stored.
        const auto size = sec.size ? sec.size : static_cast<std::uint32_t>(sec.data.size());
        headers.push_back({add_name(shstrtab, sec.name), sec.type, sec.addr, place(out, sec.data), size, 0, 0});
    }
    if (!file.symbols.empty()) {
        std::vector<std::uint8_t> strtab{0};
        // Each record is an ELF32 symbol: name, value, size 0, st_info, st_other 0, shndx; st_info
        // 0x10 | type sets global binding, so type 2 gives 0x12.
        std::vector<std::uint8_t> symtab(16, 0);  // the null symbol
        for (const elf_symbol& sym : file.symbols) {
            append_u32(symtab, add_name(strtab, sym.name));
            append_u32(symtab, sym.value);
            append_u32(symtab, 0);
            symtab.push_back(static_cast<std::uint8_t>(0x10 | sym.type));
            symtab.push_back(0);
            append_u16(symtab, sym.section);
        }
        const auto symtab_index = static_cast<std::uint32_t>(headers.size());
        // sh_link must name the string table, which is pushed right after this header, hence
        // symtab_index + 1; entsize 16 is the record size.
        headers.push_back({add_name(shstrtab, ".symtab"), 2, 0, place(out, symtab),
                           static_cast<std::uint32_t>(symtab.size()), symtab_index + 1, 16});
        headers.push_back({add_name(shstrtab, ".strtab"), 3, 0, place(out, strtab),
                           static_cast<std::uint32_t>(strtab.size()), 0, 0});
    }
    const auto shstrtab_index = static_cast<std::uint32_t>(headers.size());
    // The table's own name is added before the table is copied by place, so ".shstrtab" is present
    // in the stored bytes.
    const std::uint32_t shstrtab_name = add_name(shstrtab, ".shstrtab");
    headers.push_back({shstrtab_name, 3, 0, place(out, shstrtab), static_cast<std::uint32_t>(shstrtab.size()), 0, 0});

    align4(out);
    const auto shoff = static_cast<std::uint32_t>(out.size());
    for (const section_header& h : headers) append_section_header(out, h);

    // The identification bytes are the magic, then ELFCLASS32, little-endian data and version 1;
    // the remaining nine bytes stay zero.
    const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    put_u16(out, 16, 2);  // ET_EXEC
    put_u16(out, 18, file.machine);
    put_u32(out, 20, 1);
    put_u32(out, 24, file.entry);
    // e_phoff is 0 when there are no program headers.
    put_u32(out, 28, file.segments.empty() ? 0 : elf_header_size);
    put_u32(out, 32, shoff);
    put_u16(out, 40, elf_header_size);
    put_u16(out, 42, program_header_size);
    put_u16(out, 44, static_cast<std::uint16_t>(file.segments.size()));
    put_u16(out, 46, section_header_size);
    put_u16(out, 48, static_cast<std::uint16_t>(headers.size()));
    put_u16(out, 50, static_cast<std::uint16_t>(shstrtab_index));

    // Each program header is type, offset, vaddr, paddr (equal to vaddr), filesz, memsz (0 means
    // filesz), flags and align 4.
    for (std::uint32_t i = 0; i < file.segments.size(); ++i) {
        const elf_segment& seg = file.segments[i];
        const auto filesz = static_cast<std::uint32_t>(seg.data.size());
        const std::uint32_t at = program_header_offset(i);
        for (std::uint32_t k = 0; const std::uint32_t v :
             {seg.type, segment_offsets[i], seg.vaddr, seg.vaddr, filesz, seg.memsz ? seg.memsz : filesz, seg.flags, 4u})
            put_u32(out, at + 4 * k++, v);
    }
    return out;
}

// Reads e_shoff from the built image, so it also follows a patched value; index 0 is the null
// header.
std::uint32_t section_header_offset(const std::vector<std::uint8_t>& elf, std::uint32_t index)
{
    return get_u32(elf, 32) + index * section_header_size;
}

// at() throws std::out_of_range rather than writing past the end of an image that a test has cut
// short.
void put_u16(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t value)
{
    put_u16(bytes, offset, static_cast<std::uint16_t>(value));
    put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::uint32_t offset)
{
    return std::uint32_t(bytes.at(offset)) | std::uint32_t(bytes.at(offset + 1)) << 8 |
           std::uint32_t(bytes.at(offset + 2)) << 16 | std::uint32_t(bytes.at(offset + 3)) << 24;
}

std::vector<std::uint8_t> words_le(const std::vector<std::uint32_t>& words)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words) append_u32(out, w);
    return out;
}

}  // namespace test_support
