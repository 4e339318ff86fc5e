// Manifest text, the pair index and run search, and the --manifest / --scan modes of valmoor.
#include "vu1/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>

#include "fixtures/vu1_manifest_program.h"
#include "support/test_support.hpp"
#include "support/vu_timing_image.hpp"
#include "vu1/pair_index.hpp"
#include "vu1/reachability.hpp"
#include "vu1/recording.hpp"

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace vu_timing_image;

namespace {

// `count` distinct pairs from `offset`; the E bit stands on the second to last.
image& straight_program(image& img, std::uint32_t offset, std::uint32_t count, std::uint32_t seed = 0)
{
    // The lower word differs for each i and each seed, so no two pairs of a program, and no pairs
    // of programs with different seeds, have equal bytes. The upper word is an ADD into vf1 to
    // vf30 and carries the E bit on pair count - 2, which leaves the following pair as the
    // program's last.
    for (std::uint32_t i = 0; i < count; ++i) {
        img.put(offset + 8 * i, 0x10000000u + seed * 0x100 + i, add(1 + i % 30, 2, 3) | (i + 2 == count ? e_bit : 0));
    }
    return img;
}

// The key is program_key over the extent that program_extent finds from start within micro_mask;
// it is the same key that names a recording file.
std::uint64_t key_of(const image& img, std::uint32_t start)
{
    return vu1::program_key(img.bytes, start, vu1::program_extent(img.bytes, vu1::micro_mask, start));
}

// Writes the whole image under the name built from its key and start, the name form that
// --manifest accepts as a recording.
fs::path record(const fs::path& dir, const image& img, std::uint32_t start)
{
    const fs::path path = dir / vu1::recording_file_name(key_of(img, start), start);
    ts::write_bytes(path, img.bytes);
    return path;
}

std::vector<std::uint8_t> slice(const image& img, std::uint32_t from, std::uint32_t length)
{
    return {img.bytes.begin() + from, img.bytes.begin() + from + length};
}

// An ELF-like byte file: filler bytes with pieces placed at chosen offsets.
struct elf_bytes {
    std::vector<std::uint8_t> bytes;
    // The filler 0xEE never equals the zero or program bytes placed into it, so a run matches only
    // where a piece was placed.
    explicit elf_bytes(std::size_t size) : bytes(size, 0xEE) {}
    elf_bytes& place(std::size_t at, const std::vector<std::uint8_t>& piece)
    {
        // The piece must fit inside the file, since place writes without a bounds check.
        std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
};

std::uint64_t hash_of(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length)
{
    return vu1::segment_hash(bytes.data() + from, length);
}

ts::run_result valmoor(const std::vector<std::string>& args) { return ts::run_program(ts::valmoor_bin(), args); }

// Runs valmoor under `timeout`, so that a run that blocks on a FIFO fails instead of hanging.
ts::run_result valmoor_guarded(const std::vector<std::string>& args)
{
    // timeout runs the command for at most 10 seconds and, if it has to stop it, exits nonzero on
    // its own, which fails the exit-code checks.
    std::vector<std::string> command{"10", ts::valmoor_bin()};
    command.insert(command.end(), args.begin(), args.end());
    return ts::run_program("/usr/bin/timeout", command);
}

std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorted, so that comparing with a list does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// Each workspace owns a new folder. Only the recordings folder is created, so the ELF, the
// manifest and the scan output exist only once a test or valmoor writes them.
struct workspace {
    fs::path root = ts::fresh_dir("vu1_manifest");
    fs::path recordings = root / "rec";
    fs::path elf = root / "game.elf";
    fs::path manifest = root / "game.vumanifest";
    fs::path scanned = root / "scanned";
    workspace() { fs::create_directories(recordings); }

