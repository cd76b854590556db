// The GPU's bytes behind a buffer cache lookup, for device tests.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/buffer_cache/buffer_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"

namespace ks::test {

/// Copies `size` bytes of the looked-up buffer into `readback` (host-visible,
/// at least `size` long), waits for the GPU and returns them. A lookup that
/// found no buffer fails the test and reads as nothing.
inline std::vector<u8> ReadBackLookup(Vulkan::Runtime& runtime, Vulkan::Scheduler& scheduler,
                                      VideoCore::Buffer& readback,
                                      VideoCore::BufferCache::Result result, u64 size) {
    EXPECT_NE(result.first, nullptr);
    if (result.first == nullptr) {
        return {};
    }
    const vk::BufferCopy copy{result.second, 0, size};
    runtime.CopyBuffer(const_cast<VideoCore::Buffer*>(result.first), &readback, {&copy, 1});
    EXPECT_TRUE(scheduler.Finish());
    readback.Invalidate(0, size);
    return {readback.Mapped().begin(), readback.Mapped().begin() + static_cast<long>(size)};
}

} // namespace ks::test
