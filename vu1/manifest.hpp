// Manifest and scan modes: relate recorded VU1 programs to the game ELF that uploads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vu1 {

// One run of a program's pairs found in the ELF.
struct manifest_segment {
    std::uint32_t offset = 0;   // micro-memory offset of the run's first pair
    std::int32_t delta = 0;     // ELF file offset of the run minus offset (modulo 2^32)
    std::uint32_t length = 0;   // bytes from the first pair to the end of the last pair
    std::uint64_t pair_hash = 0;
    std::uint64_t run_hash = 0;
};

struct manifest_entry {
    std::uint64_t key = 0;
    std::uint32_t start = 0;
    std::vector<manifest_segment> segments;
};

// Text of the entries in manifest format; entries without segments give no line.
std::string format_manifest(const std::vector<manifest_entry>& entries);

// Entries with at least one segment, in file order; an unreadable file gives none.
std::vector<manifest_entry> read_manifest(const std::filesystem::path& path);

// valmoor --manifest <recorded programs dir> <elf> <manifest>; returns the exit status. The manifest
// is replaced only when the ELF was read and the new manifest written whole.
int make_manifest(const std::string& recorded_dir, const std::string& elf_path,
                  const std::string& manifest_path);

// valmoor --scan <elf> <manifest> <recorded programs dir>; returns the exit status.
int scan_elf(const std::string& elf_path, const std::string& manifest_path,
             const std::string& recorded_dir);

}  // namespace vu1
