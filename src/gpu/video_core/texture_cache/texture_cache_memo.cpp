// The lookup memo of texture bindings: 1024 sets of 4 ways keyed by the
// descriptor, its binding and view flags, in front of FindImage. Entries are
// invalidated by the guest range of images registered or unregistered over
// them (or all at once by a generation move off the command thread).
#include <algorithm>
#include <cstring>

#include "gpu/video_core/skipcache/framework.h"
#include "gpu/video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// The shift leaves the top 10 bits of a 64-bit hash, so a set index lies in 0 to 1023; it has to
// change together with the number of sets.
constexpr u32 kMemoSetShift = 54;
constexpr u32 kFindImage = static_cast<u32>(Skipcache::CacheId::FindImage);
// The framework's miss reasons of the memo.
constexpr s32 kMissCold = 0;
constexpr s32 kMissKey = 1;
// CountMemo subtracts kMissGen from this code and from kMissView to index one counter array (slots
// 0 and 1), so the two must stay consecutive.
constexpr s32 kMissGen = 2;
constexpr s32 kMissView = 3;
constexpr s32 kMissVeto = 4;
// While learning, 511 lookups in a row skip the memo, then the 512th and the 63 after it run
// through it: 64 memoized lookups out of 575.
constexpr u32 kLearningBurst = 64;
constexpr u32 kLearningSkips = 512;

// The binding is left out of the hash, so one descriptor used at several bindings competes for the
// four ways of a single set. The set comes from the high bits, where the multiplications have
// mixed the most input.
u32 MemoSetOf(const AmdGpu::Image& tsharp, u8 key_bits) {
    u64 q[4];
    std::memcpy(q, tsharp.words.data(), sizeof(q));
    const u64 mixed = (q[0] ^ key_bits) * 0x9E3779B97F4A7C15ull + q[1] * 0xC2B2AE3D27D4EB4Full +
                      (q[2] ^ q[3]) * 0x165667B19E3779F9ull;
    return static_cast<u32>(mixed >> kMemoSetShift);
}

// The hash only picks a set, so all descriptor words are compared here, along with the binding and
// flags the hash may have merged.
bool SameKey(const TextureCache::FindImageMemoEntry& entry, const AmdGpu::Image& tsharp,
             u8 binding, u8 key_bits) {
    return entry.binding == binding && entry.key_bits == key_bits &&
           std::memcmp(entry.tsharp.words.data(), tsharp.words.data(), sizeof(tsharp.words)) == 0;
}

bool SameView(const ImageViewInfo& a, const ImageViewInfo& b) {
    return a == b;
}

// Index 0xFFFF means no entry: FindTextureSlow and RecordBindNoop then leave the memo alone.
void ForgetMemo(TextureCache::ImageDesc& desc) {
    desc.memo_view = vk::ImageView{};
    desc.memo_backing = 0;
    desc.memo_index = 0xFFFF;
    desc.bind_noop_stamp = 0;
    desc.bind_layout = 0;
}

} // namespace

// Gives the half-open range of 4 KiB pages the bytes touch, never an empty one. Address 0x1FFF
// with size 2 gives {1, 3}; address 0x1000 with size 0 still gives {1, 2}. Addresses too high for
// a 32-bit page number share the last page, 0xFFFFFFFE, so they overlap each other rather than
// being missed.
TextureCache::MemoRange TextureCache::MemoRangeOf(u64 address, u64 size) {
    const u32 first = address > 0xFFFFFFFDFFFull ? 0xFFFFFFFEu : static_cast<u32>(address >> 12);
    const u64 end_page = (address + size + (size == 0 ? 1 : 0) + 4095) >> 12;
    const u64 end = std::min<u64>(std::max<u64>(end_page, u64{first} + 1), 0xFFFFFFFFu);
    return {first, static_cast<u32>(end)};
}

// No entry is touched: each keeps its old generation and fails the comparison at its next lookup.
// That makes the atomic increment enough for threads that must not write the table.
void TextureCache::BumpMemoGeneration() {
    memo_generation.fetch_add(1, std::memory_order_acq_rel);
    ++memo_stats.whole_bumps;
}

