// The rasterizer on the test device: construction over the real caches and
// what the settings switch, nothing left pointing at it after destruction;
// DMA on the GPU paths (GDS fills, copies and reads, clipping, unaligned
// fills, fills of GPU-modified ranges and metadata surfaces); the
// memory-interface order; the interval flush policy; dynamic state from
// register tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/state_stamp.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer_registers.h"
#include "gpu/video_core/renderer_vulkan/vk_runtime.h"
#include "gpu/video_core/skipcache/framework.h"
#include "device_rasterizer_fixture.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using namespace Vulkan::RasterizerRegs;
using Reason = Vulkan::Scheduler::FlushReason;
using ks::test::FakeGpuCaches;

// Runs a Vulkan rasterizer on a test device and checks what its calls leave behind: bytes in
// memory, submission counts, dynamic state and calls logged by the caches. Make builds it over a
// cache double whose mirror memory plays the guest's memory; tests that leave the caches part
// empty get the rasterizer's own caches. GPU work is only recorded by the calls, so a test
// finishes the scheduler before it reads results back. The skip-cache framework and the memory
// manager are process-wide, so tests compare their counters with values taken beforehand, or
// restore the mode they changed.
const bool kWarningsShown = [] {
    // This runs during static initialisation, before a test can build a rasterizer. Tests below
    // search captured stderr for warning texts and would fail if the log level hid them; the last
    // argument overrides a level already set in the shell.
    setenv("KS_GPU_LOG", "warning", 1);
    return true;
}();

// The log expectations below spell this address out, as in "0x4000001000" for kMirror + 0x1000, so
// moving it means editing those strings too.
constexpr u64 kMirror = 0x40'0000'0000ull;
constexpr u64 kMirrorSize = 0x10000;

// Registers hold floats as raw bits: F(0.5f) is 0x3F000000, where a plain conversion to u32 would
// give 0.
u32 F(float value) {
    return std::bit_cast<u32>(value);
}

class RasterizerTest : public ks::test::DeviceRasterizerTest {
protected:
    // The settings start from their in-class defaults and not from FromEnvironment, and only
    // skip_caches is changed. Tests that need another switch copy this and set it before building.
    static Vulkan::RasterizerSettings Quiet() {
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = 1;
        return settings;
    }

    // Builds the rasterizer over a fresh cache double and takes the double's raw pointer before
    // ownership moves into the parts. That pointer is valid only while the rasterizer lives. Tests
    // that call this in a loop reset the rasterizer at the end of each pass, because the stamp
    // replaced here is one the previous rasterizer was given by pointer.
    void Make(Vulkan::RasterizerSettings settings = Quiet(),
              AmdGpu::Liverpool* liverpool = nullptr) {
        auto fake = std::make_unique<FakeGpuCaches>(&Vk(), kMirror, kMirrorSize);
        caches = fake.get();
        // GDS and mirror start at zero, so a later check that a neighbouring word is still 0
        // proves that a fill or copy did not spill over.
        std::memset(caches->gds->Mapped().data(), 0, Vulkan::GpuCaches::kGdsSize);
        std::memset(caches->Mirror(kMirror), 0, kMirrorSize);
        // The stamp gets the same skip_caches value as the rasterizer, so the two agree on the
        // mode.
        stamp = std::make_unique<AmdGpu::GfxStateStamp>(settings.skip_caches);
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(fake);
        parts.settings = settings;
        parts.regs = regs.get();
        parts.stamp = stamp.get();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, liverpool,
                                                          std::move(parts));
    }

    // Reads through the host mapping, so a word written by the GPU is there only after the
    // scheduler has finished. The memcpy keeps the read free of alignment and aliasing concerns.
    u32 MirrorWord(u64 address) {
        u32 value = 0;
        std::memcpy(&value, caches->Mirror(address), 4);
        return value;
    }

    std::unique_ptr<AmdGpu::GfxStateStamp> stamp;
    // Not owned: the rasterizer holds the double, and this dangles once the rasterizer is reset.
    FakeGpuCaches* caches = nullptr;
};

