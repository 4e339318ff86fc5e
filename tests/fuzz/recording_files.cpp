/*
 * Turns fuzzed named files into recordings that valmoor takes in, and calls valmoor so that
 * std::exception failures end as a return code.
 */
#include "recording_files.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

#include "vu1/reachability.hpp"
#include "vu1/recording.hpp"

namespace fuzz {

namespace {

bool hex_start(std::string_view name)
{
    // At most four hex digits keep stoul from throwing and the start within 0xFFFF. For example
    // "1a0" gives start 0x1A0.
    return !name.empty() && name.size() <= 4 &&
           std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

void write_recording(const std::filesystem::path& dir, const named_file& file)
{
    // A name that is neither hex nor usable as a file name means the file is dropped.
    if (!hex_start(file.name)) {
        if (plain_file_name(file.name)) write_file(dir / std::string(file.name), file.contents);
        return;
    }
    const auto start = static_cast<std::uint32_t>(std::stoul(std::string(file.name), nullptr, 16));
    // The image as valmoor loads it: the first 16 KiB of the file, zero where the file has none.
    std::vector<std::uint8_t> image(vu1::micro_memory_size, 0);
    // Longer contents are cut to the image size and shorter ones keep the zeros already there. The
    // file on disk is still written whole.
    std::copy_n(file.contents.begin(), std::min<std::size_t>(file.contents.size(), image.size()), image.begin());
    const std::uint64_t key = vu1::program_key(image, start, vu1::program_extent(image, vu1::micro_mask, start));
    write_file(dir / vu1::recording_file_name(key, start), file.contents);
}

int run_valmoor(const std::vector<std::string>& args)
{
    try {
        return run_main(valmoor_main, args);
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace fuzz
