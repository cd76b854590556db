/*
 * Turns a shader stage's registers and user data into a stage hash and a module, translating guest
 * code only when no known permutation fits. A lookup resolves the program, binds its Info to the
 * draw and then tries ever costlier answers: the raw-word memo, the masked key in the stage's
 * slot, the fingerprint shortcuts, the rebuilt specialization and finally a compile. Successful
 * lookups end in Settle, which publishes the result to the stage and the program. Cached modules
 * count only in the epoch they were recorded in, so advancing the epoch outdates them together.
 * Refusals are remembered so that the same inputs are not translated again.
 */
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

/// A vertex program that calls a fetch subroutine: its attributes take part.
bool UsesFetch(const Shader::Info& info) {
    return info.l_stage == SwStage::Vertex && info.has_fetch_shader;
}

// The first word becomes the low half: words 1 and 2 give 0x0000000200000001.
u64 Quad(const u32* words) {
    return u64{words[0]} | (u64{words[1]} << 32);
}

/// Writes key words over the previous key, noting whether any changed.
struct KeyWriter {
    // Points at the slot's own key, so the previous key is compared and overwritten in one pass.
    // Whoever needs the old words must copy them first.
    u64* key;
    u32 capacity;
    u32 count = 0;
    bool changed = false;
    bool overflow = false;

    void Put(u64 value) {
        // Past the capacity nothing is written or counted. The flag makes BuildKey reject the key,
        // since a cut-off key could make different inputs look equal.
        if (count >= capacity) {
            overflow = true;
            return;
        }
        changed |= key[count] != value;
        key[count++] = value;
    }
};

} // namespace

// Buffers count in both totals, images and samplers only in the unified one. Two buffers, three
// images and one sampler advance unified by 6 and user_data by 2.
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
        // Resolve was given the error string itself, so Fail adds no message here and only counts
        // the failure.
        return Fail(error);
    }
    return GetProgram(hw, sw, *params, bindings, error);
}

void ProgramCache::SetStageRuntimeInfo(SwStage sw, const Shader::RuntimeInfo& info) {
    // Equal bytes skip the write, so a runtime hash already computed for this stage stays usable.
    // Differing padding bytes would cost one needless write, nothing more.
    if (std::memcmp(&stages_[Index(sw)].runtime_info, &info, sizeof(info)) != 0) {
        StageRuntimeInfo(sw) = info;
    }
}

bool ProgramCache::PrepareRuntimeInfo(Shader::HwStage hw, SwStage sw, const RuntimeInputs& in,
                                      std::string* error) {
    Shader::RuntimeInfo info;
    // The result goes to a local record first, so a failure leaves the stage's previous runtime
    // info untouched.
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
    // A local stage without a hull record borrows the one of the tessellation control stage, which
    // therefore has to be resolved earlier to be found. The inputs are copied to leave the
    // caller's alone, and the recursion runs once because the copy has its hull set.
    if (hw == Shader::HwStage::Local && in.hull == nullptr &&
        StageInfo(SwStage::TessellationControl) != nullptr) {
        RuntimeInputs with_hull = in;
        with_hull.hull = StageInfo(SwStage::TessellationControl);
        return GetStageFromRegisters(hw, sw, with_hull, bindings, error);
    }
    if (!PrepareRuntimeInfo(hw, sw, in, error)) {
        return Fail(error);
    }
    return GetStage(hw, sw, StageProgramAddress(in, hw), StageUserData(in, hw), bindings, error);
}

// Returning nullopt lets callers count the failure and leave in one statement. An empty message
// keeps the text already in the error string.
std::nullopt_t ProgramCache::Fail(std::string* error, std::string message) {
    ++counters_.failures;
    if (error && !message.empty()) {
        *error = std::move(message);
    }
    return std::nullopt;
}

