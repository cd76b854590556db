// Vertex and index binding over real guest memory, with the commands seen by
// the recorder: V# ranges that overlap or touch share one cache lookup, a
// non-indexed draw's ranges are clamped to the vertices it reaches, V#s come
// from the user data or a guest table (an unmapped table reads as the null
// V#), the layout and the three memos skip repeats within one tick and bind
// epoch, index type 2 is 32-bit, and a missing index buffer binds the null
// buffer or, with the capability claimed, nothing.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/amdgpu/registers.h"
#include "gpu/video_core/buffer_cache/buffer.h"
#include "gpu/video_core/renderer_vulkan/rasterizer/rasterizer.h"
#include "gpu/video_core/skipcache/framework.h"
#include "gpu_fakes/fake_gpu_caches.h"
#include "guest_rasterizer_fixture.h"
#include "vk_recorder/vk_recorder.h"

namespace {

using namespace dovo4::runtime::memory::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using VideoCore::Skipcache::Framework;
using VideoCore::Skipcache::Mode;

// Both words go into a V#'s word 3: the number format is shifted to bit 12 and the data format to
// bit 15.
constexpr u32 kFloat32 = (7u << 12) | (4u << 15);   // Float, Format32
constexpr u32 kUnorm8888 = (0u << 12) | (10u << 15); // Unorm, Format8_8_8_8
// The VkFormat numbers the recorded vertex input must show for the two words above; the recorder
// prints formats as integers.
constexpr int kR32Sfloat = 100;
constexpr int kR8G8B8A8Unorm = 37;
// The sgpr_base given to an attribute whose V# lies directly in the user data. With a guest table
// it is 0 instead, the user data pair that holds the table's address.
constexpr u32 kTableInUserData = 104;

/// One V# as the test writes it.
struct VSharp {
    u64 address = 0; ///< offset from the mapped base; 0: a zero base address
    u32 stride = 16;
    u32 records = 0;
    u32 word3 = kFloat32;
    u8 instance = 0;
};

// A test calls Make first, then Describe or IndexRegisters, then a bind, and compares what the
// recorder and the fake caches' log took in. Both are emptied by being read, so each check sees
// only what came since the last one.
class VertexIndexTest : public ks::test::GuestRasterizerTest {
protected:
    void SetUp() override {
        SetUpDevice(16);
        // The base set-up may skip or fail without leaving usable memory, so the pages are not
        // touched then.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::memset(ptr(base), 0, 16 * P);
    }
    void TearDown() override {
        // The recorder goes before the base fixture takes down what it recorded from.
        recorder.reset();
        GuestRasterizerTest::TearDown();
    }

    /// The rasterizer over fake caches mirroring the mapped pages, with the
    /// memos on (mode 2) and the capabilities claimed.
    void Make(bool dynamic_input = true, bool maintenance5 = false, bool maintenance6 = false) {
        auto fake = std::make_unique<ks::test::FakeGpuCaches>(vk, base, 16 * P);
        // Taken before the move below, which leaves `fake` empty. The pointer does not own the
        // caches and is replaced by each Make.
        caches = fake.get();
        Vulkan::RasterizerParts parts;
        parts.caches = std::move(fake);
        // A copy of the real device's capabilities with three overridden, so that a test varies
        // just the paths it names.
        Vulkan::DeviceCapabilities caps = vk->Capabilities();
        caps.vertex_input_dynamic_state = dynamic_input;
        caps.maintenance5 = maintenance5;
        caps.maintenance6 = maintenance6;
        parts.capabilities = caps;
        Vulkan::RasterizerSettings settings{};
        settings.skip_caches = 2;
        MakeRasterizer(std::move(parts), settings);
        recorder = std::make_unique<ks::test::VkRecorder>(std::initializer_list<const char*>{
            "vkCmdBindVertexBuffers", "vkCmdBindVertexBuffers2", "vkCmdBindIndexBuffer",
            "vkCmdBindIndexBuffer2KHR", "vkCmdSetVertexInputEXT"});
    }

