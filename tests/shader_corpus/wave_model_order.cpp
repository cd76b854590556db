#include "wave_model_order.h"

namespace ks::test::corpus {

namespace {

constexpr std::uint32_t kGroups = 2;

/// Each 64-lane wave of a group of 128 clears its 64 bins, adds one for
/// each lane's input (the lanes whose input has bit 8 set, with
/// `lane_if`), and each lane reads its bin back.
void ModelWaveHistogram(const CorpusData& d, bool lane_if, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < 128; first += 64) {
            std::uint32_t bins[64] = {};
            for (std::uint32_t l = 0; l < 64; ++l) {
                const std::uint32_t x = a[g * kInputWordsPerGroup + first + l];
                if (!lane_if || (x & 256u) != 0) {
                    ++bins[x & 63u];
                }
            }
            for (std::uint32_t l = 0; l < 64; ++l) {
                out[g * kOutputWordsPerGroup + first + l] = bins[l];
            }
        }
    }
}

/// A group of one wave of `size` lanes stores its inputs, then each lane
/// reads the word `ahead` lanes on (round the wave) and writes it three
/// times over plus its lane at 128 on.
void ModelBufferReadBack(const CorpusData& d, std::uint32_t size, std::uint32_t ahead,
                         std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        const auto input = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + l]; };
        for (std::uint32_t l = 0; l < size; ++l) {
            out[g * kOutputWordsPerGroup + l] = input(l);
            out[g * kOutputWordsPerGroup + 128 + l] = input((l + ahead) % size) * 3u + l;
        }
    }
}

/// The then-arm runs first: odd lanes read their even neighbour's word as
/// it was; then even lanes overwrite theirs.
void ModelIfElseArms(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        const auto input = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + l]; };
        for (std::uint32_t l = 0; l < 64; ++l) {
            const bool odd = (l & 1u) != 0;
            out[g * kOutputWordsPerGroup + l] = odd ? (input(l - 1) & 0xFFFFu) * 3u : l;
            out[g * kOutputWordsPerGroup + 64 + l] = odd ? input(l) & 0xFFFFu : input(l) >> 16;
        }
    }
}

/// Each 64-lane wave of a group of 128 loads its words, then runs `rounds`
/// of a loop whose lanes leave one by one: `step` gives, for each lane
/// still in it, whether it stays for the round and what it adds, from the
/// words as they were at the round's start (every read before any write).
using LoopStep = std::function<bool(const std::vector<std::uint32_t>& u, std::uint32_t l,
                                    std::uint32_t round, std::uint32_t& add)>;

void ModelLaneLoop(const CorpusData& d, std::uint32_t rounds,
                   const std::function<bool(std::uint32_t g, std::uint32_t first,
                                            std::uint32_t l, std::uint32_t round)>& enters,
                   const LoopStep& step, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < 128; first += 64) {
            std::vector<std::uint32_t> u(64);
            std::vector<bool> in(64, true);
            for (std::uint32_t l = 0; l < 64; ++l) {
                u[l] = a[g * kInputWordsPerGroup + first + l] & 0xFFFFu;
            }
            for (std::uint32_t round = 0; round < rounds; ++round) {
                std::vector<std::uint32_t> next = u;
                for (std::uint32_t l = 0; l < 64; ++l) {
                    in[l] = in[l] && enters(g, first, l, round);
                    std::uint32_t add = 0;
                    if (in[l]) {
                        in[l] = step(u, l, round, add);
                    }
                    if (in[l]) {
                        next[l] = u[l] + add;
                    }
                }
                u = next;
            }
            for (std::uint32_t l = 0; l < 64; ++l) {
                out[g * kOutputWordsPerGroup + first + l] = u[l];
            }
        }
    }
}

} // namespace

const std::map<std::string, OutputModel>& MemoryOrderEntries() {
    static const std::map<std::string, OutputModel> entries{
        {"wave_lds_histogram_straight",
         [](const CorpusData& d, auto& out) { ModelWaveHistogram(d, false, out); }},
        {"wave_lds_histogram_lane_if",
         [](const CorpusData& d, auto& out) { ModelWaveHistogram(d, true, out); }},
        {"wave_buffer_read_back_group32_straight",
         [](const CorpusData& d, auto& out) { ModelBufferReadBack(d, 32, 5, out); }},
        {"wave_buffer_read_back_group48_straight",
         [](const CorpusData& d, auto& out) { ModelBufferReadBack(d, 48, 7, out); }},
        {"wave_lds_if_else_lane_if", ModelIfElseArms},
        {"wave_lds_step_lane_loop",
         [](const CorpusData& d, auto& out) {
             // Each lane's own count of rounds, 0 to 3, from its second word.
             const auto& a = d.buffers[1];
             const auto enters = [&a](std::uint32_t g, std::uint32_t first, std::uint32_t l,
                                      std::uint32_t round) {
                 return round < (a[g * kInputWordsPerGroup + 256 + first + l] & 3u);
             };
             ModelLaneLoop(d, 3, enters,
                           [](const std::vector<std::uint32_t>& u, std::uint32_t l, std::uint32_t,
                              std::uint32_t& add) {
                               add = u[(l + 1) & 63u];
                               return true;
                           },
                           out);
         }},
        {"wave_lds_step_break_lane_loop",
         [](const CorpusData& d, auto& out) {
             ModelLaneLoop(
                 d, 4, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return true; },
                 [](const std::vector<std::uint32_t>& u, std::uint32_t l, std::uint32_t round,
                    std::uint32_t& add) {
                     const std::uint32_t v = u[(l + 2) & 63u];
                     add = v + round;
                     return (v & 1u) == 0; // an odd word: the lane leaves
                 },
                 out);
         }},
    };
    return entries;
}

} // namespace ks::test::corpus