    // Both helpers first write the given bytes to the workspace ELF, then run valmoor with their
    // mode's argument order.
    ts::run_result make_manifest(const elf_bytes& e)
    {
        ts::write_bytes(elf, e.bytes);
        return valmoor({"--manifest", recordings.string(), elf.string(), manifest.string()});
    }
    ts::run_result scan(const elf_bytes& e)
    {
        ts::write_bytes(elf, e.bytes);
        return valmoor({"--scan", elf.string(), manifest.string(), scanned.string()});
    }
    // A FIFO: a run that opened it would wait for ever for the other end.
    fs::path make_fifo(const std::string& name) const
    {
        const fs::path path = root / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // A file one byte over 4 GiB that takes no disk space; nothing when the file system cannot make one.
    std::optional<fs::path> make_huge_file(const std::string& name) const
    {
        const fs::path path = root / name;
        ts::write_text(path, "");
        std::error_code error;
        // 2^32 + 1 = 4294967297 bytes, one past what a 32-bit size can hold. Any resize error,
        // such as a file system size limit, yields nullopt.
        fs::resize_file(path, (std::uintmax_t{1} << 32) + 1, error);
        return error ? std::nullopt : std::optional(path);
    }
    // The summary that --manifest writes to standard error: the number of entries written and,
    // counted separately, the number of programs with instructions that were not found.
    std::string manifest_message(int written, int unmapped) const
    {
        return fmt::format("[vumanifest] {} programs ({} with unmapped instructions) from {}\n", written,
                           unmapped, recordings.string());
    }
};

// Pinned values of segment_hash, including one over a zero-length input. Manifests store these
// hashes, so any change to the function makes saved manifests stop matching.
TEST(SegmentHash, UsesTheManifestStartValue)
{
    const std::uint8_t counting[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string word = "valmoor";
    EXPECT_EQ(vu1::segment_hash(counting, 0), 0x14650FB0739D0383ull);
    EXPECT_EQ(vu1::segment_hash(counting, 8), 0xf2a57b68e1fd4d73ull);
    EXPECT_EQ(vu1::segment_hash(reinterpret_cast<const std::uint8_t*>(word.data()), word.size()),
              0x79329ae7f906fc9bull);
}

TEST(PairIndex, IndexesWhole8AlignedPairsInAscendingOrder)
{
    std::vector<std::uint8_t> elf(30, 0);
    // Bytes 0-7 and 16-23 are both 0xA0-0xA7 and bytes 8-15 are zero. The index maps each pair
    // hash to the ascending file offsets where it stands.
    for (std::size_t i = 0; i < 8; ++i) elf[i] = elf[16 + i] = static_cast<std::uint8_t>(0xA0 + i);
    const vu1::pair_index index = vu1::build_pair_index(elf);
    ASSERT_EQ(index.size(), 2u);  // 0 and 16 alike, 8 on its own; 24-29 is no whole pair
    EXPECT_EQ(index.at(hash_of(elf, 0, 8)), (std::vector<std::uint32_t>{0, 16}));
    EXPECT_EQ(index.at(hash_of(elf, 8, 8)), (std::vector<std::uint32_t>{8}));
    // Fewer than 8 bytes hold no whole pair.
    EXPECT_TRUE(vu1::build_pair_index(std::vector<std::uint8_t>(7, 1)).empty());
    elf.resize(24);  // the pair at 16 ends with the file's last byte
    EXPECT_EQ(vu1::build_pair_index(elf).at(hash_of(elf, 0, 8)), (std::vector<std::uint32_t>{0, 16}));
}

TEST(FindRunInElf, SkipsRepeatedBytesAndGivesUpAtTheBudget)
{
    // 4 KiB of zeros, then the pair X: a 32-byte run of three zero pairs and X first stands at
    // 4096 - 24. Every zero pair is a place of the run's first pair; the places whose 32 bytes
    // repeat those of the place before are passed over, so only place 0 and the run's place are
    // hashed: 64 bytes.
    const std::vector<std::uint8_t> x{1, 2, 3, 4, 5, 6, 7, 8};
    // All zeros except X at 4096, so every 8-aligned place from 0 to 4096 - 8 holds the zero pair
    // that begins the run.
    elf_bytes elf(4096 + 8 + 64);
    std::fill(elf.bytes.begin(), elf.bytes.end(), 0);
    elf.place(4096, x);
    std::vector<std::uint8_t> run(32, 0);
    std::copy(x.begin(), x.end(), run.begin() + 24);
    // The run to find: three zero pairs and then X, 32 bytes in all.
    const std::uint64_t run_hash = hash_of(run, 0, 32);
    // The hash of the run's first pair, looked up in the index to get the candidate places.
    const std::uint64_t zero_pair = hash_of(run, 0, 8);
    const vu1::pair_index index = vu1::build_pair_index(elf.bytes);
    constexpr std::uint32_t nowhere = 0x80000000u;  // a recorded place that is not tried

    struct find_case {
        const char* name;
        std::uint32_t recorded_place;
        std::uint64_t run_hash;
        std::uint64_t budget;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<find_case> cases = {
        {"found behind the zeros", nowhere, run_hash, vu1::run_search_budget, 4096 - 24},
        {"a budget of exactly the bytes hashed", nowhere, run_hash, 64, 4096 - 24},
        {"one byte less gives up", nowhere, run_hash, 63, std::nullopt},
        {"the recorded place first", 4096 - 24, run_hash, 32, 4096 - 24},
        {"bytes that stand nowhere", nowhere, hash_of(x, 0, 8), vu1::run_search_budget, std::nullopt},
        {"all zeros stand at the first place", nowhere, hash_of(std::vector<std::uint8_t>(32, 0), 0, 32), 32, 0},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments: ELF bytes, index, the place recorded in the manifest, run length, first-pair
        // hash, run hash, and a budget of bytes that may be hashed. With the recorded place right,
        // its 32 bytes suffice, and the all-zero run matches at place 0 within 32. A run hash that
        // matches nowhere yields nullopt.
        EXPECT_EQ(vu1::find_run_in_elf(elf.bytes, index, c.recorded_place, 32, zero_pair, c.run_hash, c.budget),
                  c.expected);
    }
}

TEST(ManifestText, FormatsHeadersAndSegmentsExactly)
{
    // Segment fields in order: micro-memory offset, delta (file offset minus micro offset), length
    // in bytes, first-pair hash, run hash.
    const std::vector<vu1::manifest_entry> entries = {
        {0x123, 0x10, {{0x40, -8, 0x1A0, 0xAB, 0x123456789ABCDEF0ull}, {0x12345, 4096, 8, 1, 2}}},
        {0xFEDCBA9876543210ull, 0x0, {}},
        {0x1, 0x12345, {{0, 0, 0x60, 0, ~0ull}}},
    };
    // A header is the key as 16 upper-case hex digits, the start as at least 4 and the segment
    // count. A segment line prints the offset as at least 4 upper-case hex digits, the delta in
    // signed decimal and the length in upper-case hex, then both hashes as 16 lower-case digits.
    // An entry with no segments is left out, as the second entry shows.
    EXPECT_EQ(vu1::format_manifest(entries),
              "0000000000000123 0010 2\n"
              "0040 -8 1A0 00000000000000ab 123456789abcdef0\n"
              "12345 4096 8 0000000000000001 0000000000000002\n"
              "0000000000000001 12345 1\n"
              "0000 0 60 0000000000000000 ffffffffffffffff\n");
}

TEST(ManifestText, ReadsBackWhatIsWrittenAndPassesOverMalformedLines)
{
    struct read_case {
        const char* name;
        std::string text;
        std::string expected;  // the entries read, formatted again
    };
    const std::string good = "00000000000000AB 0200 2\n0200 1000 28 0000000000000011 0000000000000022\n"
                             "0400 -400 18 0000000000000033 0000000000000044\n";
    // A header's count is an upper bound. The first line that fails as a segment ends the entry
    // and is consumed with it, even when it is a valid header, and reading goes on with the next
    // line as a possible header. An entry that ends with no segments is dropped. Short hex fields,
    // leading blanks and trailing words are accepted.
    const std::vector<read_case> cases = {
        {"round trip", good, good},
        {"lower-case hex, leading blanks, trailing text",
         "  00000000000000ab 200 2 notes\n 0200 1000 28 11 22 x\n0400 -400 18 33 44\n", good},
        {"garbage before a header", "# saved manifest\n\n" + good, good},
        {"too few segment lines: the next header ends the entry and is consumed",
         "0000000000000001 0000 3\n0000 1 8 1 1\n0008 1 8 2 2\n0000000000000002 0000 1\n0000 1 8 3 3\n",
         "0000000000000001 0000 2\n0000 1 8 0000000000000001 0000000000000001\n"
         "0008 1 8 0000000000000002 0000000000000002\n"},
        {"count 0 is dropped", "0000000000000001 0000 0\n" + good, good},
        {"a failing first segment line drops the header", "0000000000000001 0000 1\nbroken\n" + good, good},
        {"a failing segment line ends the entry; the lines after it are tried as headers",
         "0000000000000001 0000 2\nbroken\n0000 1 8 1 1\n", ""},
        {"end of file ends an entry", "0000000000000001 0000 4\n0000 1 8 1 1",
         "0000000000000001 0000 1\n0000 1 8 0000000000000001 0000000000000001\n"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = ts::fresh_dir("vu1_read_manifest") / "m.txt";
        ts::write_text(path, c.text);
        EXPECT_EQ(vu1::format_manifest(vu1::read_manifest(path)), c.expected);
    }
    // A file that does not exist reads as no entries.
    EXPECT_TRUE(vu1::read_manifest(ts::fresh_dir("vu1_read_manifest") / "missing").empty());
}

TEST(MakeManifest, WritesOneSegmentPerRunWithItsPlaceInTheElf)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);  // extent 0x0000-0x0038
    const std::uint64_t key = key_of(img, 0);
    record(ws.recordings, img, 0);
    // One 64-byte run at file offset 0x1000 gives the segment 0000 4096 40: delta 4096 = 0x1000 -
    // 0, length 0x40.
    const auto run = ws.make_manifest(elf_bytes(0x1100).place(0x1000, slice(img, 0, 64)));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, ws.manifest_message(1, 0));
    EXPECT_EQ(ts::read_text(ws.manifest),
              fmt::format("{:016X} 0000 1\n0000 4096 40 {:016x} {:016x}\n", key, hash_of(img.bytes, 0, 8),
                          hash_of(img.bytes, 0, 64)));
}

// A program whose extent is 0x0000-0x0018 and 0x0040-0x0058 (a B at 0x0010 goes to 0x0040),
// with other bytes in between.
image program_with_gap()
{
    image img;
    straight_program(img, 0x0000, 4, 1);
    // Replaces pair 0x10, which carried the E bit, with a B of 5 pairs: 0x10 + 8 + 5 * 8 = 0x40.
    // The program therefore runs on into the second block after its delay slot at 0x18.
    img.put(0x0010, branch(op_b, 5), upper_nop);
    // Non-NOP bytes in the gap, outside the extent.
    for (std::uint32_t o = 0x20; o < 0x40; ++o) img.bytes[o] = static_cast<std::uint8_t>(0x50 + o);
    straight_program(img, 0x0040, 4, 2);
    return img;
}

TEST(MakeManifest, SearchesRunsAcrossTheElf)
{
    const image gap = program_with_gap();
    ASSERT_EQ(vu1::program_extent(gap.bytes, vu1::micro_mask, 0),
              (vu1::extent{0x00, 0x08, 0x10, 0x18, 0x40, 0x48, 0x50, 0x58}));
    image plain;
    straight_program(plain, 0x0000, 8);
    std::vector<std::uint8_t> gap_changed = slice(gap, 0, 0x60);
    // The changed byte lies inside the gap, so a copy of 0x00-0x5F still matches wherever the
    // extent's pairs do.
    gap_changed[0x30] ^= 0xFF;

    struct search_case {
        const char* name;
        image img;
        elf_bytes elf;
        std::string segments;  // "offset delta length" per segment
        int written;
        int unmapped;
    };
    // Expected deltas are file offset minus micro offset; the run at micro 0x40 placed at 0x200
    // gives 448, and at 0x600 gives 1472. Among equally far matches the lower file offset is kept,
    // but a longer match beats a lower offset. A run that is not found still lets the entry be
    // written with the runs found, counted as unmapped. A first run that is not found writes
    // nothing.
    const std::vector<search_case> cases = {
        {"pairs between the extent's pairs are not compared", gap,
         elf_bytes(0x1000).place(0x800, gap_changed), "0000 2048 60\n", 1, 0},
        {"runs split across the ELF", gap,
         elf_bytes(0x1000).place(0x900, slice(gap, 0, 0x20)).place(0x200, slice(gap, 0x40, 0x20)),
         "0000 2304 20\n0040 448 20\n", 1, 0},
        {"equally long runs: the lower file offset wins", plain,
         elf_bytes(0x1000).place(0x300, slice(plain, 0, 64)).place(0x100, slice(plain, 0, 64)), "0000 256 40\n",
         1, 0},
        {"runs that end equally early: the lower file offset wins", gap,
         elf_bytes(0x1000).place(0x300, slice(gap, 0, 0x20)).place(0x100, slice(gap, 0, 0x20))
             .place(0x600, slice(gap, 0x40, 0x20)),
         "0000 256 20\n0040 1472 20\n", 1, 0},
        {"the run that reaches furthest wins", plain,
         elf_bytes(0x1000).place(0x300, slice(plain, 0, 64)).place(0x100, slice(plain, 0, 32)), "0000 768 40\n",
         1, 0},
        {"an unaligned copy is not found", plain, elf_bytes(0x1000).place(0x104, slice(plain, 0, 64)), "", 0, 1},
        {"a second run that is not in the ELF", gap, elf_bytes(0x1000).place(0x900, slice(gap, 0, 0x20)),
         "0000 2304 20\n", 1, 1},
        {"a first pair that is not in the ELF", gap, elf_bytes(0x1000).place(0x900, slice(gap, 0x40, 0x20)),
         "", 0, 1},
        {"an ELF shorter than one pair", plain, elf_bytes(7), "", 0, 1},
        {"a run that ends with the ELF's last byte", plain, elf_bytes(0x140).place(0x100, slice(plain, 0, 64)),
         "0000 256 40\n", 1, 0},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace ws;
        record(ws.recordings, c.img, 0);
        const auto run = ws.make_manifest(c.elf);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, ws.manifest_message(c.written, c.unmapped));
        std::string segments;
        // Only offset, delta and length are compared here; the hashes are left to the exact-text
        // tests.
        for (const auto& entry : vu1::read_manifest(ws.manifest)) {
            for (const auto& s : entry.segments) segments += fmt::format("{:04X} {} {:X}\n", s.offset, s.delta, s.length);
        }
        EXPECT_EQ(segments, c.segments);
    }
}

TEST(MakeManifest, TakesOnlyRecordingNamesAndKeepsTheirKeys)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    record(ws.recordings, img, 0);
    // Names not of the recording form are passed over, even though their bytes are a valid image.
    for (const char* other : {"notes.bin", "0123.bin", "0123_10.txt", "0123_0C.bin"}) {
        ts::write_bytes(ws.recordings / other, img.bytes);
    }
    ts::write_bytes(ws.recordings / "00000000000000AB_0000.bin", img.bytes);  // key not checked
    const auto run = ws.make_manifest(elf_bytes(0x200).place(0x100, slice(img, 0, 64)));
    EXPECT_EQ(run.err, ws.manifest_message(2, 0));
    const auto entries = vu1::read_manifest(ws.manifest);
    ASSERT_EQ(entries.size(), 2u);
    // The key is taken from the file name as written, not recomputed from the bytes.
    EXPECT_EQ(entries[0].key, 0xABu);
    EXPECT_EQ(entries[1].key, key_of(img, 0));
}

TEST(MakeManifest, ElfThatCannotBeReadWritesNothing)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    record(ws.recordings, img, 0);
    // The old manifest must survive every failed run below.
    ts::write_text(ws.manifest, "old contents\n");
    const fs::path fifo = ws.make_fifo("fifo.elf");
    const auto huge = ws.make_huge_file("huge.elf");