    /// A vertex stage fetching one attribute per V#, the V#s in the user
    /// data (or, with a table, at base + 0x8000 through user data 0-1).
    void Describe(const std::vector<VSharp>& vsharps, bool in_table = false,
                  u64 table = 0) {
        // Clears the words of an earlier Describe, which could otherwise pass for V#s or a table
        // address.
        user_data.fill(0);
        fetch = {};
        // A table given by the caller is only pointed at; the default one lies inside the mapped
        // pages and is filled below.
        const u64 table_address = table != 0 ? table : base + 0x8000;
        if (in_table) {
            user_data[0] = static_cast<u32>(table_address);
            user_data[1] = static_cast<u32>(table_address >> 32);
        }
        for (u32 i = 0; i < vsharps.size(); ++i) {
            const VSharp& v = vsharps[i];
            // A zero offset stands for a null address, so a V# cannot be placed at the very start
            // of the mapping.
            const u64 address = v.address == 0 ? 0 : base + v.address;
            // The stride shares word 1 with the address's high bits: a stride of 16 adds 0x100000
            // to it.
            const std::array<u32, 4> words{static_cast<u32>(address),
                                           static_cast<u32>(address >> 32) | (v.stride << 16),
                                           v.records, v.word3};
            // In the user data the V#s start at dword 4. With 16 dwords that leaves room for three
            // (4-7, 8-11 and 12-15), so a longer list must go into a table.
            const u32 dword = in_table ? 4 * i : 4 + 4 * i;
            if (in_table) {
                // The words are skipped for a caller's table, whose address may be unmapped and
                // would fault here.
                if (table == 0) {
                    std::memcpy(ptr(table_address + 4 * dword), words.data(), 16);
                }
            } else {
                std::copy(words.begin(), words.end(), user_data.begin() + dword);
            }
            Shader::Gcn::VertexAttribute attribute{};
            // Four registers for each attribute, so that no two overlap: v4-v7 for the first,
            // v8-v11 for the second.
            attribute.dest_vgpr = static_cast<u8>(4 + 4 * i);
            attribute.num_elements = 4;
            attribute.sgpr_base = static_cast<u8>(in_table ? 0 : kTableInUserData);
            attribute.dword_offset = static_cast<u8>(dword);
            attribute.instance_data = v.instance;
            fetch.attributes.push_back(attribute);
        }
        // Built once the user data is complete. The assignment frees the previous info, so the
        // view is pointed at the new one below.
        info = std::make_unique<Shader::Info>(Shader::HwStage::Vertex, Shader::SwStage::Vertex, 0x70,
                                              0, user_data);
        view = {};
        view.vertex_fetch = &fetch;
        view.vertex_info = info.get();
        view.has_vertex_fetch = true;
    }

    /// "M+<offset>" for an offset into the mirror.
    std::string Mirror(u64 guest_offset) const {
        // The mirror starts at the mapped base, so a guest offset is also the offset in the
        // mirror's buffer.
        return fmt::format("{:#x}+{}", reinterpret_cast<uintptr_t>(static_cast<VkBuffer>(
                                           caches->mirror->Handle())),
                           guest_offset);
    }
    std::string Obtain(u64 guest_offset, u64 size) const {
        return fmt::format("Obtain {:#x} {:#x}", base + guest_offset, size);
    }
    std::string NullBuffer() const {
        return fmt::format("{:#x}", reinterpret_cast<uintptr_t>(static_cast<VkBuffer>(
                                        caches->null_buffer->Handle())));
    }
    // An offset of 0 writes a zero base address, which the tests use for a draw without an index
    // buffer.
    void IndexRegisters(u64 guest_offset, u32 type, u32 max_size, u32 count) {
        const u64 address = guest_offset == 0 ? 0 : base + guest_offset;
        (*regs)[AmdGpu::Reg::VgtDmaBase] = static_cast<u32>(address);
        (*regs)[AmdGpu::Reg::VgtDmaBaseHi] = static_cast<u32>(address >> 32);
        (*regs)[AmdGpu::Reg::VgtDmaIndexType] = type;
        (*regs)[AmdGpu::Reg::VgtDmaMaxSize] = max_size;
        (*regs)[AmdGpu::Reg::VgtNumIndices] = count;
    }
    // Flushing ends the tick, so what was bound before it no longer lets a later bind be skipped.
    void NewTick() {
        scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    }

