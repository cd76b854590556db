/*
 * Runs the display port's state and carries each flip from submission to the request queue.
 * Opening the port binds its labels to the command processor, and registering buffers fills slots
 * that point at an attribute group. A flip is first counted as pending under the flip lock, then
 * its frame is prepared, on the command processor for CPU flips or at once for GPU flips, and a
 * request is queued under the driver lock. Where locks nest, the driver lock comes first, so
 * presenter calls and flip counting happen outside it.
 */
#include "gpu/core/libraries/videoout/video_out_driver.h"

#include <algorithm>

#include "gpu/common/settings.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"

namespace Libraries::VideoOut {

namespace {

// Upper bound on how long a synchronous submitter waits for room; after it the submission goes on
// regardless.
constexpr auto kSyncFlipBound = std::chrono::milliseconds{100};

} // namespace

// Copies the environment's values once, so later changes there don't reach this object.
// sfo_attribute isn't read here and keeps its default of 0.
VideoOutSettings::VideoOutSettings() {
    const EmulatorSettingsImpl& env = EmulatorSettingsImpl::GetInstance();
    width = env.GetInternalScreenWidth();
    height = env.GetInternalScreenHeight();
    vblank_hz = env.GetVblankFrequency();
    force_flip_rate = env.GetForceFlipRate();
    frame_limit = env.GetFrameLimit();
    sync_flip = env.IsSyncFlip();
    max_pending_flips = env.GetMaxPendingFlips();
}

// The labels are plain u64 so their address can be handed out, and atomic_ref makes the access
// atomic. The release store pairs with the acquire load in Label(), so a reader that sees the new
// value also sees the writes made before it. The index isn't checked; callers keep it below
// kMaxDisplayBuffers.
void VideoOutPort::SetLabel(u32 index, u64 value) {
    std::atomic_ref<u64>(labels[index]).store(value, std::memory_order_release);
}

u64 VideoOutPort::Label(u32 index) const {
    // atomic_ref needs a non-const object here, hence the cast; the label is only read.
    return std::atomic_ref<u64>(const_cast<u64&>(labels[index])).load(std::memory_order_acquire);
}

bool VideoOutPort::IsRegistered(s32 index) const {
    // The range test must come first, as it keeps -1 (the blank flip) and other bad indices from
    // reaching the array.
    return index >= 0 && index < static_cast<s32>(kMaxDisplayBuffers) &&
           slots[index].group_index >= 0;
}

VideoOutDriver::VideoOutDriver(const VideoOutSettings& settings_,
                               AmdGpu::LiverpoolInterface& liverpool_,
                               Vulkan::PresenterInterface& presenter_)
    : settings{settings_}, liverpool{liverpool_}, presenter{presenter_} {
    main_port.resolution.full_width = settings.width;
    main_port.resolution.full_height = settings.height;
    main_port.resolution.pane_width = settings.width;
    main_port.resolution.pane_height = settings.height;
    main_port.resolution.refresh_rate = 3;
    main_port.resolution.screen_size_in_inch = 50.0f;
    // Points into main_port itself, so the record is usable only while this driver exists.
    main_port.label_port = {&main_port.label_mutex, &main_port.label_cv, main_port.labels.data()};
    // Started last: the thread may run at once and must find the port's fields filled in.
    present_thread = std::jthread{[this](std::stop_token token) { PresentThread(token); }};
}

VideoOutDriver::~VideoOutDriver() {
    // The thread uses the port and the queue, so it must have ended before the members are
    // destroyed.
    StopPresentThread();
    if (main_port.is_open) {
        liverpool.BindVideoOutPort(nullptr);
    }
}

void VideoOutDriver::StopPresentThread() {
    stopping = true;
    present_thread.request_stop();
    {
        // Taking and releasing the lock closes a gap: a thread that tested its condition under
        // this lock just before the stop request is now really waiting, so the notify below can't
        // slip past it.
        std::scoped_lock lock{driver_mutex};
    }
    submit_cv.notify_all();
    // After the first join the thread is no longer joinable, which makes a repeated call harmless.
    if (present_thread.joinable()) {
        present_thread.join();
    }
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == kMainHandle ? &main_port : nullptr;
}

s32 VideoOutDriver::Open() {
    {
        std::scoped_lock lock{driver_mutex};
        if (main_port.is_open) {
            LOG_ERROR(Lib_VideoOut, "All available handles are open");
            return kErrorResourceBusy;
        }
        main_port.is_open = true;
        liverpool.BindVideoOutPort(&main_port.label_port);
    }
    submit_cv.notify_all();
    return kMainHandle;
}

// Resets the port to its unopened state. The driver lock is held throughout, while the flip and
// label locks are taken one after the other and never together.
void VideoOutDriver::Close(s32 /*handle*/) {
    VideoOutPort& port = main_port;
    {
        std::scoped_lock lock{driver_mutex};
        // Cleared before flip_cv is notified, because synchronous submitters test it to give up
        // their wait.
        port.is_open = false;
        port.flip_rate = 0;
        port.prev_index = -1;
        {
            std::scoped_lock flip_lock{port.flip_mutex};
            port.flip_status = FlipStatus{};
        }
        port.flip_cv.notify_all();
        port.groups = {};
        port.slots = {};
        std::scoped_lock label_lock{port.label_mutex};
        port.vblank_status = SceVideoOutVblankStatus{};
        for (u32 i = 0; i < kMaxDisplayBuffers; ++i) {
            port.SetLabel(i, 0);
        }
        for (const s64 handle : port.flip_events) {
            // A queue may be gone by now; a handle that no longer resolves is skipped.
            if (auto queue = Kernel::GetEqueue(handle)) {
                queue->RemoveEvent(kEventFlip, Kernel::OrbisKernelEvent::VideoOut);
            }
        }
        for (const s64 handle : port.vblank_events) {
            if (auto queue = Kernel::GetEqueue(handle)) {
                queue->RemoveEvent(kEventVblank, Kernel::OrbisKernelEvent::VideoOut);
            }
        }
        port.flip_events.clear();
        port.vblank_events.clear();
    }
    submit_cv.notify_all();
}

// The first failing test decides the error code. A width equal to the pitch passes: 1920 with
// pitch 1920 is accepted, 1921 gives kErrorInvalidPitch. Tiling modes 0 and 1 are the accepted
// ones.
s32 VideoOutDriver::CheckAttribute(const BufferAttribute& attribute) const {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid reserved members");
        return kErrorInvalidValue;
    }
    if (attribute.aspect_ratio != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid aspect ratio = {}", attribute.aspect_ratio);
        return kErrorInvalidAspectRatio;
    }
    if (attribute.width > attribute.pitch_in_pixel) {
        LOG_ERROR(Lib_VideoOut, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitch_in_pixel);
        return kErrorInvalidPitch;
    }
    if (attribute.tiling_mode < 0 || attribute.tiling_mode >= 2) {
        LOG_ERROR(Lib_VideoOut, "Invalid tilingMode = {}", attribute.tiling_mode);
        return kErrorInvalidTilingMode;
    }
    return 0;
}

