#include "gpu/video_core/renderer_vulkan/programs/shader_patch_file.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <spirv-tools/libspirv.hpp>

namespace Vulkan {

std::string ShaderPatchError(std::span<const u32> words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string first;
    tools.SetMessageConsumer([&first](spv_message_level_t, const char*,
                                      const spv_position_t& position, const char* message) {
        if (first.empty()) {
            first = fmt::format("word {}: {}", position.index, message);
        }
    });
    if (tools.Validate(words.data(), words.size(), spvtools::ValidatorOptions{})) {
        return {};
    }
    return first.empty() ? "not a valid SPIR-V module" : first;
}

std::optional<std::vector<u32>> ReadShaderPatch(const std::filesystem::path& file,
                                                std::string* error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        *error = ec.message();
        return std::nullopt;
    }
    if (size > kMaxShaderPatchBytes) {
        *error = fmt::format("{} bytes is more than the {} allowed", size, kMaxShaderPatchBytes);
        return std::nullopt;
    }
    std::ifstream in{file, std::ios::binary};
    std::vector<u32> words(size / 4);
    if (!in || !in.read(reinterpret_cast<char*>(words.data()),
                        static_cast<std::streamsize>(words.size() * 4))) {
        *error = "cannot be read";
        return std::nullopt;
    }
    if (std::string invalid = ShaderPatchError(words); !invalid.empty()) {
        *error = std::move(invalid);
        return std::nullopt;
    }
    return words;
}

} // namespace Vulkan
