// valmoor: turns recorded VU1 microprograms into C++ functions.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vu1/manifest.hpp"
#include "vu1/translation_mode.hpp"

namespace {

constexpr const char *usage_text =
    "usage: valmoor <recorded programs dir> <out dir>\n"
    "       valmoor --scan <elf> <manifest> <recorded programs dir>\n"
    "       valmoor --manifest <recorded programs dir> <elf> <manifest>\n";

// The manifest and scan modes, recognised only with at least four arguments.
// Returns nothing when the arguments ask for the translation mode.
std::optional<int> run_manifest_modes(const std::vector<std::string> &args)
{
    if (args.size() < 4) return std::nullopt;
    if (args[0] == "--scan") return vu1::scan_elf(args[1], args[2], args[3]);
    if (args[0] == "--manifest") return vu1::make_manifest(args[1], args[2], args[3]);
    return std::nullopt;
}

}  // namespace

int main(int argc, char **argv)
{
    // argv[0] is the program's name; a process may be started without even that.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.size() < 2) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    try {
        if (const auto status = run_manifest_modes(args)) return *status;
        return vu1::run_translation(args[0], args[1]);
    } catch (const std::exception &error) {
        // File-system failures end the run at the step that failed; files already written stay.
        fmt::print(stderr, "{}\n", error.what());
        return 1;
    }
}