// With no caches in the parts the rasterizer creates its own. Construction registers it with the
// memory manager and installs the unmap drain; both outlive it, so the destructor has to clear
// them. The calls after the reset use the same address that was mapped before, so a callback left
// behind would have a reason to run.
TEST_F(RasterizerTest, BuildsOverTheRealCachesAndLeavesNothingBoundWhenGone) {
    auto& framework = VideoCore::Skipcache::Framework::Instance();
    // The hook list belongs to the whole process and may already hold entries, so only the growth
    // over this count is checked.
    const u32 hooks_before = framework.HookCount();
    Vulkan::RasterizerSettings settings = Quiet();
    // By the table in the settings test, one worker and one thread give one lane worker and no
    // remote lane.
    settings.stream_workers = 1;
    settings.lane_threads = 1;
    Vulkan::RasterizerParts parts;
    parts.settings = settings;
    parts.regs = regs.get();
    rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, nullptr,
                                                      std::move(parts));
    auto* memory = Core::MemoryManager::Instance();
    EXPECT_EQ(memory->Rasterizer(), rasterizer.get());
    EXPECT_NE(rasterizer->GetTextureCache(), nullptr);
    EXPECT_NE(Core::MemoryManager::s_unmap_drain.load(), nullptr);
    rasterizer->MapMemory(kMirror, 0x10000);
    EXPECT_TRUE(rasterizer->IsMapped(kMirror + 0x100, 0x100));
    // Submitting and finishing here leaves no recorded work pending when the rasterizer is
    // destroyed below.
    rasterizer->Flush(Reason::SubmitDone);
    ASSERT_TRUE(scheduler->Finish());

    rasterizer.reset();
    EXPECT_EQ(memory->Rasterizer(), nullptr);
    EXPECT_EQ(Core::MemoryManager::s_unmap_drain.load(), nullptr);
    EXPECT_LE(framework.HookCount(), hooks_before + 1); // the framework's own may join once
    // None of these may reach the freed rasterizer (the sanitizer run checks).
    memory->InvalidateMemory(kMirror, 0x100);
    framework.RunInvalidationHooks();
    scheduler->Flush(Reason::SubmitDone);
    EXPECT_TRUE(scheduler->Finish());
}

// A dispatch's shared memory kept in the stream buffer is reserved after the
// dispatch's other stream data (flattened user data, small read buffers),
// whose use is recorded only later. A zeroed block that wraps the ring must
// not land on that data: blocks over a quarter of the ring are refused, and
// the data before an accepted one keeps its bytes.
TEST_F(RasterizerTest, ZeroedStreamBlocksLeaveTheDataBeforeThemAlone) {
    Vulkan::RasterizerParts parts;
    parts.settings = Quiet();
    parts.regs = regs.get();
    rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, nullptr,
                                                      std::move(parts));
    Vulkan::GpuCaches& real = rasterizer->Caches();
    std::array<u8, 256> user_data{};
    std::fill(user_data.begin(), user_data.end(), u8{0x5A});
    // Nothing is submitted between this copy and the blocks below, so its bytes are still needed,
    // just as a dispatch's earlier stream data would be.
    const auto [stream, at] = real.StreamCopy(user_data.data(), user_data.size(), 256);
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->Mapped().empty());
    const u64 ring = stream->SizeBytes();
    struct Case {
        u64 size;
        bool accepted;
    };
    // The limit is inclusive. With a ring of 1 MiB the sizes are 262144 bytes, accepted, then
    // 262400, one 256-byte step more and refused, then the whole 1048576, refused.
    const Case cases[] = {{ring / 4, true}, {ring / 4 + 256, false}, {ring, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto [block, offset] = real.StreamZeroed(c.size, 256);
        EXPECT_EQ(block != nullptr, c.accepted);
        // Checked after the refused sizes too: a refusal must come before any byte is zeroed, not
        // after.
        EXPECT_TRUE(std::equal(user_data.begin(), user_data.end(), stream->Mapped().data() + at))
            << "the user data was overwritten";
    }
    EXPECT_TRUE(scheduler->Finish());
}

// The lean image description follows the texture cache's view memo.
TEST_F(RasterizerTest, LeanImageDescriptionsFollowTheViewMemo) {
    for (const char* view_memo : {"", "0"}) {
        SCOPED_TRACE(view_memo);
        // The variable has to be set before construction, since the lean switch and its warning
        // are both settled while the rasterizer is being built.
        setenv("KS_TEXTURE_VIEW_MEMO", view_memo, 1);
        Vulkan::RasterizerParts parts;
        parts.settings = Quiet();
        parts.regs = regs.get();
        ::testing::internal::CaptureStderr();
        rasterizer = std::make_unique<Vulkan::Rasterizer>(Vk(), *scheduler, *runtime, nullptr,
                                                          std::move(parts));
        const std::string out = ::testing::internal::GetCapturedStderr();
        const bool lean = *view_memo == '\0';
        EXPECT_EQ(rasterizer->BindImageLean(), lean);
        // The warning must appear exactly when the lean path is off; a silent fallback fails here
        // as surely as a needless warning.
        EXPECT_EQ(out.find("bind_image_lean needs bind_noop_memo") != std::string::npos, !lean)
            << out;
        rasterizer.reset();
    }
    // The environment is shared by the whole process, so the last value would otherwise reach
    // rasterizers built by later tests.
    unsetenv("KS_TEXTURE_VIEW_MEMO");
}

