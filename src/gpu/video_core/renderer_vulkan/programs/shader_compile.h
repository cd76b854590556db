// Compilation of one permutation: GCN code translated to IR, emitted as
// SPIR-V (with the vertex inputs of a fetch subroutine), made into a module
// by the device; shader names, the optional dump folder ("dumps" under the
// shader folder, `KS_DUMP_SHADERS`) and patch files ("patch" under the
// shader folder: "<name>.spv" is compiled in place of the emitted words).
//
// Failures of translation, emission or module creation come back as the
// result's error; the caller skips the draw. Dump and patch file errors are
// only logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "gpu/video_core/renderer_vulkan/programs/stage_limits.h"

namespace Vulkan {

/// "{stage}_{hash:#018x}_{index}", or without the index.
std::string GetShaderName(Shader::HwStage stage, u64 hash, std::optional<u32> index = {});

/// Makes a module from SPIR-V words; VK_NULL_HANDLE with `error` set on failure.
using ModuleFactory = std::function<VkShaderModule(std::span<const u32> words, std::string* error)>;

class ShaderCompiler {
public:
    struct Config {
        Shader::Profile profile{};
        /// A stage whose registers ask for more fails before translation.
        StageLimits limits{};
        /// The shader folder; dumps go to its "dumps" folder.
        std::filesystem::path shader_dir;
        bool dump = false;
        ModuleFactory make_module;
        /// Told the words of every module made (the shader store keeps them).
        std::function<void(std::span<const u32> words, u64 hash, u32 permutation)> on_spirv{};
    };

    explicit ShaderCompiler(Config config);

    /// Reads `KS_DUMP_SHADERS` (default off).
    static bool DumpSettingOn();

    CompileResult Compile(Shader::Info& info, const Shader::RuntimeInfo& runtime,
                          std::span<const u32> code, u32 permutation,
                          Shader::Backend::Bindings& bindings);

    /// Writes "{name}.{extension}" to the dumps folder when dumping is on.
    void DumpShader(std::span<const u32> words, u64 hash, Shader::HwStage stage, u32 permutation,
                    std::string_view extension) const;

    /// The words of "{name}.{extension}" in the patch folder (a trailing
    /// partial word dropped), or nothing when there is none, or it cannot be
    /// read, is too large or is not a valid module (logged:
    /// shader_patch_file.h). Without a shader folder there are no patches.
    std::optional<std::vector<u32>> GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                   u32 permutation,
                                                   std::string_view extension) const;

    /// Makes a module from `words` and puts it in place of `old` in every
    /// permutation of `cache` built on it (the cache's retire hook learns of
    /// `old`). Nothing when no permutation used `old` or the module cannot
    /// be made (reason in `error`).
    std::optional<VkShaderModule> ReplaceShader(ProgramCache& cache, VkShaderModule old,
                                                std::span<const u32> words, std::string* error);

    /// The cache's compile function over this compiler.
    CompileFn AsCompileFn() {
        return [this](Shader::Info& info, const Shader::RuntimeInfo& runtime,
                      std::span<const u32> code, u32 permutation,
                      Shader::Backend::Bindings& bindings) {
            return Compile(info, runtime, code, permutation, bindings);
        };
    }

    /// The SPIR-V of the last successful compilation.
    const std::vector<u32>& LastSpirv() const {
        return last_spirv_;
    }

private:
    Config config_;
    Shader::Pools pools_;
    std::vector<u32> last_spirv_;
};

} // namespace Vulkan