    ks::test::FakeGpuCaches* caches = nullptr;
    std::unique_ptr<ks::test::VkRecorder> recorder;
    std::array<u32, 16> user_data{};
    Shader::Gcn::FetchShaderData fetch;
    std::unique_ptr<Shader::Info> info;
    // Points into `fetch` and `info`, so both must outlive its use.
    Vulkan::GraphicsPipelineView view{};
};

struct RangeCase {
    const char* name;
    std::vector<VSharp> vsharps;
    // 0 leaves the ranges at their full size.
    u32 max_vertices;
    // Each is "offset size" in hex, in the order of the lookups.
    std::vector<std::string> obtains;  ///< as Obtain(offset, size)
    // In the order of the V#s, whatever the order of the lookups.
    std::vector<u64> bound;            ///< guest offsets bound, ~0 for null
};

TEST_F(VertexIndexTest, VertexBuffersShareLookupsOverMergedRanges) {
    const u64 kNull = ~u64{0};
    // In the first case the V#s cover 0x100-0x140 and 0x120-0x180, so one lookup of 0x80 bytes
    // from 0x100 serves both, while each binding keeps its own offset. A per-instance V# is not
    // bounded by the vertex count, and its presence leaves the per-vertex range whole too.
    const std::vector<RangeCase> cases{
        {"overlapping", {{0x100, 16, 4}, {0x120, 16, 6}}, 0, {"0x100 0x80"}, {0x100, 0x120}},
        {"touching", {{0x100, 16, 4}, {0x140, 16, 2}}, 0, {"0x100 0x60"}, {0x100, 0x140}},
        {"contained, listed first", {{0x110, 16, 1}, {0x100, 16, 8}}, 0, {"0x100 0x80"},
         {0x110, 0x100}},
        {"apart, sorted", {{0x400, 16, 2}, {0x100, 16, 2}}, 0, {"0x100 0x20", "0x400 0x20"},
         {0x400, 0x100}},
        // 16 x 9 + 16 of a 4096-byte V#.
        {"clamped to 10 vertices", {{0x100, 16, 256}}, 10, {"0x100 0xa0"}, {0x100}},
        {"not clamped with a per-instance binding", {{0x100, 16, 256}, {0x2000, 16, 256, kFloat32, 1}},
         10, {"0x100 0x1000", "0x2000 0x1000"}, {0x100, 0x2000}},
        {"zero base or size binds null", {{0, 16, 4}, {0x100, 16, 0}}, 0, {}, {kNull, kNull}},
    };
    Make();
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Describe(c.vsharps);
        // The cases share one rasterizer; without a new tick a case could skip commands the one
        // before recorded.
        NewTick();
        caches->TakeLog();
        recorder->Take();
        rasterizer->BindVertexBuffers(view, c.max_vertices);
        std::vector<std::string> obtains;
        for (const std::string& line : c.obtains) {
            const u64 offset = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
            const u64 size = std::stoull(line.substr(line.find(' ') + 1), nullptr, 16);
            obtains.push_back(Obtain(offset, size));
        }
        // Compared in order: lookups must come in ascending address even when the V#s are listed
        // the other way round.
        EXPECT_EQ(caches->TakeLog(), obtains);
        std::vector<std::string> bound;
        for (const u64 offset : c.bound) {
            bound.push_back(offset == kNull ? "null+0" : Mirror(offset));
        }
        const std::vector<std::string> lines = recorder->Take();
        // Fatal, since both lines are indexed next.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("vkCmdSetVertexInputEXT("));
        EXPECT_EQ(lines[1], fmt::format("vkCmdBindVertexBuffers(0, [{}])", fmt::join(bound, " ")));
    }
}

TEST_F(VertexIndexTest, VSharpsComeFromUserDataOrAGuestTable) {
    Make();
    // In a table: the layout and binding as from user data.
    Describe({{0x100, 16, 4, kUnorm8888}}, /*in_table=*/true);
    rasterizer->BindVertexBuffers(view, 0);
    // s16 is the V#'s stride and the f number its format from word 3, so this also shows that the
    // table's words were read.
    EXPECT_THAT(recorder->Take(),
                ElementsAre(fmt::format("vkCmdSetVertexInputEXT([b0 s16 r0 d1], [l0 b0 f{} o0])",
                                        kR8G8B8A8Unorm),
                            fmt::format("vkCmdBindVertexBuffers(0, [{}])", Mirror(0x100))));
    // A table in unmapped memory: the null V# (no records, null binding).
    Describe({{0x100, 16, 4}}, true, /*table=*/0x7F00'0000'0000ull);
    // A fresh tick makes both commands appear again, whatever the first half left bound.
    NewTick();
    rasterizer->BindVertexBuffers(view, 0);
    const std::vector<std::string> lines = recorder->Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "vkCmdBindVertexBuffers(0, [null+0])");
}

