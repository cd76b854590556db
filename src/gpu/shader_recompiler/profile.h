// The host device's capabilities as the recompiler sees them. The pipeline
// cache fills one from the Vulkan device, stores it raw (64 bytes) beside its
// caches and trusts the caches only while the stored profile equals the
// current one byte for byte, so the layout below is fixed: a change of it is
// a change of the stored format.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "gpu/shim/types.h"

namespace Shader {

struct Profile {
    static constexpr u32 SPIRV_VERSION_1_6 = 0x00010600;

    /// The device's maximum viewport (maxViewportDimensions).
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 max_shared_memory_size = 0;
    u32 spirv_version = SPIRV_VERSION_1_6;
    /// Wave64 handling applies when this is not 64.
    u32 subgroup_size = 0;
    u32 dma_page_bits = 0;

    // Bytes 24-39: types and float controls.
    bool supports_int8 = false;
    bool supports_int16 = false;
    bool supports_int64 = false;
    /// 16-bit float conversions are emitted natively.
    bool supports_fp16 = false;
    /// Without it the translation lowers 64-bit float arithmetic to 32 bits.
    bool supports_fp64 = false;
    /// 16/64-bit floats may take other denormal (rounding) modes than 32-bit ones.
    bool supports_separate_denorm_behavior = false;
    bool supports_separate_rounding_mode = false;
    bool supports_fp16_denorm_preserve = false;
    bool supports_fp16_denorm_flush = false;
    bool supports_fp16_round_to_zero = false;
    bool supports_fp32_denorm_preserve = false;
    bool supports_fp32_denorm_flush = false;
    bool supports_fp32_round_to_zero = false;
    bool supports_fp64_denorm_preserve = false;
    bool supports_fp64_denorm_flush = false;
    bool supports_fp64_round_to_zero = false;

    // Bytes 40-45.
    bool supports_fp16_signed_zero_nan_preserve = false;
    bool supports_fp32_signed_zero_nan_preserve = false;
    bool supports_fp64_signed_zero_nan_preserve = false;
    /// Image writes and atomics may take a LOD operand.
    bool supports_image_load_store_lod = false;
    bool supports_gcn_shader = false;
    bool supports_trinary_minmax = false;

    // Bytes 46-49.
    /// Buffer float min/max atomics access their buffer as F32 (else U32).
    bool supports_buffer_fp32_atomic_min_max = false;
    bool supports_image_fp32_atomic_min_max = false;
    bool supports_buffer_int64_atomics = false;
    bool supports_shared_int64_atomics = false;

    /// Workgroup memory may be declared with an explicit layout (16-bit
    /// access included): shared memory accessed with several widths needs
    /// no rewriting.
    bool supports_shared_memory_aliasing = false;

    // Bytes 51-52: fragment input handling.
    bool supports_amd_shader_explicit_vertex_parameter = false;
    bool supports_fragment_shader_barycentric = false;

    // Bytes 53-61.
    bool supports_shader_clock = false;
    /// Integer clamps become a minimum and a maximum.
    bool emulate_integer_clamp = false;
    /// Fragment coordinates have a lower-left origin.
    bool lower_left_origin_mode = false;
    /// Interpolation is done in the shader from per-vertex values;
    /// V_INTERP_P1_F32 is translated only when set.
    bool barycentric_manual_interpolation = false;
    /// The host cannot run a 64-lane wave in lockstep: shared-memory
    /// barriers are inserted where the guest relied on it.
    bool needs_lds_barriers = false;
    /// Buffers are bound at aligned offsets; the remainder travels in the push data.
    bool needs_buffer_offsets = false;
    /// Render-target exports are biased for the bound target's format.
    bool driver_is_29 = false;
    /// Clip distances travel as an attribute instead of the built-in.
    bool clip_distance_via_attribute = false;
    bool supports_shader_stencil_export = false;

    u8 reserved[2]{};

    friend bool operator==(const Profile& a, const Profile& b) {
        return std::memcmp(&a, &b, sizeof(Profile)) == 0;
    }
};
static_assert(sizeof(Profile) == 64 && std::is_trivially_copyable_v<Profile>);
static_assert(offsetof(Profile, max_shared_memory_size) == 8);
static_assert(offsetof(Profile, dma_page_bits) == 20);
static_assert(offsetof(Profile, supports_int8) == 24);
static_assert(offsetof(Profile, supports_fp16) == 27);
static_assert(offsetof(Profile, supports_fp64) == 28);
static_assert(offsetof(Profile, supports_fp64_round_to_zero) == 39);
static_assert(offsetof(Profile, supports_fp16_signed_zero_nan_preserve) == 40);
static_assert(offsetof(Profile, supports_image_load_store_lod) == 43);
static_assert(offsetof(Profile, supports_buffer_fp32_atomic_min_max) == 46);
static_assert(offsetof(Profile, supports_shared_memory_aliasing) == 50);
static_assert(offsetof(Profile, supports_amd_shader_explicit_vertex_parameter) == 51);
static_assert(offsetof(Profile, supports_fragment_shader_barycentric) == 52);
static_assert(offsetof(Profile, barycentric_manual_interpolation) == 56);
static_assert(offsetof(Profile, needs_lds_barriers) == 57);
static_assert(offsetof(Profile, driver_is_29) == 59);
static_assert(offsetof(Profile, supports_shader_stencil_export) == 61);
static_assert(offsetof(Profile, reserved) == 62);

} // namespace Shader
