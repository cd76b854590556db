// A Gnm driver over FakeLiverpool with a recording video-out stand-in: the
// driver's state is fresh for each test, handle 1 names the only port.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu_front/fake_liverpool.h"

namespace ks::test {

struct FlipCall {
    s32 handle;
    u32 index;
    s64 arg;
};

struct FakeVideoOut {
    static constexpr s32 kPortHandle = 1;
    static inline std::array<u64, 16> labels{};
    static inline std::vector<FlipCall> flips;

    static s32 SubmitEopFlip(s32 handle, u32 index, u32, s64 arg, void**) {
        if (handle != kPortHandle) return static_cast<s32>(0x8029000B);
        if (index >= 16) return static_cast<s32>(0x8029000A);
        flips.push_back({handle, index, arg});
        return 0;
    }
    static s32 LabelAddress(s32 handle, uintptr_t* out) {
        if (handle != kPortHandle) return static_cast<s32>(0x8029000B);
        *out = reinterpret_cast<uintptr_t>(labels.data());
        return 16;
    }
};

class GnmDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Libraries::GnmDriver::liverpool = std::make_unique<FakeLiverpool>();
        gpu = static_cast<FakeLiverpool*>(Libraries::GnmDriver::liverpool.get());
        Libraries::GnmDriver::InitDriverState(0x4000000);
        Libraries::GnmDriver::SetVideoOutFlipCalls(
            {&FakeVideoOut::SubmitEopFlip, &FakeVideoOut::LabelAddress});
        FakeVideoOut::flips.clear();
    }
    void TearDown() override {
        Libraries::GnmDriver::liverpool.reset();
    }
    /// Raises the GPU-idle interrupt on the fake's thread and waits for it.
    void IdleInterrupt() {
        gpu->RaiseInterrupt(Platform::InterruptId::GpuIdle);
        gpu->Drain();
    }

    FakeLiverpool* gpu = nullptr;
};

} // namespace ks::test
