// SNR2 modules: the bundled sample program with a modules folder made of the fuzzed input.
// Input: up to four files "name\ncontents" separated by the file separator line; a file without a
// usable name is called module<i>.rel.
#include "fuzz_support.hpp"
#include "kestrin_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run_kestrin_with_folder(fuzz::as_text(data, size), "--modules", "module", ".rel");
    return 0;
}
