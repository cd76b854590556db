// One overlay frame (Dear ImGui's demo window and a few more, text-heavy)
// recorded into an off-screen image and run to completion on the test
// device, by the overlay renderer and by Dear ImGui's stock Vulkan back end.
// The floor is the same frame without the overlay: clear, an empty
// rendering pass, submission and wait.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include "gpu/imgui/renderer/imgui_impl_vulkan.h"
#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "overlay_target/overlay_target.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

// The target image and ImGui's display size both use this size, so the draw data covers the image
// pixel for pixel.
constexpr u32 kWidth = 1280;
constexpr u32 kHeight = 720;
// Both back ends get this as their image count, so neither is set up for more frames than the
// other.
constexpr u32 kSlots = 3;

// BM_OverlayFrame casts its argument straight to this type: 0, 1 and 2 on the benchmark line
// follow the order here, and a new value in the middle would shift them.
enum class Backend { None, Overlay, Stock };

// Fills the current context with one fixed frame. Scene calls it once, after the back end is set
// up, and ImGui keeps the draw data valid until the next NewFrame, so each Draw replays the same
// lists and the timing leaves out building the UI.
void BuildFrame() {
    ImGuiIO& io = ImGui::GetIO();
    // No platform back end runs here, so the display size and the time step have to be given by
    // hand before NewFrame.
    io.DisplaySize = {static_cast<float>(kWidth), static_cast<float>(kHeight)};
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 700});
    ImGui::ShowDemoWindow();
    for (int w = 0; w < 4; ++w) {
        // The lists start at x = 620, 780, 940 and 1100. With a width of 150 the last ends at
        // 1250, inside the image, and none overlaps the demo window, which ends at 600.
        ImGui::SetNextWindowPos({620.0f + 160.0f * w, 20.0f});
        ImGui::SetNextWindowSize({150, 600});
        // ImGui identifies a window by its title: without the number all four passes would append
        // to one window.
        ImGui::Begin(("list " + std::to_string(w)).c_str());
        for (int line = 0; line < 40; ++line) {
            ImGui::Text("Trophy %02d unlocked", line);
        }
        ImGui::End();
    }
    ImGui::Render();
}