TEST_F(VertexIndexTest, RepeatsWithinATickAndEpochRecordNothing) {
    struct Step {
        const char* name;
        std::function<void()> between;
        bool records;
    };
    // The steps run in order on one rasterizer, and each starts from the state the last one left:
    // the mode stays off from the fourth on.
    const std::vector<Step> steps{
        {"same draw again", [] {}, false},
        {"new tick", [this] { NewTick(); }, true},
        {"foreign pipeline bind",
         [] { Framework::Instance().NoteForeignBind(VideoCore::Skipcache::BindPoint::Graphics); },
         true},
        {"memos off", [] { Framework::Instance().SetMode(Mode::Off); }, true},
        {"memos still off", [] {}, true},
    };
    Make();
    Describe({{0x100, 16, 4}});
    IndexRegisters(0x1000, 0, 64, 64);
    rasterizer->BindVertexBuffers(view, 0);
    rasterizer->BindIndexBuffer(0, false);
    // The vertex input, the vertex buffers and the index buffer.
    EXPECT_EQ(recorder->Take().size(), 3u);
    Vulkan::VertexBufferList vsharps;
    EXPECT_TRUE(rasterizer->ReadVertexLayout(view, vsharps));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.between();
        rasterizer->BindVertexBuffers(view, 0);
        rasterizer->BindIndexBuffer(0, false);
        EXPECT_EQ(recorder->Take().size(), step.records ? 3u : 0u);
    }
    // The framework is a shared instance, so the mode is turned back on before the test ends.
    Framework::Instance().SetMode(Mode::Forced);
    const auto& counters = rasterizer->VertexIndex();
    // One build for the first bind, the direct layout read and all the steps: neither a new tick,
    // a foreign bind nor the mode being off rebuilds the layout.
    EXPECT_EQ(counters.layout.builds, 1u);
    // The first bind and the four steps that record.
    EXPECT_EQ(counters.input.sets, 5u);
}

TEST_F(VertexIndexTest, LayoutRebuildsOnlyWhenAStrideFormatOrRateChanges) {
    Make();
    Describe({{0x100, 16, 4}});
    rasterizer->BindVertexBuffers(view, 0);
    // Another address under the same layout: buffers rebound, input kept.
    Describe({{0x200, 16, 4}});
    // No new tick in this test: what is left out here is left out by the memos alone.
    rasterizer->BindVertexBuffers(view, 0);
    EXPECT_THAT(recorder->Take(),
                ElementsAre(::testing::StartsWith("vkCmdSetVertexInputEXT"),
                            ::testing::StartsWith("vkCmdBindVertexBuffers"),
                            fmt::format("vkCmdBindVertexBuffers(0, [{}])", Mirror(0x200))));
    // Another stride: the layout is rebuilt and set; the buffers stay bound.
    Describe({{0x200, 32, 4}});
    // A stride of 32 doubles the V#'s range to 0x80 bytes, but this bind command carries just
    // buffer and offset, which are unchanged.
    rasterizer->BindVertexBuffers(view, 0);
    EXPECT_THAT(recorder->Take(),
                ElementsAre(fmt::format("vkCmdSetVertexInputEXT([b0 s32 r0 d1], [l0 b0 f{} o0])",
                                        kR32Sfloat)));
    EXPECT_EQ(rasterizer->VertexIndex().layout.builds, 2u);
}

TEST_F(VertexIndexTest, WithoutDynamicInputBuffersBindWithSizesAndStrides) {
    Make(/*dynamic_input=*/false);
    Describe({{0x100, 16, 256}});
    rasterizer->BindVertexBuffers(view, 10);
    // The size is the clamped one, 16 x 9 + 16 = 160 bytes, and the stride travels with the bind
    // because no vertex input command is recorded.
    EXPECT_THAT(recorder->Take(),
                ElementsAre(fmt::format("vkCmdBindVertexBuffers2(0, [{}:160/16])", Mirror(0x100))));
}

struct IndexCase {
    const char* name;
    u64 guest_offset;  ///< from the mapped base (past 16 pages: unmapped); 0: no base
    u32 type;
    // Bounds an indirect draw's range, where `count` is not used: 64 indices of 4 bytes give
    // 0x100.
    u32 max_size;
    u32 count;
    u32 index_offset;
    bool indirect;
    bool maintenance5;
    bool maintenance6;
    std::string obtain;  ///< "offset size", empty for none
    // {H:offset} stands for the mirror's handle alone, without its offset.
    std::string bind;    ///< with {M} for the mirror line and {N} for the null buffer
};

