// Frame commands shared by device tests and benches.
#pragma once

#include "gpu/shim/types.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Scheduler;
class Swapchain;
} // namespace Vulkan

namespace ks::test {

/// One barrier over a whole single-level colour image, from everything
/// recorded before to everything after, changing its layout.
void Transition(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from,
                vk::ImageLayout to);

/// Submits the scheduler's commands for the acquired swapchain image (waiting
/// on its acquisition, signalling it ready) and presents it under the submit
/// mutex, re-creating the swapchain at width x height when it is out of date.
void SubmitAndPresent(Vulkan::Scheduler& scheduler, Vulkan::Swapchain& swapchain, u32 width,
                      u32 height);

} // namespace ks::test
