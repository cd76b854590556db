#include "wave_model_order.h"

#include <algorithm>
#include <optional>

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

/// Runs `wave` for each 64-lane wave of each group of `size` lanes, with
/// the wave's first lane in its group and its count of lanes.
void ForEachWave(std::uint32_t size,
                 const std::function<void(std::uint32_t g, std::uint32_t first,
                                          std::uint32_t lanes)>& wave) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < size; first += 64) {
            wave(g, first, std::min(64u, size - first));
        }
    }
}

/// Under a per-lane if (bit 16): each lane of the if writes its word,
/// then all of them read the next lane's (round the wave's lanes), then
/// all write their own again from it.
void ModelWriteReadWrite(const CorpusData& d, std::uint32_t size,
                         std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    ForEachWave(size, [&](std::uint32_t g, std::uint32_t first, std::uint32_t lanes) {
        std::vector<std::uint32_t> u(lanes);
        const auto x = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + first + l]; };
        const auto in = [&](std::uint32_t l) { return (x(l) & 0x10000u) != 0; };
        for (std::uint32_t l = 0; l < lanes; ++l) {
            u[l] = in(l) ? (x(l) >> 17) & 0xFFu : x(l) & 0xFFFFu;
        }
        const std::vector<std::uint32_t> read = u;
        for (std::uint32_t l = 0; l < lanes; ++l) {
            if (in(l)) {
                u[l] = read[(l + 1) % lanes] * 2u + (x(l) >> 25);
            }
            out[g * kOutputWordsPerGroup + first + l] = u[l];
        }
    });
}

/// A one-wave group of `size` lanes: the lanes with `store_bit` (all for 0)
/// store their word >> 8, then the lanes with `load_bit` (all for 0) read
/// back the word five lanes on, each after every store; the others keep 7.
void ModelBufferReadBackLaneIfs(const CorpusData& d, std::uint32_t size, std::uint32_t store_bit,
                                std::uint32_t load_bit, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    const auto has = [](std::uint32_t x, std::uint32_t bit) { return bit == 0 || (x & bit) != 0; };
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        const auto x = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + l]; };
        for (std::uint32_t l = 0; l < size; ++l) {
            if (has(x(l), store_bit)) {
                o[l] = x(l) >> 8;
            }
        }
        for (std::uint32_t l = 0; l < size; ++l) {
            const std::uint32_t y = has(x(l), load_bit) ? o[(l + 5) % size] : 7u;
            o[128 + l] = y * 3u + l;
        }
    }
}

/// The step loop on shared elements of `bits` bits: each lane runs its own
/// count of rounds (0 to 3), each adding the next lane's element as it was
/// at the round's start.
void ModelStepLaneLoopWidth(const CorpusData& d, std::uint32_t bits,
                            std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t lanes) {
        std::vector<std::uint64_t> h(lanes);
        const auto x = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + first + l]; };
        for (std::uint32_t l = 0; l < lanes; ++l) {
            h[l] = bits == 64 ? (std::uint64_t{x(l) >> 4} << 32) | x(l) : x(l) & 0xFFFFu & mask;
        }
        for (std::uint32_t round = 0; round < 3; ++round) {
            const std::vector<std::uint64_t> read = h;
            for (std::uint32_t l = 0; l < lanes; ++l) {
                if (round < (x(256 + l) & 3u)) {
                    h[l] = (read[l] + read[(l + 1) & 63u]) & mask;
                }
            }
        }
        for (std::uint32_t l = 0; l < lanes; ++l) {
            out[g * kOutputWordsPerGroup + first + l] = static_cast<std::uint32_t>(h[l]);
            if (bits == 64) {
                out[g * kOutputWordsPerGroup + 128 + first + l] =
                    static_cast<std::uint32_t>(h[l] >> 32);
            }
        }
    });
}

/// Per wave of 64 lanes, the wave's words (input & 0xFFFF) and the lane's
/// input word.
struct WaveWords {
    std::vector<std::uint32_t> u;
    std::vector<std::uint32_t> x;
};

WaveWords LoadWave(const CorpusData& d, std::uint32_t g, std::uint32_t first) {
    WaveWords w{std::vector<std::uint32_t>(64), std::vector<std::uint32_t>(64)};
    for (std::uint32_t l = 0; l < 64; ++l) {
        w.x[l] = d.buffers[1][g * kInputWordsPerGroup + first + l];
        w.u[l] = w.x[l] & 0xFFFFu;
    }
    return w;
}

void ModelBarrierBetweenLaneIfs(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(256, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        std::vector<std::uint32_t> read = w.u;
        for (std::uint32_t l = 0; l < 64; ++l) {
            if ((w.x[l] & 0x10000u) != 0) {
                w.u[l] = read[(l + 1) & 63u] + 1u;
            }
        }
        read = w.u;
        for (std::uint32_t l = 0; l < 64; ++l) {
            if ((w.x[l] & 0x20000u) != 0) {
                w.u[l] = read[l] ^ (read[(l + 3) & 63u] << 1);
            }
            out[g * kOutputWordsPerGroup + first + l] = w.u[l];
        }
    });
}

