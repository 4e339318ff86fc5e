// List files: whitespace-separated hexadecimal addresses, named values and "#" comments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct entry_list {
    std::vector<std::uint32_t> addresses;                       // plain tokens, file order
    std::map<std::string, std::vector<std::uint32_t>> named;    // name:value tokens, file order
};

// Reads a list file; a file that cannot be opened gives an empty list, while a path that exists
// but is no regular file (a folder, FIFO or device) throws std::runtime_error("cannot open <path>").
// A value that is not a hexadecimal number throws std::invalid_argument("stoul: no conversion");
// one above 32 bits throws std::out_of_range("stoul: out of range").
entry_list read_entry_list(const std::string& path);
