#pragma once

// The differential corpus: GLSL compute shaders checked in beside this file,
// compiled at test time by glslc to SPIR-V and by RADV (Mesa's Vulkan driver,
// on its null device for the console's GCN generation) to GCN machine code,
// whose encoding words its debug output prints. Every shader uses one layout:
// set 0 with a uniform block of 16 words at binding 0, an input storage
// buffer at binding 1 and an output storage buffer at binding 2; one
// workgroup, no workgroup id.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shader_run/guest_arena.h"

namespace ks::test::corpus {

using ks::test::GuestArena;

struct CorpusShader {
    std::string name;
    std::filesystem::path spirv_path;
    std::vector<std::uint32_t> spirv;
    std::vector<std::uint32_t> gcn; ///< RADV's code, relocations as 0
    std::vector<std::size_t> starts; ///< the dword index of each instruction
    std::uint32_t lds_bytes = 0;
    std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
    std::uint32_t ulp = 0; ///< float tolerance ("// compare: ulp N" in the source)
};

/// The .comp files, sorted by name.
std::vector<std::filesystem::path> CorpusSources();

/// Compiles every source with glslc into `out_dir` and, with `with_gcn`,
/// through RADV; throws std::runtime_error with the tool's output when a
/// step fails.
std::vector<CorpusShader> BuildCorpus(const std::filesystem::path& out_dir, bool with_gcn);

/// RADV's code on the console's conventions. RADV passes its descriptor set
/// as a 32-bit pointer in s2 and keeps s3 as the driver's fixed high half
/// (0, which its code also uses as a zero); console code takes both halves
/// of a pointer from user data. Two moves in front copy the user-data
/// pointer s[2:3] into s[100:101], and loads through s[2:3] load through
/// s[100:101] instead.
std::vector<std::uint32_t> MapToConsoleConventions(const CorpusShader& shader);

struct GuestBuffers {
    std::uint64_t output = 0;
    std::array<std::uint32_t, 16> user_data{}; ///< s[2:3] the descriptor set
};

/// The uniform block, the input and a zeroed output of `output_words` in the
/// arena, and RADV's descriptor set over them (16-byte descriptors by binding).
GuestBuffers PlaceBuffers(GuestArena& memory, std::span<const std::uint32_t> params,
                          std::span<const std::uint32_t> input, std::size_t output_words);

/// Builds the pipelines of the SPIR-V files `repeat` times on RADV's null
/// device with its default back end and no pipeline cache; the median
/// microseconds of one round over all files.
double MeasureRadvPipelineBuilds(const std::vector<CorpusShader>& shaders, int repeat);

/// Parses RADV's debug output of one or more pipelines (each ended by the
/// tool's "end of module" line) into `shaders` in order.
void ParseRadvOutput(const std::string& output, std::vector<CorpusShader>& shaders);

} // namespace ks::test::corpus
