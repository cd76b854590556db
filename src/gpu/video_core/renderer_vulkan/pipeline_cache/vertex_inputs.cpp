/*
 * Turns the attributes of a fetch subroutine into Vulkan vertex input. ReadVertexBuffer makes the
 * descriptor of one attribute, VertexFormatOf picks its format, and EntryOf joins that with stride
 * and rate for the two FillVertexInputs forms. FillVertexFormats goes straight from descriptor to
 * format for the pipeline key, and ResolveVertexFetch runs it when vertex input is not dynamic. An
 * attribute's index serves as its location, its binding and its place in the key, so descriptors
 * must stay in attribute order.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"

#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/liverpool_formats.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/pipeline_source.h"

namespace Vulkan {

namespace {

/// The attribute's per-binding facts, shared by both description forms.
struct VertexInputEntry {
    vk::Format format;
    u32 stride;
    bool per_instance;
    u32 divisor;
};

// With instance_data 2 and step_rate_1 4 the divisor is 4. With instance_data 3 the entry is still
// per instance, but its divisor is 1.
VertexInputEntry EntryOf(const Shader::Gcn::VertexAttribute& attribute,
                         const AmdGpu::Buffer& vsharp, u32 step_rate_0, u32 step_rate_1) {
    return {VertexFormatOf(vsharp), vsharp.Stride(), attribute.instance_data != 0,
            VertexDivisor(attribute.instance_data, step_rate_0, step_rate_1)};
}

/// Calls `emit` with each attribute's entry; false (nothing emitted) when the
/// V#s do not match the attributes or the lists would pass 32.
template <typename Form, typename Emit>
bool ForEachEntry(const Shader::Gcn::FetchShaderData& fetch,
                  std::span<const AmdGpu::Buffer> vsharps, u32 step_rate_0, u32 step_rate_1,
                  const VertexInputs<Form>& out, Emit&& emit) {
    // Both tests run before the first emit, so a refusal leaves the lists as they were. Entries
    // already in `out` count towards the 32.
    if (vsharps.size() != fetch.attributes.size() ||
        out.bindings.size() + vsharps.size() > kMaxVertexBindings) {
        return false;
    }
    for (u32 i = 0; i < vsharps.size(); ++i) {
        emit(i, EntryOf(fetch.attributes[i], vsharps[i], step_rate_0, step_rate_1));
    }
    return true;
}

} // namespace

AmdGpu::Buffer ReadVertexBuffer(const Shader::Gcn::VertexAttribute& attribute,
                                const Shader::Info& info, const Shader::GuestMemoryReader* memory) {
    AmdGpu::Buffer vsharp{};
    if (!info.ReadDescriptorWords(attribute.sgpr_base, attribute.dword_offset, memory,
                                  vsharp.words)) {
        vsharp = AmdGpu::Buffer::Null();
    }
    // A data format of 0 keeps the formats of the V# itself. Otherwise the load's data format goes
    // into the 4 bits from bit 15 and its number format into the 3 bits from bit 12. This also
    // applies to the null V# put in after a failed read.
    if (attribute.data_format != 0) {
        AmdGpu::detail::SetBits(vsharp.words[3], 15, 4, attribute.data_format);
        AmdGpu::detail::SetBits(vsharp.words[3], 12, 3, attribute.num_format);
    }
    // The mask makes a sum past the top of the base field wrap around, so it cannot spill into the
    // other fields of the descriptor.
    vsharp.SetBaseAddress((vsharp.BaseAddress() + attribute.inst_offset) &
                          AmdGpu::BASE_ADDRESS_MASK);
    return vsharp;
}

bool ReadVertexBuffers(const Shader::Gcn::FetchShaderData& fetch, const Shader::Info& info,
                       const Shader::GuestMemoryReader* memory, VertexBufferList& out) {
    // The room left is tested before anything is added: with 30 entries held, 3 attributes exceed
    // the 2 free places and the list stays as it was.
    if (fetch.attributes.size() > kMaxVertexBindings - out.size()) {
        return false;
    }
    for (const Shader::Gcn::VertexAttribute& attribute : fetch.attributes) {
        out.push_back(ReadVertexBuffer(attribute, info, memory));
    }
    return true;
}

vk::Format VertexFormatOf(const AmdGpu::Buffer& vsharp) {
    const u32 data = static_cast<u32>(vsharp.GetDataFmt());
    const u32 number = static_cast<u32>(vsharp.GetNumberFmt());
    // This table is indexed by number format first and takes the data format as stored, before
    // VertexDataFormat swaps it.
    const auto remapped = static_cast<AmdGpu::NumberFormat>(
        AmdGpu::detail::kRemapNumberFormatLut[number * AmdGpu::NUM_DATA_FORMATS + data]);
    const u32 read_as = VertexDataFormat(data);
    // Here the data format comes first, as vertex input reads it: a stored 8 looks up row 9. The
    // range tests keep the index inside the table, and a pair outside it takes the fallback below.
    const vk::Format format =
        read_as < AmdGpu::NUM_DATA_FORMATS && static_cast<u32>(remapped) < AmdGpu::NUM_NUMBER_FORMATS
            ? LiverpoolToVK::surface_format_table[read_as * AmdGpu::NUM_NUMBER_FORMATS +
                                                  static_cast<u32>(remapped)]
            : vk::Format::eUndefined;
    if (format != vk::Format::eUndefined) {
        return format;
    }
    // The fallback follows the remapped number format, so integer attributes stay integer.
    // Normalized and scaled ones read as floats.
    switch (remapped) {
    case AmdGpu::NumberFormat::Uint:
        return vk::Format::eR32G32B32A32Uint;
    case AmdGpu::NumberFormat::Sint:
        return vk::Format::eR32G32B32A32Sint;
    default:
        return vk::Format::eR32G32B32A32Sfloat;
    }
}

bool FillVertexInputs(const Shader::Gcn::FetchShaderData& fetch,
                      std::span<const AmdGpu::Buffer> vsharps, u32 step_rate_0, u32 step_rate_1,
                      VertexInputs<VertexInput1>& out) {
    return ForEachEntry(fetch, vsharps, step_rate_0, step_rate_1, out,
                        [&out](u32 i, const VertexInputEntry& entry) {
        // The offset is 0 because ReadVertexBuffer has already added the load's byte offset to the
        // buffer's base address.
        out.attributes.push_back({.location = i, .binding = i,
                                  .format = static_cast<VkFormat>(entry.format), .offset = 0});
        out.bindings.push_back({.binding = i, .stride = entry.stride,
                                .inputRate = entry.per_instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                : VK_VERTEX_INPUT_RATE_VERTEX});
        // Per-vertex bindings get no entry, so this list can be shorter than `bindings`, and its
        // entries are matched by binding number, not by position.
        if (entry.per_instance) {
            out.divisors.push_back({.binding = i, .divisor = entry.divisor});
        }
    });
}

bool FillVertexInputs(const Shader::Gcn::FetchShaderData& fetch,
                      std::span<const AmdGpu::Buffer> vsharps, u32 step_rate_0, u32 step_rate_1,
                      VertexInputs<VertexInput2>& out) {
    return ForEachEntry(fetch, vsharps, step_rate_0, step_rate_1, out,
                        [&out](u32 i, const VertexInputEntry& entry) {
        // In this form the divisor sits in each binding, with 1 for per-vertex ones, and
        // `divisors` stays untouched.
        out.attributes.push_back(vk::VertexInputAttributeDescription2EXT{
            .location = i, .binding = i, .format = entry.format, .offset = 0});
        out.bindings.push_back(vk::VertexInputBindingDescription2EXT{
            .binding = i,
            .stride = entry.stride,
            .inputRate = entry.per_instance ? vk::VertexInputRate::eInstance
                                            : vk::VertexInputRate::eVertex,
            .divisor = entry.divisor,
        });
    });
}

bool FillVertexFormats(const Shader::Gcn::FetchShaderData& fetch, const Shader::Info& info,
                       const Shader::GuestMemoryReader* memory, GraphicsPipelineKey& key) {
    if (fetch.attributes.size() > GraphicsPipelineKey::kMaxVertexFormats) {
        return false;
    }
    for (u32 i = 0; i < fetch.attributes.size(); ++i) {
        // The format comes from the descriptor as it reads now, so a buffer bound with another
        // format can change the key.
        key.vertex_formats[i] =
            static_cast<u32>(VertexFormatOf(ReadVertexBuffer(fetch.attributes[i], info, memory)));
    }
    return true;
}

bool ResolveVertexFetch(bool vertex_input_dynamic, const StageSource& source,
                        GraphicsPipelineKey& key, StageSlots& slots) {
    // Cleared before any return, so that unused places, and all of them with dynamic vertex input,
    // hold 0 and do not make equal pipelines differ.
    key.vertex_formats.fill(0);
    const Shader::Info* info = slots.infos[static_cast<u32>(Shader::SwStage::Vertex)];
    if (info == nullptr) {
        return true;
    }
    slots.vertex_fetch = source.VertexFetch();
    slots.vertex_runtime = source.StageRuntime(Shader::SwStage::Vertex);
    // The slots are filled before this test because the fetch description is needed in the dynamic
    // case too, where the formats stay out of the key.
    if (vertex_input_dynamic || slots.vertex_fetch == nullptr) {
        return true;
    }
    if (!FillVertexFormats(*slots.vertex_fetch, *info, info->guest_memory, key)) {
        LOG_ERROR(Render_Vulkan, "Skipping draw: Vertex attribute binding count exceeded limit: {} >= {}",
                  slots.vertex_fetch->attributes.size(), GraphicsPipelineKey::kMaxVertexFormats);
        return false;
    }
    return true;
}

void DescribeVertexFetch(const GraphicsPipeline& pipeline, GraphicsPipelineView& view) {
    const Shader::Gcn::FetchShaderData* fetch = pipeline.VertexFetch();
    // Turns the "no register" mark into -1, which no user-data slot can equal as a u8 widened to
    // s32 is not negative.
    const auto slot = [](u8 sgpr) {
        return sgpr == Shader::Gcn::FetchShaderData::NO_REGISTER ? -1 : s32{sgpr};
    };
    view.vertex_fetch = fetch;
    view.vertex_info = pipeline.Stages()[static_cast<u32>(Shader::SwStage::Vertex)];
    // All five fields are written on each call, also without a fetch, so a reused view keeps
    // nothing of the last pipeline's fetch.
    view.has_vertex_fetch = fetch != nullptr;
    view.vertex_offset_sgpr = fetch ? slot(fetch->vertex_offset_sgpr) : -1;
    view.instance_offset_sgpr = fetch ? slot(fetch->instance_offset_sgpr) : -1;
}

} // namespace Vulkan