// Each case sends one frame end through a command processor, counts the submissions by reason,
// then destroys the rasterizer and sends another. The second one must cause no submission, which
// shows that the destructor took the rasterizer off the command processor.
TEST_F(RasterizerTest, FrameEndsReachABoundRasterizerOnly) {
    struct Case {
        bool null_gpu;
        bool sync_submit;
        bool recorded; // the frame recorded work since the last submission
        u64 flushes;   // frame-end submissions
        u64 finishes;
    } cases[] = {
        {false, false, true, 1, 0},
        {false, false, false, 0, 0}, // nothing to submit: the session stays open
        {false, true, true, 0, 1},   // KS_SYNC_SUBMIT: finish instead
        {false, true, false, 0, 1},
        {true, false, true, 0, 0}, // KS_NULL_GPU: the command processor runs without it
    };
    for (const Case& c : cases) {
        AmdGpu::Liverpool::Settings gpu_settings{};
        gpu_settings.sync_submit = c.sync_submit;
        gpu_settings.core_reserve = false;
        auto liverpool = std::make_unique<AmdGpu::Liverpool>(gpu_settings);
        Vulkan::RasterizerSettings settings = Quiet();
        settings.null_gpu = c.null_gpu;
        Make(settings, liverpool.get());
        (void)scheduler->DrainPerfStats();
        // Merely asking for the command buffer counts as recorded work, which separates the first
        // case, one flush, from the second, none.
        if (c.recorded) {
            (void)scheduler->CommandBuffer();
        }
        liverpool->SubmitDone();
        // The counts are drained only after this wait, so that the frame end has been handled by
        // then.
        liverpool->WaitGpuIdle();
        auto stats = scheduler->DrainPerfStats();
        EXPECT_EQ(stats.by_reason[static_cast<size_t>(Reason::SubmitDone)], c.flushes);
        EXPECT_EQ(stats.by_reason[static_cast<size_t>(Reason::Finish)], c.finishes);
        // Gone: the command processor's frame ends no longer reach it.
        rasterizer.reset(); // waits for the GPU (one submission)
        (void)scheduler->DrainPerfStats();
        liverpool->SubmitDone();
        liverpool->WaitGpuIdle();
        stats = scheduler->DrainPerfStats();
        EXPECT_EQ(stats.submissions, 0u);
        // The rasterizer was built with this pointer, so the command processor goes after it.
        liverpool.reset();
    }
}

// Checks two memo switches, the framework mode and the warnings against each other. With
// skip_caches 0 both memos are off and both warnings appear; with 2 and linear readback on, only
// the draw glue memo is off; with 2 and linear readback off, both are on and neither warning is
// logged.
TEST_F(RasterizerTest, SettingsSwitchTheMemosWithTheirWarnings) {
    struct Case {
        s32 skip_caches;
        bool readback_linear;
        bool draw_glue;
        bool push_vp;
        VideoCore::Skipcache::Mode mode;
    } cases[] = {
        {0, false, false, false, VideoCore::Skipcache::Mode::Off},
        {2, true, false, true, VideoCore::Skipcache::Mode::Forced},
        {2, false, true, true, VideoCore::Skipcache::Mode::Forced},
        {3, false, false, true, VideoCore::Skipcache::Mode::ValidateOnly},
    };
    for (const Case& c : cases) {
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = c.skip_caches;
        settings.readback_linear = c.readback_linear;
        ::testing::internal::CaptureStderr();
        Make(settings);
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rasterizer->DrawGlueMemo(), c.draw_glue) << c.skip_caches;
        EXPECT_EQ(rasterizer->PushViewportMemo(), c.push_vp) << c.skip_caches;
        // The mode is read from the process-wide framework, which shows that building the
        // rasterizer is what sets it.
        EXPECT_EQ(VideoCore::Skipcache::Framework::Instance().GetMode(), c.mode);
        EXPECT_EQ(out.find("draw_glue_memo needs") != std::string::npos, !c.draw_glue) << out;
        EXPECT_EQ(out.find("push_vp_memo needs") != std::string::npos, !c.push_vp) << out;
        rasterizer.reset();
    }
    // The last case leaves the framework in ValidateOnly, and resetting the rasterizer is not
    // relied on to undo that, so the mode is put back for later tests.
    VideoCore::Skipcache::Framework::Instance().SetMode(VideoCore::Skipcache::Mode::Off);
}

