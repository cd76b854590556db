// The vertex inputs of a vertex stage that calls a fetch subroutine. Each
// attribute the subroutine loads has its own binding (binding i feeds
// location i); its buffer descriptor (V#) lies in the stage's user data or in
// a table in guest memory that two user-data words point at. From the V#s
// come the Vulkan binding and attribute descriptions: the pipeline bakes them
// when the device has no dynamic vertex input, the rasterizer sets them per
// draw when it has; the key carries the attribute formats in the first case.
//
//   VertexBufferList vsharps;
//   if (!ReadVertexBuffers(fetch, info, memory, vsharps)) ...   // more than 32
//   VertexInputs<VertexInput2> inputs;
//   FillVertexInputs(fetch, vsharps, step_rate_0, step_rate_1, inputs);
#pragma once

#include <span>

#include <boost/container/static_vector.hpp>

#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

struct GraphicsPipelineKey;
struct GraphicsPipelineView;
struct StageSlots;
class StageSource;
class GraphicsPipeline;

inline constexpr u32 kMaxVertexBindings = 32;
/// The user-data "register" that says a V# lies in the user data itself.
inline constexpr u32 kVertexTableInUserData = 104;

using VertexBufferList = boost::container::static_vector<AmdGpu::Buffer, kMaxVertexBindings>;

/// Data format as vertex input reads it: 11_11_10 as 10_11_11 and
/// 10_10_10_2 as 2_10_10_10.
constexpr u32 VertexDataFormat(u32 data_format) {
    return data_format == 7 ? 6 : data_format == 8 ? 9 : data_format;
}

/// The V# of one attribute: four dwords at its dword offset in the user data
/// or in the table at the 48-bit address held by its user-data pair (read
/// through `memory`), the typed load's formats put in, the load's byte
/// offset added within the 40-bit base. The null V# (base 1, all else 0)
/// when the descriptor cannot be read.
AmdGpu::Buffer ReadVertexBuffer(const Shader::Gcn::VertexAttribute& attribute,
                                const Shader::Info& info, const Shader::GuestMemoryReader* memory);

/// The V#s of every attribute in fetch order; false (list unchanged) for
/// more than 32 attributes.
bool ReadVertexBuffers(const Shader::Gcn::FetchShaderData& fetch, const Shader::Info& info,
                       const Shader::GuestMemoryReader* memory, VertexBufferList& out);

/// The Vulkan format an attribute is fetched with. A V# whose format pair
/// has no vertex format reads as four 32-bit components of its number class
/// (the shader sees zeros or garbage, never an invalid pipeline).
vk::Format VertexFormatOf(const AmdGpu::Buffer& vsharp);

/// The divisor of an instance selector (1 step rate 0, 2 step rate 1, any
/// other non-zero value 1); 1 for per-vertex attributes. A step rate of 0
/// counts as 1 (the device is not asked for zero divisors).
constexpr u32 VertexDivisor(u8 instance_data, u32 step_rate_0, u32 step_rate_1) {
    const u32 rate = instance_data == 1 ? step_rate_0 : instance_data == 2 ? step_rate_1 : 1;
    return rate == 0 ? 1 : rate;
}

/// Descriptions of the Vulkan 1.0 form (divisors apart, instance-rate
/// bindings only) or of the dynamic form (divisor inside the binding).
struct VertexInput1 {
    using Attribute = VkVertexInputAttributeDescription;
    using Binding = VkVertexInputBindingDescription;
};
struct VertexInput2 {
    using Attribute = vk::VertexInputAttributeDescription2EXT;
    using Binding = vk::VertexInputBindingDescription2EXT;
};

template <typename Form>
struct VertexInputs {
    boost::container::static_vector<typename Form::Attribute, kMaxVertexBindings> attributes;
    boost::container::static_vector<typename Form::Binding, kMaxVertexBindings> bindings;
    boost::container::static_vector<VkVertexInputBindingDivisorDescriptionEXT, kMaxVertexBindings>
        divisors;
};

/// Appends one attribute and binding per V# (index i = location = binding),
/// with the stride, rate and divisor of attribute i; false (nothing appended)
/// when the counts differ or exceed 32.
bool FillVertexInputs(const Shader::Gcn::FetchShaderData& fetch,
                      std::span<const AmdGpu::Buffer> vsharps, u32 step_rate_0, u32 step_rate_1,
                      VertexInputs<VertexInput1>& out);
bool FillVertexInputs(const Shader::Gcn::FetchShaderData& fetch,
                      std::span<const AmdGpu::Buffer> vsharps, u32 step_rate_0, u32 step_rate_1,
                      VertexInputs<VertexInput2>& out);

/// The key's `vertex_formats`, by attribute index, from the live V#s; false
/// (formats left zero) for more than 32 attributes.
bool FillVertexFormats(const Shader::Gcn::FetchShaderData& fetch, const Shader::Info& info,
                       const Shader::GuestMemoryReader* memory, GraphicsPipelineKey& key);

/// After the stage lookups: the vertex stage's fetch description and
/// run-time record into the slots and, without dynamic vertex input, the
/// key's vertex formats (zero otherwise). False (with an error line) when the
/// stage fetches more than 32 attributes: the draw is skipped.
bool ResolveVertexFetch(bool vertex_input_dynamic, const StageSource& source,
                        GraphicsPipelineKey& key, StageSlots& slots);

/// What the rasterizer reads of a pipeline's vertex fetch: the description,
/// the vertex stage's Info, the user-data slots of the vertex and instance
/// offsets and whether there is a fetch at all. Called where the view of a
/// pipeline is made.
void DescribeVertexFetch(const GraphicsPipeline& pipeline, GraphicsPipelineView& view);

} // namespace Vulkan
