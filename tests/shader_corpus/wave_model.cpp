/*
 * Works out in plain C++ the words that a compute shader built on subgroup operations has to leave
 * in its buffers for a given wave width, and compares real output with them. ModelWaveEntry picks
 * a model by the stem of the shader's file name: first the tables of models that fill the whole
 * output buffer, then the entries written out per wave or group, and last a name split into an
 * operation and its placement. The models read parameters from buffers[0] and input words from
 * buffers[1], and write into a zeroed buffers[2], so a word no model writes is expected to be 0.
 * An empty result means there is no answer for that name or width. FitsModel then compares one
 * binding, taking the ranges listed as unordered without regard to order.
 */
#include "wave_model.h"
#include "wave_model_order.h"
#include "wave_model_attacks.h"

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
// Twice the group size: the first 128 words of a group take one result per invocation, and the
// words from 128 on take a second result or counters.
constexpr std::uint32_t kOutPerGroup = 256;
// p is an array of four-word vectors, so p[3].z is word 3 * 4 + 2 = 14.
constexpr std::uint32_t kLoopRoundsWord = 14; // p[3].z
constexpr std::uint32_t kLaneIfBit = 256u;
constexpr std::uint32_t kNotRun = 7u; // the result of a lane the if leaves out

// Where an operation sits in the shader. Straight runs it once and stores its result, Loop hashes
// the results of several rounds, and LaneIf runs it once for the lanes whose input word has
// kLaneIfBit set.
enum class Placement { Straight, Loop, LaneIf };

/// One round of one wave: the inputs of its lanes and which of them run.
struct WaveRound {
    std::uint32_t group = 0;
    std::uint32_t first = 0; ///< local index of the wave's first lane
    // Also picks the words: a round reads its input 256 words further on than the round before.
    std::uint32_t round = 0;
    std::vector<std::uint32_t> v;
    // Runs parallel to `v`, one flag per lane; both vectors must have the same length.
    std::vector<bool> active;

    std::uint32_t Lanes() const {
        return static_cast<std::uint32_t>(v.size());
    }
    // Counts the running lanes below `below` where `pred` holds. A lane that does not run is not
    // even asked, as a subgroup operation does not see it. `below` must not exceed Lanes().
    // Passing a lane's own index gives an exclusive count.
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
    // Holds when no running lane fails `pred`, so it is true for a wave in which no lane runs,
    // where Any is false.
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

// The operations by the name left once "wave_" and the placement suffix are cut off.
// ModelWaveEntry calls one per wave and round, and reuses `res` between rounds, so an operation
// must set the result of every lane. The compaction is not in this table because it writes lists
// and not one result per lane.
const std::map<std::string, Operation>& Operations() {
    static const std::map<std::string, Operation> operations{
        {"ballot_count",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const std::uint32_t n =
                 w.Count([&](std::uint32_t l) { return (w.v[l] & 1u) != 0; }, w.Lanes());
             // Lanes that do not run get the count too; the caller replaces their result with
             // kNotRun.
             std::fill(res.begin(), res.end(), n);
         }},
        {"vote",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const bool any = w.Any([&](std::uint32_t l) { return (w.v[l] & 63u) == 0; });
             // Lanes with a local index below 64 pass by default, so a 64-lane wave at the start
             // of the group has this vote true whatever its words are.
             const bool all_high = w.All([&](std::uint32_t l) {
                 return w.first + l < 64u || (w.v[l] & 63u) != 0;
             });
             const bool all_low = w.All([&](std::uint32_t l) { return (w.v[l] & 7u) != 0; });
             // The three votes become bits 0, 1 and 2. `any` and `all_low` exclude each other,
             // since a word whose low 6 bits are 0 has its low 3 bits 0 as well. When `all_low`
             // holds `all_high` does too, which gives 6.
             std::fill(res.begin(), res.end(),
                       (any ? 1u : 0u) | (all_high ? 2u : 0u) | (all_low ? 4u : 0u));
         }},
        {"elect",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>& out) {
             const std::uint32_t elected = w.FirstActive();
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 res[l] = l == elected ? 1u : 0u;
             }
             // FirstActive gives Lanes() when nothing runs, and then no lane was elected and
             // nothing is added.
             if (elected < w.Lanes()) {
                 // The waves of a group add into one word per round, so the sum does not depend on
                 // their order. With two 64-lane waves whose lanes all run, the word gets (1 + 0 +
                 // 0) + (1 + 64 + 0) = 66.
                 out[w.group * kOutPerGroup + 128 + w.round] += 1u + w.first + elected;
             }
         }},
        {"exclusive_count",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 // The bound `l` leaves out the lane's own bit: with odd words in lanes 0, 1 and
                 // 3, lane 3 gets 2.
                 res[l] = w.Count([&](std::uint32_t k) { return (w.v[k] & 1u) != 0; }, l);
             }
         }},
        {"broadcast_first",
         [](const WaveRound& w, std::vector<std::uint32_t>& res, std::vector<std::uint32_t>&) {
             const std::uint32_t first = w.FirstActive();
             for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
                 // The XOR with the local index makes the lanes' results differ although the
                 // broadcast word is the same for the whole wave.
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
    // A wave of up to 64 lanes lies in one block, since its start is a multiple of its width. A
    // 128-lane wave puts the items of the whole group in block 0.
    const std::uint32_t block = w.first / 64;
    const std::uint32_t base = w.group * kOutPerGroup;
    const auto keep = [&](std::uint32_t l) { return (w.v[l] & 3u) == 0; };
    // The lists take words 0 to 111 and 120 to 231 of the group, so the counters at 240 and 241
    // lie clear of them.
    std::uint32_t& counter = out[base + 240 + block];
    // The value before the addition is the wave's first slot, as an atomic add returns it. The
    // next wave or round then goes on behind these items.
    const std::uint32_t start = counter;
    counter += w.Count(keep, w.Lanes());
    for (std::uint32_t l = 0; l < w.Lanes(); ++l) {
        // With `start` 5 and kept items in lanes 2 and 7, they go to slots 5 and 6 and the counter
        // ends at 7. Items from slot 112 on are dropped but still counted.
        const std::uint32_t pos = start + w.Count(keep, l);
        if (w.active[l] && keep(l) && pos < 112u) {
            out[base + block * 120 + pos] = w.v[l];
        }
    }
}

/// One wave of an entry whose shape the per-round operations do not cover:
/// the group, its first local index and its width.
struct Wave {
    std::uint32_t group = 0;
    std::uint32_t first = 0;
    std::uint32_t lanes = 0;

    // The word of a[] that belongs to the lane: for group 1, first 64 and lane 3 it is 128 + 64 +
    // 3 = 195.
    std::uint32_t Global(std::uint32_t l) const {
        return group * kGroupSize + first + l;
    }
    // The lane's place in o[], where groups are 256 words apart: the same lane of group 1 gets 256
    // + 64 + 3 = 323. A second result goes 128 words further, to 451.
    std::uint32_t Out(std::uint32_t l) const {
        return group * kOutPerGroup + first + l;
    }
};

/// The wave's mask of the lanes where `pred` holds, as a GLSL ballot's
/// four words would hold it, bits past the wave's width clear.
using LanePred = std::function<bool(std::uint32_t)>;

// The bit count of a ballot below lane `below`. The loop also stops at the wave's width, so
// callers may pass a fixed bound that a narrow wave does not reach.
std::uint32_t CountLanes(const Wave& w, const LanePred& pred, std::uint32_t below) {
    std::uint32_t n = 0;
    for (std::uint32_t l = 0; l < below && l < w.lanes; ++l) {
        n += pred(l) ? 1u : 0u;
    }
    return n;
}

/// findLSB and findMSB of a ballot: -1 when no lane's bit is set.
std::uint32_t FirstLane(const Wave& w, const LanePred& pred) {
    for (std::uint32_t l = 0; l < w.lanes; ++l) {
        if (pred(l)) {
            return l;
        }
    }
    // As a signed number this is -1. Callers go on calculating with it in unsigned words, where
    // the wrap modulo 2^32 is well defined and matches the shader's integers.
    return ~0u;
}
std::uint32_t LastLane(const Wave& w, const LanePred& pred) {
    // The test compares before it decrements, so the body sees lanes - 1 down to 0 and the wrapped
    // index after the last turn is not used.
    for (std::uint32_t l = w.lanes; l-- > 0;) {
        if (pred(l)) {
            return l;
        }
    }
    return ~0u;
}

// A loop of `rounds` rounds whose trip count is the same for the whole wave:
// each round hashes in how many lanes have bit 0 of their word set; every
// lane stores the hash plus the round count.
void CountBitsForRounds(const Wave& w, const std::vector<std::uint32_t>& a, std::uint32_t rounds,
                        std::vector<std::uint32_t>& out) {
    std::uint32_t h = 0;
    for (std::uint32_t r = 0; r < rounds; ++r) {
        // Multiplying by 33 makes the result depend on the order of the rounds and not just on the
        // total. The mask wraps the index within the 1024 words of a[].
        h = h * 33u + CountLanes(w, [&](std::uint32_t l) {
                return (a[(w.Global(l) + 256u * r) & 1023u] & 1u) != 0;
            }, w.lanes);
    }
    for (std::uint32_t l = 0; l < w.lanes; ++l) {
        // Counts of 3 and 5 in two rounds hash to 3 * 33 + 5 = 104, and each lane stores 2000104.
        // The round count in the upper digits shows a wrong trip count apart from a wrong ballot.
        out[w.Out(l)] = h + 1000000u * rounds;
    }
}

/// The source lane of ds_swizzle_b32's and/or/xor form for lane l: in
/// each group of 32, ((l & and) | or) ^ xor.
std::uint32_t MaskedSource(std::uint32_t l, std::uint32_t and_mask, std::uint32_t or_mask,
                           std::uint32_t xor_mask) {
    // With and 0x10, or 0x07 and xor 0, lane 5 reads lane 7 and lane 50 reads lane 55: 50 & 31 is
    // 18, 18 & 16 is 16, 16 | 7 is 23, and the group starts at 32. Masks below 32 keep the source
    // in the lane's own group of 32.
    return (l & ~31u) | ((((l & 31u) & and_mask) | or_mask) ^ xor_mask);
}

/// A wave's sum of `v` over the lanes [first, end), and its minimum and maximum.
struct LaneSpan {
    std::uint32_t sum = 0;
    // The start values are neutral, so the first lane replaces both of them. An empty span keeps
    // ~0u and 0.
    std::uint32_t min = ~0u;
    std::uint32_t max = 0;
};
// With `end` equal to `first` the sum is 0, which the exclusive scans rely on for lane 0. `v` is
// called three times per lane, so it must give the same answer each time.
LaneSpan OverLanes(std::uint32_t first, std::uint32_t end,
                   const std::function<std::uint32_t(std::uint32_t)>& v) {
    LaneSpan span;
    for (std::uint32_t l = first; l < end; ++l) {
        span.sum += v(l);
        span.min = std::min(span.min, v(l));
        span.max = std::max(span.max, v(l));
    }
    return span;
}

/// Each lane's hash over the p[3].z rounds of a loop every lane runs alike:
/// h = h * 33 + round(v, l), v giving lane k's word of the round.
void HashRounds(const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out,
                const std::function<std::uint32_t(const std::function<std::uint32_t(std::uint32_t)>& v,
                                                  std::uint32_t l)>& round) {
    // The hash is worked out anew for each lane. That is possible because `round` gets a function
    // that reads the word of whichever lane it asks for, and depends on no state from another
    // lane. With 0 rounds the lanes store 0.
    for (std::uint32_t l = 0; l < w.lanes; ++l) {
        std::uint32_t h = 0;
        for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
            const auto v = [&](std::uint32_t k) {
                return d.buffers[1][(w.Global(k) + 256u * r) & 1023u];
            };
            h = h * 33u + round(v, l);
        }
        out[w.Out(l)] = h;
    }
}

