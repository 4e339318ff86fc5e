// Stall model, divide latency and Q read synchronisation on hand-built micro-memory images.
#include "vu1/q_timing.hpp"

#include <gtest/gtest.h>

#include "support/vu_timing_image.hpp"

using namespace vu_timing_image;

namespace {

constexpr std::uint32_t mask = 0x3FFF;

struct use_case {
    const char* name;
    std::uint32_t lower;
    std::uint32_t upper;
    std::vector<std::pair<int, int>> sources;       // register, lanes
    std::vector<std::pair<int, int>> destinations;  // register, lanes
    std::uint16_t vi_src_bits;
    std::uint32_t vi_dst;
};

TEST(DecodeRegUse, RecordsReadsAndWritesOfBothWords)
{
    const std::vector<use_case> cases = {
        {"nop pair", lower_nop, upper_nop, {}, {}, 0, 0},
        {"broadcast reads ft's bc lane only", lower_nop, add_bc(4, 5, 6, 1, lane_x | lane_z),
         {{5, 10}, {6, 4}}, {{4, 10}}, 0, 0},
        {"broadcast with dest 0 still reads ft lane", lower_nop, add_bc(4, 5, 6, 3, 0), {{6, 1}}, {}, 0, 0},
        {"vf0 is never recorded", lower_nop, add(0, 0, 7), {{7, 15}}, {}, 0, 0},
        {"Q form reads fs only", lower_nop, mul_q(2, 3, lane_y), {{3, 4}}, {{2, 4}}, 0, 0},
        {"OPMSUB uses xyz", lower_nop, upper(0x2E, 1, 8, 9, 10), {{9, 14}, {8, 14}}, {{10, 14}}, 0, 0},
        {"OPMULA uses xyz, no destination", lower_nop, upper_special(0x2E, 1, 8, 9), {{9, 14}, {8, 14}}, {}, 0, 0},
        {"CLIP reads fs xyz and ft w", lower_nop, upper_special(0x1F, 15, 8, 9), {{9, 14}, {8, 1}}, {}, 0, 0},
        {"ITOF writes ft", lower_nop, upper_special(0x10, 3, 8, 9), {{9, 3}}, {{8, 3}}, 0, 0},
        {"ABS writes ft", lower_nop, upper_special(0x1D, 15, 8, 9), {{9, 15}}, {{8, 15}}, 0, 0},
        {"accumulator broadcast", lower_nop, upper_special(0x18 + 2, 15, 8, 9), {{9, 15}, {8, 2}}, {}, 0, 0},
        {"accumulator vector", lower_nop, upper_special(0x28, 6, 8, 9), {{9, 6}, {8, 6}}, {}, 0, 0},
        {"accumulator Q form", lower_nop, upper_special(0x1C, 15, 8, 9), {{9, 15}}, {}, 0, 0},
        {"LQ loads ft, reads is", lower_op(0x00, 15, 3, 5, 2), upper_nop, {}, {{3, 15}}, 1 << 5, 0},
        {"SQ stores fs, reads it", lower_op(0x01, 12, 6, 4, 0), upper_nop, {{4, 12}}, {}, 1 << 6, 0},
        {"ILW loads it", lower_op(0x04, 8, 7, 2, 0), upper_nop, {}, {}, 1 << 2, 7},
        {"ISW reads is and it", lower_op(0x05, 8, 7, 2, 0), upper_nop, {}, {}, (1 << 2) | (1 << 7), 0},
        {"IBEQ reads is and it, vi0 skipped", lower_op(0x28, 0, 0, 3, 4), upper_nop, {}, {}, 1 << 3, 0},
        {"IADD", 0x80000000u | 2u << 16 | 3u << 11 | 4u << 6 | 0x30, upper_nop, {}, {}, (1 << 2) | (1 << 3), 0},
        {"MR32 reads the rotated lanes", lower_sub(0x31, lane_x | lane_w, 2, 3), upper_nop,
         {{3, 12}}, {{2, 9}}, 0, 0},
        {"MR32 of w alone reads x", lower_sub(0x31, lane_w, 2, 3), upper_nop, {{3, 8}}, {{2, 1}}, 0, 0},
        {"DIV reads fsf and ftf lanes", div(2, 1, 3, 3), upper_nop, {{2, 4}, {3, 1}}, {}, 0, 0},
        {"SQRT reads ftf", sqrt(3, 2), upper_nop, {{3, 2}}, {}, 0, 0},
        {"ILWR loads it", lower_sub(0x3E, 8, 5, 6), upper_nop, {}, {}, 1 << 6, 5},
        {"elementary function reads all of fs", lower_sub(0x72, 0, 0, 9), upper_nop, {{9, 15}}, {}, 0, 0},
        {"upper entries come first", lower_op(0x00, 15, 3, 0, 0), add(4, 5, 6),
         {{5, 15}, {6, 15}}, {{4, 15}, {3, 15}}, 0, 0},
        {"I bit: lower word is data", lower_op(0x00, 15, 3, 5, 2), add(4, 5, 6) | i_bit,
         {{5, 15}, {6, 15}}, {{4, 15}}, 0, 0},
        {"XTOP writes no tracked VI", lower_sub(0x68, 0, 5, 0), upper_nop, {}, {}, 0, 0},
        // Edges of the upper operation ranges: vf6 is fs, vf5 ft, vf7 fd, dest x and w (9).
        {"last broadcast form", lower_nop, upper(0x1B, 9, 5, 6, 7), {{6, 9}, {5, 1}}, {{7, 9}}, 0, 0},
        {"last I form reads no ft", lower_nop, upper(0x27, 9, 5, 6, 7), {{6, 9}}, {{7, 9}}, 0, 0},
        {"first vector form", lower_nop, upper(0x28, 9, 5, 6, 7), {{6, 9}, {5, 9}}, {{7, 9}}, 0, 0},
        {"vector form before OPMSUB", lower_nop, upper(0x2D, 9, 5, 6, 7), {{6, 9}, {5, 9}}, {{7, 9}}, 0, 0},
        {"vector form after OPMSUB", lower_nop, upper(0x2F, 9, 5, 6, 7), {{6, 9}, {5, 9}}, {{7, 9}}, 0, 0},
        {"last vector form", lower_nop, upper(0x3B, 9, 5, 6, 7), {{6, 9}, {5, 9}}, {{7, 9}}, 0, 0},
        {"last accumulator broadcast of the first block", lower_nop, upper_special(0x0F, 9, 5, 6),
         {{6, 9}, {5, 1}}, {}, 0, 0},
        {"first ITOF", lower_nop, upper_special(0x10, 9, 5, 6), {{6, 9}}, {{5, 9}}, 0, 0},
        {"last FTOI", lower_nop, upper_special(0x17, 9, 5, 6), {{6, 9}}, {{5, 9}}, 0, 0},
        {"last accumulator broadcast", lower_nop, upper_special(0x1B, 9, 5, 6), {{6, 9}, {5, 1}}, {}, 0, 0},
        {"accumulator I form", lower_nop, upper_special(0x1E, 9, 5, 6), {{6, 9}}, {}, 0, 0},
        {"first accumulator Q form of the second block", lower_nop, upper_special(0x20, 9, 5, 6), {{6, 9}}, {}, 0, 0},
        {"last accumulator I form", lower_nop, upper_special(0x27, 9, 5, 6), {{6, 9}}, {}, 0, 0},
        {"last accumulator vector form", lower_nop, upper_special(0x2D, 9, 5, 6), {{6, 9}, {5, 9}}, {}, 0, 0},
        {"special index 0x2F uses nothing", lower_nop, upper_special(0x2F, 9, 5, 6), {}, {}, 0, 0},
        {"special index 0x7F uses nothing", lower_nop, upper_special(0x7F, 9, 5, 6), {}, {}, 0, 0},
        // Every lower instruction's register use: vf6 / vi6 is fs / is, vf5 / vi5 ft / it, dest x and w,
        // so fsf is y (4) and ftf z (2).
        {"IADDIU", lower_op(0x08, 9, 5, 6, 1), upper_nop, {}, {}, 1 << 6, 0},
        {"ISUBIU", lower_op(0x09, 9, 5, 6, 1), upper_nop, {}, {}, 1 << 6, 0},
        {"FSAND reads no VI", lower_op(0x16, 9, 5, 6, 1), upper_nop, {}, {}, 0, 0},
        {"FMEQ", lower_op(0x18, 0, 5, 6, 0), upper_nop, {}, {}, 1 << 6, 0},
        {"FMAND", lower_op(0x1A, 0, 5, 6, 0), upper_nop, {}, {}, 1 << 6, 0},
        {"FMOR", lower_op(0x1B, 0, 5, 6, 0), upper_nop, {}, {}, 1 << 6, 0},
        {"FCGET reads no VI", lower_op(0x1C, 0, 5, 6, 0), upper_nop, {}, {}, 0, 0},
        {"B", lower_op(op_b, 0, 5, 6, 3), upper_nop, {}, {}, 0, 0},
        {"BAL", lower_op(op_bal, 0, 5, 6, 3), upper_nop, {}, {}, 0, 0},
        {"JR", lower_op(op_jr, 0, 5, 6, 0), upper_nop, {}, {}, 1 << 6, 0},
        {"JALR", lower_op(op_jalr, 0, 5, 6, 0), upper_nop, {}, {}, 1 << 6, 0},
        {"IBNE", lower_op(op_ibne, 0, 5, 6, 3), upper_nop, {}, {}, (1 << 6) | (1 << 5), 0},
        {"IBLTZ", lower_op(0x2C, 0, 5, 6, 3), upper_nop, {}, {}, 1 << 6, 0},
        {"IBGTZ", lower_op(0x2D, 0, 5, 6, 3), upper_nop, {}, {}, 1 << 6, 0},
        {"IBLEZ", lower_op(0x2E, 0, 5, 6, 3), upper_nop, {}, {}, 1 << 6, 0},
        {"IBGEZ", lower_op(0x2F, 0, 5, 6, 3), upper_nop, {}, {}, 1 << 6, 0},
        {"opcode 0x2A is no branch", lower_op(0x2A, 0, 5, 6, 3), upper_nop, {}, {}, 0, 0},
        {"ISUB", 0x80000000u | 5u << 16 | 6u << 11 | 4u << 6 | 0x31, upper_nop, {}, {}, (1 << 6) | (1 << 5), 0},
        {"IADDI", 0x80000000u | 5u << 16 | 6u << 11 | 4u << 6 | 0x32, upper_nop, {}, {}, 1 << 6, 0},
        {"function 0x33", 0x80000000u | 5u << 16 | 6u << 11 | 4u << 6 | 0x33, upper_nop, {}, {}, 0, 0},
        {"IAND", 0x80000000u | 5u << 16 | 6u << 11 | 4u << 6 | 0x34, upper_nop, {}, {}, (1 << 6) | (1 << 5), 0},
        {"IOR", 0x80000000u | 5u << 16 | 6u << 11 | 4u << 6 | 0x35, upper_nop, {}, {}, (1 << 6) | (1 << 5), 0},
        {"MOVE", lower_sub(0x30, 9, 5, 6), upper_nop, {{6, 9}}, {{5, 9}}, 0, 0},
        {"LQI", lower_sub(0x34, 9, 5, 6), upper_nop, {}, {{5, 9}}, 1 << 6, 0},
        {"SQI", lower_sub(0x35, 9, 5, 6), upper_nop, {{6, 9}}, {}, 1 << 5, 0},
        {"LQD", lower_sub(0x36, 9, 5, 6), upper_nop, {}, {{5, 9}}, 1 << 6, 0},
        {"SQD", lower_sub(0x37, 9, 5, 6), upper_nop, {{6, 9}}, {}, 1 << 5, 0},
        {"RSQRT", lower_sub(0x3A, 9, 5, 6), upper_nop, {{6, 4}, {5, 2}}, {}, 0, 0},
        {"WAITQ", lower_sub(0x3B, 9, 5, 6), upper_nop, {}, {}, 0, 0},
        {"MTIR", lower_sub(0x3C, 9, 5, 6), upper_nop, {{6, 4}}, {}, 0, 0},
        {"MFIR", lower_sub(0x3D, 9, 5, 6), upper_nop, {}, {{5, 9}}, 1 << 6, 0},
        {"ISWR", lower_sub(0x3F, 9, 5, 6), upper_nop, {}, {}, (1 << 6) | (1 << 5), 0},
        {"RNEXT", lower_sub(0x40, 9, 5, 6), upper_nop, {}, {{5, 9}}, 0, 0},
        {"RGET", lower_sub(0x41, 9, 5, 6), upper_nop, {}, {{5, 9}}, 0, 0},
        {"RINIT", lower_sub(0x42, 9, 5, 6), upper_nop, {{6, 4}}, {}, 0, 0},
        {"RXOR", lower_sub(0x43, 9, 5, 6), upper_nop, {{6, 4}}, {}, 0, 0},
        {"MFP", lower_sub(0x64, 9, 5, 6), upper_nop, {}, {{5, 9}}, 0, 0},
        {"XITOP", lower_sub(0x69, 9, 5, 6), upper_nop, {}, {}, 0, 0},
        {"XGKICK", lower_sub(0x6C, 9, 5, 6), upper_nop, {}, {}, 1 << 6, 0},
        {"sub-code 0x6F", lower_sub(0x6F, 9, 5, 6), upper_nop, {}, {}, 0, 0},
        {"first elementary function", lower_sub(0x70, 9, 5, 6), upper_nop, {{6, 15}}, {}, 0, 0},
        {"WAITP", lower_sub(0x7B, 9, 5, 6), upper_nop, {{6, 15}}, {}, 0, 0},
        {"sub-code 0x7F", lower_sub(0x7F, 9, 5, 6), upper_nop, {{6, 15}}, {}, 0, 0},
        {"opcodes above 0x40 use nothing", lower_op(0x41, 9, 5, 6, 0), upper_nop, {}, {}, 0, 0},
    };
    for (const use_case& c : cases) {
        SCOPED_TRACE(c.name);
        const vu1::reg_use use = vu1::decode_reg_use(c.lower, c.upper);
        ASSERT_EQ(use.vf_src_count, c.sources.size());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            EXPECT_EQ(use.vf_src_reg[i], c.sources[i].first);
            EXPECT_EQ(use.vf_src_mask[i], c.sources[i].second);
        }
        ASSERT_EQ(use.vf_dst_count, c.destinations.size());
        for (std::size_t i = 0; i < c.destinations.size(); ++i) {
            EXPECT_EQ(use.vf_dst_reg[i], c.destinations[i].first);
            EXPECT_EQ(use.vf_dst_mask[i], c.destinations[i].second);
        }
        EXPECT_EQ(use.vi_src_bits, c.vi_src_bits);
        EXPECT_EQ(use.vi_dst, c.vi_dst);
    }
}

