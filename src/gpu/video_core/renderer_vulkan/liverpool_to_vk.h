// The GPU's register and descriptor enumerations in Vulkan terms: stencil
// and compare operations, topology and culling, rasterizer modes, blending,
// logic operations, sampling, sample counts and a colour target's clear
// value. Pure functions, callable from any thread. A value outside a
// function's domain is a stop ("Unreachable code!"); values the device has no
// equivalent for log a warning and give the closest one.
#pragma once

#include <array>

#include "gpu/video_core/amdgpu/primitive_type.h"
#include "gpu/video_core/amdgpu/render_enums.h"
#include "gpu/video_core/amdgpu/render_target.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

vk::StencilOp StencilOp(AmdGpu::StencilFunc op);
vk::CompareOp CompareOp(AmdGpu::CompareFunc func);
vk::CompareOp DepthCompare(AmdGpu::DepthCompare func);
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type);
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type);
vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode);
vk::CullModeFlags CullMode(AmdGpu::CullMode mode);
vk::FrontFace FrontFace(AmdGpu::FrontFace face);
vk::BlendFactor BlendFactor(AmdGpu::BlendFactor factor);
bool IsDualSourceBlendFactor(AmdGpu::BlendFactor factor);
vk::BlendOp BlendOp(AmdGpu::BlendFunc func);
/// Min/max blending of unorm and sRGB targets with 0/1 factors, as an add.
void NormalizeMinMaxBlend(vk::BlendOp& op, vk::BlendFactor& src, vk::BlendFactor& dst,
                          AmdGpu::NumberFormat format);
vk::LogicOp LogicOp(AmdGpu::LogicOp op);
vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode);
vk::Filter Filter(AmdGpu::Filter filter);
vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode);
vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter);
vk::BorderColor BorderColor(AmdGpu::BorderColor color);
[[noreturn]] void ComponentSwizzleInvalid(u32 value);

/// The sample-count flag of 1, 2, 4, 8 or 16 samples.
vk::SampleCountFlagBits RawNumSamples(u32 num_samples);
/// The largest supported count not above num_samples (1 at least).
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported);

/// The clear colour of a colour target from its format, number type, clear
/// words and component swap; unsupported combinations log an error and give
/// the default (0, 0, 0, 1) before the swizzle.
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer);

} // namespace Vulkan::LiverpoolToVK