// The two flags of CopyBuffer say whether the destination and the source lie in the GDS, in that
// order. Fills and copies are recorded in one go and finished once, so the copy out of 0x100 also
// depends on the fill before it being ordered ahead of it.
TEST_F(RasterizerTest, GdsFillsCopiesAndReadsStayInsideTheGds) {
    Make();
    rasterizer->FillBuffer(0x100, 0x40, 0xDEADBEEF, true);
    // The fill would end at 0x10030, but the GDS ends at 0x10000, which leaves 0x10 bytes: the
    // words 0xFFF0 to 0xFFFC.
    rasterizer->FillBuffer(0xFFF0, 0x40, 0x11111111, true); // clipped to 16 bytes
    rasterizer->FillBuffer(0x10000, 0x40, 0x22222222, true); // past the end: skipped
    // This is a host write, done before the copy that reads it is submitted.
    std::memset(caches->Mirror(kMirror), 0x5A, 0x40);
    rasterizer->CopyBuffer(0x200, kMirror, 0x40, true, false); // guest -> GDS
    rasterizer->CopyBuffer(kMirror + 0x1000, 0x100, 0x40, false, true); // GDS -> guest
    ASSERT_TRUE(scheduler->Finish());
    // The offsets sit on the edges: 0x13C is the last word of the first fill and 0x140 the word
    // after it. 0xFFFE starts inside the GDS but its four bytes run past the end, so it reads 0.
    // For 0xFFFFFFFC, adding 4 in 32 bits wraps to 0, so a bounds check done that way would let it
    // through.
    struct Read {
        u32 offset;
        u32 value;
    } reads[] = {
        {0x100, 0xDEADBEEF}, {0x13C, 0xDEADBEEF}, {0x140, 0},          {0xFFFC, 0x11111111},
        {0x200, 0x5A5A5A5A}, {0x23C, 0x5A5A5A5A}, {0xFFFE, 0},         {0x10000, 0},
        {0xFFFFFFFCu, 0},
    };
    for (const Read& r : reads) {
        EXPECT_EQ(rasterizer->ReadDataFromGds(r.offset), r.value) << std::hex << r.offset;
    }
    // The first and last words of the 0x40 bytes copied out, 0x1000 and 0x103C, show that the
    // whole length arrived.
    EXPECT_EQ(MirrorWord(kMirror + 0x1000), 0xDEADBEEF);
    EXPECT_EQ(MirrorWord(kMirror + 0x103C), 0xDEADBEEF);
    const auto log = caches->TakeLog();
    // The copy into guest memory bypasses the images cached there, so the caches must be told that
    // this range changed.
    EXPECT_NE(std::find(log.begin(), log.end(), "InvalidateImagesFromGpu 0x4000001000 0x40"),
              log.end());
}

TEST_F(RasterizerTest, FillsOfGpuModifiedRangesRunOnTheGpuWithAlignedWords) {
    Make();
    // Listing the range as GPU-modified makes the double report it so, which sends the fills below
    // down the GPU path.
    caches->gpu_modified.emplace_back(kMirror, 0x1000);
    rasterizer->FillBuffer(kMirror + 0x100, 0x20, 0xCAFEF00D, false);
    // Vulkan fills need an offset and a size that are multiples of 4. The range 0x202 to 0x20C has
    // its start rounded up to 0x204, leaving 8 bytes, so 0x200 and 0x20C stay 0.
    rasterizer->FillBuffer(kMirror + 0x202, 10, 0x01020304, false); // words 0x204..0x20C
    // The start rounds up to 0x304 while the end, 0x303, rounds down to 0x300. The end lies below
    // the start, and an unsigned size taken from the two would wrap to a huge fill.
    rasterizer->FillBuffer(kMirror + 0x301, 2, 0x99999999, false);  // no whole word
    ASSERT_TRUE(scheduler->Finish());
    EXPECT_EQ(MirrorWord(kMirror + 0x100), 0xCAFEF00D);
    EXPECT_EQ(MirrorWord(kMirror + 0x11C), 0xCAFEF00D);
    EXPECT_EQ(MirrorWord(kMirror + 0x120), 0u);
    EXPECT_EQ(MirrorWord(kMirror + 0x200), 0u);
    EXPECT_EQ(MirrorWord(kMirror + 0x204), 0x01020304u);
    EXPECT_EQ(MirrorWord(kMirror + 0x208), 0x01020304u);
    EXPECT_EQ(MirrorWord(kMirror + 0x20C), 0u);
    EXPECT_EQ(MirrorWord(kMirror + 0x300), 0u);
}