// Claims the first free group and returns its index, which later calls use as the attribute index.
// All checks run before the first write, so a refused call leaves groups, slots and labels as they
// were.
s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 start, void* const* addresses,
                                    s32 count, const BufferAttribute* attribute) {
    std::vector<std::pair<BufferAttributeGroup, u64>> surfaces;
    s32 group_index = -1;
    {
        std::scoped_lock lock{driver_mutex};
        const auto free_group = std::find_if(port->groups.begin(), port->groups.end(),
                                             [](const auto& group) { return !group.is_occupied; });
        if (free_group == port->groups.end()) {
            LOG_ERROR(Lib_VideoOut, "All attribute groups are in use");
            return kErrorNoFreeGroup;
        }
        const u32 ustart = static_cast<u32>(start);
        const u32 ucount = static_cast<u32>(count);
        // Negative values turn into huge unsigned ones and fail the single tests. Those tests also
        // protect the sum: start -1 with count 2 would wrap round to 1 and pass. Start 14 with
        // count 2 gives 16 and fits; count 3 gives 17 and is refused.
        if (ucount > kMaxDisplayBuffers || ustart > kMaxDisplayBuffers ||
            ustart + ucount > kMaxDisplayBuffers) {
            LOG_ERROR(Lib_VideoOut,
                      "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                      start, count);
            return kErrorInvalidValue;
        }
        for (u32 s = ustart; s < ustart + ucount; ++s) {
            if (port->slots[s].group_index >= 0) {
                LOG_ERROR(Lib_VideoOut, "Slot {} is already registered", s);
                return kErrorSlotOccupied;
            }
        }
        if (const s32 error = CheckAttribute(*attribute); error != 0) {
            return error;
        }
        LOG_INFO(Lib_VideoOut,
                 "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, "
                 "tilingMode = {}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
                 start, count, GetPixelFormatString(static_cast<u32>(attribute->pixel_format)),
                 attribute->aspect_ratio, attribute->tiling_mode, attribute->width,
                 attribute->height, attribute->pitch_in_pixel, attribute->option);
        group_index = static_cast<s32>(free_group - port->groups.begin());
        free_group->is_occupied = true;
        free_group->attrib = *attribute;
        for (u32 i = 0; i < ucount; ++i) {
            const u64 address = reinterpret_cast<u64>(addresses[i]);
            port->slots[ustart + i] = {group_index, address, 0};
            port->SetLabel(ustart + i, 0);
            // Each entry is a copy of the group, so the presenter can be called below without the
            // driver lock.
            surfaces.emplace_back(*free_group, address);
            LOG_INFO(Lib_VideoOut, "buffers[{}] = {:#x}", ustart + i, address);
        }
    }
    // The labels were just set to 0, which may be what a waiter is waiting for.
    NotifyLabelWaiter(port);
    for (const auto& [group, address] : surfaces) {
        presenter.RegisterVideoOutSurface(group, address);
    }
    return group_index;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attribute_index) {
    std::scoped_lock lock{driver_mutex};
    if (attribute_index < 0 || attribute_index >= static_cast<s32>(kMaxAttributeGroups) ||
        !port->groups[attribute_index].is_occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attribute_index);
        return kErrorInvalidValue;
    }
    // Frees the group and detaches its slots. Addresses and labels stay as they are, since a slot
    // counts as registered by its group index alone and the next registration overwrites both.
    port->groups[attribute_index].is_occupied = false;
    for (BufferSlot& slot : port->slots) {
        if (slot.group_index == attribute_index) {
            slot.group_index = -1;
        }
    }
    return 0;
}