void TextureCache::InvalidateMemoForRange(u64 address, u64 size) {
    // Without this setting fills record no page ranges, so a walk would have nothing to match
    // against.
    if (!settings.findimg_trust_gen) {
        BumpMemoGeneration();
        return;
    }
    // The table and its ranges are plain memory used by lookups, so only the command thread walks
    // them. Other threads pay with the loss of every entry instead.
    if (std::this_thread::get_id() == command_thread) {
        InvalidateMemoRange(address, size);
    } else {
        BumpMemoGeneration();
    }
}

// Walks the whole table, as entries are placed by descriptor hash and not by address. A range can
// outlast its entry (a failed verification clears only the valid flag), hence the separate test
// before counting.
void TextureCache::InvalidateMemoRange(u64 address, u64 size) {
    const MemoRange range = MemoRangeOf(address, size);
    ++memo_stats.range_walks;
    for (u32 i = 0; i < kMemoEntries; ++i) {
        MemoRange& entry_range = memo_ranges[i];
        if (entry_range.first < range.end && range.first < entry_range.end) {
            if (memo[i].valid) {
                ++memo_stats.range_invalidated;
            }
            memo[i].valid = 0;
            entry_range = {};
        }
    }
}

// Answers from the memo when an entry matches and is current; otherwise the slow path runs
// FindImage and may refill the chosen way. The caller's hint carries the entry index from one
// lookup to the next.
Common::SlotId TextureCache::FindImageMemoized(ImageDesc& desc, const AmdGpu::Image& tsharp,
                                               u16* hint) {
    const MemoState state = EffectiveMemoState();
    bool run = state == MemoState::Enabled;
    if (state == MemoState::Learning) {
        if (learning_burst > 0) {
            --learning_burst;
            run = true;
        } else if (++learning_skips >= kLearningSkips) {
            learning_skips = 0;
            learning_burst = kLearningBurst - 1;
            run = true;
        }
    }
    if (!run) {
        ForgetMemo(desc);
        return GateTsharp(tsharp) ? FindImage(desc) : Common::SlotId{};
    }
    CountMemo(&MemoStats::eligible);
    // Read before any lookup work, so that the slow path can tell whether the generation moved
    // while FindImage ran.
    const u64 generation = settings.findimg_trust_gen ? MemoGeneration() : global_generation.load();
    const u8 binding = static_cast<u8>(desc.binding);
    const u8 key_bits = static_cast<u8>(u32{desc.is_depth} + 2 * u32{desc.is_array});

    s32 found = -1;
    if (hint) {
        ++memo_stats.hinted;
        if (*hint == 0xFFFF) {
            // The hinted entry may have been refilled for another descriptor since, so its key is
            // compared in full before it is used.
            ++memo_stats.hint_none;
        } else if (*hint < kMemoEntries && memo[*hint].valid &&
                   SameKey(memo[*hint], tsharp, binding, key_bits)) {
            ++memo_stats.hint_hits;
            found = *hint;
        }
    }
    if (found < 0) {
        const u32 set = MemoSetOf(tsharp, key_bits);
        for (u32 way = 0; way < kMemoWays; ++way) {
            // Ways of a set lie side by side: set 5 owns entries 20 to 23.
            const u32 index = set * kMemoWays + way;
            if (memo[index].valid && SameKey(memo[index], tsharp, binding, key_bits)) {
                found = static_cast<s32>(index);
                break;
            }
        }
    }
    const bool had_view = desc.view_ready;
    bool hit = false;
    u32 index = 0;
    if (found >= 0) {
        index = static_cast<u32>(found);
        FindImageMemoEntry& entry = memo[index];
        // A caller that already has its view gets no memo hit, and the slow path is told not to
        // fill, so an entry's view always comes from FindImage.
        if (had_view) {
            CountMemo(&MemoStats::view, kMissView);
        } else if (entry.generation != generation) {
            // In trusted mode a valid entry of the current generation is enough, because
            // invalidation by range clears the valid flag. Otherwise the slot may have been given
            // to another image, so its uid and registration are checked as well.
            CountMemo(&MemoStats::gen, kMissGen);
        } else if (settings.findimg_trust_gen ||
                   (slot_images.IsValid(entry.image_id) &&
                    slot_images[entry.image_id].uid == entry.image_uid &&
                    (FlagsOf(slot_images[entry.image_id]) & Registered))) {
            hit = true;
        } else {
            CountMemo(&MemoStats::veto, kMissVeto);
        }
        entry.lru = ++memo_clock;
    } else {
        // Victim: the first invalid way, else the least recently used.
        const u32 set = MemoSetOf(tsharp, key_bits);
        // A full set gives up its smallest lru; on a tie the lower way goes. The miss counts as
        // cold if a way was free and as a key miss if all four were taken.
        u32 victim = 0;
        bool cold = false;
        for (u32 way = 0; way < kMemoWays; ++way) {
            if (!memo[set * kMemoWays + way].valid) {
                victim = way;
                cold = true;
                break;
            }
            if (memo[set * kMemoWays + way].lru < memo[set * kMemoWays + victim].lru) {
                victim = way;
            }
        }
        CountMemo(cold ? &MemoStats::cold : &MemoStats::key, cold ? kMissCold : kMissKey);
        index = set * kMemoWays + victim;
    }
    if (hint) {
        *hint = static_cast<u16>(index);
    }
    // ShouldVerify is asked only for a hit outside ValidateOnly mode, where every hit is sampled
    // anyway.
    const bool sampled = hit && framework != nullptr &&
                         (framework->GetMode() == Skipcache::Mode::ValidateOnly ||
                          framework->ShouldVerify(kFindImage));
    const bool verify = hit && (memo_verify_next || (state == MemoState::Enabled && sampled));
    // A hit while learning does not return here: it goes through FindImage and, unless it is being
    // verified, rewrites its entry.
    if (hit && !verify && state == MemoState::Enabled) {
        CountMemo(&MemoStats::hits);
        ++memo_stats.way_hits[index % kMemoWays];
        FindImageMemoEntry& entry = memo[index];
        // Trusted mode stamps the image once per entry and collector tick, sparing repeated hits
        // the access to the image; otherwise every hit stamps it.
        if (!settings.findimg_trust_gen || entry.gc_tick != collector_tick) {
            entry.gc_tick = collector_tick;
            StampImage(slot_images[entry.image_id]);
        }
        desc.view_info = entry.view_info;
        desc.view_ready = true;
        if (settings.texture_view_memo) {
            desc.memo_view = entry.view;
            desc.memo_backing = entry.backing;
            desc.memo_index = static_cast<u16>(index);
            desc.bind_noop_stamp = entry.bind_noop_stamp;
            desc.bind_layout = entry.bind_layout;
        } else {
            desc.memo_index = static_cast<u16>(index);
        }
        return entry.image_id;
    }
    // One-shot flag: verify has already taken its value, and any lookup that reaches the slow path
    // clears it.
    memo_verify_next = false;
    return FindImageMemoizedSlow(desc, tsharp, index, found >= 0, verify, !had_view && !verify,
                                 generation);
}

