// Q timing model: when a divide's result reaches Q, and whether an upper instruction that reads
// Q must first settle a pending result. Decided at translation time from the micro-memory image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace vu1 {

// How an upper instruction that reads Q treats a pending divide result.
enum q_sync : std::uint8_t {
    q_sync_check = 0,  // the paths disagree: test at run time ("fl.sync_q(r); ")
    q_sync_flush = 1,  // the result is due on every path ("fl.flush_q(r); ")
    q_sync_none = 2,   // the divide is still in flight on every path (nothing)
};

// A written value is ready this many cycles after the pair that writes it issues.
inline constexpr std::uint32_t result_latency = 4;
// Pairs in address order before a divide that fill the ready table first.
inline constexpr std::uint32_t warmup_pairs = 3;
inline constexpr std::uint32_t div_latency = 7;    // DIV, SQRT
inline constexpr std::uint32_t rsqrt_latency = 13; // RSQRT
// Bounds of the search behind a Q read.
inline constexpr std::uint32_t max_q_paths = 4095;
inline constexpr std::uint32_t max_path_pairs = 15;

// The registers one instruction pair reads and writes. VF 0 and VI 0 are never recorded.
struct reg_use {
    std::array<std::uint8_t, 4> vf_src_reg{};
    std::array<std::uint8_t, 4> vf_src_mask{};  // lanes x 8, y 4, z 2, w 1
    std::array<std::uint8_t, 2> vf_dst_reg{};   // the upper destination first
    std::array<std::uint8_t, 2> vf_dst_mask{};
    std::uint32_t vf_src_count = 0;
    std::uint32_t vf_dst_count = 0;
    std::uint16_t vi_src_bits = 0;  // bit n: VI n is read
    std::uint32_t vi_dst = 0;       // VI loaded from memory (ILW, ILWR), 0 for none
};

// First cycle at which the newest value of each VF lane (x, y, z, w) and VI register can be read.
struct ready_table {
    std::uint32_t vf_ready[32][4]{};
    std::uint32_t vi_ready[16]{};
};

// A static branch: the pair it goes to and its delay slot, which runs just before the target.
struct branch_edge {
    std::uint32_t target = 0;
    std::uint32_t slot = 0;
};

reg_use decode_reg_use(std::uint32_t lower, std::uint32_t upper);

std::uint32_t issue_cycle(const reg_use& use, std::uint32_t lower_bound, const ready_table& table);

// Marks the results of a pair that issued at `cycle`.
void mark_results(const reg_use& use, std::uint32_t cycle, ready_table& table);

// The stall model run pair by pair: from a table of zeros and cycle 0, each pair issues at the
// first cycle after the previous pair's at which what it reads is ready.
struct stall_model {
    ready_table table;
    std::uint32_t cycle = 0;
};

// Issues the pair at offset (masked) and marks its results; returns its issue cycle.
std::uint32_t issue_pair(stall_model& model, std::span<const std::uint8_t> image, std::uint32_t mask,
                         std::uint32_t offset);

// Pairs after the divide at pc until its result is visible, from 1 to nominal.
std::uint32_t q_latency_pairs(std::span<const std::uint8_t> image, std::uint32_t mask,
                              std::uint32_t pc, std::uint32_t nominal);

// Every static branch of the whole image, in ascending pair order.
std::vector<branch_edge> build_branch_edges(std::span<const std::uint8_t> image,
                                            std::uint32_t mask);

// The delay slots of the branch edges grouped by the pair they go to: the slots of the branches
// to pair p (a multiple of 8) are slots[first[p / 8]] up to slots[first[p / 8 + 1]], in the
// order of the edge table.
struct branch_slots {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> slots;
};

branch_slots index_branch_slots(const std::vector<branch_edge>& edges, std::uint32_t mask);

// The slots of the branches that go to the pair at p (masked, a multiple of 8).
std::span<const std::uint32_t> slots_to(const branch_slots& index, std::uint32_t p);

// The pairs that can run immediately before the pair at p.
std::vector<std::uint32_t> pair_predecessors(std::span<const std::uint8_t> image,
                                             std::uint32_t mask, const branch_slots& index,
                                             std::uint32_t p);

// Whether the Q-reading pair (path front) issues at least `latency` cycles after the divide at
// the path's last entry.
bool path_meets_latency(std::span<const std::uint8_t> image, std::uint32_t mask,
                        std::span<const std::uint32_t> path, std::uint32_t latency);

// What the search behind a Q read looks at in each pair, read once per image.
struct pair_kind {
    std::uint8_t divide_latency = 0;  // DIV, SQRT and RSQRT: their nominal latency; 0 for others
    bool waitq = false;
    bool ends_straight_line = false;  // E bit, B, BAL, JR or JALR: no fall-through after its slot
};

// One image prepared for the Q search, and the decisions already made in it. The decisions
// depend on the image and the pair alone, so every program of the image can share them.
struct q_search_image {
    std::vector<std::uint8_t> image;  // a copy, so that the programs that share it may come and go
    std::uint32_t mask = 0;
    branch_slots branch_slots_by_target;
    std::vector<pair_kind> kinds;          // by pair (offset / 8)
    std::vector<std::uint8_t> decisions;   // by pair: a q_sync, or q_sync_unknown
};

inline constexpr std::uint8_t q_sync_unknown = 0xFF;

q_search_image prepare_q_search(std::span<const std::uint8_t> image, std::uint32_t mask);

// The Q synchronisation of the upper instruction at pc, a multiple of 8.
q_sync q_sync_kind(q_search_image& searched, std::uint32_t pc);

// The same for a single question about an image (pc a multiple of 8).
q_sync q_sync_kind(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t pc);

// The prepared images of a run, found again by their contents: a recording's jump-target
// programs carry copies of its image.
struct q_search_cache {
    std::unordered_multimap<std::uint64_t, q_search_image> by_hash;
};

q_search_image& prepared_q_search(q_search_cache& cache, std::span<const std::uint8_t> image,
                                  std::uint32_t mask);

}  // namespace vu1
