/*
 * Turns raw shader register words into the runtime description a translation works from. Each
 * register reader shifts and masks bit ranges through one helper and keeps no state, so the order
 * of calls does not matter. The fill functions write only the members they decode and leave the
 * rest of the struct as it was, so the caller starts from a zeroed RuntimeInfo.
 */
#include "gpu/shader_recompiler/runtime_info.h"

#include <cstring>

#include "gpu/shim/assert.h"

namespace Shader {

namespace {
// `count` must stay below 32, since the shift that builds the mask is undefined from there on.
constexpr u32 Field(u32 word, u32 first, u32 count) {
    return (word >> first) & ((1u << count) - 1);
}
} // namespace

std::string_view NameOf(HwStage stage) {
    static constexpr std::array<std::string_view, NUM_HW_STAGES> NAMES{"fs", "vs", "gs", "es",
                                                                       "hs", "ls", "cs"};
    const auto index = static_cast<u32>(stage);
    ASSERT_MSG(index < NUM_HW_STAGES, "Invalid hardware stage {}", index);
    // Tested again so that the table is not read past its end should the assertion return.
    return index < NUM_HW_STAGES ? NAMES[index] : "??";
}

// Gathers scattered fields into one word; bits 8-9 and 24-31 stay zero. A user-data count of 16
// (pgm_rsrc2 = 0x20) lands as 0x100000.
ProgramWord PackProgramWord(u32 pgm_rsrc1, u32 pgm_rsrc2) {
    u32 word = 0;
    word |= Field(pgm_rsrc1, 16, 2);       // fp32 denormals
    word |= Field(pgm_rsrc1, 18, 2) << 2;  // fp64 denormals
    word |= Field(pgm_rsrc1, 12, 2) << 4;  // fp32 rounding
    word |= Field(pgm_rsrc1, 14, 2) << 6;  // fp64 rounding
    word |= Field(pgm_rsrc1, 0, 6) << 10;  // vector registers / 4 - 1
    word |= Field(pgm_rsrc2, 1, 5) << 16;  // user-data registers
    word |= Field(pgm_rsrc1, 24, 2) << 21;
    word |= Field(pgm_rsrc1, 21, 1) << 23;
    return ProgramWord{word};
}

RuntimeInfo::RuntimeInfo() noexcept {
    // Clears padding bytes too, and overrides any default member initializer, as those run before
    // this body.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

RuntimeInfo::RuntimeInfo(SwStage stage_, HwStage hw_stage_) noexcept : RuntimeInfo() {
    stage = stage_;
    hw_stage = hw_stage_;
}

u32 ComputeSharedMemorySize(u32 compute_pgm_rsrc2) {
    return Field(compute_pgm_rsrc2, 15, 9) * 512;
}

std::array<bool, 3> ComputeTgidEnable(u32 compute_pgm_rsrc2) {
    return {Field(compute_pgm_rsrc2, 7, 1) != 0, Field(compute_pgm_rsrc2, 8, 1) != 0,
            Field(compute_pgm_rsrc2, 9, 1) != 0};
}

void FillComputeEntry(HwComputeRuntimeInfo& cs, u32 compute_pgm_rsrc2) {
    cs.shared_memory_size = ComputeSharedMemorySize(compute_pgm_rsrc2);
    cs.tgid_enable = ComputeTgidEnable(compute_pgm_rsrc2);
    cs.tg_size_enable = Field(compute_pgm_rsrc2, 10, 1) != 0;
    cs.scratch_enable = Field(compute_pgm_rsrc2, 0, 1) != 0;
}

// Never returns 0: 0x11 gives 4, while 0x10 (not enabled) and 0x01 (count zero) both give 1.
u32 GeometryInvocations(u32 vgt_gs_instance_cnt) {
    const u32 enable = Field(vgt_gs_instance_cnt, 0, 1);
    const u32 count = Field(vgt_gs_instance_cnt, 2, 7);
    return enable != 0 && count != 0 ? count : 1;
}

bool IsTessEmulatedPrimitive(AmdGpu::PrimitiveType primitive) {
    return primitive == AmdGpu::PrimitiveType::RectList ||
           primitive == AmdGpu::PrimitiveType::QuadList;
}

// For example, ls_hs_config 0xC300 gives 3 input and 3 output control points.
void FillHullConfig(TessControlRuntimeInfo& hs, u32 ls_hs_config, u32 hs_pgm_rsrc2) {
    hs.num_input_cp = static_cast<u8>(Field(ls_hs_config, 8, 6));
    hs.num_output_cp = static_cast<u8>(Field(ls_hs_config, 14, 6));
    hs.offchip_lds_enable = Field(hs_pgm_rsrc2, 6, 1) != 0;
}

void FillTessParams(TessEvalRuntimeInfo& ds, u32 vgt_tf_param) {
    ds.tess_type = static_cast<TessellationType>(Field(vgt_tf_param, 0, 2));
    ds.tess_partitioning = static_cast<u8>(Field(vgt_tf_param, 2, 3));
    ds.tess_topology = static_cast<u8>(Field(vgt_tf_param, 5, 3));
}

} // namespace Shader
