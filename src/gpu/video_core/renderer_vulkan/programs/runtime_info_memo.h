// Fragment, vertex and compute run-time records memoised on a snapshot of
// exactly the registers they are built from. Two entries per logical stage,
// so two alternating states (two render passes) both stay memoised.
#pragma once

#include <array>
#include <span>

#include "gpu/video_core/renderer_vulkan/programs/runtime_info_builder.h"

namespace Vulkan {

inline constexpr u32 kMaxSnapshotWords = 96;

/// The words a stage's record is built from; 0 for stages without a memo.
u32 SnapshotRuntimeInputs(Shader::HwStage hw, const RuntimeInputs& in,
                          std::span<u32, kMaxSnapshotWords> out);

class RuntimeInfoMemo {
public:
    struct Counters {
        u64 hits = 0;
        u64 misses = 0;
        u64 restores = 0;
    };

    /// Fills `info` from a matching entry or by building it (then memoised).
    bool Get(Shader::HwStage hw, Shader::SwStage sw, const RuntimeInputs& in,
             Shader::RuntimeInfo& info, std::string* error);

    const Counters& counters() const {
        return counters_;
    }
    Counters& counters() {
        return counters_;
    }

private:
    struct Entry {
        std::array<u32, kMaxSnapshotWords> words{};
        u32 count = 0;
        Shader::HwStage hw{};
        bool valid = false;
        Shader::RuntimeInfo info{};
    };
    struct StageEntries {
        std::array<Entry, 2> entries{};
        u32 current = 0;
    };

    std::array<StageEntries, Shader::NUM_SW_STAGES> stages_{};
    Counters counters_{};
};

} // namespace Vulkan
