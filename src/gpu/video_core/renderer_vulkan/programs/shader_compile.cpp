/*
 * Turns guest shader code into SPIR-V and, when a callback is configured, into a Vulkan module.
 * Compile dumps the guest words, checks the device limits, translates and emits, dumps the result,
 * lets a patch file replace it, and only then creates the module. Failures come back as text in
 * the result instead of leaving as exceptions. The object pools and the last SPIR-V are members
 * reused by each call, so one compiler must not run two compilations at once.
 */
#include "gpu/video_core/renderer_vulkan/programs/shader_compile.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_patch_file.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "common/env_setting.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Vulkan {

// The hash is padded to 16 digits, so 0x1234 with index 0 ends in "_0x0000000000001234_0". Dumps
// and patches build their file names here, which means a dumped name can be reused for a patch;
// changing the format orphans existing patch files.
std::string GetShaderName(Shader::HwStage stage, u64 hash, std::optional<u32> index) {
    if (index) {
        return fmt::format("{}_{:#018x}_{}", Shader::NameOf(stage), hash, *index);
    }
    return fmt::format("{}_{:#018x}", Shader::NameOf(stage), hash);
}

ShaderCompiler::ShaderCompiler(Config config) : config_{std::move(config)} {}

bool ShaderCompiler::DumpSettingOn() {
    // Evaluated once per process, so later changes to the variable have no effect. Unset, empty,
    // "0" and "false" mean off; any other text, even "no", means on.
    static const bool on = [] {
        const char* value = ks::env_setting("KS_DUMP_SHADERS");
        return value != nullptr && value[0] != '\0' && std::string_view{value} != "0" &&
               std::string_view{value} != "false";
    }();
    return on;
}

void ShaderCompiler::DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage,
                                u32 permutation, std::string_view extension) const {
    if (!config_.dump) {
        return;
    }
    const std::filesystem::path folder = config_.shader_dir / "dumps";
    std::error_code ec;
    // The error code is not inspected, because a missing folder shows up as a failed open below.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file =
        folder / fmt::format("{}.{}", GetShaderName(stage, hash, permutation), extension);
    std::ofstream out{file, std::ios::binary | std::ios::trunc};
    if (out) {
        out.write(reinterpret_cast<const char*>(words.data()),
                  static_cast<std::streamsize>(words.size_bytes()));
    }
    // Covers a failed open as well as a failed write. A dump is only an aid, so compilation goes
    // on after the log line.
    if (!out) {
        LOG_ERROR(Render_Vulkan, "Cannot write shader dump {}", file.string());
    }
}

