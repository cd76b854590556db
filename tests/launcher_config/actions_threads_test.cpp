/*
 * Starts eight threads that ask for the action table and the default key map at the same moment,
 * then checks after joining them that they all got the same table address and twenty bindings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "launcher/config/launcher_config.h"

namespace {

// Threads that race to the table's first use all get the one table, whole.
TEST(LauncherActionsThreads, EveryThreadSeesTheOneTable) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const std::vector<ks::ActionDef>*> seen(kThreads);
    std::vector<size_t> default_sizes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all threads have arrived, so that the first calls overlap. Each thread
            // writes only its own slot, so the vectors need no lock.
            while (ready.load() < kThreads) {}
            seen[t] = &ks::ControlsConfig::GetActionDefinitions();
            for (int i = 0; i < 200; ++i) default_sizes[t] = ks::ControlsConfig::GetDefaultKeyBindings().size();
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(default_sizes[t], 20u);
    }
    ASSERT_EQ(seen[0]->size(), 20u);
    EXPECT_EQ(seen[0]->front().id, "circle");
    EXPECT_EQ(seen[0]->back().id, "r3");
}

}  // namespace