TEST(IssueCycle, WaitsForTheLatestLaneAndViReadButNotForDestinations)
{
    vu1::ready_table table;
    table.vf_ready[5][1] = 9;  // vf5.y
    table.vf_ready[5][0] = 3;
    table.vi_ready[4] = 12;
    table.vf_ready[6][0] = 40;  // only written by the pair below
    EXPECT_EQ(vu1::issue_cycle(vu1::decode_reg_use(lower_nop, add(6, 5, 0, lane_x)), 2, table), 3u);
    EXPECT_EQ(vu1::issue_cycle(vu1::decode_reg_use(lower_nop, add(6, 5, 0, lane_y)), 2, table), 9u);
    EXPECT_EQ(vu1::issue_cycle(vu1::decode_reg_use(lower_nop, add(6, 5, 0, lane_y)), 10, table), 10u);
    EXPECT_EQ(vu1::issue_cycle(vu1::decode_reg_use(lower_op(0x28, 0, 0, 4, 0), upper_nop), 2, table), 12u);
}

struct latency_case {
    const char* name;
    image img;
    std::uint32_t pc;
    std::uint32_t nominal;
    std::uint32_t expected;
};

image divide_at(std::uint32_t pc, std::uint32_t lower, std::uint32_t up = upper_nop)
{
    image img;
    img.nops(0, 0x4000);
    img.put(pc, lower, up);
    return img;
}

