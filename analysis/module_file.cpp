// Relocatable "SNR2" module files: header, relocation and symbol tables, the module's name and
// a delta-coded stream of the sites its loader relocates by the module's base.
#include "analysis/module_file.hpp"

#include <cctype>

namespace {

// Compared against the little-endian word at offset 0; read_header rejects any file whose first
// word differs.
constexpr std::uint32_t snr2_magic = 0x32524E53u;
constexpr std::size_t header_size = 64;
// Relocation and symbol records are both 12 bytes. A relocation holds its site offset at +0, its
// info word at +4 and an addend at +8. A symbol holds its value at +4 and its class in bits 16 to
// 23 of the word at +8.
constexpr std::uint64_t record_size = 12;

// Header fields by byte offset.
enum header_field : std::size_t {
    f_magic = 0,
    f_reloc_offset = 4,
    f_reloc_count = 8,
    f_symbol_offset = 12,
    f_symbol_count = 16,
    f_name_offset = 20,
    f_seed_a = 24,
    f_seed_b = 28,
    f_image_size = 44,
    f_delta_offset = 52,
};

// MIPS ELF relocation types found in relocation records.
constexpr std::uint32_t r_mips_32 = 2;
constexpr std::uint32_t r_mips_26 = 4;
constexpr std::uint32_t r_mips_hi16 = 5;
constexpr std::uint32_t r_mips_lo16 = 6;

// The offset is 64-bit, so offset + 4 cannot wrap. Gives none when the four bytes do not all lie
// inside the buffer.
std::optional<std::uint32_t> u32_at(const std::vector<std::uint8_t>& b, std::uint64_t off)
{
    if (off + 4 > b.size()) return std::nullopt;
    return std::uint32_t{b[off]} | std::uint32_t{b[off + 1]} << 8 | std::uint32_t{b[off + 2]} << 16 |
           std::uint32_t{b[off + 3]} << 24;
}

// Unlike u32_at, a read past the end gives 0 rather than none.
std::uint32_t u16_at(const std::vector<std::uint8_t>& b, std::uint64_t off)
{
    if (off + 2 > b.size()) return 0;
    return std::uint32_t{b[off]} | std::uint32_t{b[off + 1]} << 8;
}

struct module_header {
    std::uint32_t reloc_offset, reloc_count, symbol_offset, symbol_count, name_offset, seed_a, seed_b, image_size,
        delta_offset;
};

std::optional<module_header> read_header(const std::vector<std::uint8_t>& file)
{
    // The size check comes first, so every field read below lies inside the 64 header bytes and
    // the dereferences cannot fail.
    if (file.size() < header_size || *u32_at(file, f_magic) != snr2_magic) return std::nullopt;
    const auto f = [&](header_field field) { return *u32_at(file, field); };
    const module_header h{f(f_reloc_offset), f(f_reloc_count), f(f_symbol_offset), f(f_symbol_count),
                          f(f_name_offset),  f(f_seed_a),      f(f_seed_b),        f(f_image_size),
                          f(f_delta_offset)};
    const std::uint64_t size = h.image_size;
    // The record_size product promotes the sums to 64 bits, so a huge count cannot wrap past the
    // limit. For example, reloc_offset 0x100 with 3 records ends at 0x124, which must not exceed
    // image_size. A delta_offset of 0 passes and means there is no stream.
    if (file.size() < size || h.reloc_offset + record_size * h.reloc_count > size ||
        h.symbol_offset + record_size * h.symbol_count > size || h.delta_offset >= size)
        return std::nullopt;
    return h;
}

// The stored name without folders or extension, made identifier-safe.
std::string module_name(const std::vector<std::uint8_t>& file, std::uint32_t name_offset)
{
    std::string name;
    // Name offset 0, or one past the file, gives no characters and so the name "module". Otherwise
    // bytes are copied up to a NUL or the file's end. For example "dir\\snd-drv.irx" becomes
    // "snd_drv".
    if (name_offset > 0 && name_offset < file.size())
        for (std::size_t i = name_offset; i < file.size() && file[i] != 0; ++i) name.push_back(static_cast<char>(file[i]));
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name.empty() ? "module" : name;
}

void set_text_range(const std::vector<std::uint8_t>& file, const module_header& h, code_image& m)
{
    // Text starts at the first non-zero word after the header.
    std::uint64_t k = header_size;
    for (; k < h.image_size; k += 4)
        if (u32_at(file, k).value_or(0) != 0) break;
    m.text_begin = static_cast<std::uint32_t>(std::min<std::uint64_t>(k, 0xFFFFFFFCu));
    m.text_end = h.image_size;
    // Text ends at the nearest table that starts strictly inside it. For example, with image_size
    // 0x2000, relocations at 0x1800 and symbols at 0x1C00, text_end is 0x1800.
    for (const std::uint32_t limit : {h.reloc_offset, h.symbol_offset, h.delta_offset, h.name_offset})
        if (limit > m.text_begin && limit < m.text_end) m.text_end = limit;
}

struct delta_record {
    std::uint32_t type;
    std::uint32_t offset;
};

std::vector<delta_record> read_delta_stream(const std::vector<std::uint8_t>& file, const module_header& h)
{
    std::vector<delta_record> records;
    std::uint32_t running = 0;
    // read_header guarantees the file holds at least image_size bytes, so file[pos] stays in
    // bounds.
    for (std::uint64_t pos = h.delta_offset; pos < h.image_size;) {
        const std::uint8_t b = file[pos];
        // A byte with any of its upper six bits set advances the offset by those bits, a multiple
        // of 4 up to 252. A byte without them is followed by a 4-byte absolute offset; an
        // unreadable or zero offset ends the stream. The low two bits give the record type. For
        // example, 01 20 01 00 00 then 0C gives hi16 at 0x120, then lo16 at 0x12C.
        if ((b & 0xFCu) != 0) {
            running += b & 0xFCu;
            ++pos;
        } else {
            const auto absolute = u32_at(file, pos + 1);
            if (!absolute || *absolute == 0) break;
            running = *absolute;
            pos += 5;
        }
        records.push_back({b & 3u, running});
    }
    return records;
}

enum delta_type : std::uint32_t { d_lo16 = 0, d_hi16 = 1, d_jump26 = 2, d_word32 = 3 };

void take_delta_sites(const std::vector<std::uint8_t>& file, const std::vector<delta_record>& records, code_image& m)
{
    // For each record, the index of the first later lo16 record (records.size() for none).
    std::vector<std::size_t> next_lo(records.size() + 1, records.size());
    // A backward pass, so each entry takes the following record's index or inherits the one after
    // it.
    for (std::size_t i = records.size(); i-- > 0;)
        next_lo[i] = (i + 1 < records.size() && records[i + 1].type == d_lo16) ? i + 1 : next_lo[i + 1];

    for (std::size_t i = 0; i < records.size(); ++i) {
        const delta_record& r = records[i];
        switch (r.type) {
        case d_lo16:
            m.sites[r.offset] = {link_kind::lo16, 0, 0};
            break;
        case d_hi16:
            if (next_lo[i] < records.size()) {
                const std::uint32_t low = u16_at(file, records[next_lo[i]].offset);
                // The high half plus the sign-extended paired low half. For example, hi 0x0001
                // with lo 0x8010 gives 0x10000 - 0x7FF0 = 0x8010. A hi16 with no later lo16
                // records no site.
                const std::uint32_t value = (u16_at(file, r.offset) << 16) +
                                            static_cast<std::uint32_t>(static_cast<std::int16_t>(low));
                m.sites[r.offset] = {link_kind::hi16, 0, static_cast<std::int32_t>(value)};
            }
            break;
        case d_jump26:
            m.sites[r.offset] = {link_kind::jump26, 0, 0};
            // The word's 26-bit index shifted to a byte offset: 0x0C000040 gives 0x100.
            m.seeds.push_back((u32_at(file, r.offset).value_or(0) << 2) & 0x0FFFFFFCu);
            break;
        default:
            m.sites[r.offset] = {link_kind::word32, 0, 0};
            break;
        }
    }
}

void take_relocations(const std::vector<std::uint8_t>& file, const module_header& h, code_image& m)
{
    const auto symbol_class = [&](std::uint32_t i) {
        return (u32_at(file, h.symbol_offset + record_size * i + 8).value_or(0) >> 16) & 0xFFu;
    };
    for (std::uint32_t i = 0; i < h.reloc_count; ++i) {
        const std::uint64_t at = h.reloc_offset + record_size * i;
        const std::uint32_t offset = u32_at(file, at).value_or(0);
        const auto info = u32_at(file, at + 4);
        if (!info) continue;
        const std::uint32_t type = *info & 0xFFu;
        const std::uint32_t symbol = *info >> 8;
        link_kind kind;
        switch (type) {
        case r_mips_32: kind = link_kind::word32; break;
        case r_mips_26: kind = link_kind::jump26; break;
        case r_mips_hi16: kind = link_kind::hi16; break;
        case r_mips_lo16: kind = link_kind::lo16; break;
        default: continue;
        }
        // Assignment overwrites any delta site at the same offset, because relocations are taken
        // after the delta stream.
        m.sites[offset] = {kind, 1, 0};
        if (type != r_mips_26 || symbol >= h.symbol_count) continue;
        const std::uint32_t cls = symbol_class(symbol);
        // Only jumps whose symbol has class 0, 2 or 3 add a seed, namely the symbol value plus the
        // record's addend.
        if (cls == 0 || cls == 2 || cls == 3) {
            const std::uint32_t value = u32_at(file, h.symbol_offset + record_size * symbol + 4).value_or(0);
            m.seeds.push_back(value + u32_at(file, at + 8).value_or(0));
        }
    }
}

}  // namespace

std::optional<code_image> parse_module_file(std::vector<std::uint8_t> file)
{
    const auto header = read_header(file);
    if (!header) return std::nullopt;
    code_image m;
    m.name = module_name(file, header->name_offset);
    set_text_range(file, *header, m);
    if (header->seed_a != 0) m.seeds.push_back(header->seed_a);
    if (header->seed_b != 0) m.seeds.push_back(header->seed_b);
    // The delta stream must be applied before take_relocations, so that relocation records win at
    // shared offsets.
    if (header->delta_offset != 0) take_delta_sites(file, read_delta_stream(file, *header), m);
    take_relocations(file, *header, m);
    // Bytes past image_size are dropped; the header check ensures the file holds at least that
    // many.
    file.resize(header->image_size);
    m.bytes = std::move(file);
    m.size = header->image_size;
    return m;
}

memory_image image_from_module(const code_image& module)
{
    // Base 0 makes module offsets, such as the seeds and the text range, usable directly as
    // addresses.
    return image_from_bytes(0, module.bytes, module.text_begin, module.text_end);
}
