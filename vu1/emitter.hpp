#pragma once

#include <string>

#include "vu1/recording.hpp"

namespace vu1 {

// The C++ text of the function that performs one recorded program; its name
// ("vu1_" and the key in sixteen upper-case hex digits) is written to `name`.
std::string emit_program(const recorded_program &program, std::string &name);

}  // namespace vu1
