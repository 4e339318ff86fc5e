// Writing the generated files and removing stale unit files.
#include "codegen/file_output.hpp"

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

void write_file_if_changed(const std::filesystem::path& path, std::string_view text)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            // Inserting the buffer reports a read failure (a folder in the file's place) through the
            // stream state rather than by throwing.
            std::ostringstream old;
            if (old << in.rdbuf() && old.view() == text)
                return;
        }
    }
    // A file that cannot be written would leave an earlier run's text in place while the run
    // reported success, so the failure ends the generation instead.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out)
        out.close();
    if (!out)
        throw std::runtime_error(fmt::format("cannot write {}", path.string()));
}

bool is_unit_file_name(const std::string& name)
{
    // Compiled once per process, on first use.
    static const std::regex pattern("(m_.*_)?unit_[0-9A-F]{4}\\.cpp", std::regex::ECMAScript);
    return std::regex_match(name, pattern);
}

void remove_stale_units(const std::filesystem::path& dir, const std::set<std::string>& written)
{
    // Collect first, then remove, so that the listing is not changed while it is read.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (is_unit_file_name(name) && written.count(name) == 0)
            stale.push_back(entry.path());
    }
    for (const auto& path : stale)
        std::filesystem::remove(path);
}
