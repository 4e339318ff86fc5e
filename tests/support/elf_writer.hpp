// A small writer of little-endian 32-bit ELF files for hand-made test fixtures.
//
// Layout of the file it writes, in this order:
//   the 52-byte ELF header;
//   the program headers (32 bytes each) at offset 52;
//   the bytes of every segment, then of every section, each starting at a multiple of 4;
//   when there are symbols, a symbol table ".symtab" and its string table ".strtab";
//   the section-name table ".shstrtab";
//   the section headers (40 bytes each): the null section, the given sections in order, then
//   ".symtab" and ".strtab" when there are symbols, then ".shstrtab".
// Tests that need a broken file patch the result with put_u16 / put_u32 or cut it short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct elf_segment {
    std::uint32_t vaddr = 0;
    std::vector<std::uint8_t> data;   // the file bytes (p_filesz = data.size())
    std::uint32_t memsz = 0;          // p_memsz; 0 means data.size()
    std::uint32_t flags = 5;          // p_flags: PF_X = 1, PF_W = 2, PF_R = 4
    std::uint32_t type = 1;           // p_type: PT_LOAD = 1
};

struct elf_section {
    std::string name;
    std::uint32_t type = 1;           // sh_type: SHT_PROGBITS = 1
    std::uint32_t addr = 0;
    std::vector<std::uint8_t> data;
    std::uint32_t size = 0;           // sh_size; 0 means data.size()
};

struct elf_symbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint8_t type = 2;            // STT_FUNC = 2, STT_OBJECT = 1 (binding is global)
    std::uint16_t section = 1;        // st_shndx
};

struct elf_file {
    std::uint32_t entry = 0;
    std::uint16_t machine = 8;        // EM_MIPS
    std::vector<elf_segment> segments;
    std::vector<elf_section> sections;
    std::vector<elf_symbol> symbols;
};

std::vector<std::uint8_t> build_elf(const elf_file& file);

// Offsets of the fixed parts of the file that build_elf writes.
constexpr std::uint32_t elf_header_size = 52;
constexpr std::uint32_t program_header_size = 32;
constexpr std::uint32_t section_header_size = 40;
inline std::uint32_t program_header_offset(std::uint32_t index)
{
    return elf_header_size + index * program_header_size;
}
std::uint32_t section_header_offset(const std::vector<std::uint8_t>& elf, std::uint32_t index);

void put_u16(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t value);
std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::uint32_t offset);

// Little-endian bytes of a sequence of words, e.g. R5900 instructions.
std::vector<std::uint8_t> words_le(const std::vector<std::uint32_t>& words);

}  // namespace test_support