// Answers for programs that have no entry in programs_. An empty result means nothing is known
// about these inputs and the translation should be tried.
std::optional<std::string> ProgramCache::KnownRefusal(SwStage sw,
                                                      const Shader::ShaderParams& params,
                                                      const Shader::Backend::Bindings& bindings) {
    const auto it = refused_.find(params.hash);
    if (it == refused_.end()) {
        return std::nullopt;
    }
    const RefusedProgram& known = it->second;
    // The kept Info is bound to this draw before the rebuild, because the specialization and its
    // signature depend on the current descriptors, not on those of the refused draw.
    Shader::Info& info = known.program->info;
    info.user_data = params.user_data;
    info.pgm_base = params.code_address;
    info.RefreshFlatBuf();
    std::string why;
    if (!scratch_.Rebuild(info, stages_[Index(sw)].runtime_info, bindings, &why)) {
        // A whole translation's specialization fails on the descriptors
        // alone; a partial Info decides nothing.
        if (!known.whole) {
            return std::nullopt;
        }
        return why.empty() ? std::string{"the stage's specialization cannot be built"} : why;
    }
    scratch_.ComputeSig();
    if (const std::string* reason = known.program->FindRefusal(scratch_.signature)) {
        return *reason;
    }
    return std::nullopt;
}

void ProgramCache::RememberRefusal(std::unique_ptr<Program> program, bool whole, SwStage sw,
                                   const Shader::ShaderParams& params,
                                   const Shader::Backend::Bindings& bindings, std::string reason) {
    // Taken before the program is moved into the map.
    const u64 hash = program->info.pgm_hash;
    auto it = refused_.find(hash);
    bool added = false;
    if (it == refused_.end()) {
        it = refused_.emplace(hash, RefusedProgram{std::move(program), whole}).first;
        added = true;
    } else if (whole && !it->second.whole) {
        // A whole record replaces a partial one, and the reasons noted on the partial program go
        // with it. A partial one does not replace a whole one; its reason is noted on the program
        // already kept.
        it.value() = RefusedProgram{std::move(program), true};
    }
    if (whole) {
        // Its specialization failing on the same descriptors is the refusal.
        return;
    }
    // The specialization of these inputs as later lookups rebuild it: from
    // the kept Info, bound to this draw.
    Program& kept = *it->second.program;
    kept.info.user_data = params.user_data;
    kept.info.pgm_base = params.code_address;
    kept.info.RefreshFlatBuf();
    if (!scratch_.Rebuild(kept.info, stages_[Index(sw)].runtime_info, bindings)) {
        // A fresh entry without any noted signature could not answer a lookup, so it is removed.
        // An older entry stays, as it may hold reasons for other inputs.
        if (added) {
            refused_.erase(it);
        }
        return;
    }
    scratch_.ComputeSig();
    kept.NoteRefusal(scratch_.signature, std::move(reason));
}

// Refusals live in two places: refused_ for programs that never got a first permutation, and each
// stored program's own list. Both are emptied, so the next lookup with those inputs translates
// again.
void ProgramCache::ForgetRefusals() {
    refused_.clear();
    for (const auto& entry : programs_) {
        entry.second->refusals.clear();
    }
}

// Walks every permutation of every program. Indices kept free hold VK_NULL_HANDLE, so a null
// argument can match one of them.
bool ProgramCache::UsesModule(VkShaderModule module) const {
    for (const auto& entry : programs_) {
        for (const Permutation& permutation : entry.second->permutations) {
            if (permutation.module == module) {
                return true;
            }
        }
    }
    return false;
}

// Permutations are switched first, then the stages, then the epoch; the old module goes to the
// retire hook last, when lookups no longer hand it out. If no permutation used the old module,
// nothing is stored or retired and the replacement remains the caller's.
bool ProgramCache::ReplaceModule(VkShaderModule old, VkShaderModule replacement) {
    bool found = false;
    for (const auto& entry : programs_) {
        for (Permutation& permutation : entry.second->permutations) {
            if (permutation.module == old) {
                permutation.module = replacement;
                found = true;
            }
        }
    }
    if (!found) {
        return false;
    }
    for (Stage& stage : stages_) {
        stage.module = stage.module == old ? replacement : stage.module;
    }
    ++counters_.replaced;
    // Slots, rings, cached modules and fronts still name the old module.
    AdvanceEpoch();
    if (retire_hook_) {
        retire_hook_(old);
    }
    return true;
}

