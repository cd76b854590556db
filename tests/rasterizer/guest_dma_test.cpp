// DMA against real guest memory (console addresses): which of the CPU and GPU
// paths each fill and copy takes, CPU fills and overlapping copies landing in
// guest memory at once, unmapped ranges skipped, and the memory emulation's
// map events reaching the rasterizer's mapped ranges.
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "runtime/memory/kernel_memory.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "guest_rasterizer_fixture.h"

namespace {

using namespace dovo4::runtime::memory::testing;

class GuestDmaTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(16);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto fake = std::make_unique<ks::test::FakeGpuCaches>(vk, base, 16 * P);
        caches = fake.get();
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(fake);
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = 1;
        MakeRasterizer(std::move(parts), settings);
        std::iota(ptr(base), ptr(base) + 16 * P, char{1});
        caches->TakeLog();
    }
    u32 Word(u64 address) {
        u32 value;
        std::memcpy(&value, ptr(address), 4);
        return value;
    }
    bool TookGpuPath() {
        for (const std::string& line : caches->TakeLog()) {
            if (line.starts_with("Obtain")) {
                return true;
            }
        }
        return false;
    }

    ks::test::FakeGpuCaches* caches = nullptr;
};

TEST_F(GuestDmaTest, MapEventsReachTheMappedRanges) {
    EXPECT_TRUE(rasterizer->IsMapped(base, 16 * P));
    const u64 more = map_flex(4 * P, kGpuRW);
    ASSERT_NE(more, 0u);
    EXPECT_TRUE(rasterizer->IsMapped(more, 4 * P));
}

TEST_F(GuestDmaTest, FillsWriteGuestMemoryUnlessTheGpuHoldsNewerData) {
    rasterizer->FillBuffer(base + 0x100, 0x40, 0xA5A5A5A5, false);
    EXPECT_FALSE(TookGpuPath());
    EXPECT_EQ(Word(base + 0x100), 0xA5A5A5A5u); // at once, no submission
    EXPECT_EQ(Word(base + 0x13C), 0xA5A5A5A5u);
    EXPECT_NE(Word(base + 0x140), 0xA5A5A5A5u);

    caches->gpu_modified.emplace_back(base + 0x1000, 0x100);
    const u32 before = Word(base + 0x1000);
    rasterizer->FillBuffer(base + 0x1000, 0x40, 0x5A5A5A5A, false);
    EXPECT_TRUE(TookGpuPath());
    ASSERT_TRUE(scheduler->Finish());
    EXPECT_EQ(Word(base + 0x1000), before); // until the cache writes it back
    u32 mirrored;
    std::memcpy(&mirrored, caches->Mirror(base + 0x1000), 4);
    EXPECT_EQ(mirrored, 0x5A5A5A5Au);

    // Unmapped: skipped with a warning, nothing written anywhere.
    rasterizer->FillBuffer(0x7F00'0000'0000ull, 0x40, 1, false);
}

TEST_F(GuestDmaTest, CopiesChooseTheirPathAndMoveOverlapsLikeMemmove) {
    struct Case {
        const char* name;
        bool dst_gds, src_gds, dst_modified, src_modified, image_at_src;
        bool gpu;
    } cases[] = {
        {"guest to guest", false, false, false, false, false, false},
        {"to GDS", true, false, false, false, false, true},
        {"from GDS", false, true, false, false, false, true},
        {"GPU-modified destination", false, false, true, false, false, true},
        {"GPU-modified source", false, false, false, true, false, true},
        {"image at the source", false, false, false, false, true, true},
    };
    const u64 src = base + 0x2000;
    const u64 dst = base + 0x3000;
    for (const Case& c : cases) {
        caches->gpu_modified.clear();
        caches->image_starts.clear();
        if (c.dst_modified) caches->gpu_modified.emplace_back(dst, 0x100);
        if (c.src_modified) caches->gpu_modified.emplace_back(src, 0x100);
        if (c.image_at_src) caches->image_starts.emplace_back(src, 0x100);
        rasterizer->CopyBuffer(c.dst_gds ? 0x40 : dst, c.src_gds ? 0x80 : src, 0x100, c.dst_gds,
                               c.src_gds);
        EXPECT_EQ(TookGpuPath() || c.dst_gds, c.gpu) << c.name;
    }
    caches->gpu_modified.clear();
    caches->image_starts.clear();

    std::vector<char> expected(ptr(base + 0x4000), ptr(base + 0x4000) + 0x200);
    std::memmove(expected.data() + 0x10, expected.data(), 0x100);
    rasterizer->CopyBuffer(base + 0x4010, base + 0x4000, 0x100, false, false);
    EXPECT_EQ(std::memcmp(ptr(base + 0x4000), expected.data(), expected.size()), 0);

    // A source past the mapping: skipped, the destination untouched.
    const u32 kept = Word(base + 0x5000);
    rasterizer->CopyBuffer(base + 0x5000, base + 16 * P - 0x80, 0x100, false, false);
    EXPECT_EQ(Word(base + 0x5000), kept);
}

// The game's protection of a copy's source decides, as it does for the
// game's own loads: memory it made inaccessible is not read, neither by the
// CPU path nor from the caches on the GPU path (skipped, the destination
// untouched); memory only the GPU may read is.
TEST_F(GuestDmaTest, CopiesReadOnlyWhatTheGameLetsBeRead) {
    namespace mem = dovo4::runtime::memory;
    struct Row {
        const char* name;
        s32 prot;
        bool copied;
    } rows[] = {
        {"no access", 0, false},
        {"GPU read only", mem::kProtGpuRead, true},
        {"CPU read only", mem::kProtCpuRead, true},
        {"read and write", kGpuRW, true},
    };
    const u64 source = base + 8 * P;
    const u64 destination = base + 0x1000;
    for (const Row& row : rows) {
        for (const bool gpu_path : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (gpu_path ? ", GPU path" : ", CPU path"));
            caches->gpu_modified.clear();
            if (gpu_path) caches->gpu_modified.emplace_back(source, 0x100);
            std::memset(ptr(source), 0x3C, 0x100);
            std::memset(ptr(destination), 0, 0x100);
            ASSERT_EQ(mem::kernel_mprotect(source, P, row.prot), mem::kOk);
            caches->TakeLog();
            rasterizer->CopyBuffer(destination, source, 0x100, false, false);
            if (gpu_path) {
                EXPECT_EQ(TookGpuPath(), row.copied);
            } else {
                EXPECT_EQ(Word(destination + 0xFC), row.copied ? 0x3C3C3C3Cu : 0u);
            }
            ASSERT_EQ(mem::kernel_mprotect(source, P, kGpuRW), mem::kOk);
        }
    }
    caches->gpu_modified.clear();
    ASSERT_TRUE(scheduler->Finish());
}

} // namespace
