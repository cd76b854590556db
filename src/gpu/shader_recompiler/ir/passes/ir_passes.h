#pragma once

// The IR passes the translation driver runs, in the order it runs them.

#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"

namespace Shader::IR {
class IREmitter;
}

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
/// Folds instructions whose result immediate arguments decide, and pairs of
/// inverse operations; walks `blocks` (a post order) from its end. Throws
/// Gcn::ShaderCodeError for a fold the hardware leaves undefined.
void ConstantPropagationPass(IR::BlockList& blocks);
/// For devices without 64-bit floats: computes every double in single
/// precision and rebuilds the bit-level packing of doubles.
void LowerFp64ToFp32(IR::Program& program);
/// The two words of the double with the same sign, exponent and leading
/// fraction bits as an F32 value.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value);
/// Masked bit counts, class tests and the packed ancillary input as portable IR.
void LowerHardwareIntrinsics(IR::Program& program);
/// Replaces every format buffer access by raw accesses with unpacking or
/// packing, number conversion and swizzle (after resource patching).
void LowerBufferFormatToRaw(IR::Program& program);
/// Records in the Info what the shader uses as a whole; the last pass.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
/// Removes instructions without side effects that nothing live uses.
void DeadCodeEliminationPass(IR::Program& program);

} // namespace Shader::Optimization
