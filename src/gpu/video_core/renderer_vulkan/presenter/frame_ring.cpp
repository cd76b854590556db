/*
 * Hands frames out and takes them back under one mutex, with a condition variable for callers that
 * find none free. Taking pops the front and returning pushes to the back, so the longest-free
 * frame is reused first.
 */
#include "gpu/video_core/renderer_vulkan/presenter/frame_ring.h"

#include <algorithm>

#include "gpu/shim/log.h"

namespace Vulkan {

// The vector is sized once and does not grow, so the pointers in the queue stay valid.
FrameRing::FrameRing(u32 count) : frames(count) {
    for (u32 i = 0; i < count; ++i) {
        frames[i].index = static_cast<u8>(i);
        free_frames.push_back(&frames[i]);
    }
}

Frame* FrameRing::Take() {
    std::unique_lock lock{free_mutex};
    free_cv.wait(lock, [this] { return !free_frames.empty(); });
    LOG_DEBUG(Render_Vulkan, "Got render frame, remaining {}", free_frames.size() - 1);
    Frame* frame = free_frames.front();
    free_frames.pop_front();
    return frame;
}

void FrameRing::Return(Frame* frame, bool presented) {
    {
        std::scoped_lock lock{free_mutex};
        if (presented) {
            last_submit_frame = frame;
        }
        free_frames.push_back(frame);
    }
    // Notifying after the lock is released lets the woken thread take the mutex at once.
    free_cv.notify_one();
}

Frame* FrameRing::TakeLast() {
    std::scoped_lock lock{free_mutex};
    if (last_submit_frame == nullptr) {
        return nullptr;
    }
    const auto it = std::find(free_frames.begin(), free_frames.end(), last_submit_frame);
    if (it == free_frames.end()) {
        return nullptr;
    }
    free_frames.erase(it);
    return last_submit_frame;
}

Frame* FrameRing::Last() const {
    std::scoped_lock lock{free_mutex};
    return last_submit_frame;
}

std::size_t FrameRing::FreeCount() const {
    std::scoped_lock lock{free_mutex};
    return free_frames.size();
}

} // namespace Vulkan
