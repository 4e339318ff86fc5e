// Hand-made bodies of guest code for the generator tests: words at consecutive addresses, which of
// them are code, the scan's entries, and a run of the generator over them into a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/elf_loader.hpp"
#include "analysis/link_table.hpp"
#include "analysis/pipeline.hpp"
#include "analysis/scanner.hpp"
#include "codegen/generator.hpp"
#include "support/discovery_words.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace codegen_harness {

using namespace test_support;

// Encoders of the R5900 words the generator tests use: those of the discovery tests, and the few
// more the generator tests need. Branch offsets count words from the slot.
namespace ee {
using namespace test_support::enc;
constexpr std::uint32_t beql(std::uint32_t rs, std::uint32_t rt, std::int32_t off) { return imm_form(20, rs, rt, off); }
constexpr std::uint32_t bgezall(std::uint32_t rs, std::int32_t off) { return imm_form(1, rs, 19, off); }
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs) { return reg_form(rs, 0, rd, 0, 9); }
}  // namespace ee

// Where the program's code starts unless a body says otherwise.
constexpr std::uint32_t program_base = 0x00100000u;

struct code_body {
    std::uint32_t base = program_base;
    std::vector<std::uint32_t> words;  // at base, base + 4, ...
    std::set<std::uint32_t> data;      // addresses of words that are not code
    std::set<std::uint32_t> entries;
    link_sites sites;
    bool relocatable = false;
    bool is_window = false;
    std::string name;  // modules and windows
    std::vector<check_pair> checks;
};

// A body at `at` whose words are all code, with the given entries.
inline code_body body_of(std::vector<std::uint32_t> words, std::set<std::uint32_t> entries,
                         std::uint32_t at = program_base)
{
    code_body body;
    body.base = at;
    body.words = std::move(words);
    body.entries = std::move(entries);
    return body;
}

// The image and scan of a body, kept alive for the generator run.
struct built_body {
    memory_image image;
    scan_result scan;
    link_sites sites;
};

struct generation {
    std::filesystem::path dir;
    std::string out;                           // what the generator printed
    std::map<std::string, std::string> files;  // every file of the output folder by name
};

inline built_body build_body(const code_body& body)
{
    built_body built;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : body.words)
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
    built.image.segments.push_back({body.base, bytes, true});
    built.scan.code_begin = body.base;
    built.scan.code_end = body.base + 4u * static_cast<std::uint32_t>(body.words.size());
    std::vector<std::uint8_t> flags;
    for (std::size_t k = 0; k < body.words.size(); ++k)
        flags.push_back(body.data.count(body.base + 4u * static_cast<std::uint32_t>(k)) ? 0 : 1);
    set_code_flags(built.scan, std::move(flags));
    built.scan.entries = body.entries;
    built.sites = body.sites;
    return built;
}

inline unit_source source_of(const code_body& body, built_body& built)
{
    unit_source source;
    source.image = &built.image;
    source.scan = &built.scan;
    source.sites = built.sites.empty() ? nullptr : &built.sites;
    source.relocatable = body.relocatable;
    source.is_window = body.is_window;
    source.name = body.name;
    source.prefix = body.name.empty() ? "" : "m_" + body.name + "_";
    source.size = body.name.empty() ? 0 : 4u * static_cast<std::uint32_t>(body.words.size());
    source.checks = body.checks;
    source.base = body.is_window ? body.base : 0;
    return source;
}

// Runs the generator over the bodies (the first being the program) into dir, or into a fresh
// folder when dir is empty; probes as in the options. Exceptions propagate.
inline generation generate(const std::vector<code_body>& bodies, std::filesystem::path dir = {},
                           const std::set<std::uint32_t>& probes = {})
{
    generation result;
    result.dir = dir.empty() ? fresh_dir("codegen") / "out" : dir;
    std::deque<built_body> built;
    std::vector<unit_source> sources;
    for (const code_body& body : bodies) {
        built.push_back(build_body(body));
        sources.push_back(source_of(body, built.back()));
    }
    codegen_options options;
    options.out_dir = result.dir.string();
    options.probes = probes;
    testing::internal::CaptureStdout();
    try {
        write_generated_code(sources, options);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    result.out = testing::internal::GetCapturedStdout();
    for (const auto& entry : std::filesystem::directory_iterator(result.dir))
        result.files[entry.path().filename().string()] = read_text(entry.path());
    return result;
}

// The text of a unit file from its function definition on (without the entries table).
inline std::string function_part(const std::string& unit_file)
{
    const auto at = unit_file.find("void ");
    return at == std::string::npos ? std::string() : unit_file.substr(at);
}

// The function part of one generated unit file, or a "<missing NAME>" text when it was not written.
inline std::string unit_function(const generation& g, const std::string& file = "unit_0000.cpp")
{
    auto found = g.files.find(file);
    return found == g.files.end() ? "<missing " + file + ">" : function_part(found->second);
}

}  // namespace codegen_harness