// Puts an already compiled permutation at a given index, creating its program if needed. Null
// means it was not taken; otherwise the result is the Info owned by the stored program.
const Shader::Info* ProgramCache::InstallPermutation(const Shader::Info& info,
                                                     const Shader::StageSpecialization& spec,
                                                     u32 index, VkShaderModule module) {
    // The index is bounded because PutPermut grows the list up to it. A null module would read as
    // an index kept free.
    if (index >= kMaxInstalledIndex || module == VK_NULL_HANDLE) {
        return nullptr;
    }
    auto it = programs_.find(info.pgm_hash);
    if (it == programs_.end()) {
        const Shader::ShaderParams params{
            .user_data = {}, .code_address = info.pgm_base, .code_words = 0, .hash = info.pgm_hash};
        auto program = std::make_unique<Program>(info.stage, info.l_stage, params);
        // The Info is copied by a round trip through its serialized form. If that fails, the new
        // program is dropped before it reaches the map.
        std::vector<u8> stored;
        info.Serialize(stored);
        if (!program->info.Restore(stored)) {
            return nullptr;
        }
        program->info.guest_memory = &memory_;
        AdvanceBindings(program->info, program->binding_advance);
        sharp_reads_.Note(program->info);
        it = programs_.emplace(info.pgm_hash, std::move(program)).first;
    }
    Program& program = *it->second;
    // The program is found by hash alone, so an entry made for another stage has to be turned away
    // here.
    if (program.info.stage != info.stage || program.info.l_stage != info.l_stage) {
        return nullptr;
    }
    // An occupied index is not overwritten. Installing the same module again succeeds without
    // change, while a different one is rejected.
    if (index < program.permutations.size() && program.permutations[index].Present()) {
        return program.permutations[index].module == module ? &program.info : nullptr;
    }
    Shader::StageSpecialization copy = spec;
    // The copy still points at the caller's Info. It has to name the program's own, which lives as
    // long as the permutation and is what ValidateHit checks for.
    copy.info = &program.info;
    program.PutPermut(index, module, std::move(copy));
    return &program.info;
}

void SharpReadCounters::Note(const Shader::Info& info) {
    // Direct means the whole descriptor lies within the user data; one that starts inside but runs
    // past the end is counted with the others.
    const auto direct = [](const auto& sharp) {
        return sharp.kind == Shader::SharpFetchKind::Direct &&
               sharp.indices[0] + sharp.NUM_DWORDS <= Shader::Info::NUM_USER_DATA;
    };
    for (const auto& image : info.images) {
        ++(direct(image.sharp) ? images_direct : images_other);
    }
    for (const auto& buffer : info.buffers) {
        ++(direct(buffer.sharp) ? buffers_direct : buffers_other);
    }
    for (const auto& sampler : info.samplers) {
        ++(direct(sampler.sharp) ? samplers_direct : samplers_other);
    }
}

