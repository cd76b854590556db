// The display library's game functions (System V, the host's own convention) and the
// process-wide driver behind them.
//
//   Libraries::VideoOut::CreateDriver(settings, liverpool, presenter);
//   for (const auto& row : Libraries::VideoOut::VideoOutExports()) sym->AddFunction(...);
#pragma once

#include <memory>
#include <span>

#include "gpu/core/libraries/videoout/video_out_driver.h"

namespace Libraries::VideoOut {

extern std::unique_ptr<VideoOutDriver> driver;

/// Destroys any previous driver, then builds one (and its present thread).
void CreateDriver(const VideoOutSettings& settings, AmdGpu::LiverpoolInterface& liverpool,
                  Vulkan::PresenterInterface& presenter);
/// Stops the driver's present thread, when there is a driver (idempotent).
void StopPresentThread();

struct VideoOutExport {
    const char* symbol; // the name whose NID keys the row
    const void* function;
};

/// The 30 rows, library and module "libSceVideoOut".
std::span<const VideoOutExport> VideoOutExports();


s32 sceVideoOutOpen(s32 user_id, s32 bus_type, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixel_format,
                                           u32 tiling_mode, u32 aspect_ratio, u32 width,
                                           u32 height, u32 pitch_in_pixel);
s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses,
                                       s32 buffer_num, const BufferAttribute* attribute);
s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index);
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                                   const BufferAttribute* attribute);
s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg);
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
s32 sceVideoOutIsFlipPending(s32 handle);
s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address);
s32 sceVideoOutWaitVblank(s32 handle);
s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* udata);
s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* udata);
s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle);
s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle);
s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* event);
s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* event, s64* data);
s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* event);
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma);
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
void sceVideoOutModeSetAny_(void* mode, u32 size);
s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const void* mode,
                                            const void* options, u32 unknown0, u32 unknown1);
s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

/// The Gnm driver's flip with command buffers: completes on interrupt 8.
/// Refuses an index outside 0..15 or of an empty slot with 0x8029000A.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused);
/// The Gnm driver's label query: the host address of the port's 16 labels in
/// `*base` (host memory), 16; or 0x8029000B.
s32 GetBufferLabelBase(s32 handle, uintptr_t* base);

} // namespace Libraries::VideoOut
