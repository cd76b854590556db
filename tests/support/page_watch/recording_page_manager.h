// A page manager whose protections are recorded instead of applied, over an
// owner that reports every range as GPU-mapped.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gpu/video_core/page_manager/page_manager.h"

namespace ks::test {

struct ProtectCall {
    u64 address;
    u64 size;
    Core::MemoryPermission permission;
    bool operator==(const ProtectCall&) const = default;
};

class AllMappedOwner : public VideoCore::PageManagerOwner {
public:
    bool IsMapped(u64, u64) const override { return all_mapped; }
    void ForEachMappedRangeInRange(u64 address, u64 size,
                                   const std::function<void(u64, u64)>& fn) const override {
        fn(address, size);
    }
    bool InvalidateMemory(u64, u64, bool) override { return false; }
    bool ReadMemory(u64, u64, bool) override { return false; }
    pthread_t GetGpuCommandProcessorThread() const override { return pthread_t{}; }
    bool all_mapped = true;
};

/// An owner whose GPU mapping is the one range [base, base + length); what
/// faults in it do is the subclass's.
class FixedRangeOwner : public VideoCore::PageManagerOwner {
public:
    FixedRangeOwner(u64 base_, u64 length_) : base{base_}, length{length_} {}
    bool IsMapped(u64 address, u64 size) const override {
        return address >= base && size <= length && address - base <= length - size;
    }
    void ForEachMappedRangeInRange(u64 address, u64 size,
                                   const std::function<void(u64, u64)>& fn) const override {
        const u64 start = std::max(address, base);
        const u64 end = std::min(address + size, base + length);
        if (start < end) fn(start, end - start);
    }
    bool ReadMemory(u64, u64, bool) override { return false; }

    const u64 base;
    const u64 length;
};

class RecordingImpl : public VideoCore::PageManager::Impl {
public:
    bool Protect(u64 address, u64 size, Core::MemoryPermission permission) override {
        std::scoped_lock lock{mutex};
        calls.push_back({address, size, permission});
        return !refuse;
    }
    std::mutex mutex;
    std::vector<ProtectCall> calls;
    bool refuse = false;
};

/// Owner, recording implementation and page manager in one object.
struct RecordingPageManager {
    RecordingPageManager() {
        auto owned = std::make_unique<RecordingImpl>();
        impl = owned.get();
        manager = std::make_unique<VideoCore::PageManager>(owner, std::move(owned));
    }
    std::vector<ProtectCall> TakeCalls() {
        std::scoped_lock lock{impl->mutex};
        return std::exchange(impl->calls, {});
    }

    AllMappedOwner owner;
    RecordingImpl* impl = nullptr;
    std::unique_ptr<VideoCore::PageManager> manager;
};

} // namespace ks::test
