// Finds, for one stage of a draw or dispatch, the program and the permutation
// its current state needs, compiling either on first use, and returns the
// stage hash the pipeline keys carry.
//
// Repeated draws are answered by tiers of growing cost: the stage's slot
// with its key rebuilt in place (unchanged bytes: the same result), the
// program's last fingerprint, its ring, its fingerprint table, then the
// signature map over a rebuilt specialization, and only then a compilation.
// Tessellation stages skip the fingerprints and always go through the map.
//
// A translation refused (the compile function's error) is remembered for
// the specialization it was refused for, so the same program with the same
// inputs is refused again with the same reason without translating; code
// that cannot be read is not remembered (the game may map it later).
//
//   ProgramCache cache{memory, compile};
//   cache.StageRuntimeInfo(sw) = ...;          // built from the registers
//   auto hash = cache.GetStage(hw, sw, address, user_data, bindings, &error);
//   if (!hash) ...                              // skip the draw; `error` says why
//
// Command-processor thread only.
#pragma once

#include <array>
#include <emmintrin.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tsl/robin_map.h>

#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_memo.h"

namespace Vulkan {

/// Translates and emits one permutation and makes its module; an empty
/// `error` means success. The Info is filled by translation; the binding
/// counters advance by what the emitter defines.
struct CompileResult {
    VkShaderModule module = VK_NULL_HANDLE;
    std::string error;
    /// The failure may not come again (memory ran out, on the host or in
    /// the device's module factory): it is not remembered as a refusal.
    bool may_pass = false;
};
using CompileFn = std::function<CompileResult(Shader::Info& info, const Shader::RuntimeInfo& runtime,
                                              std::span<const u32> code, u32 permutation,
                                              Shader::Backend::Bindings& bindings)>;

struct ProgramCounters {
    u64 map_hits = 0;
    u64 map_probes = 0;
    u64 rihash = 0;
    u64 key_builds = 0;
    u64 inplace_kb = 0;
    u64 slot = 0;
    u64 mru = 0;
    u64 front = 0;
    u64 table = 0;
    u64 rebuild = 0;
    u64 signature_hits = 0;
    u64 compiles = 0;
    u64 failures = 0;
    u64 vmiss = 0;
    /// Validation: the in-place key's change flag disagreed with a comparison.
    u64 fusedmiss = 0;
    /// Gather memo: probes, hits and recordings.
    u64 probes = 0;
    u64 hits = 0;
    u64 recs = 0;
    u64 replaced = 0;
};

/// Per resource kind, the resources of each created or installed program
/// whose descriptor lies whole in the 16 user-data registers (direct) and
/// the others (cumulative).
struct SharpReadCounters {
    u64 images_direct = 0;
    u64 images_other = 0;
    u64 buffers_direct = 0;
    u64 buffers_other = 0;
    u64 samplers_direct = 0;
    u64 samplers_other = 0;

    void Note(const Shader::Info& info);
};

/// The vertex-stage program whose selected permutation carries fetch data
/// (the pipeline's vertex inputs come from it).
struct VertexProgramRecord {
    const Program* program = nullptr;
    u32 index = kNoPermutation;
};

/// Told of a module no permutation uses any more (after a replacement): the
/// pipelines built on it are to go, and the module with them.
using ModuleRetireFn = std::function<void(VkShaderModule old)>;

class ProgramCache {
public:
    ProgramCache(const Shader::GuestMemoryReader& memory, CompileFn compile);
    ~ProgramCache();

    /// The stage's run-time record for writing (its hash is taken again).
    Shader::RuntimeInfo& StageRuntimeInfo(Shader::SwStage sw) {
        stages_[Index(sw)].hash_valid = false;
        fronts_[Index(sw)].epoch = kNoEpoch;
        return stages_[Index(sw)].runtime_info;
    }
    /// Replaces the stage's run-time record; an equal record keeps its hash.
    void SetStageRuntimeInfo(Shader::SwStage sw, const Shader::RuntimeInfo& info);

    /// Builds (or restores from the memo) the stage's run-time record from
    /// the registers; false (reason in `error`) when the state is not usable.
    bool PrepareRuntimeInfo(Shader::HwStage hw, Shader::SwStage sw, const RuntimeInputs& in,
                            std::string* error);

