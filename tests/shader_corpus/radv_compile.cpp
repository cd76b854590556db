// Builds compute pipelines on the Vulkan driver the environment selects (the
// corpus test runs it on RADV's null device, whose debug output prints the
// GCN code with its encoding words). Each module names its layout after it:
// "a.spv@USS@16" is set 0 with a uniform buffer at binding 0 and storage
// buffers at 1 and 2 (one letter per binding, U or S) and 16 bytes of push
// constants; a bare path has the layout "USS" without push constants.
//
//   ks_radv_compile a.spv [b.spv ...]          build each pipeline once
//   ks_radv_compile --repeat N a.spv ...       build them N times and print
//                                              the median microseconds of one
//                                              round over all modules

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace {

// Reports Vulkan failures and bad input alike: `code` is the VkResult where there is one, 0 for a
// file or device that is not there, and the character itself for a bad binding letter. Exit status
// 2 leaves at once, without destroying the Vulkan objects main() holds.
[[noreturn]] void Fail(const char* what, int code) {
    std::fprintf(stderr, "ks_radv_compile: %s failed (%d)\n", what, code);
    std::exit(2);
}

std::vector<char> ReadFile(const char* path) {
    // Binary mode keeps the SPIR-V words byte for byte on platforms that translate line ends in
    // text files.
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        Fail(path, 0);
    }
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    int repeat = 0;
    // The test needs argv[2] to exist, so a lone "--repeat" is taken as a module path. atoi gives
    // 0 for text that is no number, which selects the single build below.
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        repeat = std::atoi(argv[2]);
        first = 3;
    }
    const VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO, nullptr, "corpus", 0, "corpus", 0,
                                VK_API_VERSION_1_2};
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    VkInstance instance{};
    if (const VkResult r = vkCreateInstance(&instance_info, nullptr, &instance); r != VK_SUCCESS) {
        Fail("vkCreateInstance", r);
    }
    // The count of 1 asks for the first device alone. With several devices present the call still
    // writes that one and returns VK_INCOMPLETE, so the count is tested here and not the result.
    uint32_t count = 1;
    VkPhysicalDevice physical{};
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    if (count == 0) {
        Fail("vkEnumeratePhysicalDevices", 0);
    }
    const float priority = 1.0f;
    // The queue family index stays 0 from the zero initialisation. The queue itself is not
    // fetched, since pipelines are built without submitting any work.
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    VkDevice device{};
    if (const VkResult r = vkCreateDevice(physical, &device_info, nullptr, &device); r != VK_SUCCESS) {
        Fail("vkCreateDevice", r);
    }
    // Holds what a round needs again: the code and the layouts are prepared once, before the
    // rounds, so the timing leaves out file reading and layout creation.
    struct Module {
        std::vector<char> code;
        VkDescriptorSetLayout set_layout{};
        VkPipelineLayout layout{};
    };
    std::vector<Module> modules;
    for (int i = first; i < argc; ++i) {
        // "path@kinds@push bytes"
        std::string spec = argv[i];
        std::string kinds = "USS";
        uint32_t push_bytes = 0;
        // For "a.spv@USS@16" `at` is 5, the rest is "USS@16" and its '@' is at 3, which gives
        // "USS" and 16. The rest must be copied before resize() cuts it off the path. Without a
        // second '@', substr takes the whole rest as the kinds.
        if (const std::size_t at = spec.find('@'); at != std::string::npos) {
            const std::string layout = spec.substr(at + 1);
            spec.resize(at);
            const std::size_t second = layout.find('@');
            kinds = layout.substr(0, second);
            if (second != std::string::npos) {
                push_bytes = static_cast<uint32_t>(std::strtoul(layout.c_str() + second + 1, nullptr, 10));
            }
        }
        Module module;
        module.code = ReadFile(spec.c_str());
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        for (const char kind : kinds) {
            if (kind != 'U' && kind != 'S') {
                Fail("a binding kind other than U or S", kind);
            }
            // size() is read before the new element goes in, so a letter's place in the string is
            // its binding number: in "USS" the U gets 0 and the two S get 1 and 2.
            bindings.push_back({static_cast<uint32_t>(bindings.size()),
                                kind == 'U' ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                            : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
        }
        const VkDescriptorSetLayoutCreateInfo set_info{
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0,
            static_cast<uint32_t>(bindings.size()), bindings.data()};
        vkCreateDescriptorSetLayout(device, &set_info, nullptr, &module.set_layout);
        const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes};
        VkPipelineLayoutCreateInfo layout_info{};
        layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &module.set_layout;
        // Vulkan does not allow a push constant range of size 0, so without push bytes the range
        // is left out by its count.
        layout_info.pushConstantRangeCount = push_bytes > 0 ? 1 : 0;
        layout_info.pPushConstantRanges = &push;
        vkCreatePipelineLayout(device, &layout_info, nullptr, &module.layout);
        modules.push_back(std::move(module));
    }
    // Creates and destroys the shader modules and pipelines in one go, so that a further round
    // starts from the same point and no handles pile up over N rounds. No pipeline cache is passed
    // in.
    const auto build_all = [&] {
        for (const Module& entry : modules) {
            const std::vector<char>& code = entry.code;
            // codeSize is in bytes although the pointer is to 32-bit words, so the file's size has
            // to be a multiple of 4.
            const VkShaderModuleCreateInfo module_info{
                VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, code.size(),
                reinterpret_cast<const uint32_t*>(code.data())};
            VkShaderModule module{};
            if (const VkResult r = vkCreateShaderModule(device, &module_info, nullptr, &module);
                r != VK_SUCCESS) {
                Fail("vkCreateShaderModule", r);
            }
            VkComputePipelineCreateInfo pipeline_info{};
            pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            pipeline_info.stage.module = module;
            pipeline_info.stage.pName = "main";
            pipeline_info.layout = entry.layout;
            VkPipeline pipeline{};
            if (const VkResult r = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_info,
                                                            nullptr, &pipeline);
                r != VK_SUCCESS) {
                Fail("vkCreateComputePipelines", r);
            }
            // The order of the two flushes keeps the marker in its place when both streams go to
            // one file: what stderr holds for this module goes out before the marker, and the
            // marker goes out before the next module starts.
            std::fflush(stderr);
            std::printf("ks_radv_compile: end of module\n");
            std::fflush(stdout);
            vkDestroyPipeline(device, pipeline, nullptr);
            vkDestroyShaderModule(device, module, nullptr);
        }
    };
    if (repeat <= 0) {
        build_all();
    } else {
        std::vector<double> rounds;
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            build_all();
            rounds.push_back(std::chrono::duration<double, std::micro>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
        }
        std::sort(rounds.begin(), rounds.end());
        // With an even number of rounds this is the upper of the two middle values: for 4 rounds
        // index 2, the third fastest.
        std::printf("ks_radv_compile: median round %.1f us\n", rounds[rounds.size() / 2]);
    }
    // The layouts have to outlive the last round, which still builds from them, and have to go
    // before the device that owns them.
    for (const Module& module : modules) {
        vkDestroyPipelineLayout(device, module.layout, nullptr);
        vkDestroyDescriptorSetLayout(device, module.set_layout, nullptr);
    }
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    return 0;
}
