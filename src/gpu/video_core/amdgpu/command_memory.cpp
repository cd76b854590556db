#include "gpu/video_core/amdgpu/command_memory.h"

#include "platform/jump_buffer.h"
#include "runtime/memory/runtime_memory.h"

namespace AmdGpu {
namespace {

constexpr size_t kPageWords = 0x1000 / sizeof(u32);

// The recovery point must belong to a frame that is live when a fault comes
// back, so each guarded read sets its own.
template <typename Body>
[[gnu::noinline]] bool Guarded(Body&& body) {
    KsJmpBuf recovery;
    void* const previous = runtime_get_fault_recover();
    if (ks_setjmp(&recovery) != 0) {
        runtime_set_fault_recover(previous);
        return false;
    }
    runtime_set_fault_recover(&recovery);
    body();
    runtime_set_fault_recover(previous);
    return true;
}

} // namespace

bool ProbeCommandWords(const u32* words, size_t count) {
    if (count == 0) {
        return true;
    }
    return Guarded([words, count] {
        u32 sink = __atomic_load_n(words, __ATOMIC_RELAXED);
        for (size_t at = kPageWords; at < count; at += kPageWords) {
            sink ^= __atomic_load_n(words + at, __ATOMIC_RELAXED);
        }
        sink ^= __atomic_load_n(words + count - 1, __ATOMIC_RELAXED);
        asm volatile("" : : "r"(sink));
    });
}

bool CopyCommandWords(u32* destination, const u32* source, size_t count) {
    return Guarded([=] { std::memcpy(destination, source, count * sizeof(u32)); });
}

} // namespace AmdGpu
