// The occlusion hook in process: a 26 MiB executable image holds a stand-in
// for the game's OcclusionBuffer::Init (the expected prologue, then a body
// that records its calls) and a release function that records the blocks it
// gets; the object, textures, views and their old storage are guest memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>
#include <xbyak/xbyak.h>

#include "loader/occlusion/occlusion_hook.h"
#include "loader/occlusion/occlusion_install.h"
#include "loader/occlusion/occlusion_layout.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::loader::occlusion {
namespace {

constexpr uint64_t kImageSize = 26 << 20;
// A recognisable pattern in the top 16 bits of each descriptor. The tests expect it back unchanged
// beside the new address, so a hook that overwrote the whole 64-bit word would be caught.
constexpr uint64_t kDescriptorHighBits = 0xABCD'0000'0000'0000;

// What the stand-in functions record.
struct Record {
    // The generated code reaches these fields through offsetof and 8-byte steps, so each one has
    // to stay a 64-bit integer.
    uint64_t init_calls = 0;
    uint64_t init_args[6] = {};
    uint64_t released_count = 0;
    // write_release stores without a bounds check, so one test may release at most 16 blocks.
    uint64_t released[16] = {};
};

// Emits into memory the caller owns instead of a buffer of its own, so the code stays in place and
// callable after the generator is destroyed. Note that the base class takes the size before the
// address.
class StandIns : public Xbyak::CodeGenerator {
public:
    StandIns(uint8_t* at, size_t room) : Xbyak::CodeGenerator(room, at) {}
};

// init: prologue, count the call and keep its arguments, return 0x1234.
void write_init(uint8_t* at, Record* record) {
    StandIns c(at, 256);
    using namespace Xbyak::util;
    // The installer compares these bytes before it patches, so they have to come first and
    // unaltered.
    for (uint8_t b : kInitPrologue) c.db(b);
    // rax is free as a scratch register: it carries no argument here, and the return value
    // replaces it later. The six argument registers stay intact until they are stored.
    c.mov(rax, reinterpret_cast<uint64_t>(record));
    c.inc(qword[rax + offsetof(Record, init_calls)]);
    const Xbyak::Reg64 args[] = {rdi, rsi, rdx, rcx, r8, r9};
    // Stores in calling-convention order, so init_args[0] is the object and init_args[5] the sixth
    // argument.
    for (int i = 0; i < 6; ++i) c.mov(qword[rax + offsetof(Record, init_args) + 8 * i], args[i]);
    // Writing eax clears the upper half of rax, so callers that read 64 bits see exactly 0x1234.
    c.mov(eax, 0x1234);
    // Undoes the prologue's two pushes in reverse order; without this, ret would take a saved
    // register for the return address.
    c.pop(r15);
    c.pop(rbp);
    c.ret();
}

void write_release(uint8_t* at, Record* record) {
    StandIns c(at, 256);
    using namespace Xbyak::util;
    c.mov(rcx, reinterpret_cast<uint64_t>(record));
    c.mov(rax, qword[rcx + offsetof(Record, released_count)]);
    // The count before the increment is the index: the first block goes to released[0], then the
    // count becomes 1. Blocks are only recorded and not freed, so the tests can still read the old
    // storage afterwards.
    c.mov(qword[rcx + offsetof(Record, released) + rax * 8], rdi);
    c.inc(qword[rcx + offsetof(Record, released_count)]);
    c.ret();
}

uint8_t* guest(uint64_t size) {
    const uint64_t a = runtime_memory_alloc_flexible_page(size);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_NE(a, 0u);
    return reinterpret_cast<uint8_t*>(a);
}

template <class T> T get(const uint8_t* base, uint64_t offset) {
    T v;
    // memcpy allows unaligned reads, which the install test needs: it reads a 4-byte displacement
    // at offset 1 and 8-byte addresses at offsets 6 and 28.
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}
// Callers name T explicitly, since it decides how many bytes are written; a bare literal would be
// stored as a 4-byte int.
template <class T> void put(uint8_t* base, uint64_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}
uint64_t addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// One occlusion buffer object with its textures, views and old storage.
struct GameObject {
    uint8_t* self = guest(0x1000);
    uint8_t* tex[3] = {guest(0x1000), guest(0x1000), guest(0x1000)};
    uint8_t* view[2] = {guest(0x1000), guest(0x1000)};
    // Kept apart from the texture fields, because the hook overwrites those pointers and the tests
    // still need the original blocks to compare against.
    uint8_t* old[3] = {};

