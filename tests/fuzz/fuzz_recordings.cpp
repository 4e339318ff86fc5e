// valmoor's recordings: the translation mode on a recordings folder made of the fuzzed input.
// Input: up to eight files "name\ncontents" separated by the file separator line, named as
// write_recording says.
#include "recording_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::filesystem::path recordings = run / "recordings";
    std::filesystem::create_directory(recordings);
    for (const std::string_view part : fuzz::split_files(fuzz::as_text(data, size), 8))
        fuzz::write_recording(recordings, fuzz::split_name(part));
    fuzz::run_valmoor({"valmoor", recordings, run / "out"});
    return 0;
}
