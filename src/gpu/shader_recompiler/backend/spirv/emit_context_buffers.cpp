// The storage buffers of the emit context: one binding per buffer record of
// the Info, one variable per element type the shader uses it with (u8, u16,
// u32, f32, u64), and the buffers' start offsets from the push data.

#include <array>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/profile.h"

namespace Shader::Backend::SPIRV {
namespace {

// Debug names for the buffers the recompiler knows by role. Null means the type has no fixed name,
// and the caller then builds one from the buffer's index.
const char* SpecialBufferName(BufferType type) {
    switch (type) {
    case BufferType::Flatbuf:
        return "srt_flatbuf";
    case BufferType::BdaPagetable:
        return "bda_pagetable";
    case BufferType::FaultBuffer:
        return "fault_buffer";
    case BufferType::GdsBuffer:
        return "gds_buffer";
    case BufferType::SharedMemory:
        return "ssbo_shmem";
    case BufferType::ClipPlanes:
        return "clip_planes";
    default:
        return nullptr;
    }
}

/// Memory type 3 (dword 3 bits 27-29) of a readable buffer descriptor.
bool IsCoherentDescriptor(const AmdGpu::Buffer& buffer) {
    // Both fields sit in the top of dword 3. With 0x18000000 the upper two bits are 0 and bits
    // 27-29 give 3, so the result is true; with 0x58000000 the upper two bits are 1 and the result
    // is false.
    return (buffer.words[3] >> 30) == 0 && ((buffer.words[3] >> 27) & 7) == 3;
}

} // namespace

// Creates a new variable on each call but shares the types behind it. `index` must be the buffer's
// position in the Info, since the resource is looked up again there, and `size_shift` is the log2
// of the element size in bytes.
EmitContext::BufferView EmitContext::DefineBufferView(const BufferDefinition& definition,
                                                      bool is_written, u32 index,
                                                      Id element_type, u32 size_shift) {
    // Keyed by the element type's id, so u32 and f32 get separate entries despite their equal
    // size. Reusing the entry keeps the layout decorations from being applied to the same type
    // twice.
    auto found = buffer_view_types.find(element_type.value);
    if (found == buffer_view_types.end()) {
        const Id array_type = TypeRuntimeArray(element_type);
        // The stride follows from the shift: 3 gives 8 bytes for u64, 0 gives 1 byte for u8.
        Decorate(array_type, spv::Decoration::ArrayStride, 1u << size_shift);
        const Id struct_type = TypeStructDistinct(std::span<const Id>{&array_type, 1});
        Decorate(struct_type, spv::Decoration::Block);
        MemberName(struct_type, 0, "data");
        MemberDecorate(struct_type, 0, spv::Decoration::Offset, 0u);
        const ViewTypes types{TypePointer(spv::StorageClass::StorageBuffer, struct_type),
                              TypePointer(spv::StorageClass::StorageBuffer, element_type)};
        found = buffer_view_types.emplace(element_type.value, types).first;
    }
    const ViewTypes types = found->second;
    const Id variable = AddGlobalVariable(types.struct_pointer, spv::StorageClass::StorageBuffer);
    // The views of one buffer carry the same set and binding, which is what makes them different
    // typed windows onto the same memory.
    Decorate(variable, spv::Decoration::Binding, definition.binding);
    Decorate(variable, spv::Decoration::DescriptorSet, 0u);
    const BufferResource& buffer = info.buffers[index];
    // The flag covers the whole buffer, so a view that is only read stays writable when the shader
    // writes the buffer through another type. Coherent is considered just for written buffers, and
    // the descriptor is fetched only for guest buffers.
    if (!is_written) {
        Decorate(variable, spv::Decoration::NonWritable);
    } else if (buffer.buffer_type == BufferType::SharedMemory ||
               (buffer.buffer_type == BufferType::Guest &&
                IsCoherentDescriptor(buffer.GetSharp(info)))) {
        Decorate(variable, spv::Decoration::Coherent);
    }
    const char* special = SpecialBufferName(buffer.buffer_type);
    Name(variable, special != nullptr ? std::string{special} : fmt::format("ssbo_{}", index));
    interfaces.push_back(variable);
    return {variable, types.element_pointer};
}

// Walks the Info's records in order and appends one definition for each, so an index into
// `info.buffers` is also valid for `buffers`. Two counters advance: the offset slots for all
// buffers at once, the binding numbers one by one.
void EmitContext::DefineBuffers() {
    // The push data's offset slots are shared by the stages of a pipeline:
    // this stage's buffers take the slots after those of the stages bound
    // before it, as the rasterizer fills them.
    buffer_offset_base = bindings.user_data;
    // Checks the last slot before anything is declared. Base 50 with 6 buffers ends at slot 55 and
    // passes; base 51 with 6 needs slot 56 and throws.
    if (buffer_offset_base + info.buffers.size() > PUSH_BUFFER_INDICES) {
        throw EmitError(fmt::format("Buffer offset slot {} past the push data's {} offsets",
                                    buffer_offset_base + info.buffers.size() - 1,
                                    PUSH_BUFFER_INDICES));
    }
    // Reserves this stage's slots for good. It has to follow the copy into `buffer_offset_base`,
    // which must keep the value from before the increase.
    bindings.user_data += static_cast<u32>(info.buffers.size());
    if (info.uses_buffer_int64_atomics) {
        AddCapability(spv::Capability::Int64Atomics);
    }
    for (u32 index = 0; index < info.buffers.size(); ++index) {
        const BufferResource& buffer = info.buffers[index];
        if (static_cast<u8>(buffer.buffer_type) > MAX_BUFFER_TYPE) {
            throw EmitError(fmt::format("Buffer type {}", static_cast<u32>(buffer.buffer_type)));
        }
        // Remembers where the special buffers landed, so the flat loads and the page lookup can
        // find them without a search.
        switch (buffer.buffer_type) {
        case BufferType::Flatbuf:
            flatbuf_index = index;
            break;
        case BufferType::BdaPagetable:
            bda_pagetable_index = index;
            break;
        case BufferType::FaultBuffer:
            fault_buffer_index = index;
            break;
        default:
            break;
        }
        BufferDefinition definition{};
        // A record takes exactly one binding however many views it gets, and even if it gets none.
        definition.binding = bindings.unified++;
        definition.buffer_type = static_cast<u8>(buffer.buffer_type);
        const IR::Type used = buffer.used_types;
        const bool written = buffer.is_written;
        // Types missing from the mask leave their view at {0, 0}. DefineBufferOffsets,
        // EmitFlatbufferLoad and DefineGetBdaPointer test the variable id for that.
        if (IR::True(used & IR::Type::U64)) {
            definition.u64_view = DefineBufferView(definition, written, index, u64_id, 3);
        }
        if (IR::True(used & IR::Type::U32)) {
            definition.u32_view = DefineBufferView(definition, written, index, U32[1], 2);
        }
        if (IR::True(used & IR::Type::F32)) {
            definition.f32_view = DefineBufferView(definition, written, index, F32[1], 2);
        }
        if (IR::True(used & IR::Type::U16)) {
            // Accessing 16-bit elements in a storage buffer needs a capability of its own, and so
            // do the 8-bit elements below.
            AddCapability(spv::Capability::StorageBuffer16BitAccess);
            definition.u16_view = DefineBufferView(definition, written, index, u16_id, 1);
        }
        if (IR::True(used & IR::Type::U8)) {
            AddCapability(spv::Capability::StorageBuffer8BitAccess);
            definition.u8_view = DefineBufferView(definition, written, index, u8_id, 0);
        }
        buffers.push_back(definition);
    }
}

// Emits loads, so it needs an open block, unlike the declarations above. When it returns early the
// offset ids stay 0.
void EmitContext::DefineBufferOffsets() {
    // A device that binds storage buffers at any dword gets each buffer at its
    // own start; only coarser alignments leave a remainder in the push data.
    if (!profile.needs_buffer_offsets) {
        return;
    }
    for (u32 index = 0; index < buffers.size(); ++index) {
        BufferDefinition& definition = buffers[index];
        // Only guest buffers can start off the device's alignment here; the others keep offset ids
        // of 0.
        if (definition.buffer_type != static_cast<u8>(BufferType::Guest)) {
            continue;
        }
        // Four one-byte offsets share a word. With base 3 and index 6 the slot is 9: word 9 / 4 =
        // 2, and the byte at bit (9 % 4) * 8 = 8.
        const u32 slot = buffer_offset_base + index;
        const Id word = OpLoad(
            U32[1], OpAccessChain(push_u32_pointer, push_data_block,
                                  Constant(U32[1], PUSH_BUFFER_OFFSETS_MEMBER),
                                  Constant(U32[1], slot / 4)));
        definition.offset = Name(OpBitFieldUExtract(U32[1], word, Constant(U32[1], (slot % 4) * 8),
                                                    Constant(U32[1], 8u)),
                                 fmt::format("buf{}_off", index));
        // Converts the byte offset to an element index by shifting: 16 bytes become 8 words, 4
        // dwords or 2 qwords. Only the units that the buffer's views need are emitted.
        const auto shifted = [&](u32 shift, const char* name) {
            return Name(OpShiftRightLogical(U32[1], definition.offset, Constant(U32[1], shift)),
                        fmt::format("buf{}_{}_off", index, name));
        };
        if (definition.u16_view.variable.value != 0) {
            definition.offset_words = shifted(1, "word");
        }
        if (definition.u32_view.variable.value != 0 || definition.f32_view.variable.value != 0) {
            definition.offset_dwords = shifted(2, "dword");
        }
        if (definition.u64_view.variable.value != 0) {
            definition.offset_qwords = shifted(3, "qword");
        }
    }
}

// The access chain first selects member 0, the runtime array in the view's block, and then the
// element, so `index` counts dwords and not bytes.
Id EmitContext::EmitFlatbufferLoad(Id index) {
    // The NO_BUFFER test must stay first: it keeps the second half from indexing the vector with
    // ~0.
    if (flatbuf_index == NO_BUFFER || buffers[flatbuf_index].u32_view.variable.value == 0) {
        throw EmitError("User data read without the flattened user-data buffer");
    }
    const BufferView& view = buffers[flatbuf_index].u32_view;
    return OpLoad(U32[1], OpAccessChain(view.element_pointer, view.variable, u32_zero_value, index));
}

} // namespace Shader::Backend::SPIRV