/// The wave's index in its group (gl_SubgroupID).
std::uint32_t WaveIndex(const Wave& w) {
    // Exact, because waves start at multiples of their width: first 96 with 32 lanes is wave 3.
    return w.first / w.lanes;
}

/// mat in the merged-value entries: 5, or p[0].y (plus the local index
/// with `plus_index`) in the lanes whose word has (x & 3) == 1.
std::uint32_t Merged(const Wave& w, const CorpusData& d, std::uint32_t l, bool plus_index) {
    // `l` is the lane whose value is wanted, which may be another than the lane that stores it.
    // With `plus_index` the local index added is therefore the source lane's.
    const std::uint32_t x = d.buffers[1][w.Global(l)];
    return (x & 3u) == 1u ? d.buffers[0][1] + (plus_index ? w.first + l : 0u) : 5u;
}

/// An entry written out whole: fills o[] for one wave. `min_lanes` is the
/// narrowest wave whose answer GLSL defines (a read of a lane past the
/// subgroup's width is undefined).
struct WholeEntry {
    // ModelWaveEntry gives no answer for waves narrower than this.
    std::uint32_t min_lanes = 1;
    // Called once for each wave with the whole output buffer; the entry finds its own words
    // through Wave::Out.
    std::function<void(const Wave&, const CorpusData&, std::vector<std::uint32_t>& out)> run;
};

