// The mip-stats buffer: checked (alignment, range below 2^40, sizes) before
// anything is written, then zero-filled with its header word. The buffer is
// game memory below 2^40 (low memory).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

TEST(GnmMipStats, BufferIsCheckedThenZeroFilledWithItsHeader) {
    // The buffer must lie below 2^40, as game memory does.
    u8* const storage = static_cast<u8*>(runtime_low_map(0x2000, 3));
    ASSERT_NE(storage, nullptr);
    constexpr size_t kStorageBytes = 0x2000;
    struct Case {
        std::string name;
        u8* buffer;
        u32 size;
        u32 expected;
    };
    const Case cases[] = {
        {"0x1040", storage, 0x1040, 0},
        {"0x1840", storage, 0x1840, 0},
        {"0x1000", storage, 0x1000, 0x80000002},
        {"0x1080", storage, 0x1080, 0x80000002},
        {"0x40", storage, 0x40, 0x80000002},
        {"null", nullptr, 0x1040, 0x80000001},
        {"address ending in 0x20", storage + 0x20, 0x1040, 0x80000001},
        {"at 2^40", reinterpret_cast<u8*>(u64{1} << 40), 0x1040, 0x80000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(storage, 0xAB, kStorageBytes);
        EXPECT_EQ(static_cast<u32>(sceGnmSetupMipStatsReport(c.buffer, c.size, 1, 2, 0)),
                  c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(storage[0], 0xAB) << "nothing written";
            continue;
        }
        u32 first = 0;
        std::memcpy(&first, storage, 4);
        EXPECT_EQ(first, 0x40u);
        for (u32 i = 4; i < c.size; ++i) ASSERT_EQ(storage[i], 0) << i;
        EXPECT_EQ(storage[c.size], 0xAB) << "nothing past the size";
    }
}

} // namespace
} // namespace ks::test
