#pragma once

// Resource patching. Buffers: a binding record in the Info for every buffer
// use discovery listed (equal records merge), the descriptor operand replaced
// by the binding's index, and the (index, offset, scalar offset)
// address replaced by an element address in the unit of the access.

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/resource_discovery.h"

namespace Shader::Optimization {

/// Binding records of one Info.
struct Descriptors {
    BoundedArray<BufferResource, InfoPersistent::MAX_BUFFERS>& buffers;

    /// The index of an equal record (uses merged into it) or of the new one;
    /// a full list fails the shader.
    u32 Add(const BufferResource& record);
};

/// The word of the flattened user data an instruction's result was read
/// from; NO_UD_INDEX (with a warning) for a read that was not flattened.
u16 SharpLocationFromSource(const IR::Inst& inst);

template <size_t N>
SharpFetch<N> ConstructSharpFetch(const SharpReference& sharp);

/// The fetch plan of the descriptor `access` uses; a descriptor read where
/// the user-data gather does not follow (kind None) fails the shader
/// (Gcn::ShaderCodeError naming the access): no binding can stand for it.
template <size_t N>
SharpFetch<N> FollowedSharpFetch(const SharpReference& sharp, const IR::Inst& access);

/// Element address of a buffer access (bytes, or units of 2^s bytes by the
/// access), specialised to the descriptor seen now.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& buffer, u32 stride);

/// Log2 of the address unit of a buffer access (0: bytes).
u32 BufferAddressShift(const IR::Inst& inst, const AmdGpu::Buffer& buffer);

/// A data-share operation rewritten onto the GDS buffer binding (one record
/// per shader); append and consume lose the per-lane offset of their users.
void PatchGlobalDataShareAccess(IR::Inst& inst, Descriptors& descriptors);

/// First sweep of an image operation (image_patching.cpp): its image (and
/// sampler) record, the handle operand replaced by the binding indices
/// (image | sampler << 16); FMask reads and size queries answered by constants.
void PatchImageSharp(const ResourceDiscovery& discovery, Info& info, const Profile& profile);

/// Second sweep: the raw address registers split into the typed operands of
/// the final operation, with the swizzle and number conversion of the view.
void PatchImageArgs(IR::Inst& inst, Info& info);

void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& list, const Profile& profile);

} // namespace Shader::Optimization
