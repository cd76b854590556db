// Compute shortcuts: a few compute shaders the game uses for bulk work on
// image memory are recognised and replaced by Vulkan transfers on the
// texture cache's images (an image-to-image copy, a clear) or by a
// bookkeeping update when the shader only clears fast-clear metadata.
//
// The recognisers test cheap conditions first (workgroup size, resource
// counts, flags) and touch the texture cache only when those pass. They log
// nothing: any failed condition means the real dispatch runs. Guest memory
// is read only through the memory front's checked calls, and only where it
// is mapped and holds the newest bytes.
//
// Command-processor thread only.
#pragma once

#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"

namespace Vulkan {

/// Shader hashes (the whole 64-bit program hash) with a replacement.
inline constexpr u64 kCountedZeroFillHash = 0x9E9B33D6;
inline constexpr u64 kBlockZeroFillHash = 0xD8EFE5BE;

/// The image copy, the metadata clear, then the image clear, stopping at
/// the first that produced the dispatch's effect. True: the dispatch must
/// not run. False at once for a stage other than compute.
bool TakeComputeShortcut(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                         ComputeShortcutPorts& ports);

/// A 64-thread copy between two formatted buffers that are both images'
/// memory: the images are copied.
bool IsComputeImageCopy(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                        ComputeShortcutPorts& ports);
/// A shader writing a registered metadata surface without a tiled address
/// computation (no 32-bit XOR) and without reading metadata: every slice
/// of that surface counts as fast-cleared.
bool IsComputeMetaClear(const Shader::Info& info, ComputeShortcutPorts& ports);
/// The counted and block zero fills (by hash) and the pattern fill through a
/// formatted buffer (any other hash): the image behind the written buffer
/// is cleared.
bool IsComputeImageClear(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                         ComputeShortcutPorts& ports);
/// Clears to zero the one single-sampled colour image covering exactly
/// [address, address + size).
bool TryClearImageZeroHLE(ComputeShortcutPorts& ports, u64 address, u64 size);

} // namespace Vulkan
