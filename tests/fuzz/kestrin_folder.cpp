/*
 * Writes the input as at most four files into a fresh folder and runs kestrin on the sample
 * program with option naming that folder.
 */
#include "kestrin_folder.hpp"

#include "fuzz_support.hpp"

namespace fuzz {

void run_kestrin_with_folder(std::string_view input, const std::string& option, std::string_view stem,
                             std::string_view extension)
{
    const std::filesystem::path run = fresh_run_dir();
    write_files(run / "folder", input, 4, stem, extension);
    run_main(kestrin_main, {"kestrin", sample_program(), option, run / "folder", "--out", run / "out"});
}

}  // namespace fuzz
