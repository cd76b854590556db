// The display driver: the one output port, its buffers, labels, events and
// status records, the flip request queue and the present thread that drains it.
//
//   CPU flip:  SubmitFlip(port, i, arg, false) -> command on the command
//              processor -> SubmitFlipInternal prepares the frame -> queue
//   GPU flip:  interrupt 8 -> SubmitFlip(port, i, arg, true) -> prepared at once
//   present thread: takes a request per vblank (or as it comes), Flip() shows
//              it and completes it for the game (status, labels, flip events).
//
// Locks: the driver lock guards the request queue, the slots and the groups;
// a port's flip lock its flip status; its label lock the labels, the vblank
// status and the event lists. The flip and label locks are never held
// together; the driver lock is never taken while either is held (close takes
// the driver lock first). Queue locks may be taken under the label lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "gpu/core/libraries/videoout/video_out_records.h"
#include "gpu/shim/equeue/kernel_event.h"
#include "gpu/shim/front/liverpool_interface.h"
#include "gpu/shim/front/presenter_interface.h"

namespace Libraries::VideoOut {

/// The settings the driver reads once; the default constructor reads the environment.
struct VideoOutSettings {
    VideoOutSettings(); // from EmulatorSettingsImpl
    VideoOutSettings(s32 width, s32 height, s32 vblank_hz, s32 force_flip_rate, s32 frame_limit,
                     bool sync_flip, s32 max_pending_flips)
        : width{width}, height{height}, vblank_hz{vblank_hz}, force_flip_rate{force_flip_rate},
          frame_limit{frame_limit}, sync_flip{sync_flip}, max_pending_flips{max_pending_flips} {}

    s32 width = 1920;
    s32 height = 1080;
    s32 vblank_hz = 60;       // 0: event-driven presenting
    s32 force_flip_rate = 0;  // negative: the game's own flip rate
    s32 frame_limit = 0;      // flips per second, 0: none
    bool sync_flip = false;
    s32 max_pending_flips = 2; // below 2 means 1
    u32 sfo_attribute = 0;     // param.sfo ATTRIBUTE; bit 29: the game supports HDR
};

struct BufferSlot {
    s32 group_index = -1; // -1: free
    u64 address_left = 0;
    u64 address_right = 0;
};

struct VideoOutPort {
    SceVideoOutResolutionStatus resolution{};
    std::array<BufferSlot, kMaxDisplayBuffers> slots{};
    alignas(64) std::array<u64, kMaxDisplayBuffers> labels{}; // written through atomic_ref
    std::array<BufferAttributeGroup, kMaxAttributeGroups> groups{};
    FlipStatus flip_status{};
    SceVideoOutVblankStatus vblank_status{};
    std::vector<s64> flip_events;
    std::vector<s64> vblank_events;
    std::mutex label_mutex;
    std::condition_variable label_cv;
    std::condition_variable vblank_cv;
    std::mutex flip_mutex;
    std::condition_variable flip_cv;
    std::atomic<s32> flip_rate{0};
    std::atomic<s32> prev_index{-1};
    std::atomic<bool> is_open{false};
    std::atomic<bool> is_hdr{false};
    AmdGpu::VideoOutLabelPort label_port{};

    /// Sets a label (the GPU and the present thread write them concurrently).
    void SetLabel(u32 index, u64 value);
    u64 Label(u32 index) const;
    /// The slot is in range and holds a registered buffer (driver lock held).
    bool IsRegistered(s32 index) const;
};

class VideoOutDriver {
public:
    struct Request {
        Vulkan::Frame* frame = nullptr;
        VideoOutPort* port = nullptr;
        s64 flip_arg = 0;
        s32 index = -1;
        bool eop = false;
        /// A GPU flip completes once the end-of-pipe fences deferred before
        /// its marker landed (0: none to wait for).
        u64 fence_mark = 0;
    };

    VideoOutDriver(const VideoOutSettings& settings, AmdGpu::LiverpoolInterface& liverpool,
                   Vulkan::PresenterInterface& presenter);
    ~VideoOutDriver();

    /// Ends the present thread (idempotent); the destructor calls it.
    void StopPresentThread();

    VideoOutPort* GetPort(s32 handle);
    const VideoOutSettings& Settings() const {
        return settings;
    }
    Vulkan::PresenterInterface& Presenter() {
        return presenter;
    }

    s32 Open();
    void Close(s32 handle);
    s32 RegisterBuffers(VideoOutPort* port, s32 start, void* const* addresses, s32 count,
                        const BufferAttribute* attribute);
    s32 UnregisterBuffers(VideoOutPort* port, s32 attribute_index);
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attribute_index,
                              const BufferAttribute* attribute);
    /// Whether the slot holds a registered buffer now.
    bool IsSlotRegistered(VideoOutPort* port, s32 index);

    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop);
    /// Prepares the frame and queues the request; on the command processor's thread.
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop);
    /// The flip-interrupt end of a GPU flip.
    void CompleteEopFlip(VideoOutPort* port, s32 index, s64 flip_arg);

    /// Presents one request and completes it for the game; its buffer index.
    s32 Flip(const Request& request);
    void PublishVblankTick();

private:
    struct TakenRequest {
        Request request;
        bool has_request = false;
        bool port_open = false;
    };

    void PresentThread(std::stop_token token);
    void PresentThreadTimed(std::stop_token token, s32 hz);
    void PresentThreadEventDriven(std::stop_token token);
    TakenRequest TakeRequest();
    void ApplyFrameLimit(std::chrono::steady_clock::time_point& next_flip_time);
    void PresentIdleFrame(bool port_open);
    /// Drops a GPU flip that cannot be shown: its label back to 0, waiters woken.
    void DropEopFlip(VideoOutPort* port, s32 index);
    void NotifyLabelWaiter(VideoOutPort* port);
    s32 CheckAttribute(const BufferAttribute& attribute) const;

    VideoOutSettings settings;
    AmdGpu::LiverpoolInterface& liverpool;
    Vulkan::PresenterInterface& presenter;
    std::mutex driver_mutex;
    std::condition_variable submit_cv;
    VideoOutPort main_port;
    std::deque<Request> requests;
    std::chrono::steady_clock::time_point timed_next_flip_time{};
    bool timed_next_flip_time_set = false;
    std::atomic<bool> stopping{false}; // wakes synchronous submitters for good
    std::jthread present_thread;
};

} // namespace Libraries::VideoOut
