// Every statement the two translators produce, for words of every opcode, compiles against the
// runtime header when it stands in a function with the locals that generated functions declare.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/vu1_encode.hpp"
#include "vu1/lower.hpp"
#include "vu1/text_passes.hpp"
#include "vu1/upper.hpp"

namespace {

using namespace vu1_encode;

// One set of field values that is encoded into every opcode. `extra` is the lower immediate, and
// its low five bits become the upper fd.
struct field_variant {
    std::uint32_t dest, ft, fs, extra;
};

// Lane masks, vf00/vi00 operands, equal registers and immediates of both signs.
const std::vector<field_variant> kVariants = {
    {15, 5, 6, 0x7FF}, {10, 0, 0, 0x001}, {5, 7, 7, 0x400}, {0, 1, 2, 0x3FF}, {1, 31, 0, 0x155},
};

// For each variant this gives 48 primary opcodes, then 12 words with opcode 0x40, then 128 sub
// indices, so 188 words per variant and 940 in all.
std::vector<std::uint32_t> lower_words()
{
    std::vector<std::uint32_t> words;
    for (const field_variant& v : kVariants) {
        for (std::uint32_t opcode = 0; opcode < 0x30; ++opcode) words.push_back(lower(opcode, v.dest, v.ft, v.fs, v.extra));
        // The function code fills bits 0-5, and the low five bits of `extra` fill bits 6-10. For
        // example, extra 0x7FF and function 0x30 give (31 << 6) | 0x30 = 0x7F0.
        for (std::uint32_t function = 0x30; function < 0x3C; ++function)
            words.push_back(lower(0x40, v.dest, v.ft, v.fs, ((v.extra & 31u) << 6) | function));
        for (std::uint32_t sub = 0; sub < 128; ++sub) words.push_back(lower_sub(sub, v.dest, v.ft, v.fs));
    }
    return words;
}

std::vector<std::uint32_t> upper_words()
{
    std::vector<std::uint32_t> words;
    for (const field_variant& v : kVariants) {
        // fd takes the low five bits of `extra`. For example, 0x155 & 31 = 21, so every variant
        // names a different destination.
        const std::uint32_t fd = v.extra & 31u;
        for (std::uint32_t opcode = 0; opcode < 0x3C; ++opcode) words.push_back(upper(opcode, v.dest, v.ft, v.fs, fd));
        for (std::uint32_t index = 0; index < 128; ++index) words.push_back(upper_special(index, v.dest, v.ft, v.fs));
    }
    return words;
}

// The lower text as the emitter places it: flag registers become the function's locals.
std::string lower_text(std::string code)
{
    // The generated function declares lstatus and lmac as locals, so the lower text is made to use
    // them instead of the register-file fields.
    vu1::replace_all(code, "r.status", "lstatus");
    vu1::replace_all(code, "r.mac", "lmac");
    return code;
}

// Builds one complete function. The preamble holds the locals, then every cached vector register
// is loaded once, then each block is wrapped in a scope, then both exit paths follow. The (void)
// casts stop unused-variable warnings when no block uses a local.
std::string function_text(const std::vector<std::string>& blocks, const std::set<std::int32_t>& cached)
{
    std::string text =
        "void vu1_0000000000000001(Vu0Regs &r, std::uint8_t *mem) {\n    FlagPipe fl;\n    fl.start(r);\n"
        "    std::uint32_t lmac = r.mac, lstatus = r.status;\n    bool pend = false, pendj = false, ending = false;\n"
        "    std::uint32_t jpc = 0;\n    (void)pend;\n    (void)pendj;\n    (void)ending;\n    (void)jpc;\n";
    // `cached` is a set, so each register is declared once, in ascending order. Register 32 names
    // the accumulator and is declared as nacc.
    for (const std::int32_t reg : cached) {
        if (reg == 32)
            text += "    v4u nacc = vfix(vload(r.acc));\n";
        else
            text += fmt::format("    v4u n{0} = vfix(vload(r.vf[{0}]));\n", reg);
    }
    text += "    goto L_0000;\nL_0000:\n";
    // Each block gets its own braces because every upper block declares a const `uv`. Without them
    // the second declaration would clash with the first.
    for (const std::string& block : blocks) text += "    { ++fl.t; " + block + "}\n";
    text += "    if (pend || pendj) goto dispatch;\n"
            "    r.mac = lmac; r.status = lstatus; r.tpc = 8u; return;\n"
            "dispatch:\n    r.mac = lmac; r.status = lstatus; vu::interpret(1, jpc);\n    return;\n}\n";
    // Both passes rewrite the finished text, so they see the preamble, every block and the exit
    // code together.
    vu1::drop_vi00(text);
    vu1::cache_vi_registers(text);
    return text;
}

TEST(TranslatorsCompile, EveryFormCompilesAgainstTheRuntimeHeader)
{
    std::vector<std::string> blocks;
    std::set<std::int32_t> cached;
    std::size_t lower_count = 0;
    for (const std::uint32_t word : lower_words()) {
        const vu1::lower_op op = vu1::translate_lower(word, 0x3FF8);
        // Only words the lower translator supports and that produce text become blocks.
        if (!op.supported || op.code.empty()) continue;
        blocks.push_back(lower_text(op.code));
        ++lower_count;
    }
    std::size_t upper_count = 0;
    for (const std::uint32_t word : upper_words()) {
        const vu1::upper_op op = vu1::translate_upper(word);
        // A word counts when it has compute text or commit text. Its sources are collected so that
        // every n<reg> it reads gets declared.
        if (op.code.empty() && op.post.empty()) continue;
        cached.insert(op.sources.begin(), op.sources.end());
        blocks.push_back(op.code + op.post);
        ++upper_count;
    }
    // Out of 940 words per translator, these floors catch a translator that silently stops
    // producing forms.
    EXPECT_GT(lower_count, 300u);
    EXPECT_GT(upper_count, 400u);

    const std::string function = function_text(blocks, cached);
    // Every operation family of both translators is part of the file.
    for (const char* name : {"vaddn(", "vsubn(", "vmuln(", "vmaddn(", "vmsubn(", "vmax(", "vmin(", "vabs(",
                             "vftoi(", "vitof(", " mul(", " msub(", "clip_value(", "vsel(", "vsplat(r.i)",
                             "vfix(vsplat(r.q))", "Reg128 uf{}", "flags(v4u{}", "efu(", "vu::div(", "vu::sqrt(",
                             "vu::rsqrt(", "vu::rand_next(", "vu::kick(", "vu::top()", "vu::itop()", "fl.flush_q(",
                             "fl.force_mac(", "fl.set_clip(", "fl.mac()", "fl.status()", "fl.clip()", "drop_vi(",
                             "const Reg128 m", "fp::kOne", "r.p;", "jpc = ", "pend = "})
        EXPECT_NE(function.find(name), std::string::npos) << name;

    const std::filesystem::path dir = test_support::fresh_dir("vu1_translators_compile");
    const std::filesystem::path source = dir / "vu1_000.cpp";
    // The function is placed inside namespace gen, with the runtime header and its namespaces in
    // scope, just as a generated file would be.
    test_support::write_text(source, "#include \"ps2/vu_ops.hpp\"\n\nnamespace gen {\nusing namespace ps2;\n"
                                     "using namespace ps2::vuops;\n\n" +
                                         function + "\n}  // namespace gen\n");
    const test_support::run_result result = test_support::compile_generated(source);
    // A nonzero exit fails the test and prints the first 4000 characters of the compiler's error
    // output.
    EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 4000);
}

}  // namespace