void ModelCompSwapLaneLoop(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        std::vector<std::uint32_t> got(64, 1u);
        for (std::uint32_t l = 0; l < 64; ++l) {
            w.u[l] = w.x[l] & 3u;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            // One round's targets are distinct lanes' words.
            for (std::uint32_t l = 0; l < 64; ++l) {
                if (k < ((w.x[l] >> 8) & 3u)) {
                    std::uint32_t& word = w.u[(l + 1 + k) & 63u];
                    const std::uint32_t old = word;
                    if (old == k) {
                        word = 4u + l;
                    }
                    got[l] = got[l] * 128u + (old & 127u);
                }
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            out[g * kOutputWordsPerGroup + first + l] = got[l];
            out[g * kOutputWordsPerGroup + 128 + first + l] = w.u[l];
        }
    });
}

void ModelExchangeLaneIf(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        std::vector<std::uint32_t> r(64, 0xFFFFFFFFu);
        const auto in = [&](std::uint32_t l) { return (w.x[l] & 0x10000u) != 0; };
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (in(l)) {
                w.u[l] = (w.x[l] >> 17) & 0xFFu;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (in(l)) {
                r[l] = w.u[(l + 1) & 63u];
                w.u[(l + 1) & 63u] = l + 1000u;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (in(l)) {
                r[l] += w.u[(l + 2) & 63u] << 16;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            out[g * kOutputWordsPerGroup + first + l] = r[l];
            out[g * kOutputWordsPerGroup + 128 + first + l] = w.u[l];
        }
    });
}

void ModelNestedLaneIfs(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        std::vector<std::uint32_t> r(64, 0), r2(64, 0);
        const auto bit = [&](std::uint32_t l, std::uint32_t b) { return (w.x[l] >> b) & 1u; };
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (bit(l, 16)) {
                w.u[l] = (w.x[l] >> 20) & 0xFFu;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (bit(l, 16) && bit(l, 17)) {
                r[l] = w.u[(l + 1) & 63u];
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (bit(l, 16) && bit(l, 17) && bit(l, 18)) {
                w.u[l] = r[l] + 7u;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (bit(l, 16)) {
                r2[l] = w.u[(l + 5) & 63u];
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            out[g * kOutputWordsPerGroup + first + l] = (w.u[l] & 0xFFFFu) | (r2[l] << 16);
            out[g * kOutputWordsPerGroup + 128 + first + l] = r[l];
        }
    });
}

void ModelContinueBreakLoop(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        std::vector<bool> in(64, true);
        for (std::uint32_t k = 0; k < 6; ++k) {
            for (std::uint32_t l = 0; l < 64; ++l) {
                if (in[l]) {
                    w.u[l] += 1u;
                }
            }
            std::vector<bool> rest(64, false);
            for (std::uint32_t l = 0; l < 64; ++l) {
                if (in[l]) {
                    const std::uint32_t v = w.u[(l + 1 + k) & 63u] & 3u;
                    in[l] = v != 3u;
                    rest[l] = v == 1u || v == 2u;
                }
            }
            const std::vector<std::uint32_t> read = w.u;
            for (std::uint32_t l = 0; l < 64; ++l) {
                if (rest[l]) {
                    w.u[l] = (read[l] ^ (read[(l + 3) & 63u] << 3)) & 0xFFFFu;
                }
            }
        }
        std::copy(w.u.begin(), w.u.end(), out.begin() + g * kOutputWordsPerGroup + first);
    });
}

/// RADV sinks both arms' stores below the if/else: each round, every lane
/// still in the loop reads its words as they were at the round's start,
/// then all of them write.
void ModelIfElseInLaneLoop(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        WaveWords w = LoadWave(d, g, first);
        const auto& a = d.buffers[1];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::vector<std::uint32_t> read = w.u;
            for (std::uint32_t l = 0; l < 64; ++l) {
                if (k >= (a[g * kInputWordsPerGroup + 256 + first + l] & 3u)) {
                    continue;
                }
                const std::uint32_t v = read[(l + 1) & 63u];
                w.u[l] = (v & 1u) != 0 ? (read[l] + v) & 0xFFFFu : read[l] ^ read[(l + 2) & 63u];
            }
        }
        std::copy(w.u.begin(), w.u.end(), out.begin() + g * kOutputWordsPerGroup + first);
    });
}