TEST_F(VertexIndexTest, IndexBuffersBindTheirTypeAndRange) {
    // In the first case the range starts at 0x1000 + 100 x 2 = 0x10c8 and holds 300 x 2 = 0x258
    // bytes. The last argument is Vulkan's index type, 0 for 16-bit and 1 for 32-bit, so register
    // types 1 and 2 both end as 1.
    const std::vector<IndexCase> cases{
        {"16-bit from the first index 100", 0x1000, 0, 1000, 300, 100, false, false, false,
         "0x10c8 0x258", "vkCmdBindIndexBuffer({M:0x10c8}, 0)"},
        {"type 2 is 32-bit", 0x1000, 2, 1000, 300, 0, false, false, false, "0x1000 0x4b0",
         "vkCmdBindIndexBuffer({M:0x1000}, 1)"},
        // Lavapipe drops the bind offset of indexed indirect draws: bound
        // from the buffer's start (the draw rebases its records).
        {"indirect binds the whole buffer", 0x1000, 1, 64, 3, 0, true, false, false,
         "0x1000 0x100", "vkCmdBindIndexBuffer({H:0x1000}, 0, 1)"},
        {"with an explicit size", 0x1000, 0, 64, 64, 0, false, true, false, "0x1000 0x80",
         "vkCmdBindIndexBuffer2KHR({M:0x1000}, 128, 0)"},
        {"no base: the null buffer", 0, 0, 64, 64, 0, false, false, false, "",
         "vkCmdBindIndexBuffer({N}, 0, 0)"},
        {"no base, null allowed", 0, 0, 64, 64, 0, false, false, true, "",
         "vkCmdBindIndexBuffer(null, 0, 0)"},
        {"unmapped: the null buffer", 0x100'0000, 0, 64, 64, 0, false, false, false, "",
         "vkCmdBindIndexBuffer({N}, 0, 0)"},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Capabilities are handed over at construction, so each case needs a new rasterizer; the
        // recorder is released first, as in TearDown.
        recorder.reset();
        rasterizer.reset();
        Make(true, c.maintenance5, c.maintenance6);
        if (c.maintenance6) {
            recorder->Drop("vkCmdBindIndexBuffer"); // a null handle the device would refuse
        }
        IndexRegisters(c.guest_offset, c.type, c.max_size, c.count);
        caches->TakeLog();
        rasterizer->BindIndexBuffer(c.index_offset, c.indirect);
        std::vector<std::string> obtains;
        if (!c.obtain.empty()) {
            const u64 offset = std::stoull(c.obtain.substr(0, c.obtain.find(' ')), nullptr, 16);
            const u64 size = std::stoull(c.obtain.substr(c.obtain.find(' ') + 1), nullptr, 16);
            obtains.push_back(Obtain(offset, size));
        }
        EXPECT_EQ(caches->TakeLog(), obtains);
        std::string bind = c.bind;
        if (const size_t at = bind.find("{M:"); at != std::string::npos) {
            const size_t end = bind.find('}', at);
            const u64 offset = std::stoull(bind.substr(at + 3, end - at - 3), nullptr, 16);
            std::string mirror = Mirror(offset);
            // Mirror writes "handle+offset", but an index bind is recorded with the two as
            // separate arguments: {M:0x10c8} becomes the handle, then 4296.
            mirror.replace(mirror.find('+'), 1, ", ");
            bind.replace(at, end - at + 1, mirror);
        }
        if (const size_t at = bind.find("{H:"); at != std::string::npos) {
            const size_t end = bind.find('}', at);
            const u64 offset = std::stoull(bind.substr(at + 3, end - at - 3), nullptr, 16);
            const std::string mirror = Mirror(offset);
            // Cut before the '+', as the case spells out the offset 0 itself.
            bind.replace(at, end - at + 1, mirror.substr(0, mirror.find('+')));
        }
        if (const size_t at = bind.find("{N}"); at != std::string::npos) {
            bind.replace(at, 3, NullBuffer());
        }
        EXPECT_THAT(recorder->Take(), ElementsAre(bind));
    }
}

TEST_F(VertexIndexTest, WithoutFetchOnlyAnEmptyInputIsSet) {
    Make();
    view = {};
    caches->TakeLog();
    // The empty input is still set, so that attributes of an earlier draw do not stay in force;
    // with nothing to fetch there is no lookup and no buffer bind.
    rasterizer->BindVertexBuffers(view, 0);
    EXPECT_THAT(recorder->Take(), ElementsAre("vkCmdSetVertexInputEXT([], [])"));
    EXPECT_THAT(caches->TakeLog(), IsEmpty());
}

} // namespace
