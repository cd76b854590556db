// The entry over whole images: where the exception-frame lookup table is
// accepted, damaged tables, and two executable segments sharing one module.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "loader/red_zone/red_zone_entry.h"
#include "loader/red_zone/red_zone_step.h"
#include "red_zone_image.h"

namespace ks::loader::red_zone {
namespace {

using namespace Xbyak::util;
using test::ImageCode;
using test::RedZoneImage;

// Drives `aot_patch_redzone` with images built in memory and checks its result, its messages and
// the code bytes. A test lays down 32-byte functions, adds a lookup table that lists them, then
// calls `patch`, which captures both output streams. The module registered for an image outlives
// the call, so the fixture forgets it around tests and the case loops forget it again before
// building a new image. The last test relies on that lifetime to patch two segments into one
// trampoline area.
constexpr size_t kFunctionSize = 32;

// `count` functions from image offset 0, each keeping its argument in the
// red zone across a load through rsi.
void put_functions(RedZoneImage& image, size_t count) {
    // A function takes 14 of its 32 bytes: store 5, load 3, add 5, ret 1. The load is therefore at
    // offset 5, which a later test reads back.
    for (size_t i = 0; i < count; ++i) {
        ImageCode c(image, i * kFunctionSize, kFunctionSize);
        c.mov(qword[rsp - 8], rdi);
        c.mov(rax, qword[rsi]);
        c.add(rax, qword[rsp - 8]);
        c.ret();
    }
}

// A linker-style header at `offset` (version 1, pc-relative frame pointer,
// 4-byte count, data-relative 4-byte table) listing `count` entries.
void put_header(RedZoneImage& image, size_t offset, uint32_t count, size_t functions) {
    uint8_t* h = image.image() + offset;
    const uint8_t head[4] = {1, 0x1B, 0x03, 0x3B};
    std::memcpy(h, head, 4);
    std::memset(h + 4, 0, 4);
    std::memcpy(h + 8, &count, 4);
    // Entries wrap over the real functions, so 101 entries with 8 functions list the same starts
    // repeatedly. The size guard stops the writes at the image end while the count field keeps its
    // value: from 0x8000 only 126974 entries fit, however large `count` is.
    for (uint32_t i = 0; i < count && 12 + 8 * i + 8 <= RedZoneImage::kImageSize - offset; ++i) {
        // Starts are relative to the header, not to the image: function 2 under a header at 0x8000
        // is stored as 0x40 - 0x8000 = -32704.
        const int32_t start = static_cast<int32_t>((i % functions) * kFunctionSize) -
                              static_cast<int32_t>(offset);
        std::memcpy(h + 12 + 8 * i, &start, 4);
        std::memset(h + 16 + 8 * i, 0, 4);
    }
}

struct PassRun {
    bool ok;
    std::string out, err;
};

PassRun patch(RedZoneImage& image, uint64_t segment_offset, uint64_t segment_size,
          uint64_t image_size = RedZoneImage::kImageSize) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = aot_patch_redzone(image.image(), image_size, segment_offset, segment_size,
                                      image.area(), RedZoneImage::kAreaSize);
    std::fflush(stdout);
    PassRun run{ok, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return run;
}

class RedZoneEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetRedZoneImage(); }
    void TearDown() override { ForgetRedZoneImage(); }
};

TEST_F(RedZoneEntryTest, HeaderIsAcceptedOnlyAlignedAndWithEnoughEntries) {
    struct Case {
        const char* name;
        size_t offset;
        uint32_t count;
        bool found;
    };
    // Neighbouring counts pin both limits: 100 and 1000000 are refused, 101 and 999999 pass. The
    // unaligned case has an acceptable count, so its offset alone decides.
    const Case cases[] = {
        {"101 entries", 0x8000, 101, true},
        {"100 entries", 0x8000, 100, false},
        {"999999 entries", 0x8000, 999999, true},
        {"1000000 entries", 0x8000, 1000000, false},
        {"unaligned", 0x8002, 101, false},
    };
    for (const Case& t : cases) {
        SetUp();
        RedZoneImage image;
        put_functions(image, 8);
        put_header(image, t.offset, t.count, 8);
        const PassRun run = patch(image, 0, 8 * kFunctionSize);
        if (t.count > 200000) {
            // The table runs past the image: found, but not decoded.
            EXPECT_FALSE(run.ok) << t.name;
            EXPECT_EQ(run.err, t.found ? "[RedZone AOT] Failed to decode EH table (fde_count: 999999)\n"
                                       : "[RedZone AOT] .eh_frame_hdr pattern not found in image\n")
                << t.name;
            continue;
        }
        EXPECT_EQ(run.ok, t.found) << t.name;
        if (t.found) {
            EXPECT_NE(run.out.find("[RedZone AOT] Found .eh_frame_hdr at image +0x8000 (101 "
                                   "functions registered in DWARF EH table)\n"),
                      std::string::npos)
                << run.out;
            // The 101 entries collapse to 8 scanned functions because repeated starts count once.
            EXPECT_NE(run.out.find("8 functions scanned (8 red-zone functions), 8 / 8 memory "
                                   "accesses protected (8 short, 0 stack-dep, 0 control-flow, 0 "
                                   "unrelocatable)"),
                      std::string::npos)
                << run.out;
        } else {
            EXPECT_EQ(run.err, "[RedZone AOT] .eh_frame_hdr pattern not found in image\n") << t.name;
        }
    }
}