// Keyed by the full stem and looked up before the name is split into operation and placement, so
// an entry here takes precedence over an operation of the same name.
const std::map<std::string, WholeEntry>& WholeEntries() {
    static const std::map<std::string, WholeEntry> entries{
        {"wave_vote_uniform_if_store",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              // Lanes with a local index of 64 or more cannot vote yes, so a wave that starts at
              // 64 or later does not take the if.
              const bool any = CountLanes(w, [&](std::uint32_t l) {
                  return (v(l) & 15u) == 0 && w.first + l < 64u;
              }, w.lanes) != 0;
              // An "all" vote written as a count of the lanes that fail it: it holds when no lane
              // has both low bits set.
              const bool all =
                  CountLanes(w, [&](std::uint32_t l) { return (v(l) & 3u) == 3u; }, w.lanes) == 0;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  std::uint32_t r = v(l) & 255u;
                  if (any) {
                      r += 1000u;
                      // The second word is stored inside the if, so it stays 0 when the vote
                      // fails. For a word of 16 with both votes true, the lane stores 16 ^ 5 = 21
                      // here and 16 + 1000 + 20000 = 21016 below.
                      out[w.Out(l) + 128] = v(l) ^ 5u;
                  }
                  out[w.Out(l)] = r + (all ? 20000u : 40000u);
              }
          }}},
        {"wave_vote_loop_any",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              std::uint32_t most = 0;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  most = std::max(most, d.buffers[1][w.Global(l)] & 7u);
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const std::uint32_t x = d.buffers[1][w.Global(l)] & 7u;
                  // The loop is given in closed form from the largest low three bits in the wave.
                  // With `most` 7 and x 3 the lane stores 700 + 3 - 7 + 8 = 704. The order of the
                  // terms keeps the unsigned value from wrapping on the way.
                  out[w.Out(l)] = most * 100u + x - most + 8u;
              }
          }}},
        {"wave_elect_eq_mask_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const auto bit = [&](std::uint32_t l) { return (v(l) & 3u) == 1u; };
              const bool none = CountLanes(w, bit, w.lanes) == 0;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // All lanes run, so the elected one is lane 0. A word of 0x25 in lane 0 has the
                  // low bits 01 and gives 1 | 4 | 0x250 = 0x255. Flags 1 and 2 exclude each other,
                  // as `none` means that no lane has its bit.
                  out[w.Out(l)] = (bit(l) ? 1u : 0u) | (none ? 2u : 0u) | (l == 0 ? 4u : 0u) |
                                  ((v(l) & 255u) << 4);
              }
          }}},
        {"wave_vote_all_early_return",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // Stored ahead of the vote, so the marker is there for lanes that return early
                  // as well.
                  out[w.Out(l) + 128] = 1u;
              }
              // The wave returns when no lane fails the condition. A lane fails it with an odd
              // word and a local index of 64 or more, so a wave inside the first 64 invocations
              // returns every time and leaves its first words 0.
              if (CountLanes(w, [&](std::uint32_t l) {
                      return !((v(l) & 1u) == 0 || w.first + l < 64u);
                  }, w.lanes) == 0) {
                  return;
              }
              const auto stays = [&](std::uint32_t l) { return (v(l) & 6u) != 2u; };
              // Lanes that left must not count. Together the two conditions ask for low three bits
              // of exactly 001: bit 0 set, bit 2 clear, and bit 1 clear since 01 in bits 1 and 2
              // makes the lane leave.
              const std::uint32_t n = CountLanes(w, [&](std::uint32_t l) {
                  return stays(l) && (v(l) & 5u) == 1u;
              }, w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  if (stays(l)) {
                      out[w.Out(l)] = v(l) + n;
                  }
              }
          }}},
        {"wave_vote_loop_lane_break_switch",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              // Indexed by the round's two bits. The 0 for case 2 goes with the lane leaving the
              // loop in that same round.
              const std::uint32_t step[] = {1u, 10u, 0u, 100u};
              std::vector<std::uint32_t> acc(w.lanes, 0);
              std::vector<bool> in(w.lanes, true);
              // Six rounds take bits 0 to 11, two at a time. In a wave of its own, a lane with the
              // word 0x2C takes case 0 (1), case 3 (100, and 1000 from the vote) and case 2, which
              // ends it at 1101.
              for (std::uint32_t r = 0; r < 6; ++r) {
                  const auto k = [&](std::uint32_t l) { return (v(l) >> (2u * r)) & 3u; };
                  for (std::uint32_t l = 0; l < w.lanes; ++l) {
                      if (in[l]) {
                          acc[l] += step[k(l)];
                          in[l] = k(l) != 2u;
                      }
                  }
                  // Runs after the whole wave has done its step, because the vote needs the final
                  // `in` of this round. A lane that just left neither votes nor gets the 1000.
                  if (CountLanes(w, [&](std::uint32_t l) { return in[l] && k(l) == 3u; },
                                 w.lanes) != 0) {
                      for (std::uint32_t l = 0; l < w.lanes; ++l) {
                          acc[l] += in[l] ? 1000u : 0u;
                      }
                  }
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = acc[l];
              }
          }}},
        {"wave_lane_read_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              const auto v = [&](std::uint32_t l) { return a[w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // Lane 63 is read, hence the minimum width of 64. No term depends on l, so the
                  // lanes of a wave agree.
                  out[w.Out(l)] = v(13) ^ (v(40) * 3u) ^ (v(63) * 7u);
              }
          }}},
        {"wave_lane_ids_straight",
         {1,
          [](const Wave& w, const CorpusData&, std::vector<std::uint32_t>& out) {
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = l * 7u + w.lanes * 1000u;
                  // Lane l has l lanes below it, split over two mask words: lane 40 has 32 in the
                  // low word and 8 in the high one, and its own bit is in the high word. That
                  // gives 32 + 800 + 10000 = 10832.
                  const std::uint32_t lt_low = std::min(l, 32u);
                  const std::uint32_t lt_high = l > 32u ? l - 32u : 0u;
                  const std::uint32_t eq_high = l >= 32u ? 1u : 0u;
                  out[w.Out(l) + 128] = lt_low + 100u * lt_high + 10000u * eq_high;
              }
          }}},
        {"wave_find_lsb_msb_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              const LanePred keep = [&](std::uint32_t l) { return (a[w.Global(l)] & 15u) == 3u; };
              const std::uint32_t bit37 = w.lanes > 37 && keep(37) ? 1u : 0u;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // With matches in lanes 3 and 37 alone this is 3 + 256 * 37 + 65536 = 75011.
                  // With no match the two searches give ~0u each and the sum wraps to 0xFFFFFEFF.
                  out[w.Out(l)] = FirstLane(w, keep) + 256u * LastLane(w, keep) + 65536u * bit37;
              }
          }}},
        {"wave_find_lsb_msb_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  const LanePred keep = [&](std::uint32_t l) {
                      return (a[(w.Global(l) + 256u * r) & 1023u] & 15u) == 3u;
                  };
                  // A round without a match still changes the hash: the two searches add ~0u + 256
                  // * ~0u, which is 0xFFFFFEFF modulo 2^32.
                  h = h * 33u + FirstLane(w, keep) + 256u * LastLane(w, keep);
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_ballot_count_nested_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  // The inner trip count is p[0].x. The hash runs on through both loops without a
                  // reset, so the order of r and q matters, and the step of 7 words gives the
                  // inner rounds different input.
                  for (std::uint32_t q = 0; q < d.buffers[0][0]; ++q) {
                      h = h * 33u + CountLanes(w, [&](std::uint32_t l) {
                              return (a[(w.Global(l) + 256u * r + 7u * q) & 1023u] & 1u) != 0;
                          }, w.lanes);
                  }
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_ballot_count_loop_break",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < 8; ++r) {
                  const auto bits = [&](std::uint32_t bit) {
                      return CountLanes(w, [&](std::uint32_t l) {
                          return (a[(w.Global(l) + 256u * r) & 1023u] & bit) != 0;
                      }, w.lanes);
                  };
                  h = h * 33u + bits(1);
                  // The exit lies between the two hash steps: the last round adds the count of bit
                  // 0 but not that of bit 1. With p[3].z = 1 the steps are times 33, times 5,
                  // times 33. A value of 8 or more lets all eight rounds run whole.
                  if (r == d.buffers[0][kLoopRoundsWord]) {
                      break;
                  }
                  h = h * 5u + bits(2);
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_ballot_count_loop_buffer",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // The trip count comes from one word per group, so the lanes of a wave agree on it;
              // the mask and the 2 keep it between 2 and 5.
              CountBitsForRounds(w, d.buffers[1], (d.buffers[1][w.group * 16u + 5u] & 3u) + 2u, out);
          }}},
        {"wave_ballot_count_loop_push",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // The same loop with its trip count, again 2 to 5, taken from the first push
              // constant word.
              CountBitsForRounds(w, d.buffers[1], (d.push.at(0) & 3u) + 2u, out);
          }}},
        {"wave_shuffle_lane_place_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // Word 4 is p[1].x. The modulo keeps the lane inside the wave; with p[1].x = 10 in a
              // 64-lane wave it is lane 37.
              const std::uint32_t lane = (d.buffers[0][4] + 27u) % w.lanes;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // What is shuffled is the lane's own number, so the value read is the number of
                  // the source lane and needs no input word.
                  out[w.Out(l)] = lane * 5u + d.buffers[0][0];
              }
          }}},
        {"wave_broadcast_first_lane_place_lane_if",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              const LanePred active = [&](std::uint32_t l) { return (a[w.Global(l)] & kLaneIfBit) != 0; };
              const std::uint32_t first = FirstLane(w, active);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // When no lane is active `first` is ~0u, but then no lane takes this branch and
                  // the value is not used.
                  out[w.Out(l)] = active(l) ? first * 3u + d.buffers[0][0] : kNotRun;
              }
          }}},
        {"wave_ballot_count_lane_place_if",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              // The bound may lie past a narrow wave's end: with 16 lanes CountLanes stops at 16
              // and all lanes take the if. In a 64-lane wave, lanes 20 to 63 store kNotRun.
              const std::uint32_t n = CountLanes(
                  w, [&](std::uint32_t l) { return (a[w.Global(l)] & 1u) != 0; }, 20u);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = l < 20u ? n : kNotRun;
              }
          }}},
        {"wave_ballot_masks_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              const LanePred bit = [&](std::uint32_t l) { return (a[w.Global(l)] & 1u) != 0; };
              const std::uint32_t all = CountLanes(w, bit, w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const std::uint32_t below = CountLanes(w, bit, l);
                  // The bound l + 1 takes in the lane's own bit, which `below` leaves out.
                  const std::uint32_t inclusive = CountLanes(w, bit, l + 1);
                  // With 10 bits set in the wave, 4 of them below the lane and its own set, the
                  // digits are 5 up to the lane, 5 above it and 6 from the lane on: 5 + 500 +
                  // 60000 = 60505.
                  out[w.Out(l)] = inclusive + 100u * (all - inclusive) + 10000u * (all - below);
              }
          }}},
        {"wave_lane_read_loop",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  const auto v = [&](std::uint32_t l) { return a[(w.Global(l) + 256u * r) & 1023u]; };
                  // The reads name fixed lanes, so the hash is worked out once per wave and stored
                  // in all its lanes.
                  h = h * 33u + (v(13) ^ (v(40) >> 3));
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_ballot_2d_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              const LanePred bit = [&](std::uint32_t l) { return (a[w.Global(l)] & 1u) != 0; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // The first two terms are the wave's total and the count below the lane; the
                  // third is the low byte of lane 40's word, which needs a wave wider than 40
                  // lanes.
                  out[w.Out(l)] = CountLanes(w, bit, w.lanes) + 100u * CountLanes(w, bit, l) +
                                  10000u * (a[w.Global(40)] & 255u);
              }
          }}},
        {"wave_ballot_words_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  std::uint64_t b1 = 0;
                  std::uint64_t b2 = 0;
                  for (std::uint32_t l = 0; l < w.lanes; ++l) {
                      const std::uint32_t v = a[(w.Global(l) + 256u * r) & 1023u];
                      // Lane l goes to bit l of the mask, so lanes from 32 on land in the ballot's
                      // second word. The widening to 64 bits has to come before the shift, or
                      // those lanes would be lost.
                      b1 |= std::uint64_t{v & 1u} << l;
                      b2 |= std::uint64_t{(v >> 1) & 1u} << l;
                  }
                  const auto low = [](std::uint64_t m) { return static_cast<std::uint32_t>(m); };
                  const auto high = [](std::uint64_t m) { return static_cast<std::uint32_t>(m >> 32); };
                  // Counts the lanes below 32 with bit 0 set and bit 1 clear, then mixes in the
                  // mask words themselves. In waves of 32 lanes or fewer the high words are 0 and
                  // the second term is just low(b1).
                  h = h * 33u + static_cast<std::uint32_t>(std::popcount(low(b1) & ~low(b2))) +
                      ((high(b1) | high(b2)) ^ low(b1));
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_shuffle_xor_straight",
         {32,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // Lane 5 reads lanes 4, 7 and 1 here, and 13 and 21 for the second word. The
                  // distance 16 is what asks for 32 lanes. Different factors keep two swapped
                  // partners from giving the same sum.
                  out[w.Out(l)] = v(l ^ 1u) + v(l ^ 2u) * 3u + v(l ^ 4u) * 5u;
                  out[w.Out(l) + 128] = v(l ^ 8u) + v(l ^ 16u) * 3u;
              }
          }}},
        {"wave_shuffle_xor_loop",
         {32,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              HashRounds(w, d, out, [](const auto& v, std::uint32_t l) {
                  return v(l ^ 1u) ^ (v(l ^ 8u) * 3u) ^ (v(l ^ 16u) * 5u);
              });
          }}},
        {"wave_shuffle_xor_near_lane_if",
         {8,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // The condition comes from the first word of the lane's block of eight, so the
                  // eight lanes run or stay out together. The partners at distance 1, 2 and 4 lie
                  // in the same block and are therefore running whenever the lane is.
                  const bool runs = (d.buffers[1][w.Global(l) & ~7u] & kLaneIfBit) != 0;
                  out[w.Out(l)] = runs ? v(l ^ 1u) + v(l ^ 2u) * 3u + v(l ^ 4u) * 5u : kNotRun;
              }
          }}},
        {"wave_shuffle_xor_split_lane_if",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const auto runs = [&](std::uint32_t l) { return (v(l) & kLaneIfBit) != 0; };
              // A partner that does not run gives 0.
              const auto from = [&](std::uint32_t l) { return runs(l) ? v(l) : 0u; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // Here each lane decides by its own word, so a running lane can have a partner
                  // outside the if: when lane 0 runs and lane 1 does not, lane 0's first term is
                  // 0.
                  out[w.Out(l)] = runs(l) ? from(l ^ 1u) + from(l ^ 2u) * 3u + from(l ^ 4u) * 5u
                                          : kNotRun;
              }
          }}},
        {"wave_butterfly_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const auto low = [&](std::uint32_t l) { return v(l) & 0xFFFFu; };
              // The reduction is done in two halves of 32 lanes that are joined at the end, for
              // the sum as for the minimum and maximum.
              const LaneSpan sum0 = OverLanes(0, 32, v);
              const LaneSpan sum1 = OverLanes(32, 64, v);
              const LaneSpan low0 = OverLanes(0, 32, low);
              const LaneSpan low1 = OverLanes(32, 64, low);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = sum0.sum + sum1.sum;
                  // The minimum fills the low half of the word and the maximum the high half. They
                  // fit because `low` cuts the values to 16 bits.
                  out[w.Out(l) + 128] = std::min(low0.min, low1.min) |
                                        (std::max(low0.max, low1.max) << 16);
              }
          }}},
        {"wave_butterfly_loop",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              std::uint32_t h = 0;
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  const auto v = [&](std::uint32_t l) {
                      return d.buffers[1][(w.Global(l) + 256u * r) & 1023u];
                  };
                  const auto high = [&](std::uint32_t l) { return v(l) >> 8; };
                  const LaneSpan all = OverLanes(0, 64, v);
                  const LaneSpan highs = OverLanes(0, 64, high);
                  // The sum takes the full words, the maximum the words without their low byte;
                  // the factor 5 keeps the two apart in the hash.
                  h = h * 33u + all.sum + highs.max * 5u;
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = h;
              }
          }}},
        {"wave_swizzle_masked_straight",
         {32,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const auto masked = [&](std::uint32_t a, std::uint32_t o, std::uint32_t x) {
                      return v(MaskedSource(l, a, o, x));
                  };
                  // For lane 5 the three terms read lanes 7, 15 and 29: (5 & 16) | 7, then 15 for
                  // the whole first group of 32, then 5 ^ 24.
                  out[w.Out(l)] = masked(0x10, 0x07, 0) + masked(0, 0x0F, 0) * 3u +
                                  masked(0x1F, 0, 0x18) * 5u;
                  // For lane 5 these read lanes 7, 21 and 6. The last term turns the order round
                  // within each four lanes, which the and/or/xor form is not used for here.
                  out[w.Out(l) + 128] = masked(0x18, 0x03, 0x04) + masked(0x07, 0x10, 0) * 3u +
                                        v((l & ~3u) | (3u - (l & 3u))) * 5u;
              }
          }}},
        {"wave_swizzle_masked_loop",
         {32,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              HashRounds(w, d, out, [](const auto& v, std::uint32_t l) {
                  // Lane 5 reads lane 7 and lane 21 in each round, the same two selections as in
                  // the straight entry.
                  return v(MaskedSource(l, 0x10, 0x07, 0)) ^ (v(MaskedSource(l, 0x07, 0x10, 0)) * 3u);
              });
          }}},
        {"wave_lane_read_merged_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // With p[0].y = 9, a lane 0 that matches and a lane 40 that does not, the result
                  // is 9 + 5 * 3 = 24.
                  out[w.Out(l)] = Merged(w, d, 0, false) + Merged(w, d, 40, false) * 3u;
              }
          }}},
        {"wave_shuffle_merged_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // The lane number is not reduced by the width, so in a 64-lane wave p[1].x has to be
              // at most 36 for it to stay in the wave.
              const std::uint32_t lane = d.buffers[0][4] + 27u;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = Merged(w, d, lane, true);
              }
          }}},
        {"wave_shuffle_uniform_straight",
         {64,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const std::uint32_t lane = d.buffers[0][4] + 27u;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // Both reads give one value for the whole wave, as neither lane number depends
                  // on l.
                  out[w.Out(l)] = v(lane) ^ (v(0) + 1u);
              }
          }}},
        {"wave_subgroup_id_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const std::uint32_t waves = kGroupSize / w.lanes;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // With 32-lane waves, lane 3 of wave 2 stores 2 + 100 * 4 + 10000 * 3 = 30402,
                  // so the digits show which of the three numbers is wrong.
                  out[w.Out(l)] = WaveIndex(w) + 100u * waves + 10000u * l;
                  out[w.Out(l) + 128] = (w.first + l) * 3u + (d.buffers[1][w.Global(l)] & 1u);
              }
          }}},
        {"wave_subgroup_id_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const std::uint32_t waves = kGroupSize / w.lanes;
              // HashRounds fills the first word of each lane; the part below fills the second.
              HashRounds(w, d, out, [&](const auto& v, std::uint32_t l) {
                  return v(l) ^ (WaveIndex(w) * 7u + waves);
              });
              std::uint32_t h = 0;
              for (std::uint32_t k = 0; k < waves; ++k) {
                  // Checks the wave's index against each possible value, without input words. With
                  // two waves, wave 0 gets 1 * 5 + 2 = 7 and wave 1 gets 2 * 5 + 1 = 11.
                  h = h * 5u + (k == WaveIndex(w) ? 1u : 2u);
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l) + 128] = h;
              }
          }}},
        {"wave_subgroup_id_lane_if",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const std::uint32_t waves = kGroupSize / w.lanes;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const std::uint32_t v = d.buffers[1][w.Global(l)];
                  out[w.Out(l)] =
                      (v & kLaneIfBit) != 0 ? WaveIndex(w) * 1000u + waves + (v & 0xF0u) : kNotRun;
              }
          }}},
        {"wave_subgroup_id_shared_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // Every wave's count of odd words, written at its index.
              const std::uint32_t waves = kGroupSize / w.lanes;
              std::vector<std::uint32_t> partial(waves);
              std::uint32_t total = 0;
              for (std::uint32_t k = 0; k < waves; ++k) {
                  // A wave needs the counts of the other waves in its group, which it would get
                  // through shared memory. The model works them out again from the input, so it
                  // does not depend on the order in which the waves are run.
                  const Wave other{w.group, k * w.lanes, w.lanes};
                  const LanePred odd = [&](std::uint32_t l) {
                      return (d.buffers[1][other.Global(l)] & 1u) != 0;
                  };
                  partial[k] = CountLanes(other, odd, w.lanes) * 1000u + k;
                  total += partial[k];
              }
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // The neighbour's index wraps at the last wave. With counts of 30 and 34 the
                  // partials are 30000 and 34001, their total is 64001, and wave 1 stores 64001 +
                  // 7 * 30000 = 274001.
                  out[w.Out(l)] = total + 7u * partial[(WaveIndex(w) + 1u) % waves];
              }
          }}},
        {"wave_scan_after_else_if_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto r = [&](std::uint32_t l) {
                  const std::uint32_t v = d.buffers[1][w.Global(l)];
                  // Bit 0 is tested first, so a word with both low bits set takes bits 4 to 11.
                  // The results are at most 255, which the packing below relies on.
                  return (v & 1u) != 0 ? (v >> 4) & 255u : (v & 2u) != 0 ? (v >> 12) & 127u : 3u;
              };
              const LaneSpan wave = OverLanes(0, w.lanes, r);
              const std::uint32_t big = CountLanes(w, [&](std::uint32_t l) { return r(l) > 100u; },
                                                   w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const std::uint32_t below = OverLanes(0, l, r).sum;
                  // An inclusive sum in the low half, the count of large values in the high half.
                  // Even 128 lanes of 255 add up to 32640, so the sum does not carry into the
                  // count.
                  out[w.Out(l)] = below + r(l) + 65536u * big;
                  out[w.Out(l) + 128] = wave.min + 256u * wave.max + 65536u * below;
              }
          }}},
        {"wave_add_after_early_return_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const auto stays = [&](std::uint32_t l) { return (v(l) & 7u) != 0; };
              // A lane that returned early counts as 0 in the sums of the others. It stores
              // nothing itself, so its word stays 0.
              const auto x = [&](std::uint32_t l) { return stays(l) ? (v(l) >> 3) & 255u : 0u; };
              const std::uint32_t sum = OverLanes(0, w.lanes, x).sum;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  if (stays(l)) {
                      // The bound l + 1 makes the scan inclusive. The whole sum stays below 65536,
                      // with at most 128 values of 255, so the two halves do not mix.
                      out[w.Out(l)] = sum + 65536u * OverLanes(0, l + 1, x).sum;
                  }
              }
          }}},
        {"wave_add_after_lane_loop_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto x = [&](std::uint32_t l) {
                  const std::uint32_t v = d.buffers[1][w.Global(l)];
                  std::uint32_t sum = 0;
                  // The low two bits give the lane's own trip count, 0 to 3, and each turn adds
                  // the next four bits from bit 8 on. The word 0x2102 runs twice and adds 1 and 2.
                  for (std::uint32_t k = 0; k < (v & 3u); ++k) {
                      sum += (v >> (8u + 4u * k)) & 15u;
                  }
                  return sum;
              };
              // Lanes leave their loop after different numbers of turns, but the whole wave takes
              // part in what follows. A lane with no turns adds its 0.
              const std::uint32_t sum = OverLanes(0, w.lanes, x).sum;
              const std::uint32_t odd =
                  CountLanes(w, [&](std::uint32_t l) { return (x(l) & 1u) != 0; }, w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = sum;
                  out[w.Out(l) + 128] = odd;
              }
          }}},
        {"wave_add_then_ballot_uniform_if_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto x = [&](std::uint32_t l) { return (d.buffers[1][w.Global(l)] >> 8) & 15u; };
              // Takes in the whole wave with bits 8 to 11 of each word, and the ballot after it
              // uses the same values. Both results are the same in all lanes.
              const std::uint32_t sum = OverLanes(0, w.lanes, x).sum;
              const std::uint32_t odd =
                  CountLanes(w, [&](std::uint32_t l) { return (x(l) & 1u) != 0; }, w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = sum;
                  out[w.Out(l) + 128] = odd;
              }
          }}},
        {"wave_elect_shuffle_after_lane_loop_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto x = [&](std::uint32_t l) {
                  const std::uint32_t v = d.buffers[1][w.Global(l)];
                  std::uint32_t sum = 0;
                  for (std::uint32_t k = 0; k < (v & 3u); ++k) {
                      sum += (v >> (8u + 4u * k)) & 15u;
                  }
                  return sum;
              };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // The whole wave runs here again after the lanes' loops of unequal length, so
                  // the elected lane is lane 0, and it alone adds 1000.
                  out[w.Out(l)] = l == 0 ? 1000u + x(l) : x(l);
                  // Neighbours swap their loop results in pairs: lane 6 gets lane 7's and lane 7
                  // gets lane 6's.
                  out[w.Out(l) + 128] = x(l ^ 1u);
              }
          }}},
        {"wave_ballot_uniform_if_after_lane_if_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              const auto x = [&](std::uint32_t l) { return (v(l) >> 8) & 15u; };
              // The ballot covers the whole wave, also the lanes that stayed out of the if and
              // store 7, because it counts `x` and not the stored result.
              const std::uint32_t odd =
                  CountLanes(w, [&](std::uint32_t l) { return (x(l) & 1u) != 0; }, w.lanes);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  out[w.Out(l)] = (v(l) & 1u) != 0 ? x(l) : 7u;
                  out[w.Out(l) + 128] = odd;
              }
          }}},
        {"wave_add_in_lane_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)]; };
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  std::uint32_t acc = 0;
                  for (std::uint32_t k = 0; k < (v(l) & 3u); ++k) {
                      const std::uint32_t sum = OverLanes(0, w.lanes, [&](std::uint32_t m) {
                          // In turn k the sum covers just the lanes still in the loop. With trip
                          // counts of 1 and 2, both lanes add in turn 0 and only the second in
                          // turn 1. A lane's hash stops growing when it leaves, and a lane with no
                          // turns stores 0.
                          return k < (v(m) & 3u) ? (v(m) >> (8u + 4u * k)) & 15u : 0u;
                      }).sum;
                      acc = acc * 131u + sum;
                  }
                  out[w.Out(l)] = acc;
              }
          }}},
        {"wave_add_after_if_else_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // The lane index goes unused because the sum over the wave is the same for all
              // lanes. Odd words give their low byte, even words bits 8 to 11.
              HashRounds(w, d, out, [&](const auto& v, std::uint32_t) {
                  std::uint32_t sum = 0;
                  for (std::uint32_t k = 0; k < w.lanes; ++k) {
                      const std::uint32_t x = v(k);
                      sum += (x & 1u) != 0 ? x & 255u : (x >> 8) & 15u;
                  }
                  return sum;
              });
          }}},
        {"wave_scan_straight",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              // The cut to 8 bits keeps the sums at 32640 or less for 128 lanes, so they fit the
              // 16-bit halves, and the minimum and maximum each fit a byte.
              const auto v = [&](std::uint32_t l) { return d.buffers[1][w.Global(l)] & 255u; };
              const LaneSpan wave = OverLanes(0, w.lanes, v);
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  const std::uint32_t below = OverLanes(0, l, v).sum;
                  out[w.Out(l)] = below + v(l) + 65536u * wave.sum;
                  out[w.Out(l) + 128] = wave.min + 256u * wave.max + 65536u * below;
              }
          }}},
        {"wave_vote_after_loop",
         {1,
          [](const Wave& w, const CorpusData& d, std::vector<std::uint32_t>& out) {
              const auto& a = d.buffers[1];
              std::vector<std::uint32_t> acc(w.lanes, 0);
              for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
                  for (std::uint32_t l = 0; l < w.lanes; ++l) {
                      acc[l] += a[(w.Global(l) + 256u * r) & 1023u] & 7u;
                  }
                  // The vote sees the values after this round's addition. When no lane is at 0,
                  // each lane gains 1, which carries into the votes of the later rounds.
                  if (CountLanes(w, [&](std::uint32_t l) { return acc[l] == 0; }, w.lanes) == 0) {
                      for (std::uint32_t& x : acc) {
                          x += 1;
                      }
                  }
              }
              const bool any3 = CountLanes(w, [&](std::uint32_t l) { return acc[l] == 3; }, w.lanes) != 0;
              const bool all2 = CountLanes(w, [&](std::uint32_t l) { return acc[l] <= 2; }, w.lanes) == 0;
              for (std::uint32_t l = 0; l < w.lanes; ++l) {
                  // With a lane at 5, no lane at exactly 3 and none at 2 or less, the result is 0
                  // + 2 + 20 = 22.
                  out[w.Out(l)] = (any3 ? 1u : 0u) + (all2 ? 2u : 0u) + 4u * acc[l];
              }
          }}},
    };
    return entries;
}

