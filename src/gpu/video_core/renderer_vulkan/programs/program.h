// One guest shader program and its compiled permutations. The program's
// Info comes first, so a program pointer is also its Info pointer. Beside
// the permutations it keeps the lookup shortcuts of its fingerprints: the
// last fingerprint, a 16-entry ring restarted with every pipeline epoch, a
// direct-mapped table of 4096 fingerprints and the signature map, and the
// specializations its translation was refused for.
#pragma once

#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>
#include <vulkan/vulkan_core.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/programs/shader_params.h"
#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"

namespace Vulkan {

inline constexpr u32 kNoPermutation = ~0u;

/// The stage hash of permutation `index` of the program with hash `hash`:
/// what the pipeline keys carry.
constexpr u64 StageHash(u64 hash, u32 index) {
    return hash ^ ((hash >> 4) + index + (hash << 12) + 0x9E3779B9ull);
}

struct Permutation {
    VkShaderModule module = VK_NULL_HANDLE;
    Shader::StageSpecialization spec;

    /// False for an index kept free for a stored permutation not read back
    /// (never matched, never compiled into).
    bool Present() const {
        return module != VK_NULL_HANDLE;
    }
};

struct alignas(64) Program {
    static constexpr u32 kTableEntries = 4096;
    static constexpr u32 kRingEntries = 16;

    struct FingerprintEntry {
        u64 fingerprint = 0;
        u64 index = kNoPermutation;
    };
    /// A translation refused for one specialization (by its signature).
    struct Refusal {
        std::array<u64, 2> signature{};
        std::string reason;
    };
    static constexpr u32 kMaxRefusals = 64;
    struct Ring {
        std::array<u64, kRingEntries> fingerprints{};
        std::array<VkShaderModule, kRingEntries> modules{};
        std::array<u32, kRingEntries> indices{};
        u64 epoch = ~0ull;
        u32 next = 0;
    };

    Shader::Info info;
    boost::container::small_vector<Permutation, 8> permutations;
    u32 last_index = 0;
    /// How far the binding counters advance past this program's resources.
    Shader::Backend::Bindings binding_advance{};
    /// Whether the gather memo may serve this program: 0 unknown, 1 yes, 2 no.
    u8 gather_verdict = 0;
    /// Bit i: permutation i (below 64) carries fetch-subroutine data.
    u64 fetch_mask = 0;
    tsl::robin_map<u64, u32> signature_map;
    u64 last_fingerprint = 0;
    u32 last_fingerprint_index = kNoPermutation;
    VkShaderModule cached_module = VK_NULL_HANDLE;
    u64 cached_epoch = ~0ull;
    std::unique_ptr<FingerprintEntry[]> table;
    Ring ring;
    /// Refused specializations, at most kMaxRefusals (past that a refusal is
    /// not remembered and its inputs are translated again).
    std::vector<Refusal> refusals;

    Program(Shader::HwStage hw, Shader::SwStage sw, const Shader::ShaderParams& params);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// Appends a permutation and indexes its signature; returns its index.
    u32 AddPermut(VkShaderModule module, Shader::StageSpecialization&& spec);
    /// Puts a permutation at `index`, keeping the indices before it that
    /// have none free.
    void PutPermut(u32 index, VkShaderModule module, Shader::StageSpecialization&& spec);

    bool HasFetch(u32 index) const {
        return index < 64 && ((fetch_mask >> index) & 1) != 0;
    }
    /// The first permutation with fetch-subroutine data, if any.
    const Permutation* FirstWithFetch() const {
        return fetch_mask == 0 ? nullptr : &permutations[std::countr_zero(fetch_mask)];
    }

    /// The ring's index for `fingerprint` while the ring belongs to `epoch`.
    std::optional<u32> RingFind(u64 fingerprint, u64 epoch) const;
    /// Puts a fingerprint at the ring's next position, restarting the ring
    /// (zeroed) when it belongs to an older epoch.
    void RingInsert(u64 fingerprint, VkShaderModule module, u32 index, u64 epoch);
    /// Why the specialization with `signature` was refused; null when it was not.
    const std::string* FindRefusal(const std::array<u64, 2>& signature) const;
    void NoteRefusal(const std::array<u64, 2>& signature, std::string reason);

    /// The table's index for `fingerprint`.
    std::optional<u32> TableFind(u64 fingerprint) const;
    void TableInsert(u64 fingerprint, u32 index);
};

} // namespace Vulkan
