/*
 * Counts changes to guest memory per address bucket, so a reader can tell whether a range changed
 * since it last looked. A change adds to the fine and coarse words of its range when it begins and
 * again when it ends, and both calls need the same address and size for the busy counts to return
 * to zero. Readers sum the epochs of one level and take 0 as no usable answer.
 */
#include "gpu/video_core/buffer_cache/clean_buckets.h"

namespace VideoCore {

namespace {

constexpr u64 kBusyOne = 1;
constexpr u64 kEpochOne = u64{1} << 16;
constexpr u64 kBusyMask = 0xFFFF;

// Indices come in unwrapped: fine buckets 1023 to 1024 touch words 1023 and 0. A range of n or
// more buckets adds once per word, so aliases cannot pile up in the 16-bit busy count.
template <typename Words>
void AddToWords(Words& words, u64 first, u64 last, u64 value) noexcept {
    const u64 n = words.size();
    if (last - first + 1 >= n) {
        for (auto& word : words) {
            word.fetch_add(value, std::memory_order_acq_rel);
        }
        return;
    }
    for (u64 i = first; i <= last; ++i) {
        words[i % n].fetch_add(value, std::memory_order_acq_rel);
    }
}

template <typename Words>
u64 SumEpochs(const Words& words, u64 first, u64 count) noexcept {
    const u64 n = words.size();
    u64 sum = 0;
    for (u64 i = 0; i < count; ++i) {
        const u64 word = words[(first + i) % n].load(std::memory_order_acquire);
        // Epochs start at 2, which leaves 0 free to mean busy.
        if ((word & kBusyMask) != 0) {
            return 0;
        }
        sum += word >> 16;
    }
    return sum;
}

template <typename Words>
bool AnyBusy(const Words& words, u64 first, u64 count) noexcept {
    const u64 n = words.size();
    for (u64 i = 0; i < count; ++i) {
        if ((words[(first + i) % n].load(std::memory_order_acquire) & kBusyMask) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

CleanBuckets::CleanBuckets() noexcept {
    for (auto& word : fine) {
        word.store(kInitial, std::memory_order_relaxed);
    }
    for (auto& word : coarse) {
        word.store(kInitial, std::memory_order_relaxed);
    }
}

void CleanBuckets::AddOverRange(u64 address, u64 size, u64 value) noexcept {
    if (size == 0) {
        return;
    }
    // Clamps an end past the address space: 0xFFFFFFFFFFFFF000 with size 0x2000 ends at ~0.
    const u64 last = size - 1 > ~u64{0} - address ? ~u64{0} : address + size - 1;
    AddToWords(fine, address >> BucketSpan::kFineBits, last >> BucketSpan::kFineBits, value);
    AddToWords(coarse, address >> BucketSpan::kCoarseBits, last >> BucketSpan::kCoarseBits,
               value);
}

void CleanBuckets::BeginChange(u64 address, u64 size) noexcept {
    AddOverRange(address, size, kEpochOne + kBusyOne);
}

// A word at 0x20000 becomes 0x30001 on begin and 0x40000 here.
void CleanBuckets::EndChange(u64 address, u64 size) noexcept {
    // Epoch + 1 and busy - 1 in one addition.
    AddOverRange(address, size, kEpochOne - kBusyOne);
}

// Busy counts stay untouched, so open brackets still balance.
void CleanBuckets::RaiseAll() noexcept {
    for (auto& word : fine) {
        word.fetch_add(kEpochOne, std::memory_order_acq_rel);
    }
    for (auto& word : coarse) {
        word.fetch_add(kEpochOne, std::memory_order_acq_rel);
    }
}

u64 CleanBuckets::ReadEpochSlow(const BucketSpan& span) const noexcept {
    if (span.count == 0) {
        return 0;
    }
    const u64 sum = span.coarse ? SumEpochs(coarse, span.first, span.count)
                                : SumEpochs(fine, span.first, span.count);
    if (sum == 0 || span.count == 1) {
        return sum;
    }
    // A bracket may open on a word the first pass already summed, hence the second look.
    const bool busy = span.coarse ? AnyBusy(coarse, span.first, span.count)
                                  : AnyBusy(fine, span.first, span.count);
    return busy ? 0 : sum;
}

} // namespace VideoCore
