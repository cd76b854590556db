#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_compare.h"

namespace Vulkan {

namespace {

using Shader::SwStage;

bool IsTessellation(SwStage sw) {
    return sw == SwStage::TessellationControl || sw == SwStage::TessellationEval;
}

u64 Quad(const u32* words) {
    return u64{words[0]} | (u64{words[1]} << 32);
}

/// Writes key words over the previous key, noting whether any changed.
struct KeyWriter {
    u64* key;
    u32 capacity;
    u32 count = 0;
    bool changed = false;
    bool overflow = false;

    void Put(u64 value) {
        if (count >= capacity) {
            overflow = true;
            return;
        }
        changed |= key[count] != value;
        key[count++] = value;
    }
};

} // namespace

void AdvanceBindings(const Shader::Info& info, Shader::Backend::Bindings& bindings) {
    // Kept in step with Program::binding_advance, which caches it.
    bindings.unified += static_cast<u32>(info.buffers.size() + info.images.size() +
                                         info.samplers.size());
    bindings.user_data += static_cast<u32>(info.buffers.size());
}

ProgramCache::ProgramCache(const Shader::GuestMemoryReader& memory, CompileFn compile)
    : memory_{memory}, compile_{std::move(compile)} {}

ProgramCache::~ProgramCache() = default;

const Program* ProgramCache::FindProgram(u64 hash) const {
    const auto it = programs_.find(hash);
    return it == programs_.end() ? nullptr : it->second.get();
}

std::optional<u64> ProgramCache::GetStage(Shader::HwStage hw, SwStage sw, u64 address,
                                          std::span<const u32> user_data,
                                          Shader::Backend::Bindings& bindings, std::string* error) {
    const auto params = identity_.Resolve(sw, address, user_data, memory_, error);
    if (!params) {
        ++counters_.failures;
        return std::nullopt;
    }
    return GetProgram(hw, sw, *params, bindings, error);
}

void ProgramCache::SetStageRuntimeInfo(SwStage sw, const Shader::RuntimeInfo& info) {
    Stage& stage = stages_[Index(sw)];
    if (std::memcmp(&stage.runtime_info, &info, sizeof(info)) != 0) {
        stage.runtime_info = info;
        stage.hash_valid = false;
    }
}

bool ProgramCache::PrepareRuntimeInfo(Shader::HwStage hw, SwStage sw, const RuntimeInputs& in,
                                      std::string* error) {
    Shader::RuntimeInfo info;
    if (!runtime_memo_.Get(hw, sw, in, info, error)) {
        return false;
    }
    SetStageRuntimeInfo(sw, info);
    return true;
}

std::optional<u64> ProgramCache::GetStageFromRegisters(Shader::HwStage hw, SwStage sw,
                                                       const RuntimeInputs& in,
                                                       Shader::Backend::Bindings& bindings,
                                                       std::string* error) {
    if (!PrepareRuntimeInfo(hw, sw, in, error)) {
        ++counters_.failures;
        return std::nullopt;
    }
    return GetStage(hw, sw, StageProgramAddress(in, hw), StageUserData(in, hw), bindings, error);
}

u32 UserDataWindow(const Shader::Info& info) {
    u32 window = 0;
    const auto cover = [&window](const auto& sharp) {
        if (sharp.kind == Shader::SharpFetchKind::Direct) {
            window = std::max<u32>(window, sharp.indices[0] + static_cast<u32>(sharp.NUM_DWORDS));
        } else if (sharp.kind == Shader::SharpFetchKind::Assembled) {
            for (size_t i = 0; i < sharp.NUM_DWORDS; ++i) {
                if ((sharp.mask >> i) & 1) {
                    window = std::max<u32>(window, sharp.indices[i] + 1u);
                }
            }
        }
    };
    for (const auto& buffer : info.buffers) {
        cover(buffer.sharp);
    }
    for (const auto& image : info.images) {
        cover(image.sharp);
    }
    for (const auto& sampler : info.samplers) {
        cover(sampler.sharp);
        if (sampler.fixup_ud_index != Shader::NO_UD_INDEX) {
            window = std::max<u32>(window, sampler.fixup_ud_index + 1u);
        }
    }
    return window;
}

bool ProgramCache::GatherMemoWindowOk(Program& program, u32 words) {
    if (program.gather_verdict == 0) {
        const bool ok = words <= kMaxMemoWords && words >= UserDataWindow(program.info);
        program.gather_verdict = ok ? 1 : 2;
    }
    return program.gather_verdict == 1;
}

u64 ProgramCache::RuntimeHash(Stage& stage) {
    if (stage.hash_valid) {
        return stage.runtime_hash;
    }
    ++counters_.rihash;
    stage.runtime_hash = HashRuntimeInfo(stage.runtime_info);
    stage.hash_valid = true;
    return stage.runtime_hash;
}

bool ProgramCache::BuildKey(Stage& stage, const Program& program,
                            const Shader::Backend::Bindings& bindings, u64 runtime_hash,
                            bool& changed) {
    const Shader::Info& info = program.info;
    KeyWriter key{stage.slot.key.data(), kMaxKeyWords};
    key.Put(u64{bindings.unified} | (u64{bindings.user_data} << 32));
    key.Put(runtime_hash);

    u64 mask = 0;
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const AmdGpu::Buffer sharp = info.buffers[i].GetSharp(info);
        const bool present = (sharp.words[3] >> 30) == 0 && sharp.NumRecords() != 0;
        key.Put(present ? Quad(&sharp.words[0]) & 0xBFFF000000000000ull : 0);
        key.Put(present ? Quad(&sharp.words[2]) & 0x007FFFFF00000000ull : 0);
        mask |= u64{present} << (i & 63);
    }
    key.Put(mask);

