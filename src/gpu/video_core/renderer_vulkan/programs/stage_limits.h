// The device limits a stage's register values must fit before they go into
// a module: compute workgroup size (as the guest shapes it and as the module
// lays it out) and invocations, shared memory, geometry output vertices and
// invocations, tessellation control points. The guest
// writes these registers; a value beyond the device's limit fails the shader
// (its draw or dispatch is skipped) instead of reaching the driver.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Vulkan {

class Instance;

struct StageLimits {
    static constexpr u32 kNone = std::numeric_limits<u32>::max();
    std::array<u32, 3> max_workgroup_size{kNone, kNone, kNone};
    u32 max_workgroup_invocations = kNone;
    u32 max_shared_memory = kNone;
    u32 max_geometry_output_vertices = kNone;
    u32 max_geometry_invocations = kNone;
    u32 max_patch_control_points = kNone;
};

/// The limits of the device the instance created.
StageLimits DeviceStageLimits(const Instance& instance);

/// What the stage's record asks beyond the limits ("workgroup size 2048x1x1
/// exceeds the device's 1024x1024x64"), or nothing when it fits. A compute
/// group must fit both as the guest shapes it and as the module declares it
/// on the host: one row of all its invocations where `profile`'s subgroups
/// make it run so (workgroup_layout.h).
std::optional<std::string> ExceedsStageLimits(const Shader::RuntimeInfo& runtime,
                                              const Shader::Profile& profile,
                                              const StageLimits& limits);

} // namespace Vulkan
