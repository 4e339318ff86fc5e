#pragma once

// Plain-text rewrites of one finished generated VU1 function.

#include <string>
#include <string_view>

namespace vu1 {

// Replaces every occurrence of `find` (never empty) in `text`; the search resumes behind
// each inserted replacement, so a replacement that contains `find` is not replaced again.
void replace_all(std::string &text, std::string_view find, std::string_view replacement);

// Completes a pending Q result before every hand-over to the interpreter and every program end.
void flush_q_before_exits(std::string &text);

// Writes to vi00 only evaluate their value; reads of vi00 become zero.
void drop_vi00(std::string &text);

// Moves every VI register the function uses into a 16-bit local loaded after the head, and
// writes the changed ones back before every way out of the function.
void cache_vi_registers(std::string &text);

}  // namespace vu1