    struct unreadable_case {
        const char* name;
        fs::path elf;
    };
    std::vector<unreadable_case> cases = {
        {"a missing file", ws.root / "no-such-file"},
        {"a directory", ws.recordings},
        {"a FIFO", fifo},
    };
    // Added only when the file system could make the huge file.
    if (huge) cases.push_back({"a file larger than 4 GiB", *huge});
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guarded, since a run that opened the FIFO for reading would block with no writer.
        const auto run = valmoor_guarded({"--manifest", ws.recordings.string(), c.elf.string(), ws.manifest.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, fmt::format("[vumanifest] cannot read {}\n", c.elf.string()));
        EXPECT_EQ(ts::read_text(ws.manifest), "old contents\n");
    }

    // The ELF and manifest paths swapped: the game's ELF is left as it was.
    const std::vector<std::uint8_t> game = elf_bytes(0x200).place(0x100, slice(img, 0, 64)).bytes;
    ts::write_bytes(ws.elf, game);
    const fs::path missing = ws.root / "no-such-file";
    // Here the manifest argument is the game's ELF. The run fails on the ELF that does not exist,
    // the game ELF keeps its bytes, and no file appears at the path given as ELF.
    const auto swapped = valmoor({"--manifest", ws.recordings.string(), missing.string(), ws.elf.string()});
    EXPECT_EQ(swapped.exit_code, 1);
    EXPECT_EQ(swapped.err, fmt::format("[vumanifest] cannot read {}\n", missing.string()));
    EXPECT_EQ(ts::read_bytes(ws.elf), game);
    EXPECT_FALSE(fs::exists(missing));
    // Skipping at the end lets every other case run before the test is marked skipped.
    if (!huge) GTEST_SKIP() << "the file system cannot make a sparse file above 4 GiB";
}

