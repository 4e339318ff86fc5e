#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vu1/lower.hpp"
#include "vu1/q_timing.hpp"
#include "vu1/recording.hpp"
#include "vu1/upper.hpp"

namespace vu1 {

// The translated pairs of one image: a pair's lower and upper texts depend on the image and
// its offset alone. Pairs are translated when a program of the image first needs them.
struct translated_image {
    std::vector<std::uint8_t> image;   // a copy, to find the image again by its contents
    std::vector<std::uint8_t> done;    // by pair number (offset / 8): translated already
    std::vector<lower_op> lower_ops;   // by pair number; divide latencies filled in
    std::vector<upper_op> upper_ops;   // by pair number
};

// What the emitter keeps between the programs of a run. A recording's jump-target programs
// carry copies of its image, so both parts are found again by the image's contents: the Q
// search of every image, and the translations of the few images met last.
struct emit_cache {
    static constexpr std::size_t translated_images_kept = 4;
    q_search_cache q_searches;
    std::list<translated_image> translations;  // most recently used first
};

// The C++ text of the function that performs one recorded program; its name
// ("vu1_" and the key in sixteen upper-case hex digits) is written to `name`.
std::string emit_program(const recorded_program &program, std::string &name, emit_cache &cache);

// The same for a program that shares its image with no other.
std::string emit_program(const recorded_program &program, std::string &name);

}  // namespace vu1
