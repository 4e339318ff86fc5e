/*
 * Builds the generated VU1 sources from a directory of recordings. run_translation loads the
 * recordings whose names match their contents, adds programs entered at jump targets inside them,
 * and sorts everything by key. It then clears old output and writes the functions in files of
 * programs_per_file, all emitted with one shared emit_cache, and writes the table last. The names
 * vector is filled in the same sorted order as programs, so names[i] is always the function of
 * programs[i], which the table relies on.
 */
#include "vu1/translation_mode.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "vu1/emitter.hpp"
#include "vu1/file_io.hpp"
#include "vu1/runtime_names.hpp"

namespace vu1 {

namespace fs = std::filesystem;

namespace {

// Both vu1_NNN.cpp and vu1_table.cpp start with this, so cleaning removes the output of earlier
// runs of either kind.
constexpr std::string_view output_prefix = "vu1_";

// Begins the line that reports a file that could not be written.
constexpr std::string_view message_prefix = "valmoor: ";

}  // namespace

// The key is computed again from the image over the extent entered at the recorded start; a
// recording whose contents do not give the key in its name is dropped.
std::vector<recorded_program> load_recordings(const fs::path &dir)
{
    std::vector<recorded_program> programs;
    std::set<std::uint64_t> keys;
    for (const auto &[path, name] : list_recordings(dir)) {
        std::vector<std::uint8_t> image = load_program_image(path);
        const extent pairs = program_extent(image, micro_mask, name.start);
        if (program_key(image, name.start, pairs) != name.key) {
            fmt::print(stderr, "{}: key mismatch, skipped\n", path.filename().string());
            continue;
        }
        // A second recording of the same program would define its function twice.
        if (!keys.insert(name.key).second) continue;
        programs.push_back({name.key, name.start, std::move(image)});
    }
    return programs;
}

// Only the first `loaded` entries are scanned, so programs appended here are never scanned for
// targets of their own. `known` starts with every loaded key and grows with each appended one, so
// a target found twice, or one equal to a recording, is added once.
void add_jump_target_programs(std::vector<recorded_program> &programs, std::size_t loaded)
{
    std::set<std::uint64_t> known;
    for (std::size_t i = 0; i < loaded; ++i) known.insert(programs[i].key);
    for (std::size_t i = 0; i < loaded; ++i) {
        const extent pairs = program_extent(programs[i].image, micro_mask, programs[i].start);
        for (const std::uint32_t target : collect_jump_targets(programs[i], pairs)) {
            // Taken again for each target because a push_back below can reallocate programs and
            // leave a reference from an earlier pass dangling.
            const std::vector<std::uint8_t> &image = programs[i].image;
            const std::uint64_t key = program_key(image, target, program_extent(image, micro_mask, target));
            if (!known.insert(key).second) continue;
            // Copy the image first: push_back may move the vector that holds it.
            std::vector<std::uint8_t> copy = image;
            programs.push_back({key, target, std::move(copy)});
        }
    }
}

void clean_output_dir(const fs::path &dir)
{
    fs::create_directories(dir);
    // Paths are gathered before anything is removed, because removing entries while a
    // directory_iterator walks them leaves unspecified which entries it still visits.
    std::vector<fs::path> stale;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(output_prefix)) stale.push_back(entry.path());
    }
    for (const fs::path &path : stale) fs::remove(path);
}

std::string program_file_text(const std::vector<std::string> &functions)
{
    std::string text = fmt::format("{}\nnamespace gen {{\n\n{}{}\n", rt::include_line, rt::using_ps2, rt::using_vuops);
    for (const std::string &function : functions) text += function;
    text += "}\n";
    return text;
}

std::string table_file_text(const std::vector<recorded_program> &programs, const std::vector<std::string> &names)
{
    std::string text = fmt::format("{}\nnamespace gen {{\n", rt::include_line);
    for (const std::string &name : names) text += fmt::format("void {}(ps2::Vu0Regs &r, std::uint8_t *mem);\n", name);
    text += "\nconst ps2::vu::Program kVuPrograms[] = {\n";
    for (std::size_t i = 0; i < programs.size(); ++i) {
        text += fmt::format("    {{0x{:016X}ull, {}}},\n", programs[i].key, names[i]);
    }
    // An array with no initialisers is ill-formed, so an empty table gets one null row while the
    // count passed to register_programs stays 0.
    if (programs.empty()) text += "    {0, nullptr},\n";
    text += fmt::format(
        "}};\n\n}}\n\nvoid register_generated_vu() {{ ps2::vu::register_programs(gen::kVuPrograms, {}u); }}\n",
        programs.size());
    return text;
}

int run_translation(const fs::path &recorded_dir, const fs::path &out_dir)
{
    std::vector<recorded_program> programs = load_recordings(recorded_dir);
    // Counted before the jump-target programs are appended, so the summary's difference is the
    // number of those.
    const std::size_t loaded = programs.size();
    add_jump_target_programs(programs, loaded);
    std::stable_sort(programs.begin(), programs.end(),
                     [](const recorded_program &a, const recorded_program &b) { return a.key < b.key; });
    clean_output_dir(out_dir);

    std::vector<std::string> names;
    names.reserve(programs.size());
    emit_cache shared;  // what the programs of one image share
    // With 40 programs this writes vu1_000.cpp (0 to 15), vu1_001.cpp (16 to 31) and vu1_002.cpp
    // (32 to 39).
    for (std::size_t first = 0; first < programs.size(); first += programs_per_file) {
        const std::size_t last = std::min(first + programs_per_file, programs.size());
        std::vector<std::string> functions;
        for (std::size_t i = first; i < last; ++i) {
            std::string name;
            functions.push_back(emit_program(programs[i], name, shared));
            names.push_back(std::move(name));
        }
        // The first file that cannot be written ends the run, before the table could name its functions.
        if (!check_written(write_file(out_dir / fmt::format("vu1_{:03}.cpp", first / programs_per_file),
                                      program_file_text(functions), file_mode::text),
                           message_prefix)) {
            return 1;
        }
    }
    // A port's build registers everything through the table: it appears whole or not at all.
    if (!check_written(replace_file(out_dir / "vu1_table.cpp", table_file_text(programs, names), file_mode::text),
                       message_prefix)) {
        return 1;
    }
    fmt::print("{} VU1 programs, {} of them jump targets\n", programs.size(), programs.size() - loaded);
    return 0;
}

}  // namespace vu1
