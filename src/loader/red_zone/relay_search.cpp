// Sites too short for a 5-byte jump, or whose neighbours cannot move with
// them, get a 2-byte jump to a relay: a 5-byte jump placed in bytes another
// patch left unused, reached directly, through a chain of 2-byte hops, or in
// a donor span moved out of the way for it.
#include <algorithm>
#include <deque>

#include "loader/red_zone/function_patch.h"

namespace ks::loader::red_zone {
namespace {

constexpr uint64_t kShortJumpSize = 2;
// Room for two 5-byte jumps side by side: the donor's own at offset 0 and the relay at offset 5.
constexpr uint64_t kDonorSize = 2 * kNearJumpSize;
// A 2-byte jump at n reaches b + 5 for b in [n - 131, n + 124].
constexpr uint64_t kDonorBefore = 131, kDonorAfter = 124;

bool overlaps(uint64_t a_start, uint64_t a_end, uint64_t b_start, uint64_t b_end) {
    return a_start < b_end && b_start < a_end;
}

bool contains(const std::vector<uint64_t>& list, uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// A slot with five or more free bytes can stand in both lists, so it is erased from both;
// otherwise the same bytes could be handed out twice.
void FunctionPatch::remove_slot(uint64_t slot) {
    std::erase(full_slots_, slot);
    std::erase(hop_slots_, slot);
}

// Last attempt for the sites in failed_: builds a trampoline for the one instruction, then lets
// relay() find a way to it with a 2-byte jump. A site already in module_.relocated is skipped
// without touching the counters.
void FunctionPatch::relay_failed_sites() {
    for (const DecodedCodeInstruction* site : failed_) {
        if (module_.relocated.contains(site->address)) continue;
        // With unresolved indirect jumps, a landing inside bytes moved for a donor cannot be ruled
        // out. A one-byte site cannot hold the 2-byte jump, and write_chain subtracts 2 from the
        // length.
        if (function_.has_unresolved_indirect_jumps || site->length() == 1) {
            ++stats_.unrelocatable;
            continue;
        }
        RelocationSpan alone;
        alone.instructions = {site};
        alone.start = site->address;
        alone.end = site->end();
        alone.valid = true;
        const size_t before = module_.trampolines.getSize();
        const auto trampoline = BuildTrampoline(module_, alone, sites_);
        if (!trampoline) {
            ++stats_.unrelocatable;
            continue;
        }
        if (relay(*site, *trampoline)) {
            ++stats_.protected_accesses;
            module_.relocated.insert(site->address);
            // Recorded so that find_donor refuses spans over these bytes when it serves later
            // sites.
            patched_.emplace_back(site->address, site->end());
            continue;
        }
        // Gives the site's trampoline bytes back. Nothing else was added since `before`, because
        // relay() uses a donor trampoline as soon as one is built and then returns true.
        module_.trampolines.setSize(before);
        ++stats_.unrelocatable;
    }
}

// Tries the cheapest route first: a free full slot, then a donor near the site, then a search
// through hop slots. Code bytes are written once a complete route is known, so a false return
// leaves the function's code as it was.
bool FunctionPatch::relay(const DecodedCodeInstruction& site, uint64_t trampoline) {
    const uint64_t origin = site.address;
    // A full slot in reach of the site.
    for (uint64_t slot : full_slots_) {
        if (!short_jump_reaches(origin, slot)) continue;
        put_near_jump(slot, trampoline);
        // `slot` is a copy, and the loop is left right after this: remove_slot erases the element
        // the loop stands on.
        remove_slot(slot);
        write_chain(origin, slot, site);
        return true;
    }
    uint64_t donor_trampoline = 0;
    if (const auto donor = find_donor(origin, site, &donor_trampoline)) {
        write_chain(origin, place_donor(*donor, donor_trampoline, trampoline), site);
        return true;
    }
    // Breadth first over hop slots, each a 2-byte jump nearer to a relay.
    relay_parent_.clear();
    // The origin counts as visited through its own entry. write_chain stops at the site's address,
    // so this self-reference is not followed.
    relay_parent_[origin] = origin;
    std::deque<uint64_t> queue{origin};
    while (!queue.empty()) {
        const uint64_t node = queue.front();
        queue.pop_front();
        if (node != origin) {
            if (contains(full_slots_, node)) {
                put_near_jump(node, trampoline);
                remove_slot(node);
                write_chain(relay_parent_[node], node, site);
                return true;
            }
            for (uint64_t slot : full_slots_) {
                if (slot == node || !short_jump_reaches(node, slot)) continue;
                put_near_jump(slot, trampoline);
                remove_slot(slot);
                write_chain(node, slot, site);
                return true;
            }
            if (const auto donor = find_donor(node, site, &donor_trampoline)) {
                write_chain(node, place_donor(*donor, donor_trampoline, trampoline), site);
                return true;
            }
        }
        for (uint64_t slot : hop_slots_) {
            // A slot keeps the first parent that reached it, which gives the fewest hops and
            // prevents cycles.
            if (relay_parent_.contains(slot) || !short_jump_reaches(node, slot)) continue;
            relay_parent_[slot] = node;
            queue.push_back(slot);
        }
    }
    return false;
}

// Walks the instructions around `node` from the lowest address up and takes the first span that
// can be moved and whose trampoline can be built. That trampoline already occupies the area on
// return, so the caller must use the donor.
std::optional<RelocationSpan> FunctionPatch::find_donor(uint64_t node,
                                                        const DecodedCodeInstruction& site,
                                                        uint64_t* donor_trampoline) {
    // For node 0x1000 the starts run from 0xF7D to 0x107C, putting the relay between 0xF82 and
    // 0x1081, the exact range of a 2-byte jump there. The clamp to 0 keeps the unsigned
    // subtraction from wrapping.
    const uint64_t low = node >= kDonorBefore ? node - kDonorBefore : 0;
    const uint64_t high = node + kDonorAfter;
    for (auto it = function_.instructions.lower_bound(low);
         it != function_.instructions.end() && it->first <= high; ++it) {
        const RelocationSpan span = forward_span(it->first, kDonorSize);
        // The site's own bytes are needed for its 2-byte jump, so a donor must not cover them.
        if (!span.valid || overlaps(span.start, span.end, site.address, site.end())) continue;
        const bool clashes = std::any_of(patched_.begin(), patched_.end(), [&](const auto& range) {
            return overlaps(span.start, span.end, range.first, range.second);
        });
        if (clashes) continue;
        if (const auto trampoline = BuildTrampoline(module_, span, sites_)) {
            *donor_trampoline = *trampoline;
            return span;
        }
    }
    return std::nullopt;
}

// Turns the donor into a jump to its moved code followed by the relay, and returns the relay's
// address. Execution entering at the donor's start leaves through the first jump and does not run
// into the relay.
uint64_t FunctionPatch::place_donor(const RelocationSpan& donor, uint64_t donor_trampoline,
                                    uint64_t site_trampoline) {
    put_near_jump(donor.start, donor_trampoline);
    const uint64_t relay = donor.start + kNearJumpSize;
    put_near_jump(relay, site_trampoline);
    put_fill(donor.start + kDonorSize, donor.size() - kDonorSize);
    count_protected_and_relocate(donor);
    // What is left behind the two jumps becomes a slot. A 16-byte donor leaves 6 bytes, enough for
    // a 5-byte relay or a hop; a 12-byte donor leaves 2, enough for a hop; 10 or 11 bytes leave no
    // slot.
    if (donor.size() > 14) {
        full_slots_.push_back(donor.start + kDonorSize);
        hop_slots_.push_back(donor.start + kDonorSize);
    } else if (donor.size() >= 12) {
        hop_slots_.push_back(donor.start + kDonorSize);
    }
    return relay;
}

// Writes the route backwards, from the last hop to the site. For site S, hops A and B and relay R,
// the call with from = B and target = R writes B to R, A to B, and finally S to A. When `from` is
// the site itself the loop does not run, so relay_parent_ need not be filled.
void FunctionPatch::write_chain(uint64_t from, uint64_t target, const DecodedCodeInstruction& site) {
    for (uint64_t node = from; node != site.address; node = relay_parent_.at(node)) {
        put_short_jump(node, target);
        remove_slot(node);
        target = node;
    }
    put_short_jump(site.address, target);
    put_fill(site.address + kShortJumpSize, site.length() - kShortJumpSize);
}

} // namespace ks::loader::red_zone