    // Textures 1 and 2 share one pair of dimensions; texture 0 has its own.
    GameObject(uint32_t w0, uint32_t h0, uint32_t w1, uint32_t h1) {
        put<uint32_t>(self, kTex0Width, w0);
        put<uint32_t>(self, kTex0Height, h0);
        put<uint32_t>(self, kTex12Width, w1);
        put<uint32_t>(self, kTex12Height, h1);
        const uint64_t fields[3] = {kTex0, kTex1, kTex2};
        for (int i = 0; i < 3; ++i) {
            // Four bytes per element, multiplied in 64 bits so that large dimensions cannot wrap.
            // For example, 512 x 512 gives 1 MiB.
            const uint64_t bytes = (i == 0 ? uint64_t{w0} * h0 : uint64_t{w1} * h1) * 4;
            // A texture of size zero still gets a page, so its data pointer is a real block that
            // can be released.
            old[i] = guest(bytes ? bytes : 0x1000);
            // The pattern depends on the texture: byte 0 is 1, 2 or 3. Storage copied into the
            // wrong slot therefore fails the comparison.
            for (uint64_t b = 0; b < bytes; ++b) old[i][b] = static_cast<uint8_t>(b * 7 + i + 1);
            put<uint64_t>(self, fields[i], addr(tex[i]));
            // Bit 0 starts clear, so the 0x81 expected later shows that the hook set it and kept
            // bit 7.
            put<uint16_t>(tex[i], kTextureFlags, 0x80);
            put<uint64_t>(tex[i], kTextureData, addr(old[i]));
            // All 38 low bits start set, so any address bit the hook failed to replace would show
            // up in the comparison.
            put<uint64_t>(tex[i], kTextureDescriptor, kDescriptorHighBits | 0x3FFFFFFFFF);
        }
        put<uint64_t>(self, kTex1View, addr(view[0]));
        put<uint64_t>(self, kTex2View, addr(view[1]));
        for (uint8_t* v : view) put<uint64_t>(v, kViewDescriptor, kDescriptorHighBits | 0x12345);
    }
};

class OcclusionHookTest : public ::testing::Test {
protected:
    // The guest memory range is reserved once for the suite, before any test allocates from it.
    static void SetUpTestSuite() { runtime_memory_reserve(); }

