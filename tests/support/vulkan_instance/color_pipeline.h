// A graphics pipeline for tests that draw: a vertex and a fragment shader
// (SPIR-V words) drawing triangle lists into one colour attachment by dynamic
// rendering, every channel written, no blending; vertex input as given.
//
//   const vk::Pipeline pipeline = ks::test::MakeColorPipeline(
//       device, kVert, kFrag, layout, vk::Format::eR8G8B8A8Unorm, {.extent = {64, 64}});
//   ...
//   device.destroyPipeline(pipeline, nullptr, Vulkan::Dispatcher());
#pragma once

#include <span>

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace ks::test {

struct ColorPipelineStates {
    /// Static viewport and scissor, used when `dynamic` is empty.
    vk::Extent2D extent{};
    /// Dynamic states (the viewport and scissor among them, with count).
    std::span<const vk::DynamicState> dynamic{};
    /// Vertex buffers and attributes; none when empty.
    std::span<const vk::VertexInputBindingDescription> vertex_bindings{};
    std::span<const vk::VertexInputAttributeDescription> vertex_attributes{};
};

/// Creates the pipeline into *pipeline and returns the device's answer; for
/// programs that stop on failure their own way.
vk::Result CreateColorPipeline(vk::Device device, std::span<const u32> vertex,
                               std::span<const u32> fragment, vk::PipelineLayout layout,
                               vk::Format format, const ColorPipelineStates& states,
                               vk::Pipeline* pipeline);

/// Stops the test (a failed expectation, null pipeline) when creation fails.
vk::Pipeline MakeColorPipeline(vk::Device device, std::span<const u32> vertex,
                               std::span<const u32> fragment, vk::PipelineLayout layout,
                               vk::Format format, const ColorPipelineStates& states);

} // namespace ks::test
