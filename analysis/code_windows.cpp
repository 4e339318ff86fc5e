// The code-window phase of kestrin.
#include "analysis/code_windows.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/decoder.hpp"
#include "analysis/module_intake.hpp"

namespace fs = std::filesystem;

namespace {

// Files shorter than this many bytes are rejected by read_code_window, whatever their name.
constexpr std::size_t min_window_size = 1024;
// When a window has fewer than this many function starts, window_checks uses all its code words
// instead.
constexpr std::size_t min_strict_checks = 8;
// The most check pairs window_checks returns; longer lists are thinned evenly down to this count.
constexpr std::size_t max_checks = 256;
// Both letter cases are accepted, so "1F000_a" and "1f000_a" both parse, to the same base.
constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";

// Reads a little-endian word, so bytes 78 56 34 12 give 0x12345678; the caller must keep offset +
// 4 within the vector, as the loop bound in collect_window_checks does.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::uint32_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
           std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

// Plain range tests on char, so any byte of a multi-byte UTF-8 sequence fails and such a stem is
// rejected.
bool is_name_character(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

// "<hex base>_<anything>": the hexadecimal part, or nothing. The stem becomes part of generated
// file and symbol names, so it may hold only letters, digits and "_".
std::optional<std::string> base_digits_of(const std::string& stem)
{
    // An empty stem, a stem without "_" and one starting with "_" all yield nothing; for
    // "1f000_menu" the digits are "1f000".
    const std::size_t underscore = stem.find('_');
    if (stem.empty() || underscore == std::string::npos || underscore == 0) return std::nullopt;
    const std::string digits = stem.substr(0, underscore);
    if (digits.find_first_not_of(hex_digits) != std::string::npos) return std::nullopt;
    // The whole stem is checked, the part after the first "_" included, so "1f000_a-b" is rejected
    // although its digits are valid.
    if (!std::all_of(stem.begin(), stem.end(), is_name_character)) return std::nullopt;
    return digits;
}

// The stem's bytes in UTF-8. Unlike string(), this does not throw on hosts whose file names are
// wide strings when a name lies outside the local code page: such a file is passed over like any
// other badly named one.
std::string stem_bytes(const fs::path& file)
{
    const std::u8string stem = file.stem().u8string();
    return std::string(stem.begin(), stem.end());
}

// The base as a 32-bit value; digits beyond 32 bits throw as the standard conversion does.
std::uint32_t parse_base(const std::string& digits)
{
    // Counts significant digits after leading zeros, so "000012345678" (8 digits) passes and
    // "100000000" (9 digits) throws; this keeps the 32-bit limit even where unsigned long is 64
    // bits wide. An all-zero string gives first == size and parses to 0.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    if (digits.size() - first > 8) throw std::out_of_range("stoul: out of range");
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

// The target of the jump or call at a (J; Jal and the PC-relative calls), if it is one.
std::optional<std::uint32_t> jump_or_call_target(const memory_image& image, std::uint32_t a)
{
    // An address outside the image reads as 0, which decodes as Sll, a kind with no flow class, so
    // it yields nothing.
    const instruction insn = decode_instruction(read_word(image, a).value_or(0), a);
    const flow_class cls = flow_class_of(insn.kind);
    // Only J (jump) and Jal, Bltzal, Bgezal, Bltzall and Bgezall (call) pass; conditional branches
    // and register jumps are left out.
    if (cls != flow_class::jump && cls != flow_class::call) return std::nullopt;
    return branch_target(insn);
}

// Unsigned wraparound folds both bounds into one test: with base 0x1000 and size 0x400, value
// 0xFFF gives 0xFFFFFFFF, which is not below 0x400.
bool inside(std::uint32_t value, std::uint32_t base, std::uint32_t size) { return value - base < size; }

std::size_t hash_of(const code_image& window)
{
    const std::string_view bytes(reinterpret_cast<const char*>(window.bytes.data()), window.bytes.size());
    // The base is mixed in so that equal bytes at different bases tend to hash apart; the hash
    // only narrows the search, and read_code_windows still compares base and bytes before dropping
    // a window.
    return std::hash<std::string_view>{}(bytes) ^ (std::size_t{window.base} * 0x9E3779B97F4A7C15ull);
}


bool same_signature(const std::vector<check_pair>& a, const std::vector<check_pair>& b)
{
    // The four-iterator form also requires equal lengths, so a signature that is a prefix of
    // another does not match it.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const check_pair& x, const check_pair& y) { return x.offset == y.offset && x.word == y.word; });
}

// The seeds of a window scan: the program addresses reaching into its base, then the named
// offsets from the base.
std::vector<std::uint32_t> window_seeds(const std::vector<std::uint32_t>& calls, std::uint32_t base,
                                        const std::set<std::uint32_t>& named_offsets)
{
    // The call addresses come first and the named addresses after them, without removing
    // duplicates.
    std::vector<std::uint32_t> seeds = calls;
    for (std::uint32_t offset : named_offsets) seeds.push_back(base + offset);
    return seeds;
}

void insert_named(const entry_list& entries, const std::string& name, std::set<std::uint32_t>& into)
{
    // A name with no entry in the list adds nothing.
    if (const auto named = entries.named.find(name); named != entries.named.end())
        into.insert(named->second.begin(), named->second.end());
}

// What the three passes over the kept windows learn.
struct window_groups {
    // Filled once per base, because collect_window_calls walks the whole program.
    std::map<std::uint32_t, std::vector<std::uint32_t>> calls;        // per base
    // Offsets named for any window at this base, used to seed the first scan of every window
    // there.
    std::map<std::uint32_t, std::set<std::uint32_t>> base_named;      // per base
    std::map<std::uint32_t, std::vector<window_variant>> variants;    // per base
    // A window that introduced a new signature maps to itself.
    std::map<std::string, std::string> aliases;                       // window -> variant name
    // Names of the windows that introduced a signature; only these become unit sources.
    std::set<std::string> distinct;
    // Offsets named for every window aliased to the variant, used to seed the second scan.
    std::map<std::string, std::set<std::uint32_t>> variant_named;     // per variant name
    // Moved out into the image store by take_in_code_windows, which can therefore read each entry
    // only once.
    std::map<std::string, memory_image> variant_images;               // kept for the second scan
};

void collect_calls_and_names(const std::vector<code_image>& windows, const entry_list& entries,
                             const memory_image& program, const scan_result& program_scan, window_groups& groups)
{
    for (const code_image& window : windows) {
        // Several windows can share a base; the program walk runs only for the first of them.
        if (groups.calls.count(window.base) == 0)
            groups.calls[window.base] = collect_window_calls(program, program_scan, window.base, window.size);
        // Accumulates names across all windows of a base, so it must be complete before
        // group_by_signature runs.
        insert_named(entries, window.name, groups.base_named[window.base]);
    }
}

void group_by_signature(const std::vector<code_image>& windows, const entry_list& entries, window_groups& groups)
{
    for (const code_image& window : windows) {
        const auto seeds = window_seeds(groups.calls[window.base], window.base, groups.base_named[window.base]);
        memory_image image = window_image(window);
        const scan_result scan = scan_code(image, seeds, {});
        std::vector<check_pair> signature;
        // Non-strict: the signature covers every code word, not just function starts, so two
        // windows match only if their scanned code words are identical.
        collect_window_checks(window, scan, signature, false);
        std::vector<window_variant>& variants = groups.variants[window.base];
        // Windows arrive sorted by name, so the variant a window aliases to is the first-named
        // window at that base with the same signature.
        const auto equal = std::find_if(variants.begin(), variants.end(), [&](const window_variant& v) {
            return same_signature(v.signature, signature);
        });
        if (equal != variants.end()) {
            groups.aliases[window.name] = equal->name;
        } else {
            variants.push_back(make_window_variant(window.name, signature));
            groups.aliases[window.name] = window.name;
            groups.distinct.insert(window.name);
            // Only the first window of each signature keeps its image; the images of its aliases
            // are dropped here.
            groups.variant_images.emplace(window.name, std::move(image));
        }
        // Runs for aliases too, so a variant's named offsets include those named for every window
        // that shares its code.
        insert_named(entries, window.name, groups.variant_named[groups.aliases[window.name]]);
    }
}

// The window's stem, suffixed "_2", "_3", ... when a module (whose names are made of the same
// characters) or an earlier window already uses it, also in other letter case, so that generated
// names never coincide. `taken` holds name_key of the names given so far.
std::string unique_source_name(const std::string& stem, std::set<std::string>& taken)
{
    std::string name = stem;
    // Tries stem, then stem_2, stem_3, and so on: if the keys of "1f000_menu" and "1f000_menu_2"
    // are taken, the result is "1f000_menu_3".
    for (int suffix = 2; taken.count(name_key(name)) != 0; ++suffix) name = fmt::format("{}_{}", stem, suffix);
    taken.insert(name_key(name));
    return name;
}

unit_source window_source(const code_image& window, const std::string& name, const memory_image& image,
                          scan_result& scan)
{
    unit_source source;
    // Only pointers are stored; take_in_code_windows passes elements of deques, whose emplace_back
    // keeps references to existing elements valid.
    source.image = &image;
    source.scan = &scan;
    source.prefix = "m_" + name + "_";
    source.name = name;
    source.size = window.size;
    // Taken from the final scan, so the checks may differ from the signature built during
    // grouping.
    source.checks = window_checks(window, scan);
    source.is_window = true;
    source.base = window.base;
    return source;
}

// Program addresses that the window's code jumps or calls to and that the program's scan has
// as no entries.
void collect_program_calls(const code_image& window, const memory_image& image, const scan_result& scan,
                           const scan_result& program_scan, std::set<std::uint32_t>& program_entries)
{
    // A 64-bit counter keeps o + 4 from wrapping when window.size is close to 2^32.
    for (std::uint64_t o = 0; o + 4 <= window.size; o += 4) {
        const std::uint32_t a = window.base + static_cast<std::uint32_t>(o);
        if (!is_code(scan, a)) continue;
        const std::optional<std::uint32_t> target = jump_or_call_target(image, a);
        // Kept only when the target lies within the program's code range [code_begin, code_end)
        // and the program scan does not already list it as an entry.
        if (target && *target >= program_scan.code_begin && *target < program_scan.code_end &&
            program_scan.entries.count(*target) == 0)
            program_entries.insert(*target);
    }
}

std::size_t total_calls(const window_groups& groups)
{
    std::size_t total = 0;
    for (const auto& [base, calls] : groups.calls) total += calls.size();
    return total;
}

}  // namespace

window_variant make_window_variant(const std::string& name, const std::vector<check_pair>& signature)
{
    return window_variant{name, signature};
}

std::optional<code_image> read_code_window(const fs::path& file)
{
    // The test is on the last extension only, so "1f000_a.x.bin" passes here but fails the stem
    // check, because its stem contains ".".
    if (file.extension() != ".bin") return std::nullopt;
    const std::string stem = stem_bytes(file);
    const std::optional<std::string> digits = base_digits_of(stem);
    if (!digits) return std::nullopt;
    std::vector<std::uint8_t> bytes = read_file_bytes(file);
    if (bytes.size() < min_window_size || bytes.size() % 4 != 0) return std::nullopt;
    // May throw std::out_of_range, which read_code_windows does not catch.
    const std::uint32_t base = parse_base(*digits);
    // Addresses of a window off a word boundary cannot be code words, and a window that reaches
    // the top of the address space has no 32-bit end: neither can be generated.
    if (base % 4 != 0 || std::uint64_t{base} + bytes.size() > 0xFFFFFFFFu) return std::nullopt;
    code_image window;
    window.name = stem;
    window.size = static_cast<std::uint32_t>(bytes.size());
    window.bytes = std::move(bytes);
    window.base = base;
    window.text_end = window.size;
    return window;
}

std::vector<code_image> read_code_windows(const fs::path& dir)
{
    // Listed in name order, so that of two equal windows it is always the same one that stays.
    std::vector<code_image> windows;
    // Maps a hash to indexes into windows; the indexes stay valid because windows is only appended
    // to until the loop ends.
    std::unordered_multimap<std::size_t, std::size_t> by_hash;
    for (const fs::path& file : list_module_files(dir)) {
        std::optional<code_image> window = read_code_window(file);
        if (!window) continue;
        const std::size_t hash = hash_of(*window);
        const auto [first, last] = by_hash.equal_range(hash);
        // A hash match alone is not enough; base and bytes must both be equal for a window to
        // count as a duplicate.
        const bool duplicate = std::any_of(first, last, [&](const auto& item) {
            return windows[item.second].base == window->base && windows[item.second].bytes == window->bytes;
        });
        if (duplicate) continue;
        by_hash.emplace(hash, windows.size());
        windows.push_back(std::move(*window));
    }
    // Sorted again by byte-wise name comparison, which is the order group_by_signature relies on.
    std::sort(windows.begin(), windows.end(), [](const code_image& a, const code_image& b) { return a.name < b.name; });
    return windows;
}

std::vector<std::uint32_t> collect_window_calls(const memory_image& program, const scan_result& program_scan,
                                                std::uint32_t base, std::uint32_t size)
{
    std::vector<std::uint32_t> calls;
    // First pass: targets of the J, Jal and PC-relative calls among the code words of the
    // program's scan.
    for_each_code_word(program_scan, [&](std::uint32_t a) {
        const std::optional<std::uint32_t> target = jump_or_call_target(program, a);
        if (target && inside(*target, base, size)) calls.push_back(*target);
    });
    // Second pass: every word of every segment whose value falls within the window counts, data
    // words included, stepping 4 bytes from each segment's start.
    for (const segment& seg : program.segments) {
        for (std::uint64_t a = seg.address; a + 4 <= std::uint64_t{seg.address} + seg.bytes.size() &&
                                            a + 4 <= 0x100000000ull;
             a += 4) {
            const std::optional<std::uint32_t> value = read_word(program, static_cast<std::uint32_t>(a));
            if (value && inside(*value, base, size)) calls.push_back(*value);
        }
    }
    // Both passes can report one address several times; sorting then unique leaves each once,
    // ascending.
    std::sort(calls.begin(), calls.end());
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    return calls;
}

memory_image window_image(const code_image& window)
{
    return image_from_bytes(window.base, window.bytes, 0, window.size);
}

void collect_window_checks(const code_image& window, const scan_result& scan, std::vector<check_pair>& out,
                           bool strict)
{
    for (std::uint64_t o = 0; o + 4 <= window.size; o += 4) {
        const auto offset = static_cast<std::uint32_t>(o);
        const std::uint32_t a = window.base + offset;
        if (!is_code(scan, a)) continue;
        // Strict mode keeps only words that are function starts in the scan.
        if (strict && scan.functions.count(a) == 0) continue;
        // Offsets are relative to the base, so windows at the same base compare pair for pair.
        out.push_back({offset, word_at(window.bytes, offset)});
    }
}

std::vector<check_pair> window_checks(const code_image& window, const scan_result& scan)
{
    std::vector<check_pair> pairs;
    collect_window_checks(window, scan, pairs, true);
    // Strict results are thrown away entirely, not merged, when there are too few of them.
    if (pairs.size() < min_strict_checks) {
        pairs.clear();
        collect_window_checks(window, scan, pairs, false);
    }
    if (pairs.size() <= max_checks) return pairs;
    std::vector<check_pair> spread;
    spread.reserve(max_checks);
    // Picks index (n - 1) * i / 255 for i from 0 to 255, always keeping the first and last pair;
    // with n = 511, i = 1 picks index 2 and i = 255 picks 510. Because n - 1 is at least 256, each
    // step advances by at least one, so no pair is taken twice.
    for (std::size_t i = 0; i < max_checks; ++i) spread.push_back(pairs[(pairs.size() - 1) * i / (max_checks - 1)]);
    return spread;
}

void take_in_code_windows(const std::string& dir, const entry_list& entries, const memory_image& program,
                          scan_result& program_scan, const link_sites& program_sites,
                          std::deque<memory_image>& image_store, std::deque<scan_result>& scan_store,
                          std::vector<unit_source>& unit_sources)
{
    // A missing directory means there are no windows; the program scan and unit sources stay
    // untouched.
    if (fs::status(dir).type() == fs::file_type::not_found) return;
    const std::vector<code_image> windows = read_code_windows(dir);

    window_groups groups;
    // Must run before group_by_signature, which reads the calls and the base-wide names of every
    // base.
    collect_calls_and_names(windows, entries, program, program_scan, groups);
    group_by_signature(windows, entries, groups);

    std::set<std::string> taken_names;
    // Seeded with the names already in use, so a window never takes the generated name of an
    // earlier unit.
    for (const unit_source& source : unit_sources) taken_names.insert(name_key(source.name));
    std::size_t code_words = 0;
    std::set<std::uint32_t> program_entries;
    for (const code_image& window : windows) {
        if (groups.distinct.count(window.name) == 0) continue;
        // at() finds every distinct name, because group_by_signature stores an image for each of
        // them.
        const memory_image& image = image_store.emplace_back(std::move(groups.variant_images.at(window.name)));
        // This second scan uses the names of every window that shares the variant, so it can reach
        // code the first scan missed.
        const auto seeds = window_seeds(groups.calls[window.base], window.base, groups.variant_named[window.name]);
        // Kept in the deque because the unit source keeps a pointer to this scan.
        scan_result& scan = scan_store.emplace_back(scan_code(image, seeds, {}));
        code_words += count_code_words(scan);
        unit_sources.push_back(window_source(window, unique_source_name(window.name, taken_names), image, scan));
        // Targets from all windows go into one set, so one rescan of the program covers them.
        collect_program_calls(window, image, scan, program_scan, program_entries);
    }

    if (!program_entries.empty()) {
        std::vector<std::uint32_t> seeds = entries.addresses;
        seeds.insert(seeds.end(), program_entries.begin(), program_entries.end());
        // The program scan is replaced, but the per-base calls and the totals printed below still
        // come from the earlier scan.
        program_scan = scan_code(program, seeds, collect_linked_jumps(program_sites));
        fmt::print("{} entry points of the program called from code windows\n", program_entries.size());
    }
    // No windows means no summary line; the entry-points line cannot appear either, since
    // program_entries is then empty.
    if (windows.empty()) return;
    fmt::print("{} distinct code window images of {} captured, code {} instructions ({} KiB), {} entry points "
               "called from the program\n",
               groups.distinct.size(), windows.size(), code_words, code_words >> 8, total_calls(groups));
}
