// Loading the game's ELF file into a memory image. Every field is read through one bounds-checked
// accessor, so a truncated or lying header ends in "truncated ELF file" and never in a read
// beyond the file's bytes.
#include "analysis/elf_loader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <queue>
#include <stdexcept>

namespace {

constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t pf_x = 1;
constexpr std::uint32_t sht_progbits = 1;
constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t stt_func = 2;
constexpr std::uint64_t elf32_header_size = 52;
constexpr std::uint64_t program_header_size = 32;
constexpr std::uint64_t section_header_size = 40;
constexpr std::uint64_t symbol_size = 16;

// Field offsets of the ELF32 header, program headers, section headers and symbols.
constexpr std::uint64_t e_entry = 24, e_phoff = 28, e_shoff = 32, e_phentsize = 42, e_phnum = 44,
                        e_shentsize = 46, e_shnum = 48, e_shstrndx = 50;
constexpr std::uint64_t p_type = 0, p_offset = 4, p_vaddr = 8, p_filesz = 16, p_memsz = 20,
                        p_flags = 24;
constexpr std::uint64_t sh_name = 0, sh_type = 4, sh_addr = 12, sh_offset = 16, sh_size = 20,
                        sh_link = 24;
constexpr std::uint64_t st_name = 0, st_value = 4, st_info = 12;

using file_bytes = std::vector<std::uint8_t>;

// Offsets are 64-bit so that sums of 32-bit header values never wrap.
bool within(const file_bytes& file, std::uint64_t offset, std::uint64_t size)
{
    return offset <= file.size() && size <= file.size() - offset;
}

std::uint32_t u32_at(const file_bytes& file, std::uint64_t offset)
{
    if (!within(file, offset, 4)) throw std::runtime_error("truncated ELF file");
    return std::uint32_t(file[offset]) | std::uint32_t(file[offset + 1]) << 8 |
           std::uint32_t(file[offset + 2]) << 16 | std::uint32_t(file[offset + 3]) << 24;
}

std::uint16_t u16_at(const file_bytes& file, std::uint64_t offset)
{
    if (!within(file, offset, 2)) throw std::runtime_error("truncated ELF file");
    return static_cast<std::uint16_t>(file[offset] | file[offset + 1] << 8);
}

file_bytes read_file(const std::string& path)
{
    // Only a regular file is read: a FIFO would block the open, a device such as /dev/zero
    // would never end, and a directory holds no bytes.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error("cannot open " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // Read in large pieces: a byte at a time through the stream buffer cost a sixth of the
    // analysis of a large program.
    file_bytes file;
    std::array<char, 1 << 16> piece;
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
        file.insert(file.end(), piece.data(), piece.data() + in.gcount());
    // A file that opens but cannot be read is reported like one that cannot be opened, not with
    // the stream library's message.
    if (in.bad()) throw std::runtime_error("cannot open " + path);
    return file;
}

bool is_little_endian_elf32(const file_bytes& file)
{
    return file.size() >= elf32_header_size && file[0] == 0x7F && file[1] == 'E' &&
           file[2] == 'L' && file[3] == 'F' && file[4] == 1 && file[5] == 1;
}

// A header table whose entries are smaller than an ELF32 header record cannot be an ELF32 table;
// read as one, its entries would overlap (size 0: the same entry, up to 65,535 times).
bool header_tables_fit_elf32(const file_bytes& file)
{
    const auto fits = [&](std::uint64_t count_at, std::uint64_t size_at, std::uint64_t record_size) {
        return u16_at(file, count_at) == 0 || u16_at(file, size_at) >= record_size;
    };
    return fits(e_phnum, e_phentsize, program_header_size) && fits(e_shnum, e_shentsize, section_header_size);
}

// One program header: a PT_LOAD with file bytes or a non-executable one becomes a segment.
void load_program_header(const file_bytes& file, std::uint64_t at, memory_image& image)
{
    if (u32_at(file, at + p_type) != pt_load) return;
    // Read first, so that a header cut short anywhere up to p_flags is reported as truncated.
    const bool executable = (u32_at(file, at + p_flags) & pf_x) != 0;
    const std::uint32_t offset = u32_at(file, at + p_offset);
    const std::uint32_t file_size = u32_at(file, at + p_filesz);
    const std::uint32_t memory_size = u32_at(file, at + p_memsz);
    if (!within(file, offset, file_size)) throw std::runtime_error("segment outside the file");
    if (file_size == 0 && executable) return;
    segment seg{u32_at(file, at + p_vaddr), file_bytes(memory_size), executable};
    // A file size above the memory size is malformed; only the memory size is filled.
    const auto copied = std::min(file_size, memory_size);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), copied, seg.bytes.begin());
    image.segments.push_back(std::move(seg));
}

