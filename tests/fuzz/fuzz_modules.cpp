// SNR2 modules: the bundled sample program with a modules folder made of the fuzzed input.
// Input: up to four files "name\ncontents" separated by the file separator line; a file without a
// usable name is called module<i>.rel.
#include <string>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::filesystem::path modules = run / "modules";
    std::filesystem::create_directory(modules);
    std::size_t index = 0;
    for (const std::string_view part : fuzz::split_files(fuzz::as_text(data, size), 4)) {
        const fuzz::named_file file = fuzz::split_name(part);
        const std::string name =
            fuzz::plain_file_name(file.name) ? std::string(file.name) : "module" + std::to_string(index) + ".rel";
        fuzz::write_file(modules / name, file.contents);
        ++index;
    }
    fuzz::run_main(kestrin_main, {"kestrin", fuzz::sample_program(), "--modules", modules, "--out", run / "out"});
    return 0;
}