    mask = 0;
    for (u32 i = 0; i < info.images.size(); ++i) {
        const AmdGpu::Image sharp = info.images[i].GetSharp(info);
        const u64 q0 = Quad(&sharp.words[0]);
        const bool present = (q0 & ((u64{1} << 38) - 1)) != 0;
        key.Put(q0 & 0x3FF0000000000000ull);
        key.Put(Quad(&sharp.words[2]) & 0xF00FFFFF00000000ull);
        mask |= u64{present} << (i & 63);
    }
    key.Put(mask);

    mask = 0;
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        const AmdGpu::Sampler sharp = info.samplers[i].GetSharp(info);
        const u64 q0 = Quad(&sharp.words[0]);
        key.Put(q0 & 0x108000ull);
        mask |= u64{(q0 | Quad(&sharp.words[2])) != 0} << (i & 63);
    }
    key.Put(mask);

    changed = key.changed || key.count != stage.slot.key_words;
    stage.slot.key_words = key.overflow ? 0 : key.count;
    ++counters_.key_builds;
    counters_.inplace_kb += key.count * sizeof(u64);
    return !key.overflow;
}

u64 ProgramCache::FinishHit(Stage& stage, Program& program, u32 index, VkShaderModule module,
                            u64 fingerprint, u32 key_words, Shader::Backend::Bindings& bindings) {
    program.cached_module = module;
    program.cached_epoch = epoch_;
    const u64 stage_hash = StageHash(program.info.pgm_hash, index);
    Slot& slot = stage.slot;
    slot.program = fingerprint != 0 ? &program : nullptr;
    slot.epoch = epoch_;
    slot.stage_hash = stage_hash;
    slot.module = module;
    slot.index = index;
    slot.key_words = key_words;
    AdvanceBindings(program.info, bindings);
    program.last_index = index;
    stage.info = &program.info;
    stage.module = module;
    return stage_hash;
}

