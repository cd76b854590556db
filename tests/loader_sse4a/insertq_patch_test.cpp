// INSERTQ rewriting, run for real: each instruction is assembled into a code
// buffer, patched there and executed in the code runner; the whole register
// state afterwards is compared with the host's own INSERTQ (or, without
// SSE4a, with the instruction's definition applied to the input).

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "code_runner.h"
#include "insertq_reference.h"
#include "loader/sse4a/insertq_match.h"
#include "loader/sse4a/insertq_patcher.h"
#include "loader/sse4a/insertq_trampoline.h"

namespace ks::loader {
namespace {

using test::CodeRunner;
using test::CpuState;

// INSERTQ xmm<dst>, xmm<src>, length byte, index byte; REX only when needed
// or asked for.
std::vector<uint8_t> encode_insertq(unsigned dst, unsigned src, uint8_t length, uint8_t index,
                                    bool force_rex = false) {
    std::vector<uint8_t> bytes{0xF2};
    const uint8_t rex = 0x40 | (dst >= 8 ? 4 : 0) | (src >= 8 ? 1 : 0);
    if (rex != 0x40 || force_rex) bytes.push_back(rex);
    bytes.insert(bytes.end(), {0x0F, 0x78, static_cast<uint8_t>(0xC0 | (dst & 7) << 3 | (src & 7)),
                               length, index});
    return bytes;
}

CpuState random_state(std::mt19937_64& rng) {
    CpuState s;
    for (auto& r : s.gpr) r = rng();
    for (auto& x : s.xmm) x = {rng(), rng()};
    for (auto& b : s.below_rsp) b = static_cast<uint8_t>(rng());
    s.rflags = rng() & test::kSettableFlags;
    return s;
}

// A code buffer laid out as [instruction + exit jump][trampoline area].
struct PatchedSite {
    uint8_t* site;
    uint8_t* area;
    size_t area_size;
};

class InsertqPatchTest : public ::testing::Test {
protected:
    static constexpr size_t kImageSize = 64 * 1024;
    CodeRunner runner;

    uint8_t* image() { return runner.code(); }
    uint8_t* area() { return runner.code() + kImageSize; }

    // Places `bytes` at `offset` followed by the exit jump.
    uint8_t* place(uint64_t offset, const std::vector<uint8_t>& bytes) {
        uint8_t* at = image() + offset;
        std::memcpy(at, bytes.data(), bytes.size());
        runner.put_exit_jump(at + bytes.size());
        return at;
    }

