/*
 * Lays out SNR2 images as little-endian words in a growing byte vector. build_snr2 writes a
 * 64-byte header and the code. It then appends each non-empty table in a fixed order and writes
 * that table's offset and count into the header. The image size is written last so that it covers
 * everything appended. link_table_header and link_records produce a separate header and record
 * bytes that a test joins itself.
 */
#include "support/snr2_writer.hpp"

namespace test_support {

// Grows the vector with zeros when the word lands past the end, which is how append_word writes at
// size().
void put_word(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append_word(std::vector<std::uint8_t>& bytes, std::uint32_t value) { put_word(bytes, bytes.size(), value); }

std::vector<std::uint8_t> build_snr2(const snr2_module& module)
{
    std::vector<std::uint8_t> file(64, 0);
    // This value is stored in little-endian order, so the file begins with the bytes "SNR2".
    put_word(file, 0, 0x32524E53u);
    put_word(file, 24, module.seed_a);
    put_word(file, 28, module.seed_b);
    for (const std::uint32_t w : module.code) append_word(file, w);
    if (!module.relocations.empty()) {
        put_word(file, snr2_reloc_offset, static_cast<std::uint32_t>(file.size()));
        put_word(file, snr2_reloc_count, static_cast<std::uint32_t>(module.relocations.size()));
        for (const snr2_relocation& r : module.relocations) {
            append_word(file, r.offset);
            // Symbol index in bits 8 and up, type in the low 8 bits; symbol 3 with type 4 gives
            // 0x304.
            append_word(file, r.symbol << 8 | (r.type & 0xFFu));
            append_word(file, static_cast<std::uint32_t>(r.addend));
        }
    }
    if (!module.symbols.empty()) {
        put_word(file, snr2_symbol_offset, static_cast<std::uint32_t>(file.size()));
        put_word(file, snr2_symbol_count, static_cast<std::uint32_t>(module.symbols.size()));
        for (const snr2_symbol& s : module.symbols) {
            append_word(file, 0);
            append_word(file, s.value);
            // The symbol class sits in bits 16 to 23; the first word of each record is always 0.
            append_word(file, (s.symbol_class & 0xFFu) << 16);
        }
    }
    if (!module.name.empty()) {
        put_word(file, snr2_name_offset, static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), module.name.begin(), module.name.end());
        file.push_back(0);
        while (file.size() % 4) file.push_back(0);
    }
    if (!module.delta.empty()) {
        put_word(file, snr2_delta_offset, static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), module.delta.begin(), module.delta.end());
    }
    // Written after every append, so the size includes the unpadded delta stream.
    put_word(file, snr2_image_size, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::vector<std::uint8_t> link_table_header(std::uint32_t table_address, std::uint32_t record_count)
{
    std::vector<std::uint8_t> header(64, 0);
    put_word(header, 0, 0x32524E53u);
    // The address and count go into the same header words (4 and 8) that a module uses for its
    // relocation offset and count.
    put_word(header, 4, table_address);
    put_word(header, 8, record_count);
    return header;
}

std::vector<std::uint8_t> link_records(const std::vector<link_record>& records)
{
    std::vector<std::uint8_t> bytes;
    for (const link_record& r : records) {
        append_word(bytes, r.address);
        append_word(bytes, r.type);
        append_word(bytes, 0);
    }
    return bytes;
}

}  // namespace test_support
