#pragma once

// The differential corpus: GLSL compute shaders checked in beside this file,
// compiled at test time by glslc to SPIR-V (once without and once with its
// optimiser, two entries) and by RADV (Mesa's Vulkan driver, on its null
// device for the console's GCN generation) to GCN machine code, whose
// encoding words its debug output prints. Each shader has its own layout,
// read from its source: set 0 with uniform and storage buffers by binding,
// push constants, and the number of workgroups in x and y to dispatch
// ("// dispatch: X Y", one group without it).
//
// Where RADV's code expects its registers is read from RADV's own output:
// the inreg (scalar) arguments of the LLVM function give the user SGPRs and
// the system SGPRs after them, the NIR which workgroup-id components the code
// reads (RADV passes only those) and whether it reads the wave's place in its
// group (the local invocation index, subgroup id or count: TG_SIZE).

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shader_run/guest_arena.h"

namespace ks::test::corpus {

using ks::test::GuestArena;

enum class BindingKind : std::uint8_t {
    Uniform, ///< the 16 parameter words
    Input,   ///< a readonly storage buffer of pseudo-random words
    Output,  ///< a storage buffer the shader may write, zeroed
};

struct CorpusShader {
    std::string name; ///< the source's stem and the glslc level: "int_u64 -O"
    std::filesystem::path source;
    std::filesystem::path spirv_path;
    std::vector<std::uint32_t> spirv;
    bool optimized = false; ///< glslc -O (else -O0)
    std::vector<BindingKind> bindings;
    std::uint32_t push_words = 0;
    std::array<std::uint32_t, 3> groups{1, 1, 1};
    std::uint32_t ulp = 0; ///< float tolerance ("// compare: ulp N" in the source)
    /// Words compared as a multiset ("// unordered: BINDING FIRST END" in the
    /// source): results whose order follows the order atomics land in.
    struct Unordered {
        std::uint32_t binding = 0;
        std::uint32_t first = 0;
        std::uint32_t end = 0;
    };
    std::vector<Unordered> unordered;
    /// Whether the host driver runs the SPIR-V ("// native: none" in the
    /// source marks one that needs an extension the host lacks): without it
    /// the entry is checked against its wave model alone.
    bool native = true;

    std::vector<std::uint32_t> gcn; ///< RADV's code, relocations as 0
    std::vector<std::size_t> starts; ///< the dword index of each instruction
    std::vector<std::string> mnemonics; ///< each instruction's, as RADV prints it
    std::uint32_t lds_bytes = 0;
    std::array<std::uint32_t, 3> workgroup_size{1, 1, 1};
    /// The RSRC2 fields RADV's code expects: user SGPRs, then one SGPR per
    /// workgroup-id dimension enabled, in x, y, z order, then the wave's
    /// place in its group (TG_SIZE) when the code reads it.
    std::uint32_t user_sgprs = 0;
    std::array<bool, 3> workgroup_id{};
    bool wave_in_group = false;
    /// Push-constant words RADV passes in user SGPRs, from s3 on.
    std::uint32_t inline_push_words = 0;
};

/// The words of one entry's buffers by binding and its push constants.
struct CorpusData {
    std::vector<std::vector<std::uint32_t>> buffers;
    std::vector<std::uint32_t> push;
};

/// Words per workgroup of each storage buffer kind.
inline constexpr std::uint32_t kInputWordsPerGroup = 512;
inline constexpr std::uint32_t kOutputWordsPerGroup = 256;

/// The same pseudo-random contents for the native and the recompiled run.
CorpusData MakeData(const CorpusShader& shader);

/// The .comp files, sorted by name (with KS_CORPUS_ONLY=<text> in the
/// environment, those whose name holds the text; KS_CORPUS_SOURCES=<folder>
/// reads them from another folder, such as an older tree's, to time two
/// translators on one set).
std::vector<std::filesystem::path> CorpusSources();

/// Compiles every source with glslc into `out_dir` and, with `with_gcn`,
/// through RADV; throws std::runtime_error with the tool's output when a
/// step fails.
std::vector<CorpusShader> BuildCorpus(const std::filesystem::path& out_dir, bool with_gcn);

/// RADV's code on the console's conventions. RADV passes its descriptor set
/// as a 32-bit pointer in s2 and makes the high half 0 itself (s_mov_b32 s3,
/// 0, a value that it also uses as a zero); console code takes both halves
/// of a pointer from one user-data pair. The runner puts the set's 64-bit
/// address in s[0:1] (RADV's implicit buffer pointer, which compute code
/// without scratch never reads) and its low half in s2 too; two moves in
/// front copy s[0:1] into s[100:101], and loads through s[2:3] load through
/// s[100:101] instead, and a copy of the pointer into another pair
/// (s_mov_b32 s0, s2 then s_mov_b32 s1, 0) copies s[100:101]. (s3 holds a
/// push constant or a workgroup id.)
std::vector<std::uint32_t> MapToConsoleConventions(const CorpusShader& shader);

struct GuestBuffers {
    std::vector<std::uint64_t> bases; ///< by binding
    std::array<std::uint32_t, 16> user_data{};
};

/// The buffers in the arena, RADV's descriptor set over them (16-byte
/// descriptors by binding) and the user data RADV's code reads: the set's
/// address in s[0:1] and its low half in s2, inline push constants from s3 on.
GuestBuffers PlaceBuffers(GuestArena& memory, const CorpusShader& shader, const CorpusData& data);

/// Builds the pipelines of the SPIR-V files `repeat` times on RADV's null
/// device with its default back end and no pipeline cache; the median
/// microseconds of one round over all files.
double MeasureRadvPipelineBuilds(const std::vector<CorpusShader>& shaders, int repeat);

/// Parses RADV's debug output of one or more pipelines (each ended by the
/// tool's "end of module" line) into `shaders` in order.
void ParseRadvOutput(const std::string& output, std::vector<CorpusShader>& shaders);

} // namespace ks::test::corpus
