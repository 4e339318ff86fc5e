// kestrin: finds the R5900 code of a PlayStation 2 game and writes it out as C++ units.
#include <array>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "analysis/code_windows.hpp"
#include "analysis/decoder.hpp"
#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"
#include "analysis/list_file.hpp"
#include "analysis/module_file.hpp"
#include "analysis/module_intake.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/scanner.hpp"
#include "codegen/generator.hpp"

namespace {

constexpr const char* usage_line =
    "usage: kestrin <elf> [--entries file] [--modules dir] [--overlays dir] [--probes file] "
    "[--out dir] [--stats]\n";

// The command line as given. An empty value means the option is absent.
struct command_line {
    std::string elf;
    std::string entries;
    std::string modules;
    std::string overlays;
    std::string probes;
    std::string out;
    bool stats = false;
};

struct value_option {
    std::string_view word;
    std::string command_line::*value;
};

constexpr value_option value_options[] = {
    {"--entries", &command_line::entries}, {"--modules", &command_line::modules},
    {"--overlays", &command_line::overlays}, {"--probes", &command_line::probes},
    {"--out", &command_line::out},
};

// The first argument is the ELF path whatever it looks like; the rest are exact option words,
// value options taking the next argument verbatim. Nothing is read from disk here. Returns
// nothing on a usage error.
std::optional<command_line> parse_command_line(int argc, char** argv)
{
    if (argc < 2) return std::nullopt;
    command_line args;
    args.elf = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--stats") {
            args.stats = true;
            continue;
        }
        const value_option* option = nullptr;
        for (const value_option& candidate : value_options)
            if (arg == candidate.word) option = &candidate;
        if (!option || i + 1 >= argc) return std::nullopt;
        args.*option->value = argv[++i];
    }
    return args;
}

// Everything main owns for the run.
struct run_state {
    memory_image program;
    entry_list entries;
    link_sites program_sites;
    scan_result program_scan;  // one object for the run: unit_sources[0] points to it
    std::vector<code_image> accepted_modules;  // unit sources point at their link sites
    std::deque<memory_image> image_store;      // images of modules and windows; never move
    std::deque<scan_result> scan_store;        // their scan results; never move
    std::vector<unit_source> unit_sources;
};

// The code line and, with --stats, the number of code words of each kind that occurs, in kind
// order.
void print_program_statistics(const memory_image& image, const scan_result& scan, bool stats)
{
    const std::size_t code_words = count_code_words(scan);
    fmt::print("code {} instructions ({} KiB), functions {}, entries {}, rejected seeds {}\n", code_words,
               code_words >> 8, scan.functions.size(), scan.entries.size(), scan.rejected.size());
    if (!stats) return;
    // Only --stats needs the words decoded.
    std::array<std::size_t, instruction_kind_count> kind_counts{};
    for_each_code_word(scan, [&](std::uint32_t address) {
        const instruction insn = decode_instruction(read_word(image, address).value_or(0), address);
        ++kind_counts[static_cast<std::size_t>(insn.kind)];
    });
    for (std::size_t kind = 0; kind < instruction_kind_count; ++kind)
        if (kind_counts[kind] != 0)
            fmt::print("{:10} {}\n", kind_counts[kind], kind_name(static_cast<instruction_kind>(kind)));
}

// Modules and code windows append their unit sources after the program's; window code may make
// the program's scan be redone with the program addresses it calls.
void take_in_modules_and_windows(const command_line& args, run_state& state)
{
    if (!args.modules.empty())
        take_in_modules(args.modules, state.entries, state.program_sites, state.accepted_modules, state.image_store,
                        state.scan_store, state.unit_sources);
    if (!args.overlays.empty())
        take_in_code_windows(args.overlays, state.entries, state.program, state.program_scan, state.program_sites,
                             state.image_store, state.scan_store, state.unit_sources);
}

// With an output folder: the generator writes the units of every source; the probes list file
// is read only then, and only its plain addresses count.
void generate_units(const command_line& args, run_state& state)
{
    if (args.out.empty()) return;
    codegen_options options;
    options.out_dir = args.out;
    if (!args.probes.empty()) {
        const entry_list probes = read_entry_list(args.probes);
        options.probes.insert(probes.addresses.begin(), probes.addresses.end());
    }
    write_generated_code(state.unit_sources, options);
}

// The pipeline over the program, its modules and its code windows. Failures are thrown.
void run_pipeline(const command_line& args, run_state& state)
{
    state.program = load_elf(args.elf);
    if (!args.entries.empty()) state.entries = read_entry_list(args.entries);
    state.program_sites = find_link_table(state.program);
    state.program_scan = scan_code(state.program, state.entries.addresses, collect_linked_jumps(state.program_sites));
    print_program_statistics(state.program, state.program_scan, args.stats);
    unit_source program_source;
    program_source.image = &state.program;
    program_source.scan = &state.program_scan;
    program_source.sites = state.program_sites.empty() ? nullptr : &state.program_sites;
    state.unit_sources.push_back(program_source);
    take_in_modules_and_windows(args, state);
    generate_units(args, state);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<command_line> args = parse_command_line(argc, argv);
    if (!args) {
        fmt::print(stderr, "{}", usage_line);
        return 2;
    }
    run_state state;
    try {
        run_pipeline(*args, state);
    } catch (const std::exception& e) {
        fmt::print(stderr, "kestrin: {}\n", e.what());
        return 1;
    }
    return 0;
}