std::optional<u64> ProgramCache::GetProgram(Shader::HwStage hw, SwStage sw,
                                            const Shader::ShaderParams& params,
                                            Shader::Backend::Bindings& bindings,
                                            std::string* error) {
    Stage& stage = stages_[Index(sw)];
    ProgramIdentity::Entry& working = identity_.Working(sw);
    Slot& slot = stage.slot;
    Program* program = nullptr;
    // The common case: the same program with the same user data as the last
    // draw of this stage (no gather routine, record unchanged).
    if (working.program != nullptr && working.program_hash == params.hash &&
        slot.memo_program == working.program && slot.program == working.program &&
        slot.epoch == epoch_ && stage.hash_valid && !validate_ &&
        working.program->info.srt_info.walker_func == 0 &&
        slot.memo_count == params.user_data.size() && slot.memo_code == params.code_address &&
        slot.memo_runtime_hash == stage.runtime_hash && slot.memo_bindings == bindings &&
        std::memcmp(slot.memo_words.data(), params.user_data.data(),
                    params.user_data.size_bytes()) == 0) {
        program = working.program;
        ++counters_.map_hits;
        ++counters_.probes;
        ++counters_.hits;
        ++counters_.slot;
        Shader::Info& info = program->info;
        info.user_data = params.user_data;
        info.flattened_ud_data = params.user_data;
        info.pgm_base = params.code_address;
        bindings.unified += program->binding_advance.unified;
        bindings.user_data += program->binding_advance.user_data;
        program->last_index = slot.index;
        stage.info = &info;
        stage.module = slot.module;
        return slot.stage_hash;
    }
    if (working.program != nullptr && working.program_hash == params.hash) {
        program = working.program;
        ++counters_.map_hits;
    } else {
        ++counters_.map_probes;
        const auto it = programs_.find(params.hash);
        if (it == programs_.end()) {
            return CreateProgramSlow(hw, sw, params, bindings, error);
        }
        program = it->second.get();
        working.program = program;
        working.program_hash = params.hash;
    }

    // Bind the program's Info to this draw.
    Shader::Info& info = program->info;
    info.user_data = params.user_data;
    info.pgm_base = params.code_address;
    info.RefreshFlatBuf();

    if (program->permutations.empty() || IsTessellation(sw)) {
        return ResolvePermutationSlow(hw, sw, params, bindings, *program, 0, 0, error);
    }
    const u64 runtime_hash = RuntimeHash(stage);
    const bool slot_current = stage.slot.program == program && stage.slot.epoch == epoch_;
    const std::span<const u32> words = info.flattened_ud_data;
    const u32 word_count = static_cast<u32>(words.size());
    if (!validate_ && slot_current && slot.memo_program == program) {
        ++counters_.probes;
        if (slot.memo_count == word_count && slot.memo_code == params.code_address &&
            slot.memo_runtime_hash == runtime_hash && slot.memo_bindings == bindings &&
            std::memcmp(words.data(), slot.memo_words.data(), words.size_bytes()) == 0) {
            ++counters_.hits;
            ++counters_.slot;
            return FinishHit(stage, *program, slot.index, slot.module, 1, slot.key_words,
                             bindings);
        }
    }
    const u32 previous_words = stage.slot.key_words;
    bool changed = true;
    if (!BuildKey(stage, *program, bindings, runtime_hash, changed)) {
        stage.slot.program = nullptr;
        return ResolvePermutationSlow(hw, sw, params, bindings, *program, 0, 0, error);
    }
    const u32 key_words = stage.slot.key_words;
    slot.memo_program = nullptr;
    if (!validate_ && GatherMemoWindowOk(*program, word_count)) {
        slot.memo_program = program;
        slot.memo_count = word_count;
        slot.memo_code = params.code_address;
        slot.memo_runtime_hash = runtime_hash;
        slot.memo_bindings = bindings;
        std::copy(words.begin(), words.end(), slot.memo_words.begin());
        ++counters_.recs;
    }
    if (slot_current && previous_words == key_words && !changed) {
        ++counters_.slot;
        const u32 index = stage.slot.index;
        if (validate_) {
            ValidateHit(stage, *program, index, bindings);
        }
        return FinishHit(stage, *program, index, stage.slot.module, 1, key_words, bindings);
    }
    stage.slot.program = nullptr;
    u64 fingerprint = XXH3_64bits(stage.slot.key.data(), key_words * sizeof(u64));
    fingerprint = fingerprint == 0 ? 1 : fingerprint;

    std::optional<u32> index;
    VkShaderModule module = VK_NULL_HANDLE;
    if (fingerprint == program->last_fingerprint &&
        program->last_fingerprint_index < program->permutations.size()) {
        ++counters_.mru;
        index = program->last_fingerprint_index;
        module = program->cached_epoch == epoch_ ? program->cached_module
                                                 : program->permutations[*index].module;
    } else if ((index = program->RingFind(fingerprint, epoch_))) {
        ++counters_.front;
        module = program->permutations[*index].module;
    } else if ((index = program->TableFind(fingerprint))) {
        ++counters_.table;
        module = program->permutations[*index].module;
        program->RingInsert(fingerprint, module, *index, epoch_);
    } else {
        return ResolvePermutationSlow(hw, sw, params, bindings, *program, fingerprint, key_words,
                                      error);
    }
    program->last_fingerprint = fingerprint;
    program->last_fingerprint_index = *index;
    if (validate_) {
        ValidateHit(stage, *program, *index, bindings);
    }
    return FinishHit(stage, *program, *index, module, fingerprint, key_words, bindings);
}

void ProgramCache::ValidateHit(Stage& stage, Program& program, u32 index,
                               const Shader::Backend::Bindings& bindings) {
    const Shader::StageSpecialization& compiled = program.permutations[index].spec;
    if (compiled.info != &program.info) {
        return;
    }
    std::string error;
    if (!scratch_.Rebuild(program.info, stage.runtime_info, bindings, &error) ||
        !scratch_.Matches(compiled)) {
        ++counters_.vmiss;
        LOG_ERROR(Render_Vulkan,
                  "canonical fingerprint hit on permutation {} of {:#x} differs from the rebuilt "
                  "specialization",
                  index, program.info.pgm_hash);
    }
}

std::optional<std::vector<u32>> ProgramCache::ReadCode(const Shader::ShaderParams& params,
                                                       std::string* error) {
    std::vector<u32> code(params.code_words);
    if (!memory_.Read(params.code_address,
                      std::span{reinterpret_cast<u8*>(code.data()), code.size() * 4})) {
        if (error) {
            *error = "shader code at an unmapped address";
        }
        return std::nullopt;
    }
    return code;
}

