// The host device's capabilities as the recompiler sees them. The pipeline
// cache fills one from the Vulkan device, stores it raw (64 bytes) beside its
// caches and trusts the caches only while the stored profile equals the
// current one byte for byte, so the layout below is fixed.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "gpu/shim/types.h"

namespace Shader {

struct Profile {
    static constexpr u32 SPIRV_VERSION_1_6 = 0x00010600;

    u64 device_value = 0;
    u32 max_shared_memory_size = 0;
    u32 spirv_version = SPIRV_VERSION_1_6;
    /// Wave64 handling applies when this is not 64.
    u32 subgroup_size = 0;
    u32 dma_page_bits = 0;

    // Bytes 24-39.
    bool support_int8 = false;
    bool support_int16 = false;
    bool support_int64 = false;
    /// 16-bit float conversions are emitted natively.
    bool supports_fp16 = false;
    /// Without it the translation lowers 64-bit float arithmetic to 32 bits.
    bool supports_fp64 = false;
    bool support_float_controls = false;
    bool support_separate_denorm_behavior = false;
    bool support_separate_rounding_mode = false;
    bool support_fp32_denorm_preserve = false;
    bool support_fp32_denorm_flush = false;
    bool support_fp32_round_to_zero = false;
    bool support_explicit_workgroup_layout = false;
    bool support_legacy_vertex_attributes = false;
    bool support_robust_buffer_access = false;
    bool support_image_atomic_int64 = false;
    bool support_buffer_int64_atomics = false;

    // Bytes 40-45.
    bool support_shared_int64_atomics = false;
    bool support_image_fp32_atomic_min_max = false;
    bool support_shader_clock = false;
    /// Image writes and atomics may take a LOD operand.
    bool supports_image_load_store_lod = false;
    bool support_demote_to_helper = false;
    bool support_primitive_restart = false;

    // Bytes 46-49.
    /// Buffer float min/max atomics access their buffer as F32 (else U32).
    bool supports_buffer_fp32_atomic_min_max = false;
    bool support_buffer_fp32_atomic_add = false;
    bool support_multi_draw_indirect = false;
    bool support_depth_clip_control = false;

    /// Shared memory accessed with several widths needs no rewriting.
    bool supports_shared_memory_aliasing = false;

    // Bytes 51-52: fragment input handling.
    bool supports_fragment_barycentric = false;
    bool needs_manual_interpolation = false;

    // Bytes 53-61.
    bool support_subgroup_ballot = false;
    bool support_subgroup_shuffle = false;
    bool support_subgroup_quad = false;
    /// V_INTERP_P1_F32 is translated only when set.
    bool supports_explicit_vertex_parameter = false;
    /// Shared-memory barriers are inserted where the guest relied on lockstep waves.
    bool needs_lds_barriers = false;
    bool support_vertex_input_dynamic = false;
    /// Render-target exports are converted for the bound target's format.
    bool needs_render_target_fixup = false;
    bool support_workgroup_memory_zero = false;
    bool support_draw_parameters = false;

    u8 reserved[2]{};

    friend bool operator==(const Profile& a, const Profile& b) {
        return std::memcmp(&a, &b, sizeof(Profile)) == 0;
    }
};
static_assert(sizeof(Profile) == 64 && std::is_trivially_copyable_v<Profile>);
static_assert(offsetof(Profile, max_shared_memory_size) == 8);
static_assert(offsetof(Profile, support_int8) == 24);
static_assert(offsetof(Profile, supports_fp16) == 27);
static_assert(offsetof(Profile, supports_fp64) == 28);
static_assert(offsetof(Profile, support_shared_int64_atomics) == 40);
static_assert(offsetof(Profile, supports_image_load_store_lod) == 43);
static_assert(offsetof(Profile, supports_buffer_fp32_atomic_min_max) == 46);
static_assert(offsetof(Profile, supports_shared_memory_aliasing) == 50);
static_assert(offsetof(Profile, supports_fragment_barycentric) == 51);
static_assert(offsetof(Profile, supports_explicit_vertex_parameter) == 56);
static_assert(offsetof(Profile, needs_lds_barriers) == 57);
static_assert(offsetof(Profile, needs_render_target_fixup) == 59);
static_assert(offsetof(Profile, reserved) == 62);

} // namespace Shader
