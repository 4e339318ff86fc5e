// Manifest and scan modes: the manifest records where the runs of each recorded program's pairs
// stand in the game ELF, so that the recordings can be rebuilt from the ELF alone.
#include "vu1/manifest.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "vu1/file_io.hpp"
#include "vu1/pair_index.hpp"
#include "vu1/reachability.hpp"
#include "vu1/recording.hpp"

namespace vu1 {
namespace {

// One recording's manifest entry, with a flag set when some pair of it could not be placed in the
// ELF; the segments then stop before that pair.
struct mapped_recording {
    manifest_entry entry;
    bool unmapped = false;
};

mapped_recording map_recording(const recording_name& name, const std::vector<std::uint8_t>& image,
                               const std::vector<std::uint8_t>& elf, const pair_index& index)
{
    // The program's pairs are those reached from name.start within micro memory; each run found in
    // the ELF becomes one segment.
    const program_runs found =
        find_program_runs(image, program_extent(image, micro_mask, name.start), elf, index);
    mapped_recording result{{name.key, name.start, {}}, found.unmapped};
    for (const program_run& run : found.runs) {
        // Delta is the file offset minus the micro-memory offset, wrapped into int32: a run at
        // offset 0x100 found at file offset 0x2340 stores 0x2240. The first-pair hash lets the
        // scan look the run up in the pair index, and the run hash confirms the whole run.
        result.entry.segments.push_back({run.offset, static_cast<std::int32_t>(run.file_offset - run.offset),
                                         run.length, segment_hash(image.data() + run.offset, 8),
                                         segment_hash(image.data() + run.offset, run.length)});
    }
    return result;
}

// The image of an entry rebuilt from the ELF; nothing when a segment cannot be placed.
std::optional<std::vector<std::uint8_t>> place_segments(const manifest_entry& entry,
                                                        const std::vector<std::uint8_t>& elf,
                                                        const pair_index& index)
{
    // The image starts zeroed, so bytes that no segment covers stay zero in the rebuilt recording.
    std::vector<std::uint8_t> image(micro_memory_size, 0);
    for (const manifest_segment& segment : entry.segments) {
        // A segment reaching past micro memory cannot come from a recording.
        if (std::uint64_t{segment.offset} + segment.length > image.size()) return std::nullopt;
        // Adding the delta back, wrapping modulo 2^32, gives the recorded file offset, which is
        // tried first; the other places indexed under the pair hash are tried after it.
        const auto place =
            find_run_in_elf(elf, index, segment.offset + static_cast<std::uint32_t>(segment.delta),
                            segment.length, segment.pair_hash, segment.run_hash);
        if (!place) return std::nullopt;
        std::copy_n(elf.begin() + *place, segment.length, image.begin() + segment.offset);
    }
    return image;
}

std::optional<write_failure> write_recording(const std::filesystem::path& path, const std::vector<std::uint8_t>& image)
{
    return write_file(path, {reinterpret_cast<const char*>(image.data()), image.size()}, file_mode::binary);
}

}  // namespace

std::string format_manifest(const std::vector<manifest_entry>& entries)
{
    std::string text;
    for (const manifest_entry& entry : entries) {
        // Entries without segments are left out, so their count line never reaches the file.
        if (entry.segments.empty()) continue;
        text += fmt::format("{:016X} {:04X} {}\n", entry.key, entry.start, entry.segments.size());
        for (const manifest_segment& s : entry.segments) {
            text += fmt::format("{:04X} {} {:X} {:016x} {:016x}\n", s.offset, s.delta, s.length,
                                s.pair_hash, s.run_hash);
        }
    }
    return text;
}

std::vector<manifest_entry> read_manifest(const std::filesystem::path& path)
{
    std::vector<manifest_entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long key = 0;
        unsigned start = 0;
        unsigned count = 0;
        // Any line that does not parse as a key, start and count header is skipped.
        if (std::sscanf(line.c_str(), "%llx %x %u", &key, &start, &count) != 3) continue;
        manifest_entry entry{key, start, {}};
        // At most count lines are taken as segments. A malformed one ends the entry early with the
        // segments before it, and that line is consumed rather than retried as a header.
        for (unsigned i = 0; i < count && std::getline(in, line); ++i) {
            unsigned offset = 0;
            int delta = 0;
            unsigned length = 0;
            unsigned long long pair_hash = 0;
            unsigned long long run_hash = 0;
            if (std::sscanf(line.c_str(), "%x %d %x %llx %llx", &offset, &delta, &length, &pair_hash,
                            &run_hash) != 5) {
                break;
            }
            entry.segments.push_back({offset, delta, length, pair_hash, run_hash});
        }
        // Entries that ended with no segments are dropped, matching what format_manifest writes.
        if (!entry.segments.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

int make_manifest(const std::string& recorded_dir, const std::string& elf_path,
                  const std::string& manifest_path)
{
    // Nothing is written from an ELF that cannot be read: with the paths swapped, the "manifest"
    // would be the game's ELF.
    const auto elf = read_input_file(elf_path);
    if (!elf) {
        fmt::print(stderr, "[vumanifest] cannot read {}\n", elf_path);
        return 1;
    }
    // The index is built once and shared by every recording.
    const pair_index index = build_pair_index(*elf);

    std::string text;
    int written = 0;
    int unmapped_count = 0;
    // Recordings are taken as the translation mode takes them.
    for (const auto& [path, name] : list_recordings(recorded_dir)) {
        const std::vector<std::uint8_t> image = load_program_image(path);
        const mapped_recording mapped = map_recording(name, image, *elf, index);
        // A recording is counted here even when some of its runs were placed, so it can also be
        // written below.
        if (mapped.unmapped) ++unmapped_count;
        if (mapped.entry.segments.empty()) continue;
        text += format_manifest({mapped.entry});
        ++written;
    }
    // The old manifest is replaced only by a complete new one.
    if (!check_written(replace_file(manifest_path, text, file_mode::text), "[vumanifest] ")) return 1;
    fmt::print(stderr, "[vumanifest] {} programs ({} with unmapped instructions) from {}\n", written,
               unmapped_count, recorded_dir);
    return 0;
}

int scan_elf(const std::string& elf_path, const std::string& manifest_path,
             const std::string& recorded_dir)
{
    const auto elf = read_input_file(elf_path);
    // Files shorter than 64 bytes are refused like unreadable ones.
    if (!elf || elf->size() < 64) {
        fmt::print(stderr, "[vuscan] cannot read {}\n", elf_path);
        return 1;
    }
    // A missing manifest reads as empty; a special or oversized one is not opened.
    if (unusable_input(manifest_path)) {
        fmt::print(stderr, "[vuscan] cannot read {}\n", manifest_path);
        return 1;
    }
    const pair_index index = build_pair_index(*elf);
    const std::vector<manifest_entry> entries = read_manifest(manifest_path);
    // This throws on failure, which main reports as the run's error.
    std::filesystem::create_directories(recorded_dir);

    int rebuilt = 0;
    for (const manifest_entry& entry : entries) {
        // An entry whose start is not pair aligned is reported as not found, without searching.
        const auto image = pair_aligned(entry.start) ? place_segments(entry, *elf, index) : std::nullopt;
        // The key is recomputed over the extent reached from start in the rebuilt image. An image
        // whose hashes matched but whose program differs is reported as not found.
        if (image && program_key(*image, entry.start,
                                 program_extent(*image, micro_mask, entry.start)) == entry.key) {
            // The first recording that cannot be written ends the run.
            if (!check_written(write_recording(std::filesystem::path(recorded_dir) /
                                                   recording_file_name(entry.key, entry.start),
                                               *image),
                               "[vuscan] ")) {
                return 1;
            }
            ++rebuilt;
            continue;
        }
        // Entries not found are only reported; they do not change the exit status.
        fmt::print(stderr, "[vuscan] {:016X}_{:04X} not found in the ELF\n", entry.key, entry.start);
    }
    // The total counts only entries that had segments, since read_manifest keeps no others.
    fmt::print(stderr, "[vuscan] {}/{} VU1 programs recovered from {}\n", rebuilt, entries.size(),
               std::filesystem::path(elf_path).filename().string());
    return 0;
}

}  // namespace vu1