std::optional<u64> ProgramCache::ResolvePermutationSlow(Shader::HwStage hw, SwStage sw,
                                                        const Shader::ShaderParams& params,
                                                        Shader::Backend::Bindings& bindings,
                                                        Program& program, u64 fingerprint,
                                                        u32 key_words, std::string* error) {
    Stage& stage = stages_[Index(sw)];
    if (!scratch_.Rebuild(program.info, stage.runtime_info, bindings, error)) {
        ++counters_.failures;
        return std::nullopt;
    }
    scratch_.ComputeSig();

    std::optional<u32> found;
    if (const auto it = program.signature_map.find(scratch_.signature[0]);
        it != program.signature_map.end() &&
        program.permutations[it->second].spec.signature == scratch_.signature) {
        found = it->second;
        ++counters_.signature_hits;
    } else {
        for (u32 i = 0; i < program.permutations.size() && !found; ++i) {
            if (program.permutations[i].spec.signature == scratch_.signature) {
                found = i;
            }
        }
        for (u32 i = 0; i < program.permutations.size() && !found; ++i) {
            if (scratch_.Matches(program.permutations[i].spec)) {
                found = i;
            }
        }
        if (found) {
            program.signature_map.insert_or_assign(scratch_.signature[0], *found);
        }
    }

    VkShaderModule module = VK_NULL_HANDLE;
    u32 index = 0;
    if (found) {
        index = *found;
        module = program.permutations[index].module;
        AdvanceBindings(program.info, bindings);
    } else {
        const auto code = ReadCode(params, error);
        if (!code) {
            ++counters_.failures;
            return std::nullopt;
        }
        index = static_cast<u32>(program.permutations.size());
        // A fresh record for the translation; the program keeps the first
        // permutation's resource lists, which the same code always yields.
        Shader::Info fresh{hw, sw, params.hash, params.code_address, params.user_data};
        fresh.guest_memory = program.info.guest_memory;
        Shader::RuntimeInfo runtime = stage.runtime_info;
        ++counters_.compiles;
        const Shader::Backend::Bindings start = bindings;
        CompileResult result = compile_(fresh, runtime, *code, index, bindings);
        if (!result.error.empty()) {
            bindings = start;
            ++counters_.failures;
            if (error) {
                *error = std::move(result.error);
            }
            return std::nullopt;
        }
        module = result.module;
        program.AddPermut(module, Shader::StageSpecialization{scratch_});
    }

    if (fingerprint != 0) {
        program.TableInsert(fingerprint, index);
        program.RingInsert(fingerprint, module, index, epoch_);
        program.last_fingerprint = fingerprint;
        program.last_fingerprint_index = index;
        ++counters_.rebuild;
    }
    program.cached_module = module;
    program.cached_epoch = epoch_;
    const u64 stage_hash = StageHash(program.info.pgm_hash, index);
    Slot& slot = stage.slot;
    slot.program = fingerprint != 0 ? &program : nullptr;
    slot.epoch = epoch_;
    slot.stage_hash = stage_hash;
    slot.module = module;
    slot.index = index;
    slot.key_words = key_words;
    program.last_index = index;
    stage.info = &program.info;
    stage.module = module;
    return stage_hash;
}

std::optional<u64> ProgramCache::CreateProgramSlow(Shader::HwStage hw, SwStage sw,
                                                   const Shader::ShaderParams& params,
                                                   Shader::Backend::Bindings& bindings,
                                                   std::string* error) {
    const auto code = ReadCode(params, error);
    if (!code) {
        ++counters_.failures;
        return std::nullopt;
    }
    Stage& stage = stages_[Index(sw)];
    auto program = std::make_unique<Program>(hw, sw, params);
    program->info.guest_memory = &memory_;
    const Shader::Backend::Bindings start = bindings;
    Shader::RuntimeInfo runtime = stage.runtime_info;
    ++counters_.compiles;
    CompileResult result = compile_(program->info, runtime, *code, 0, bindings);
    if (!result.error.empty()) {
        bindings = start;
        ++counters_.failures;
        if (error) {
            *error = std::move(result.error);
        }
        return std::nullopt;
    }
    Shader::StageSpecialization spec;
    if (!spec.Rebuild(program->info, runtime, start, error)) {
        ++counters_.failures;
        return std::nullopt;
    }
    spec.ComputeSig();
    program->AddPermut(result.module, std::move(spec));
    AdvanceBindings(program->info, program->binding_advance);

    Program& stored = *programs_.emplace(params.hash, std::move(program)).first.value();
    ProgramIdentity::Entry& working = identity_.Working(sw);
    working.program = &stored;
    working.program_hash = params.hash;
    stage.slot.program = nullptr;
    stage.info = &stored.info;
    stage.module = result.module;
    return StageHash(params.hash, 0);
}

} // namespace Vulkan