TEST(MakeManifest, ManifestThatCannotBeWrittenFailsAndKeepsTheFilesThere)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    record(ws.recordings, img, 0);
    ts::write_bytes(ws.elf, elf_bytes(0x200).place(0x100, slice(img, 0, 64)).bytes);
    const fs::path fifo = ws.make_fifo("fifo.vumanifest");
    // taken.txt.tmp stands where the temporary would go, and it must not be reused or overwritten.
    ts::write_text(ws.root / "taken.txt", "old manifest\n");
    ts::write_text(ws.root / "taken.txt.tmp", "a file of the user's\n");

    struct unwritable_case {
        const char* name;
        fs::path manifest;
        std::string message;
    };
    const fs::path no_dir = ws.root / "no" / "such" / "dir" / "m.txt";
    // The manifest is first written to path.tmp, and the system's error text for that failure is
    // reported. A directory or FIFO at the final path is refused as not a regular file.
    const std::vector<unwritable_case> cases = {
        {"missing directory", no_dir,
         fmt::format("[vumanifest] cannot write {}.tmp: No such file or directory\n", no_dir.string())},
        {"the temporary's name is taken", ws.root / "taken.txt",
         fmt::format("[vumanifest] cannot write {}.tmp: File exists\n", (ws.root / "taken.txt").string())},
        {"a directory", ws.recordings,
         fmt::format("[vumanifest] cannot write {}: not a regular file\n", ws.recordings.string())},
        {"a FIFO", fifo, fmt::format("[vumanifest] cannot write {}: not a regular file\n", fifo.string())},
    };
    for (const unwritable_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = valmoor_guarded({"--manifest", ws.recordings.string(), ws.elf.string(), c.manifest.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, c.message);
    }
    // No part of the nonexistent directory chain is created.
    EXPECT_FALSE(fs::exists(no_dir.parent_path()));
    EXPECT_EQ(ts::read_text(ws.root / "taken.txt"), "old manifest\n");
    // Neither the old manifest nor the file at the temporary's name is touched.
    EXPECT_EQ(ts::read_text(ws.root / "taken.txt.tmp"), "a file of the user's\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::exists(ws.recordings / vu1::recording_file_name(key_of(img, 0), 0)));
}

TEST(MakeManifest, UnlistableDirectoryFailsAndKeepsTheOldManifest)
{
    workspace ws;
    ts::write_text(ws.manifest, "old contents\n");
    ts::write_bytes(ws.elf, std::vector<std::uint8_t>(64, 1));
    // A recordings path that does not exist or is a plain file cannot be listed. The error appears
    // without the [vumanifest] prefix, and only a nonzero exit code is required.
    for (const fs::path& recordings : {ws.root / "missing", ws.elf}) {
        SCOPED_TRACE(recordings);
        const auto run = valmoor({"--manifest", recordings.string(), ws.elf.string(), ws.manifest.string()});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find("[vumanifest]"), std::string::npos);
        EXPECT_EQ(ts::read_text(ws.manifest), "old contents\n");
    }
    // No temporary or partial manifest is left beside the files.
    EXPECT_EQ(entries(ws.root), (std::vector<std::string>{"game.elf", "game.vumanifest", "rec"}));
}

