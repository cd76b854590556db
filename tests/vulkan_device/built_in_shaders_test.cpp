// The shaders built into the program pass the validation the runtime puts
// them through before the driver sees them (CompileSPV when validation is on,
// as in every test program): a module the build accepted must not be reported
// as invalid at run time.
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace {


struct BuiltInShader {
    const char* name;
    std::vector<u32> words;
};

const std::vector<BuiltInShader>& BuiltInShaders() {
    static const std::vector<BuiltInShader> shaders{
        {"fs_tri.vert", {
#include "host_shaders/fs_tri.vert.spv.inc"
        }},
        {"color_to_ms_depth.frag", {
#include "host_shaders/color_to_ms_depth.frag.spv.inc"
        }},
        {"ms_image_blit_msaa.frag", {
#include "host_shaders/ms_image_blit_msaa.frag.spv.inc"
        }},
        {"ms_image_blit.frag", {
#include "host_shaders/ms_image_blit.frag.spv.inc"
        }},
        {"fault_buffer_parser.comp", {
#include "host_shaders/fault_buffer_parser.comp.spv.inc"
        }},
        {"overlay.vert", {
#include "host_shaders/overlay.vert.spv.inc"
        }},
        {"overlay.frag", {
#include "host_shaders/overlay.frag.spv.inc"
        }},
        {"post_process.frag", {
#include "host_shaders/post_process.frag.spv.inc"
        }},
        {"fsr_easu.comp", {
#include "host_shaders/fsr_easu.comp.spv.inc"
        }},
        {"fsr_rcas.comp", {
#include "host_shaders/fsr_rcas.comp.spv.inc"
        }},
        {"tiling_micro_8.comp", {
#include "host_shaders/tiling_micro_8.comp.spv.inc"
        }},
        {"tiling_micro_32.comp", {
#include "host_shaders/tiling_micro_32.comp.spv.inc"
        }},
        {"tiling_micro_96.comp", {
#include "host_shaders/tiling_micro_96.comp.spv.inc"
        }},
        {"tiling_macro_16.comp", {
#include "host_shaders/tiling_macro_16.comp.spv.inc"
        }},
        {"tiling_macro_64.comp", {
#include "host_shaders/tiling_macro_64.comp.spv.inc"
        }},
        {"tiling_macro_128.comp", {
#include "host_shaders/tiling_macro_128.comp.spv.inc"
        }},
    };
    return shaders;
}

TEST(BuiltInShaders, PassTheRuntimesValidation) {
    for (const BuiltInShader& shader : BuiltInShaders()) {
        std::string error;
        EXPECT_TRUE(Vulkan::ValidateBuiltInSpirv(shader.words, &error))
            << shader.name << ": " << error;
    }
}

} // namespace
