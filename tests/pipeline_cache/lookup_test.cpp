// The graphics lookup's three paths: stamp reuse, same key and the key map,
// with stages from a stand-in program source.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/cache_statistics.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using Vulkan::GraphicsPipelineKey;
namespace KeyReg = Vulkan::KeyReg;

// Keeps just the key it was built from, so a test can read the key through the pointer Get returns
// and tell reuse from a new build by comparing pointers.
struct FakePipeline {
    GraphicsPipelineKey key;
};

// Stands in for the shader compiler. A test edits the hashes map to replace a stage or make it
// fail while the registers stay as they are, which separates stage changes from register changes.
class FakeStages : public Vulkan::StageSource {
public:
    FakeStages()
        : fragment{HwStage::Fragment, SwStage::Fragment, 0xF0, 0, {}},
          vertex{HwStage::Vertex, SwStage::Vertex, 0x70, 0, {}} {
        // The program writes target 0. With a mask of 0 the key would carry no colour attachment,
        // whatever the registers enable.
        fragment.mrt_mask = 1;
    }
    // Finds the hash by hardware stage but files the Info under the software stage, because
    // StageInfo is asked by software stage. A stage missing from the map fails before anything is
    // filed.
    std::optional<u64> Resolve(HwStage hw, SwStage sw, Shader::Backend::Bindings&,
                               std::string* error) override {
        ++resolves;
        const auto it = hashes.find(hw);
        if (it == hashes.end()) {
            *error = "no program";
            return std::nullopt;
        }
        last[static_cast<u32>(sw)] = hw == HwStage::Fragment ? &fragment : &vertex;
        return it->second;
    }
    // Null until Resolve has succeeded for that stage. Entries are not cleared between draws, so a
    // stage resolved once keeps answering.
    const Shader::Info* StageInfo(SwStage sw) const override {
        return last[static_cast<u32>(sw)];
    }
    VkShaderModule StageModule(SwStage) const override {
        return VK_NULL_HANDLE;
    }

    Shader::Info fragment;
    Shader::Info vertex;
    std::map<HwStage, u64> hashes{{HwStage::Fragment, 0xF0}, {HwStage::Vertex, 0x70}};
    std::array<const Shader::Info*, 6> last{};
    u32 resolves = 0;
};

// Registers for one drawable state with both programs and one colour target. Tests change single
// registers or flags from there, and the stamp and epoch passed to Get are chosen by hand to steer
// which path is taken.
struct LookupTest : ::testing::Test {
    LookupTest() {
        // The register counts in units of 256 bytes: 0x10 * 256 = 0x1000. Zero means the stage has
        // no program.
        regs[0x2C08] = 0x10;   // fragment program at 0x1000
        regs[0x2C48] = 0x20;   // vertex program at 0x2000
        regs[KeyReg::CbColorControl] = 1u << 4;
        regs[KeyReg::CbColor0Base] = 0x100;
        regs[KeyReg::CbColor0Base + 4] = 10u << 2;
        // Four mask bits per target, so 0xF enables all channels of target 0 and nothing of the
        // others.
        regs[KeyReg::CbTargetMask] = 0xF;
    }
    // The build callback captures the fixture, so flags set after this call still affect later
    // builds.
    Vulkan::GraphicsLookup<FakePipeline> MakeLookup(bool stamp_reuse) {
        return {{}, stages,
                [this](const GraphicsPipelineKey& key, u64, const Vulkan::StageSlots&) {
                    // Counted before the outcome is known, so a failed build counts too. The tests
                    // rely on this to tell a retried build from a key turned away without one.
                    ++builds;
                    // Runs inside Get, on the lookup that is building. The call has to come before
                    // the null return, as it marks this failure as one that need not stick to the
                    // key.
                    if (build_fails && device_out_of_memory) {
                        building->RefusalMayPass();
                    }
                    return build_fails ? nullptr : std::make_unique<FakePipeline>(FakePipeline{key});
                },
                {.stamp_reuse = stamp_reuse}};
    }
    AmdGpu::Regs regs{};
    FakeStages stages;
    u32 builds = 0;
    bool build_fails = false;
    // The build fails the way a device out of memory does: it may pass later.
    bool device_out_of_memory = false;
    // Read when both failure flags are set, so a test that sets them must point this at its lookup
    // before the first draw.
    Vulkan::GraphicsLookup<FakePipeline>* building = nullptr;
};