/// Each wave's list: every slot marked, then the lanes with bit 0 take
/// slots in lane order (the range compares as a multiset).
void ModelAppendSlotLaneIf(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
        const WaveWords w = LoadWave(d, g, first);
        std::vector<std::uint32_t> list(64, 0xFFFFu);
        std::uint32_t count = 0;
        for (std::uint32_t l = 0; l < 64; ++l) {
            if ((w.x[l] & 1u) != 0) {
                list[count++] = w.x[l] >> 16;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            out[g * kOutputWordsPerGroup + first + l] = list[l];
            out[g * kOutputWordsPerGroup + 128 + first + l] = count;
        }
    });
}

/// The list of the lanes that take a slot (their item, compared as a
/// multiset), the count, and each reading lane's mark of whether the lane 9
/// places away took one: the wave stored every slot before the read.
void ModelAppendSlotReadAcross(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    std::uint32_t count = 0;
    for (std::uint32_t gi = 0; gi < 256; ++gi) {
        if ((a[gi] & 3u) != 2u) {
            out[count++] = gi + 1;
        }
    }
    out[255] = count;
    for (std::uint32_t gi = 0; gi < 256; ++gi) {
        if ((a[gi] & 4u) != 0u) {
            out[256 + gi] = (a[gi ^ 9u] & 3u) != 2u ? 1u : 2u;
        }
    }
}

/// Each group's one wave: the counter set to 100 before any add, the items
/// of the lanes that take a slot from the list's start (a multiset), the
/// count, and a mark 1 for each lane that took a slot (all of 100 or more).
void ModelAppendCounterSetLast(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < 2; ++g) {
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::uint32_t gi = g * 64 + i;
            if ((a[gi] & 3u) != 2u) {
                out[g * 128 + count++] = gi + 1;
                out[g * 128 + 64 + i] = 1;
            }
        }
        out[256 + g] = 100 + count;
    }
}

/// How a one-wave group's lanes touch the counter of their append.
struct CounterStore {
    std::uint32_t counter = 256; ///< the counter's word in group 0
    std::uint32_t per_group = 1; ///< words between two groups' counters
    std::uint32_t start = 0;     ///< the counter when the adds begin
    bool second_append = false;  ///< the lanes with (x & 3) == 0 append again
    std::uint32_t after = 0;     ///< what a store after the adds leaves, 0: none
    bool beside = false;         ///< 100 stored in the word after the counter
};

/// Each group's one wave: the items of the lanes with (x & 3) != 2, then
/// those of the second append, from the list's start (a multiset), and
/// the counter as the wave leaves it.
void ModelAppendCounterStores(const CorpusData& d, const CounterStore& c,
                              std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < 2; ++g) {
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < 64; ++i) {
            if ((a[g * 64 + i] & 3u) != 2u) {
                out[g * 128 + count++] = g * 64 + i + 1;
            }
        }
        for (std::uint32_t i = 0; c.second_append && i < 64; ++i) {
            if ((a[g * 64 + i] & 3u) == 0u) {
                out[g * 128 + count++] = g * 64 + i + 1001;
            }
        }
        const std::uint32_t word = c.counter + g * c.per_group;
        out[word] = c.after != 0 ? c.after : c.start + count;
        if (c.beside) {
            out[word + 1] = 100;
        }
    }
}

/// Each group's one wave appends (the lanes with (x & 3) != 2, from the
/// list's start, a multiset), then its last lane takes the counter up to
/// at least 40 by a max whose old value (the count) it stores beside.
void ModelAppendCounterMaxAfter(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ModelAppendCounterStores(d, {}, out);
    for (std::uint32_t g = 0; g < 2; ++g) {
        const std::uint32_t count = out[256 + g];
        out[258 + g] = count;
        out[256 + g] = std::max(count, 40u);
    }
}

/// Each group's one wave runs an if/else: the lanes with (x & 3) != 2
/// append, the others store 100 over the counter. `else_first`: the arm
/// RADV lays out first is the store's (the appends then take slots from
/// 100, stored at their low six bits).
void ModelAppendCounterStoreOtherArm(const CorpusData& d, bool else_first,
                                     std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < 2; ++g) {
        bool any_store = false;
        for (std::uint32_t i = 0; i < 64; ++i) {
            any_store = any_store || (a[g * 64 + i] & 3u) == 2u;
        }
        std::uint32_t counter = else_first && any_store ? 100u : 0u;
        for (std::uint32_t i = 0; i < 64; ++i) {
            if ((a[g * 64 + i] & 3u) != 2u) {
                out[g * 128 + (counter++ & 63u)] = g * 64 + i + 1;
            }
        }
        out[256 + g] = !else_first && any_store ? 100u : counter;
    }
}