// Finds how many leading flattened words cover the resource reads listed in the Info. A memo
// comparing fewer words could miss a changed descriptor.
u32 UserDataWindow(const Shader::Info& info) {
    u32 window = 0;
    const auto cover = [&window](const auto& sharp) {
        if (sharp.kind == Shader::SharpFetchKind::Direct) {
            // A direct descriptor of 8 words at index 4 needs a window of 12. An assembled one
            // counts the words in its mask: mask 0b101 with indices[0] = 2 and indices[2] = 9
            // needs 10.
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
    for (const u16 location : info.sharp_locations) {
        // Eight words are reserved from each location, so location 16 asks for a window of 24.
        window = std::max<u32>(window, location + 8u);
    }
    return window;
}

bool ProgramCache::GatherMemoWindowOk(Program& program, u32 words) {
    // The first call decides and later calls reuse the verdict. Too many words do not fit the
    // memo, and too few would leave descriptors outside the comparison.
    if (program.gather_verdict == 0) {
        const bool ok = words <= kMaxMemoWords && words >= UserDataWindow(program.info);
        program.gather_verdict = ok ? 1 : 2;
    }
    return program.gather_verdict == 1;
}

// Computed on demand and kept while hash_valid is set, so a change to the stage's runtime info has
// to clear that flag.
u64 ProgramCache::RuntimeHash(Stage& stage) {
    if (stage.hash_valid) {
        return stage.runtime_hash;
    }
    ++counters_.rihash;
    stage.runtime_hash = HashRuntimeInfo(stage.runtime_info);
    stage.hash_valid = true;
    return stage.runtime_hash;
}

// Builds the key in the slot, over the previous one. The order is fixed: bindings, runtime hash,
// then buffers, images, sharp locations and samplers, each list followed by its presence mask, and
// last the vertex attributes. The lists come from the program, so keys are comparable only within
// one program. A false result means no usable key, though the slot's words may already be
// overwritten.
bool ProgramCache::BuildKey(Stage& stage, const Program& program,
                            const Shader::Backend::Bindings& bindings, u64 runtime_hash,
                            bool& changed) {
    const Shader::Info& info = program.info;
    KeyWriter key{stage.slot.key.data(), kMaxKeyWords};
    // Starting bindings of unified 3 and user_data 2 give 0x0000000200000003.
    key.Put(u64{bindings.unified} | (u64{bindings.user_data} << 32));
    key.Put(runtime_hash);

    u64 mask = 0;
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const AmdGpu::Buffer sharp = info.buffers[i].GetSharp(info);
        const bool present = (sharp.words[3] >> 30) == 0 && sharp.NumRecords() != 0;
        // Only the masked bits separate permutations. The low 48 bits and bit 62 are dropped, so
        // 0x0010000012345000 is kept as 0x0010000000000000 and buffers differing only there share
        // a key. An absent buffer contributes zeros whatever its words hold.
        key.Put(present ? Quad(&sharp.words[0]) & 0xBFFF000000000000ull : 0);
        key.Put(present ? Quad(&sharp.words[2]) & 0x007FFFFF00000000ull : 0);
        // The mask tells an absent buffer from a present one whose kept bits are all zero. With
        // buffers 0 and 2 of three present it is 0b101. The & 63 keeps the shift within 64 bits,
        // so buffer 64 shares bit 0.
        mask |= u64{present} << (i & 63);
    }
    key.Put(mask);

    mask = 0;
    for (u32 i = 0; i < info.images.size(); ++i) {
        const AmdGpu::Image sharp = info.images[i].GetSharp(info);
        const u64 q0 = Quad(&sharp.words[0]);
        // An image counts as present when any of its low 38 bits is set. Unlike buffers, its
        // masked words enter the key either way.
        const bool present = (q0 & ((u64{1} << 38) - 1)) != 0;
        key.Put(q0 & 0x3FF0000000000000ull);
        key.Put(Quad(&sharp.words[2]) & 0xF00FFFFF00000000ull);
        mask |= u64{present} << (i & 63);
    }
    key.Put(mask);

    mask = 0;
    const std::span<const u32> words = info.flattened_ud_data;
    for (u32 i = 0; i < info.sharp_locations.size(); ++i) {
        const u32 at = info.sharp_locations[i];
        // Three words are read from the location, so all three must exist; the sum is done in 64
        // bits so that it cannot wrap. A location past the end is keyed as absent.
        const bool readable = u64{at} + 3 <= words.size();
        const bool present = readable && (Quad(&words[at]) & ((u64{1} << 38) - 1)) != 0;
        key.Put(present ? words[at + 2] & 0x0FFFFFFFu : 0);
        mask |= u64{present} << (i & 63);
    }
    key.Put(mask);

    mask = 0;
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        const AmdGpu::Sampler sharp = info.samplers[i].GetSharp(info);
        const u64 q0 = Quad(&sharp.words[0]);
        // Only bits 15 and 20 of a sampler enter the key, so samplers that differ elsewhere share
        // a permutation. Presence looks at all four words.
        key.Put(q0 & 0x108000ull);
        mask |= u64{(q0 | Quad(&sharp.words[2])) != 0} << (i & 63);
    }
    key.Put(mask);

    if (UsesFetch(info)) {
        // The attributes the first permutation with fetch data found; until
        // one exists, the stage has no key.
        const Permutation* first = program.FirstWithFetch();
        if (first == nullptr) {
            return false;
        }
        const u32 reg = info.fetch_shader_sgpr;
        // The register pair enters as one word, or as zero when it would run past the user data.
        key.Put(reg + 1 < info.user_data.size() ? Quad(&info.user_data[reg]) : 0);
        mask = 0;
        const auto& attributes = first->spec.fetch.attributes;
        for (u32 i = 0; i < attributes.size(); ++i) {
            const Shader::Gcn::VertexAttribute& attribute = attributes[i];
            std::array<u32, 2> high{};
            // Reads words 2 and 3 of the attribute's descriptor through guest memory. A failed
            // read or a zero word 2 makes the attribute absent, not the key invalid.
            const bool read = info.ReadDescriptorWords(attribute.sgpr_base,
                                                       attribute.dword_offset + 2u,
                                                       info.guest_memory, high);
            const bool present = read && high[0] != 0;
            const u32 word3 = Shader::AttributeFormatWord(high[1], attribute);
            key.Put(present ? (u64{word3} << 32) & 0x0007FFFF00000000ull : 0);
            mask |= u64{present} << (i & 63);
        }
        key.Put(mask);
    }

    // The length is compared as well, because a shorter key that matches the start of the old one
    // would otherwise look unchanged.
    changed = key.changed || key.count != stage.slot.key_words;
    // An overflowed key is stored with length 0, which no later key can equal since each starts
    // with two words.
    stage.slot.key_words = key.overflow ? 0 : key.count;
    ++counters_.key_builds;
    counters_.inplace_kb += key.count * sizeof(u64);
    return !key.overflow;
}

