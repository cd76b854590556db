/*
 * Builds the RuntimeInfo for each shader stage from raw register values, and two fixed device
 * profiles. The stage builders start from Make, which sets the stage pair and the packed program
 * word, and then fill just the part of the record that belongs to their stage. Decoding is mostly
 * left to the recompiler's own helpers, so tests and recompiler share it.
 */
#include "shader_records/runtime_records.h"

namespace Shader::Testing {

namespace {
// Fields other than the stages and the program word keep what the RuntimeInfo constructor gives
// them.
RuntimeInfo Make(SwStage stage, HwStage hw_stage, const ProgramRegisters& regs) {
    RuntimeInfo info{stage, hw_stage};
    info.program_word = PackProgramWord(regs.pgm_rsrc1, regs.pgm_rsrc2);
    return info;
}
} // namespace

RuntimeInfo ComputeRuntime(const ComputeRegisters& regs) {
    RuntimeInfo info = Make(SwStage::Compute, HwStage::Compute, regs.program);
    info.cs.workgroup_size = regs.num_threads;
    FillComputeEntry(info.cs, regs.program.pgm_rsrc2);
    return info;
}

RuntimeInfo HullRuntime(const HullRegisters& regs) {
    RuntimeInfo info = Make(SwStage::TessellationControl, HwStage::Hull, regs.program);
    FillHullConfig(info.hs_info, regs.ls_hs_config, regs.program.pgm_rsrc2);
    // The low two bits pick the type, so 0x2E gives 2. FillHullConfig is not passed this register,
    // hence the separate step.
    info.hs_info.tess_type = static_cast<TessellationType>(regs.vgt_tf_param & 3);
    return info;
}

RuntimeInfo DomainRuntime(const DomainRegisters& regs) {
    // A domain shader runs on the vertex hardware stage.
    RuntimeInfo info = Make(SwStage::TessellationEval, HwStage::Vertex, regs.program);
    FillTessParams(info.ds_info, regs.vgt_tf_param);
    return info;
}

bool LocalRuntime(const ProgramRegisters& regs, const Info& shader, const GuestMemoryReader& memory,
                  RuntimeInfo& out) {
    // The output is replaced before the constants are read. After a false return it therefore
    // holds a valid stage and program word, but no stride from memory.
    out = Make(SwStage::Vertex, HwStage::Local, regs);
    TessellationDataConstantBuffer constants{};
    if (!shader.ReadTessConstantBuffer(memory, constants)) {
        return false;
    }
    out.ls.ls_stride = constants.ls_stride;
    return true;
}

RuntimeInfo ExportRuntime(const ProgramRegisters& regs, u32 vertex_data_size) {
    RuntimeInfo info = Make(SwStage::Vertex, HwStage::Export, regs);
    info.es.vertex_data_size = vertex_data_size;
    return info;
}

RuntimeInfo VertexRuntime(const VertexRegisters& regs) {
    RuntimeInfo info = Make(SwStage::Vertex, HwStage::Vertex, regs.program);
    info.vs_info.step_rate_0 = regs.step_rate_0;
    info.vs_info.step_rate_1 = regs.step_rate_1;
    info.vs_info.tess_emulated_prim = IsTessEmulatedPrimitive(regs.primitive);
    return info;
}

RuntimeInfo GeometryRuntime(const GeometryRegisters& regs) {
    RuntimeInfo info = Make(SwStage::Geometry, HwStage::Geometry, regs.program);
    info.gs.num_invocations = GeometryInvocations(regs.vgt_gs_instance_cnt);
    // The low eleven bits are kept: 0x1004 becomes 4.
    info.gs.output_vertices = regs.max_vert_out & 0x7FF;
    info.gs.in_primitive = regs.primitive;
    return info;
}

RuntimeInfo FragmentRuntime(const ProgramRegisters& regs) {
    RuntimeInfo info = Make(SwStage::Fragment, HwStage::Fragment, regs);
    // Puts a sample count of one in the flags; the other flag bits are zero.
    info.fs.flags = 1u << HwFragmentRuntimeInfo::SAMPLE_COUNT_SHIFT;
    return info;
}

// Limits and features not assigned here keep the defaults of Profile, so a new Profile field needs
// a decision here if its default does not suit this device.
Profile LavapipeProfile() {
    Profile profile{};
    profile.max_viewport_width = 16384;
    profile.max_viewport_height = 16384;
    profile.max_shared_memory_size = 32768;
    profile.subgroup_size = 8;
    profile.supports_fp16 = true;
    profile.supports_fp64 = true;
    profile.supports_shared_memory_aliasing = false; // no explicit workgroup layouts
    profile.needs_lds_barriers = true;           // 8-lane subgroups hold no 64-lane wave
    profile.supports_int8 = true;
    profile.supports_int16 = true;
    profile.supports_int64 = true;
    profile.supports_buffer_int64_atomics = true;
    profile.supports_shared_int64_atomics = true;
    // Float controls: independent modes, signed zero/inf/NaN kept at every
    // width, neither denormal mode nor rounding to zero.
    profile.supports_separate_denorm_behavior = true;
    profile.supports_separate_rounding_mode = true;
    profile.supports_fp16_signed_zero_nan_preserve = true;
    profile.supports_fp32_signed_zero_nan_preserve = true;
    profile.supports_fp64_signed_zero_nan_preserve = true;
    profile.needs_buffer_offsets = true; // storage buffers align to 16 bytes
    profile.supports_shader_stencil_export = true;
    return profile;
}

// Differs from LavapipeProfile in wave width, shared memory size and fp64. Viewport limits,
// integer features and float controls stay at the Profile defaults.
Profile Wave32NoFp64Profile() {
    Profile profile{};
    profile.max_shared_memory_size = 65536;
    profile.subgroup_size = 32;
    profile.supports_fp16 = true;
    profile.supports_fp64 = false;
    profile.supports_shared_memory_aliasing = false;
    return profile;
}

} // namespace Shader::Testing
