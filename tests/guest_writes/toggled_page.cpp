/*
 * Holds one page of direct memory at a fixed guest address and lets a second thread flip its
 * mapping while the caller uses it. Each remap passes the same offset_, so the same bytes come
 * back. The constructor leaves alias_ null when allocation or the first mapping fails.
 */
#include "toggled_page.h"

#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {

namespace mem = dovo4::runtime::memory;

ToggledPage::ToggledPage(uint64_t address) : address_(address) {
    runtime_memory_reserve();
    if (mem::direct_allocate(0, static_cast<int64_t>(mem::direct_size()), kBytes, kBytes, 0, &offset_) != mem::kOk)
        return;
    MapReadWrite();
    if (runtime_memory_is_mapped(address_, kBytes) == 0) return;
    alias_ = static_cast<unsigned char*>(runtime_memory_backing_pointer(static_cast<uint64_t>(offset_)));
}

ToggledPage::~ToggledPage() {
    // The toggler must be joined before the page goes, or it could map the released offset again.
    StopToggling();
    Unmap();
    if (offset_ >= 0) mem::direct_release(offset_, kBytes);
}

void ToggledPage::MapReadWrite() {
    // direct_map takes the address by pointer, so it gets a copy and address_ stays unchanged.
    uint64_t at = address_;
    mem::direct_map(&at, kBytes, mem::kProtCpuRead | mem::kProtCpuWrite, mem::kMapFixed, offset_, 0);
}

void ToggledPage::MapReadOnly() { mem::kernel_mprotect(address_, kBytes, mem::kProtCpuRead); }

void ToggledPage::Unmap() { mem::direct_unmap(address_, kBytes); }

void ToggledPage::StartToggling() {
    MapReadWrite();
    stop_.store(false);
    toggler_ = std::thread([this] {
        for (uint64_t round = 0; !stop_.load(); ++round) {
            // Gone (or read-only) for a moment, there for a while: each call
            // may meet the page between its check and its copy.
            if (round % 2 == 0) Unmap();
            else MapReadOnly();
            std::this_thread::yield();
            MapReadWrite();
            toggles_.fetch_add(1);
            std::this_thread::yield();
        }
    });
}

void ToggledPage::StopToggling() {
    // Lets the destructor repeat an earlier stop.
    if (!toggler_.joinable()) return;
    stop_.store(true);
    toggler_.join();
    MapReadWrite();
}

} // namespace ks::test
