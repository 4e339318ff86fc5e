// The program's embedded "SNR2" link table: a header somewhere in a segment's bytes that points
// to 12-byte relocation records naming the places patched at run time.
#include "analysis/link_table.hpp"

#include <optional>

namespace {

constexpr std::uint32_t snr2_magic = 0x32524E53u;
constexpr std::uint32_t header_size = 64;
constexpr std::uint32_t max_records = 0x100000;
constexpr std::uint32_t record_size = 12;

std::uint32_t segment_word(const segment& seg, std::size_t offset)
{
    const auto* b = seg.bytes.data() + offset;
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

struct table_header {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
};

// A header whose records are plausible: a sane count, first and last record word readable.
bool header_acceptable(const memory_image& image, table_header h)
{
    if (h.count < 1 || h.count > max_records) return false;
    const std::uint64_t last = std::uint64_t{h.address} + std::uint64_t{record_size} * h.count - 4;
    return last <= 0xFFFFFFFFu && read_word(image, h.address) && read_word(image, static_cast<std::uint32_t>(last));
}

std::optional<table_header> find_header(const memory_image& image)
{
    for (const segment& seg : image.segments)
        for (std::size_t p = 0; p + header_size <= seg.bytes.size(); p += 4) {
            if (segment_word(seg, p) != snr2_magic) continue;
            const table_header h{segment_word(seg, p + 4), segment_word(seg, p + 8)};
            if (header_acceptable(image, h)) return h;
        }
    return std::nullopt;
}

}  // namespace

link_sites find_link_table(const memory_image& image)
{
    link_sites sites;
    const auto header = find_header(image);
    if (!header) return sites;
    for (std::uint32_t i = 0; i < header->count; ++i) {
        // The header test guarantees the records end below 2^32.
        const std::uint32_t at = header->address + record_size * i;
        const std::uint32_t address = read_word(image, at).value_or(0);
        const std::uint32_t type = read_word(image, at + 4).value_or(0) & 0xFFu;
        if (type >= 4 && type <= 6 && is_executable(image, address))
            sites[address] = link_site{static_cast<link_kind>(type - 3), 1, 0};
    }
    return sites;
}

std::set<std::uint32_t> collect_linked_jumps(const link_sites& sites)
{
    std::set<std::uint32_t> jumps;
    for (const auto& [address, site] : sites)
        if (site.kind == link_kind::jump26 && site.linked == 1) jumps.insert(jumps.end(), address);
    return jumps;
}