    /// The whole road from the registers: run-time record, program address
    /// and user data of the stage, then GetStage. A local stage takes its
    /// stride from the tessellation-control stage's program, which must have
    /// been looked up first in the same draw.
    std::optional<u64> GetStageFromRegisters(Shader::HwStage hw, Shader::SwStage sw,
                                             const RuntimeInputs& in,
                                             Shader::Backend::Bindings& bindings,
                                             std::string* error);

    /// Resolves the program at `address` and then GetProgram.
    std::optional<u64> GetStage(Shader::HwStage hw, Shader::SwStage sw, u64 address,
                                std::span<const u32> user_data, Shader::Backend::Bindings& bindings,
                                std::string* error);

    /// The stage hash of the stage's permutation; nothing (reason in
    /// `error`) when the program cannot be read, translated or compiled,
    /// in which case nothing is cached as compiled (a refused translation is
    /// remembered as refused).
    std::optional<u64> GetProgram(Shader::HwStage hw, Shader::SwStage sw,
                                  const Shader::ShaderParams& params,
                                  Shader::Backend::Bindings& bindings, std::string* error) {
        // The hash and the verdict travel apart: merging two optionals
        // here would go through memory.
        u64 stage_hash = 0;
        Front& front = fronts_[Index(sw)];
        if (front.program_hash == params.hash && front.code_address == params.code_address &&
            front.epoch == epoch_ && front.bindings == bindings &&
            params.user_data.size() == kFrontWords && SameWords(front.words, params.user_data)) {
            stage_hash = FrontHit(front, sw, params, bindings);
        } else if (!GetProgramTiers(hw, sw, params, bindings, error, stage_hash)) {
            return std::nullopt;
        }
        return stage_hash;
    }

    /// The stage's run-time record, for reading.
    const Shader::RuntimeInfo& StageRuntime(Shader::SwStage sw) const {
        return stages_[Index(sw)].runtime_info;
    }

    /// Info and module of the stage's last successful lookup.
    const Shader::Info* StageInfo(Shader::SwStage sw) const {
        return stages_[Index(sw)].info;
    }
    VkShaderModule StageModule(Shader::SwStage sw) const {
        return stages_[Index(sw)].module;
    }
    const VertexProgramRecord& VertexProgram() const {
        return vertex_program_;
    }

    /// Invalidates every shortcut to a module and forgets every refused
    /// translation (what was refused may now succeed).
    void AdvanceEpoch() {
        ++epoch_;
        ForgetRefusals();
    }
    u64 Epoch() const {
        return epoch_;
    }

    /// Whether any permutation was compiled into `module`.
    bool UsesModule(VkShaderModule module) const;
    /// Puts `replacement` in place of `old` in every permutation built on
    /// it, tells the retire hook about `old` and starts a new epoch. False
    /// (nothing changed) when no permutation used `old`.
    bool ReplaceModule(VkShaderModule old, VkShaderModule replacement);
    void SetModuleRetireHook(ModuleRetireFn hook) {
        retire_hook_ = std::move(hook);
    }

    /// Installs a permutation read back from the shader store, so that the
    /// first live lookup of its state finds it without compiling. A new
    /// program takes `info` (copied through its stored form) as its own;
    /// indices below `index` not installed stay free and are never matched,
    /// so stage hashes keep their meaning. Returns the program's Info, which
    /// pipelines built on the permutation are to use; null when it cannot be
    /// installed (another stage under the same hash, an index taken by
    /// another module, an index past the store's limit, a rejected Info).
    const Shader::Info* InstallPermutation(const Shader::Info& info,
                                           const Shader::StageSpecialization& spec, u32 index,
                                           VkShaderModule module);
    static constexpr u32 kMaxInstalledIndex = 4096;

    /// Told every permutation made (the shader store records it).
    using PermutationSink = std::function<void(const Shader::Info& info,
                                               const Shader::StageSpecialization& spec,
                                               u64 stage_hash, u32 permutation)>;
    void SetPermutationSink(PermutationSink sink) {
        permutation_sink_ = std::move(sink);
    }
    /// Hits are rebuilt and compared with the permutation they found.
    void SetValidate(bool on) {
        validate_ = on;
    }

