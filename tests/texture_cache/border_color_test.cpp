// A custom border colour is read from the guest's border colour table
// through the memory front: entry i at base x 256 + i x 16; unbacked entries
// read as zeros.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/texture_cache/sampler.h"
#include "runtime/memory/kernel_memory.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/memory_reset.h"
#include "runtime/memory/runtime_memory.h"

namespace {

namespace mem = dovo4::runtime::memory;

constexpr u64 kTable = 0x2600000000ull;
constexpr s32 kRW = mem::kProtCpuRead | mem::kProtCpuWrite;

TEST(BorderColor, EntriesComeFromGuestMemory) {
    runtime_memory_reserve();
    mem::reset_memory_state();
    s64 offset = -1;
    ASSERT_EQ(mem::direct_allocate(0, INT64_MAX, mem::kPageSize, 0, 0, &offset), mem::kOk);
    u64 at = kTable;
    ASSERT_EQ(mem::direct_map(&at, mem::kPageSize, kRW, mem::kMapFixed, offset, 0), mem::kOk);
    const std::array<float, 4> entry3{0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(reinterpret_cast<void*>(kTable + 3 * 16), entry3.data(), sizeof(entry3));

    auto& memory = *Core::MemoryManager::Instance();
    EXPECT_EQ(VideoCore::ReadBorderColor(memory, kTable >> 8, 3), entry3);
    EXPECT_EQ(VideoCore::ReadBorderColor(memory, kTable >> 8, 2), (std::array<float, 4>{}));
    // Past the mapped page: zeros, never a fault.
    EXPECT_EQ(VideoCore::ReadBorderColor(memory, kTable >> 8, 4095),
              (std::array<float, 4>{}));
    EXPECT_EQ(VideoCore::ReadBorderColor(memory, (kTable + mem::kPageSize) >> 8, 0),
              (std::array<float, 4>{}));
    mem::reset_memory_state();
}

} // namespace
