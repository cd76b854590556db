// One frame of each host pass recorded, submitted and waited for on the test
// device: post-processing 1920x1080 into 1920x1080, and FSR 1 (EASU and
// RCAS) 1920x1080 to 2560x1440. The floor of each is a linear
// vkCmdBlitImage between the same sizes and formats, also submitted and
// waited for.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "gpu/video_core/renderer_vulkan/presenter/frame.h"
#include "gpu/video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "gpu/video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "pass_fixture.h"

namespace {

using ks::test::MakePassImage;
using ks::test::PassImage;
using ks::test::Transition;
using Layout = vk::ImageLayout;
using Usage = vk::ImageUsageFlagBits;

constexpr vk::Extent2D kGame{1920, 1080};
// Keeps the 16:9 shape: 2560 * 9 is 23040, and dividing by 16 gives 1440. Multiplying first keeps
// the integer division exact.
constexpr vk::Extent2D kUpscaled{2560, 2560 * 9 / 16};
constexpr vk::Format kGameFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format kFrameFormat = vk::Format::eB8G8R8A8Unorm;
constexpr vk::Format kFsrFormat = vk::Format::eR16G16B16A16Sfloat;

// The values travel as benchmark arguments and are cast back from state.range(0) in BM_HostPass.
enum class Work { PostProcess, PostProcessFloor, Fsr, FsrFloor };

// Returns null after marking the run as skipped with the reason. SkipWithError does not leave the
// calling function, so the caller has to check for null and return.
Vulkan::Instance* Instance(benchmark::State& state) {
    std::string why_not;
    Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why_not);
    if (instance == nullptr) {
        state.SkipWithError(why_not.c_str());
    }
    return instance;
}

// Expects src to be in eTransferSrcOptimal already. Starting dst from eUndefined discards its old
// contents, which is fine because the blit covers the whole image, and it makes the transition
// valid whatever layout the last iteration left.
void Blit(vk::CommandBuffer cmdbuf, const PassImage& src, const PassImage& dst) {
    Transition(cmdbuf, dst.image.image, Layout::eUndefined, Layout::eTransferDstOptimal);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    // Each offset pair gives two opposite corners, the second one exclusive, with depth 0 to 1 for
    // a 2D image. For the FSR floor this maps 1920x1080 onto 2560x1440, so the linear filter does
    // the scaling.
    const vk::ImageBlit region{
        .srcSubresource = layers,
        .srcOffsets = std::array{vk::Offset3D{0, 0, 0},
                                 vk::Offset3D{static_cast<s32>(src.extent.width),
                                              static_cast<s32>(src.extent.height), 1}},
        .dstSubresource = layers,
        .dstOffsets = std::array{vk::Offset3D{0, 0, 0},
                                 vk::Offset3D{static_cast<s32>(dst.extent.width),
                                              static_cast<s32>(dst.extent.height), 1}},
    };
    cmdbuf.blitImage(src.image.image, Layout::eTransferSrcOptimal, dst.image.image,
                     Layout::eTransferDstOptimal, 1, &region, vk::Filter::eLinear,
                     Vulkan::Dispatcher());
}

void BM_HostPass(benchmark::State& state) {
    Vulkan::Instance* vk = Instance(state);
    if (vk == nullptr) {
        return;
    }
    const auto work = static_cast<Work>(state.range(0));
    // A floor shares its pass's sizes and target format, so the two results can be compared
    // directly.
    const bool fsr_sizes = work == Work::Fsr || work == Work::FsrFloor;
    ks::test::OneShotCommands commands{*vk};
    auto input = MakePassImage(*vk, kGameFormat, kGame, Usage::eSampled);
    auto target = MakePassImage(*vk, fsr_sizes ? kFsrFormat : kFrameFormat,
                                fsr_sizes ? kUpscaled : kGame, Usage::eColorAttachment);
    // The passes sample the input through its view, while the floors read it as a blit source, and
    // each use needs its own layout.
    const Layout input_layout = work == Work::PostProcess || work == Work::Fsr
                                    ? Layout::eShaderReadOnlyOptimal
                                    : Layout::eTransferSrcOptimal;
    // Done once before timing starts; the loop records no transition for the input, so it relies
    // on this layout in every iteration.
    commands.Submit([&](vk::CommandBuffer cmdbuf) {
        Transition(cmdbuf, input->image.image, Layout::eUndefined, input_layout);
    });

    Vulkan::HostPasses::PostProcessingPass pp;
    Vulkan::HostPasses::FsrPass fsr;
    // Only the pass being measured is created, and outside the loop, so its setup cost stays out
    // of the timings.
    if (work == Work::PostProcess) {
        pp.Create(vk->GetDevice(), kFrameFormat);
    } else if (work == Work::Fsr) {
        fsr.Create(vk->GetDevice(), vk->GetAllocator(), 3);
    }
    // Borrows the target's image and view, so target must outlive it. Only the PostProcess case
    // reads it, where the target has the kGame size given here.
    const Vulkan::Frame frame{.width = kGame.width,
                              .height = kGame.height,
                              .image = target->image.image,
                              .image_view = *target->view};
    const auto fsr_settings = Vulkan::HostPasses::FsrPass::MakeSettings(true, true, 250);
    for (auto _ : state) {
        commands.Submit([&](vk::CommandBuffer cmdbuf) {
            switch (work) {
            case Work::PostProcess:
                // The previous iteration's picture is not needed, so the transition can start from
                // eUndefined each time.
                Transition(cmdbuf, frame.image, Layout::eUndefined,
                           Layout::eColorAttachmentOptimal);
                pp.Render(cmdbuf, *input->view, kGame, frame, {1.0f, 0, 0});
                break;
            case Work::Fsr:
                fsr.Render(cmdbuf, *input->view, kGame, kUpscaled, fsr_settings, false);
                break;
            // Both floors record the same blit; the extents of the two images decide whether it
            // copies at equal size or upscales.
            case Work::PostProcessFloor:
            case Work::FsrFloor:
                Blit(cmdbuf, *input, *target);
                break;
            }
        });
    }
}

// Real time is used because the recording thread spends much of each iteration blocked on the GPU,
// and CPU time would leave that wait out.
BENCHMARK(BM_HostPass)
    ->ArgName("work")
    ->Arg(static_cast<int>(Work::PostProcess))
    ->Arg(static_cast<int>(Work::PostProcessFloor))
    ->Arg(static_cast<int>(Work::Fsr))
    ->Arg(static_cast<int>(Work::FsrFloor))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
