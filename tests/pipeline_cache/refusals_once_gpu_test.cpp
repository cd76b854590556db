// Every refusal the GPU side makes on the draw and dispatch path, through the
// real caches on the test device with the validation layer watching: a
// refusal is decided once for the same inputs and said once. The same
// request again (and a hundred times) is refused again without translating
// or building anew and without a new line, and still counts in the
// statistics; another input is tried anew; a program that could not be read
// is translated once it can be.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/resource.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/host_profile.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/key_from_registers.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache_source.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_platform.h"
#include "gpu/video_core/texture_cache/image_description.h"
#include "pipeline_device_test.h"
#include "shader_records/descriptors.h"
#include "shader_records/guest_memory.h"
#include "shader_records/program_words.h"
#include "stage_registers/stage_registers.h"

// Named: the test programs are unity builds.
namespace refusals_once_test {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Gcn::Testing::Assemble;

constexpr u64 kVertexAt = 0x10000;
constexpr u64 kPixelAt = 0x20000;
constexpr u64 kComputeAt = 0x30000;
constexpr u64 kOpcodePixelAt = 0x40000;
constexpr u64 kBallotComputeAt = 0x50000;
constexpr u64 kUnmappedPixelAt = 0x60000;
constexpr u64 kBlocklessPixelAt = 0x70000;

/// COMPUTE_PGM_RSRC2: the wave's scratch offset and its place in the group.
constexpr u32 kScratchEnable = 1u << 0;
constexpr u32 kTgSizeEnable = 1u << 10;

constexpr u32 kTriangleList = 4;
constexpr u32 kPatch = 9;
constexpr u32 kRectList = 0x11;
/// CB_BLEND0_CONTROL: source factor, operation, destination factor, enable.
constexpr u32 Blend(u32 src, u32 op, u32 dst) {
    return src | (op << 5) | (dst << 8) | (1u << 30);
}
constexpr u32 kAdditive = Blend(1, 0, 1);
constexpr u32 kSecondSource = Blend(15, 0, 16);
constexpr u32 kSecondSourceAdd = Blend(15, 0, 1);

std::vector<u32> PixelCode() {
    return Assemble("v_mov_b32 v2, 1.0\n"
                    "exp mrt0 v2, v2, v2, v2 done vm\n"
                    "s_endpgm\n");
}

/// A vertex, a pixel and a compute program that draw and dispatch, and the
/// refused programs beside them.
class RefusalGame {
public:
    RefusalGame() {
        memory.Map(kVertexAt, ks::test::WithBinaryInfo(Assemble("v_cvt_f32_u32 v1, v0\n"
                                                                 "v_mov_b32 v2, 0\n"
                                                                 "v_mov_b32 v3, 1.0\n"
                                                                 "exp pos0 v1, v3, v2, v3 done\n"
                                                                 "exp param0 v3, v3, v3, v3\n"
                                                                 "s_endpgm\n"),
                                                        0x7E52));
        memory.Map(kPixelAt, ks::test::WithBinaryInfo(PixelCode(), 0x9F32));
        memory.Map(kComputeAt, ks::test::WithBinaryInfo(Assemble("s_endpgm\n"), 0xC0C1));
        // An opcode the translator does not know.
        memory.Map(kOpcodePixelAt,
                   ks::test::WithBinaryInfo(Assemble("s_quadmask_b64 s[0:1], vcc\n"
                                                     "v_mov_b32 v2, 1.0\n"
                                                     "exp mrt0 v2, v2, v2, v2 done vm\n"
                                                     "s_endpgm\n"),
                                            0x0DD1));
        // A ballot under a per-lane if whose mask is stored as a value: it
        // is read as a whole 64-lane mask where only some lanes run.
        memory.Map(kBallotComputeAt,
                   ks::test::WithBinaryInfo(Assemble("v_cmp_gt_u32 vcc, 4, v0\n"
                                                     "s_and_saveexec_b64 s[20:21], vcc\n"
                                                     "s_cbranch_execz done\n"
                                                     "v_cmp_ne_u32_e64 s[22:23], 0, v0\n"
                                                     "v_mov_b32 v1, s22\n"
                                                     "v_lshlrev_b32 v2, 2, v0\n"
                                                     "buffer_store_dword v1, v2, s[0:3], 0 offen\n"
                                                     "done:\n"
                                                     "s_or_b64 exec, exec, s[20:21]\n"
                                                     "s_endpgm\n"),
                                            0xBA11));
        const AmdGpu::Buffer output =
            Shader::Testing::PackBuffer({.base = 0x80000, .stride = 4, .num_records = 64});
        file.SetUserData(HwStage::Compute, 0, output.words);
        Draw();
        Dispatch(kComputeAt);
    }

