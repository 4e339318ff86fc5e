// The ELF path: the fuzzed bytes are the program; kestrin analyses it, prints its statistics and
// writes its units.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::filesystem::path elf = run / "program.elf";
    if (!fuzz::write_file(elf, fuzz::as_text(data, size))) return 0;
    fuzz::run_main(kestrin_main, {"kestrin", elf, "--stats", "--out", run / "out"});
    return 0;
}