// The surface starts with one slice bit set, and the first fill sets all 32. The second fill
// changes nothing, so the change counter moves by one and not two; bumping it again would make
// users of the counter redo work for no change.
TEST_F(RasterizerTest, AFillOfAMetadataSurfaceMarksEverySliceClearedOnce) {
    Make();
    constexpr u64 kCmask = kMirror + 0x800;
    caches->meta[kCmask] = 0x1;
    caches->gpu_modified.emplace_back(kMirror, 0x1000);
    auto& meta_gen = VideoCore::Skipcache::Framework::Instance().metadata_change_counter;
    const u64 before = meta_gen.load();
    rasterizer->FillBuffer(kCmask, 0x40, 0, false);
    rasterizer->FillBuffer(kCmask, 0x40, 0, false);
    EXPECT_EQ(caches->meta[kCmask], ~0u);
    EXPECT_EQ(meta_gen.load(), before + 1);
}

TEST_F(RasterizerTest, UnmapTellsTheCachesInOrderAndInvalidationsNeedAMappedRange) {
    Make();
    rasterizer->RegisterMemory(kMirror, 0x4000);
    rasterizer->MapMemory(kMirror, 0x4000);
    auto& memory_gen = VideoCore::Skipcache::Framework::Instance().memory_generation;
    const u64 before = memory_gen.load();
    // The range 0x3000 to 0x5000 starts inside the mapping but runs past its end at 0x4000. A
    // partly mapped range is refused as a whole, and no line for it reaches the log.
    EXPECT_FALSE(rasterizer->InvalidateRange(kMirror + 0x3000, 0x2000, true));
    EXPECT_TRUE(rasterizer->InvalidateRange(kMirror + 0x1000, 0x100, true));
    EXPECT_TRUE(rasterizer->ReadMemory(kMirror + 0x1000, 0x100, false));
    // Unmaps one page from the middle, so the mapping has to be split: the page at 0x1000 goes,
    // while the one at 0x2000 must stay mapped.
    rasterizer->UnmapMemory(kMirror + 0x1000, 0x1000);
    EXPECT_FALSE(rasterizer->IsMapped(kMirror + 0x1000, 0x10));
    EXPECT_TRUE(rasterizer->IsMappedWorker(kMirror + 0x2000, 0x10));
    // Counted from after the mapping, so the sum covers the four calls since then, the refused one
    // included.
    EXPECT_EQ(memory_gen.load(), before + 3);
    // On an unmap the GPU-modified record is dropped first, then the images, and OnGpuUnmap comes
    // last. RegisterMemory and the refused invalidation add no line.
    EXPECT_EQ(caches->TakeLog(), (std::vector<std::string>{
                                     "OnGpuMap 0x4000000000 0x4000",
                                     "InvalidateBuffers 0x4000001000 0x100",
                                     "InvalidateImages 0x4000001000 0x100",
                                     "ReadBuffers 0x4000001000 0x100",
                                     "DropGpuModified 0x4000001000 0x1000",
                                     "UnmapImages 0x4000001000 0x1000",
                                     "OnGpuUnmap 0x4000001000 0x1000",
                                 }));
}

TEST_F(RasterizerTest, IntervalPolicyCutsLongStreams) {
    Make();
    ASSERT_TRUE(scheduler->Finish()); // the GPU is idle from here on
    (void)scheduler->DrainPerfStats();
    // Draining clears the counts of all reasons, so two calls after the same burst cannot be used
    // to read two reasons: the second would see 0.
    const auto flushes = [&](Reason reason) {
        return scheduler->DrainPerfStats().by_reason[static_cast<size_t>(reason)];
    };
    // Idle GPU: nothing before draw 64, a drain flush at 64, then counting anew.
    for (int i = 0; i < 63; ++i) {
        rasterizer->MaybeIntervalFlush(false);
    }
    EXPECT_EQ(scheduler->DrainPerfStats().submissions, 0u);
    rasterizer->MaybeIntervalFlush(false);
    EXPECT_EQ(flushes(Reason::IntervalCaughtUp), 1u);
    EXPECT_EQ(rasterizer->FlushStats().drain_fired, 1u);
    EXPECT_EQ(rasterizer->FlushStats().drain_drawmax, 64u);
    EXPECT_EQ(rasterizer->DrawsSinceTick(), 0u);

    // 64 forced requests cut at once.
    for (int i = 0; i < 64; ++i) {
        // The flush above restarted the count, so this burst begins at zero. A threshold of 32
        // would show two forced flushes here instead of one.
        rasterizer->MaybeIntervalFlush(true);
    }
    EXPECT_EQ(flushes(Reason::IntervalForced), 1u);
    EXPECT_EQ(rasterizer->FlushStats().forced, 1u);
}

