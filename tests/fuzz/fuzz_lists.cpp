// List files: the bundled sample program with a fuzzed entries list and, when the input holds a
// second file after the file separator line, a fuzzed probes list.
#include <string>
#include <vector>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::vector<std::string_view> lists = fuzz::split_files(fuzz::as_text(data, size), 2);
    std::vector<std::string> args = {"kestrin", fuzz::sample_program(), "--out", run / "out"};
    struct list_option {
        const char* option;
        const char* file;
    };
    constexpr list_option options[] = {{"--entries", "entries"}, {"--probes", "probes"}};
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::filesystem::path path = run / options[i].file;
        fuzz::write_file(path, lists[i]);
        args.insert(args.end(), {options[i].option, path});
    }
    fuzz::run_main(kestrin_main, args);
    return 0;
}