bool names_text(const file_bytes& file, std::uint64_t offset)
{
    static constexpr char text_name[] = ".text";  // with its terminating zero: six bytes
    return within(file, offset, sizeof text_name) &&
           std::memcmp(file.data() + offset, text_name, sizeof text_name) == 0;
}

// A zero-terminated name lying wholly in the file, i.e. starting at or before `last_zero`, the
// offset of the file's last zero byte; none otherwise. Checking against `last_zero` first keeps
// names that run off the end of the file from costing a search each.
std::optional<std::string> name_at(const file_bytes& file, std::uint64_t offset, std::uint64_t last_zero)
{
    if (offset > last_zero || last_zero >= file.size()) return std::nullopt;
    const auto* begin = file.data() + offset;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, last_zero - offset + 1));
    return std::string(begin, end);
}

std::uint64_t last_zero_byte(const file_bytes& file)
{
    const auto it = std::find(file.rbegin(), file.rend(), 0);
    return it == file.rend() ? file.size() : static_cast<std::uint64_t>(file.rend() - it - 1);
}

struct section_table {
    std::uint32_t offset;
    std::uint16_t entry_size;
    std::uint16_t count;
    std::uint16_t names_index;
    std::uint64_t last_zero;  // offset of the file's last zero byte, for symbol names

    std::uint64_t header(std::uint64_t index) const { return offset + index * entry_size; }
};

void take_text_range(const file_bytes& file, const section_table& sections, std::uint64_t at,
                     memory_image& image)
{
    if (sections.names_index >= sections.count) return;
    const std::uint32_t names = u32_at(file, sections.header(sections.names_index) + sh_offset);
    if (!names_text(file, std::uint64_t(names) + u32_at(file, at + sh_name))) return;
    image.text_begin = u32_at(file, at + sh_addr);
    image.text_end = image.text_begin + u32_at(file, at + sh_size);
}

// Function symbols with a non-zero value. A name that does not lie wholly in the file is left out.
void take_function_symbols(const file_bytes& file, const section_table& sections,
                           std::uint64_t at, memory_image& image)
{
    const std::uint64_t begin = u32_at(file, at + sh_offset);
    const std::uint64_t end = begin + u32_at(file, at + sh_size);
    const std::uint32_t link = u32_at(file, at + sh_link);
    const std::uint64_t strings = u32_at(file, sections.header(link) + sh_offset);
    for (std::uint64_t entry = begin; entry + symbol_size <= end; entry += symbol_size) {
        const std::uint32_t name = u32_at(file, entry + st_name);
        const std::uint32_t value = u32_at(file, entry + st_value);
        if (!within(file, entry + st_info, 1)) throw std::runtime_error("truncated ELF file");
        if ((file[entry + st_info] & 0xF) != stt_func || value == 0) continue;
        if (auto text = name_at(file, strings + name, sections.last_zero)) image.symbols[value] = std::move(*text);
    }
}

void load_sections(const file_bytes& file, memory_image& image)
{
    const section_table sections{u32_at(file, e_shoff), u16_at(file, e_shentsize),
                                 u16_at(file, e_shnum), u16_at(file, e_shstrndx),
                                 last_zero_byte(file)};
    if (sections.offset == 0 || sections.count == 0) return;
    for (std::uint64_t i = 0; i < sections.count; ++i) {
        const std::uint64_t at = sections.header(i);
        const std::uint32_t type = u32_at(file, at + sh_type);
        if (type == sht_progbits) take_text_range(file, sections, at, image);
        if (type == sht_symtab) take_function_symbols(file, sections, at, image);
    }
}

}  // namespace

memory_image load_elf(const std::string& path)
{
    const file_bytes file = read_file(path);
    if (!is_little_endian_elf32(file) || !header_tables_fit_elf32(file))
        throw std::runtime_error(path + " is not a little endian ELF32 file");
    memory_image image;
    image.entry = u32_at(file, e_entry);
    const std::uint64_t headers = u32_at(file, e_phoff);
    const std::uint16_t header_size = u16_at(file, e_phentsize);
    const std::uint16_t header_count = u16_at(file, e_phnum);
    for (std::uint64_t i = 0; i < header_count; ++i)
        load_program_header(file, headers + i * header_size, image);
    load_sections(file, image);
    return image;
}

memory_image image_from_bytes(std::uint32_t base, std::vector<std::uint8_t> bytes,
                              std::uint32_t text_begin, std::uint32_t text_end)
{
    memory_image image;
    image.segments.push_back(segment{base, std::move(bytes), true});
    image.text_begin = text_begin;
    image.text_end = text_end;
    return image;
}

