// The device for benchmarks of GPU work, without the validation layer (its
// cost would swamp what they measure): the driver the test device picks
// (lavapipe unless the caller chose one). Made once per process; a
// benchmark without a device is skipped with the reason.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu_bench/gpu_test.h"

namespace ks::bench {

inline Vulkan::Instance* BenchDevice(benchmark::State& state) {
    static std::unique_ptr<Vulkan::Instance> instance;
    static std::string why_not;
    if (!instance && why_not.empty()) {
        setenv("KS_GPU_LOG", "error", 0);
        if (ks::test::SharedGpuDevice(&why_not) != nullptr) {
            instance = std::make_unique<Vulkan::Instance>(
                Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false,
                false);
        }
    }
    if (!instance) {
        state.SkipWithError(why_not.c_str());
    }
    return instance.get();
}

} // namespace ks::bench
