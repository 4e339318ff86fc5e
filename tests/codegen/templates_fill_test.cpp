// Filling the statement templates of the instruction tables without fmt: every shape of template
// the tables use must give exactly fmt's text for the same arguments. (A template with any other
// brace does not compile.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "codegen/templates.hpp"

namespace {

// Templates of the tables, one of each shape (fields at either end or side by side, brace
// escapes before, between and after fields, quotes), and the edge shapes of the escapes.
constexpr table_template kCases[] = {
    {"{} << {}"},
    {"{}{}"},
    {"c.sa"},
    {""},
    {"if ({} >= static_cast<std::uint64_t>({}ll)) trap(c, {});"},
    {"c.r[{}].sd[0] = static_cast<std::int8_t>(ld8({}));"},
    {"{{ Reg128 scratch; ld128({} & ~15u, scratch); }}"},
    {"{{ Reg128 scratch; mmi::pmaddw(c, {}, {}, {}, false); }}"},
    {"stop(c, {}, \"{}\");"},
    {"lqc2_vu(c, {}u, {}u, {}); vu::set_vi(c.vu0, {}u, {} + 1u);"},
    {"{{ std::uint16_t v; __builtin_memcpy(&v, vu0_data() + vu0_addr({}) + 4u * {}u, 2); "
     "vu::set_vi(c.vu0, {}u, v); }}"},
    {"for (int k = 0; k < 4; ++k) if (vu::lane({}u, k)) {{ const std::uint32_t v = {}; "
     "__builtin_memcpy(vu0_data() + vu0_addr({}) + 4u * k, &v, 4); }}"},
    {"c.vu0.r = vu::rand_next(c.vu0.r); vu::apply(c.vu0, {}u, {}u, [&](int) {{ return c.vu0.r | fp::kOne; }});"},
    {"{{}}"},
    {"{{{}}}"},
    {"}}{}{{"},
    {"{{"},
};

// Fills `format` both ways with the same arguments.
template <typename... Args>
void expect_same_as_fmt(const table_template& format, const Args&... args)
{
    const std::string expected = fmt::format(fmt::runtime(format.text), args...);
    fmt::memory_buffer filled;
    fill_to(filled, format, args...);
    EXPECT_EQ(fmt::to_string(filled), expected) << format.text;
    EXPECT_EQ(fill(format, args...), expected) << format.text;
}

TEST(TemplatesFill, EveryTableShapeGivesFmtsText)
{
    const std::string long_text = "c.r[31].sd[0] + static_cast<std::uint32_t>(ld16(0x00100010u))";
    for (const table_template& format : kCases) {
        // Text arguments, numbers of both signs and widths, and more arguments than fields.
        expect_same_as_fmt(format, std::string_view("c.r[4]"), long_text, std::string_view(""),
                           std::uint32_t{0xFFFFFFFFu}, std::int32_t{-32768}, std::uint16_t{7}, "x");
    }
}

}  // namespace
