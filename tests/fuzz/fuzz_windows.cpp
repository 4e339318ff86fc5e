// Code windows, names and contents: the bundled sample program with an overlays folder made of
// the fuzzed input. Input: up to four files "name\ncontents" separated by the file separator line;
// a file without a usable name is called 00400000_window<i>.bin.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    fuzz::write_files(run / "windows", fuzz::as_text(data, size), 4, "00400000_window", ".bin");
    fuzz::run_main(kestrin_main,
                   {"kestrin", fuzz::sample_program(), "--overlays", run / "windows", "--out", run / "out"});
    return 0;
}