// Records the chosen permutation in the program, the slot, the stage and the front. With keep_slot
// false the slot's program is null, so its contents are not taken as an answer by the next lookup.
u64 ProgramCache::Settle(SwStage sw, Program& program, u32 index, VkShaderModule module,
                         bool keep_slot, u32 key_words) {
    Stage& stage = stages_[Index(sw)];
    program.cached_module = module;
    program.cached_epoch = epoch_;
    program.last_index = index;
    // The index is mixed in so that permutations of one program get different hashes. For program
    // hash 0x10 and index 2 the sum is 1 + 2 + 0x10000 + 0x9E3779B9 = 0x9E3879BC, and the XOR with
    // 0x10 gives 0x9E3879AC.
    const u64 stage_hash = StageHash(program.info.pgm_hash, index);
    Slot& slot = stage.slot;
    slot.program = keep_slot ? &program : nullptr;
    slot.epoch = epoch_;
    slot.stage_hash = stage_hash;
    slot.module = module;
    slot.index = index;
    slot.key_words = key_words;
    stage.info = &program.info;
    stage.module = module;
    if (sw == SwStage::Vertex) {
        vertex_program_ = program.HasFetch(index) ? VertexProgramRecord{&program, index}
                                                  : VertexProgramRecord{};
    }

    // The front repeats this answer while the memo's inputs stay the same.
    Front& front = fronts_[Index(sw)];
    // The front is switched off first and on again only if the memo belongs to this program, holds
    // exactly kFrontWords words and was taken with the runtime info now in place. The exact count
    // matters because that many words are copied below.
    front.epoch = kNoEpoch;
    if (keep_slot && slot.memo_program == &program && slot.memo_count == kFrontWords &&
        program.info.srt_info.walker_func == 0 &&
        slot.memo_runtime_hash == stage.runtime_hash && stage.hash_valid) {
        front.program_hash = program.info.pgm_hash;
        front.code_address = slot.memo_code;
        front.epoch = epoch_;
        front.bindings = slot.memo_bindings;
        std::copy_n(slot.memo_words.begin(), kFrontWords, front.words.begin());
        front.program = &program;
        front.module = module;
        front.stage_hash = stage_hash;
    }
    return stage_hash;
}

u64 ProgramCache::FinishHit(SwStage sw, Program& program, u32 index, VkShaderModule module,
                            bool keep_slot, u32 key_words, Shader::Backend::Bindings& bindings) {
    // Nothing is translated on a hit, so the counters move by the program's cached advance. The
    // next stage then starts from the same bindings as after a compile.
    bindings.unified += program.binding_advance.unified;
    bindings.user_data += program.binding_advance.user_data;
    return Settle(sw, program, index, module, keep_slot, key_words);
}

bool ProgramCache::GetProgramTiers(Shader::HwStage hw, SwStage sw,
                                   const Shader::ShaderParams& params,
                                   Shader::Backend::Bindings& bindings, std::string* error,
                                   u64& stage_hash) {
    const std::optional<u64> found = LookUpTiers(hw, sw, params, bindings, error);
    // The hash is 0 on failure; the returned flag is what tells success.
    stage_hash = found.value_or(0);
    return found.has_value();
}