TEST(QLatencyPairs, CountsPairsUntilTheResultIsVisible)
{
    std::vector<latency_case> cases;
    cases.push_back({"DIV without stalls", divide_at(0x100, div(1, 0, 2, 0)), 0x100, 7, 7});
    cases.push_back({"RSQRT without stalls", divide_at(0x100, rsqrt(1, 0, 2, 0)), 0x100, 13, 13});
    {
        image img = divide_at(0x100, div(1, 0, 2, 0), add(1, 2, 3));
        img.put(0x108, lower_nop, add_bc(4, 5, 1, 0));
        cases.push_back({"next pair waits on the divide pair's own write", img, 0x100, 7, 4});
    }
    {
        image img = divide_at(0x100, div(1, 0, 2, 0));
        img.put(0x0F8, lower_nop, add(3, 4, 5)).put(0x108, lower_nop, add(6, 3, 7));
        cases.push_back({"write before the divide stalls a later read", img, 0x100, 7, 5});
    }
    {
        image img = divide_at(0x100, div(3, 0, 2, 0));
        img.put(0x0F8, lower_nop, add(3, 4, 5));
        cases.push_back({"a divide stalled on its sources counts from its own issue", img, 0x100, 7, 7});
    }
    {
        image img = divide_at(0x100, div(1, 0, 2, 0));
        img.put(0x0E8, lower_nop, add(3, 4, 5)).put(0x108, lower_nop, add(6, 3, 7));
        cases.push_back({"a write three pairs back has settled by then", img, 0x100, 7, 7});
    }
    {
        // vf3 from three pairs back stalls the pair before the divide; vf7 then settles in time.
        image img = divide_at(0x100, div(1, 0, 2, 0));
        img.put(0x0E8, lower_nop, add(3, 4, 5)).put(0x0F0, lower_nop, add(7, 8, 9));
        img.put(0x0F8, lower_nop, add(10, 3, 11)).put(0x108, lower_nop, add(12, 7, 13));
        cases.push_back({"a write three pairs back still delays the pairs before the divide", img, 0x100, 7, 7});
    }
    {
        // The same with the vf3 write four pairs back: outside the warm-up, so vf7 stalls the read.
        image img = divide_at(0x100, div(1, 0, 2, 0));
        img.put(0x0E0, lower_nop, add(3, 4, 5)).put(0x0F0, lower_nop, add(7, 8, 9));
        img.put(0x0F8, lower_nop, add(10, 3, 11)).put(0x108, lower_nop, add(12, 7, 13));
        cases.push_back({"a write four pairs back is not part of the warm-up", img, 0x100, 7, 6});
    }
    {
        image img = divide_at(0x0000, div(1, 0, 2, 0));
        img.put(0x3FF8, lower_nop, add(3, 4, 5)).put(0x0008, lower_nop, add(6, 3, 7));
        cases.push_back({"warm-up wraps below offset 0", img, 0x0000, 7, 5});
    }
    {
        image img = divide_at(0x3FF0, div(1, 0, 2, 0));
        img.put(0x3FE8, lower_nop, add(3, 4, 5)).put(0x0000, lower_nop, add(6, 3, 7));
        cases.push_back({"pairs after the divide wrap past the end", img, 0x3FF0, 7, 6});
    }
    {
        image img = divide_at(0x100, div(1, 0, 2, 0));
        img.put(0x108, lower_op(0x04, 8, 5, 0, 0), upper_nop).put(0x110, lower_op(0x28, 0, 0, 5, 0), upper_nop);
        cases.push_back({"an ILW result stalls a VI read", img, 0x100, 7, 4});
    }
    for (const latency_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vu1::q_latency_pairs(c.img.bytes, mask, c.pc, c.nominal), c.expected);
    }
}

