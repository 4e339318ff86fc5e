// valmoor's manifest and scan modes. Input: up to eight files "name\ncontents" separated by the file
// separator line: a file named "elf" is the ELF, one named "manifest" the manifest, the others are
// recordings (named as write_recording says). With a manifest: --scan of the ELF and the manifest.
// Without: --manifest of the ELF and the recordings, then --scan with the manifest just written.
#include "recording_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path run = fuzz::fresh_run_dir();
    const std::filesystem::path recordings = run / "recordings";
    const std::filesystem::path elf = run / "elf";
    const std::filesystem::path manifest = run / "manifest";
    std::filesystem::create_directory(recordings);
    bool has_manifest = false;
    for (const std::string_view part : fuzz::split_files(fuzz::as_text(data, size), 8)) {
        const fuzz::named_file file = fuzz::split_name(part);
        if (file.name == "elf" || file.name == "manifest") {
            fuzz::write_file(run / std::string(file.name), file.contents);
            has_manifest = has_manifest || file.name == "manifest";
        } else {
            fuzz::write_recording(recordings, file);
        }
    }
    if (!has_manifest) fuzz::run_valmoor({"valmoor", "--manifest", recordings, elf, manifest});
    fuzz::run_valmoor({"valmoor", "--scan", elf, manifest, run / "rebuilt"});
    return 0;
}
