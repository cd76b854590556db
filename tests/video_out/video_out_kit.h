// The display driver over the stand-in command processor and presenter.
//
//   VideoOutFixture: Start(EventDriven()) builds the driver; Open() opens the
//   port; Register(16) registers buffers at kBufferBase + i * kBufferStride.
//   Gate: a command that holds the stand-in command processor until opened.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/core/libraries/videoout/video_out.h"
#include "gpu_front/fake_liverpool.h"
#include "gpu_front/fake_presenter.h"

namespace ks::test {

using namespace Libraries::VideoOut;

inline constexpr u64 kBufferBase = 0x7'0000'0000;
inline constexpr u64 kBufferStride = 0x80'0000;

/// Polls until pred holds or the time is up; the last answer. The default
/// bound is for a busy machine: a wait that holds ends as soon as it does.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds{60}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return pred();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

class Gate {
public:
    void Wait() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [&] { return is_open; });
    }
    void Open() {
        {
            std::scoped_lock lock{mutex};
            is_open = true;
        }
        cv.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool is_open = false;
};

inline VideoOutSettings EventDriven() {
    return VideoOutSettings{1920, 1080, 0, 0, 0, false, 2};
}

inline VideoOutSettings Timed(s32 hz) {
    return VideoOutSettings{1920, 1080, hz, 0, 0, false, 2};
}

inline BufferAttribute DisplayAttribute() {
    BufferAttribute attribute{};
    sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 1920, 1080, 1920);
    return attribute;
}

class VideoOutFixture : public ::testing::Test {
protected:
    void Start(const VideoOutSettings& settings) {
        CreateDriver(settings, gpu, presenter);
    }
    void TearDown() override {
        gate.Open();
        gpu.Drain();
        driver.reset();
    }
    void Open() {
        ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    }
    /// Registers count buffers from start with the display attribute; the group index.
    s32 Register(s32 start, s32 count) {
        std::vector<void*> addresses;
        for (s32 i = 0; i < count; ++i) {
            addresses.push_back(reinterpret_cast<void*>(kBufferBase + (start + i) * kBufferStride));
        }
        const BufferAttribute attribute = DisplayAttribute();
        return sceVideoOutRegisterBuffers(1, start, addresses.data(), count, &attribute);
    }
    FlipStatus Status() {
        FlipStatus status{};
        EXPECT_EQ(sceVideoOutGetFlipStatus(1, &status), 0);
        return status;
    }
    u64 Vblanks() {
        SceVideoOutVblankStatus status{};
        EXPECT_EQ(sceVideoOutGetVblankStatus(1, &status), 0);
        return status.count;
    }
    u64* Labels() {
        u64 address = 0;
        EXPECT_EQ(sceVideoOutGetBufferLabelAddress(1, &address), 16);
        return reinterpret_cast<u64*>(address);
    }
    u64 Label(u32 index) {
        return __atomic_load_n(&Labels()[index], __ATOMIC_ACQUIRE);
    }
    /// Present calls of game flips (counted, not reusing).
    std::vector<PresenterCall> FlipPresents() {
        std::vector<PresenterCall> out;
        for (const PresenterCall& call : presenter.Calls()) {
            if (call.name == "Present" && call.flag_b && !call.flag_a) out.push_back(call);
        }
        return out;
    }
    u32 CallCount(const std::string& name) {
        u32 count = 0;
        for (const PresenterCall& call : presenter.Calls()) count += call.name == name;
        return count;
    }
    void HoldGpu() {
        gpu.SendCommand([this] { gate.Wait(); });
    }

    FakeLiverpool gpu;
    FakePresenter presenter;
    Gate gate;
};

} // namespace ks::test
