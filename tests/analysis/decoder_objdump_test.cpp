// Cross-check of the decoder against binutils' R5900 disassembler: one word per cell of every
// decode table, in variants that put zero or non-zero values into the fields the cell does not
// select on. Where binutils looks at more fields than the decoder (and so rejects some
// variants) or knows an encoding the decoder does not, the cell is a listed known difference.
#include "analysis/decoder.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "support/elf_writer.hpp"
#include "support/test_support.hpp"

namespace {

using namespace test_support;

// A field of the word that a table does not select on.
struct free_field {
    unsigned shift;
    std::uint32_t mask;
    std::vector<std::uint32_t> values;  // the values tried besides 0
};

// The VU0 destination field (the low four bits of rs in macro operations) gets the masks that
// binutils asks for in single-field and xyz-only operations.
const free_field rs{21, 31, {4}}, rt{16, 31, {5}}, rd{11, 31, {6}}, sa{6, 31, {3}}, funct{0, 63, {33}},
    imm16{0, 0xFFFF, {0x10}}, dest{21, 15, {1, 4, 8, 14, 15}};

struct table_spec {
    const char* name;
    unsigned cells;
    std::function<std::uint32_t(unsigned)> cell_word;  // the word with only the selector set
    std::vector<free_field> free;
    std::set<unsigned> subtables;                      // cells that lead to another table
};

constexpr std::uint32_t op(unsigned v) { return v << 26; }
constexpr std::uint32_t field_rs(unsigned v) { return v << 21; }
constexpr std::uint32_t field_rt(unsigned v) { return v << 16; }
constexpr std::uint32_t field_sa(unsigned v) { return v << 6; }

const std::vector<table_spec>& tables()
{
    static const std::vector<table_spec> specs = {
        {"primary", 64, [](unsigned i) { return op(i); }, {rs, rt, imm16}, {0, 1, 16, 17, 18, 28}},
        {"SPECIAL", 64, [](unsigned i) { return i; }, {rs, rt, rd, sa}, {}},
        {"REGIMM", 32, [](unsigned i) { return op(1) | field_rt(i); }, {rs, imm16}, {}},
        {"COP0", 32, [](unsigned i) { return op(16) | field_rs(i); }, {rt, rd, sa, funct}, {8, 16}},
        {"BC0", 32, [](unsigned i) { return op(16) | field_rs(8) | field_rt(i); }, {imm16}, {}},
        {"C0", 64, [](unsigned i) { return op(16) | field_rs(16) | i; }, {rt, rd, sa}, {}},
        {"COP1", 32, [](unsigned i) { return op(17) | field_rs(i); }, {rt, rd, sa, funct}, {8, 16, 20}},
        {"BC1", 32, [](unsigned i) { return op(17) | field_rs(8) | field_rt(i); }, {imm16}, {}},
        {"COP1 S", 64, [](unsigned i) { return op(17) | field_rs(16) | i; }, {rt, rd, sa}, {}},
        {"COP1 W", 64, [](unsigned i) { return op(17) | field_rs(20) | i; }, {rt, rd, sa}, {}},
        {"COP2", 16, [](unsigned i) { return op(18) | field_rs(i); }, {rt, rd, sa, funct}, {8}},
        {"BC2", 32, [](unsigned i) { return op(18) | field_rs(8) | field_rt(i); }, {imm16}, {}},
        {"VU0 macro", 60, [](unsigned i) { return op(18) | field_rs(16) | i; }, {dest, rt, rd, sa}, {}},
        {"VU0 macro 2", 128,
         [](unsigned i) { return op(18) | field_rs(16) | field_sa(i >> 2) | 60 | (i & 3); },
         {dest, rt, rd}, {}},
        {"MMI", 64, [](unsigned i) { return op(28) | i; }, {rs, rt, rd, sa}, {8, 9, 40, 41, 48, 49}},
        {"MMI0", 32, [](unsigned i) { return op(28) | field_sa(i) | 8; }, {rs, rt, rd}, {}},
        {"MMI1", 32, [](unsigned i) { return op(28) | field_sa(i) | 40; }, {rs, rt, rd}, {}},
        {"MMI2", 32, [](unsigned i) { return op(28) | field_sa(i) | 9; }, {rs, rt, rd}, {}},
        {"MMI3", 32, [](unsigned i) { return op(28) | field_sa(i) | 41; }, {rs, rt, rd}, {}},
        {"PMFHL", 32, [](unsigned i) { return op(28) | field_sa(i) | 48; }, {rs, rt, rd}, {}},
        {"PMTHL", 32, [](unsigned i) { return op(28) | field_sa(i) | 49; }, {rs, rt, rd}, {}},
    };
    return specs;
}

// Every combination of zero and non-zero values in the free fields.
std::vector<std::uint32_t> variants(std::uint32_t word, const std::vector<free_field>& free)
{
    std::vector<std::uint32_t> out{word};
    for (const free_field& f : free) {
        const std::size_t before = out.size();
        for (std::uint32_t v : f.values)
            for (std::size_t i = 0; i < before; ++i) out.push_back(out[i] | (v & f.mask) << f.shift);
    }
    return out;
}

// The mnemonic binutils gives each word, "" when it treats the word as no instruction.
std::vector<std::string> disassemble(const std::vector<std::uint32_t>& words)
{
    const auto path = fresh_dir("decoder_objdump") / "words.bin";
    write_bytes(path, words_le(words));
    const run_result r = run_program(PS2_R5900_OBJDUMP, {"-D", "-b", "binary", "-m", "mips:5900",
                                                         "-M", "no-aliases", "-EL", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> mnemonics(words.size());
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const std::size_t index = std::stoul(line.substr(0, colon), nullptr, 16) / 4;
        std::istringstream fields(line.substr(colon + 2));
        std::string hex, mnemonic;
        fields >> hex >> mnemonic;
        if (index < mnemonics.size()) mnemonics[index] = mnemonic;
    }
    return mnemonics;
}

// binutils' mnemonic reduced to the decoder's notion of a kind: broadcast and field suffixes of
// VU0 macro operations and the sub-operation of pmfhl/pmthl are dropped.
std::string normalise(std::string m)
{
    if (m == ".word" || m == "c0" || m == "c1" || m == "c2") return "";
    // Names binutils gives some words even with -M no-aliases, and VCLIP with its w operand
    // written into the name.
    static const std::map<std::string, std::string> aliases{
        {"neg", "sub"}, {"negu", "subu"}, {"dneg", "dsub"}, {"dnegu", "dsubu"}, {"dli", "ori"},
        {"vclipw.xyz", "vclip"},
    };
    if (auto it = aliases.find(m); it != aliases.end()) return it->second;
    if (m.rfind("pmfhl.", 0) == 0 || m.rfind("pmthl.", 0) == 0) m.resize(5);
    if (m[0] == 'v') {
        m = m.substr(0, m.find('.'));
        static const std::set<std::string> broadcast{"vadd", "vsub", "vmadd", "vmsub", "vmax", "vmini",
                                                     "vmul", "vadda", "vsuba", "vmadda", "vmsuba", "vmula"};
        const std::string base = m.substr(0, m.size() - 1);
        if (std::string("xyzw").find(m.back()) != std::string::npos && broadcast.count(base))
            m = base + "bc";
    }
    return m;
}

// The decoder's kind written the way normalise() writes binutils' mnemonics.
std::string expected_mnemonic(instruction_kind kind)
{
    static const std::map<std::string, std::string> special{
        {"CF", "c.f.s"}, {"CEq", "c.eq.s"}, {"CLt", "c.lt.s"}, {"CLe", "c.le.s"},
        {"CvtWS", "cvt.w.s"}, {"CvtSW", "cvt.s.w"}, {"Invalid", ""},
    };
    const std::string name = kind_name(kind);
    if (auto it = special.find(name); it != special.end()) return it->second;
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto k = static_cast<unsigned>(kind);
    if (k >= static_cast<unsigned>(instruction_kind::AddS) && k <= static_cast<unsigned>(instruction_kind::MinS))
        return lower.substr(0, lower.size() - 1) + ".s";
    return lower;
}

// Cells where binutils and the decoder differ by design, with the reason.
struct known_difference {
    const char* table;
    unsigned cell;
    const char* binutils;  // binutils' normalised answer over all variants, "" for none
    const char* reason;
};

const known_difference known_differences[] = {
    {"primary", 29, "jalx", "JALX switches to MIPS16 code, which the R5900 does not have"},
    {"C0", 32, "wait", "WAIT is a later MIPS32 instruction, not an R5900 one"},
    {"COP0", 2, "cfc0", "the R5900 has no COP0 control registers; binutils decodes the generic move"},
    {"COP0", 6, "ctc0", "the R5900 has no COP0 control registers; binutils decodes the generic move"},
    {"COP1", 21, "cvt.d.l", "the R5900 FPU has no long or double format"},
    {"COP1 S", 8, "round.l.s", "the R5900 FPU has no long format"},
    {"COP1 S", 9, "trunc.l.s", "the R5900 FPU has no long format"},
    {"COP1 S", 10, "ceil.l.s", "the R5900 FPU has no long format"},
    {"COP1 S", 11, "floor.l.s", "the R5900 FPU has no long format"},
    {"COP1 S", 12, "round.w.s", "the R5900 FPU converts only by truncation (CVT.W.S)"},
    {"COP1 S", 15, "floor.w.s", "the R5900 FPU converts only by truncation (CVT.W.S)"},
    {"COP1 S", 36, "trunc.w.s", "binutils names the R5900's truncating CVT.W.S trunc.w.s"},
    {"COP1 S", 37, "cvt.l.s", "the R5900 FPU has no long format"},
};

TEST(DecoderAgainstBinutils, EveryCellOfEveryTable)
{
    struct probe {
        const char* table;
        unsigned cell;
        std::uint32_t word;
    };
    std::vector<probe> probes;
    for (const table_spec& t : tables())
        for (unsigned cell = 0; cell < t.cells; ++cell)
            if (!t.subtables.count(cell))
                for (std::uint32_t w : variants(t.cell_word(cell), t.free)) probes.push_back({t.name, cell, w});
    std::vector<std::uint32_t> words;
    for (const probe& p : probes) words.push_back(p.word);
    const std::vector<std::string> mnemonics = disassemble(words);

    // Per cell: the decoder's kinds (one expected) and binutils' answers over all variants.
    struct cell_view {
        std::set<std::string> ours;
        std::set<std::string> theirs;
        std::uint32_t first_word = 0;
    };
    std::map<std::pair<std::string, unsigned>, cell_view> cells;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        cell_view& view = cells[{probes[i].table, probes[i].cell}];
        if (view.ours.empty()) view.first_word = probes[i].word;
        view.ours.insert(expected_mnemonic(decode_instruction(probes[i].word, 0).kind));
        const std::string theirs = normalise(mnemonics[i]);
        if (!theirs.empty()) view.theirs.insert(theirs);
    }

    std::set<std::pair<std::string, unsigned>> used_differences;
    for (const auto& [key, view] : cells) {
        ASSERT_EQ(view.ours.size(), 1u) << key.first << " cell " << key.second
                                        << ": the decoder looked at a field it must not";
        const std::string ours = *view.ours.begin();
        // binutils must know our kind for at least one variant, or reject them all when ours is Invalid.
        const bool agree = ours.empty() ? view.theirs.empty() : view.theirs.count(ours) == 1;
        const bool extra = !ours.empty() && view.theirs.size() > 1;
        if (agree && !extra) continue;
        std::string theirs;
        for (const std::string& m : view.theirs) theirs += (theirs.empty() ? "" : "|") + m;
        bool listed = false;
        for (const known_difference& d : known_differences)
            if (key.first == d.table && key.second == d.cell && theirs == d.binutils) listed = true;
        if (listed) {
            used_differences.insert(key);
            continue;
        }
        ADD_FAILURE() << fmt::format("{} cell {} (word {:08x}): decoder '{}', binutils '{}'", key.first,
                                     key.second, view.first_word, ours, theirs);
    }
    for (const known_difference& d : known_differences)
        EXPECT_TRUE(used_differences.count({d.table, d.cell})) << "stale known difference: " << d.table << " " << d.cell;
}

}  // namespace
