// A reader parsing a patch file over and over while the launcher writes
// slider values into it never sees a partial file (ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "launcher/ui/patch_catalogue.h"
#include "launcher/ui/patch_writeback.h"
#include "temp_dir/temp_dir.h"

namespace ks {
namespace {

// The test thread is the writer and a second thread the reader, both on one path; each failed read
// is counted and judged after the join.
TEST(PatchWriteBackThreads, ReaderNeverSeesAPartialFile) {
    const testing::TempDir dir("ks_patch_race");
    std::string text = "[meta]\ntitle = \"Race\"\n[param.count]\ntype = \"int\"\nvalue = 0\n";
    // With 200 extra lines, a write done in place would leave the file incomplete for longer, so
    // the reader would be likelier to catch it.
    for (int i = 0; i < 200; ++i) text += "# padding line " + std::to_string(i) + " so a write takes time\n";
    const auto file = dir.Write("race.toml", text);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::string first_bad;
    std::thread reader([&] {
        while (!done.load()) {
            std::string error;
            const std::optional<PatchCardInfo> card = ReadPatchCard(file, {}, &error);
            if (!card || card->params.size() != 1 || card->params[0].current_value.empty()) {
                // The old count is compared, so only the first failure is kept; the string needs
                // no lock because it is read after the join.
                if (bad++ == 0) first_bad = card ? "no value" : error;
            }
            ++reads;
        }
    });
    for (int i = 1; i <= 1000; ++i) {
        std::ostringstream errors;
        // The values run through 0 to 240 and wrap, so each write differs from the one before.
        ASSERT_EQ(UpdatePatchParamInFile(file, "count", std::to_string(i % 241), errors),
                  ParamWriteResult::Written)
            << errors.str();
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << first_bad;
    EXPECT_GT(reads.load(), 0);
    std::string error;
    // 1000 - 4 * 241 = 36, the last value written.
    EXPECT_EQ(ReadPatchCard(file, {}, &error)->params[0].current_value, std::to_string(1000 % 241));
}

}  // namespace
}  // namespace ks
