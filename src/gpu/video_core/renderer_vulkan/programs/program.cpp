/*
 * Stores the permutations of one program and answers which index belongs to a signature or key
 * fingerprint. Permutations are filed by PutPermut, while the ring and the table are filled by the
 * caller once it has resolved a fingerprint. The ring is tied to an epoch because it holds
 * modules; the table holds indices alone and outlives epochs.
 */
#include "gpu/video_core/renderer_vulkan/programs/program.h"

namespace Vulkan {

Program::Program(Shader::HwStage hw, Shader::SwStage sw, const Shader::ShaderParams& params)
    : info(hw, sw, params.hash, params.code_address, params.user_data) {}

u32 Program::AddPermut(VkShaderModule module, Shader::StageSpecialization&& spec) {
    const u32 index = static_cast<u32>(permutations.size());
    PutPermut(index, module, std::move(spec));
    return index;
}

void Program::PutPermut(u32 index, VkShaderModule module, Shader::StageSpecialization&& spec) {
    // Read now, because the specialization is moved away below.
    const u64 signature = spec.signature[0];
    if (spec.has_fetch && index < 64) {
        fetch_mask |= u64{1} << index;
    }
    // Putting index 5 into a list of two leaves 2, 3 and 4 with a null module, so Present() is
    // false for them.
    if (index >= permutations.size()) {
        permutations.resize(index + 1);
    }
    permutations[index] = Permutation{module, std::move(spec)};
    if (signature != 0) {
        signature_map.emplace(signature, index);
    }
}

std::optional<u32> Program::RingFind(u64 fingerprint, u64 epoch) const {
    if (ring.epoch != epoch) {
        return std::nullopt;
    }
    for (u32 i = 0; i < kRingEntries; ++i) {
        // The bounds check keeps an index that names no permutation from being returned.
        if (ring.fingerprints[i] == fingerprint && ring.indices[i] < permutations.size()) {
            return ring.indices[i];
        }
    }
    return std::nullopt;
}

void Program::RingInsert(u64 fingerprint, VkShaderModule module, u32 index, u64 epoch) {
    if (ring.epoch != epoch) {
        ring = Ring{};
        ring.epoch = epoch;
    }
    ring.fingerprints[ring.next] = fingerprint;
    ring.modules[ring.next] = module;
    ring.indices[ring.next] = index;
    ring.next = (ring.next + 1) % kRingEntries;
}

const std::string* Program::FindRefusal(const std::array<u64, 2>& signature) const {
    for (const Refusal& refusal : refusals) {
        if (refusal.signature == signature) {
            return &refusal.reason;
        }
    }
    return nullptr;
}

void Program::NoteRefusal(const std::array<u64, 2>& signature, std::string reason) {
    if (refusals.size() < kMaxRefusals && FindRefusal(signature) == nullptr) {
        refusals.push_back({signature, std::move(reason)});
    }
}

std::optional<u32> Program::TableFind(u64 fingerprint) const {
    if (!table) {
        return std::nullopt;
    }
    // The low 12 bits pick the entry, so 0x12345 lands at 0x345. Fingerprints sharing those bits
    // displace each other, hence the full comparison.
    const FingerprintEntry& entry = table[fingerprint & (kTableEntries - 1)];
    if (entry.fingerprint == fingerprint && entry.index < permutations.size()) {
        return static_cast<u32>(entry.index);
    }
    return std::nullopt;
}

void Program::TableInsert(u64 fingerprint, u32 index) {
    if (!table) {
        table = std::make_unique<FingerprintEntry[]>(kTableEntries);
    }
    table[fingerprint & (kTableEntries - 1)] = {fingerprint, index};
}

} // namespace Vulkan