/// The shared-memory entry: lanes exchange through shared memory between
/// barriers, so the whole group runs each round together.
void ModelSharedBarrierLoop(const CorpusData& d, std::uint32_t lanes, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        std::vector<std::uint32_t> h(kGroupSize, 0);
        for (std::uint32_t r = 0; r < d.buffers[0][kLoopRoundsWord]; ++r) {
            const auto v = [&](std::uint32_t i) {
                // Invocation i reads the word that belongs to invocation 127 - i, as it is found
                // in shared memory: the first wave works on the input of the group's end.
                return a[(g * kGroupSize + (127u - i) + 256u * r) & 1023u];
            };
            // The step goes into a second array so that the exchange below reads values of this
            // round for both partners, as the barrier makes sure of in the shader.
            std::vector<std::uint32_t> next(kGroupSize);
            for (std::uint32_t i = 0; i < kGroupSize; ++i) {
                // The division and multiplication round i down to the first invocation of its
                // wave: with 64 lanes, invocation 70 belongs to the wave that starts at 64.
                const Wave w{g, i / lanes * lanes, lanes};
                const LanePred bit = [&](std::uint32_t l) { return (v(w.first + l) & 1u) != 0; };
                next[i] = h[i] * 33u + CountLanes(w, bit, lanes) + 100u * CountLanes(w, bit, i - w.first);
            }
            for (std::uint32_t i = 0; i < kGroupSize; ++i) {
                // Partners are 64 apart and the XOR is symmetric, so after each round h[i] and h[i
                // + 64] are equal.
                h[i] = next[i] ^ next[(i + 64u) & 127u];
            }
        }
        std::copy(h.begin(), h.end(), out.begin() + g * kOutPerGroup);
    }
}