TEST(PairPredecessors, FallThroughEndsBehindUnconditionalTransfersAndEBit)
{
    struct pred_case {
        const char* name;
        std::uint32_t lower;
        std::uint32_t upper;
        bool falls_through;
    };
    const std::vector<pred_case> cases = {
        {"plain pair", lower_nop, upper_nop, true},
        {"B", branch(op_b, 40), upper_nop, false},
        {"BAL", branch(op_bal, 40), upper_nop, false},
        {"JR", lower_op(op_jr, 0, 0, 3, 0), upper_nop, false},
        {"JALR", lower_op(op_jalr, 0, 0, 3, 0), upper_nop, false},
        {"E bit", lower_nop, upper_nop | e_bit, false},
        {"IBNE", branch(op_ibne, 40), upper_nop, true},
        {"I bit with a B as data", branch(op_b, 40), upper_nop | i_bit, true},
        {"I bit with the E bit", branch(op_b, 40), upper_nop | i_bit | e_bit, false},
    };
    for (const pred_case& c : cases) {
        SCOPED_TRACE(c.name);
        image img;
        img.put(0x200, c.lower, c.upper);
        const auto slots = vu1::index_branch_slots(vu1::build_branch_edges(img.bytes, mask), mask);
        const auto preds = vu1::pair_predecessors(img.bytes, mask, slots, 0x210);
        EXPECT_EQ(preds, c.falls_through ? std::vector<std::uint32_t>{0x208} : std::vector<std::uint32_t>{});
    }
}

