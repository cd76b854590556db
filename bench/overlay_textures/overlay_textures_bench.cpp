// Overlay textures: the cost Submit adds to every queue submission when
// nothing is queued, and a grade icon's way from handle to drawable.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include <imgui.h>

#include "gpu/imgui/renderer/imgui_core.h"
#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/imgui/renderer/png_decode.h"
#include "gpu/imgui/renderer/texture_manager.h"
#include "gpu/imgui/trophy/trophy_resources.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "overlay_target/overlay_target.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

namespace Manager = ImGui::Core::TextureManager;

/// A renderer and a running worker on the shared test device.
struct Overlay {
    // The renderer is set up before the worker starts and outlives it: the destructor stops the
    // worker first, then shuts the renderer down, then destroys the context.
    explicit Overlay(Vulkan::Instance& vk) {
        context = ImGui::CreateContext();
        ImGui::Vulkan::Init({.instance = vk.GetInstance(),
                             .physical_device = vk.GetPhysicalDevice(),
                             .device = vk.GetDevice(),
                             .queue_family = vk.GetGraphicsQueueFamilyIndex(),
                             .queue = vk.GetGraphicsQueue(),
                             .image_count = 3,
                             .color_format = ks::test::OverlayTarget::kFormat});
        Manager::StartWorker();
    }
    ~Overlay() {
        Manager::StopWorker();
        ImGui::Vulkan::Shutdown();
        ImGui::DestroyContext(context);
    }
    ImGuiContext* context;
};

// Returns null after marking the benchmark as skipped; the caller must then return without
// entering its timing loop.
Vulkan::Instance* Device(benchmark::State& state) {
    std::string why_not;
    Vulkan::Instance* vk = ks::test::SharedVulkanInstance(&why_not);
    if (vk == nullptr)
        state.SkipWithError(why_not.c_str());
    return vk;
}

// One uncontended lock and unlock, the least a check of a shared queue under a mutex would cost;
// compare it with BM_SubmitEmpty.
void BM_MutexFloor(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MutexFloor);

// No Overlay is made and nothing is queued, so this times only the early way out of Submit. It
// also leaves out the submit mutex, which the icon benchmark holds around the same call.
void BM_SubmitEmpty(benchmark::State& state) {
    for (auto _ : state) {
        Manager::Submit();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SubmitEmpty);

// The same icon decoded and uploaded directly on this thread, with no worker, queue or handle
// between. What BM_IconHandleToDrawable takes beyond this is the price of the asynchronous path.
void BM_IconDecodeAndCopyFloor(benchmark::State& state) {
    Vulkan::Instance* vk = Device(state);
    if (vk == nullptr)
        return;
    Overlay overlay{*vk};
    const ks::resources::Bytes png = ks::resources::Get_gold_png();
    for (auto _ : state) {
        const Manager::DecodedImage image = Manager::DecodeRgba(png, Manager::kMaxImageSide);
        ImGui::Vulkan::UploadTextureData upload =
            ImGui::Vulkan::UploadTexture(image.pixels.data(), vk::Format::eR8G8B8A8Unorm,
                                         image.width, image.height, image.pixels.size());
        {
            // Held as it is around Submit below, so both benchmarks pay for the lock.
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            upload.Upload();
        }
        // Freeing the texture is not part of getting it on screen.
        state.PauseTiming();
        upload.Destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IconDecodeAndCopyFloor)->Unit(benchmark::kMillisecond);

// Times an icon from the request until its handle tests true. This thread plays the part of the
// submitting thread and polls Submit until the upload is through.
void BM_IconHandleToDrawable(benchmark::State& state) {
    Vulkan::Instance* vk = Device(state);
    if (vk == nullptr)
        return;
    Overlay overlay{*vk};
    const ks::resources::Bytes png = ks::resources::Get_gold_png();
    for (auto _ : state) {
        ImGui::RefCountedTexture icon =
            ImGui::RefCountedTexture::DecodePngTexture({png.begin(), png.end()});
        while (!icon) {
            {
                // The inner scope releases the mutex before the yield, so nobody waits for it
                // while this thread is idle.
                std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
                Manager::Submit();
            }
            // Tested again because the Submit just made may have completed the icon; yielding then
            // would add a needless delay to the figure.
            if (!icon)
                std::this_thread::yield();
        }
        state.PauseTiming();
        icon = {};
        // Submits until no upload is pending, so the next iteration starts with an empty queue and
        // does not pay for this one's leftovers.
        while (Manager::PendingUploads() > 0) {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            Manager::Submit();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IconHandleToDrawable)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