/// A group of 96 invocations: its second wave holds 32 lanes.
void ModelGroup96(const CorpusData& d, std::uint32_t lanes, std::vector<std::uint32_t>& out) {
    constexpr std::uint32_t kSize = 96;
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < kSize; first += lanes) {
            // The last wave takes what is left: 64-lane waves hold 64 and then 32 invocations,
            // while a 128-lane wave holds all 96.
            const std::uint32_t width = std::min(lanes, kSize - first);
            std::uint32_t n = 0;
            for (std::uint32_t l = 0; l < width; ++l) {
                // Input words follow each other in groups of 96 and not 128, so Wave::Global would
                // give the wrong word here. The output keeps its 256 words per group.
                n += a[g * kSize + first + l] & 1u;
            }
            for (std::uint32_t l = 0; l < width; ++l) {
                // The second term is the highest lane number in use: 30 odd words give 63030 in
                // the full wave and 31030 in the one of 32 lanes.
                out[g * kOutPerGroup + first + l] = n + 1000u * (width - 1);
            }
        }
    }
}

/// A 12 x 12 group: waves of 64, 64 and 16 lanes in the order of the local
/// index, across its rows. Only 64-lane waves: the host lays rows out its own
/// way.
void ModelGrid12x12(const CorpusData& d, std::vector<std::uint32_t>& out) {
    constexpr std::uint32_t kSize = 144;
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < kSize; first += 64) {
            const std::uint32_t width = std::min(64u, kSize - first);
            const auto v = [&](std::uint32_t l) { return a[g * kSize + first + l]; };
            for (std::uint32_t l = 0; l < width; ++l) {
                std::uint32_t count = 0;
                std::uint32_t below = 0;
                for (std::uint32_t k = 0; k < width; ++k) {
                    count += v(k) & 1u;
                    below += k < l ? v(k) & 1u : 0u;
                }
                // Both reads stay inside the narrowest wave: l ^ 4 is at most 15 for a lane below
                // 16, and lane 13 exists there too.
                const std::uint32_t x = (v(l ^ 4u) & 255u) + 256u * (v(13) & 255u);
                // The counts come to at most 64 + 100 * 63 = 6364, so they do not reach the high
                // half, where the 16 bits of x go.
                out[g * kOutPerGroup + first + l] = (count + 100u * below) ^ (x << 16);
            }
        }
    }
}