/// Each group of one wave appends in a loop its lanes leave one by one:
/// each round the lanes whose word has a bit of 3 set take the next slots
/// and store there, then read the slot beside theirs as every store of the
/// round left it.
void ModelAppendNeighbourLaneLoop(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::vector<bool> in(64, true);
        std::uint32_t seen = 0;
        for (std::uint32_t k = 0; k < 5; ++k) {
            std::vector<std::uint32_t> slots;
            std::vector<std::uint32_t> x(64);
            for (std::uint32_t l = 0; l < 64; ++l) {
                x[l] = a[g * kInputWordsPerGroup + ((l * 5u + k * 37u) & 255u)];
                if (in[l] && (x[l] & 3u) != 0) {
                    const std::uint32_t s = o[250]++;
                    if (s < 200) {
                        o[s] = l + 1u + 64u * k;
                        slots.push_back(s);
                    }
                }
            }
            for (const std::uint32_t s : slots) {
                seen += o[s ^ 1u] != 0 ? 1u : 0u;
            }
            for (std::uint32_t l = 0; l < 64; ++l) {
                in[l] = in[l] && (x[l] & 12u) != 0;
            }
        }
        o[251] = seen;
    }
}

/// The slots a one-wave group of `lanes` lanes hands out in lane order to
/// the lanes whose input word `takes`: each lane's slot, or none.
std::vector<std::optional<std::uint32_t>> WaveSlots(
    const CorpusData& d, std::uint32_t g, std::uint32_t lanes,
    const std::function<bool(std::uint32_t x)>& takes, std::uint32_t& count) {
    std::vector<std::optional<std::uint32_t>> slots(lanes);
    for (std::uint32_t l = 0; l < lanes; ++l) {
        if (takes(d.buffers[1][g * kInputWordsPerGroup + l])) {
            slots[l] = count++;
        }
    }
    return slots;
}

bool NotTwo(std::uint32_t x) {
    return (x & 3u) != 2u;
}

/// Every lane's first store, then every lane's second one nine words on.
void ModelStoreTwiceOverlap(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        for (std::uint32_t i = 0; i < 64; ++i) {
            o[i] = a[g * kInputWordsPerGroup + i];
        }
        for (std::uint32_t i = 0; i < 64; ++i) {
            o[i + 9] = a[g * kInputWordsPerGroup + 64 + i];
        }
    }
}

/// Every lane reads its partner's (lane xor 8) first word before any
/// overwrites its own.
void ModelReadThenOverwrite(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            out[g * kOutputWordsPerGroup + i] = a[g * kInputWordsPerGroup + (i ^ 8u)] * 3u + i;
        }
    }
}

/// Every taking lane's 1 at its slot, then every 2 three slots on; with
/// `read`, each lane's read of word (lane * 5) & 63 after them.
void ModelStoreBesideSlot(const CorpusData& d, bool read, std::vector<std::uint32_t>& out) {
    // The entry that reads returns at once in group 1.
    for (std::uint32_t g = 0; g < (read ? 1u : kGroups); ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        WaveSlots(d, g, 64, NotTwo, n);
        for (std::uint32_t s = 0; s < n; ++s) {
            o[s] = 1;
        }
        for (std::uint32_t s = 0; s < n; ++s) {
            o[s + 3] = 2;
        }
        o[250] = n;
        for (std::uint32_t i = 0; read && i < 64; ++i) {
            o[128 + i] = o[(i * 5u) & 63u];
        }
    }
}

/// The counter read before any add (0, plus 5), the list of 1s.
void ModelCounterReadBeforeAdd(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        WaveSlots(d, g, 64, NotTwo, n);
        for (std::uint32_t s = 0; s < n; ++s) {
            o[s] = 1;
        }
        o[250] = n;
        for (std::uint32_t i = 0; i < 64; ++i) {
            o[128 + i] = 5;
        }
    }
}

/// The first if's 1s, the counter as they left it, the second if's 2s.
void ModelCounterReadBetweenAdds(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        WaveSlots(d, g, 64, [](std::uint32_t x) { return (x & 1u) != 0; }, n);
        const std::uint32_t first = n;
        WaveSlots(d, g, 64, [](std::uint32_t x) { return (x & 2u) != 0; }, n);
        for (std::uint32_t s = 0; s < n; ++s) {
            o[s] = s < first ? 1u : 2u;
        }
        o[250] = n;
        for (std::uint32_t i = 0; i < 64; ++i) {
            o[128 + i] = first;
        }
    }
}

/// A 36-lane wave's pairs (7, lane + 1) at twice the slot, then each
/// taking lane's mark of whether slot xor 1 was handed out.
void ModelTwoWordsPerSlot(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < 1; ++g) { // group 1 returns at once
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        const auto slots = WaveSlots(d, g, 36, NotTwo, n);
        for (std::uint32_t l = 0; l < 36; ++l) {
            if (slots[l]) {
                o[2 * *slots[l]] = 7;
                o[2 * *slots[l] + 1] = l + 1;
            }
        }
        for (std::uint32_t l = 0; l < 36; ++l) {
            o[128 + l] = slots[l] ? ((*slots[l] ^ 1u) < n ? 1u : 2u) : 0u;
        }
        o[250] = n;
    }
}

