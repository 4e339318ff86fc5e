// Q timing model: when a divide's result reaches Q, and whether an upper instruction that reads
// Q must first settle a pending result. Decided at translation time from the micro-memory image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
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

// Runs the stall model over the pairs at `offsets` (masked), from a table of zeros; returns the
// issue cycle of each pair.
std::vector<std::uint32_t> run_stall_model(std::span<const std::uint8_t> image, std::uint32_t mask,
                                           std::span<const std::uint32_t> offsets);

// Pairs after the divide at pc until its result is visible, from 1 to nominal.
std::uint32_t q_latency_pairs(std::span<const std::uint8_t> image, std::uint32_t mask,
                              std::uint32_t pc, std::uint32_t nominal);

q_sync q_sync_kind(std::span<const std::uint8_t> image, std::uint32_t mask, std::uint32_t pc);

// Every static branch of the whole image, in ascending pair order.
std::vector<branch_edge> build_branch_edges(std::span<const std::uint8_t> image,
                                            std::uint32_t mask);

// The pairs that can run immediately before the pair at p.
std::vector<std::uint32_t> pair_predecessors(std::span<const std::uint8_t> image,
                                             std::uint32_t mask,
                                             const std::vector<branch_edge>& edges,
                                             std::uint32_t p);

// Whether the Q-reading pair (path front) issues at least `latency` cycles after the divide at
// the path's last entry.
bool path_meets_latency(std::span<const std::uint8_t> image, std::uint32_t mask,
                        const std::vector<std::uint32_t>& path, std::uint32_t latency);

}  // namespace vu1