// Has the signature the stock back end expects of a loader; `instance` is the user pointer handed
// over in ImGui_ImplVulkan_LoadFunctions.
PFN_vkVoidFunction LoadVulkanFunction(const char* name, void* instance) {
    return Vulkan::Dispatcher().vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

// A context, one back end and the image it draws into. The scheduler and the target are members,
// so they are destroyed after the destructor's body has shut the back end down.
struct Scene {
    Vulkan::Instance& vk;
    Backend backend;
    Vulkan::Scheduler scheduler{vk};
    ks::test::OverlayTarget target{vk, kWidth, kHeight};
    ImGuiContext* context = nullptr;

    Scene(Vulkan::Instance& instance, Backend which) : vk(instance), backend(which) {
        context = ImGui::CreateContext();
        // Without a file name ImGui neither reads nor writes its settings, so a saved window
        // layout cannot change the frame.
        ImGui::GetIO().IniFilename = nullptr;
        // Static because the init info stores its address, which must stay valid after the
        // constructor returns.
        static VkFormat format = static_cast<VkFormat>(ks::test::OverlayTarget::kFormat);
        if (backend == Backend::Overlay) {
            ImGui::Vulkan::Init({.instance = vk.GetInstance(),
                                 .physical_device = vk.GetPhysicalDevice(),
                                 .device = vk.GetDevice(),
                                 .queue_family = vk.GetGraphicsQueueFamilyIndex(),
                                 .queue = vk.GetGraphicsQueue(),
                                 .image_count = kSlots,
                                 .color_format = ks::test::OverlayTarget::kFormat});
        } else if (backend == Backend::Stock) {
            // The stock back end gets its Vulkan entry points here, so this comes before
            // ImGui_ImplVulkan_Init.
            ImGui_ImplVulkan_LoadFunctions(VK_API_VERSION_1_3, LoadVulkanFunction,
                                           static_cast<VkInstance>(vk.GetInstance()));
            ImGui_ImplVulkan_InitInfo info{};
            info.ApiVersion = VK_API_VERSION_1_3;
            info.Instance = vk.GetInstance();
            info.PhysicalDevice = vk.GetPhysicalDevice();
            info.Device = vk.GetDevice();
            info.QueueFamily = vk.GetGraphicsQueueFamilyIndex();
            info.Queue = vk.GetGraphicsQueue();
            info.MinImageCount = 2;
            info.ImageCount = kSlots;
            // A size instead of a pool makes the back end create its own descriptor pool.
            info.DescriptorPoolSize = 16;
            // There is no render pass object: the pipeline is built for one colour attachment of
            // the target's format, which has to match the pass begun in Draw.
            info.UseDynamicRendering = true;
            info.PipelineRenderingCreateInfo = {};
            info.PipelineRenderingCreateInfo.sType =
                VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
            info.PipelineRenderingCreateInfo.colorAttachmentCount = 1;
            info.PipelineRenderingCreateInfo.pColorAttachmentFormats = &format;
            info.MinAllocationSize = 1024 * 1024;
            ImGui_ImplVulkan_Init(&info);
        }
        // With no back end there is no frame either: GetDrawData then returns null, and Draw does
        // not touch it.
        if (backend != Backend::None)
            BuildFrame();
        Draw(); // textures made here, outside the timing
        Draw();
    }
    ~Scene() {
        (void)scheduler.Finish();
        // Each back end finds its state through the current context, so this one is selected
        // before the shutdown and destroyed after it.
        ImGui::SetCurrentContext(context);
        if (backend == Backend::Overlay)
            ImGui::Vulkan::Shutdown();
        if (backend == Backend::Stock)
            ImGui_ImplVulkan_Shutdown();
        ImGui::DestroyContext(context);
    }

    /// One frame: the game image, the overlay over it, run to completion.
    void Draw() {
        ImGui::SetCurrentContext(context);
        ImDrawData* data = ImGui::GetDrawData();
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        target.RecordClear(cmd, {0.2f, 0.3f, 0.4f, 1});
        // Uploads are transfer commands, which Vulkan forbids inside a rendering pass, so they are
        // recorded before beginRendering.
        if (backend == Backend::Overlay) {
            ImGui::Vulkan::BeginFrame(&scheduler);
            ImGui::Vulkan::UpdateTextures(data, cmd);
        }
        // Loading keeps the colour RecordClear wrote; the image has to be in the attachment layout
        // by the time the pass begins.
        const vk::RenderingAttachmentInfo attachment{.imageView = target.View(),
                                                     .imageLayout =
                                                         vk::ImageLayout::eColorAttachmentOptimal,
                                                     .loadOp = vk::AttachmentLoadOp::eLoad,
                                                     .storeOp = vk::AttachmentStoreOp::eStore};
        const vk::RenderingInfo rendering{.renderArea = {.extent = target.Extent()},
                                          .layerCount = 1,
                                          .colorAttachmentCount = 1,
                                          .pColorAttachments = &attachment};
        cmd.beginRendering(&rendering, Vulkan::Dispatcher());
        if (backend == Backend::Overlay)
            ImGui::Vulkan::RenderDrawData(data, cmd);
        if (backend == Backend::Stock)
            ImGui_ImplVulkan_RenderDrawData(data, cmd);
        // The pass must be closed before Finish ends and submits the commands. As Finish also
        // waits, no two frames overlap and a timed iteration includes the device's work.
        cmd.endRendering(Vulkan::Dispatcher());
        (void)scheduler.Finish();
    }
};

void BM_OverlayFrame(benchmark::State& state) {
    std::string why_not;
    Vulkan::Instance* instance = ks::test::SharedVulkanInstance(&why_not);
    if (instance == nullptr) {
        state.SkipWithError(why_not.c_str());
        return;
    }
    // Setup and the two first draws happen in this constructor, before the timed loop.
    Scene scene{*instance, static_cast<Backend>(state.range(0))};
    for (auto _ : state) {
        scene.Draw();
    }
    ImGui::SetCurrentContext(scene.context);
    // Null for the floor, which therefore reports no vertex counter.
    if (ImDrawData* data = ImGui::GetDrawData())
        state.counters["vertices"] = data->TotalVtxCount;
}
// Real time is used because the thread sleeps while it waits for the device, and CPU time would
// miss that.
BENCHMARK(BM_OverlayFrame)
    ->ArgName("backend") // 0 floor, 1 overlay renderer, 2 stock back end
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