s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                                          const BufferAttribute* attribute) {
    std::scoped_lock lock{driver_mutex};
    if (attribute_index < 0 || attribute_index >= static_cast<s32>(kMaxAttributeGroups) ||
        !port->groups[attribute_index].is_occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", attribute_index);
        return kErrorInvalidValue;
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    LOG_INFO(Lib_VideoOut,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, "
             "width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             attribute_index, GetPixelFormatString(static_cast<u32>(attribute->pixel_format)),
             attribute->aspect_ratio, attribute->tiling_mode, attribute->width, attribute->height,
             attribute->pitch_in_pixel, attribute->option);
    // Applies to every slot of the group. Frames prepared from now on use the new attributes,
    // while those already prepared used a copy of the old ones.
    port->groups[attribute_index].attrib = *attribute;
    return 0;
}

bool VideoOutDriver::IsSlotRegistered(VideoOutPort* port, s32 index) {
    std::scoped_lock lock{driver_mutex};
    return port->IsRegistered(index);
}

// Counts the flip as pending, then hands it on; false means it was refused and nothing was
// counted. Index -1 asks for a blank frame and skips both the wait and the queue limit.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop) {
    {
        std::unique_lock lock{port->flip_mutex};
        if (index != -1) {
            if (settings.sync_flip && port->is_open) {
                // A setting of 0 or less would make the condition impossible to meet with no flips
                // pending, so at least 1 is allowed.
                const s32 limit = std::max(settings.max_pending_flips, 1);
                port->flip_cv.wait_until(
                    lock, std::chrono::steady_clock::now() + kSyncFlipBound, [&] {
                        return port->flip_status.flip_pending_num < limit || !port->is_open ||
                               stopping.load();
                    });
            }
            if (port->flip_status.flip_pending_num > kMaxPendingFlips) {
                LOG_ERROR(Lib_VideoOut, "Flip queue is full");
                return false;
            }
        }
        if (is_eop) {
            ++port->flip_status.gc_queue_num;
        }
        ++port->flip_status.flip_pending_num;
        port->flip_status.submit_tsc = Kernel::sceKernelReadTsc();
    }
    // The flip lock is released by now, which matters because SubmitFlipInternal takes the driver
    // lock and Close() takes the two in the opposite order.
    if (is_eop) {
        SubmitFlipInternal(port, index, flip_arg, true);
        return true;
    }
    // The slot is looked up when the command runs, not here, so it may have been unregistered in
    // between.
    liverpool.SendCommand([this, port, index, flip_arg] {
        SubmitFlipInternal(port, index, flip_arg, false);
    });
    liverpool.WakeVoWaiter();
    return true;
}

