// Where a shader runs and what the GPU registers give it at draw or dispatch
// time. The pipeline cache builds one RuntimeInfo per compiled stage from the
// register file; a change in any field means a different compiled shader.
#pragma once

#include <array>
#include <string_view>
#include <type_traits>

#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/primitive_type.h"

namespace Shader {

/// The hardware stage a GCN program is bound to.
enum class HwStage : u32 {
    Fragment = 0, // fs
    Vertex = 1,   // vs, also the copy shader's stage
    Geometry = 2, // gs
    Export = 3,   // es: vertex work feeding a geometry shader
    Hull = 4,     // hs
    Local = 5,    // ls: vertex work feeding a hull shader
    Compute = 6,  // cs
};
inline constexpr u32 NUM_HW_STAGES = 7;

/// The logical stage a program implements in the host pipeline.
enum class SwStage : u32 {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};
inline constexpr u32 NUM_SW_STAGES = 6;

/// "fs", "vs", "gs", "es", "hs", "ls", "cs".
std::string_view NameOf(HwStage stage);

/// The packed word of a program's resource registers (see PackProgramWord).
struct ProgramWord {
    u32 raw = 0;

    u32 FpDenormMode32() const {
        return raw & 3;
    }
    u32 FpDenormMode64() const {
        return (raw >> 2) & 3;
    }
    u32 FpRoundMode32() const {
        return (raw >> 4) & 3;
    }
    u32 FpRoundMode64() const {
        return (raw >> 6) & 3;
    }
    /// Vector registers the program allocates: (register field + 1) * 4, 4 to 256.
    u32 NumVgprs() const {
        return (((raw >> 10) & 0x3F) + 1) * 4;
    }
    u32 NumUserSgprs() const {
        return (raw >> 16) & 0x1F;
    }
    /// Vertex-type stages: how many vector registers after the vertex index
    /// the hardware loads (0 to 3).
    u32 VertexInputVgprCount() const {
        return (raw >> 21) & 3;
    }
    /// Float clamping of results saturates (NaN becomes 0).
    bool Dx10Clamp() const {
        return ((raw >> 23) & 1) != 0;
    }
};

/// The packed word from a stage's two program resource registers: the float
/// denormal and rounding modes, the vector-register field as it stands (the
/// same for every stage), the user-data register count and three more bits.
ProgramWord PackProgramWord(u32 pgm_rsrc1, u32 pgm_rsrc2);

/// Fields of the vertex-grouping and hull registers as the stages store them.
enum class TessellationType : u32 { Isoline = 0, Triangle = 1, Quad = 2 };

struct VertexRuntimeInfo {
    u32 step_rate_0;
    u32 step_rate_1;
    u16 base_vertex_sh_offset;
    u16 base_instance_sh_offset;
    u8 draw_state;
    bool tess_emulated_prim;

    /// Draw-state bit: the host's vertex and instance indices carry the draw's
    /// base, which the shader must take out.
    static constexpr u8 DRAW_STATE_TAKE_OUT_BASE = 1;
    bool TakesOutBase() const {
        return (draw_state & DRAW_STATE_TAKE_OUT_BASE) != 0;
    }
};

struct TessControlRuntimeInfo {
    u32 output_cp_stride;
    u8 num_input_cp;
    u8 num_output_cp; ///< the hull's thread count
    TessellationType tess_type;
    bool offchip_lds_enable;
    u32 input_cp_stride;
    u32 hs_output_base;

    /// A hull stage that passes its patch through: output base 0, the local
    /// stage's stride equal to the output control-point stride and one
    /// thread. Each host invocation then copies its input control point to
    /// the output of the same index. The one rule the IR passes and the back
    /// end both follow.
    bool IsPassThrough() const {
        return hs_output_base == 0 && input_cp_stride == output_cp_stride && num_output_cp == 1;
    }
    /// The control points the hull stage outputs (OutputVertices and the size
    /// of its output array): the input ones for a pass-through hull (3 for a
    /// triangle patch), else its thread count.
    u32 OutputControlPoints() const {
        return IsPassThrough() ? num_input_cp : num_output_cp;
    }
};

struct TessEvalRuntimeInfo {
    u32 output_cp_stride;
    TessellationType tess_type;
    u8 tess_topology;
    u8 tess_partitioning;
};

/// One exported output component of a vertex-type stage.
enum class Output : u8 {
    None = 0,
    ClipDist0,
    ClipDist1,
    ClipDist2,
    ClipDist3,
    ClipDist4,
    ClipDist5,
    ClipDist6,
    ClipDist7,
    CullDist0,
    CullDist1,
    CullDist2,
    CullDist3,
    CullDist4,
    CullDist5,
    CullDist6,
    CullDist7,
    PointSize,
    RenderTargetIndex,
    ViewportIndex,
};
using OutputMap = std::array<Output, 4>;

struct HwFragmentRuntimeInfo {
    /// Bits of the packed flag word.
    static constexpr u32 DEPTH_EXPORT_FORMAT_MASK = 0xF;
    static constexpr u32 SAMPLE_COUNT_SHIFT = 4;
    /// The front-face input is the integer 1 or 0 (else the float 1.0 or -1.0).
    static constexpr u32 FRONT_FACE_ALL_BITS = 1u << 16;
    static constexpr u32 CLIP_DISTANCE_EMULATION = 1u << 18;
    /// Depth and stencil tests run before the shader (DB_SHADER_CONTROL bit 12).
    static constexpr u32 DEPTH_BEFORE_SHADER = 1u << 19;