    /// The drawable state, with the pixel program at `pixel`.
    void Draw(u64 pixel = kPixelAt) {
        file.SetProgram(HwStage::Vertex, kVertexAt, 0x0F, 0);
        file.SetProgram(HwStage::Fragment, pixel, 0x0F, 0);
        file.Set(Vulkan::StageReg::PsInputEna, 2);
        file.Set(Vulkan::StageReg::PsInputAddr, 2);
        file.Set(Vulkan::KeyReg::SpiShaderColFormat, 9); // target 0 takes 32-bit ABGR
        file.Set(Vulkan::KeyReg::CbColorControl, (1u << 4) | (0xCCu << 16));
        file.Set(Vulkan::KeyReg::CbColor0Base, 0x100);
        file.Set(Vulkan::KeyReg::CbColor0Base + 4, 10u << 2);
        file.Set(Vulkan::KeyReg::CbTargetMask, 0xF);
        file.Set(Vulkan::KeyReg::CbShaderMask, 0xF);
        file.Set(Vulkan::KeyReg::CbBlend0Control, 0);
        file.Set(Vulkan::KeyReg::VgtPrimitiveType, kTriangleList);
    }
    /// The compute program at `program`, 64 threads, 32 scalar registers of
    /// which 16 carry user data, and `entry` further bits of resource
    /// register 2 (the system SGPRs after the user data).
    void Dispatch(u64 program, u32 entry = 0) {
        file.SetProgram(HwStage::Compute, program, 0x0F | (3u << 6), (16u << 1) | entry);
        file.SetThreads(64, 1, 1);
    }

    Vulkan::PipelineSourceInputs Inputs(const Vulkan::Instance& instance) const {
        Vulkan::PipelineSourceInputs inputs;
        inputs.regs = file.Inputs().regs;
        inputs.compute = [this] { return file.Inputs().compute; };
        inputs.memory = &memory;
        inputs.cache.profile = Vulkan::HostProfile(instance, 16);
        return inputs;
    }

    Shader::Testing::FakeGuestMemory memory;
    ks::test::StageRegisterFile file;
};

/// One refusal kind: the refused input, the request, and what shows the work
/// a request does.
struct Row {
    const char* name;
    std::function<void()> refuse;
    /// One draw, dispatch or image request; true when it was answered.
    std::function<bool()> request;
    /// Translations or pipeline builds made so far (null: the check is cheap
    /// and has no work to count).
    std::function<u64()> work;
    /// The statistics' count of refused requests (null: none kept).
    std::function<u64()> failures;
    /// Part of the line the first request prints.
    const char* reason;
    /// Another input after it; it is tried anew.
    std::function<void()> other;
    /// Whether the other input is answered (a program that became readable).
    bool other_answered = false;
    std::function<void()> restore;
};

class RefusalsOnceTest : public ks::test::PipelineDeviceTest {
protected:
    void SetUp() override {
        PipelineDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        source = std::make_unique<Vulkan::PipelineCacheSource>(Vk(), *scheduler, game.Inputs(Vk()));
    }
    void TearDown() override {
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
        }
        if (device_width != 0) {
            Vk().properties.limits.maxComputeWorkGroupSize[0] = device_width;
        }
        source.reset();
        PipelineDeviceTest::TearDown();
    }