std::optional<std::vector<u32>> ShaderCompiler::GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                               u32 permutation,
                                                               std::string_view extension) const {
    if (config_.shader_dir.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path folder = config_.shader_dir / "patch";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file =
        folder / fmt::format("{}.{}", GetShaderName(stage, hash, permutation), extension);
    // No patch file is the normal case and stays silent; only a file that exists but cannot be
    // read as a patch is logged. Both return nothing, and Compile keeps the emitted code.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    std::string error;
    std::optional<std::vector<u32>> words = ReadShaderPatch(file, &error);
    if (!words) {
        LOG_ERROR(Render_Vulkan, "Shader patch {} ignored: {}", file.string(), error);
    }
    return words;
}

std::optional<VkShaderModule> ShaderCompiler::ReplaceShader(ProgramCache& cache,
                                                            VkShaderModule old,
                                                            std::span<const u32> words,
                                                            std::string* error) {
    // Returns without touching `error`, so an empty result with no message means there was nothing
    // to replace or no way to build a module.
    if (!cache.UsesModule(old) || !config_.make_module) {
        return std::nullopt;
    }
    std::string reason;
    const VkShaderModule module = config_.make_module(words, &reason);
    if (module == VK_NULL_HANDLE) {
        if (error) {
            *error = reason.empty() ? "shader module creation failed" : reason;
        }
        return std::nullopt;
    }
    // The swap comes after the new module exists, so a failed creation leaves the cache on the old
    // one.
    cache.ReplaceModule(old, module);
    return module;
}

CompileResult ShaderCompiler::Compile(Shader::Info& info, const Shader::RuntimeInfo& runtime,
                                      std::span<const u32> code, u32 permutation,
                                      Shader::Backend::Bindings& bindings) {
    LOG_INFO(Render_Vulkan, "Compiling {} shader {:#x} {}", Shader::NameOf(info.stage),
             info.pgm_hash, permutation != 0 ? "(permutation)" : "");
    // Dumped before any check, so a shader that fails later still leaves its guest code on disk.
    DumpShader(code, info.pgm_hash, info.stage, permutation, "bin");
    CompileResult result;
    if (const auto exceeded = ExceedsStageLimits(runtime, config_.profile, config_.limits)) {
        result.error = fmt::format("{} shader {:#x}: {}", Shader::NameOf(info.stage), info.pgm_hash,
                                   *exceeded);
        return result;
    }
    // Translation and emission share this copy, which translation may alter; the caller's record
    // stays as it was.
    Shader::RuntimeInfo runtime_copy = runtime;
    try {
        // Translation, the direct-read marks and emission all work on
        // guest-made input: a check any of them fails, and any exception,
        // fails this shader alone with one line, and the caller skips the
        // draw or dispatch.
        const Common::CheckFailureScope checks_fail_the_shader;
        auto program = Shader::TranslateProgram(code, pools_, info, runtime_copy, config_.profile);
        if (!program) {
            result.error = "Shader translation has failed";
            return result;
        }
        info.ResolveDirectReads();
        // The vertex inputs of the fetch subroutine the translation met.
        Shader::Gcn::FetchShaderData fetch;
        // Parsing is attempted only for a logical vertex stage that has a fetch shader. In all
        // other cases, or if parsing fails, emission receives a null pointer.
        const bool has_fetch = info.l_stage == Shader::SwStage::Vertex &&
                               info.has_fetch_shader && Shader::Gcn::ParseFetchShader(info, fetch);
        last_spirv_ = Shader::Backend::SPIRV::EmitSPIRV(config_.profile, runtime_copy, *program,
                                                        bindings, has_fetch ? &fetch : nullptr,
                                                        info.guest_memory);
    } catch (const std::bad_alloc&) {
        // This handler must stand before the std::exception one, which would otherwise catch it
        // too. Running out of memory depends on the moment rather than on the shader, hence the
        // may_pass mark.
        result.error = "SPIR-V emission ran out of memory";
        result.may_pass = true;
        return result;
    } catch (const std::exception& e) {
        std::string message = e.what();
        // Keeps a multi-line exception text on a single log line.
        std::ranges::replace(message, '\n', ' ');
        result.error = fmt::format("SPIR-V emission failed: {}", message);
        return result;
    }
    DumpShader(last_spirv_, info.pgm_hash, info.stage, permutation, "spv");
    // Looked up after the dump, so the "spv" dump shows the emitted code while the module and
    // on_spirv get the patched words.
    if (auto patch = GetShaderPatch(info.pgm_hash, info.stage, permutation, "spv")) {
        LOG_INFO(Render_Vulkan, "Using the patched {}",
                 GetShaderName(info.stage, info.pgm_hash, permutation));
        last_spirv_ = std::move(*patch);
    }
    if (config_.make_module) {
        result.module = config_.make_module(last_spirv_, &result.error);
        // An empty error is read as success further down, so a null module must always carry a
        // message.
        if (result.module == VK_NULL_HANDLE && result.error.empty()) {
            result.error = "shader module creation failed";
        }
        result.may_pass = result.module == VK_NULL_HANDLE;
    }
    if (result.error.empty() && config_.on_spirv) {
        config_.on_spirv(last_spirv_, info.pgm_hash, permutation);
    }
    return result;
}

} // namespace Vulkan
