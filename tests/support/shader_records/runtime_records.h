#pragma once

// Run-time records built from register-like inputs, the way the pipeline
// cache fills them from the register file, and two device profiles.
//
//   const RuntimeInfo cs = ComputeRuntime({.program = {.pgm_rsrc1 = 0x3F}});
//   const Profile profile = LavapipeProfile();

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Testing {

struct ProgramRegisters {
    u32 pgm_rsrc1 = 0;
    u32 pgm_rsrc2 = 0;
};

struct ComputeRegisters {
    ProgramRegisters program{};
    std::array<u32, 3> num_threads{64, 1, 1};
};

struct VertexRegisters {
    ProgramRegisters program{};
    AmdGpu::PrimitiveType primitive = AmdGpu::PrimitiveType::TriangleList;
    u32 step_rate_0 = 0;
    u32 step_rate_1 = 0;
};

struct GeometryRegisters {
    ProgramRegisters program{};
    u32 vgt_gs_instance_cnt = 0;
    u32 max_vert_out = 0;
    AmdGpu::PrimitiveType primitive = AmdGpu::PrimitiveType::TriangleList;
};

struct HullRegisters {
    ProgramRegisters program{};
    u32 ls_hs_config = 0;
    u32 vgt_tf_param = 0;
};

struct DomainRegisters {
    ProgramRegisters program{};
    u32 vgt_tf_param = 0;
};

RuntimeInfo ComputeRuntime(const ComputeRegisters& regs);
RuntimeInfo HullRuntime(const HullRegisters& regs);
RuntimeInfo DomainRuntime(const DomainRegisters& regs);
/// A local stage; its stride is word 0 of the tessellation constants that
/// `info` locates, read through `memory` (false when they cannot be read).
bool LocalRuntime(const ProgramRegisters& regs, const Info& info, const GuestMemoryReader& memory,
                  RuntimeInfo& out);
RuntimeInfo ExportRuntime(const ProgramRegisters& regs, u32 vertex_data_size);
RuntimeInfo VertexRuntime(const VertexRegisters& regs);
RuntimeInfo GeometryRuntime(const GeometryRegisters& regs);
RuntimeInfo FragmentRuntime(const ProgramRegisters& regs);

/// lavapipe as the GPU test bench's device reports it: 8-wide subgroups,
/// fp16 and fp64, 32 KiB of shared memory, no shared-memory aliasing.
Profile LavapipeProfile();

/// A 32-wide device without fp64 and without shared-memory aliasing.
Profile Wave32NoFp64Profile();

} // namespace Shader::Testing