    InsertqPatchResult patch_image(uint64_t segment_start, uint64_t segment_size,
                                   size_t area_size = 4096) {
        const std::vector<LoaderSegment> segments{{segment_start, segment_size, kSegmentExec}};
        return patch_insertq_instructions(image(), kImageSize, segments, area(), area_size);
    }
};

// Every destination and source, with and without REX, over the lengths and
// indices that matter: the patched code leaves exactly the state the real
// instruction leaves.
TEST_F(InsertqPatchTest, PatchedInstructionLeavesTheStateTheInstructionLeaves) {
    const bool native = test::host_has_sse4a();
    std::mt19937_64 rng(31);
    const uint8_t lengths[] = {0, 1, 32, 63};
    const uint8_t indices[] = {0, 8, 63};
    for (unsigned dst = 0; dst < 16; ++dst) {
        for (unsigned src = 0; src < 16; ++src) {
            for (bool rex : {false, true}) {
                if (!rex && (dst >= 8 || src >= 8)) continue;
                for (uint8_t length : lengths) {
                    for (uint8_t index : indices) {
                        SCOPED_TRACE(::testing::Message() << "xmm" << dst << ", xmm" << src << ", "
                                                          << int(length) << ", " << int(index)
                                                          << (rex ? " REX" : ""));
                        const auto bytes = encode_insertq(dst, src, length, index, rex);
                        const CpuState in = random_state(rng);
                        CpuState expected = in;
                        expected.gpr[test::kRsp] = runner.stack_pointer();
                        const unsigned field = length == 0 ? 64 : length;
                        expected.xmm[dst][0] =
                            test::insertq_reference(in.xmm[dst][0], in.xmm[src][0], field, index);
                        if (native && field + index <= 64) {
                            // The processor defines only fields that fit.
                            const CpuState real = runner.run(place(0, bytes), in);
                            ASSERT_EQ(real.xmm[dst][0], expected.xmm[dst][0]);
                            // The destination's upper quadword is undefined
                            // after INSERTQ (some processors clear it); the
                            // patch keeps it.
                            const uint64_t upper = expected.xmm[dst][1];
                            expected = real;
                            expected.xmm[dst][1] = upper;
                        }
                        place(0, bytes);
                        const InsertqPatchResult result = patch_image(0, bytes.size() + 5);
                        ASSERT_EQ(result.failure, nullptr);
                        ASSERT_EQ(result.patched, 1u);
                        ASSERT_EQ(result.trampoline_bytes, index == 0 ? 72u : 76u);
                        CpuState got = runner.run(image(), in);
                        got.rflags &= test::kSettableFlags;
                        expected.rflags = in.rflags;
                        ASSERT_EQ(got.gpr, expected.gpr);
                        ASSERT_EQ(got.rflags, expected.rflags);
                        ASSERT_EQ(got.xmm, expected.xmm);
                        ASSERT_EQ(got.below_rsp, in.below_rsp);
                    }
                }
            }
        }
    }
}

TEST_F(InsertqPatchTest, SiteBecomesJumpAndNopsWithTrampolinesBackToBack) {
    const auto plain = encode_insertq(0, 1, 0x20, 0x08);
    const auto with_rex = encode_insertq(0, 9, 0x20, 0x00);
    std::memcpy(image() + 0x10, plain.data(), plain.size());
    std::memcpy(image() + 0x20, with_rex.data(), with_rex.size());
    const InsertqPatchResult result = patch_image(0, 0x40);
    ASSERT_EQ(result.failure, nullptr);
    EXPECT_EQ(result.patched, 2u);
    EXPECT_EQ(result.trampoline_bytes, 76u + 72u);
    const auto jump_target = [&](uint64_t offset) {
        int32_t disp;
        std::memcpy(&disp, image() + offset + 1, 4);
        return image() + offset + 5 + disp;
    };
    EXPECT_EQ(image()[0x10], 0xE9);
    EXPECT_EQ(image()[0x15], 0x90);
    EXPECT_EQ(jump_target(0x10), area());
    EXPECT_EQ(image()[0x20], 0xE9);
    EXPECT_EQ(image()[0x25], 0x90);
    EXPECT_EQ(image()[0x26], 0x90);
    EXPECT_EQ(jump_target(0x20), area() + 76);
    // Each trampoline ends with the jump back past its instruction.
    const uint8_t* back = area() + 76 - 5;
    int32_t disp;
    std::memcpy(&disp, back + 1, 4);
    EXPECT_EQ(back + 5 + disp, image() + 0x16);
}

// Byte patterns that are not INSERTQ with immediates in register form, or do
// not fit before the segment end, stay as they are.
TEST_F(InsertqPatchTest, NonMatchesAreLeftAlone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t segment_size; // from offset 0
    } cases[] = {
        {"memory operand", {0xF2, 0x0F, 0x78, 0x01, 0x20, 0x08}, 6},
        {"mod 1", {0xF2, 0x0F, 0x78, 0x41, 0x20, 0x08}, 6},
        {"EXTRQ", {0x66, 0x0F, 0x78, 0xC1, 0x20, 0x08}, 6},
        {"INSERTQ register form", {0xF2, 0x0F, 0x79, 0xC1, 0x90, 0x90}, 6},
        {"cut by the segment end", {0xF2, 0x0F, 0x78, 0xC1, 0x20, 0x08}, 5},
        {"REX form cut by the segment end", {0xF2, 0x41, 0x0F, 0x78, 0xC1, 0x20, 0x08}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(image(), 0xCC, 64);
        std::memcpy(image(), c.bytes.data(), c.bytes.size());
        const InsertqPatchResult result = patch_image(0, c.segment_size);
        EXPECT_EQ(result.patched, 0u);
        EXPECT_EQ(std::memcmp(image(), c.bytes.data(), c.bytes.size()), 0);
    }
}

TEST_F(InsertqPatchTest, RexBeforeF2IsNoPartOfTheMatch) {
    const std::vector<uint8_t> bytes{0x41, 0xF2, 0x0F, 0x78, 0xC1, 0x20, 0x08};
    std::memcpy(image(), bytes.data(), bytes.size());
    ASSERT_EQ(patch_image(0, bytes.size()).patched, 1u);
    EXPECT_EQ(image()[0], 0x41);
    EXPECT_EQ(image()[1], 0xE9);
    EXPECT_EQ(image()[6], 0x90);
}

TEST_F(InsertqPatchTest, SegmentsAreCutToTheImageAndOnlyExecutableOnesScanned) {
    const auto bytes = encode_insertq(2, 3, 4, 4);
    std::memcpy(image() + kImageSize - 6, bytes.data(), bytes.size());
    std::memcpy(image() + 0x100, bytes.data(), bytes.size());
    const std::vector<LoaderSegment> segments{
        {0x100, 0x10, kSegmentRead | kSegmentWrite}, // not executable
        {kImageSize - 6, 0x100000, kSegmentExec},    // reaches past the image
        {kImageSize + 0x10, 0x100, kSegmentExec},    // starts past the image
    };
    const InsertqPatchResult result =
        patch_insertq_instructions(image(), kImageSize, segments, area(), 4096);
    EXPECT_EQ(result.failure, nullptr);
    EXPECT_EQ(result.patched, 1u);
    EXPECT_EQ(image()[0x100], 0xF2);
    EXPECT_EQ(image()[kImageSize - 6], 0xE9);
}

// 56 trampolines of 72 bytes use 4032 bytes; 4032 + 128 does not fit 4096.
TEST_F(InsertqPatchTest, FiftySeventhTrampolineExhaustsAPage) {
    const auto bytes = encode_insertq(0, 1, 16, 0);
    for (int i = 0; i < 57; ++i) std::memcpy(image() + 6 * i, bytes.data(), bytes.size());
    const InsertqPatchResult result = patch_image(0, 6 * 57);
    EXPECT_STREQ(result.failure, kTrampolineAreaExhausted);
    EXPECT_EQ(result.patched, 56u);
    EXPECT_EQ(result.trampoline_bytes, 4032u);
    EXPECT_EQ(image()[6 * 55], 0xE9);
    EXPECT_EQ(image()[6 * 56], 0xF2); // the 57th stays as it was
}

// A page mapped just past 32-bit reach of a site, or just inside it: the
// patcher refuses before writing the site or the trampoline.
TEST_F(InsertqPatchTest, AreasOutOfJumpReachStopThePass) {
    constexpr uint64_t kReach = uint64_t{1} << 31;
    const uint64_t base = (reinterpret_cast<uint64_t>(image()) + 0x8000 + kReach + 4095) & ~4095ull;
    struct Case {
        const char* name;
        uint64_t area;     // where the trampoline page goes
        uint64_t site;     // where the instruction sits
        const char* failure;
    } cases[] = {
        // disp to the area = kReach: one past the largest forward jump.
        {"jump to the trampoline", base, base - kReach - 5, kJumpOutOfRange},
        // The jump there just reaches; the 72-byte routine's way back does not.
        {"jump back", base, base - kReach - 4, kReturnOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* page = mmap(reinterpret_cast<void*>(c.area), 4096, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (page != reinterpret_cast<void*>(c.area)) {
            if (page != MAP_FAILED) munmap(page, 4096);
            GTEST_SKIP() << "no page free at the needed distance";
        }
        const auto bytes = encode_insertq(1, 2, 8, 0);
        const uint64_t offset = c.site - reinterpret_cast<uint64_t>(image());
        ASSERT_LT(offset + 16, kImageSize);
        std::memcpy(image() + offset, bytes.data(), bytes.size());
        const std::vector<LoaderSegment> segments{{offset, 6, kSegmentExec}};
        const InsertqPatchResult result = patch_insertq_instructions(
            image(), kImageSize, segments, static_cast<uint8_t*>(page), 4096);
        EXPECT_STREQ(result.failure, c.failure);
        EXPECT_EQ(result.patched, 0u);
        EXPECT_EQ(std::memcmp(image() + offset, bytes.data(), bytes.size()), 0);
        munmap(page, 4096);
    }
}

TEST(InsertqTrampolineSize, GeneratedCodeHasTheFixedSizes) {
    alignas(16) uint8_t buffer[128];
    for (unsigned index : {0u, 1u, 63u}) {
        for (unsigned length : {1u, 31u, 32u, 33u, 64u}) {
            const InsertqInstruction insn{7, 15, 8, length, index};
            EXPECT_EQ(write_insertq_trampoline(buffer, insn, buffer), insertq_trampoline_size(index))
                << length << " " << index;
        }
    }
}

} // namespace
} // namespace ks::loader
