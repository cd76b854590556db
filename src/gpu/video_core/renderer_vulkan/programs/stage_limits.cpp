/*
 * Copies the device's limits into a plain record and compares a stage's register values with it
 * before translation. The check returns at the first value that does not fit, as a message naming
 * both the value and the limit. Compute groups are tested twice, in the guest's shape and in the
 * shape the host module declares.
 */
#include "gpu/video_core/renderer_vulkan/programs/stage_limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/shader_recompiler/workgroup_layout.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace Vulkan {

// Copies the values out of the instance's properties, so the record can be kept and passed on
// without the instance.
StageLimits DeviceStageLimits(const Instance& instance) {
    const vk::PhysicalDeviceLimits& device = instance.properties.limits;
    StageLimits limits;
    for (u32 i = 0; i < 3; ++i) {
        limits.max_workgroup_size[i] = device.maxComputeWorkGroupSize[i];
    }
    limits.max_workgroup_invocations = device.maxComputeWorkGroupInvocations;
    limits.max_shared_memory = device.maxComputeSharedMemorySize;
    limits.max_geometry_output_vertices = device.maxGeometryOutputVertices;
    limits.max_geometry_invocations = device.maxGeometryShaderInvocations;
    limits.max_patch_control_points = device.maxTessellationPatchSize;
    return limits;
}

std::optional<std::string> ExceedsStageLimits(const Shader::RuntimeInfo& runtime,
                                              const Shader::Profile& profile,
                                              const StageLimits& limits) {
    switch (runtime.stage) {
    case Shader::SwStage::Compute: {
        const auto& size = runtime.cs.workgroup_size;
        const auto& max = limits.max_workgroup_size;
        const u64 invocations = runtime.cs.Invocations();
        // Zero has to be refused separately, because it would pass every "greater than" test
        // below.
        if (invocations == 0) {
            return fmt::format("workgroup size {}x{}x{} is empty", size[0], size[1], size[2]);
        }
        // Takes 64-bit sizes so that a long host row is compared without being cut to 32 bits. The
        // invocation count is the same for both layouts, so after the first call passes only a
        // dimension can fail the second.
        const auto exceeds = [&](const std::array<u64, 3>& layout) {
            return layout[0] > max[0] || layout[1] > max[1] || layout[2] > max[2] ||
                   invocations > limits.max_workgroup_invocations;
        };
        if (exceeds({size[0], size[1], size[2]})) {
            return fmt::format("workgroup size {}x{}x{} exceeds the device's {}x{}x{} ({} "
                               "invocations)",
                               size[0], size[1], size[2], max[0], max[1], max[2],
                               limits.max_workgroup_invocations);
        }
        // The module declares the host's layout, which may be one row.
        const std::array<u64, 3> host = Shader::HostWorkgroupSize(runtime, profile);
        // With a device limit of 1024x1024x64, a 64x32x1 group fits in the guest's shape, but laid
        // out as one row it is 2048x1x1 and fails here.
        if (exceeds(host)) {
            return fmt::format("workgroup size {}x{}x{} runs on the host as one row of {}, "
                               "which exceeds the device's {}x{}x{}",
                               size[0], size[1], size[2], host[0], max[0], max[1], max[2]);
        }
        if (runtime.cs.shared_memory_size > limits.max_shared_memory) {
            return fmt::format("{} bytes of shared memory exceed the device's {}",
                               runtime.cs.shared_memory_size, limits.max_shared_memory);
        }
        return std::nullopt;
    }
    case Shader::SwStage::Geometry:
        if (runtime.gs.output_vertices > limits.max_geometry_output_vertices) {
            return fmt::format("{} geometry output vertices exceed the device's {}",
                               runtime.gs.output_vertices, limits.max_geometry_output_vertices);
        }
        if (runtime.gs.num_invocations > limits.max_geometry_invocations) {
            return fmt::format("{} geometry invocations exceed the device's {}",
                               runtime.gs.num_invocations, limits.max_geometry_invocations);
        }
        return std::nullopt;
    case Shader::SwStage::TessellationControl: {
        // One device limit covers both the incoming and the outgoing patch, so testing the larger
        // count tests both.
        const u32 points = std::max<u32>(runtime.hs_info.num_output_cp, runtime.hs_info.num_input_cp);
        if (points > limits.max_patch_control_points) {
            return fmt::format("{} control points exceed the device's {}", points,
                               limits.max_patch_control_points);
        }
        return std::nullopt;
    }
    // StageLimits holds no limits for the remaining stages, so they pass without a check.
    default:
        return std::nullopt;
    }
}

} // namespace Vulkan
