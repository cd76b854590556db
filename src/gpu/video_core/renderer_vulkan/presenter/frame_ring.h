// The ring of frames: which frames are free to be rendered into (oldest
// first), which one was presented last, and the wait for a free one.
//
// A frame is free (in the queue), held by whoever took it (a frame being
// prepared, queued as a flip, or the last frame being shown again), and
// comes back only through Return. The last presented frame leaves the queue
// while it is shown again, so the command processor can never render into
// it meanwhile; TakeLast answers null while someone else holds it.
//
// Thread-safe; Take blocks while every frame is held.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "gpu/video_core/renderer_vulkan/presenter/frame.h"

namespace Vulkan {

class FrameRing {
public:
    /// `count` frames with indices 0..count-1, all free, without images.
    explicit FrameRing(u32 count);

    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    std::span<Frame> Frames() {
        return frames;
    }
    /// The oldest free frame, waiting while none is free.
    Frame* Take();
    /// Hands a held frame back to the end of the queue and wakes one waiter;
    /// with `presented` it becomes the last presented frame.
    void Return(Frame* frame, bool presented);
    /// Takes the last presented frame out of the queue; null before any
    /// present and while it is held elsewhere. Hand it back with
    /// Return(frame, false).
    Frame* TakeLast();

    Frame* Last() const;
    std::size_t FreeCount() const;

private:
    std::vector<Frame> frames;
    std::deque<Frame*> free_frames;
    Frame* last_submit_frame = nullptr;
    mutable std::mutex free_mutex;
    std::condition_variable free_cv;
};

} // namespace Vulkan
