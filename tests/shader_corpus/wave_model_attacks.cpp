#include "wave_model_attacks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ks::test::corpus {

namespace {

constexpr std::uint32_t kGroups = 2;
constexpr std::uint32_t kLanes = 64;

/// The uniform buffer's word `k` of p[`row`].
std::uint32_t Param(const CorpusData& d, std::uint32_t row, std::uint32_t k) {
    return d.buffers[0][row * 4 + k];
}

/// Runs `wave` for each group's one 64-lane wave with its inputs and its
/// 256 output words.
void ForEachGroup(const CorpusData& d, std::vector<std::uint32_t>& out,
                  const std::function<void(std::uint32_t g, const std::uint32_t* x,
                                           std::uint32_t* o)>& wave) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        wave(g, &d.buffers[1][g * kInputWordsPerGroup], &out[g * kOutputWordsPerGroup]);
    }
}

/// Word 5 set to p[0].y (then lane 60's store alike), then every lane's
/// input at its own word: lane 5's stands.
void ModelPointThenLaneStores(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        o[5] = Param(d, 0, 1);
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[l] = x[l];
        }
    });
}

/// p[0].x rounds, each lane storing input + round eight words on per round.
void ModelStoreAcrossRounds(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t r = 0; r < Param(d, 0, 0); ++r) {
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                o[(l + 8 * r) & 63u] = x[l] + r;
            }
        }
    });
}

/// Input at word index ^ 1 (p[0].x = 3 flips), then 5000 + index four on.
void ModelStoreAddressPhi(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        const std::uint32_t flip = Param(d, 0, 0) & 1u;
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[l ^ flip] = x[l];
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[l + 4] = 5000u + l;
        }
    });
}

/// Input at group * 256 + index, then 7000 + index at group * 264 + index.
void ModelStoreFixedPartsDiffer(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            out[g * 256u + l] = d.buffers[1][g * kInputWordsPerGroup + l];
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            out[g * 264u + l] = 7000u + l;
        }
    }
}

/// Input at the lane's own word, then `value` at `word` of the lane.
void ModelOwnThenOther(const CorpusData& d, std::uint32_t (*word)(std::uint32_t),
                       std::uint32_t base_value, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[l] = x[l];
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[word(l)] = base_value + l;
        }
    });
}

/// Rounds while round < input & 7, the lanes still in the loop storing
/// (round << 16) | index eight words on per round.
void ModelLaneLoopStoresMeet(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t r = 0; r < 8; ++r) {
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                if (r < (x[l] & 7u)) {
                    o[(l + 8 * r) & 63u] = (r << 16) | l;
                }
            }
        }
    });
}

/// First stores of the input (by the lanes with bit 0, or by every lane
/// with `every_lane`), then ones of 9000 + index three words on by the
/// lanes with bits 0 and 1; with `read`, 5 at 128 + index.
void ModelIfStores(const CorpusData& d, bool every_lane, std::vector<std::uint32_t>& out,
                   bool read = false) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t l = 0; read && l < kLanes; ++l) {
            o[128 + l] = 5;
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if (every_lane || (x[l] & 1u) != 0) {
                o[l] = x[l];
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 3u) == 3u) {
                o[l + 3] = 9000u + l;
            }
        }
    });
}

/// p[0].x rounds: lanes with bits 0 and 1 add word index ^ 9 as the round
/// found it, then every lane stores its sum + round * 1000 + low byte.
void ModelReadsNestedIfsLoop(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        std::vector<std::uint32_t> acc(kLanes, 0);
        for (std::uint32_t r = 0; r < Param(d, 0, 0); ++r) {
            const std::vector<std::uint32_t> before(o, o + kLanes);
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                if ((x[l] & 3u) == 3u) {
                    acc[l] += before[l ^ 9u];
                }
            }
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                o[l] = acc[l] + r * 1000u + (x[l] & 0xFFu);
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[128 + l] = acc[l];
        }
    });
}

/// Every read gives 0 (3 stored), then the appends of index + 1 in lane
/// order by the lanes whose input's low bits are not 2.
void ModelReadThenAppendSlot(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        std::uint32_t n = 0;
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 3u) != 2u) {
                o[n++] = l + 1;
            }
        }
        o[250] = n;
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[128 + l] = 3;
        }
    });
}

/// Lanes with input & 3 = 0 return; the rest take the first remaining
/// lane's input f of the 64-lane wave and store f + p[f & 3].x + index.
void ModelFirstAfterReturn(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        const auto stays = [&](std::uint32_t l) { return (x[l] & 3u) != 0; };
        std::uint32_t first = 0;
        while (first < kLanes && !stays(first)) {
            ++first;
        }
        if (first == kLanes) {
            return;
        }
        const std::uint32_t f = x[first];
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if (stays(l)) {
                o[l] = f + Param(d, f & 3u, 0) + l;
            }
        }
    });
}

/// Rounds while round < input & 7: the lanes still in the loop read the
/// next lane's word as the round found it, then store sum + round + 1.
void ModelLaneLoopReadNeighbour(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        std::vector<std::uint32_t> acc(kLanes, 0);
        for (std::uint32_t r = 0; r < 8; ++r) {
            const std::vector<std::uint32_t> before(o, o + kLanes);
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                if (r < (x[l] & 7u)) {
                    acc[l] = acc[l] * 5u + before[(l + 1) & 63u];
                    o[l] = acc[l] + r + 1;
                }
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[128 + l] = acc[l];
        }
    });
}

