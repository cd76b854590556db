// Many game threads unlocking the same trophies at once through the NP
// toolkit: each trophy is logged and shown once, and the platinum once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/registry/gpu_entries.h"
#include "trophy_fixture.h"

namespace trophy_test {

std::vector<uint32_t> popups;

namespace {
std::mutex popup_lock;

// The GPU library's pop-up entry, recording.
const bool installed = [] {
    dovo4::runtime::GpuEntries entries;
    entries.trophy_unlock = [](uint32_t trophy_id) {
        std::lock_guard guard(popup_lock);
        popups.push_back(trophy_id);
    };
    dovo4::runtime::install_gpu_entries(entries);
    return true;
}();
}  // namespace

}  // namespace trophy_test

namespace trophy_test {
namespace {

using TrophyStress = TrophyTest;

TEST_F(TrophyStress, ConcurrentUnlocksLogEachTrophyOnce) {
    constexpr int kThreads = 8;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < 46; ++i) {
                    uint8_t request[64] = {};
                    const int32_t id = 1 + (i + t * 5) % 46;
                    std::memcpy(request + 48, &id, 4);
                    dovo4_toolkit_trophy_unlock(request, 0);
                }
        });
    for (std::thread& thread : threads) thread.join();
    ::testing::internal::GetCapturedStdout();

    std::vector<int> ids = log_ids("trophies/trophies.log");
    ASSERT_EQ(ids.size(), 47u);
    EXPECT_EQ(ids.back(), 0) << "the platinum comes last";
    std::sort(ids.begin(), ids.end());
    for (int id = 0; id < 47; ++id) EXPECT_EQ(ids[id], id);
    EXPECT_EQ(popups.size(), 47u);
}

}  // namespace
}  // namespace trophy_test
