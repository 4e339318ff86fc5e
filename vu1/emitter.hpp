#pragma once

#include <string>

#include "vu1/q_timing.hpp"
#include "vu1/recording.hpp"

namespace vu1 {

// The C++ text of the function that performs one recorded program; its name
// ("vu1_" and the key in sixteen upper-case hex digits) is written to `name`.
// `cache` keeps the Q search of every image for the other programs of the same image.
std::string emit_program(const recorded_program &program, std::string &name, q_search_cache &cache);

// The same for a program that shares its image with no other.
std::string emit_program(const recorded_program &program, std::string &name);

}  // namespace vu1