TEST(PairPredecessors, AddsBranchSlotsInTableOrderAndWrapsAtZero)
{
    image img;
    img.put(0x100, branch(op_ibne, -33), upper_nop);   // target 0x0000, slot 0x108
    img.put(0x200, branch(op_b, -65), upper_nop);      // target 0x0000, slot 0x208
    img.put(0x300, branch(op_bal, -97) , upper_nop | i_bit);  // data: no edge
    img.put(0x400, lower_op(op_jr, 0, 0, 0, -129), upper_nop);  // register jump: no edge
    const auto edges = vu1::build_branch_edges(img.bytes, mask);
    ASSERT_EQ(edges.size(), 2u);
    const auto slots = vu1::index_branch_slots(edges, mask);
    EXPECT_EQ(vu1::pair_predecessors(img.bytes, mask, slots, 0x0000),
              (std::vector<std::uint32_t>{0x3FF8, 0x108, 0x208}));
    img.put(0x3FF0, lower_nop, upper_nop | e_bit);
    EXPECT_EQ(vu1::pair_predecessors(img.bytes, mask, slots, 0x0000),
              (std::vector<std::uint32_t>{0x108, 0x208}));

    // Every static branch opcode gives an edge; 0x2A and 0x2B are no branches.
    for (const std::uint32_t opcode : {0x21u, 0x28u, 0x2Cu, 0x2Du, 0x2Eu, 0x2Fu}) {
        SCOPED_TRACE(opcode);
        img.put(0x500, branch(opcode, -161), upper_nop);  // target 0x0000, slot 0x508
        const auto all_slots = vu1::index_branch_slots(vu1::build_branch_edges(img.bytes, mask), mask);
        EXPECT_EQ(vu1::pair_predecessors(img.bytes, mask, all_slots, 0x0000),
                  (std::vector<std::uint32_t>{0x108, 0x208, 0x508}));
    }
    for (const std::uint32_t opcode : {0x2Au, 0x2Bu}) {
        SCOPED_TRACE(opcode);
        img.put(0x500, branch(opcode, -161), upper_nop);
        EXPECT_EQ(vu1::build_branch_edges(img.bytes, mask).size(), 2u);
    }
}