TEST_F(RedZoneEntryTest, DamagedInputsLeaveTheImageUnchanged) {
    struct Case {
        const char* name;
        uint64_t image_size, segment_size;
        size_t header_at;
        const char* err;
    };
    // The first case ends the image after 50 entries although the count says 101; the bytes beyond
    // are still mapped, so only the given size can stop the read.
    const Case cases[] = {
        {"table cut by the image end", 0x8000 + 12 + 8 * 50, 0x100, 0x8000,
         "[RedZone AOT] Failed to decode EH table (fde_count: 101)\n"},
        {"no segment", RedZoneImage::kImageSize, 0, 0x8000, "[RedZone AOT] Invalid parameters\n"},
    };
    for (const Case& t : cases) {
        SetUp();
        RedZoneImage image;
        put_functions(image, 8);
        put_header(image, t.header_at, 101, 8);
        const std::vector<uint8_t> before(image.image(), image.image() + 8 * kFunctionSize);
        const PassRun run = patch(image, 0, t.segment_size, t.image_size);
        EXPECT_FALSE(run.ok) << t.name;
        EXPECT_EQ(run.err, t.err) << t.name;
        EXPECT_EQ(std::vector<uint8_t>(image.image(), image.image() + before.size()), before) << t.name;
    }
}

TEST_F(RedZoneEntryTest, StartsOutsideTheSegmentAreDropped) {
    RedZoneImage image;
    put_functions(image, 8);
    put_header(image, 0x8000, 101, 8);
    // The segment covers 0x40 to 0xA0, so of the 8 listed starts just functions 2, 3 and 4 lie in
    // it.
    const PassRun run = patch(image, 2 * kFunctionSize, 3 * kFunctionSize);
    EXPECT_TRUE(run.ok);
    EXPECT_NE(run.out.find("complete: 3 functions scanned"), std::string::npos) << run.out;
    // The functions before the segment are untouched.
    EXPECT_EQ(image.image()[2], 0x7C); // mov [rsp-8], rdi: 48 89 7C 24 F8
    EXPECT_EQ(image.image()[kFunctionSize + 5], 0x48);
}

// Bytes used as printed at the end of the summary line.
std::string used_bytes(const std::string& out) {
    // 1048576 is `kAreaSize`, so the text must come from a run with the full area. The number sits
    // between the last comma before that phrase and the phrase itself.
    const size_t end = out.find(" / 1048576 bytes trampolines used.");
    const size_t start = out.rfind(", ", end);
    return out.substr(start + 2, end - start - 2);
}

TEST_F(RedZoneEntryTest, SegmentsShareOneModuleAndItsTrampolineArea) {
    RedZoneImage image;
    put_functions(image, 8);
    put_header(image, 0x8000, 101, 8);
    const PassRun first = patch(image, 0, 3 * kFunctionSize);
    const PassRun second = patch(image, 3 * kFunctionSize, 5 * kFunctionSize);
    ASSERT_TRUE(first.ok && second.ok) << first.err << second.err;
    const unsigned per_function = std::stoul(used_bytes(first.out)) / 3;
    EXPECT_GT(per_function, 0u);
    // The second run reports the running total of the shared area: if the first prints 3n for its
    // three functions, the second has to print 8n, not 5n. This holds because the functions are
    // identical and so need equally large trampolines.
    EXPECT_EQ(used_bytes(second.out), std::to_string(8 * per_function)) << second.out;

    const std::vector<LoaderSegment> segments = {{0, 0x100, 0}, {0x100, 0x100, kSegmentExec}};
    ::testing::internal::CaptureStdout();
    // With the switch off the step returns 0 and prints only the notice, even though an executable
    // segment is listed.
    EXPECT_EQ(run_red_zone_step(false, image.image(), RedZoneImage::kImageSize, segments,
                                image.area(), RedZoneImage::kAreaSize),
              0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Red zone protection: disabled (default, set KS_RED_ZONE=1 for Intel 11th+ Gen "
              "stability).\n");
}

} // namespace
} // namespace ks::loader::red_zone
