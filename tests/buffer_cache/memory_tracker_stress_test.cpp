// CPU writes reported from guest threads while the command-processor thread
// uploads: watcher counts and page states stay in step.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "gpu/video_core/buffer_cache/memory_tracker.h"
#include "page_watch/recording_page_manager.h"

namespace {

// Fault windows below are counted in these pages: the 64 KiB window is 16 of them, so a page is 4
// KiB.
constexpr u64 kPage = VideoCore::kPageSize;
constexpr u64 kBase = 0x20'0000'0000ull;
constexpr u64 kPages = 300; // crosses bit words and 256 KiB lock regions

TEST(MemoryTrackerStress, GuestWritesRacingUploadsKeepWatchersInStep) {
    ks::test::RecordingPageManager pm;
    pm.manager->OnGpuMap(kBase, VideoCore::kRegionSize);
    VideoCore::MemoryTracker tracker{*pm.manager, 1, true};
    // Settles all 300 pages first, so each starts clean with one write watcher and the writers
    // have watches to lift.
    tracker.ForEachUploadRange(kBase, kPages * kPage, false, [](u64, u64) {});
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            std::mt19937_64 random(w);
            while (!done.load()) {
                const u64 page = random() % kPages;
                if (random() % 4 == 0) {
                    tracker.ExtendWriteFault(kBase + page * kPage, 3 * kPage);
                } else if (random() % 3 == 0) {
                    // A trapped store with its 64 KiB fault window.
                    tracker.MarkWriteFault(kBase + page * kPage + random() % kPage, 8,
                                           16 * kPage);
                } else {
                    // The offset in the page goes up to 4095, so an 8-byte store may straddle two
                    // pages and must mark both.
                    tracker.MarkRegionAsCpuModified(kBase + page * kPage + random() % kPage, 8);
                }
            }
        });
    }
    for (int round = 0; round < 3000; ++round) {
        // The start slides over pages 0 to 6 with a fixed length of 293 pages, so the range stops
        // before page 299, which is settled by the first upload alone.
        tracker.ForEachUploadRange(kBase + (round % 7) * kPage, (kPages - 7) * kPage, false,
                                   [](u64, u64) {});
        tracker.IsUploadClean(kBase, kPages * kPage);
    }
    done = true;
    // Joining comes before the checks: state and watcher count are read by two separate calls and
    // can be compared just when nothing changes between them.
    for (std::thread& writer : writers) writer.join();
    for (u64 page = 0; page < kPages; ++page) {
        const u64 address = kBase + page * kPage;
        const bool modified = !tracker.IsUploadClean(address, 1);
        // A clean page with no watcher would miss the next store, and a modified page with one
        // would fault for nothing, so the two must match.
        EXPECT_EQ(pm.manager->FindPage(address)->write_watchers, modified ? 0 : 1) << page;
    }
}

} // namespace
