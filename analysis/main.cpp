// kestrin: finds the R5900 code of a PlayStation 2 game and writes it out as C++ units.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "analysis/elf_loader.hpp"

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
};

// The pipeline over the program, its modules and its code windows. Failures are thrown.
void run_pipeline(const command_line& args, run_state& state)
{
    state.program = load_elf(args.elf);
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
