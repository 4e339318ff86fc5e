#include "vu1/text_passes.hpp"

#include <fmt/format.h>

#include "vu1/runtime_names.hpp"

namespace vu1 {

namespace {

constexpr std::string_view program_end = "r.tpc = ";
constexpr std::string_view jump_to_start = "    goto L_";
constexpr int first_cached_vi = 1;
constexpr int last_cached_vi = 15;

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
    std::string declarations;
    std::string write_backs;
    for (int n = first_cached_vi; n <= last_cached_vi; ++n) {
        const std::string write = fmt::format(rt::vi_write, n);
        const std::string read = fmt::format(rt::vi_read, n);
        const bool written = text.find(write) != std::string::npos;
        if (!written && text.find(read) == std::string::npos) continue;
        replace_all(text, write, fmt::format(rt::vi_write_local, n));
        replace_all(text, read, fmt::format(rt::vi_local, n));
        declarations += fmt::format(rt::vi_local_decl, n, n);
        if (written) write_backs += fmt::format(rt::vi_write_back, n, n);
    }
    const std::size_t head_end = text.find(jump_to_start);
    if (head_end != std::string::npos) text.insert(head_end, declarations);
    if (write_backs.empty()) return;
    replace_all(text, rt::vu_interpret, write_backs + std::string(rt::vu_interpret));
    replace_all(text, program_end, write_backs + std::string(program_end));
}

}  // namespace vu1
