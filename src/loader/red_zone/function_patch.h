#pragma once
// The patching of one decoded function: its sites, the spans written over
// them, and the spare bytes those spans leave for relays.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "loader/red_zone/function_decoding.h"
#include "loader/red_zone/patch_stats.h"
#include "loader/red_zone/trampoline.h"

namespace ks::loader::red_zone {

// Bytes of a near jump (E9 rel32), the patch written over a site.
inline constexpr uint64_t kNearJumpSize = 5;

class FunctionPatch {
public:
    FunctionPatch(PatchModule& module, const DecodedFunction& function, RedZonePatchStats& stats)
        : module_(module), function_(function), stats_(stats) {}

    // Chooses the sites, moves them into trampolines and relays what is
    // left where it can.
    void run();

private:
    // site choice and the first pass (function_patch.cpp)
    void choose_sites();
    void first_pass();
    RelocationSpan forward_span(uint64_t start, uint64_t min_size) const;
    RelocationSpan backward_span(const DecodedCodeInstruction& site) const;
    void write_span(const RelocationSpan& span, uint64_t trampoline);
    void count_protected_and_relocate(const RelocationSpan& span);
    bool is_label(uint64_t address) const { return function_.labels.contains(address); }
    const DecodedCodeInstruction* at(uint64_t address) const;

    // failed sites (relay_search.cpp)
    void relay_failed_sites();
    bool relay(const DecodedCodeInstruction& site, uint64_t trampoline);
    std::optional<RelocationSpan> find_donor(uint64_t node, const DecodedCodeInstruction& site,
                                             uint64_t* donor_trampoline);
    uint64_t place_donor(const RelocationSpan& donor, uint64_t donor_trampoline,
                         uint64_t site_trampoline);
    void write_chain(uint64_t from, uint64_t target, const DecodedCodeInstruction& site);
    void remove_slot(uint64_t slot);

    // writing into the image
    void put_near_jump(uint64_t at, uint64_t target);
    void put_short_jump(uint64_t at, uint64_t target);
    void put_fill(uint64_t at, uint64_t size);

    PatchModule& module_;
    const DecodedFunction& function_;
    RedZonePatchStats& stats_;
    SiteMap sites_;
    uint64_t covered_until_ = 0;
    std::vector<const DecodedCodeInstruction*> failed_;
    std::vector<std::pair<uint64_t, uint64_t>> patched_;
    std::vector<uint64_t> full_slots_, hop_slots_;
    std::map<uint64_t, uint64_t> relay_parent_;
};

// A 2-byte jump at `from` reaches `to`.
inline bool short_jump_reaches(uint64_t from, uint64_t to) {
    const int64_t distance = static_cast<int64_t>(to - (from + 2));
    return distance >= -128 && distance <= 127;
}

} // namespace ks::loader::red_zone
