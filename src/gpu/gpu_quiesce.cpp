// What the memory emulation calls before it changes mappings: wait until the
// GPU is idle or blocked in a wait on guest memory, then drain the stream
// copies that read guest memory.
#include <pthread.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/gpu_library.h"
#include "gpu/shim/front/gpu_objects.h"

extern "C" void ksgpu_wait_idle() {
    AmdGpu::LiverpoolInterface* command_processor = Libraries::GnmDriver::liverpool.get();
    if (command_processor == nullptr) {
        return;
    }
    const pthread_t gpu_thread = Core::MemoryManager::gpu_thread_token_.load();
    if (pthread_equal(pthread_self(), gpu_thread) != 0) {
        return;
    }
    // Unmapping memory waits for the work that may read it, not for a GPU
    // blocked on a guest word: that word may be written by the very thread
    // that unmaps, once its unmap returns.
    command_processor->WaitGpuIdleOrBlockedOnMemory();
}
KS_GPU_DH_ALIAS(wait_idle);

extern "C" void ksgpu_drain_stream_copies() {
    if (const auto drain = Core::MemoryManager::s_unmap_drain.load(std::memory_order_acquire)) {
        drain(0, ~0ull);
    }
}
KS_GPU_DH_ALIAS(drain_stream_copies);
