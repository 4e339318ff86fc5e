#include "vu1/reachability.hpp"

#include <array>
#include <cstddef>

namespace vu1 {

namespace {

// How the walk treats one lower opcode.
struct walk_rule {
    std::uint8_t opcode;
    bool pushes_target;
    bool pushes_return;
    bool ends_walk;
};

constexpr std::array<walk_rule, 10> walk_rules{{
    {0x20, true, false, true},    // B
    {0x21, true, true, true},     // BAL
    {0x24, false, false, true},   // JR
    {0x25, false, true, true},    // JALR
    {0x28, true, false, false},   // IBEQ
    {0x29, true, false, false},   // IBNE
    {0x2C, true, false, false},   // IBLTZ
    {0x2D, true, false, false},   // IBGTZ
    {0x2E, true, false, false},   // IBLEZ
    {0x2F, true, false, false},   // IBGEZ
}};

const walk_rule *find_walk_rule(std::uint32_t opcode)
{
    for (const walk_rule &rule : walk_rules) {
        if (rule.opcode == opcode) return &rule;
    }
    return nullptr;
}

// Longest single walk; more pairs than micro memory holds.
constexpr std::uint32_t max_walk_pairs = 4096;

}  // namespace

std::uint32_t read_micro_word(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t offset)
{
    const std::uint32_t at = offset & mask;
    if (at + 3 <= mask && at + 4 <= image.size()) {
        // The common case: four bytes inside the image that do not wrap.
        return image[at] | (std::uint32_t{image[at + 1]} << 8) | (std::uint32_t{image[at + 2]} << 16) |
               (std::uint32_t{image[at + 3]} << 24);
    }
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t at = (offset + i) & mask;
        const std::uint32_t byte = at < image.size() ? image[at] : 0;
        word |= byte << (8 * i);
    }
    return word;
}

instruction_pair read_pair(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t offset)
{
    return {read_micro_word(image, mask, offset), read_micro_word(image, mask, offset + 4)};
}

std::uint32_t branch_target(std::uint32_t lower, std::uint32_t pc, std::uint32_t mask)
{
    const std::uint32_t imm11 = lower & 0x7FF;
    const std::uint32_t offset = (imm11 & 0x400) ? (imm11 | 0xFFFFF800u) : imm11;
    return (pc + 8 + offset * 8) & mask;
}

extent program_extent(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t start)
{
    std::vector<std::uint8_t> visited((mask + 1) / 8, 0);
    std::vector<std::uint32_t> pending{start & mask};
    std::size_t count = 0;

    while (!pending.empty()) {
        std::uint32_t pc = pending.back();
        pending.pop_back();
        bool end = false;
        for (std::uint32_t step = 0; step < max_walk_pairs; ++step) {
            std::uint8_t &flag = visited[pc / 8];
            if (flag) break;
            flag = 1;
            ++count;
            // A delay slot is recorded but not examined.
            if (end) break;
            const instruction_pair pair = read_pair(image, mask, pc);
            end = (pair.upper & upper_e_bit) != 0;
            if (!has_i_bit(pair.upper)) {
                if (const walk_rule *rule = find_walk_rule(lower_opcode(pair.lower))) {
                    if (rule->pushes_target) pending.push_back(branch_target(pair.lower, pc, mask));
                    if (rule->pushes_return) pending.push_back((pc + 16) & mask);
                    end = end || rule->ends_walk;
                }
            }
            pc = (pc + 8) & mask;
        }
    }
    // Every offset the walk reaches lies a multiple of 8 away from the start, so the visited
    // flags in order give the offsets in ascending order.
    const std::uint32_t residue = start & 7;
    extent result;
    result.reserve(count);
    for (std::uint32_t i = 0; i < visited.size(); ++i) {
        if (visited[i]) result.push_back(i * 8 + residue);
    }
    return result;
}

}  // namespace vu1
