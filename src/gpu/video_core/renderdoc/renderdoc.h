// RenderDoc's in-application capture interface (API 1.6.0) and the frame
// capture switch behind F12/PrintScreen. Everything here does nothing when
// RenderDoc is not in the process.
//
//   window thread:            TriggerCapture();            idle -> triggered
//   command-processor thread: StartCapture();  ...work...  triggered -> capturing
//                             EndCapture();                capturing -> idle
//
// Presses while a capture is triggered or running are ignored, so two F12s
// before the command processor wakes give one capture.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "gpu/shim/types.h"

namespace VideoCore {

/// Binds the interface: a librenderdoc.so already in the process is used
/// whatever the setting says; otherwise, only with KS_RENDERDOC set, the
/// library is loaded by name. RenderDoc's own capture keys are switched off
/// and its crash handler removed. Call before any window or Vulkan instance
/// exists so that RenderDoc can hook them.
void LoadRenderDoc();

/// Sets the capture path template to folder/name (logged); nothing unbound.
void SetOutputDir(const std::filesystem::path& folder, const std::string& name);

/// Idle -> triggered; otherwise nothing.
void TriggerCapture();
/// Triggered -> capturing, starting a frame capture of every device.
void StartCapture();
/// Capturing -> idle, ending the frame capture.
void EndCapture();

bool IsRenderDocLoaded();

enum class ScreenshotRequest : u32 {
    GameOnly = 1,
    WithOverlays = 2,
};

/// Counts one request of the kind; other values are ignored.
void RequestScreenshot(ScreenshotRequest kind);
/// Each returns its pending count and resets it.
u32 ConsumeGameOnlyScreenshotRequests();
u32 ConsumeWithOverlaysScreenshotRequests();
/// Both counts (game only first), both reset.
std::pair<u32, u32> ConsumeScreenshotRequests();

} // namespace VideoCore