/// The wave's index, the group's wave count, the lane's place and the local
/// index in a 12 x 12 group of waves of 64, 64 and 16 lanes.
void ModelSubgroupIdGrid12x12(const CorpusData& d, std::vector<std::uint32_t>& out) {
    constexpr std::uint32_t kSize = 144;
    const auto& a = d.buffers[1];
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t i = 0; i < kSize; ++i) {
            // The 3 is the group's wave count. Invocation 130 is lane 2 of wave 2 and gets 2 + 48
            // + 512 + 65536 * 130. The numbers do not overlap, and with i up to 143 they also stay
            // below the one input bit that is added.
            out[g * kOutPerGroup + i] = i / 64u + 16u * 3u + 256u * (i % 64u) + 65536u * i +
                                        (a[g * kSize + i] & 0x8000000u);
        }
    }
}

/// The 12 x 12 entries, modelled for 64-lane waves only: the host lays the
/// group's rows out its own way.
const std::map<std::string, void (*)(const CorpusData&, std::vector<std::uint32_t>&)>&
Grid12x12Entries() {
    static const std::map<std::string, void (*)(const CorpusData&, std::vector<std::uint32_t>&)>
        entries{
            {"wave_ballot_grid12x12_straight", ModelGrid12x12},
            {"wave_subgroup_id_grid12x12_straight", ModelSubgroupIdGrid12x12},
        };
    return entries;
}

