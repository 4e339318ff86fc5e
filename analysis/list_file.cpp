// List files: hexadecimal tokens read the way strtoul reads them in base 16 with a 32-bit
// unsigned long, whatever the width of unsigned long on the host.
#include "analysis/list_file.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Optional sign, optional 0x prefix, then hex digits up to the first other character.
std::uint32_t parse_hex(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hex digit follows it; otherwise the 0 is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit(text[i + 2]) >= 0)
        i += 2;
    const std::size_t digits_start = i;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    for (; i < text.size() && hex_digit(text[i]) >= 0; ++i) {
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(hex_digit(text[i]));
        if (magnitude > 0xFFFFFFFFu) {
            too_large = true;
            magnitude = 0xFFFFFFFFu;  // keep the value bounded over long digit runs
        }
    }
    if (i == digits_start) throw std::invalid_argument("stoul: no conversion");
    if (too_large) throw std::out_of_range("stoul: out of range");
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace

entry_list read_entry_list(const std::string& path)
{
    entry_list list;
    // A path that exists but is no regular file is refused before it is opened: a FIFO would
    // block the open, and a device such as /dev/zero would be read without end.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error("cannot open " + path);
    std::ifstream in(path);
    if (!in) return list;
    std::string token;
    while (in >> token) {
        if (token[0] == '#') {
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos)
            list.addresses.push_back(parse_hex(token));
        else
            list.named[token.substr(0, colon)].push_back(parse_hex(token.substr(colon + 1)));
    }
    return list;
}