/// Every slot stored (lane + 1) before any lane reads slot xor 1 (slots
/// with bit 1), slot + 3, and its partner's slot (lane xor 1) as shared
/// memory passed it.
void ModelHiddenNeighbourReads(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < 1; ++g) { // group 1 returns at once
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        const auto slots = WaveSlots(d, g, 64, NotTwo, n);
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (slots[l]) {
                o[*slots[l]] = l + 1;
            }
        }
        std::vector<std::uint32_t> flags(64, 0);
        std::vector<std::uint32_t> partner(64, 5);
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (!slots[l]) {
                continue;
            }
            const std::uint32_t s = *slots[l];
            const std::uint32_t t = (s & 2u) != 0 ? s ^ 1u : s;
            flags[l] = (o[t] != 0 ? 1u : 0u) + (o[s + 3] != 0 ? 2u : 0u);
            if (slots[l ^ 1u]) {
                partner[l] = o[*slots[l ^ 1u]] == (l ^ 1u) + 1u ? 1u : 2u;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            o[72 + l] = flags[l];
            o[136 + l] = partner[l];
        }
        o[250] = n;
    }
}

/// A loop its lanes leave one by one, each round's takers appending in
/// lane order and reading their own slot back the round after; then the
/// appends after the loop, whose slots follow every slot of the loop (and,
/// with `counter_set`, lane 0's store of 1000 over the counter after all).
void ModelLoopThenAfterSlots(const CorpusData& d, std::uint32_t lanes, bool counter_set,
                             std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < 1; ++g) { // group 1 returns at once
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::vector<bool> in(lanes, true);
        std::vector<std::uint32_t> held(lanes, 1000);
        std::uint32_t n = 0;
        std::uint32_t seen = 0;
        for (std::uint32_t k = 0; k < 3; ++k) {
            for (std::uint32_t l = 0; l < lanes; ++l) {
                if (!in[l]) {
                    continue;
                }
                seen += held[l] < 100 ? 1u : 0u;
                const std::uint32_t x = a[g * kInputWordsPerGroup + ((l * 5u + k * 37u) & 255u)];
                if ((x & 3u) == 1u) {
                    const std::uint32_t s = n++;
                    if (s < 100) {
                        o[s] = l + 1u + 64u * k;
                        held[l] = s;
                    }
                }
                in[l] = (x & 12u) != 0;
            }
        }
        for (std::uint32_t l = 0; l < lanes; ++l) {
            seen += held[l] < 100 ? 1u : 0u;
            const bool takes = (a[g * kInputWordsPerGroup + 300 + l] & 1u) != 0;
            o[128 + l] = takes ? n++ : 0xFFFFu;
        }
        o[250] = counter_set ? 1000u : n;
        o[251] = seen;
    }
}

/// The wave's add (lane order), then every lane's own add of bit 4 of its
/// word; the lanes that added 1 store at their old value, then read the
/// word of slot xor 1 after every store.
void ModelLaneCountBesideWaveAdd(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < 1; ++g) { // group 1 returns at once
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        const auto slots = WaveSlots(d, g, 64, NotTwo, n);
        const auto own = WaveSlots(d, g, 64, [](std::uint32_t x) { return (x & 16u) != 0; }, n);
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (slots[l] && *slots[l] < 120) {
                o[*slots[l]] = l + 1;
            }
            if (own[l] && *own[l] < 120) {
                o[*own[l]] = l + 1001;
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            if (own[l] && *own[l] < 120) {
                o[128 + l] = (*own[l] ^ 1u) < std::min(n, 120u) ? 1u : 2u;
            }
        }
        o[250] = n;
    }
}

/// Every first append's 1, the counter taken down by each lane with bit
/// 4, the second appends' 2s from there; then each lane's read of word
/// (lane * 3) & 63.
void ModelCounterTakenDown(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::uint32_t n = 0;
        WaveSlots(d, g, 64, NotTwo, n);
        for (std::uint32_t s = 0; s < n; ++s) {
            o[s] = 1;
        }
        std::uint32_t down = 0;
        WaveSlots(d, g, 64, [](std::uint32_t x) { return (x & 16u) != 0; }, down);
        const std::uint32_t from = n - down;
        n = from;
        WaveSlots(d, g, 64, [](std::uint32_t x) { return (x & 32u) != 0; }, n);
        for (std::uint32_t s = from; s < n; ++s) {
            o[s] = 2;
        }
        o[250] = n;
        for (std::uint32_t l = 0; l < 64; ++l) {
            o[128 + l] = o[(l * 3u) & 63u];
        }
    }
}