/// One step of a wave exchanging through shared memory: the lanes from
/// `from` to below `below` add the word of the lane `source` gives (in the
/// wave, from the lane, the group and the wave's first invocation in it).
struct LaneStep {
    std::uint32_t from = 0;
    std::uint32_t below = 64;
    // The lane returned may lie past the wave's end; ModelLaneSteps takes it modulo 64.
    std::function<std::uint32_t(std::uint32_t l, std::uint32_t g, std::uint32_t first)> source;
};

/// Steps of each 64-lane wave of `group_size`-invocation groups after the
/// group's barrier, each wave's words loaded from its input, every lane of
/// a step reading before any writes (the lock step).
void ModelLaneSteps(const CorpusData& d, std::uint32_t group_size,
                    const std::vector<LaneStep>& steps, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    // The number of groups follows from the size of the output buffer, since these entries do not
    // all share the two groups of 128.
    const std::uint32_t groups = static_cast<std::uint32_t>(out.size()) / kOutputWordsPerGroup;
    for (std::uint32_t g = 0; g < groups; ++g) {
        for (std::uint32_t first = 0; first < group_size; first += 64) {
            std::vector<std::uint32_t> u(64);
            for (std::uint32_t l = 0; l < 64; ++l) {
                // Only the low 16 bits are loaded, so the upper half of an input word has no
                // effect on the expected output.
                u[l] = a[g * kInputWordsPerGroup + first + l] & 0xFFFFu;
            }
            for (const LaneStep& step : steps) {
                // The copy gives the lanes outside the range their old words, while reads go on
                // using `u`. In a step of distance 16, lane 0 adds lane 16's word from before the
                // step, though lane 16 changes in the same step.
                std::vector<std::uint32_t> next = u;
                for (std::uint32_t l = step.from; l < step.below; ++l) {
                    next[l] = u[l] + u[step.source(l, g, first) & 63u];
                }
                u = next;
            }
            std::copy(u.begin(), u.end(), out.begin() + g * kOutputWordsPerGroup + first);
        }
    }
}

/// A step of lanes `from` to below `below` adding the word `distance` lanes
/// further on in the wave (round the wave's end).
LaneStep Ahead(std::uint32_t distance, std::uint32_t below, std::uint32_t from = 0) {
    // For lane 60 and distance 16 this gives 76, which becomes lane 12 once it is masked.
    return {from, below,
            [distance](std::uint32_t l, std::uint32_t, std::uint32_t) { return l + distance; }};
}

/// A step of the lanes from `from` on adding the word `distance` lanes back.
LaneStep Behind(std::uint32_t distance, std::uint32_t from) {
    // Going back d lanes is going 64 - d lanes ahead in a ring of 64: lane 32 with distance 16
    // gives 32 + 48 = 80, which is lane 16. This way no index goes below 0.
    return Ahead(64 - distance, 64, from);
}

/// The reduction tail: lanes add the word 16, 8, 4, 2 and 1 lanes further
/// on; with `lane_if` only lanes below 32 take the steps.
void ModelReductionTail(const CorpusData& d, std::uint32_t group_size, bool lane_if,
                        std::vector<std::uint32_t>& out) {
    const std::uint32_t below = lane_if ? 32 : 64;
    // Each step doubles what a lane has gathered, so after the five steps lane 0 holds the sum of
    // lanes 0 to 31. That is true with `lane_if` as well, since the partial sums lane 0 needs are
    // built in lanes below 32.
    ModelLaneSteps(d, group_size,
                   {Ahead(16, below), Ahead(8, below), Ahead(4, below), Ahead(2, below),
                    Ahead(1, below)},
                   out);
}

/// subgroupShuffleXor(v, 16) plus three times the next lane's word through
/// shared memory, in groups of one wave.
void ModelShuffleXorBesideShared(const CorpusData& d, std::vector<std::uint32_t>& out) {
    const auto& a = d.buffers[1];
    const std::uint32_t groups = static_cast<std::uint32_t>(out.size()) / kOutputWordsPerGroup;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const auto v = [&](std::uint32_t l) { return a[g * kInputWordsPerGroup + l]; };
        for (std::uint32_t l = 0; l < 64; ++l) {
            // Lane 63 takes its next word from lane 0. Both terms read the input words, so no lane
            // sees another's result.
            out[g * kOutputWordsPerGroup + l] = v(l ^ 16u) + v((l + 1u) & 63u) * 3u;
        }
    }
}

/// Entries whose answer is the console's lock-step 64-lane wave's and
/// whose groups need not be the layout the other entries share: modelled
/// for 64-lane waves only, over the output buffer as it comes.
const std::map<std::string, std::function<void(const CorpusData&, std::vector<std::uint32_t>&)>>&
LockStepEntries() {
    static const std::map<std::string,
                          std::function<void(const CorpusData&, std::vector<std::uint32_t>&)>>
        entries{
            {"wave_lds_reduce_tail_straight",
             [](const CorpusData& d, auto& out) { ModelReductionTail(d, 128, false, out); }},
            {"wave_lds_reduce_tail_lane_if",
             [](const CorpusData& d, auto& out) { ModelReductionTail(d, 128, true, out); }},
            {"wave_lds_reduce_tail_group64_straight",
             [](const CorpusData& d, auto& out) { ModelReductionTail(d, 64, false, out); }},
            {"wave_lds_reduce_tail_group64_lane_if",
             [](const CorpusData& d, auto& out) { ModelReductionTail(d, 64, true, out); }},
            {"wave_lds_step_lane_if",
             [](const CorpusData& d, auto& out) { ModelLaneSteps(d, 128, {Behind(16, 32)}, out); }},
            {"wave_lds_step_ahead_lane_if",
             [](const CorpusData& d, auto& out) { ModelLaneSteps(d, 128, {Ahead(16, 32)}, out); }},
            {"wave_lds_step_group64_lane_if",
             [](const CorpusData& d, auto& out) { ModelLaneSteps(d, 64, {Behind(16, 32)}, out); }},
            {"wave_lds_steps_two_ifs_lane_if",
             [](const CorpusData& d, auto& out) {
                 // The second step reads what the first one left: lanes 48 to 63 add the words of
                 // lanes 40 to 55, which already hold their own sums from the first step.
                 ModelLaneSteps(d, 128, {Behind(16, 32), Behind(8, 48)}, out);
             }},
            {"wave_lds_step_uniform_loop_lane_if",
             [](const CorpusData& d, auto& out) {
                 // The low bit of p[0].x chooses between 2 and 3 rounds of the same step, each
                 // reading the results of the round before.
                 const std::uint32_t rounds = 2 + (d.buffers[0][0] & 1u);
                 ModelLaneSteps(d, 128, std::vector<LaneStep>(rounds, Behind(16, 32)), out);
             }},
            {"wave_lds_step_indirect_lane_if",
             [](const CorpusData& d, auto& out) {
                 const auto& a = d.buffers[1];
                 const LaneStep chosen{0, 32, [&a](std::uint32_t l, std::uint32_t g, std::uint32_t first) {
                                           // The source lane is itself an input word, found 256
                                           // words into the group's input at the invocation's
                                           // place. The step's mask brings it into the range 0 to
                                           // 63.
                                           return a[g * kInputWordsPerGroup + 256 + first + l];
                                       }};
                 ModelLaneSteps(d, 128, {chosen}, out);
             }},
            {"wave_shuffle_xor_shared32k_straight", ModelShuffleXorBesideShared},
            {"wave_shuffle_xor_shared32k_less256_straight", ModelShuffleXorBesideShared},
        };
    return entries;
}

} // namespace

