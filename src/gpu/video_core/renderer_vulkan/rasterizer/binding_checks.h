// The plain rules of resource binding, apart from the binder so that they
// can be read (and tested) on their own: sizes of guest buffers and shared
// memory, the hazard access of a binding, which T#s and S#s are bound as
// they are, and the warnings about descriptors that are not.
#pragma once

#include <optional>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

/// Largest guest range one buffer binding covers (the cache's sizes are 32-bit).
inline constexpr u64 kMaxGuestBindingBytes = 0xFFFF'FFF0ull;

/// max(stride, 1) × record count, in 64 bits.
u64 GuestBufferBytes(const AmdGpu::Buffer& sharp);

/// Workgroups × shared memory of one workgroup (512 bytes per unit of the
/// program's LDS size), in 64 bits; all ones when that does not fit.
u64 SharedMemoryBytes(const AmdGpu::ComputeProgram& program);

/// What the hazard check of a binding asks: its access, and for graphics
/// stages every read a draw may make of the same memory.
vk::AccessFlags2 HazardAccess(vk::AccessFlags2 access, bool is_compute);

/// Descriptors an image resource takes: one per level for per-level
/// storage arrays, else one.
u32 ImageDescriptorCount(const Shader::ImageResource& resource, const AmdGpu::Image& tsharp);

enum class TsharpVerdict : u8 {
    Usable,
    /// No translatable format (warned when it has an address and a format).
    BadFormat,
    /// Outside what a descriptor may hold (warned).
    Invalid,
};
/// The binder's own checks of a T# (`full`: also the address and field
/// ranges the texture cache checks itself for single views).
/// `is_meta`: the address holds a registered metadata surface (warned).
TsharpVerdict CheckTsharp(const AmdGpu::Image& tsharp, bool full, bool is_meta);

/// The S# as bound: the all-zero S# (with a warning) when it names an
/// anisotropy of 16 or more, a filter or mip filter mode of 3, or a custom
/// border colour without a border-colour table.
AmdGpu::Sampler CheckSsharp(const AmdGpu::Sampler& sharp, u64 border_base);

void WarnUnalignedBufferBinding(u32 binding, u64 shader_hash);
void WarnMetadataTextureRead();
void WarnInvalidTsharp(const AmdGpu::Image& tsharp, u32 data_format, u32 number_format);

/// Logs "Assertion Failed!" with the message and stops.
[[noreturn]] void BindAssertFailed(std::string_view message);

} // namespace Vulkan
