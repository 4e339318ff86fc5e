// The ELF path: the fuzzed bytes are the program; kestrin analyses it, prints its statistics and
// writes its units.
#include "fuzz_support.hpp"

namespace {

// kestrin allocates the memory size its program headers declare (a documented limit), so inputs
// declaring more than this in all are passed over: they only measure that allocation and would
// crowd every other finding out of the corpus.
constexpr std::uint64_t declared_memory_limit = 64u << 20;

std::uint32_t le(const std::uint8_t* data, std::size_t size, std::uint64_t at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | (at + i < size ? data[at + i] : 0u);
    return value;
}

// The memory sizes of the PT_LOAD headers added up, read the way the loader reads them (headers
// past the end of the input count as nothing).
std::uint64_t declared_memory(const std::uint8_t* data, std::size_t size)
{
    const std::uint64_t table = le(data, size, 28, 4);
    const std::uint32_t entry_size = le(data, size, 42, 2);
    const std::uint32_t count = le(data, size, 44, 2);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = table + std::uint64_t(i) * entry_size;
        if (at + 32 > size) break;
        if (le(data, size, at, 4) == 1) total += le(data, size, at + 20, 4);
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (declared_memory(data, size) > declared_memory_limit) return 0;
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::filesystem::path elf = run / "program.elf";
    if (!fuzz::write_file(elf, fuzz::as_text(data, size))) return 0;
    fuzz::run_main(kestrin_main, {"kestrin", elf, "--stats", "--out", run / "out"});
    return 0;
}