// The returned image always comes from FindImage; the entry is only compared with it or rewritten
// from it. A descriptor refused by GateTsharp gives an empty id and leaves the entry as it was.
Common::SlotId TextureCache::FindImageMemoizedSlow(ImageDesc& desc, const AmdGpu::Image& tsharp,
                                                   u32 index, bool key_matched, bool verify,
                                                   bool fill, u64 generation) {
    ForgetMemo(desc);
    if (!GateTsharp(tsharp)) {
        return {};
    }
    if (settings.texture_view_memo) {
        desc.memo_index = static_cast<u16>(index);
    }
    const Common::SlotId result = FindImage(desc);
    FindImageMemoEntry& entry = memo[index];
    if (verify) {
        if (EffectiveMemoState() != MemoState::Learning) {
            const u64 current =
                settings.findimg_trust_gen ? MemoGeneration() : global_generation.load();
            if (result != entry.image_id || !SameView(desc.view_info, entry.view_info)) {
                ++memo_stats.veto;
                if (framework != nullptr) {
                    // A mismatch counts as a divergence only if the entry is still valid and
                    // current. If it was invalidated during FindImage, the comparison proves
                    // nothing and is recorded as aborted.
                    if (entry.valid && entry.generation == current) {
                        framework->RecordDivergence(kFindImage,
                                                    "memoized image id or view rebase mismatch");
                    } else {
                        framework->RecordVerifyAborted(kFindImage, "memo entry changed");
                    }
                }
                entry.valid = 0;
            } else if (framework != nullptr) {
                framework->RecordVerifyClean(kFindImage, "memoized image");
            }
        }
        return result;
    }
    // Failed lookups are not remembered, so they run in full each time.
    if (!fill || !result) {
        return result;
    }
    if (!key_matched && entry.valid) {
        ++memo_stats.evictions;
    }
    // The entry stays invalid while it is rewritten and becomes valid only after the generation
    // check below.
    entry.valid = 0;
    entry.tsharp = tsharp;
    entry.binding = static_cast<u8>(desc.binding);
    entry.key_bits = static_cast<u8>(u32{desc.is_depth} + 2 * u32{desc.is_array});
    entry.image_id = result;
    entry.gc_tick = 0;
    entry.view_info = desc.view_info;
    entry.view = vk::ImageView{};
    entry.backing = 0;
    entry.bind_noop_stamp = 0;
    entry.bind_layout = 0;
    entry.image_uid = slot_images[result].uid;
    entry.generation = generation;
    const ImageInfo& info = slot_images[result].info;
    const u64 current = settings.findimg_trust_gen ? MemoGeneration() : global_generation.load();
    if (settings.findimg_trust_gen) {
        // The range starts at the first resident level: with guest_size 0x5000 and
        // first_mip_offset 0x1000 it covers 0x4000 bytes. An offset at or past the size leaves one
        // page.
        memo_ranges[index] =
            MemoRangeOf(info.guest_address + info.first_mip_offset,
                        info.guest_size > info.first_mip_offset
                            ? info.guest_size - info.first_mip_offset
                            : 0);
    }
    // If the generation moved since the lookup began, the result may already be stale, so the
    // entry stays invalid.
    if (generation == current) {
        entry.valid = 1;
        CountMemo(&MemoStats::fills);
    }
    entry.lru = ++memo_clock;
    return result;
}