// Walks one lookup from a first build through the stamp, same-key and map paths. Each step depends
// on the stamp, epoch and key left by the draw before it, so the order of the draws matters.
TEST_F(LookupTest, RepeatedDrawsTakeTheCheapestPath) {
    auto lookup = MakeLookup(true);
    const FakePipeline* first = lookup.Get({}, regs, /*stamp=*/1, /*epoch=*/0);
    ASSERT_NE(first, nullptr);
    // Slot 0 of the stage hashes is the fragment stage and slot 3 the vertex stage.
    EXPECT_EQ(first->key.stage_hashes[0], 0xF0u);
    EXPECT_EQ(first->key.stage_hashes[3], 0x70u);
    EXPECT_EQ(first->key.num_color_attachments, 1u);
    EXPECT_EQ(builds, 1u);

    // Nothing written: the previous key holds.
    EXPECT_EQ(lookup.Get({}, regs, 1, 0), first);
    EXPECT_EQ(lookup.Counters().hits, 1u);

    // A register written that leaves the key equal: same-key path.
    regs[0xA000] = 7;
    // Stamp 2 differs from the last draw's 1, so the key is filled again. It comes out equal, and
    // the pipeline is reused without a map search.
    EXPECT_EQ(lookup.Get({}, regs, 2, 0), first);
    EXPECT_EQ(lookup.Counters().samekey, 1u);

    // A new epoch (shader replaced) forces the map even for the same key.
    EXPECT_EQ(lookup.Get({}, regs, 2, 1), first);
    EXPECT_EQ(lookup.Counters().map_hits, 1u);

    // An indirect draw with other locations does not reuse.
    const u64 hits = lookup.Counters().hits;
    // Stamp 2 and epoch 1 match the previous draw, so the draw parameters alone keep this one off
    // the stamp path. The pipeline is still the same, since its key has not changed.
    EXPECT_EQ(lookup.Get({.base_vertex_location = 3, .is_indirect = true}, regs, 2, 1), first);
    EXPECT_EQ(lookup.Counters().hits, hits);

    // A changed key builds a second pipeline; the first stays in the map.
    regs[KeyReg::VgtPrimitiveType] = 5;
    const FakePipeline* second = lookup.Get({}, regs, 3, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(builds, 2u);
    EXPECT_EQ(lookup.Size(), 2u);
    regs[KeyReg::VgtPrimitiveType] = 0;
    // The key differs from the previous draw's, so neither shortcut applies. The first pipeline
    // comes back from the map and the build count stays at 2.
    EXPECT_EQ(lookup.Get({}, regs, 4, 1), first);
    EXPECT_EQ(builds, 2u);
}

// Stamp and epoch stay at 1 and 0 while the vertex hash goes from 0x70 to 0x71. The stamp covers
// register writes, so Get has to resolve the stages even when it is unchanged, or it would hand
// out the pipeline of the old shader.
TEST_F(LookupTest, ChangedStageUnderAnUnchangedStampRebuildsTheKey) {
    auto lookup = MakeLookup(true);
    const FakePipeline* first = lookup.Get({}, regs, 1, 0);
    stages.hashes[HwStage::Vertex] = 0x71;
    const FakePipeline* second = lookup.Get({}, regs, 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(lookup.Counters().rebuilds, 1u);
    EXPECT_EQ(second->key.stage_hashes[3], 0x71u);
}

TEST_F(LookupTest, UndrawableStatesReturnNothing) {
    auto lookup = MakeLookup(false);
    // Tessellation on a device without it: silently nothing.
    regs[KeyReg::VgtShaderStagesEn] = 0x45;
    // The lookup was made with default device features, so 0x45 gives no usable stage plan.
    EXPECT_EQ(lookup.Get({}, regs, 1, 0), nullptr);
    regs[KeyReg::VgtShaderStagesEn] = 0;
    // A stage that fails to compile.
    stages.hashes.erase(HwStage::Vertex);
    EXPECT_EQ(lookup.Get({}, regs, 2, 0), nullptr);
    stages.hashes[HwStage::Vertex] = 0x70;
    // A pipeline the device refuses joins nothing; its key stays refused
    // without a build until a stage of it is retired.
    build_fails = true;
    EXPECT_EQ(lookup.Get({}, regs, 3, 0), nullptr);
    EXPECT_EQ(lookup.Size(), 0u);
    // One build so far: the two draws before this one stopped ahead of the build callback.
    EXPECT_EQ(builds, 1u);
    build_fails = false;
    // The build would succeed now, yet the key is still refused and the callback is not called.
    EXPECT_EQ(lookup.Get({}, regs, 4, 0), nullptr);
    EXPECT_EQ(builds, 1u);
    // Returns 0 because no pipeline was ever stored for this stage. The call still lifts the
    // refusal of keys that contain it, which the next draw shows by building.
    EXPECT_EQ(lookup.Retire(0x70), 0u);
    EXPECT_NE(lookup.Get({}, regs, 5, 0), nullptr);
    EXPECT_EQ(builds, 2u);
    // Failed counts all four draws that returned null: no stage plan, no vertex program, the
    // failed build and the refused key. Refused counts the last of these alone.
    EXPECT_EQ(lookup.Counters().failed, 4u);
    EXPECT_EQ(lookup.Counters().refused, 1u);
}

// The counterpart of a lasting refusal: a build that called RefusalMayPass leaves its key open, so
// two failing draws mean two builds and none is counted as refused.
TEST_F(LookupTest, ABuildThatMayPassLaterIsTriedAgainOnTheNextDraw) {
    auto lookup = MakeLookup(false);
    building = &lookup;
    build_fails = true;
    device_out_of_memory = true;
    EXPECT_EQ(lookup.Get({}, regs, 1, 0), nullptr);
    EXPECT_EQ(lookup.Get({}, regs, 2, 0), nullptr);
    EXPECT_EQ(builds, 2u);
    EXPECT_FALSE(lookup.Refused(lookup.Key()));
    // Memory back: the next draw builds it.
    build_fails = false;
    EXPECT_NE(lookup.Get({}, regs, 3, 0), nullptr);
    EXPECT_EQ(builds, 3u);
    EXPECT_EQ(lookup.Counters().failed, 2u);
    EXPECT_EQ(lookup.Counters().refused, 0u);
}

// The fake source could still resolve a fragment stage, but a zero program address leaves it out.
// Without shader outputs, target 0 is cleared from the key although the registers enable it.
TEST_F(LookupTest, NoFragmentProgramMeansNoAttachments) {
    auto lookup = MakeLookup(false);
    regs[0x2C08] = 0;
    const FakePipeline* p = lookup.Get({}, regs, 1, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->key.stage_hashes[0], 0u);
    EXPECT_EQ(p->key.mrt_mask, 0u);
    EXPECT_EQ(p->key.num_color_attachments, 0u);
    EXPECT_EQ(p->key.color_targets[0].format, 0u);
    EXPECT_EQ(p->key.color_targets[0].swizzle, 0u);
}

TEST_F(LookupTest, ReplacedShaderRetiresItsPipelines) {
    auto lookup = MakeLookup(false);
    ASSERT_NE(lookup.Get({}, regs, 1, 0), nullptr);
    regs[0x2C08] = 0;
    ASSERT_NE(lookup.Get({}, regs, 2, 0), nullptr);
    // Two pipelines exist, with and without the fragment program. Only the first has 0xF0 in its
    // key, so one is retired and one stays.
    EXPECT_EQ(lookup.Retire(0xF0), 1u);
    EXPECT_EQ(lookup.Size(), 1u);
    regs[0x2C08] = 0x10;
    ASSERT_NE(lookup.Get({}, regs, 3, 1), nullptr);
    // One build with the fragment program, one without it, and one more because the retired
    // pipeline had to be made again.
    EXPECT_EQ(builds, 3u);
}

} // namespace

namespace {

TEST_F(LookupTest, TelemetryLinesFollowTheirConditionsAndReset) {
    auto lookup = MakeLookup(true);
    Vulkan::KeyReuseCounters counters{};
    // No pipeline yet: no colour-mask line, and the request count keeps growing.
    counters.requests = 5;
    EXPECT_FALSE(Vulkan::ColorMaskLine(false, 0, 0, counters));
    EXPECT_EQ(counters.requests, 5u);
    EXPECT_FALSE(Vulkan::KeyReuseLine(false, counters));

    ASSERT_NE(lookup.Get({}, regs, 1, 0), nullptr);
    ASSERT_NE(lookup.Get({}, regs, 1, 0), nullptr);
    regs[0xA000] = 1;
    ASSERT_NE(lookup.Get({}, regs, 2, 0), nullptr);
    counters = lookup.Counters();
    // The three draws were a build, a stamp hit and a same-key reuse. The last two draws that
    // missed the stamp give misses=2, and one of them found its key equal, giving samekey=1.
    EXPECT_EQ(*Vulkan::KeyReuseLine(true, counters),
              "[SkipCache] KEYREUSE hits=1 rebuilds=0 misses=2 mismatches=0 hdiff=1 samekey=1 "
              "per300f");
    EXPECT_EQ(*Vulkan::KeyReuseLine(true, counters),
              "[SkipCache] KEYREUSE hits=0 rebuilds=0 misses=0 mismatches=0 hdiff=0 samekey=0 "
              "per300f");
    // The three draws are still in requests, as KeyReuseLine does not reset it. This line prints
    // and then clears that count.
    EXPECT_EQ(*Vulkan::ColorMaskLine(true, lookup.Size(), 7, counters),
              "[SkipCache] CWMASK static=1 pipes=1 nonfull=0 emitskip=7 draws=3 per300f");
    EXPECT_EQ(counters.requests, 0u);
    EXPECT_EQ(Vulkan::LayoutsLine(4, 9), "[SkipCache] LAYOUTS shapes=4 pipelines=9");
}

TEST(ProgramTelemetry, LinesFollowTheirConditionsPrintTheirCountersAndReset) {
    Vulkan::ProgramCounters programs{};
    Vulkan::ProgramIdentity::Counters identity{};
    // Nothing looked up: no identity line.
    EXPECT_FALSE(Vulkan::ProgramIdentityLine(programs, identity));
    // Each counter has its own value, so a line that prints the wrong field fails the comparison.
    programs = {.map_hits = 7, .map_probes = 2, .rihash = 5, .key_builds = 9, .inplace_kb = 4096,
                .slot = 3, .mru = 4, .front = 6, .table = 8, .rebuild = 10, .vmiss = 11,
                .fusedmiss = 12, .probes = 13, .hits = 14, .recs = 15};
    identity = {.params_hits = 1, .params_misses = 2, .table_hits = 3, .table_misses = 4};
    EXPECT_EQ(*Vulkan::ProgramIdentityLine(programs, identity),
              "[SkipCache] PGMID map_hits=7 map_probes=2 params_hits=1 params_misses=2 "
              "table_hits=3 table_misses=4 pf=0 per300f");
    EXPECT_FALSE(Vulkan::ProgramIdentityLine(programs, identity));
    // The identity line reset its own map counters and left these standing. The size is printed in
    // units of 1024, 4096 / 1024 = 4, and fused shows key_builds.
    EXPECT_EQ(Vulkan::SpecFpLine(programs),
              "[SkipCache] SPECFP slot=3 mru=4 mru2=0 table=8 rebuild=10 vmiss=11 inplace_kb=4 "
              "rihash=5 front=6 pf=0 fused=9 fusedmiss=12 per300f");
    // Unlike the identity line, this one is printed even when all its counters are zero.
    EXPECT_EQ(Vulkan::SpecFpLine(programs),
              "[SkipCache] SPECFP slot=0 mru=0 mru2=0 table=0 rebuild=0 vmiss=0 inplace_kb=0 "
              "rihash=0 front=0 pf=0 fused=0 fusedmiss=0 per300f");
    EXPECT_FALSE(Vulkan::GatherMemoLine(false, programs));
    EXPECT_EQ(*Vulkan::GatherMemoLine(true, programs),
              "[SkipCache] GIMEMO probes=13 hits=14 wprobes=0 whits=0 recs=15 big=0 dw=0 per300f");
    EXPECT_EQ(programs.probes + programs.hits + programs.recs, 0u);

    // The read verdicts count per program and never go down.
    Vulkan::SharpReadCounters reads;
    Shader::Info info{Shader::HwStage::Fragment, Shader::SwStage::Fragment, 1, 0, {}};
    Shader::BufferResource in_registers;
    in_registers.sharp.kind = Shader::SharpFetchKind::Direct;
    in_registers.sharp.indices[0] = 12; // words 12..15: in the registers
    Shader::BufferResource past_them = in_registers;
    // A buffer descriptor takes four words, so this one covers 14 to 17 and passes word 15, the
    // last one held in registers.
    past_them.sharp.indices[0] = 14; // runs into the extended user data
    Shader::ImageResource assembled;
    assembled.sharp.kind = Shader::SharpFetchKind::Assembled;
    ASSERT_TRUE(info.buffers.push_back(in_registers) && info.buffers.push_back(past_them) &&
                info.images.push_back(assembled));
    reads.Note(info);
    reads.Note(info);
    // Each Note adds one buffer to either side and the assembled image to the right side. Two
    // calls make buf=2/2 and img=0/2.
    EXPECT_EQ(Vulkan::SharpReadLine(reads),
              "[SkipCache] SHARPREAD img=0/2 buf=2/2 smp=0/0 gslow=0 bslow=0 bconst=0 per300f");

    Vulkan::RuntimeInfoMemo::Counters memo{.hits = 5, .misses = 1, .restores = 2};
    EXPECT_EQ(Vulkan::RuntimeMemoLine(memo),
              "[SkipCache] RIMEMO hits=5 misses=1 restores=2 vmiss=0 fused=0 scan=0 per300f");
    EXPECT_EQ(memo.hits + memo.misses + memo.restores, 0u);
}

} // namespace