namespace {

// The pieces of an image. Across the addresses of one segment, the set of segments that hold a
// whole word at an address changes only where a segment starts and three bytes before it ends,
// and the set of segments that hold a byte only where one starts or ends; cutting the address
// space at all these places gives pieces of constant answers. Sweeping the places in ascending
// order with the segments that have started in a heap ordered by program-header index, the heap's
// first segment that still holds a word is the one read_word takes.
std::vector<segment_piece> cut_into_pieces(const std::vector<segment>& segments)
{
    std::vector<std::uint64_t> places{0};
    std::vector<std::size_t> by_address;
    std::vector<std::uint64_t> executable_starts, executable_ends;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const segment& seg = segments[i];
        if (seg.bytes.empty()) continue;
        const std::uint64_t end = std::uint64_t{seg.address} + seg.bytes.size();
        places.insert(places.end(), {seg.address, end, std::max<std::uint64_t>(seg.address, end - 3)});
        by_address.push_back(i);
        if (seg.executable) {
            executable_starts.push_back(seg.address);
            executable_ends.push_back(end);
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::stable_sort(by_address.begin(), by_address.end(),
                     [&](std::size_t a, std::size_t b) { return segments[a].address < segments[b].address; });
    std::sort(executable_starts.begin(), executable_starts.end());
    std::sort(executable_ends.begin(), executable_ends.end());

    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> started;
    std::vector<segment_piece> pieces;
    std::size_t next = 0, starts = 0, ends = 0;
    for (const std::uint64_t place : places) {
        for (; next < by_address.size() && segments[by_address[next]].address <= place; ++next)
            started.push(by_address[next]);
        // A segment that no longer holds a word here holds none at any later place either.
        while (!started.empty() && std::uint64_t{segments[started.top()].address} + segments[started.top()].bytes.size() < place + 4)
            started.pop();
        for (; starts < executable_starts.size() && executable_starts[starts] <= place; ++starts) {}
        for (; ends < executable_ends.size() && executable_ends[ends] <= place; ++ends) {}
        const segment_piece piece{place, started.empty() ? -1 : static_cast<std::int64_t>(started.top()), starts > ends};
        if (pieces.empty() || pieces.back().word_segment != piece.word_segment ||
            pieces.back().executable != piece.executable)
            pieces.push_back(piece);
    }
    return pieces;
}

void cut_pieces(const memory_image& image)
{
    image.pieces = cut_into_pieces(image.segments);
    image.pieces_cut_for = image.segments.size();
}

bool pieces_stale(const memory_image& image)
{
    return image.pieces.empty() || image.pieces_cut_for != image.segments.size();
}

// The index of the piece that holds the address.
std::size_t piece_index(const memory_image& image, std::uint32_t address)
{
    if (pieces_stale(image)) cut_pieces(image);
    const auto after = std::upper_bound(image.pieces.begin(), image.pieces.end(), address,
                                        [](std::uint32_t a, const segment_piece& p) { return a < p.begin; });
    return static_cast<std::size_t>(after - image.pieces.begin()) - 1;  // the first piece begins at 0
}

const segment_piece& piece_at(const memory_image& image, std::uint32_t address)
{
    return image.pieces[piece_index(image, address)];
}

std::optional<std::uint32_t> word_in_piece(const memory_image& image, const segment_piece& piece, std::uint32_t address)
{
    if (piece.word_segment < 0) return std::nullopt;
    const segment& seg = image.segments[static_cast<std::size_t>(piece.word_segment)];
    const std::uint64_t offset = address - seg.address;
    if (offset + 4 > seg.bytes.size()) {  // the segment was cut short since the pieces were cut
        cut_pieces(image);
        return read_word(image, address);
    }
    const std::uint8_t* p = seg.bytes.data() + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

std::optional<std::uint32_t> read_word(const memory_image& image, std::uint32_t address)
{
    return word_in_piece(image, piece_at(image, address), address);
}

std::optional<std::uint32_t> read_word(word_cursor& cursor, std::uint32_t address)
{
    const memory_image& image = *cursor.image;
    if (pieces_stale(image) || cursor.piece >= image.pieces.size() || image.pieces[cursor.piece].begin > address)
        cursor.piece = piece_index(image, address);
    while (cursor.piece + 1 < image.pieces.size() && image.pieces[cursor.piece + 1].begin <= address)
        ++cursor.piece;
    return word_in_piece(image, image.pieces[cursor.piece], address);
}

bool is_executable(const memory_image& image, std::uint32_t address)
{
    return piece_at(image, address).executable;
}