TEST(MakeManifest, ReplacesTheOldManifestWithTheNewOneWhole)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    record(ws.recordings, img, 0);
    // An old manifest far longer than the new one shows that no tail of it remains after the
    // replacement.
    ts::write_text(ws.manifest, std::string(100000, '#'));
    const auto run = ws.make_manifest(elf_bytes(0x200).place(0x100, slice(img, 0, 64)));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, ws.manifest_message(1, 0));
    EXPECT_EQ(ts::read_text(ws.manifest),
              fmt::format("{:016X} 0000 1\n0000 256 40 {:016x} {:016x}\n", key_of(img, 0), hash_of(img.bytes, 0, 8),
                          hash_of(img.bytes, 0, 64)));
    EXPECT_EQ(entries(ws.root), (std::vector<std::string>{"game.elf", "game.vumanifest", "rec"}));
}

TEST(ScanElf, ShortElfFailsAndEmptyManifestRecoversNothing)
{
    workspace ws;
    const fs::path nested = ws.root / "a" / "b";
    // 63 bytes are refused with the same message as an ELF that does not exist; 64 bytes are read.
    ts::write_bytes(ws.elf, std::vector<std::uint8_t>(63, 1));
    auto run = valmoor({"--scan", ws.elf.string(), ws.manifest.string(), nested.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, fmt::format("[vuscan] cannot read {}\n", ws.elf.string()));
    // A failed scan creates no part of the output path.
    EXPECT_FALSE(fs::exists(nested));

    for (const fs::path& unreadable : {ws.root / "none.elf", ws.recordings}) {
        run = valmoor({"--scan", unreadable.string(), ws.manifest.string(), nested.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, fmt::format("[vuscan] cannot read {}\n", unreadable.string()));
    }

    ts::write_bytes(ws.elf, std::vector<std::uint8_t>(64, 1));
    // The workspace has no manifest file, which reads as no entries: nothing is recovered, yet the
    // output folder is created.
    run = valmoor({"--scan", ws.elf.string(), ws.manifest.string(), nested.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "[vuscan] 0/0 VU1 programs recovered from game.elf\n");
    EXPECT_TRUE(fs::is_directory(nested));
}

TEST(ScanElf, RebuildsRecordingsFromMovedRunsAndReportsTheLost)
{
    workspace ws;
    const image gap = program_with_gap();
    image plain;
    straight_program(plain, 0x0100, 6, 3);
    const fs::path gap_file = record(ws.recordings, gap, 0);
    const fs::path plain_file = record(ws.recordings, plain, 0x100);
    // plain spans 6 pairs, 0x30 bytes, from micro 0x100. The manifest is made once, and each case
    // below scans a different ELF with it.
    ASSERT_EQ(ws.make_manifest(elf_bytes(0x1000)
                                   .place(0x800, slice(gap, 0, 0x20))
                                   .place(0x400, slice(gap, 0x40, 0x20))
                                   .place(0x100, slice(plain, 0x100, 0x30)))
                  .err,
              ws.manifest_message(2, 0));
    // Reported for a program whose runs are not all found, named by key and start as its recording
    // is.
    const std::string gap_line = fmt::format("[vuscan] {:016X}_0000 not found in the ELF\n", key_of(gap, 0));

    struct scan_case {
        const char* name;
        elf_bytes elf;
        bool gap_found;
        bool plain_found;
    };
    std::vector<std::uint8_t> changed = slice(gap, 0x40, 0x20);
    // Byte 0x1C of the second run is flipped, so that run's hash matches nowhere and the gap
    // program is lost.
    changed[0x1C] ^= 1;
    const std::vector<scan_case> cases = {
        {"same places", elf_bytes(0x1000).place(0x800, slice(gap, 0, 0x20)).place(0x400, slice(gap, 0x40, 0x20))
                            .place(0x100, slice(plain, 0x100, 0x30)), true, true},
        {"moved to other 8-aligned places",
         elf_bytes(0x2000).place(0x1238, slice(gap, 0, 0x20)).place(0x10, slice(gap, 0x40, 0x20))
             .place(0x1FC8, slice(plain, 0x100, 0x30)), true, true},
        {"moved to the very end of the file",
         elf_bytes(0x1000).place(0x800, slice(gap, 0, 0x20)).place(0x400, slice(gap, 0x40, 0x20))
             .place(0xFD0, slice(plain, 0x100, 0x30)), true, true},
        {"changed bytes in one run", elf_bytes(0x1000).place(0x800, slice(gap, 0, 0x20)).place(0x400, changed)
                                         .place(0x100, slice(plain, 0x100, 0x30)), false, true},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared, so that a file left by an earlier case cannot pass for one recovered now.
        fs::remove_all(ws.scanned);
        const auto run = ws.scan(c.elf);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, (c.gap_found ? "" : gap_line) +
                               fmt::format("[vuscan] {}/2 VU1 programs recovered from game.elf\n",
                                           int(c.gap_found) + int(c.plain_found)));
        EXPECT_EQ(fs::exists(ws.scanned / gap_file.filename()), c.gap_found);
        if (c.gap_found) {
            // Only the two runs are placed; the bytes between them stay zero.
            std::vector<std::uint8_t> expected = gap.bytes;
            // The rebuilt image starts from zeros, like vu_timing_image::image, so clearing
            // 0x20-0x3F gives exactly the expected bytes.
            std::fill(expected.begin() + 0x20, expected.begin() + 0x40, 0);
            EXPECT_EQ(ts::read_bytes(ws.scanned / gap_file.filename()), expected);
        }
        // Everything of plain outside its extent is zero, so the whole image matches.
        EXPECT_EQ(ts::read_bytes(ws.scanned / plain_file.filename()), plain.bytes);
    }
}

TEST(ScanElf, CopiesTheBytesBetweenTheExtentsPairsOfOneRun)
{
    workspace ws;
    const image gap = program_with_gap();
    const fs::path file = record(ws.recordings, gap, 0);
    // One copy of 0x00-0x5F, gap included, at 0x808. The manifest gets one 0x60-byte segment, and
    // the scan restores the gap's bytes too.
    const elf_bytes elf = elf_bytes(0x1000).place(0x808, slice(gap, 0, 0x60));
    ASSERT_EQ(ws.make_manifest(elf).err, ws.manifest_message(1, 0));
    fs::create_directories(ws.scanned);
    ts::write_bytes(ws.scanned / file.filename(), std::vector<std::uint8_t>(20000, 0xFF));  // overwritten whole
    const auto run = ws.scan(elf);
    EXPECT_EQ(run.err, "[vuscan] 1/1 VU1 programs recovered from game.elf\n");
    EXPECT_EQ(ts::read_bytes(ws.scanned / file.filename()), gap.bytes);
}

TEST(ScanElf, TakesTheRecordedPlaceEvenWhereThePairIndexCannotLook)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    const fs::path file = ws.recordings / vu1::recording_file_name(key_of(img, 0), 0);
    // A hand-written segment with delta 260 points at file offset 0x104, which is not 8-aligned.
    // The pair index holds no entry there, so only the recorded place can match.
    ts::write_text(ws.manifest, fmt::format("{:016X} 0000 1\n0000 260 40 {:016x} {:016x}\n", key_of(img, 0),
                                            hash_of(img.bytes, 0, 8), hash_of(img.bytes, 0, 64)));
    for (const std::size_t size : {0x200, 0x144}) {  // 0x144: the run ends with the file's last byte
        SCOPED_TRACE(size);
        fs::remove_all(ws.scanned);
        const auto run = ws.scan(elf_bytes(size).place(0x104, slice(img, 0, 64)));
        EXPECT_EQ(run.err, "[vuscan] 1/1 VU1 programs recovered from game.elf\n");
        EXPECT_EQ(ts::read_bytes(ws.scanned / file.filename()), img.bytes);
    }
}

TEST(ScanElf, ARecordingThatCannotBeWrittenEndsTheRun)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    const fs::path file = record(ws.recordings, img, 0);
    const elf_bytes elf = elf_bytes(0x200).place(0x100, slice(img, 0, 64));
    ASSERT_EQ(ws.make_manifest(elf).err, ws.manifest_message(1, 0));
    const fs::path target = ws.scanned / file.filename();
    using make_blocker = void (*)(const fs::path&);
    const std::vector<std::pair<const char*, make_blocker>> cases = {
        {"a directory where the file would go", [](const fs::path& p) { fs::create_directories(p); }},
        {"a FIFO where the file would go", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(ws.scanned);
        fs::create_directories(ws.scanned);
        make(target);
        // Guarded, since an open of the FIFO at the target could block.
        const auto run = valmoor_guarded({"--scan", ws.elf.string(), ws.manifest.string(), ws.scanned.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, fmt::format("[vuscan] cannot write {}: not a regular file\n", target.string()));
        // The blocker stays in place and is not replaced with a file.
        EXPECT_FALSE(fs::is_regular_file(target));
    }
}

TEST(ScanElf, SpecialOrHugeInputsAreRefusedUnopened)
{
    workspace ws;
    ts::write_bytes(ws.elf, std::vector<std::uint8_t>(64, 1));
    ts::write_text(ws.manifest, "");
    const fs::path fifo = ws.make_fifo("fifo");
    const auto huge = ws.make_huge_file("huge");

    struct refused_case {
        const char* name;
        fs::path elf;
        fs::path manifest;
        fs::path named;  // the path in the message
    };
    // named is the path the error must name: whichever argument holds the FIFO, directory or huge
    // file.
    std::vector<refused_case> cases = {
        {"a FIFO as the ELF", fifo, ws.manifest, fifo},
        {"a FIFO as the manifest", ws.elf, fifo, fifo},
        {"a directory as the manifest", ws.elf, ws.recordings, ws.recordings},
    };
    if (huge) {
        cases.push_back({"an ELF larger than 4 GiB", *huge, ws.manifest, *huge});
        cases.push_back({"a manifest larger than 4 GiB", ws.elf, *huge, *huge});
    }
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = valmoor_guarded({"--scan", c.elf.string(), c.manifest.string(), ws.scanned.string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, fmt::format("[vuscan] cannot read {}\n", c.named.string()));
        // A refused input leaves the output folder uncreated.
        EXPECT_FALSE(fs::exists(ws.scanned));
    }
    if (!huge) GTEST_SKIP() << "the file system cannot make a sparse file above 4 GiB";
}

TEST(ScanElf, EntriesThatCannotBeRebuiltAreReportedNotWritten)
{
    workspace ws;
    image img;
    straight_program(img, 0x0000, 8);
    const std::uint64_t key = key_of(img, 0);
    const elf_bytes elf = elf_bytes(0x200).place(0x100, slice(img, 0, 64));
    const std::uint64_t ph = hash_of(img.bytes, 0, 8), rh = hash_of(img.bytes, 0, 64);
    const std::string segment = fmt::format("0000 256 40 {:016x} {:016x}\n", ph, rh);
    // Each manifest fails in one way. The key disagrees with the rebuilt image, or the start is
    // not the recording's, or the start is unaligned. Or the segment at 0x3FF8 runs 0x40 bytes
    // past micro memory, though its delta 16376 - 16120 = 256 still points at the copy. Or delta
    // -8 puts the file offset before the file, and rh + 1 matches nothing elsewhere.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"key differs from the rebuilt image", fmt::format("{:016X} 0000 1\n", key + 1) + segment},
        {"start differs from the recording's", fmt::format("{:016X} 0008 1\n", key) + segment},
        {"unaligned start", fmt::format("{:016X} 0004 1\n", key) + segment},
        {"segment beyond micro memory", fmt::format("{:016X} 0000 1\n3FF8 -16120 40 {:016x} {:016x}\n", key, ph, rh)},
        {"delta pointing before the file", fmt::format("{:016X} 0000 1\n0000 -8 40 {:016x} {:016x}\n", key, ph, rh + 1)},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(ws.scanned);
        ts::write_text(ws.manifest, text);
        // Reading the text back gives the key and start that the message must name; .at(0) also
        // checks that the text parsed into an entry.
        const auto entry = vu1::read_manifest(ws.manifest).at(0);
        const auto run = ws.scan(elf);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, fmt::format("[vuscan] {:016X}_{:04X} not found in the ELF\n"
                                       "[vuscan] 0/1 VU1 programs recovered from game.elf\n",
                                       entry.key, entry.start));
        // The output folder is created but stays empty.
        EXPECT_TRUE(fs::is_empty(ws.scanned));
    }
}