TEST(PathMeetsLatency, WarmsUpWithThePairsBeforeTheDivideInAddressOrder)
{
    image img = divide_at(0x100, div(1, 0, 2, 0));
    // Read at 0x500 reached through 0x4F8 ... straight from the divide would be 8 pairs; here the
    // path is divide, 6 pairs, read: 7 pairs later.
    const std::vector<std::uint32_t> path{0x500, 0x4F8, 0x4F0, 0x4E8, 0x4E0, 0x4D8, 0x4D0, 0x100};
    EXPECT_TRUE(vu1::path_meets_latency(img.bytes, mask, path, 7));
    const std::vector<std::uint32_t> shorter{0x500, 0x4F8, 0x4F0, 0x4E8, 0x4E0, 0x4D8, 0x100};
    EXPECT_FALSE(vu1::path_meets_latency(img.bytes, mask, shorter, 7));
    // A write of vf3 just before the divide in address order delays the read's vf3 use.
    img.put(0x0F8, lower_nop, add(3, 4, 5));
    img.put(0x4D8, lower_nop, add(6, 3, 7));
    EXPECT_TRUE(vu1::path_meets_latency(img.bytes, mask, shorter, 7));
}

struct sync_case {
    const char* name;
    image img;
    std::uint32_t pc;
    vu1::q_sync expected;
};