/// Three rounds of a wave: the stores of 2 at the old values of the lanes'
/// own adds of the round before (bit 4, kept once set), the wave's append
/// of 1s (lane order), every lane's own add of its bit 4 (lane order), and
/// the swap through shared memory each round.
void ModelLaneAddZeroNextRound(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < 1; ++g) { // group 1 returns at once
        std::uint32_t* o = &out[g * kOutputWordsPerGroup];
        std::vector<std::uint32_t> held(64, 1000);
        std::vector<std::uint32_t> carry(64, 0);
        std::vector<std::uint32_t> acc(64, 0);
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < 3; ++k) {
            std::vector<std::uint32_t> y(64);
            for (std::uint32_t l = 0; l < 64; ++l) {
                y[l] = a[g * kInputWordsPerGroup + k * 64 + l] | carry[l];
                if ((y[l] & 16u) != 0 && held[l] < 100) {
                    o[held[l]] = 2;
                }
            }
            for (std::uint32_t l = 0; l < 64; ++l) {
                if ((y[l] & 3u) == 1u) {
                    const std::uint32_t s = n++;
                    if (s < 100) {
                        o[s] = 1;
                    }
                }
            }
            for (std::uint32_t l = 0; l < 64; ++l) {
                held[l] = n;
                n += (y[l] >> 4) & 1u;
                carry[l] = y[l] & 16u;
                acc[l] += k * 64 + (l ^ 9u);
            }
        }
        for (std::uint32_t l = 0; l < 64; ++l) {
            o[128 + l] = acc[l];
        }
        o[250] = n;
    }
}

/// A loop whose lanes leave one by one over a wave's words: lane l runs
/// counts[l] rounds (at most 3), each giving its word from the words as they
/// were at the round's start.
void StepWaveLoop(std::vector<std::uint32_t>& u, const std::vector<std::uint32_t>& counts,
                  const std::function<std::uint32_t(const std::vector<std::uint32_t>& read,
                                                    std::uint32_t l)>& step) {
    for (std::uint32_t round = 0; round < 3; ++round) {
        const std::vector<std::uint32_t> read = u;
        for (std::uint32_t l = 0; l < u.size(); ++l) {
            if (round < counts[l]) {
                u[l] = step(read, l);
            }
        }
    }
}

/// The wave's counts of rounds: bits `shift` and up (two of them) of the
/// input's second half.
std::vector<std::uint32_t> WaveCounts(const CorpusData& d, std::uint32_t g, std::uint32_t first,
                                      std::uint32_t lanes, std::uint32_t shift) {
    std::vector<std::uint32_t> counts(lanes);
    for (std::uint32_t l = 0; l < lanes; ++l) {
        counts[l] = (d.buffers[1][g * kInputWordsPerGroup + 256 + first + l] >> shift) & 3u;
    }
    return counts;
}

/// Whether a lane runs the loops, from its first word and its wave's first
/// lane in the group.
using LaneRuns = std::function<bool(std::uint32_t x, std::uint32_t first)>;

/// In groups of `size`, the step loop adding the next lane's word round the
/// wave (each lane's count in bits 0-1 of its second word) and, with
/// `second`, after it one folding in the word three lanes on (its count in
/// bits 4-5), for the lanes `runs` gives.
void ModelStepLaneLoops(const CorpusData& d, std::uint32_t size, const LaneRuns& runs, bool second,
                        std::vector<std::uint32_t>& out) {
    ForEachWave(size, [&](std::uint32_t g, std::uint32_t first, std::uint32_t lanes) {
        WaveWords w = LoadWave(d, g, first);
        w.u.resize(lanes);
        const auto counts = [&](std::uint32_t shift) {
            std::vector<std::uint32_t> n = WaveCounts(d, g, first, lanes, shift);
            for (std::uint32_t l = 0; l < lanes; ++l) {
                n[l] = runs(w.x[l], first) ? n[l] : 0;
            }
            return n;
        };
        StepWaveLoop(w.u, counts(0), [lanes](const auto& read, std::uint32_t l) {
            return read[l] + read[(l + 1) % lanes];
        });
        if (second) {
            StepWaveLoop(w.u, counts(4), [](const auto& read, std::uint32_t l) {
                return read[l] ^ (read[(l + 3) & 63u] << 1);
            });
        }
        std::copy(w.u.begin(), w.u.end(), out.begin() + g * kOutputWordsPerGroup + first);
    });
}

