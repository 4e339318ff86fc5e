// kestrin run on the bundled sample with a folder of fuzzed files.
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// kestrin on the bundled sample program, writing its units, with `option` naming a folder that
// holds the files of the input (as write_files writes them, at most four).
void run_kestrin_with_folder(std::string_view input, const std::string& option, std::string_view stem,
                             std::string_view extension);

}  // namespace fuzz