TEST_F(RasterizerTest, ABusyGpuIsCutAfter384Draws) {
    Make();
    // A submission waiting on a semaphore only the host signals keeps the
    // GPU busy: the drain polls find it so, the 384th draw cuts.
    const vk::Device device = Vk().GetDevice();
    const vk::SemaphoreTypeCreateInfo type{.semaphoreType = vk::SemaphoreType::eTimeline};
    // A timeline semaphore starts at 0 by default, and the submission below waits for 1, so it
    // cannot complete until the host signals.
    const vk::Semaphore gate =
        device.createSemaphore(vk::SemaphoreCreateInfo{.pNext = &type}, nullptr, Vulkan::Dispatcher());
    Vulkan::SubmitInfo info{};
    info.AddWait(gate, 1);
    // Submitted under a reason that the interval policy does not use, and drained from the counts
    // straight after, so it cannot be mistaken for a cut.
    scheduler->Flush(info, Reason::Readback);
    (void)scheduler->DrainPerfStats();
    for (int i = 0; i < 383; ++i) {
        rasterizer->MaybeIntervalFlush(false);
    }
    EXPECT_EQ(scheduler->DrainPerfStats().submissions, 0u);
    // The polls start at draw 64 and repeat every 32 draws: (352 - 64) / 32 + 1 = 10. Draw 384,
    // the next multiple, is the one that cuts.
    EXPECT_EQ(rasterizer->FlushStats().drain_busy, 10u); // draws 64, 96 ... 352
    rasterizer->MaybeIntervalFlush(false);
    const auto stats = scheduler->DrainPerfStats();
    EXPECT_EQ(stats.by_reason[static_cast<size_t>(Reason::IntervalDrawCount)], 1u);
    EXPECT_EQ(rasterizer->FlushStats().interval, 1u);
    rasterizer->MaybeIntervalFlush(false);
    EXPECT_EQ(rasterizer->DrawsSinceTick(), 1u); // the tick moved: counting anew

    const vk::SemaphoreSignalInfo signal{.semaphore = gate, .value = 1};
    // The signal has to come before Finish, which would otherwise wait on a submission that can
    // never complete.
    ASSERT_EQ(device.signalSemaphore(&signal, Vulkan::Dispatcher()), vk::Result::eSuccess);
    ASSERT_TRUE(scheduler->Finish());
    // Destroyed only after Finish, because a semaphore may not be destroyed while a submission
    // still uses it.
    device.destroySemaphore(gate, nullptr, Vulkan::Dispatcher());
}

TEST_F(RasterizerTest, LabelsFollowTheirSwitchesWithColoursAndOwnCopiesOfGuestText) {
    for (const bool markers : {false, true}) {
        Vulkan::RasterizerSettings settings = Quiet();
        settings.host_markers = markers;
        settings.guest_markers = markers;
        Make(settings);
        // Created after the rasterizer, so labels emitted while building it would not be among the
        // lines compared.
        ks::test::VkRecorder recorder{{"vkCmdInsertDebugUtilsLabelEXT",
                                       "vkCmdBeginDebugUtilsLabelEXT",
                                       "vkCmdEndDebugUtilsLabelEXT"}};
        // A guest text is not NUL-terminated: only its four bytes are the label.
        const char guest[] = {'d', 'r', 'a', 'w', 'X', 'Y'};
        rasterizer->ScopeMarkerBegin(std::string_view{guest, 4}, true);
        // The colour is packed as alpha, red, green, blue from the top byte down. Each byte is
        // divided by 255: 0x20 gives 0.125, 0x40 gives 0.251, 0x80 gives 0.502 and the alpha 0xFF
        // gives 1.
        rasterizer->ScopedMarkerInsertColor("hit", 0xFF204080, true);
        rasterizer->ScopedMarkerInsert("host", false);
        rasterizer->ScopeMarkerEnd(true);
        const auto lines = recorder.Take();
        if (!markers) {
            // With the switches off the end marker must be dropped as well, since an end without
            // its begin would be unbalanced.
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines, (std::vector<std::string>{
                                 "vkCmdBeginDebugUtilsLabelEXT(\"draw\" 0.000 0.000 0.000 0.000)",
                                 "vkCmdInsertDebugUtilsLabelEXT(\"hit\" 0.125 0.251 0.502 1.000)",
                                 "vkCmdInsertDebugUtilsLabelEXT(\"host\" 0.000 0.000 0.000 0.000)",
                                 "vkCmdEndDebugUtilsLabelEXT()",
                             }));
        }
        rasterizer.reset();
    }
}