    bool Draw() {
        return source->GetGraphicsPipeline({}) != nullptr;
    }
    bool Dispatch() {
        return source->GetComputePipeline() != nullptr;
    }
    u64 Translations() {
        return source->Programs().counters().compiles;
    }
    u64 GraphicsBuilds() {
        const Vulkan::KeyReuseCounters& counters = source->Pipelines().Graphics().Counters();
        return counters.created + counters.refused;
    }
    u64 StageFailures() {
        return source->Programs().counters().failures;
    }
    u64 DrawFailures() {
        return source->Pipelines().Graphics().Counters().failed;
    }
    u64 DispatchFailures() {
        return source->Pipelines().Counters().compute_failed;
    }

    /// The pipeline source anew, on the device's limits as they stand now.
    void RebuildSource() {
        EXPECT_TRUE(scheduler->Finish());
        source.reset();
        source = std::make_unique<Vulkan::PipelineCacheSource>(Vk(), *scheduler, game.Inputs(Vk()));
    }
    /// The device's compute workgroup width as a smaller device has it (the
    /// width Vulkan promises is 128), for a row; WidthBack restores it.
    void InjectWorkgroupWidth(u32 width) {
        device_width = Vk().properties.limits.maxComputeWorkGroupSize[0];
        Vk().properties.limits.maxComputeWorkGroupSize[0] = width;
        RebuildSource();
    }
    void WidthBack() {
        Vk().properties.limits.maxComputeWorkGroupSize[0] = device_width;
        RebuildSource();
    }

    /// A feature switched off for a row, as on a device without it.
    void SwitchOff(vk::Bool32 vk::PhysicalDeviceFeatures::*member) {
        switched = member;
        had = Vk().features.*member;
        Vk().features.*member = vk::False;
    }
    void SwitchBack() {
        Vk().features.*switched = had;
    }

    RefusalGame game;
    std::unique_ptr<Vulkan::PipelineCacheSource> source;
    vk::Bool32 vk::PhysicalDeviceFeatures::*switched = nullptr;
    vk::Bool32 had = vk::False;
    u32 device_width = 0;
};