TEST(QSyncKind, DecidesFromEveryPathBack)
{
    std::vector<sync_case> cases;
    constexpr std::uint32_t p = 0x1000;
    for (const std::uint32_t lower : {div(1, 0, 2, 0), sqrt(2, 0), rsqrt(1, 0, 2, 0), waitq}) {
        image img;
        img.put(p - 8, div(1, 0, 2, 0), upper_nop).put(p, lower, mul_q(3, 4));
        cases.push_back({"same pair settles Q", img, p, vu1::q_sync_flush});
    }
    {
        image img;
        img.put(p - 8, div(1, 0, 2, 0), upper_nop).put(p, waitq, mul_q(3, 4) | i_bit);
        cases.push_back({"I bit: the lower word is not looked at", img, p, vu1::q_sync_none});
    }
    {
        image img;
        img.put(p - 8, div(1, 0, 2, 0), upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"divide one pair back", img, p, vu1::q_sync_none});
    }
    {
        image img;
        img.put(p - 8, waitq, upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"WAITQ one pair back", img, p, vu1::q_sync_flush});
    }
    {
        image img;
        img.put(p - 56, div(1, 0, 2, 0), upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"divide seven pairs back", img, p, vu1::q_sync_flush});
    }
    {
        image img;
        img.put(p - 56, rsqrt(1, 0, 2, 0), upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"RSQRT seven pairs back", img, p, vu1::q_sync_none});
    }
    {
        image img;
        img.put(p - 56, div(1, 0, 2, 0), add(5, 6, 7)).put(p - 48, lower_nop, add(8, 5, 9));
        img.put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"a stall after the divide brings the read in time", img, p, vu1::q_sync_flush});
    }
    {
        image img;
        img.put(p - 128, div(1, 0, 2, 0), upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"divide beyond 15 pairs of straight code", img, p, vu1::q_sync_flush});
    }
    {
        image img;
        img.put(p - 16, lower_nop, upper_nop | e_bit).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"no predecessor", img, p, vu1::q_sync_flush});
    }
    {
        // The fall-through path meets a divide in flight; the B's delay slot has no predecessor.
        constexpr std::uint32_t x = 0x2000;
        image img;
        img.put(x - 8, lower_nop, upper_nop | e_bit).put(x, branch(op_b, (p - x - 8) / 8), upper_nop);
        img.put(p - 8, div(1, 0, 2, 0), upper_nop).put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"a path to a pair without predecessors is due", img, p, vu1::q_sync_check});
    }
    for (const bool near_on_fall_through : {true, false}) {
        // Fall-through path and the delay slot of a B at x that goes to p.
        constexpr std::uint32_t x = 0x2000;
        image img;
        img.put(x, branch(op_b, (p - x - 8) / 8), upper_nop).put(p, lower_nop, mul_q(3, 4));
        const std::uint32_t near = near_on_fall_through ? p - 16 : x - 8;
        const std::uint32_t far = near_on_fall_through ? x - 64 : p - 80;
        img.put(near, div(1, 0, 2, 0), upper_nop).put(far, div(1, 0, 2, 0), upper_nop);
        cases.push_back({"two paths that disagree", img, p, vu1::q_sync_check});
    }
    {
        constexpr std::uint32_t x = 0x2000;
        image img;
        img.put(x, branch(op_b, (p - x - 8) / 8), upper_nop).put(p, lower_nop, mul_q(3, 4));
        img.put(p - 16, div(1, 0, 2, 0), upper_nop).put(x - 8, rsqrt(1, 0, 2, 0), upper_nop);
        cases.push_back({"every path still in flight", img, p, vu1::q_sync_none});
    }
    {
        // Branch slots of the same pairs in other code count too (the table covers the image).
        image img;
        img.put(0x3000, branch(op_ibne, (p - 8 - 0x3008) / 8), upper_nop);
        img.put(0x3000 - 8, div(1, 0, 2, 0), upper_nop);
        img.put(p, lower_nop, mul_q(3, 4));
        cases.push_back({"branch outside the program", img, p, vu1::q_sync_check});
    }
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(vu1::q_sync_kind(c.img.bytes, mask, c.pc)), static_cast<int>(c.expected));
    }
}

