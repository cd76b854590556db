/*
 * Decides whether a compiled shader permutation fits a wanted run-time record, and hashes such
 * records for lookup. SameSwInfo and SameHwInfo each pick one part of the record by the wanted
 * stage and compare only that part. Neither compares the stage fields or the program word, so
 * callers have to match those separately. HashRuntimeInfo works on raw bytes and is therefore
 * stricter than the comparisons.
 */
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_compare.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <xxhash.h>

namespace Vulkan {

namespace {

using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

// Any padding in T takes part as well, so records that differ only there count as different.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// All three vectors are compared, even those past the count, which relies on unused ones having
// been cleared when the record was built.
bool SameOutputs(u32 count_a, const std::array<Shader::OutputMap, 3>& a, u32 count_b,
                 const std::array<Shader::OutputMap, 3>& b) {
    return count_a == count_b && a == b;
}

// Each size must belong to the member that SameSwInfo reads for the same stage, since
// HashRuntimeInfo takes that many bytes from the start of the logical part. Zero means the stage
// has no such part.
size_t SwPartSize(SwStage stage) {
    switch (stage) {
    case SwStage::TessellationControl:
        return sizeof(Shader::TessControlRuntimeInfo);
    case SwStage::TessellationEval:
        return sizeof(Shader::TessEvalRuntimeInfo);
    case SwStage::Vertex:
        return sizeof(Shader::VertexRuntimeInfo);
    default:
        return 0;
    }
}

size_t HwPartSize(HwStage stage) {
    switch (stage) {
    case HwStage::Fragment:
        return sizeof(Shader::HwFragmentRuntimeInfo);
    case HwStage::Vertex:
        return sizeof(Shader::HwVertexRuntimeInfo);
    case HwStage::Geometry:
        return sizeof(Shader::HwGeometryRuntimeInfo);
    case HwStage::Export:
        return sizeof(Shader::HwExportRuntimeInfo);
    case HwStage::Local:
        return sizeof(Shader::HwLocalRuntimeInfo);
    case HwStage::Compute:
        return sizeof(Shader::HwComputeRuntimeInfo);
    default:
        return 0;
    }
}

} // namespace

bool SameSwInfo(const RuntimeInfo& wanted, const RuntimeInfo& compiled) {
    switch (wanted.stage) {
    case SwStage::TessellationControl:
        return SameBytes(wanted.hs_info, compiled.hs_info);
    case SwStage::TessellationEval:
        return SameBytes(wanted.ds_info, compiled.ds_info);
    case SwStage::Vertex: {
        const auto& a = wanted.vs_info;
        const auto& b = compiled.vs_info;
        return a.step_rate_0 == b.step_rate_0 && a.step_rate_1 == b.step_rate_1 &&
               a.base_vertex_sh_offset == b.base_vertex_sh_offset &&
               a.base_instance_sh_offset == b.base_instance_sh_offset &&
               a.draw_state == b.draw_state && a.tess_emulated_prim == b.tess_emulated_prim;
    }
    default:
        return true;
    }
}

bool SameHwInfo(const RuntimeInfo& wanted, const RuntimeInfo& compiled) {
    switch (wanted.hw_stage) {
    case HwStage::Fragment: {
        const auto& a = wanted.fs;
        const auto& b = compiled.fs;
        // The masks keep register bits outside the compared range from forcing a new permutation:
        // 16 bits for the two input words, 20 for the flags that FillFragment packs.
        if ((a.input_ena & 0xFFFF) != (b.input_ena & 0xFFFF) ||
            (a.input_addr & 0xFFFF) != (b.input_addr & 0xFFFF) || a.num_inputs != b.num_inputs ||
            (a.flags & 0xFFFFF) != (b.flags & 0xFFFFF) || a.color_buffers != b.color_buffers) {
            return false;
        }
        // The count is a 6-bit register field; only 32 inputs exist.
        const u32 count = std::min<u32>(a.num_inputs, static_cast<u32>(a.inputs.size()));
        for (u32 i = 0; i < count; ++i) {
            if ((a.inputs[i] & 0x1FF) != (b.inputs[i] & 0x1FF)) {
                return false;
            }
        }
        return true;
    }
    case HwStage::Vertex: {
        const auto& a = wanted.vs;
        const auto& b = compiled.vs;
        return SameOutputs(a.num_outputs, a.outputs, b.num_outputs, b.outputs) &&
               a.convert_depth_range == b.convert_depth_range &&
               a.convert_to_clip_space == b.convert_to_clip_space && a.ucp_mask == b.ucp_mask;
    }
    case HwStage::Geometry: {
        const auto& a = wanted.gs;
        const auto& b = compiled.gs;
        // The copy shader is matched by hash, not by address, so identical code loaded elsewhere
        // still fits.
        return SameOutputs(a.num_outputs, a.outputs, b.num_outputs, b.outputs) &&
               a.num_invocations == b.num_invocations && a.output_vertices == b.output_vertices &&
               a.in_primitive == b.in_primitive && a.out_primitive == b.out_primitive &&
               a.vs_copy_hash == b.vs_copy_hash;
    }
    case HwStage::Export:
        return wanted.es.vertex_data_size == compiled.es.vertex_data_size;
    case HwStage::Local:
        return wanted.ls.ls_stride == compiled.ls.ls_stride;
    // Argument order matters here: a wanted 16 KiB fits a module compiled for 32 KiB, but not the
    // other way round.
    case HwStage::Compute: {
        const auto& a = wanted.cs;
        const auto& b = compiled.cs;
        // The module's shared arrays are sized from the allocation.
        return a.workgroup_size == b.workgroup_size && a.tgid_enable == b.tgid_enable &&
               a.tg_size_enable == b.tg_size_enable && a.scratch_enable == b.scratch_enable &&
               a.shared_memory_size <= b.shared_memory_size;
    }
    case HwStage::Hull:
    default:
        return true;
    }
}

// Records that SameHwInfo accepts can still hash differently, for example two compute records with
// unequal shared memory sizes. A differing hash therefore does not prove that a new module is
// needed.
u64 HashRuntimeInfo(const RuntimeInfo& info) {
    const auto* bytes = reinterpret_cast<const u8*>(&info);
    const size_t sw_offset = offsetof(RuntimeInfo, vs_info);
    const size_t hw_offset = offsetof(RuntimeInfo, fs);
    const u64 x = XXH3_64bits(bytes, sw_offset);
    const u64 y = XXH3_64bits(bytes + sw_offset, SwPartSize(info.stage));
    const u64 z = XXH3_64bits(bytes + hw_offset, HwPartSize(info.hw_stage));
    // Different multipliers keep equal logical and hardware hashes from cancelling out in the XOR,
    // and make it matter which part a value came from. Both are odd, so the multiplication loses
    // no bits.
    return x ^ (y * 0x9E3779B97F4A7C15ull) ^ (z * 0xC2B2AE3D27D4EB4Full);
}

} // namespace Vulkan
