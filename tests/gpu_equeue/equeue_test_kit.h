// Shared by the event-queue tests: a queue made through the game's function,
// deleted at the end, with the kernel service running for its timers.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gpu/shim/equeue/equeue_functions.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/kernel/kernel_service.h"

namespace equeue_test {

using namespace Libraries::Kernel;

inline constexpr s32 kOk = 0;
inline constexpr s32 kNoEntry = static_cast<s32>(0x80020002u);
inline constexpr s32 kBadHandle = static_cast<s32>(0x80020009u);
inline constexpr s32 kFault = static_cast<s32>(0x8002000Eu);
inline constexpr s32 kInvalid = static_cast<s32>(0x80020016u);
inline constexpr s32 kTimedOut = static_cast<s32>(0x8002003Cu);
inline constexpr s32 kNameTooLong = static_cast<s32>(0x8002003Fu);

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartKernelService();
        ASSERT_EQ(sceKernelCreateEqueue(&eq, "test queue"), kOk);
    }
    void TearDown() override {
        sceKernelDeleteEqueue(eq);
    }

    /// The events a zero-timeout wait delivers now.
    std::vector<OrbisKernelEvent> Poll(int num = 8) const {
        return Wait(num, 0);
    }
    /// The events a wait of timeout_us delivers (nothing on a timeout).
    std::vector<OrbisKernelEvent> Wait(int num, u32 timeout_us) const {
        std::vector<OrbisKernelEvent> out(static_cast<std::size_t>(num));
        int count = -1;
        const s32 result = sceKernelWaitEqueue(eq, out.data(), num, &count, &timeout_us);
        EXPECT_EQ(result, count == 0 ? kTimedOut : kOk);
        out.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
        return out;
    }
    std::shared_ptr<EqueueInternal> Queue() const {
        return GetEqueue(eq);
    }

    SceKernelEqueue eq = 0;
};

} // namespace equeue_test