// `count` pairs that each branch two pairs ahead: every pair after the first two is reached both by
// falling through and from the branch's delay slot, so the paths back from the Q read double with
// each pair.
image branchy_image(std::uint32_t first, std::uint32_t count, std::uint32_t read)
{
    image img;
    for (std::uint32_t i = 0; i < count; ++i) img.put(first + 8 * i, branch(op_ibne, 1), upper_nop);
    img.put(read, lower_nop, mul_q(3, 4));
    return img;
}

TEST(QSyncKind, GivesUpAfter4095PathsOfAtMost16Entries)
{
    struct limit_case {
        std::uint32_t branches;
        std::uint32_t read;
        vu1::q_sync expected;
        std::uint32_t end_pair = 0;  // a pair with the E bit, 0 for none
    };
    const std::vector<limit_case> cases = {
        {6, 0x1000 + 8 * 6, vu1::q_sync_flush},
        {14, 0x1000 + 8 * 14, vu1::q_sync_check},
        // Just within 4095 paths only because no path grows beyond 16 entries.
        {9, 0x1000 + 8 * 12, vu1::q_sync_flush},
        {9, 0x1000 + 8 * 11, vu1::q_sync_flush},  // 3584 paths; 4096 if paths grew to 17 entries
        {9, 0x1000 + 8 * 10, vu1::q_sync_flush},  // exactly 4095 paths: the search completes
        {10, 0x1000 + 8 * 14, vu1::q_sync_check},  // 4098 paths; 3074 if paths stopped at 15 entries
        {11, 0x1000 + 8 * 13, vu1::q_sync_check, 0x0FF8},  // exactly 4096 paths: one too many
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.branches << " branches, read at " << c.read);
        image img = branchy_image(0x1000, c.branches, c.read);
        if (c.end_pair != 0) img.put(c.end_pair, lower_nop, upper_nop | e_bit);
        EXPECT_EQ(static_cast<int>(vu1::q_sync_kind(img.bytes, mask, c.read)), static_cast<int>(c.expected));
    }
}

// One prepared image answers the reads of all its pairs, in any order, as separate questions
// do; the cache hands out the same preparation for equal images only.
TEST(QSearchCache, SharesDecisionsAmongEqualImagesOnly)
{
    // Reads at 0x1050 to 0x1070 behind nine branches: searches of several sizes, one at the limit.
    const image branchy = branchy_image(0x1000, 9, 0x1050);
    image other = branchy;
    other.put(0x0FF8, rsqrt(1, 0, 2, 0), upper_nop);  // still in flight at the reads
    const std::vector<std::uint32_t> reads{0x1070, 0x1050, 0x1068, 0x1058, 0x1060, 0x1050};

    vu1::q_search_cache cache;
    for (const image* img : std::vector<const image*>{&branchy, &other}) {
        vu1::q_search_image& prepared = vu1::prepared_q_search(cache, img->bytes, mask);
        for (const std::uint32_t read : reads) {
            SCOPED_TRACE(testing::Message() << (img == &branchy ? "branchy" : "other") << " read at " << read);
            EXPECT_EQ(static_cast<int>(vu1::q_sync_kind(prepared, read)),
                      static_cast<int>(vu1::q_sync_kind(img->bytes, mask, read)));
        }
    }
    EXPECT_NE(vu1::q_sync_kind(branchy.bytes, mask, 0x1050), vu1::q_sync_kind(other.bytes, mask, 0x1050));

    const image copy = branchy;
    EXPECT_EQ(&vu1::prepared_q_search(cache, copy.bytes, mask), &vu1::prepared_q_search(cache, branchy.bytes, mask));
    EXPECT_NE(&vu1::prepared_q_search(cache, other.bytes, mask), &vu1::prepared_q_search(cache, branchy.bytes, mask));
    EXPECT_EQ(cache.by_hash.size(), 2u);
}

}  // namespace