TEST_F(RefusalsOnceTest, EachRefusalIsDecidedOnceAndSaidOnce) {
    ASSERT_TRUE(Draw());
    ASSERT_TRUE(Dispatch());

    u32 image_requests = 0;
    AmdGpu::Image texture = Shader::Testing::PackImage({.base = 0x100000, .width = 64, .height = 64});
    const AmdGpu::Image drawable = texture;
    const auto describe = [&] {
        ++image_requests;
        return VideoCore::ImageInfoFromTexture(texture, false).has_value();
    };
    const auto draw = [this] { return Draw(); };
    const auto dispatch = [this] { return Dispatch(); };
    const auto translations = [this] { return Translations(); };
    const auto builds = [this] { return GraphicsBuilds(); };
    const auto stage_failures = [this] { return StageFailures(); };
    const auto draw_failures = [this] { return DrawFailures(); };
    const auto dispatch_failures = [this] { return DispatchFailures(); };
    const auto blend = [this](u32 control) {
        return [this, control] { game.file.Set(Vulkan::KeyReg::CbBlend0Control, control); };
    };
    const auto drawable_state = [this] { game.Draw(); };

    std::vector<Row> rows = {
        {"pixel stage refused by its translation (an opcode the translator lacks)",
         [this] { game.Draw(kOpcodePixelAt); }, draw, translations, stage_failures,
         "Skipping draw: fs stage: Shader translation has failed",
         // Another run-time record: sample interpolation.
         [this] {
             game.file.Set(Vulkan::StageReg::PsInputEna, 1);
             game.file.Set(Vulkan::StageReg::PsInputAddr, 1);
         },
         false, drawable_state},
        {"compute stage refused by its translation (a ballot under a per-lane if)",
         [this] { game.Dispatch(kBallotComputeAt); }, dispatch, translations, dispatch_failures,
         "is read as a 64-lane mask under per-lane control flow",
         [this] { game.file.SetThreads(32, 1, 1); }, false,
         [this] { game.Dispatch(kComputeAt); }},
        {"compute stage past the device's workgroup limits",
         [this] {
             game.Dispatch(kComputeAt);
             game.file.SetThreads(Vk().properties.limits.maxComputeWorkGroupInvocations * 2, 1, 1);
         },
         dispatch, translations, dispatch_failures, "Skipping dispatch: ",
         [this] {
             game.file.SetThreads(1, Vk().properties.limits.maxComputeWorkGroupInvocations * 2, 1);
         },
         false, [this] { game.Dispatch(kComputeAt); }},
        // A 12x12 group runs on 8-lane subgroups as one row of 144: on a
        // device 128 wide only that row is too wide. A 256-wide one is too
        // wide as the guest shapes it; 16x8 (rows of whole subgroups, 128
        // invocations) and 12x8 (one row of 96) fit.
        {"compute group whose one-row host layout is past the device's width",
         [this] {
             InjectWorkgroupWidth(128);
             game.Dispatch(kComputeAt);
             game.file.SetThreads(12, 12, 1);
         },
         dispatch, translations, dispatch_failures,
         "workgroup size 12x12x1 runs on the host as one row of 144, which exceeds the "
         "device's 128x",
         [this] { game.file.SetThreads(256, 1, 1); }, false,
         [this] {
             for (const auto& [x, y] : {std::pair{16u, 8u}, std::pair{12u, 8u}}) {
                 game.file.SetThreads(x, y, 1);
                 EXPECT_TRUE(Dispatch()) << x << "x" << y << " fits a device 128 wide";
             }
             WidthBack();
             game.Dispatch(kComputeAt);
         }},
        // Each wave's slice of a scratch ring has no host counterpart.
        {"compute stage refused by its prologue (scratch)",
         [this] { game.Dispatch(kComputeAt, kScratchEnable); }, dispatch, translations,
         dispatch_failures, "SCRATCH_EN",
         [this] { game.Dispatch(kComputeAt, kScratchEnable | kTgSizeEnable); }, false,
         [this] { game.Dispatch(kComputeAt); }},
        {"graphics pipeline refused: patches without tessellation stages",
         [this] { game.file.Set(Vulkan::KeyReg::VgtPrimitiveType, kPatch); }, draw, builds,
         draw_failures, "does not suit the non-tessellation stages", blend(kAdditive), false,
         drawable_state},
        {"graphics pipeline refused: rect list on a device without tessellation",
         [this] {
             SwitchOff(&vk::PhysicalDeviceFeatures::tessellationShader);
             game.file.Set(Vulkan::KeyReg::VgtPrimitiveType, kRectList);
         },
         draw, builds, draw_failures, "the device has no tessellation stages", blend(kAdditive),
         false,
         [this] {
             SwitchBack();
             game.Draw();
         }},
        {"graphics pipeline refused: second-source blending without dualSrcBlend",
         [this] {
             SwitchOff(&vk::PhysicalDeviceFeatures::dualSrcBlend);
             game.file.Set(Vulkan::KeyReg::CbBlend0Control, kSecondSource);
         },
         draw, builds, draw_failures, "blends with a second source the device lacks",
         blend(kSecondSourceAdd), false,
         [this] {
             SwitchBack();
             game.Draw();
         }},
        {"image request refused: a texture of an unknown tile mode",
         [&] { AmdGpu::detail::SetBits(texture.words[3], 20, 5, 27); }, describe, nullptr,
         nullptr, "Texture with unknown tile mode 27 refused",
         [&] { AmdGpu::detail::SetBits(texture.words[3], 20, 5, 28); }, false,
         [&] { texture = drawable; }},
        {"image request refused: a texture of 16 samples",
         [&] {
             texture.SetType(static_cast<u32>(AmdGpu::ImageType::Color2DMsaa));
             AmdGpu::detail::SetBits(texture.words[3], 16, 4, 4);
         },
         describe, nullptr, nullptr, "Texture with 16 samples refused",
         [&] { AmdGpu::detail::SetBits(texture.words[3], 16, 4, 5); }, false,
         [&] { texture = drawable; }},
        {"pixel program at an unmapped address, mapped later",
         [this] { game.Draw(kUnmappedPixelAt); }, draw, translations, stage_failures, "unmapped",
         [this] {
             game.memory.Map(kUnmappedPixelAt, ks::test::WithBinaryInfo(PixelCode(), 0x9F33));
         },
         true, drawable_state},
        {"pixel program without its binary-information block, placed later",
         [this] {
             game.memory.Map(kBlocklessPixelAt, PixelCode());
             game.Draw(kBlocklessPixelAt);
         },
         draw, translations, stage_failures, "Shader binary info not found",
         [this] {
             game.memory.Map(kBlocklessPixelAt, ks::test::WithBinaryInfo(PixelCode(), 0x9F34));
         },
         true, drawable_state},
    };
    // A colour target the device cannot render, where there is one.
    if (!Vk().IsFormatSupported(vk::Format::eA2B10G10R10SintPack32,
                                vk::FormatFeatureFlagBits2::eColorAttachment)) {
        rows.push_back({"graphics pipeline refused: a target the device cannot render",
                        [this] {
                            game.file.Set(Vulkan::KeyReg::CbColor0Base + 4, (9u << 2) | (5u << 8));
                        },
                        draw, builds, draw_failures, "does not support COLOR_ATTACHMENT_BIT",
                        blend(kAdditive), false, drawable_state});
    } else {
        std::printf("the device renders every target format: that row is left out\n");
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const u64 validation = Vulkan::DebugValidationMessageCount();
        Common::Log::ForgetSaidOnce();
        row.refuse();
        const u64 work = row.work ? row.work() : 0;
        const u64 failures = row.failures ? row.failures() : 0;

        ::testing::internal::CaptureStderr();
        const bool first = row.request();
        const std::string first_log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(first);
        EXPECT_NE(first_log.find(row.reason), std::string::npos) << first_log;
        const u64 decided = row.work ? row.work() : 0;
        if (row.work) {
            // Code that cannot be read is not translated at all.
            EXPECT_EQ(decided > work, !row.other_answered) << "the first request did no work";
        }

        ::testing::internal::CaptureStderr();
        u32 answered = 0;
        for (u32 i = 2; i <= 100; ++i) {
            answered += row.request() ? 1 : 0;
        }
        const std::string repeat_log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answered, 0u);
        EXPECT_EQ(repeat_log, "") << "the repeats said their refusal again";
        if (row.work) {
            EXPECT_EQ(row.work(), decided) << "the repeats translated or built again";
        }
        if (row.failures) {
            EXPECT_EQ(row.failures() - failures, 100u) << "every refused request still counts";
        }

        // Another input is not answered from the refusal.
        row.other();
        ::testing::internal::CaptureStderr();
        const bool other = row.request();
        const std::string other_log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(other, row.other_answered) << other_log;
        if (row.work) {
            EXPECT_GT(row.work(), decided) << "the other input was not tried";
        } else {
            EXPECT_NE(other_log, "") << "the other input was not checked";
        }
        row.restore();
        EXPECT_TRUE(Draw());
        EXPECT_TRUE(Dispatch());
        EXPECT_EQ(Vulkan::DebugValidationMessageCount(), validation)
            << "validation messages in this row";
    }
    EXPECT_EQ(image_requests, 2u * 101u);
}

} // namespace refusals_once_test
