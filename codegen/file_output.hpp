// Writing the generated files: rewrite a file only when its text changed, and remove the unit files
// of earlier runs that this run did not produce.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// Leaves the file alone when it already holds exactly `text`; otherwise writes the text byte for
// byte to a new file beside it and renames that over it, so the file is either replaced whole or
// left as it was. A FIFO or other non-regular file in its place is replaced without being opened;
// a symbolic link stays and the file it leads to is replaced. Throws std::runtime_error
// "cannot write <path>: <reason>" when the file cannot be written (a folder in its place, a full
// disk, a name too long); the temporary file is removed then.
void write_file_if_changed(const std::filesystem::path& path, std::string_view text);

// True for the file names of generated unit files: "unit_XXXX.cpp" or "m_<name>_unit_XXXX.cpp"
// with four upper-case hexadecimal digits.
bool is_unit_file_name(const std::string& name);

// Removes every unit file of the directory (not of its subdirectories) whose name is not in
// `written`. File-system errors propagate.
void remove_stale_units(const std::filesystem::path& dir, const std::set<std::string>& written);