TEST_F(RasterizerTest, ViewportsAndScissorsFromRegisters) {
    Make();
    struct Case {
        const char* name;
        std::vector<std::pair<u32, u32>> writes;
        VkViewport viewport;
        VkRect2D scissor;
        u32 count;
    };
    // The low half is x and the high half y, both 32767, the largest positive value of a signed
    // 16-bit coordinate.
    const u32 wide = 0x7FFF7FFF; // scissor BR words that do not narrow
    // Each entry writes just the registers it is about. In the second, the x scale of 0.5 is
    // ignored because its enable bit is clear, so the scale counts as 1 and the offset as 0,
    // giving x = -1 and width 2. An entry that leaves a scissor's bottom-right corner at 0 would
    // get an empty rectangle, hence the wide values.
    const std::vector<Case> cases = {
        {"no viewport enabled", {}, {-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f}, {{0, 0}, {1, 1}}, 1},
        {"scales default to 1 without VTE bits",
         {{PaClVportXscale, F(0.5f)}, {PaClClipCntl, 1u << 19}, {PaScScreenScissorBr, wide}, {PaScWindowScissorBr, wide},
          {PaScGenericScissorBr, wide}},
         {-1.0f, -1.0f, 2.0f, 2.0f, 0.0f, 1.0f},
         {{0, 0}, {0x7FFF, 0x7FFF}},
         1},
        {"transform with depth range",
         {{PaClVteCntl, 0x3F}, {PaClVportXscale, F(320.0f)}, {PaClVportXscale + 1, F(320.0f)},
          {PaClVportXscale + 2, F(-180.0f)}, {PaClVportXscale + 3, F(180.0f)},
          {PaClVportXscale + 4, F(0.5f)}, {PaClVportXscale + 5, F(0.5f)},
          {PaScScreenScissorBr, 0x00B40140}, {PaScWindowScissorBr, wide},
          {PaScGenericScissorBr, wide}},
         {0.0f, 360.0f, 640.0f, -360.0f, 0.0f, 1.0f},
         {{0, 0}, {320, 180}},
         1},
        {"empty scissor gives a zero extent at a non-negative offset",
         {{PaClVportXscale, F(1.0f)}, {PaClClipCntl, 1u << 19}, {PaScScreenScissorTl, 0xFFF0FFF0},
          {PaScScreenScissorBr, 0x00100200}, {PaScWindowScissorTl, 0x00000300},
          {PaScWindowScissorBr, wide}, {PaScGenericScissorBr, wide}},
         {-1.0f, -1.0f, 2.0f, 2.0f, 0.0f, 1.0f},
         {{0x300, 0}, {0, 0x10}},
         1},
        {"window offset applies to window and generic scissors",
         {{PaClVportXscale, F(1.0f)}, {PaClClipCntl, 1u << 19}, {PaScWindowOffset, 0x00200010},
          {PaScScreenScissorBr, wide}, {PaScWindowScissorBr, 0x01000100},
          {PaScGenericScissorTl, 0x00050005}, {PaScGenericScissorBr, 0x40004000}},
         {-1.0f, -1.0f, 2.0f, 2.0f, 0.0f, 1.0f},
         {{0x15, 0x25}, {0x100 + 0x10 - 0x15, 0x100 + 0x20 - 0x25}},
         1},
        {"window offset disabled",
         {{PaClVportXscale, F(1.0f)}, {PaClClipCntl, 1u << 19}, {PaScWindowOffset, 0x00200010},
          {PaScWindowScissorTl, 0x80000000}, {PaScScreenScissorBr, wide},
          {PaScWindowScissorBr, 0x01000100}, {PaScGenericScissorBr, wide}},
         {-1.0f, -1.0f, 2.0f, 2.0f, 0.0f, 1.0f},
         {{0, 0}, {0x100, 0x100}},
         1},
    };
    for (const Case& c : cases) {
        // Clears what the previous case wrote, so that the result depends on this case's writes
        // alone.
        std::fill_n(regs->data(), AmdGpu::kNumRegisters, 0u);
        for (const auto& [reg, value] : c.writes) {
            (*regs)[reg] = value;
        }
        rasterizer->UpdateViewportScissorState();
        const Vulkan::DynamicState& state = scheduler->GetDynamicState();
        // The count is 1 even when no viewport is enabled: a placeholder viewport and a 1 x 1
        // scissor are set then.
        ASSERT_EQ(state.num_viewports, c.count) << c.name;
        // The origin is offset minus scale and the size is twice the scale. For the transform case
        // x = 320 - 320 = 0 and width = 640, while y = 180 + 180 = 360 and height = -360, a
        // flipped viewport. Depth runs from 0.5 - 0.5 = 0 to 0.5 + 0.5 = 1.
        const VkViewport& vp = state.viewports[0];
        EXPECT_FLOAT_EQ(vp.x, c.viewport.x) << c.name;
        EXPECT_FLOAT_EQ(vp.y, c.viewport.y) << c.name;
        EXPECT_FLOAT_EQ(vp.width, c.viewport.width) << c.name;
        EXPECT_FLOAT_EQ(vp.height, c.viewport.height) << c.name;
        EXPECT_FLOAT_EQ(vp.minDepth, c.viewport.minDepth) << c.name;
        EXPECT_FLOAT_EQ(vp.maxDepth, c.viewport.maxDepth) << c.name;
        // The scissors are intersected. With the window offset (0x10, 0x20) the generic corner (5,
        // 5) moves to (0x15, 0x25) and the window's far corner to (0x110, 0x120), leaving 251 x
        // 251. In the empty case left is 0x300 and right 0x200; the width must become 0, as an
        // unsigned difference would wrap. Bit 31 of the window's top-left word turns the offset
        // off.
        const VkRect2D& sc = state.scissors[0];
        EXPECT_EQ(sc.offset.x, c.scissor.offset.x) << c.name;
        EXPECT_EQ(sc.offset.y, c.scissor.offset.y) << c.name;
        EXPECT_EQ(sc.extent.width, c.scissor.extent.width) << c.name;
        EXPECT_EQ(sc.extent.height, c.scissor.extent.height) << c.name;
    }
}

