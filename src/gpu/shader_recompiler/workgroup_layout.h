#pragma once

// How the host lays a compute workgroup out in subgroups. The console's waves
// are runs of 64 consecutive local invocation indices, and on a host whose
// subgroups are narrower the wave-64 lowering takes each host subgroup to be
// a run of consecutive indices as well. Hosts lay a one-row group out that
// way, but some cut each row of a 2D or 3D group into subgroups of its own
// (lavapipe does): a row whose width is no multiple of the subgroup then
// leaves subgroups short and spread over two rows. Such a group runs as one
// row of all its invocations, its local ids computed from the index.

#include <array>

#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader {

inline bool RunsAsOneRow(const RuntimeInfo& runtime_info, const Profile& profile) {
    const auto& size = runtime_info.cs.workgroup_size;
    const u32 subgroup = profile.subgroup_size;
    return subgroup != 0 && subgroup < 64 && size[1] * size[2] > 1 && size[0] % subgroup != 0;
}

/// The workgroup size the host module declares: the guest's, or one row of
/// all its invocations. The device's limits apply to this one.
inline std::array<u64, 3> HostWorkgroupSize(const RuntimeInfo& runtime_info,
                                            const Profile& profile) {
    const auto& size = runtime_info.cs.workgroup_size;
    if (RunsAsOneRow(runtime_info, profile)) {
        return {runtime_info.cs.Invocations(), 1, 1};
    }
    return {size[0], size[1], size[2]};
}

} // namespace Shader
