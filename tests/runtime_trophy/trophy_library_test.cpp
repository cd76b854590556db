// The trophy library's rows: contexts and handles, unlocks appended as they
// come, and the game and trophy records cleared within their size word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/services/services.h"
#include "trophy_fixture.h"

namespace trophy_test {
namespace {

using namespace dovo4::runtime::services;
using TrophyLibrary = TrophyTest;

// Both id 3 calls reach the log, so this path does not drop duplicates. The ids 128 and -1 still
// return 0 and print their message but leave no line in the log, while 127 is the highest id
// logged here.
TEST_F(TrophyLibrary, UnlocksAreAppendedAsTheyCome) {
    int32_t platinum = 5;
    ::testing::internal::CaptureStdout();
    for (int32_t id : {3, 3, 0, 127, 128, -1}) EXPECT_EQ(trophy_unlock(1, 1, id, &platinum), 0);
    // A null platinum pointer is accepted, and the unlock is logged all the same.
    EXPECT_EQ(trophy_unlock(1, 1, 4, nullptr), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The starting value of 5 shows that the call really writes -1.
    EXPECT_EQ(platinum, -1);
    EXPECT_EQ(log_ids("trophies/trophies.log"), (std::vector<int>{3, 3, 0, 127, 4}));
    for (int32_t id : {3, 0, 127, 128, -1})
        EXPECT_THAT(out, ::testing::HasSubstr("Runtime: trophy " + std::to_string(id) + " unlocked\n"));
    EXPECT_TRUE(popups.empty()) << "no pop-up on this path";
}

TEST_F(TrophyLibrary, UserFolderWhenTheWorkingFolderLogCannotBeOpened) {
    // A folder holding the log's own name makes opening it as a file fail, which forces the
    // fallback to user/.
    folder_.MakeFolder("trophies/trophies.log");
    folder_.MakeFolder("user");
    EXPECT_EQ(trophy_unlock(1, 1, 9, nullptr), 0);
    EXPECT_EQ(log_ids("user/trophies.log"), std::vector<int>{9});
}

TEST_F(TrophyLibrary, ContextsAndHandles) {
    int32_t context = 0, handle = 0;
    EXPECT_EQ(trophy_context(&context, 1, 0, 0), 0);
    EXPECT_EQ(trophy_handle(&handle), 0);
    // The handle following the context by one shows that both numbers come from one running
    // counter.
    EXPECT_EQ(handle, context + 1);
    EXPECT_EQ(trophy_context(nullptr, 1, 0, 0), kTrophyInvalidArgument);
    EXPECT_EQ(trophy_handle(nullptr), kTrophyInvalidArgument);
}

TEST_F(TrophyLibrary, RecordsAreClearedWithinTheirSize) {
    struct Case {
        uint64_t size;
        size_t cleared;  // bytes after the size word set to 0
    };
    // The size counts its own 8 bytes: 9 clears one byte and 4095 clears 4087. Sizes of 8 or less,
    // and of 4096 or more, clear nothing.
    const Case cases[] = {{0, 0}, {8, 0}, {9, 1}, {64, 56}, {4095, 4087}, {4096, 0}, {~0ull, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> details(4200, 0xAB), data(4200, 0xAB);
        std::memcpy(details.data(), &c.size, 8);
        std::memcpy(data.data(), &c.size, 8);
        EXPECT_EQ(trophy_game_info(1, 1, details.data(), data.data()), 0);
        for (const auto* record : {&details, &data}) {
            // This is the first byte that must keep its 0xAB fill. The largest case puts it at
            // index 4095, inside the 4200 bytes.
            const auto zero_end = record->begin() + 8 + static_cast<long>(c.cleared);
            EXPECT_EQ(std::count(record->begin() + 8, zero_end, 0), static_cast<long>(c.cleared)) << c.size;
            EXPECT_EQ(*zero_end, 0xAB) << c.size;
        }
        std::vector<uint8_t> info(4200, 0xAB);
        std::memcpy(info.data(), &c.size, 8);
        EXPECT_EQ(trophy_info(1, 1, 3, info.data(), nullptr), 0);
        // The whole buffers are compared, so the size word must survive too.
        EXPECT_EQ(info, details) << c.size;
    }
    EXPECT_EQ(trophy_game_info(1, 1, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace trophy_test
