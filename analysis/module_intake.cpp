// The module phase of kestrin: every "SNR2" file of the modules directory becomes one
// relocatable body of code with its own scan and check words.
#include "analysis/module_intake.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t snr2_magic = 0x32524E53u;
constexpr std::size_t max_samples = 8;

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::uint32_t offset)
{
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
           std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

std::size_t hash_of(const std::vector<std::uint8_t>& bytes)
{
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The modules kept so far, findable by the hash of their image bytes.
struct module_set {
    std::vector<code_image> modules;
    std::unordered_multimap<std::size_t, std::size_t> by_hash;  // hash -> index in modules
    std::map<std::string, int> name_counts;                      // per name as parsed
    std::set<std::string> taken_keys;                            // name_key of the final names
};

bool is_duplicate(const module_set& set, const code_image& module, std::size_t hash)
{
    const auto [first, last] = set.by_hash.equal_range(hash);
    return std::any_of(first, last, [&](const auto& item) { return set.modules[item.second].bytes == module.bytes; });
}

// x, x_2, x_3, ... per parsed name; a result that another module already carries (a module
// parsed as x_2 beside two modules x, or X beside x) is suffixed further until it is free, so
// that no two modules share generated file or symbol names.
std::string unique_name(module_set& set, const std::string& parsed)
{
    const int before = set.name_counts[parsed]++;
    const std::string counted = before == 0 ? parsed : fmt::format("{}_{}", parsed, before + 1);
    std::string name = counted;
    for (int suffix = 2; set.taken_keys.count(name_key(name)) != 0; ++suffix)
        name = fmt::format("{}_{}", counted, suffix);
    set.taken_keys.insert(name_key(name));
    return name;
}

// Offsets of the text range that are non-zero code words carrying no link site; with
// `functions_only`, only function starts.
void append_check_offsets(const code_image& module, const scan_result& scan, bool functions_only,
                          std::vector<std::uint32_t>& offsets)
{
    for (std::uint64_t o = module.text_begin; o + 4 <= module.text_end; o += 4) {
        const auto offset = static_cast<std::uint32_t>(o);
        if (!is_code(scan, offset)) continue;
        if (functions_only && scan.functions.count(offset) == 0) continue;
        if (module.sites.count(offset) != 0) continue;
        if (word_at(module.bytes, offset) == 0) continue;
        offsets.push_back(offset);
    }
}

}  // namespace

std::vector<std::uint8_t> read_file_bytes(const fs::path& path)
{
    // Only a regular file is opened: a FIFO would block the open and a device might never end.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    try {
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

std::string name_key(const std::string& name)
{
    std::string key = name;
    for (char& ch : key)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

std::vector<fs::path> list_module_files(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<code_image> accept_modules(const std::vector<fs::path>& files)
{
    module_set set;
    for (const fs::path& path : files) {
        std::optional<code_image> module = parse_module_file(read_file_bytes(path));
        if (!module) continue;
        const std::size_t hash = hash_of(module->bytes);
        if (is_duplicate(set, *module, hash)) continue;
        module->name = unique_name(set, module->name);
        set.by_hash.emplace(hash, set.modules.size());
        set.modules.push_back(std::move(*module));
    }
    return std::move(set.modules);
}

std::vector<check_pair> module_checks(const code_image& module, const scan_result& scan)
{
    std::vector<std::uint32_t> offsets;
    append_check_offsets(module, scan, true, offsets);
    // Too few function starts: every code word counts, the function starts appearing twice.
    if (offsets.size() < max_samples) append_check_offsets(module, scan, false, offsets);
    std::vector<check_pair> checks = {{0, snr2_magic}};
    const std::size_t n = offsets.size();
    for (std::size_t i = 0; i < max_samples && n != 0; ++i) {
        const std::uint32_t offset = offsets[n * i / max_samples];
        if (offset == checks.back().offset) continue;
        checks.push_back({offset, word_at(module.bytes, offset)});
    }
    return checks;
}

void take_in_modules(const std::string& dir, const entry_list& entries, const link_sites& program_sites,
                     std::vector<code_image>& accepted_modules, std::deque<memory_image>& image_store,
                     std::deque<scan_result>& scan_store, std::vector<unit_source>& unit_sources)
{
    accepted_modules = accept_modules(list_module_files(dir));
    std::size_t code_words = 0;
    for (const code_image& module : accepted_modules) {
        const memory_image& image = image_store.emplace_back(image_from_module(module));
        std::vector<std::uint32_t> seeds = module.seeds;
        if (const auto named = entries.named.find(module.name); named != entries.named.end())
            seeds.insert(seeds.end(), named->second.begin(), named->second.end());
        scan_result& scan = scan_store.emplace_back(scan_code(image, seeds, collect_linked_jumps(module.sites)));
        code_words += count_code_words(scan);

        unit_source source;
        source.image = &image;
        source.scan = &scan;
        source.sites = &module.sites;
        source.prefix = "m_" + module.name + "_";
        source.relocatable = true;
        source.name = module.name;
        source.size = module.size;
        source.checks = module_checks(module, scan);
        unit_sources.push_back(std::move(source));
    }
    if (accepted_modules.empty()) return;
    fmt::print("{} modules, code {} instructions ({} KiB), {} sites in the program linked at run time\n",
               accepted_modules.size(), code_words, code_words >> 8, program_sites.size());
}