// The microcode of the cross-built fixtures, laid out in micro memory as the game uploads it.
image fixture_microcode()
{
    image img;
    // Writes the fixture's words in order as little-endian 32-bit words from offset.
    const auto put_words = [&](std::uint32_t offset, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t w : words) {
            img.put_word(offset, w);
            offset += 4;
        }
    };
    // Program A goes in as one piece; program B's head and tail words go to two separate offsets.
    put_words(VU1_A_OFFSET, {VU1_A_WORDS});
    put_words(VU1_B_HEAD_OFFSET, {VU1_B_HEAD_WORDS});
    put_words(VU1_B_TAIL_OFFSET, {VU1_B_TAIL_WORDS});
    return img;
}

TEST(ManifestRoundTrip, RecoversRecordingsFromTheGameElfAndAMovedBuild)
{
    workspace ws;
    const image img = fixture_microcode();
    // Both recordings hold the same image; they differ in start, and so in key and extent.
    const fs::path a_file = record(ws.recordings, img, VU1_A_OFFSET);
    const fs::path b_file = record(ws.recordings, img, VU1_B_HEAD_OFFSET);
    const std::string game = ts::fixture("vu1_manifest_elf.elf").string();
    const std::string moved = ts::fixture("vu1_manifest_moved.elf").string();

    auto run = valmoor({"--manifest", ws.recordings.string(), game, ws.manifest.string()});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, ws.manifest_message(2, 0));
    const auto entries = vu1::read_manifest(ws.manifest);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].segments.size(), 1u);
    EXPECT_EQ(entries[1].segments.size(), 2u);  // program B stands in two pieces

    // The moved build holds every run at another file offset.
    const fs::path moved_manifest = ws.root / "moved.vumanifest";
    // The moved build's manifest differs in its deltas. Only the game's manifest is used for the
    // scans below.
    valmoor({"--manifest", ws.recordings.string(), moved, moved_manifest.string()});
    EXPECT_NE(ts::read_text(moved_manifest), ts::read_text(ws.manifest));

    for (const std::string& elf : {game, moved}) {
        SCOPED_TRACE(elf);
        fs::remove_all(ws.scanned);
        // With the moved ELF the places recorded in the game's manifest point elsewhere, so the
        // runs must be found by search.
        run = valmoor({"--scan", elf, ws.manifest.string(), ws.scanned.string()});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, fmt::format("[vuscan] 2/2 VU1 programs recovered from {}\n", fs::path(elf).filename().string()));
        for (const auto& [file, start] : {std::pair{a_file, VU1_A_OFFSET}, std::pair{b_file, VU1_B_HEAD_OFFSET}}) {
            const std::vector<std::uint8_t> rebuilt = ts::read_bytes(ws.scanned / file.filename());
            ASSERT_EQ(rebuilt.size(), 16384u);
            // Only the pairs of each program's extent are compared, since other bytes of a rebuilt
            // image are not restored.
            for (const std::uint32_t o : vu1::program_extent(img.bytes, vu1::micro_mask, start)) {
                EXPECT_TRUE(std::equal(rebuilt.begin() + o, rebuilt.begin() + o + 8, img.bytes.begin() + o)) << o;
            }
        }
    }

    // The rebuilt set translates, and the output compiles.
    const fs::path out = ws.root / "out";
    // Given two paths, valmoor translates the recordings in the first folder into C++ files in the
    // second.
    run = valmoor({ws.scanned.string(), out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::exists(out / "vu1_000.cpp"));
    ASSERT_TRUE(fs::exists(out / "vu1_table.cpp"));
    for (const auto& item : fs::directory_iterator(out)) {
        // Every generated file, the table included, must compile against the test runtime headers.
        const auto compiled = ts::compile_generated(item.path());
        EXPECT_EQ(compiled.exit_code, 0) << item.path() << "\n" << compiled.err;
    }
}

// The bundled VU1 sample (examples/vu1) and the manifest that comes with it.
TEST(BundledVu1Sample, ItsManifestRebuildsBothPrograms)
{
    // Paths handed over by the build; the sample ELF must exist for the scan to mean anything.
    const fs::path elf = PS2_VU1_SAMPLE_ELF;
    const fs::path manifest = PS2_VU1_SAMPLE_MANIFEST;
    ASSERT_TRUE(fs::exists(elf)) << elf << " is not built";
    const fs::path out = ts::fresh_dir("vu1_sample_scan") / "rec";
    const auto run = valmoor({"--scan", elf.string(), manifest.string(), out.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "[vuscan] 2/2 VU1 programs recovered from vu1_sample.elf\n");
}

}  // namespace