void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg,
                                        bool is_eop) {
    Vulkan::Frame* frame = nullptr;
    if (index != -1) {
        BufferAttributeGroup group;
        u64 address = 0;
        bool registered = false;
        {
            std::scoped_lock lock{driver_mutex};
            registered = port->IsRegistered(index);
            if (registered) {
                // Group and address are copied together under the lock, so they match even if the
                // slot changes while the frame is being prepared.
                group = port->groups[port->slots[index].group_index];
                address = port->slots[index].address_left;
            }
        }
        if (registered) {
            frame = presenter.PrepareFrame(group, address);
        } else {
            // Unregistered between submission and preparation: show nothing of it.
            LOG_ERROR(Lib_VideoOut, "Flip of unregistered bufferIndex = {} shows a blank frame",
                      index);
            frame = presenter.PrepareBlankFrame(false);
        }
    } else {
        frame = presenter.PrepareBlankFrame(false);
    }
    {
        std::scoped_lock lock{driver_mutex};
        // A GPU flip records the current fence mark as it is queued; a CPU flip stores 0 and has
        // no fences to wait for.
        requests.push_back(
            {frame, port, flip_arg, index, is_eop, is_eop ? liverpool.DeferredFenceMark() : 0});
    }
    submit_cv.notify_all();
}

void VideoOutDriver::CompleteEopFlip(VideoOutPort* port, s32 index, s64 flip_arg) {
    if (!IsSlotRegistered(port, index)) {
        LOG_ERROR(Lib_VideoOut, "GPU flip of bufferIndex = {} whose slot was unregistered: dropped",
                  index);
        DropEopFlip(port, index);
        return;
    }
    // A label other than 1 is only logged; the flip still goes ahead.
    if (port->Label(static_cast<u32>(index)) != 1) {
        LOG_WARNING(Lib_VideoOut, "GPU flip of bufferIndex = {} with its label not busy", index);
    }
    if (!SubmitFlip(port, index, flip_arg, true)) {
        LOG_ERROR(Lib_VideoOut, "GPU flip of bufferIndex = {} refused: dropped", index);
        // A refused flip never becomes a request, so nothing later would complete it and its label
        // has to be released here.
        DropEopFlip(port, index);
    }
}

void VideoOutDriver::DropEopFlip(VideoOutPort* port, s32 index) {
    // The index may be the very reason for the drop, so it is checked before the label is touched;
    // waiters are woken either way.
    if (index >= 0 && index < static_cast<s32>(kMaxDisplayBuffers)) {
        port->SetLabel(static_cast<u32>(index), 0);
    }
    NotifyLabelWaiter(port);
}

void VideoOutDriver::NotifyLabelWaiter(VideoOutPort* port) {
    // Holding the label lock keeps the wake-up from falling between a waiter's test of the label
    // and the start of its wait. Callers must not already hold this lock.
    std::scoped_lock lock{port->label_mutex};
    port->label_cv.notify_one();
}

} // namespace Libraries::VideoOut
