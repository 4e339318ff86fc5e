#include "vu1/text_passes.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "vu1/runtime_names.hpp"

namespace vu1 {

namespace {

constexpr std::string_view program_end = "r.tpc = ";
constexpr std::string_view jump_to_start = "    goto L_";
constexpr int first_cached_vi = 1;
constexpr int last_cached_vi = 15;

// The text of a template before and after its one "{}".
std::pair<std::string_view, std::string_view> split_at_number(std::string_view pattern)
{
    const std::size_t at = pattern.find("{}");
    return {pattern.substr(0, at), pattern.substr(at + 2)};
}

// Bit n set (n from 1 to 15) when `text` holds `prefix`, n in decimal (as fmt writes it, without
// leading zeros) and `suffix`: one pass in place of a search for each register.
std::uint32_t registers_named(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    std::uint32_t found = 0;
    for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
        const std::size_t digits = at + prefix.size();
        std::size_t end = digits;
        while (end < text.size() && end - digits < 3 && text[end] >= '0' && text[end] <= '9') ++end;
        const std::string_view number = text.substr(digits, end - digits);
        if (number.empty() || number.size() > 2 || number[0] == '0') continue;
        if (text.substr(end, suffix.size()) != suffix) continue;
        const int n = number.size() == 1 ? number[0] - '0' : (number[0] - '0') * 10 + (number[1] - '0');
        if (n >= first_cached_vi && n <= last_cached_vi) found |= 1u << n;
    }
    return found;
}

}  // namespace

void replace_all(std::string &text, std::string_view find, std::string_view replacement)
{
    // Built into a new string so that many occurrences in a long function stay linear; the
    // search resumes behind each occurrence of the unchanged text, as an in-place rewrite
    // that resumes behind the inserted replacement would.
    std::size_t pos = text.find(find);
    if (pos == std::string::npos) return;
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    while (pos != std::string::npos) {
        result.append(text, copied, pos - copied);
        result.append(replacement);
        copied = pos + find.size();
        pos = text.find(find, copied);
    }
    result.append(text, copied, std::string::npos);
    text = std::move(result);
}

void flush_q_before_exits(std::string &text)
{
    replace_all(text, rt::vu_interpret, fmt::format("{}{}", rt::fl_flush_q, rt::vu_interpret));
    replace_all(text, program_end, fmt::format("{}{}", rt::fl_flush_q, program_end));
}

void drop_vi00(std::string &text)
{
    replace_all(text, fmt::format(rt::vi_write, 0), rt::vi_drop);
    replace_all(text, fmt::format(rt::vi_read, 0), "0u");
}

void cache_vi_registers(std::string &text)
{
    // Which registers the text reads and writes, found in one pass each: a register's
    // rewrite never adds or removes a use of another one.
    const auto [read_prefix, read_suffix] = split_at_number(rt::vi_read);
    const auto [write_prefix, write_suffix] = split_at_number(rt::vi_write);
    const std::uint32_t written = registers_named(text, write_prefix, write_suffix);
    const std::uint32_t used = written | registers_named(text, read_prefix, read_suffix);

    std::string declarations;
    std::string write_backs;
    for (int n = first_cached_vi; n <= last_cached_vi; ++n) {
        if (!((used >> n) & 1)) continue;
        const bool is_written = (written >> n) & 1;
        if (is_written) replace_all(text, fmt::format(rt::vi_write, n), fmt::format(rt::vi_write_local, n));
        replace_all(text, fmt::format(rt::vi_read, n), fmt::format(rt::vi_local, n));
        declarations += fmt::format(rt::vi_local_decl, n, n);
        if (is_written) write_backs += fmt::format(rt::vi_write_back, n, n);
    }
    const std::size_t head_end = text.find(jump_to_start);
    if (head_end != std::string::npos) text.insert(head_end, declarations);
    if (write_backs.empty()) return;
    replace_all(text, rt::vu_interpret, write_backs + std::string(rt::vu_interpret));
    replace_all(text, program_end, write_backs + std::string(program_end));
}

}  // namespace vu1
