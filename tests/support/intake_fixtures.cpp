/*
 * Turns cross-compiled R5900 code into intake inputs. read_text_section finds the ".text" section
 * of an ELF32 file by walking its section headers and resolving each name through the section-name
 * table. module_from_text re-bases that code to offset 64 of an SNR2 module, rewrites each J or
 * JAL whose target lies inside the text to a module offset, and logs each rewritten word as a
 * delta record. window_from_text only zero-pads the bytes.
 */
#include "support/intake_fixtures.hpp"

#include <stdexcept>

#include "support/elf_writer.hpp"
#include "support/snr2_writer.hpp"
#include "support/test_support.hpp"

namespace test_support {

namespace {

std::uint16_t get_u16(const std::vector<std::uint8_t>& bytes, std::uint32_t offset)
{
    return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

// Stops at the first zero byte or at the end of the buffer, so an unterminated name yields the
// rest of the bytes.
std::string c_string_at(const std::vector<std::uint8_t>& bytes, std::uint32_t offset)
{
    std::string text;
    while (offset < bytes.size() && bytes[offset] != 0) text.push_back(static_cast<char>(bytes[offset++]));
    return text;
}

}  // namespace

text_section read_text_section(const std::filesystem::path& elf)
{
    const std::vector<std::uint8_t> file = read_bytes(elf);
    // These are ELF32 header fields: e_shoff at 0x20, e_shentsize at 0x2E, e_shnum at 0x30 and
    // e_shstrndx at 0x32; +16 below is sh_offset of the name table.
    const std::uint32_t shoff = get_u32(file, 0x20);
    const std::uint16_t shentsize = get_u16(file, 0x2E);
    const std::uint16_t shnum = get_u16(file, 0x30);
    const std::uint16_t shstrndx = get_u16(file, 0x32);
    const std::uint32_t names = get_u32(file, shoff + shstrndx * shentsize + 16);
    for (std::uint32_t i = 0; i < shnum; ++i) {
        const std::uint32_t header = shoff + i * shentsize;
        // The first section named ".text" is used; sh_addr, sh_offset and sh_size are at +12, +16
        // and +20.
        if (c_string_at(file, names + get_u32(file, header)) != ".text") continue;
        const std::uint32_t offset = get_u32(file, header + 16);
        const std::uint32_t size = get_u32(file, header + 20);
        text_section text;
        text.address = get_u32(file, header + 12);
        text.bytes.assign(file.begin() + offset, file.begin() + offset + size);
        text.entry = get_u32(file, 0x18);
        return text;
    }
    throw std::runtime_error("no .text in " + elf.string());
}

std::vector<std::uint8_t> module_from_text(const text_section& text, const std::string& name)
{
    constexpr std::uint32_t code_offset = 64;
    snr2_module module;
    module.name = name;
    // The entry point becomes a module offset; for example, text at 0x100000 with entry 0x100010
    // gives 0x10 + 64 = 0x50.
    module.seed_a = text.entry - text.address + code_offset;
    // Any trailing bytes short of a full word are dropped.
    for (std::uint32_t i = 0; i + 4 <= text.bytes.size(); i += 4) {
        std::uint32_t word = get_u32(text.bytes, i);
        const std::uint32_t opcode = word >> 26;
        if (opcode == 2 || opcode == 3) {  // J, Jal
            // The target is computed as the jump would compute it: the top 4 bits of the
            // delay-slot address joined with the 26-bit field shifted left by 2.
            const std::uint32_t target = ((text.address + i + 4) & 0xF0000000u) | (word & 0x03FFFFFFu) << 2;
            if (target >= text.address && target < text.address + text.bytes.size()) {
                // The new field is the module offset in words; a target 8 bytes into the text
                // becomes (8 + 64) >> 2 = 18. Targets outside the text are kept unchanged and are
                // not recorded.
                word = opcode << 26 | ((target - text.address + code_offset) >> 2);
                // Each record is a kind byte of 2 followed by the little-endian module offset of
                // the rewritten word.
                module.delta.push_back(2);  // absolute offset, jump26
                for (int b = 0; b < 4; ++b)
                    module.delta.push_back(static_cast<std::uint8_t>((code_offset + i) >> (8 * b)));
            }
        }
        module.code.push_back(word);
    }
    module.delta.push_back(0);  // an absolute record with offset 0 ends the stream
    for (int b = 0; b < 4; ++b) module.delta.push_back(0);
    return build_snr2(module);
}

std::vector<std::uint8_t> window_from_text(const text_section& text, std::size_t size)
{
    std::vector<std::uint8_t> bytes = text.bytes;
    // Only pads; text longer than size is returned whole.
    if (bytes.size() < size) bytes.resize(size, 0);
    return bytes;
}

}  // namespace test_support