    void SetUp() override {
        // One mapping holds the image and, right behind it, the hook page, which keeps the page
        // within reach of a 32-bit relative jump from init. It is writable and executable because
        // the tests write code here, patch it and run it.
        void* m = mmap(nullptr, kImageSize + 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        image = static_cast<uint8_t*>(m);
        hook_page = image + kImageSize;
        write_init(image + kInitOffset, &record);
        write_release(image + kReleaseOffset, &record);
        // The hook's state lives outside the fixture, so an arena from an earlier test would
        // otherwise carry over. The argument is the allocator the hook will get its arena from.
        reset_hook_state(runtime_memory_alloc_flexible_page);
    }
    void TearDown() override { munmap(image, kImageSize + 4096); }

    bool install() { return runtime_occlusion_static_install(image, kImageSize, hook_page, 4096); }

    // Enters at the function's original address, so after install() the call passes through the
    // hook. The five extra arguments differ from one another, so a swapped or lost one shows up in
    // the record.
    uint64_t call_init(uint64_t self) {
        const auto init = reinterpret_cast<GameInit>(image + kInitOffset);
        return init(self, 11, 22, 33, 44, 55);
    }

    Record record;
    uint8_t* image = nullptr;
    uint8_t* hook_page = nullptr;
};

TEST_F(OcclusionHookTest, InstallPutsJumpRelayAndRelocatedPrologue) {
    ASSERT_TRUE(install());
    const uint8_t* init = image + kInitOffset;
    EXPECT_EQ(init[0], 0xE9);
    // A relative jump counts from the end of its own 5 bytes, hence init + 5 plus the displacement
    // stored at byte 1.
    EXPECT_EQ(init + 5 + get<int32_t>(init, 1), hook_page);
    // The prologue is 6 bytes and the jump 5, so the byte left over becomes a NOP.
    EXPECT_EQ(init[5], 0x90);
    // An indirect jump through the 8 bytes directly after it, which makes 14 bytes in all and
    // reaches any 64-bit address.
    const uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(hook_page, jump, 6), 0);
    EXPECT_EQ(get<uint64_t>(hook_page, 6), addr(reinterpret_cast<void*>(&Hook_OcclusionBuffer_Init)));
    // The relocated prologue fills bytes 16 to 21, its jump starts at 22 and the jump's target at
    // 28. That target is init + 6, the first instruction the patch did not overwrite.
    EXPECT_EQ(std::memcmp(hook_page + 16, kInitPrologue.data(), 6), 0);
    EXPECT_EQ(std::memcmp(hook_page + 22, jump, 6), 0);
    EXPECT_EQ(get<uint64_t>(hook_page, 28), addr(init + 6));
}

TEST_F(OcclusionHookTest, FirstCallMovesTexturesIntoTheArenaSlots) {
    ASSERT_TRUE(install());
    GameObject obj(64, 32, 16, 8);
    EXPECT_EQ(call_init(addr(obj.self)), 0x1234u);
    ASSERT_EQ(record.init_calls, 1u);
    const uint64_t want_args[6] = {addr(obj.self), 11, 22, 33, 44, 55};
    EXPECT_EQ(std::memcmp(record.init_args, want_args, sizeof want_args), 0);

    const uint64_t arena = hook_arena();
    ASSERT_NE(arena, 0u);
    // 8192, 512 and 512 bytes, all well below the slot sizes, so nothing is cut in this test.
    const uint64_t bytes[3] = {64 * 32 * 4, 16 * 8 * 4, 16 * 8 * 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint64_t slot = arena + kSlots[i].offset;
        const auto* s = reinterpret_cast<const uint8_t*>(slot);
        EXPECT_EQ(get<uint64_t>(obj.tex[i], kTextureData), slot);
        EXPECT_EQ(get<uint16_t>(obj.tex[i], kTextureFlags), 0x81);
        // The descriptor holds the address divided by 256, so a slot has to start on a 256-byte
        // boundary to be expressed exactly.
        EXPECT_EQ(get<uint64_t>(obj.tex[i], kTextureDescriptor), kDescriptorHighBits | (slot >> 8));
        // The copy, except texture 0's last element, which becomes -1.0.
        const uint64_t compared = i == 0 ? bytes[i] - 4 : bytes[i];
        EXPECT_EQ(std::memcmp(s, obj.old[i], compared), 0);
        // Samples one byte per 4096 from the end of the copy to the end of the slot; the rest of
        // the slot has to read as zero.
        for (uint64_t b = bytes[i]; b < kSlots[i].size; b += 4096) ASSERT_EQ(s[b], 0) << b;
        // Blocks are released in texture order, each one once.
        EXPECT_EQ(record.released[i], addr(obj.old[i]));
    }
    EXPECT_EQ(record.released_count, 3u);
    // Texture 0 is 8192 bytes, so its last float is at offset 8188. Reading it from the arena base
    // works because slot 0 starts there.
    EXPECT_EQ(get<float>(reinterpret_cast<uint8_t*>(arena), bytes[0] - 4), -1.0f);
    EXPECT_EQ(get<uint64_t>(obj.self, kTex0CpuData), arena);
    // The object has views for textures 1 and 2 only, so view[0] pairs with slot 1 and view[1]
    // with slot 2.
    EXPECT_EQ(get<uint64_t>(obj.view[0], kViewDescriptor),
              kDescriptorHighBits | ((arena + kSlots[1].offset) >> 8));
    EXPECT_EQ(get<uint64_t>(obj.view[1], kViewDescriptor),
              kDescriptorHighBits | ((arena + kSlots[2].offset) >> 8));
}

TEST_F(OcclusionHookTest, SecondCallReusesTheArenaWithoutCopyOrRelease) {
    ASSERT_TRUE(install());
    GameObject obj(16, 16, 8, 8);
    call_init(addr(obj.self));
    const uint64_t arena = hook_arena();
    const auto* slot1 = reinterpret_cast<const uint8_t*>(arena + kSlots[1].offset);
    // 256 bytes is the whole of texture 1 here: 8 x 8 x 4.
    std::vector<uint8_t> before(slot1, slot1 + 256);
    call_init(addr(obj.self));
    EXPECT_EQ(record.init_calls, 2u);
    EXPECT_EQ(hook_arena(), arena);
    // Still the three blocks of the first call. By now the textures point into the arena, and
    // releasing those addresses would hand arena memory to the game's release function.
    EXPECT_EQ(record.released_count, 3u);
    EXPECT_EQ(std::memcmp(slot1, before.data(), before.size()), 0);
    EXPECT_EQ(get<uint64_t>(obj.tex[1], kTextureData), arena + kSlots[1].offset);
}

// Sizes that reach or pass the slot: the copy is cut to it; -1.0 is written
// only when the texture fills slot 0 exactly.
TEST_F(OcclusionHookTest, LargeTexturesAreCutToTheirSlots) {
    ASSERT_TRUE(install());
    GameObject obj(512, 512, 1024, 1024); // 1 MiB exactly; 4 MiB against 512 KiB
    call_init(addr(obj.self));
    const uint64_t arena = hook_arena();
    const auto* s0 = reinterpret_cast<const uint8_t*>(arena);
    const auto* s1 = reinterpret_cast<const uint8_t*>(arena + kSlots[1].offset);
    const auto* s2 = reinterpret_cast<const uint8_t*>(arena + kSlots[2].offset);
    EXPECT_EQ(get<float>(s0, (1 << 20) - 4), -1.0f);
    EXPECT_EQ(std::memcmp(s1, obj.old[1], kSlots[1].size), 0);
    // Slot 2 is the last one, so an overrun would land in the unused rest of the arena. The source
    // byte at offset 512 KiB is 3 (524288 * 7 + 2 + 1, cut to 8 bits), which the zero check after
    // this would notice.
    EXPECT_EQ(std::memcmp(s2, obj.old[2], kSlots[2].size), 0);
    // The arena's unused rest after slot 2 is untouched.
    EXPECT_EQ(s2[kSlots[2].size], 0);
}

TEST_F(OcclusionHookTest, ZeroSizesMoveNothingButStillRepoint) {
    ASSERT_TRUE(install());
    // One zero dimension is enough to make texture 0 empty: 0 x 16 x 4 is 0 bytes.
    GameObject obj(0, 16, 0, 0);
    call_init(addr(obj.self));
    const uint64_t arena = hook_arena();
    const auto* s0 = reinterpret_cast<const uint8_t*>(arena);
    for (uint64_t b = 0; b < kSlots[0].size; b += 512) ASSERT_EQ(s0[b], 0) << b;
    EXPECT_EQ(get<uint64_t>(obj.tex[0], kTextureData), arena);
    EXPECT_EQ(record.released_count, 3u);
}

TEST_F(OcclusionHookTest, MissingObjectTexturesOrViewsAreHandled) {
    ASSERT_TRUE(install());
    // With a null object the hook still has to run the original and return its result.
    EXPECT_EQ(call_init(0), 0x1234u);
    EXPECT_EQ(record.init_calls, 1u);

    GameObject missing(8, 8, 8, 8);
    // One missing texture stops the move for all three: texture 0 keeps its old storage although
    // it is present itself.
    put<uint64_t>(missing.self, kTex2, 0);
    ::testing::internal::CaptureStderr();
    call_init(addr(missing.self));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[OcclStatic] Warning: OcclusionBuffer textures not fully populated"),
              std::string::npos)
        << err;
    EXPECT_EQ(get<uint64_t>(missing.tex[0], kTextureData), addr(missing.old[0]));
    // Covers both calls so far, the null object and the incomplete one.
    EXPECT_EQ(record.released_count, 0u);

