/*
 * Turns SPIR-V words into Vulkan shader modules, with an optional validation step in front.
 * CompileSPV treats a refusal by the driver as fatal, while MakeShaderModule hands failures back
 * to its caller as a null module and a text. Both ask SpirvValidationEnabled first and end up in
 * the same Validate helper, differing only in whether scalar block layout is accepted.
 */
#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

#include <fmt/format.h>
#include <spirv-tools/libspirv.hpp>

#include "gpu/common/settings.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Vulkan {

// A validation failure is only logged here and creation goes ahead; the assertion checks the
// driver's result alone.
vk::ShaderModule CompileSPV(std::span<const unsigned int> code, vk::Device device) {
    if (SpirvValidationEnabled()) {
        std::string error;
        if (!ValidateBuiltInSpirv(code, &error)) {
            LOG_ERROR(Render_Vulkan, "Built-in shader fails SPIR-V validation: {}", error);
        }
    }
    // The size is in bytes, not words: 100 words give 400.
    const vk::ShaderModuleCreateInfo info{
        .codeSize = code.size() * sizeof(unsigned int),
        .pCode = code.data(),
    };
    vk::ShaderModule module;
    const vk::Result result = device.createShaderModule(&info, nullptr, &module, Dispatcher());
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}",
               ResultName(result));
    return module;
}

namespace {

// The validator reports through a callback, which joins its messages into one line such as "word
// 12: ...; word 30: ...". The callback holds a reference to the local string, so it must not be
// used after this function.
bool Validate(std::span<const u32> words, std::string* error, bool scalar_block_layout) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*,
                                         const spv_position_t& position, const char* message) {
        if (!messages.empty()) {
            messages += "; ";
        }
        messages += fmt::format("word {}: {}", position.index, message);
    });
    spvtools::ValidatorOptions options;
    options.SetScalarBlockLayout(scalar_block_layout);
    if (tools.Validate(words.data(), words.size(), options)) {
        return true;
    }
    // The error pointer may be null. A fixed text stands in when the validator fails without a
    // message, so a caller doesn't get an empty reason.
    if (error) {
        *error = messages.empty() ? std::string{"invalid module"} : std::move(messages);
    }
    return false;
}

} // namespace

bool ValidateSpirv(std::span<const u32> words, std::string* error) {
    return Validate(words, error, false);
}

bool ValidateBuiltInSpirv(std::span<const u32> words, std::string* error) {
    return Validate(words, error, true);
}

bool SpirvValidationEnabled() {
#ifdef KS_VALIDATE_SPIRV_ALWAYS
    return true;
#else
    // Evaluated on the first call, and only once even if threads race to it; later changes to the
    // setting have no effect.
    static const bool enabled =
        EmulatorSettingsImpl::Flag("KS_VALIDATE_SPIRV", "DH_VALIDATE_SPIRV", false);
    return enabled;
#endif
}

vk::ShaderModule MakeShaderModule(std::span<const u32> words, vk::Device device,
                                  std::string* error) {
    // Collected locally, so the caller's string changes only on failure.
    std::string reason;
    if (SpirvValidationEnabled() && !ValidateSpirv(words, &reason)) {
        if (error) {
            *error = fmt::format("the module fails SPIR-V validation: {}", reason);
        }
        return vk::ShaderModule{};
    }
    const vk::ShaderModuleCreateInfo info{.codeSize = words.size_bytes(), .pCode = words.data()};
    vk::ShaderModule module;
    const vk::Result result = device.createShaderModule(&info, nullptr, &module, Dispatcher());
    if (result != vk::Result::eSuccess) {
        if (error) {
            *error = fmt::format("the device refused the module: {}", ResultName(result));
        }
        return vk::ShaderModule{};
    }
    return module;
}

} // namespace Vulkan
