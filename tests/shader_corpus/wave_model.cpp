#include "wave_model.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <string>

namespace ks::test::corpus {

namespace {

// The layout every wave_*.comp shares: 128 invocations per group, 2 groups,
// a[] of 1024 words, o[] of 256 words per group.
constexpr std::uint32_t kGroupSize = 128;
constexpr std::uint32_t kGroups = 2;
constexpr std::uint32_t kOutPerGroup = 256;
constexpr std::uint32_t kLoopRoundsWord = 14; // p[3].z
constexpr std::uint32_t kLaneIfBit = 256u;
constexpr std::uint32_t kNotRun = 7u; // the result of a lane the if leaves out

enum class Placement { Straight, Loop, LaneIf };

/// One round of one wave: the inputs of its lanes and which of them run.
struct WaveRound {
    std::uint32_t group = 0;
    std::uint32_t first = 0; ///< local index of the wave's first lane
    std::uint32_t round = 0;
    std::vector<std::uint32_t> v;
    std::vector<bool> active;

    std::uint32_t Lanes() const {
        return static_cast<std::uint32_t>(v.size());
    }
    std::uint32_t Count(const std::function<bool(std::uint32_t)>& pred, std::uint32_t below) const {
        std::uint32_t n = 0;
        for (std::uint32_t l = 0; l < below; ++l) {
            n += active[l] && pred(l) ? 1 : 0;
        }
        return n;
    }
    bool Any(const std::function<bool(std::uint32_t)>& pred) const {
        return Count(pred, Lanes()) != 0;
    }
    bool All(const std::function<bool(std::uint32_t)>& pred) const {
        return Count([&](std::uint32_t l) { return !pred(l); }, Lanes()) == 0;
    }
    /// The first active lane, Lanes() when none runs.
    std::uint32_t FirstActive() const {
        std::uint32_t l = 0;
        while (l < Lanes() && !active[l]) {
            ++l;
        }
        return l;
    }
};

/// An operation's result for each lane of a round; it may add to o[].
using Operation = std::function<void(const WaveRound&, std::vector<std::uint32_t>& res,
                                     std::vector<std::uint32_t>& out)>;

const std::map<std::string, Operation>& Operations() {
    static const std::map<std::string, Operation> operations{
        {"ballot_count",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const std::uint32_t n =
                 w.Count([&](std::uint32_t l) { return (w.v[l] & 1u) != 0; }, w.Lanes());
             std::fill(res.begin(), res.end(), n);
         }},
        {"vote",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const bool any = w.Any([&](std::uint32_t l) { return (w.v[l] & 63u) == 0; });
             const bool all_high = w.All([&](std::uint32_t l) {
                 return w.first + l < 64u || (w.v[l] & 63u) != 0;
             });
             const bool all_low = w.All([&](std::uint32_t l) { return (w.v[l] & 7u) != 0; });
             std::fill(res.begin(), res.end(),
                       (any ? 1u : 0u) | (all_high ? 2u : 0u) | (all_low ? 4u : 0u));
         }},
        {"elect",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>& out) {
             const std::uint32_t elected = w.FirstActive();
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 res[l] = l == elected ? 1u : 0u;
             }
             if (elected < w.Lanes()) {
                 out[w.group * kOutPerGroup + 128 + w.round] += 1u + w.first + elected;
             }
         }},
        {"exclusive_count",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 res[l] = w.Count([&](std::uint32_t k) { return (w.v[k] & 1u) != 0; }, l);
             }
         }},
        {"broadcast_first",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const std::uint32_t first = w.FirstActive();
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 res[l] = (first < w.Lanes() ? w.v[first] : 0u) ^ (w.first + l);
             }
         }},
    };
    return operations;
}

/// The compaction: each 64-invocation block keeps a counter at o[240 + b]
/// and a list at o[b * 120], the items (bits 0-1 clear) its waves keep.
void Compact(const WaveRound& w, std::vector<std::uint32_t>& out) {
    if (w.FirstActive() == w.Lanes()) {
        return;
    }
    const std::uint32_t block = w.first / 64;
    const std::uint32_t base = w.group * kOutPerGroup;
    const auto keep = [&](std::uint32_t l) { return (w.v[l] & 3u) == 0; };
    std::uint32_t& counter = out[base + 240 + block];
    const std::uint32_t start = counter;
    counter += w.Count(keep, w.Lanes());
    for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
        const std::uint32_t pos = start + w.Count(keep, l);
        if (w.active[l] && keep(l) && pos < 112u) {
            out[base + block * 120 + pos] = w.v[l];
        }
    }
}

} // namespace