    const ProgramCounters& counters() const {
        return counters_;
    }
    /// For the statistics lines, which reset what they print.
    ProgramCounters& counters() {
        return counters_;
    }
    const RuntimeInfoMemo& runtime_memo() const {
        return runtime_memo_;
    }
    RuntimeInfoMemo& runtime_memo() {
        return runtime_memo_;
    }
    const ProgramIdentity& identity() const {
        return identity_;
    }
    ProgramIdentity& identity() {
        return identity_;
    }
    const SharpReadCounters& sharp_reads() const {
        return sharp_reads_;
    }
    /// Whether the gather memo serves lookups (off while validating).
    bool GatherMemoOn() const {
        return !validate_;
    }
    size_t ProgramCount() const {
        return programs_.size();
    }
    /// Programs refused before any permutation of theirs was made.
    size_t RefusedProgramCount() const {
        return refused_.size();
    }
    const Program* FindProgram(u64 hash) const;

private:
    static constexpr u32 kMaxKeyWords = 512;
    static constexpr u32 kMaxMemoWords = 64;
    static constexpr u32 kFrontWords = 16;
    static constexpr u64 kNoEpoch = ~0ull;

    /// The stage's last answer for a program whose descriptors all come
    /// from its 16 user-data registers: the same program, code address,
    /// binding counters, run-time record and registers give the same
    /// permutation. Emptied (epoch kNoEpoch) when the record changes.
    struct alignas(64) Front {
        u64 program_hash = 0;
        u64 code_address = 0;
        u64 epoch = kNoEpoch;
        Shader::Backend::Bindings bindings{};
        std::array<u32, kFrontWords> words{};
        Program* program = nullptr;
        VkShaderModule module = VK_NULL_HANDLE;
        u64 stage_hash = 0;
    };

    struct Slot {
        Program* program = nullptr;
        u64 epoch = ~0ull;
        u64 stage_hash = 0;
        VkShaderModule module = VK_NULL_HANDLE;
        u32 index = kNoPermutation;
        u32 key_words = 0;
        std::array<u64, kMaxKeyWords> key{};
        // Gather memo: the user-data words the key was built from.
        const Program* memo_program = nullptr;
        u32 memo_count = 0;
        u64 memo_code = 0;
        u64 memo_runtime_hash = 0;
        Shader::Backend::Bindings memo_bindings{};
        std::array<u32, kMaxMemoWords> memo_words{};
    };
    struct Stage {
        Shader::RuntimeInfo runtime_info{};
        u64 runtime_hash = 0;
        bool hash_valid = false;
        const Shader::Info* info = nullptr;
        VkShaderModule module = VK_NULL_HANDLE;
        Slot slot;
    };

    static u32 Index(Shader::SwStage sw) {
        return static_cast<u32>(sw);
    }
    static bool SameWords(const std::array<u32, kFrontWords>& a, std::span<const u32> b) {
        // Four 16-byte compares folded into one test.
        __m128i diff = _mm_setzero_si128();
        for (u32 i = 0; i < kFrontWords; i += 4) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
            diff = _mm_or_si128(diff, _mm_xor_si128(x, y));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
    }
    u64 FrontHit(Front& front, Shader::SwStage sw, const Shader::ShaderParams& params,
                 Shader::Backend::Bindings& bindings) {
        // Answered as the gather memo would, from the slot.
        ++counters_.hits;
        ++counters_.slot;
        Program& program = *front.program;
        Shader::Info& info = program.info;
        info.user_data = params.user_data;
        info.flattened_ud_data = params.user_data;
        info.pgm_base = params.code_address;
        bindings.unified += program.binding_advance.unified;
        bindings.user_data += program.binding_advance.user_data;
        Stage& stage = stages_[Index(sw)];
        stage.info = &info;
        stage.module = front.module;
        return front.stage_hash;
    }