bool EveryLane(std::uint32_t, std::uint32_t) {
    return true;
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
        {"wave_buffer_read_back_group32_lane_if",
         [](const CorpusData& d, auto& out) { ModelBufferReadBackLaneIfs(d, 32, 1u, 2u, out); }},
        {"wave_buffer_read_back_group64_lane_if",
         [](const CorpusData& d, auto& out) { ModelBufferReadBackLaneIfs(d, 64, 1u, 2u, out); }},
        {"wave_buffer_read_back_one_lane_if_group32",
         [](const CorpusData& d, auto& out) { ModelBufferReadBackLaneIfs(d, 32, 1u, 1u, out); }},
        {"wave_buffer_read_back_store_lane_if_group32",
         [](const CorpusData& d, auto& out) { ModelBufferReadBackLaneIfs(d, 32, 1u, 0u, out); }},
        {"wave_buffer_read_back_load_lane_if_group32",
         [](const CorpusData& d, auto& out) { ModelBufferReadBackLaneIfs(d, 32, 0u, 2u, out); }},
        {"wave_buffer_read_back_lane_if_shared_group128",
         [](const CorpusData& d, auto& out) {
             ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
                 const WaveWords w = LoadWave(d, g, first);
                 std::uint32_t* o = &out[g * kOutputWordsPerGroup];
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     if ((w.x[l] & 1u) != 0) {
                         o[first + l] = w.x[l] >> 8;
                     }
                 }
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     const std::uint32_t u =
                         (w.x[l] & 2u) != 0 ? o[first + ((l + 5) & 63u)] : 7u;
                     o[128 + first + l] = u * 3u + l;
                 }
             });
         }},
        {"wave_lds8_step_lane_loop",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoopWidth(d, 8, out); }},
        {"wave_lds16_step_lane_loop",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoopWidth(d, 16, out); }},
        {"wave_lds64_step_lane_loop",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoopWidth(d, 64, out); }},
        {"wave_lds_append_slot_lane_if", ModelAppendSlotLaneIf},
        {"wave_append_slot_read_across_subgroups", ModelAppendSlotReadAcross},
        {"wave_append_counter_set_last_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_set_first_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_set_last_two_appends_group64",
         [](const CorpusData& d, auto& out) {
             ModelAppendCounterStores(d, {.start = 100, .second_append = true}, out);
         }},
        {"wave_append_counter_beside_set_group64",
         [](const CorpusData& d, auto& out) {
             ModelAppendCounterStores(d, {.per_group = 2, .beside = true}, out);
         }},
        {"wave_append_counter_set_after_group64",
         [](const CorpusData& d, auto& out) { ModelAppendCounterStores(d, {.after = 7}, out); }},
        {"wave_append_counter_set_all_after_group64",
         [](const CorpusData& d, auto& out) { ModelAppendCounterStores(d, {.after = 7}, out); }},
        {"wave_append_counter_set_all_two_appends_group64",
         [](const CorpusData& d, auto& out) {
             ModelAppendCounterStores(d, {.start = 100, .second_append = true}, out);
         }},
        {"wave_append_counter_max_last_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_exchange_last_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_comp_swap_last_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_set_last_alias_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_max_all_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_exchange_all_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_set_all_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_add_through_alias_group64", ModelAppendCounterSetLast},
        {"wave_append_after_wave_sum_group64",
         [](const CorpusData& d, auto& out) {
             ModelAppendCounterStores(d, {}, out);
             for (std::uint32_t g = 0; g < 2; ++g) {
                 std::uint32_t sum = 0;
                 for (std::uint32_t i = 0; i < 64; ++i) {
                     sum += d.buffers[1][g * 64 + i] & 15u;
                 }
                 std::fill_n(out.begin() + g * 128 + 64, 64, sum);
             }
         }},
        {"wave_append_counter_set_last_uniform_index_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_set_last_lane_index_group64", ModelAppendCounterSetLast},
        {"wave_append_counter_max_after_group64", ModelAppendCounterMaxAfter},
        {"wave_append_counter_store_other_arm_group64",
         [](const CorpusData& d, auto& out) { ModelAppendCounterStoreOtherArm(d, false, out); }},
        {"wave_buffer_append_neighbour_lane_loop", ModelAppendNeighbourLaneLoop},
        {"wave_buffer_store_twice_overlap_group64", ModelStoreTwiceOverlap},
        {"wave_buffer_read_then_overwrite_group64", ModelReadThenOverwrite},
        {"wave_buffer_append_store_beside_slot_group64",
         [](const CorpusData& d, auto& out) { ModelStoreBesideSlot(d, false, out); }},
        {"wave_buffer_append_store_beside_slot_read_group64",
         [](const CorpusData& d, auto& out) { ModelStoreBesideSlot(d, true, out); }},
        {"wave_append_counter_read_before_add_group64", ModelCounterReadBeforeAdd},
        {"wave_append_counter_read_between_adds_group64", ModelCounterReadBetweenAdds},
        {"wave_append_two_words_per_slot_group36", ModelTwoWordsPerSlot},
        {"wave_append_hidden_neighbour_reads_group64", ModelHiddenNeighbourReads},
        {"wave_append_loop_then_after_slots_group64",
         [](const CorpusData& d, auto& out) { ModelLoopThenAfterSlots(d, 64, false, out); }},
        {"wave_append_loop_then_after_slots_group36",
         [](const CorpusData& d, auto& out) { ModelLoopThenAfterSlots(d, 36, false, out); }},
        {"wave_append_loop_then_after_slots_counter_set_group64",
         [](const CorpusData& d, auto& out) { ModelLoopThenAfterSlots(d, 64, true, out); }},
        {"wave_append_lane_count_beside_wave_add_group64", ModelLaneCountBesideWaveAdd},
        {"wave_append_counter_taken_down_group64", ModelCounterTakenDown},
        {"wave_append_lane_add_zero_next_round_group64", ModelLaneAddZeroNextRound},
        {"wave_lds_barrier_between_lane_ifs_group256", ModelBarrierBetweenLaneIfs},
        {"wave_lds_comp_swap_lane_loop", ModelCompSwapLaneLoop},
        {"wave_lds_exchange_lane_if", ModelExchangeLaneIf},
        {"wave_lds_nested_lane_ifs_depths", ModelNestedLaneIfs},
        {"wave_lds_step_continue_break_lane_loop", ModelContinueBreakLoop},
        {"wave_lds_step_lane_if_in_lane_loop", ModelIfElseInLaneLoop},
        {"wave_lds_write_read_write_group100_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 100, out); }},
        {"wave_lds_write_read_write_group16x6_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 96, out); }},
        {"wave_lds_write_read_write_group256_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 256, out); }},
        {"wave_lds_write_read_write_group32_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 32, out); }},
        {"wave_lds_write_read_write_group48_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 48, out); }},
        {"wave_lds_write_read_write_group4x5x5_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 100, out); }},
        {"wave_lds_write_read_write_group8x8x2_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 128, out); }},
        {"wave_lds_write_read_write_group96_lane_if",
         [](const CorpusData& d, auto& out) { ModelWriteReadWrite(d, 96, out); }},
        {"wave_lds_step_lane_loop_in_lane_if",
         [](const CorpusData& d, auto& out) {
             ModelStepLaneLoops(
                 d, 128, [](std::uint32_t x, std::uint32_t) { return (x & 0x10000u) != 0; }, false,
                 out);
         }},
        {"wave_lds_step_lane_loop_wave_skips_group192",
         [](const CorpusData& d, auto& out) {
             ModelStepLaneLoops(
                 d, 192, [](std::uint32_t, std::uint32_t first) { return first != 64; }, false, out);
         }},
        {"wave_lds_write_read_write_after_lane_return",
         [](const CorpusData& d, auto& out) {
             ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
                 WaveWords w = LoadWave(d, g, first);
                 const auto stays = [&](std::uint32_t l) { return (w.x[l] & 0x20000u) != 0; };
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     if (stays(l)) {
                         w.u[l] = (w.x[l] >> 18) & 0xFFu;
                     }
                 }
                 const std::vector<std::uint32_t> read = w.u;
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     out[g * kOutputWordsPerGroup + first + l] =
                         stays(l) ? read[(l + 1) & 63u] * 2u + (w.x[l] >> 26) : 0xABCDu;
                 }
             });
         }},
        {"wave_lds_step_lane_loop_shared32k",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoops(d, 128, EveryLane, false, out); }},
        {"wave_lds_step_lane_loop_group100",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoops(d, 100, EveryLane, false, out); }},
        {"wave_lds_step_lane_loop_group60",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoops(d, 60, EveryLane, false, out); }},
        {"wave_lds_step_lane_loop_group96",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoops(d, 96, EveryLane, false, out); }},
        {"wave_lds_two_step_lane_loops",
         [](const CorpusData& d, auto& out) { ModelStepLaneLoops(d, 128, EveryLane, true, out); }},
        {"wave_lds_write_return_read_write_lane_if",
         [](const CorpusData& d, auto& out) {
             ForEachWave(128, [&](std::uint32_t g, std::uint32_t first, std::uint32_t) {
                 WaveWords w = LoadWave(d, g, first);
                 const auto in = [&](std::uint32_t l) { return (w.x[l] & 0x10000u) != 0; };
                 const auto returns = [&](std::uint32_t l) {
                     return in(l) && (w.x[l] & 0x100000u) != 0;
                 };
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     if (in(l)) {
                         w.u[l] = (w.x[l] >> 17) & 0xFFu;
                     }
                 }
                 const std::vector<std::uint32_t> read = w.u;
                 for (std::uint32_t l = 0; l < 64; ++l) {
                     out[g * kOutputWordsPerGroup + first + l] =
                         returns(l) ? 0xABCDu
                         : in(l)    ? read[(l + 1) & 63u] * 2u + (w.x[l] >> 25)
                                    : read[l];
                 }
             });
         }},
    };
    return entries;
}

} // namespace ks::test::corpus
