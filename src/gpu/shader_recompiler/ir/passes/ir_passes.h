#pragma once

// The IR passes the translation driver runs, in the order it runs them.

#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"

namespace Shader::Optimization {

/// Turns register, flag, goto-variable and virtual-register reads into SSA
/// values, with phis where control flow joins.
void SsaRewritePass(IR::Program& program);
/// Turns every phi back into register traffic: the tagged register's read, or
/// a new virtual register written at the end of each predecessor.
void LowerPhisToRegsPass(IR::Program& program);
/// After restructuring: carries every value whose definition no longer
/// dominates a use through a new virtual register.
void SsaRepairPass(IR::Program& program);
/// Replaces every format buffer access by raw accesses with unpacking or
/// packing, number conversion and swizzle (after resource patching).
void LowerBufferFormatToRaw(IR::Program& program);
/// Records in the Info what the shader uses as a whole; the last pass.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
/// Removes instructions without side effects that nothing live uses.
void DeadCodeEliminationPass(IR::Program& program);

} // namespace Shader::Optimization