/// The then arm's stores (bit 0: 3000 + index one word on), then the else
/// arm's (the input at the lane's own word).
void ModelIfElseStores(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 1u) != 0) {
                o[l + 1] = 3000u + l;
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 1u) == 0) {
                o[l] = x[l];
            }
        }
    });
}

/// The input at group * 128 + index, then 9000 + index three words on.
void ModelGlobalIdStores(const CorpusData& d, std::vector<std::uint32_t>& out) {
    for (std::uint32_t g = 0; g < kGroups; ++g) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            out[g * 128u + l] = d.buffers[1][g * kInputWordsPerGroup + l];
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            out[g * 128u + l + 3] = 9000u + l;
        }
    }
}

/// Every read gives 0 (1 stored); then the adds of the low byte (bit 0),
/// then the maxes of the top byte at index ^ 17 (bit 1), in lane order.
void ModelReadThenLaneAtomics(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 1u) != 0) {
                o[l] += x[l] & 0xFFu;
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            if ((x[l] & 2u) != 0) {
                o[l ^ 17u] = std::max(o[l ^ 17u], x[l] >> 24);
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[128 + l] = 1;
        }
    });
}

/// Rounds while round < input & 7: lanes with bit 3 read word index ^ 9 as
/// the round found it, then lanes with bit 4 store sum + round + 1.
void ModelLaneLoopReadOtherIfStore(const CorpusData& d, std::vector<std::uint32_t>& out) {
    ForEachGroup(d, out, [&](std::uint32_t, const std::uint32_t* x, std::uint32_t* o) {
        std::vector<std::uint32_t> acc(kLanes, 0);
        for (std::uint32_t r = 0; r < 8; ++r) {
            const std::vector<std::uint32_t> before(o, o + kLanes);
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                if (r < (x[l] & 7u) && (x[l] & 8u) != 0) {
                    acc[l] = acc[l] * 3u + before[l ^ 9u];
                }
            }
            for (std::uint32_t l = 0; l < kLanes; ++l) {
                if (r < (x[l] & 7u) && (x[l] & 16u) != 0) {
                    o[l] = acc[l] + r + 1;
                }
            }
        }
        for (std::uint32_t l = 0; l < kLanes; ++l) {
            o[128 + l] = acc[l];
        }
    });
}

} // namespace

const std::map<std::string, OutputModel>& AttackOrderEntries() {
    static const std::map<std::string, OutputModel> entries{
        {"wave_atk10_point_store_then_lane_stores_group64", ModelPointThenLaneStores},
        {"wave_atk10_lane_point_store_then_lane_stores_group64", ModelPointThenLaneStores},
        {"wave_atk10_store_across_loop_rounds_group64", ModelStoreAcrossRounds},
        {"wave_atk10_store_address_phi_group64", ModelStoreAddressPhi},
        {"wave_atk10_store_fixed_parts_differ_group64", ModelStoreFixedPartsDiffer},
        {"wave_atk10_store_reversed_index_group64",
         [](const CorpusData& d, auto& out) {
             ModelOwnThenOther(d, [](std::uint32_t l) { return 63u - l; }, 4000u, out);
         }},
        {"wave_atk10_store_scattered_index_group64",
         [](const CorpusData& d, auto& out) {
             ModelOwnThenOther(d, [](std::uint32_t l) { return (l * 5u) & 63u; }, 6000u, out);
         }},
        {"wave_atk10_lane_loop_stores_meet_group64", ModelLaneLoopStoresMeet},
        {"wave_atk10_nested_if_stores_meet_group64",
         [](const CorpusData& d, auto& out) { ModelIfStores(d, false, out); }},
        {"wave_atk10_nested_if_stores_meet_uniform_offset_group64",
         [](const CorpusData& d, auto& out) { ModelIfStores(d, false, out); }},
        {"wave_atk10_lane_if_stores_meet_group64",
         [](const CorpusData& d, auto& out) { ModelIfStores(d, true, out); }},
        {"wave_atk10_lane_if_stores_meet_read_group64",
         [](const CorpusData& d, auto& out) { ModelIfStores(d, true, out, true); }},
        {"wave_atk10_set_pointer_in_s0_group64",
         [](const CorpusData& d, auto& out) { ModelIfStores(d, true, out, true); }},
        {"wave_atk10_reads_nested_ifs_loop_group64", ModelReadsNestedIfsLoop},
        {"wave_atk10_read_then_append_slot_group64", ModelReadThenAppendSlot},
        {"wave_atk10_first_after_return_group64", ModelFirstAfterReturn},
        {"wave_atk10_lane_loop_read_neighbour_then_store_group64", ModelLaneLoopReadNeighbour},
        {"wave_atk10_if_else_stores_meet_group64", ModelIfElseStores},
        {"wave_atk10_global_id_stores_meet_group64", ModelGlobalIdStores},
        {"wave_atk10_read_then_lane_atomics_group64", ModelReadThenLaneAtomics},
        {"wave_atk10_lane_loop_read_other_if_store_group64", ModelLaneLoopReadOtherIfStore},
    };
    return entries;
}

} // namespace ks::test::corpus