std::optional<WaveModelResult> ModelWaveEntry(const CorpusShader& shader, const CorpusData& data,
                                              std::uint32_t lanes) {
    const std::string stem = shader.source.stem().string();
    if (!stem.starts_with("wave_")) {
        return std::nullopt;
    }
    Placement placement = Placement::Straight;
    std::string op = stem.substr(5);
    for (const auto& [suffix, kind] : {std::pair{"_straight", Placement::Straight},
                                       std::pair{"_loop", Placement::Loop},
                                       std::pair{"_lane_if", Placement::LaneIf}}) {
        const std::string tail = suffix;
        if (op.ends_with(tail)) {
            op = op.substr(0, op.size() - tail.size());
            placement = kind;
        }
    }
    const bool compaction = op == "compaction";
    const auto operation = Operations().find(op);
    if ((!compaction && operation == Operations().end()) || lanes == 0 ||
        kGroupSize % lanes != 0) {
        return std::nullopt;
    }
    const std::vector<std::uint32_t>& a = data.buffers.at(1);
    WaveModelResult result;
    result.buffers.resize(data.buffers.size());
    result.buffers[1] = a;
    std::vector<std::uint32_t>& out = result.buffers[2];
    out.assign(std::size_t{kOutPerGroup} * kGroups, 0);
    const std::uint32_t rounds = placement == Placement::Loop ? data.buffers[0][kLoopRoundsWord] : 1;
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < kGroupSize; first += lanes) {
            std::vector<std::uint32_t> h(lanes, 0);
            std::vector<std::uint32_t> res(lanes, 0);
            for (std::uint32_t r = 0; r < rounds; ++r) {
                WaveRound w{.group = g, .first = first, .round = r};
                for (std::uint32_t l = 0; l < lanes; ++l) {
                    const std::uint32_t gi = g * kGroupSize + first + l;
                    w.v.push_back(a[(gi + 256u * r) & 1023u]);
                    w.active.push_back(placement != Placement::LaneIf ||
                                       (a[gi] & kLaneIfBit) != 0);
                }
                if (compaction) {
                    Compact(w, out);
                    continue;
                }
                operation->second(w, res, out);
                for (std::uint32_t l = 0; l < lanes; ++l) {
                    h[l] = placement == Placement::Loop ? h[l] * 33u + res[l]
                           : w.active[l]                ? res[l]
                                                        : kNotRun;
                }
            }
            if (!compaction) {
                std::copy(h.begin(), h.end(), out.begin() + g * kOutPerGroup + first);
            }
        }
        if (compaction && lanes < 64) {
            // Several host subgroups share a block's counter, in any order.
            for (std::uint32_t block = 0; block < kGroupSize / 64; ++block) {
                const std::uint32_t list = g * kOutPerGroup + block * 120;
                result.unordered.emplace_back(list, list + 112);
            }
        }
    }
    return result;
}

bool FitsModel(const WaveModelResult& model, std::size_t binding,
               const std::vector<std::uint32_t>& words, std::uint32_t* word) {
    const std::vector<std::uint32_t>& expected = model.buffers.at(binding);
    if (expected.size() != words.size()) {
        *word = 0;
        return false;
    }
    std::vector<bool> loose(words.size(), false);
    if (binding == 2) {
        for (const auto& [first, end] : model.unordered) {
            std::vector<std::uint32_t> want(expected.begin() + first, expected.begin() + end);
            std::vector<std::uint32_t> got(words.begin() + first, words.begin() + end);
            std::ranges::sort(want);
            std::ranges::sort(got);
            if (want != got) {
                *word = first;
                return false;
            }
            std::fill(loose.begin() + first, loose.begin() + end, true);
        }
    }
    for (std::uint32_t i = 0; i < words.size(); ++i) {
        if (!loose[i] && words[i] != expected[i]) {
            *word = i;
            return false;
        }
    }
    return true;
}

} // namespace ks::test::corpus
