/*
 * Loads a replacement SPIR-V module from disk, with each failure returned as a reason for the
 * caller to log. The size is checked before any memory is allocated, and the words are validated
 * before they are returned.
 */
#include "gpu/video_core/renderer_vulkan/programs/shader_patch_file.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

std::string ShaderPatchError(std::span<const u32> words) {
    std::string error;
    return ValidateSpirv(words, &error) ? std::string{} : error;
}

std::optional<std::vector<u32>> ReadShaderPatch(const std::filesystem::path& file,
                                                std::string* error) {
    std::error_code ec;
    // The error_code overload reports a missing file as an ordinary failure instead of throwing.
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
    // Integer division drops a trailing partial word: a 10-byte file gives 2 words, and only 8
    // bytes are read.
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