    /// Every tier after the front; false when the stage fails.
    bool GetProgramTiers(Shader::HwStage hw, Shader::SwStage sw, const Shader::ShaderParams& params,
                         Shader::Backend::Bindings& bindings, std::string* error, u64& stage_hash);
    std::optional<u64> LookUpTiers(Shader::HwStage hw, Shader::SwStage sw,
                                   const Shader::ShaderParams& params,
                                   Shader::Backend::Bindings& bindings, std::string* error);
    u64 RuntimeHash(Stage& stage);
    /// Rebuilds the slot's key in place; false when the stage has no key
    /// (it does not fit, or no permutation yet describes the vertex fetch).
    bool BuildKey(Stage& stage, const Program& program, const Shader::Backend::Bindings& bindings,
                  u64 runtime_hash, bool& changed);
    /// The one bookkeeping of every answer: the program's cached module, the
    /// slot (kept as a shortcut when `keep_slot`), the stage's Info and
    /// module, the vertex-program record and the front. Returns the stage hash.
    u64 Settle(Shader::SwStage sw, Program& program, u32 index, VkShaderModule module,
               bool keep_slot, u32 key_words);
    /// A hit on an existing permutation: advances the binding counters too.
    u64 FinishHit(Shader::SwStage sw, Program& program, u32 index, VkShaderModule module,
                  bool keep_slot, u32 key_words, Shader::Backend::Bindings& bindings);
    std::optional<u64> CreateProgramSlow(Shader::HwStage hw, Shader::SwStage sw,
                                         const Shader::ShaderParams& params,
                                         Shader::Backend::Bindings& bindings, std::string* error);
    std::optional<u64> ResolvePermutationSlow(Shader::HwStage hw, Shader::SwStage sw,
                                              const Shader::ShaderParams& params,
                                              Shader::Backend::Bindings& bindings, Program& program,
                                              u64 fingerprint, u32 key_words, std::string* error);
    /// Reads the code and compiles permutation `index` into `info`; the
    /// binding counters are left as they were on failure. A refused
    /// translation leaves its reason in `refusal` (empty when the code could
    /// not be read).
    std::optional<VkShaderModule> CompilePermutation(Shader::Info& info, Shader::SwStage sw,
                                                     const Shader::ShaderParams& params, u32 index,
                                                     Shader::Backend::Bindings& bindings,
                                                     std::string* error, std::string& refusal);
    /// The refusal a program not yet made was met with for these inputs;
    /// nothing when they were never refused (then they are translated).
    std::optional<std::string> KnownRefusal(Shader::SwStage sw, const Shader::ShaderParams& params,
                                            const Shader::Backend::Bindings& bindings);
    /// Keeps a refused first translation: `program` holds the Info as far as
    /// translation got (`whole`: all of it, only its specialization failed).
    void RememberRefusal(std::unique_ptr<Program> program, bool whole, Shader::SwStage sw,
                         const Shader::ShaderParams& params,
                         const Shader::Backend::Bindings& bindings, std::string reason);
    void ForgetRefusals();
    /// Counts a failed stage; `message`, when given, becomes the error.
    std::nullopt_t Fail(std::string* error, std::string message = {});
    void ValidateHit(Stage& stage, Program& program, u32 index,
                     const Shader::Backend::Bindings& bindings);

    bool GatherMemoWindowOk(Program& program, u32 words);

    const Shader::GuestMemoryReader& memory_;
    CompileFn compile_;
    ModuleRetireFn retire_hook_;
    std::array<Front, Shader::NUM_SW_STAGES> fronts_{};
    ProgramIdentity identity_;
    RuntimeInfoMemo runtime_memo_;
    tsl::robin_map<u64, std::unique_ptr<Program>> programs_;
    /// Programs whose first translation was refused, by hash; their Info
    /// rebuilds the specialization a new draw would be translated for.
    struct RefusedProgram {
        std::unique_ptr<Program> program;
        bool whole = false;
    };
    tsl::robin_map<u64, RefusedProgram> refused_;
    std::array<Stage, Shader::NUM_SW_STAGES> stages_{};
    Shader::StageSpecialization scratch_;
    /// Validation: the slot's key before it was rebuilt.
    std::vector<u64> previous_key_;
    VertexProgramRecord vertex_program_;
    u64 epoch_ = 0;
    bool validate_ = false;
    PermutationSink permutation_sink_;
    ProgramCounters counters_{};
    SharpReadCounters sharp_reads_{};
};

/// The smallest user-data word count covering every word the Info's
/// descriptors are rebuilt from.
u32 UserDataWindow(const Shader::Info& info);

/// Advances the binding counters past a permutation's resources.
void AdvanceBindings(const Shader::Info& info, Shader::Backend::Bindings& bindings);

} // namespace Vulkan