// Returns the expected buffers, or nothing when the name has no model or the width does not suit
// it. Binding 0 stays empty in the result: the parameters are not something the model predicts.
std::optional<WaveModelResult> ModelWaveEntry(const CorpusShader& shader, const CorpusData& data,
                                              std::uint32_t lanes) {
    const std::string stem = shader.source.stem().string();
    if (!stem.starts_with("wave_")) {
        return std::nullopt;
    }
    // The wave width has to divide 128, which allows the powers of two from 1 to 128. The test for
    // 0 comes first because the modulo would divide by it.
    if (lanes == 0 || kGroupSize % lanes != 0) {
        return std::nullopt;
    }
    const auto lock_step = LockStepEntries().find(stem);
    const auto order = MemoryOrderEntries().find(stem);
    const auto attack = AttackOrderEntries().find(stem);
    // The tables are tried in this order and the first match wins. The pointer refers to an entry
    // of a table and not to a copy.
    const OutputModel* const output = lock_step != LockStepEntries().end()     ? &lock_step->second
                                      : order != MemoryOrderEntries().end() ? &order->second
                                      : attack != AttackOrderEntries().end() ? &attack->second
                                                                             : nullptr;
    if (output != nullptr) {
        // These models have the 64-lane wave built in, so other widths get no answer.
        if (lanes != 64) {
            return std::nullopt;
        }
        WaveModelResult result;
        result.buffers.resize(data.buffers.size());
        result.buffers[1] = data.buffers.at(1);
        // Sized like the real output buffer and not with a fixed count, because the models work
        // out their number of groups from it.
        result.buffers[2].assign(data.buffers.at(2).size(), 0);
        (*output)(data, result.buffers[2]);
        return result;
    }
    const auto whole = WholeEntries().find(stem);
    const auto grid = Grid12x12Entries().find(stem);
    const bool grid12x12 = grid != Grid12x12Entries().end();
    if (whole != WholeEntries().end() || stem == "wave_ballot_shared_barrier_loop" ||
        stem == "wave_ballot_count_group96" || grid12x12) {
        // An entry may exist and still have no answer for this width. It then ends here and is not
        // tried as an operation with a placement.
        if ((whole != WholeEntries().end() && lanes < whole->second.min_lanes) ||
            (grid12x12 && lanes != 64)) {
            return std::nullopt;
        }
        WaveModelResult result;
        result.buffers.resize(data.buffers.size());
        result.buffers[1] = data.buffers.at(1);
        std::vector<std::uint32_t>& out = result.buffers[2];
        // These entries share the fixed layout of 2 groups of 256 words.
        out.assign(std::size_t{kOutPerGroup} * kGroups, 0);
        if (stem == "wave_ballot_count_group96") {
            ModelGroup96(data, lanes, out);
            return result;
        }
        if (grid12x12) {
            grid->second(data, out);
            return result;
        }
        // The other names that lead into this block are dealt with above, so without a table entry
        // it is the shared-memory one.
        if (whole == WholeEntries().end()) {
            ModelSharedBarrierLoop(data, lanes, out);
            return result;
        }
        for (std::uint32_t g = 0; g < kGroups; ++g) {
            for (std::uint32_t first = 0; first < kGroupSize; first += lanes) {
                whole->second.run(Wave{g, first, lanes}, data, out);
            }
        }
        return result;
    }
    Placement placement = Placement::Straight;
    // Cuts off the five characters of "wave_", which were checked at the top.
    std::string op = stem.substr(5);
    for (const auto& [suffix, kind] : {std::pair{"_straight", Placement::Straight},
                                       std::pair{"_loop", Placement::Loop},
                                       std::pair{"_lane_if", Placement::LaneIf}}) {
        const std::string tail = suffix;
        // "ballot_count_lane_if" becomes the operation "ballot_count" with placement LaneIf. A
        // name without a known suffix keeps its full text and counts as Straight.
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
    // Straight and LaneIf entries take one round, so their input is the lane's own word without an
    // offset.
    const std::uint32_t rounds = placement == Placement::Loop ? data.buffers[0][kLoopRoundsWord] : 1;
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t first = 0; first < kGroupSize; first += lanes) {
            // What the lanes will store: the running hash in a loop, else the result of the one
            // round.
            std::vector<std::uint32_t> h(lanes, 0);
            std::vector<std::uint32_t> res(lanes, 0);
            for (std::uint32_t r = 0; r < rounds; ++r) {
                WaveRound w{.group = g, .first = first, .round = r};
                for (std::uint32_t l = 0; l < lanes; ++l) {
                    const std::uint32_t gi = g * kGroupSize + first + l;
                    w.v.push_back(a[(gi + 256u * r) & 1023u]);
                    // Tests the lane's own word, without the round's offset or wrap, since it
                    // stands for a condition around the whole operation.
                    w.active.push_back(placement != Placement::LaneIf ||
                                       (a[gi] & kLaneIfBit) != 0);
                }
                if (compaction) {
                    Compact(w, out);
                    // The compaction has written straight into `out`, so there is no result per
                    // lane to gather.
                    continue;
                }
                operation->second(w, res, out);
                for (std::uint32_t l = 0; l < lanes; ++l) {
                    // A loop runs in all lanes, so `active` matters only in the other placements:
                    // there a lane that the if leaves out keeps the fixed value kNotRun and not
                    // the operation's result.
                    h[l] = placement == Placement::Loop ? h[l] * 33u + res[l]
                           : w.active[l]                ? res[l]
                                                        : kNotRun;
                }
            }
            if (!compaction) {
                // Left out for the compaction, where the zeros in `h` would overwrite the lists.
                std::copy(h.begin(), h.end(), out.begin() + g * kOutPerGroup + first);
            }
        }
        // From 64 lanes on, a block's list is filled by one wave and its order is fixed.
        if (compaction && lanes < 64) {
            // Several host subgroups share a block's counter, in any order.
            for (std::uint32_t block = 0; block < kGroupSize / 64; ++block) {
                const std::uint32_t list = g * kOutPerGroup + block * 120;
                // A half-open range over the 112 slots of the list. The counter lies outside it,
                // so it still has to match exactly.
                result.unordered.emplace_back(list, list + 112);
            }
        }
    }
    return result;
}

// Tells whether `words` fit the model for one binding. On failure `word` gets the place of the
// mismatch: 0 for a wrong size, the start of the range for an unordered list, else the first
// differing word. On success it is left as it was.
bool FitsModel(const WaveModelResult& model, std::size_t binding,
               const std::vector<std::uint32_t>& words, std::uint32_t* word) {
    const std::vector<std::uint32_t>& expected = model.buffers.at(binding);
    // Has to come first, since the ranges and the comparison below index both vectors alike.
    if (expected.size() != words.size()) {
        *word = 0;
        return false;
    }
    // Marks the words that were already compared as part of a range, so that the loop at the end
    // passes over them.
    std::vector<bool> loose(words.size(), false);
    if (binding == 2) {
        for (const auto& [first, end] : model.unordered) {
            std::vector<std::uint32_t> want(expected.begin() + first, expected.begin() + end);
            std::vector<std::uint32_t> got(words.begin() + first, words.begin() + end);
            // Sorting both sides keeps duplicates: {8, 4, 4} fits {4, 8, 4} but not {8, 8, 4}.
            // Unused slots take part as zeros, so an extra or a lost item shows as well.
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