TEST_F(RasterizerTest, DepthStencilAndPrimitiveStateFromRegisters) {
    Make();
    // A reference to the scheduler's live state, so each update below shows through it without
    // fetching it again.
    const Vulkan::DynamicState& state = scheduler->GetDynamicState();
    // Stencil: fail op replace, test value 0x10, op value 0x20, LESS.
    (*regs)[DbDepthControl] = 0x1 | (1u << 8);
    (*regs)[DbStencilInfo] = 1;
    (*regs)[DbStencilReadBase] = 0x100;
    (*regs)[DbStencilControl] = 4;
    (*regs)[DbStencilRefMask] = 0x10 | (0xFF << 8) | (0x0F << 16) | (0x20 << 24);
    ::testing::internal::CaptureStderr();
    rasterizer->UpdateDepthStencilState();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("the stencil test will use op_val"), std::string::npos);
    EXPECT_TRUE(state.stencil_test_enabled);
    // Vulkan has one reference value for both the stencil test and the replace operation. The
    // operation needs 0x20 and the test 0x10; the operation's value wins and the warning says so.
    EXPECT_EQ(state.stencil_front_reference, 0x20u);
    EXPECT_EQ(state.stencil_back_reference, 0x20u);
    EXPECT_EQ(state.stencil_front_write_mask, 0x0Fu);
    EXPECT_EQ(state.stencil_front_compare_mask, 0xFFu);
    (*regs)[DbRenderControl] = 2; // STENCIL_CLEAR_ENABLE
    rasterizer->UpdateDepthStencilState();
    // The mask register still holds 0x0F; the clear bit alone forces the write mask to 0.
    EXPECT_EQ(state.stencil_front_write_mask, 0u);
    EXPECT_EQ(state.stencil_back_write_mask, 0u);

    // Depth: Z_ENABLE with a read base and format; write off under DEPTH_CLEAR.
    (*regs)[DbDepthControl] = 0x2 | 0x4 | (3u << 4);
    (*regs)[DbZReadBase] = 0x200;
    (*regs)[DbZInfo] = 3;
    (*regs)[DbRenderControl] = 1;
    rasterizer->UpdateDepthStencilState();
    EXPECT_TRUE(state.depth_test_enabled);
    EXPECT_FALSE(state.depth_write_enabled);
    // The depth control word was overwritten, not extended, so the stencil enable bit from the
    // first part is gone.
    EXPECT_FALSE(state.stencil_test_enabled);

    // Restart on a triangle list without list restart, index 0x7FFF: off, no stop;
    // a rectangle list is never culled.
    (*regs)[VgtMultiPrimIbResetEn] = 1;
    (*regs)[VgtMultiPrimIbResetIndx] = 0x7FFF;
    (*regs)[AmdGpu::Reg::VgtPrimitiveType] = 17; // rectangle list
    (*regs)[PaSuScModeCntl] = 2;                 // cull back
    rasterizer->UpdatePrimitiveState(false);
    // The register asks for back-face culling, but the primitive type takes precedence.
    EXPECT_EQ(state.cull_mode, 0u);
    // The result depends on the device: where list restart is supported the restart may stay on,
    // so the check applies only where it is missing.
    if (!Vk().IsListRestartSupported()) {
        (*regs)[AmdGpu::Reg::VgtPrimitiveType] = 4;
        rasterizer->UpdatePrimitiveState(true);
        EXPECT_FALSE(state.primitive_restart_enabled);
    }
}

} // namespace
