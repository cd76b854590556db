#pragma once

// The passes that fit a compute shader's shared memory (LDS) to the host:
// barriers where the guest relied on a lock-step 64-lane wave, one element
// width where the host cannot alias, a storage buffer where it does not fit.

#include <unordered_set>

#include "gpu/shader_recompiler/ir/abstract_syntax_list.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

/// Shared loads, writes and atomics (LDS and GDS alike).
bool IsSharedMemoryInst(IR::Opcode op);
/// The widths the program's shared accesses use (U16, U32, U64).
IR::Type CalculateSharedMemoryTypes(IR::Program& program);
/// U64 when the program has a 64-bit shared atomic, else Void.
IR::Type CalculateSpecialSharedAtomicTypes(IR::Program& program);

/// Without aliasing shared views: 16-bit accesses as 32-bit ones, and 64-bit
/// loads and writes as word pairs unless a 64-bit atomic needs that view.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);
/// Moves all shared memory into a storage buffer (type SharedMemory), one
/// slice of `shared_memory_size` bytes per workgroup, when it and the scratch
/// words the wave-64 lowering may place after it (MostWaveScratchBytes) are
/// above the host's limit, or it is still of several widths the host cannot
/// alias. Throws
/// Gcn::ShaderCodeError when no binding is left or an access has no buffer form.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile);

/// Whether `value` may differ between the invocations of a workgroup, by
/// the lane uniformity rule (IsLaneDependent) with the blocks where lanes of
/// other paths meet.
bool IsDivergent(const IR::Value& value, const std::unordered_set<const IR::Block*>& joins = {});
/// Orders shared reads after writes (and writes after reads) within a block.
void EmitBarrierInBlock(IR::Block* block, bool subgroup);
/// Inserts the barriers a lock-step 64-lane wave made unneeded on the guest,
/// first rebuilding per-lane code whose accesses of shared memory, or of
/// buffers it both stores and reads, meet to run in the group's lock step
/// (new blocks come from `pools`). Throws Gcn::ShaderCodeError, naming the
/// access, for such accesses that meet under per-lane control flow some
/// lanes return from, in a group whose waves the host runs as several
/// subgroups.
void SharedMemoryBarrierPass(IR::Program& program, Pools& pools, const RuntimeInfo& runtime_info,
                             const Profile& profile);

} // namespace Shader::Optimization
