// Neo mode comes from the environment (KS_NEO_MODE) once per process: the
// game's writers then use the Neo draw initiators and the frame's default
// block is the Neo one. Each case runs in a child process of its own.
#include <cstdlib>
#include <cstring>

#include "gnm_test_kit.h"
#include "gpu/core/libraries/gnmdriver/default_state.h"
#include "gpu/core/libraries/gnmdriver/packet_writers.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

constexpr u32 kFlags = 0xE0000000; // initiator bits only a Neo writer keeps

TEST_F(GnmDriverTest, NeoModeFromTheEnvironmentPicksTheWritersAndTheDefaultBlock) {
    u32 base[7] = {}, neo[7] = {};
    ASSERT_EQ(WriteDrawIndexAuto(base, 7, 3, kFlags, false), 0);
    ASSERT_EQ(WriteDrawIndexAuto(neo, 7, 3, kFlags, true), 0);
    ASSERT_NE(std::memcmp(base, neo, sizeof(base)), 0); // the cases below can tell them apart

    struct Case {
        const char* value;  // null: unset
        bool neo;
    };
    const Case cases[] = {{"1", true}, {"0", false}, {nullptr, false}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("KS_NEO_MODE", c.value, 1);
                else
                    unsetenv("KS_NEO_MODE");
                u32 written[7] = {};
                const bool writer = sceGnmDrawIndexAuto(written, 7, 3, kFlags) == 0 &&
                                    std::memcmp(written, c.neo ? neo : base, sizeof(written)) == 0;
                u32 dcb[4] = {};
                const u32* dcbs[1] = {dcb};
                u32 sizes[1] = {sizeof(dcb)};
                const bool submitted = sceGnmSubmitCommandBuffers(1, dcbs, sizes, nullptr, nullptr) == 0;
                const auto subs = gpu->Submissions();
                const auto block = InitSequence(c.neo ? InitBlock::Sdk350Neo : InitBlock::Sdk350);
                const bool default_block = submitted && subs.size() == 2 &&
                                           subs[0].dcb.address == reinterpret_cast<u64>(block.data());
                std::_Exit(writer && default_block ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace ks::test