    GameObject no_views(8, 8, 8, 8);
    // Views are optional, unlike textures: without them the storage still moves.
    put<uint64_t>(no_views.self, kTex1View, 0);
    put<uint64_t>(no_views.self, kTex2View, 0);
    call_init(addr(no_views.self));
    EXPECT_EQ(get<uint64_t>(no_views.tex[2], kTextureData), hook_arena() + kSlots[2].offset);
}

// The object may be static data of the image, which the memory emulation
// does not map; host memory that is neither stays untouched.
TEST_F(OcclusionHookTest, ObjectInTheImageIsMovedAndUnknownMemoryIsNot) {
    ASSERT_TRUE(install());
    GameObject obj(8, 8, 8, 8);
    uint8_t* in_image = image + 0x100000;
    // Only the object itself moves into the image; the textures it points to stay in guest memory.
    std::memcpy(in_image, obj.self, 0x400);
    call_init(addr(in_image));
    EXPECT_EQ(get<uint64_t>(obj.tex[0], kTextureData), hook_arena());
    EXPECT_EQ(get<uint64_t>(in_image, kTex0CpuData), hook_arena());

    std::vector<uint8_t> host(0x400);
    std::memcpy(host.data(), obj.self, 0x400);
    // A marker that no arena address would equal, so any write to the host copy shows.
    put<uint64_t>(host.data(), kTex0CpuData, 0x77);
    ::testing::internal::CaptureStderr();
    call_init(addr(host.data()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(get<uint64_t>(host.data(), kTex0CpuData), 0x77u);
}

uint64_t g_arena_attempts = 0;
uint64_t arena_on_second_try(uint64_t size) {
    // The first request fails and later ones go to the real allocator.
    return ++g_arena_attempts == 1 ? 0 : runtime_memory_alloc_flexible_page(size);
}

TEST_F(OcclusionHookTest, ArenaThatCannotBeHadGivesAPlainCallAndIsTriedAgain) {
    ASSERT_TRUE(install());
    // Replaces the allocator given in SetUp. The installed patch stays in effect, as the calls
    // below still reach the original.
    reset_hook_state(arena_on_second_try);
    GameObject obj(8, 8, 8, 8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call_init(addr(obj.self)), 0x1234u);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[OcclStatic] Error: failed to allocate 4MB flexible guest memory arena!"),
              std::string::npos);
    EXPECT_EQ(record.init_calls, 1u);
    EXPECT_EQ(get<uint64_t>(obj.tex[0], kTextureData), addr(obj.old[0]));
    // The failure is not remembered: the second call asks for the arena again and then moves the
    // textures.
    call_init(addr(obj.self));
    ASSERT_NE(hook_arena(), 0u);
    EXPECT_EQ(get<uint64_t>(obj.tex[0], kTextureData), hook_arena());
}

// Refusals: each leaves the image as it was and says why.
TEST_F(OcclusionHookTest, RefusedInstallationsLeaveTheImageAlone) {
    std::vector<uint8_t> small(1 << 20, 0x55); // holds neither offset
    // The image member is what the installer receives; the byte comparison in the loop reads the
    // fixture's image in every case.
    struct Case {
        const char* name;
        uint8_t* image;
        uint64_t size;
        uint8_t* page;
        size_t page_size;
        bool disabled;
        const char* line;
        bool on_stderr;
    } cases[] = {
        {"disabled", image, kImageSize, hook_page, 4096, true,
         "[OcclStatic] KS_ISOLATE_OCCLUSION_STATIC=0: Hi-Z static occlusion isolation disabled.\n",
         false},
        {"image too small", small.data(), small.size(), hook_page, 4096, false,
         "[OcclStatic] Failed to hook OcclusionBuffer::Init (0x175cab0)\n", true},
        {"hook page too small", image, kImageSize, hook_page, 40, false,
         "[OcclStatic] Error: trampoline buffer exhausted!\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each case. The cases share one image, so each relies on the earlier
        // refusals having left it unpatched.
        std::vector<uint8_t> before(image + kInitOffset, image + kInitOffset + 6);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(runtime_occlusion_static_install(c.image, c.size, c.page, c.page_size,
                                                      c.disabled));
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The disabled case is a chosen setting and reports on stdout; the two failures report on
        // stderr.
        EXPECT_NE((c.on_stderr ? err : out).find(c.line), std::string::npos) << out << err;
        EXPECT_EQ(std::memcmp(image + kInitOffset, before.data(), 6), 0);
    }
}

TEST_F(OcclusionHookTest, OtherPrologueIsAMismatch) {
    // Changes the fourth prologue byte from 0xE5 to 0xEC, which the message below shows in the
    // same position.
    image[kInitOffset + 3] = 0xEC;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(install());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("expected: 55 48 89 e5 41 57, got: 55 48 89 ec 41 57\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[OcclStatic] Failed to hook OcclusionBuffer::Init (0x175cab0)\n"),
              std::string::npos);
    // Still the first prologue byte and not the 0xE9 of a patch.
    EXPECT_EQ(image[kInitOffset], 0x55);
}

} // namespace
} // namespace ks::loader::occlusion