    u32 input_ena;
    u32 input_addr;
    u8 num_inputs;
    /// Per parameter: bits 0-5 offset (bit 5: no vertex data, default value),
    /// bit 6 flat, bits 7-8 the default value's row.
    std::array<u16, 32> inputs;
    /// The bound render targets as the pipeline cache describes them.
    std::array<std::array<u8, 8>, 8> color_buffers;
    u32 flags;

    u32 SampleCount() const {
        return (flags >> SAMPLE_COUNT_SHIFT) & 0xFF;
    }
    bool DepthBeforeShader() const {
        return (flags & DEPTH_BEFORE_SHADER) != 0;
    }
};

struct HwVertexRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, 3> outputs;
    /// The guest's depth range is -w..w and the pipeline cannot say so:
    /// the shader moves depth to 0..w.
    bool convert_depth_range;
    /// Positions are screen coordinates (clipping off, or rectangle lists):
    /// the shader maps them to clip space through the viewport push data.
    bool convert_to_clip_space;
    u8 ucp_mask;
};

struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, 3> outputs;
    u32 num_invocations;
    u32 output_vertices;
    u32 in_vertex_data_size;
    u32 out_vertex_data_size;
    AmdGpu::PrimitiveType in_primitive;
    std::array<u8, 4> out_primitive;
    u32 mode;
    u64 vs_copy;
    u32 vs_copy_size;
    u64 vs_copy_hash;
};

struct HwExportRuntimeInfo {
    u32 vertex_data_size;
};

struct HwLocalRuntimeInfo {
    u32 ls_stride;
};

/// A compute program's entry state from its resource register 2. After the
/// user data the hardware loads, in this order and each only when enabled:
/// the workgroup ids x, y and z (TGID_X/Y/Z_EN, bits 7-9), the wave's place
/// in its group (TG_SIZE_EN, bit 10) and the wave's scratch offset
/// (SCRATCH_EN, bit 0). The vector registers hold the local ids x, y and z.
struct HwComputeRuntimeInfo {
    u32 shared_memory_size;
    std::array<u32, 3> workgroup_size;
    std::array<bool, 3> tgid_enable;
    bool tg_size_enable;
    bool scratch_enable;

    u64 Invocations() const {
        return u64{workgroup_size[0]} * workgroup_size[1] * workgroup_size[2];
    }
};

/// Built zeroed, then the parts of its stages filled; only the logical part
/// of `stage` and the hardware part of `hw_stage` are meaningful.
struct RuntimeInfo {
    SwStage stage{};
    HwStage hw_stage{};
    ProgramWord program_word{};
    union {
        VertexRuntimeInfo vs_info;
        TessControlRuntimeInfo hs_info;
        TessEvalRuntimeInfo ds_info;
    };
    union {
        HwFragmentRuntimeInfo fs;
        HwVertexRuntimeInfo vs;
        HwGeometryRuntimeInfo gs;
        HwExportRuntimeInfo es;
        HwLocalRuntimeInfo ls;
        HwComputeRuntimeInfo cs;
    };

    RuntimeInfo() noexcept;
    RuntimeInfo(SwStage stage, HwStage hw_stage) noexcept;
};
static_assert(std::is_trivially_copyable_v<RuntimeInfo>);

// Register fields as the stages' parts store them; the pipeline cache calls
// these when it fills a RuntimeInfo from the register file.

/// Compute shared memory in bytes from program resource register 2 (512-byte units).
u32 ComputeSharedMemorySize(u32 compute_pgm_rsrc2);

/// The workgroup-id dimensions passed to a compute program (register 2 bits 7-9).
std::array<bool, 3> ComputeTgidEnable(u32 compute_pgm_rsrc2);

/// The compute entry state of program resource register 2: shared memory,
/// the workgroup-id dimensions, TG_SIZE_EN (bit 10) and SCRATCH_EN (bit 0).
/// The other fields load no register: the local-id count (TIDIG_COMP_CNT,
/// bits 11-12; the prologue writes all three local ids, which the hardware
/// leaves undefined where it loads none), the trap and exception enables
/// (bits 6, 13-14, 24-30: they only steer a trap handler, which the host
/// has none of).
void FillComputeEntry(HwComputeRuntimeInfo& cs, u32 compute_pgm_rsrc2);

/// Geometry invocations from the instance-count register: 1 when the count
/// field (bits 2-8) or the enable bit (bit 0) is 0.
u32 GeometryInvocations(u32 vgt_gs_instance_cnt);

/// Rectangle and quad lists are drawn through an emulating tessellation stage.
bool IsTessEmulatedPrimitive(AmdGpu::PrimitiveType primitive);

/// The hull stage's control-point counts from the LS/HS configuration
/// register (input bits 8-13, output bits 14-19) and its off-chip LDS flag
/// from program resource register 2 (bit 6).
void FillHullConfig(TessControlRuntimeInfo& hs, u32 ls_hs_config, u32 hs_pgm_rsrc2);

/// Type (bits 0-1), partitioning (bits 2-4) and topology (bits 5-7) of the
/// tessellation-factor parameter register.
void FillTessParams(TessEvalRuntimeInfo& ds, u32 vgt_tf_param);

} // namespace Shader