std::optional<u64> ProgramCache::LookUpTiers(Shader::HwStage hw, SwStage sw,
                                             const Shader::ShaderParams& params,
                                             Shader::Backend::Bindings& bindings,
                                             std::string* error) {
    Stage& stage = stages_[Index(sw)];
    // Switched off before anything can fail, so a failed lookup cannot leave the previous answer
    // in the front.
    fronts_[Index(sw)].epoch = kNoEpoch;
    ProgramIdentity::Entry& working = identity_.Working(sw);
    Program* program = nullptr;
    // The stage's identity entry remembers its last program, which saves the map probe while the
    // same shader stays bound.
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

    // A fingerprint of 0 tells the slow path that there is no key, so it files nothing in the ring
    // or table. Tessellation stages take this way each time, and a program without permutations
    // has nothing to match yet.
    if (program->permutations.empty() || IsTessellation(sw)) {
        return ResolvePermutationSlow(hw, sw, params, bindings, *program, 0, 0, error);
    }
    const u64 runtime_hash = RuntimeHash(stage);
    Slot& slot = stage.slot;
    const bool slot_current = slot.program == program && slot.epoch == epoch_;
    const std::span<const u32> words = info.flattened_ud_data;
    const u32 word_count = static_cast<u32>(words.size());
    // The cheapest answer: if code address, runtime hash, bindings and all flattened words repeat,
    // the slot's permutation is returned without building a key. The counts are compared first, so
    // std::equal stays within the recorded words. Validation skips this tier so that the key is
    // built and checked on each lookup.
    if (!validate_ && slot_current && slot.memo_program == program) {
        ++counters_.probes;
        if (slot.memo_count == word_count && slot.memo_code == params.code_address &&
            slot.memo_runtime_hash == runtime_hash && slot.memo_bindings == bindings &&
            std::equal(words.begin(), words.end(), slot.memo_words.begin())) {
            ++counters_.hits;
            ++counters_.slot;
            return FinishHit(sw, *program, slot.index, slot.module, true, slot.key_words,
                             bindings);
        }
    }
    // Saved because BuildKey stores the new length in the slot.
    const u32 previous_words = slot.key_words;
    if (validate_) {
        previous_key_.assign(slot.key.begin(), slot.key.begin() + previous_words);
    }
    bool changed = true;
    if (!BuildKey(stage, *program, bindings, runtime_hash, changed)) {
        // The key in the slot may be half rewritten and no longer describes its program, so the
        // slot must not count as current.
        slot.program = nullptr;
        return ResolvePermutationSlow(hw, sw, params, bindings, *program, 0, 0, error);
    }
    const u32 key_words = slot.key_words;
    if (validate_) {
        // The in-place build's change flag against a plain comparison.
        const bool differs =
            !std::equal(previous_key_.begin(), previous_key_.end(), slot.key.begin(),
                        slot.key.begin() + key_words);
        counters_.fusedmiss += differs != changed ? 1 : 0;
    }
    slot.memo_program = nullptr;
    // Programs with a fetch subroutine get no memo: their key also depends on descriptors read
    // from guest memory, which can change while the flattened words stay equal.
    if (!validate_ && !UsesFetch(info) && GatherMemoWindowOk(*program, word_count)) {
        slot.memo_program = program;
        slot.memo_count = word_count;
        slot.memo_code = params.code_address;
        slot.memo_runtime_hash = runtime_hash;
        slot.memo_bindings = bindings;
        std::copy(words.begin(), words.end(), slot.memo_words.begin());
        ++counters_.recs;
    }
    // The masked key is the same as last time even though the raw words may differ, for instance
    // by a buffer address alone.
    if (slot_current && previous_words == key_words && !changed) {
        ++counters_.slot;
        if (validate_) {
            ValidateHit(stage, *program, slot.index, bindings);
        }
        return FinishHit(sw, *program, slot.index, slot.module, true, key_words, bindings);
    }
    // The memo already describes the new inputs, while the slot's index is still the old one.
    // Clearing the program keeps the two from being paired if the lookup fails; Settle sets it
    // again.
    slot.program = nullptr;
    u64 fingerprint = XXH3_64bits(slot.key.data(), key_words * sizeof(u64));
    // Zero is reserved for "no key" and is also what empty ring and table entries hold, so a hash
    // of 0 becomes 1.
    fingerprint = fingerprint == 0 ? 1 : fingerprint;

    std::optional<u32> index;
    VkShaderModule module = VK_NULL_HANDLE;
    if (fingerprint == program->last_fingerprint &&
        program->last_fingerprint_index < program->permutations.size()) {
        ++counters_.mru;
        index = program->last_fingerprint_index;
        // A module cached in an older epoch may have been replaced since; the permutation itself
        // names the current one.
        module = program->cached_epoch == epoch_ ? program->cached_module
                                                 : program->permutations[*index].module;
    } else if ((index = program->RingFind(fingerprint, epoch_))) {
        ++counters_.front;
        module = program->permutations[*index].module;
    } else if ((index = program->TableFind(fingerprint))) {
        ++counters_.table;
        module = program->permutations[*index].module;
        // The table stores indices without an epoch, so it still answers after the ring has been
        // restarted. Its hit is copied into the ring with the current module.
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
    return FinishHit(sw, *program, *index, module, true, key_words, bindings);
}

// A check only: a mismatch is counted and logged, and the lookup's answer stands.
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

std::optional<VkShaderModule> ProgramCache::CompilePermutation(Shader::Info& info, SwStage sw,
                                                               const Shader::ShaderParams& params,
                                                               u32 index,
                                                               Shader::Backend::Bindings& bindings,
                                                               std::string* error,
                                                               std::string& refusal) {
    std::vector<u32> code(params.code_words);
    // The guest code is copied before translation. This failure leaves the refusal empty, so it is
    // not remembered and a later draw tries again.
    if (!memory_.ReadCode(params.code_address,
                      std::span{reinterpret_cast<u8*>(code.data()), code.size() * 4})) {
        return Fail(error, "shader code at an unmapped address");
    }
    const Shader::RuntimeInfo runtime = stages_[Index(sw)].runtime_info;
    const Shader::Backend::Bindings start = bindings;
    ++counters_.compiles;
    CompileResult result = compile_(info, runtime, code, index, bindings);
    if (!result.error.empty()) {
        // The callback may already have moved the counters, so the starting values are put back
        // before failing.
        bindings = start;
        if (!result.may_pass) {
            // Copied before the error is moved out below. Only errors that cannot pass on a later
            // try are reported as refusals to remember.
            refusal = result.error;
        }
        return Fail(error, std::move(result.error));
    }
    return result.module;
}

// Looks for a permutation by its full specialization and compiles one if none fits. Reached
// without a usable key, or with a fingerprint that no shortcut knows and that is filed afterwards.
std::optional<u64> ProgramCache::ResolvePermutationSlow(Shader::HwStage hw, SwStage sw,
                                                        const Shader::ShaderParams& params,
                                                        Shader::Backend::Bindings& bindings,
                                                        Program& program, u64 fingerprint,
                                                        u32 key_words, std::string* error) {
    Stage& stage = stages_[Index(sw)];
    if (!scratch_.Rebuild(program.info, stage.runtime_info, bindings, error)) {
        return Fail(error);
    }
    scratch_.ComputeSig();

    std::optional<u32> found;
    // The map is keyed by half of the signature, so the full pair is compared before its index is
    // believed.
    if (const auto it = program.signature_map.find(scratch_.signature[0]);
        it != program.signature_map.end() &&
        program.permutations[it->second].spec.signature == scratch_.signature) {
        found = it->second;
        ++counters_.signature_hits;
    } else {
        // Two separate passes, so an equal signature anywhere in the list wins over an earlier
        // permutation that merely matches. Indices kept free are skipped in both.
        for (u32 i = 0; i < program.permutations.size() && !found; ++i) {
            const Permutation& permutation = program.permutations[i];
            if (permutation.Present() && permutation.spec.signature == scratch_.signature) {
                found = i;
            }
        }
        for (u32 i = 0; i < program.permutations.size() && !found; ++i) {
            const Permutation& permutation = program.permutations[i];
            if (permutation.Present() && scratch_.Matches(permutation.spec)) {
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
        bindings.unified += program.binding_advance.unified;
        bindings.user_data += program.binding_advance.user_data;
    } else if (const std::string* reason = program.FindRefusal(scratch_.signature)) {
        // Refused before for the same specialization: the same answer.
        return Fail(error, *reason);
    } else {
        // New permutations go after the last index, never into one kept free. The compile callback
        // receives this index, so it has to be the one AddPermut will assign.
        index = static_cast<u32>(program.permutations.size());
        // A fresh record for the translation; the program keeps the first
        // permutation's resource lists, which the same code always yields.
        Shader::Info fresh{hw, sw, params.hash, params.code_address, params.user_data};
        fresh.guest_memory = program.info.guest_memory;
        std::string refusal;
        const auto compiled = CompilePermutation(fresh, sw, params, index, bindings, error, refusal);
        if (!compiled) {
            if (!refusal.empty()) {
                program.NoteRefusal(scratch_.signature, std::move(refusal));
            }
            return std::nullopt;
        }
        module = *compiled;
        // A copy, because the sink below still reads the scratch specialization.
        program.AddPermut(module, Shader::StageSpecialization{scratch_});
        // The sink hears only of permutations compiled here or in CreateProgramSlow; installed
        // ones do not pass through it.
        if (permutation_sink_) {
            permutation_sink_(program.info, scratch_, StageHash(program.info.pgm_hash, index), index);
        }
    }

    // Filing the fingerprint lets the next lookup with this key stop at a shortcut instead of
    // rebuilding the specialization.
    if (fingerprint != 0) {
        program.TableInsert(fingerprint, index);
        program.RingInsert(fingerprint, module, index, epoch_);
        program.last_fingerprint = fingerprint;
        program.last_fingerprint_index = index;
        ++counters_.rebuild;
    }
    return Settle(sw, program, index, module, fingerprint != 0, key_words);
}

std::optional<u64> ProgramCache::CreateProgramSlow(Shader::HwStage hw, SwStage sw,
                                                   const Shader::ShaderParams& params,
                                                   Shader::Backend::Bindings& bindings,
                                                   std::string* error) {
    // Compiling moves the counters, while the specialization below must describe the bindings the
    // translation began with.
    const Shader::Backend::Bindings start = bindings;
    if (std::optional<std::string> known = KnownRefusal(sw, params, start)) {
        return Fail(error, std::move(*known));
    }
    auto program = std::make_unique<Program>(hw, sw, params);
    program->info.guest_memory = &memory_;
    std::string refusal;
    const auto module = CompilePermutation(program->info, sw, params, 0, bindings, error, refusal);
    if (!module) {
        if (!refusal.empty()) {
            // The translation stopped early, so the Info is kept as partial: failing to rebuild
            // its specialization later proves nothing.
            RememberRefusal(std::move(program), false, sw, params, start, std::move(refusal));
        }
        return std::nullopt;
    }
    Shader::StageSpecialization spec;
    std::string why;
    if (!spec.Rebuild(program->info, stages_[Index(sw)].runtime_info, start, &why)) {
        bindings = start;
        if (retire_hook_) {
            // The module compiled, but without a specialization no permutation can hold it, so it
            // is handed to the retire hook.
            retire_hook_(*module);
        }
        RememberRefusal(std::move(program), true, sw, params, start, {});
        return Fail(error, std::move(why));
    }
    // The program is about to enter programs_, which is searched first, so its refusal entry is no
    // longer needed.
    refused_.erase(params.hash);
    spec.ComputeSig();
    // Called before AddPermut, which moves the specialization away.
    if (permutation_sink_) {
        permutation_sink_(program->info, spec, StageHash(params.hash, 0), 0);
    }
    program->AddPermut(*module, std::move(spec));
    AdvanceBindings(program->info, program->binding_advance);
    sharp_reads_.Note(program->info);

    // The map holds the program by pointer, so this address stays valid for the identity entry and
    // the slots when the map grows.
    Program& stored = *programs_.emplace(params.hash, std::move(program)).first.value();
    ProgramIdentity::Entry& working = identity_.Working(sw);
    working.program = &stored;
    working.program_hash = params.hash;
    // No key was built on this path, so the slot is not kept. The next lookup builds one, finds
    // this permutation by its signature and files the fingerprint then.
    return Settle(sw, stored, 0, *module, false, 0);
}

} // namespace Vulkan
