// SNR2 modules: the bundled sample program with a modules folder made of the fuzzed input.
// Input: up to four files "name\ncontents" separated by the file separator line; a file without a
// usable name is called module<i>.rel.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    fuzz::write_files(run / "modules", fuzz::as_text(data, size), 4, "module", ".rel");
    fuzz::run_main(kestrin_main,
                   {"kestrin", fuzz::sample_program(), "--modules", run / "modules", "--out", run / "out"});
    return 0;
}