// The index in a description can outlive the entry it named, so key, image and view are all
// compared before the entry is written.
bool TextureCache::MemoEntryMatches(const FindImageMemoEntry& entry, const ImageDesc& desc,
                                    Common::SlotId id) const {
    return entry.valid && entry.image_id == id &&
           SameKey(entry, desc.tsharp, static_cast<u8>(desc.binding),
                   static_cast<u8>(u32{desc.is_depth} + 2 * u32{desc.is_array})) &&
           SameView(entry.view_info, desc.view_info);
}

u64 TextureCache::BackingIdentity(const Image& image) {
    return image.backing != nullptr
               ? reinterpret_cast<u64>(static_cast<VkImage>(image.backing->image.image))
               : 0;
}

vk::ImageView TextureCache::FindTextureSlow(Image& image, Common::SlotId id,
                                            const ImageDesc& desc) {
    // This comes first because it can switch the image's backing, and both the view and the
    // backing identity below must belong to the final one.
    host.EnsureNativeSamples(image);
    const vk::ImageView view = image.FindViewHandle(desc.view_info);
    if (desc.memo_index >= kMemoEntries) {
        return view;
    }
    ++memo_stats.view_slow;
    FindImageMemoEntry& entry = memo[desc.memo_index];
    if (!MemoEntryMatches(entry, desc, id)) {
        return view;
    }
    const u64 backing = BackingIdentity(image);
    // A different handle is a divergence only on the same backing; after a change of backing the
    // new view simply replaces the old.
    if (entry.view && entry.backing == backing && entry.view != view) {
        // The remembered handle is not the image's own: drop the entry.
        ++memo_stats.view_divergences;
        if (framework != nullptr) {
            framework->RecordDivergence(kFindImage, "memoized view handle mismatch");
        }
        entry.valid = 0;
        return view;
    }
    entry.view = view;
    entry.backing = backing;
    // The recorded bind stamp belonged to the earlier view, so it is dropped until RecordBindNoop
    // sets it again.
    entry.bind_noop_stamp = 0;
    ++memo_stats.view_writes;
    return view;
}

