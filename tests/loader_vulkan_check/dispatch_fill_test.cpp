// Filling dispatcher entries through a fake device lookup: only null entries
// are filled, present ones are reported in verbose mode, and what the lookup
// does not know stays missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader/vulkan_check/dispatch_refill.h"

namespace ks::loader {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs fill_once over three dispatcher entries whose starting values vary by case, with a fake
// lookup in place of a Vulkan device. The two empty functions serve only as distinguishable
// addresses: which one an entry holds afterwards shows whether it was filled or kept. A global
// counter records how often the lookup was asked, and captured stderr shows what was reported.
void from_lookup() {}
void already_there() {}
int g_lookups = 0;

// Knows every name except the feedback-loop entry.
VoidFunction lookup(void* device, const char* name) {
    ++g_lookups;
    // The device handle must reach the lookup unchanged; the value is only compared, not
    // dereferenced.
    EXPECT_EQ(device, reinterpret_cast<void*>(0x1234));
    return std::strcmp(name, "vkCmdSetAttachmentFeedbackLoopEnableEXT") == 0 ? nullptr
                                                                               : from_lookup;
}

TEST(DispatchFill, FillsOnlyNullEntriesAndCountsTheMissing) {
    struct Case {
        const char* name;
        bool verbose;
        VoidFunction vertex_input, feedback_loop; // before
        size_t missing;
        int lookups;
    } cases[] = {
        {"all null", true, nullptr, nullptr, 1, 3},
        {"one present", true, already_there, nullptr, 1, 2},
        {"complete", true, already_there, already_there, 0, 1},
        {"silent", false, nullptr, nullptr, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoidFunction vertex_input = c.vertex_input, color_write = nullptr,
                     feedback_loop = c.feedback_loop;
        // The entries hold the addresses of the locals, so filling writes through to the variables
        // checked below.
        DispatchEntry entries[] = {{"vkCmdSetVertexInputEXT", &vertex_input},
                                   {"vkCmdSetColorWriteMaskEXT", &color_write},
                                   {"vkCmdSetAttachmentFeedbackLoopEnableEXT", &feedback_loop}};
        // The counter is global and would otherwise carry over from the previous case.
        g_lookups = 0;
        ::testing::internal::CaptureStderr();
        const size_t missing =
            fill_once(lookup, reinterpret_cast<void*>(0x1234), entries, 3, c.verbose);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(missing, c.missing);
        // Only null entries cost a lookup: with vertex input present, two of three are asked for.
        EXPECT_EQ(g_lookups, c.lookups);
        EXPECT_EQ(vertex_input, c.vertex_input ? c.vertex_input : from_lookup);
        EXPECT_EQ(color_write, from_lookup);
        // Holds both ways: a present entry is kept, and a null one stays null because the lookup
        // fails.
        EXPECT_EQ(feedback_loop, c.feedback_loop);
        if (c.verbose) {
            char line[128];
            std::snprintf(line, sizeof line, "KS dispatch refill: %-34s %p\n",
                          "vkCmdSetColorWriteMaskEXT", reinterpret_cast<void*>(from_lookup));
            EXPECT_THAT(err, HasSubstr(line));
            // An entry that stays missing is not named in the verbose output.
            EXPECT_EQ(err.find("vkCmdSetAttachmentFeedbackLoopEnableEXT") != std::string::npos,
                      c.feedback_loop != nullptr);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

} // namespace
} // namespace ks::loader
