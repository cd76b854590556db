// The copy-list shader, replaced by buffer copies. One compute shader of the
// game copies a list of element ranges between two buffers, one workgroup
// per 12-byte entry {destination index, source index, count − 1}; a direct
// dispatch of it becomes a few vkCmdCopyBuffer over the buffer cache's
// buffers, batched over windows of at most 64 MiB of each buffer.
//
// Every entry is checked against both buffers' record counts and the list
// is read through the memory front's checked calls; whatever does not fit
// hands the dispatch back to the real shader (false), never a partial copy
// of a list that failed its checks.
//
// Command-processor thread only.
#pragma once

#include "gpu/video_core/renderer_vulkan/rasterizer/compute_shortcut_ports.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/draw_counters.h"

namespace Vulkan {

inline constexpr u64 kCopyListShaderHash = 0xFEFEBF9F;
/// Largest span of the source or destination buffer one copy command covers.
inline constexpr u64 kCopyBatchWindow = u64{64} << 20;
/// Longest list replaced (longer ones run the real shader).
inline constexpr u64 kMaxCopyListEntries = u64{1} << 20;

/// What the replacement did (draw_counters.h).
CopyShaderHleCounters& CopyShaderHleStats();

/// Replaces a direct dispatch of a known shader. True when the shader was
/// recognised and its work recorded: the dispatch must not run. False, with
/// no effect, for any other shader; false with a warning when the
/// copy-list shader's descriptors or list do not fit (the real dispatch runs).
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::ComputeProgram& cs,
                      ComputeShortcutPorts& ports);

} // namespace Vulkan