// Remembers whether binding this view in this layout needs no state change. It depends on
// FindTextureSlow having stored the current backing in the entry; otherwise nothing is recorded.
void TextureCache::RecordBindNoop(Common::SlotId id, const ImageDesc& desc,
                                  vk::ImageLayout layout) {
    if (!settings.texture_view_memo || desc.memo_index >= kMemoEntries || !id) {
        return;
    }
    FindImageMemoEntry& entry = memo[desc.memo_index];
    Image& image = slot_images[id];
    if (!MemoEntryMatches(entry, desc, id) || image.backing == nullptr ||
        entry.backing != BackingIdentity(image)) {
        return;
    }
    const Image::BackingImage& b = *image.backing;
    const u64 range = desc.view_info.range.Pack();
    // A whole-image or zero range also covers this view, but only while no subresource has a state
    // of its own.
    const bool range_matches =
        b.noop_range == range ||
        ((b.noop_range == kWholeImageRangeKey || b.noop_range == 0) &&
         b.subresource_states.empty());
    constexpr vk::PipelineStageFlags2 kShaderStages =
        vk::PipelineStageFlagBits2::eAllGraphics | vk::PipelineStageFlagBits2::eComputeShader;
    // The stamps must be equal: once the backing's state has moved on, the earlier no-op says
    // nothing about it.
    const bool noop = range_matches && b.noop_stamp == b.state_stamp && b.noop_layout == layout &&
                      b.noop_access == vk::AccessFlagBits2::eShaderRead &&
                      b.noop_stage == kShaderStages;
    entry.bind_noop_stamp = noop ? b.noop_stamp : 0;
    entry.bind_layout = static_cast<u32>(b.state.layout);
    ++memo_stats.noop_records;
    if (!noop) {
        ++memo_stats.noop_zero;
    }
}

// With a framework attached, its mode and cache state replace memo_state altogether, and its Off
// mode wins over any cache state.
TextureCache::MemoState TextureCache::EffectiveMemoState() const {
    if (framework == nullptr) {
        return memo_state;
    }
    if (framework->GetMode() == Skipcache::Mode::Off) {
        return MemoState::Off;
    }
    switch (framework->Cache(kFindImage).state.load(std::memory_order_relaxed)) {
    case Skipcache::CacheState::Learning:
        return MemoState::Learning;
    case Skipcache::CacheState::Shadow:
    case Skipcache::CacheState::Enabled:
        // Shadow: every hit is verified (ValidateOnly sampling above).
        return MemoState::Enabled;
    case Skipcache::CacheState::Quarantined:
        return MemoState::Quarantined;
    case Skipcache::CacheState::Off:
        break;
    }
    return MemoState::Off;
}

// Eligible lookups, hits and fills are recognised by which member is passed, misses by their code;
// without a framework only the memo's own statistics move.
void TextureCache::CountMemo(u64 MemoStats::*counter, s32 miss) {
    ++(memo_stats.*counter);
    if (framework == nullptr) {
        return;
    }
    Skipcache::CacheRecord& record = framework->Cache(kFindImage);
    Skipcache::CacheCounters& c = record.counters;
    if (counter == &MemoStats::eligible) {
        ++c.eligible;
    } else if (counter == &MemoStats::hits) {
        ++c.hits;
    } else if (counter == &MemoStats::fills) {
        ++c.populated;
        record.verify_next = 1; // the next hit of a new entry is verified
    } else if (miss == kMissCold) {
        ++c.cold;
    } else if (miss == kMissKey) {
        ++c.key;
    } else if (miss == kMissGen || miss == kMissView) {
        ++c.gen[static_cast<size_t>(miss - kMissGen)];
    } else if (miss == kMissVeto) {
        ++c.veto[0];
    }
}

// Outside trusted mode entries are compared with this generation, so raising it makes every
// existing entry miss.
void TextureCache::RaiseTextureGeneration() {
    ++global_generation;
    if (framework != nullptr) {
        framework->global_texture_generation.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace VideoCore
