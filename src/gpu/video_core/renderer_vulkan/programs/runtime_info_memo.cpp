/*
 * Caches run-time records so that an unchanged state skips BuildRuntimeInfo. Get collects the
 * stage's inputs as a flat word list through SnapshotRuntimeInputs, compares it with two entries
 * kept per logical stage, and on a miss builds the record and stores it over the entry not used
 * last. Entries and counters change without a lock, so calls on one memo must not overlap.
 */
#include "gpu/video_core/renderer_vulkan/programs/runtime_info_memo.h"

#include <algorithm>
#include <cstring>

namespace Vulkan {

namespace {

using Shader::HwStage;

struct Snapshot {
    std::span<u32, kMaxSnapshotWords> out;
    u32 count = 0;

    // There is no bounds check. The longest list is the fragment one: 6 + 1 + 6 + 16 + up to 32
    // inputs = 61 words, within the 96 available. Recount when adding inputs.
    void Put(u32 word) {
        out[count++] = word;
    }
};

} // namespace

u32 SnapshotRuntimeInputs(HwStage hw, const RuntimeInputs& in,
                          std::span<u32, kMaxSnapshotWords> out) {
    Snapshot s{out};
    if (hw == HwStage::Compute) {
        const auto& words = in.compute->words;
        s.Put(words[kComputeRsrc1Word]);
        s.Put(words[kComputeRsrc2Word]);
        for (u32 i = 0; i < 3; ++i) {
            s.Put(words[kComputeNumThreadWord + i]);
        }
        return s.count;
    }
    const AmdGpu::Regs& r = *in.regs;
    const u32 base = ProgramRegisterBase(hw);
    if (hw == HwStage::Fragment) {
        // Clamped as in FillFragment. Storing this count rather than the register keeps its other
        // bits from causing misses.
        const u32 inputs = std::min(r[StageReg::PsInControl] & 0x3F, 32u);
        for (const u32 reg : {base + 2, base + 3, StageReg::PsInputEna, StageReg::PsInputAddr,
                              StageReg::PsFrontFace, StageReg::AaConfig}) {
            s.Put(r[reg]);
        }
        s.Put(inputs);
        // The last three registers do not describe the fragment stage itself; they feed
        // ClipDistanceEmulation, which sets one of its flags.
        for (const u32 reg : {StageReg::ShaderZFormat, StageReg::DbShaderControl,
                              StageReg::BlendControl0, StageReg::ClipControl,
                              StageReg::StagesEnable, StageReg::VsOutControl}) {
            s.Put(r[reg]);
        }
        std::array<u32, 16> targets{};
        std::memcpy(targets.data(), in.color_buffers.data(), sizeof(targets));
        for (const u32 word : targets) {
            s.Put(word);
        }
        for (u32 i = 0; i < inputs; ++i) {
            s.Put(r[StageReg::PsInputCntl0 + i]);
        }
        return s.count;
    }
    if (hw == HwStage::Vertex) {
        for (const u32 reg : {base + 2, base + 3, StageReg::ClipControl, StageReg::StepRate0,
                              StageReg::StepRate1, StageReg::VsOutControl,
                              AmdGpu::Reg::VgtPrimitiveType, StageReg::TfParam}) {
            s.Put(r[reg]);
        }
        // Two 16-bit values share a word: base vertex 3 and start instance 2 give 0x00020003.
        s.Put(in.base_vertex_location | (u32{in.start_instance_location} << 16));
        s.Put(u32{in.indirect_draw} | (u32{in.supports_depth_clip_control} << 1));
        return s.count;
    }
    // Geometry and local records also draw on guest memory or the hull program, which a register
    // snapshot cannot capture, so they are rebuilt on every call.
    return 0;
}

bool RuntimeInfoMemo::Get(HwStage hw, Shader::SwStage sw, const RuntimeInputs& in,
                          Shader::RuntimeInfo& info, std::string* error) {
    std::array<u32, kMaxSnapshotWords> words{};
    const u32 count = SnapshotRuntimeInputs(hw, in, words);
    if (count == 0) {
        return BuildRuntimeInfo(hw, sw, in, info, error);
    }
    StageEntries& stage = stages_[static_cast<u32>(sw)];
    const auto matches = [&](const Entry& e) {
        return e.valid && e.hw == hw && e.count == count &&
               std::equal(words.begin(), words.begin() + count, e.words.begin());
    };
    // The current entry is tried first, then the other. If states A and B alternate, each misses
    // once, and from then on every switch is a hit that also counts as a restore.
    for (u32 probe = 0; probe < 2; ++probe) {
        const u32 index = probe == 0 ? stage.current : 1 - stage.current;
        if (matches(stage.entries[index])) {
            if (index != stage.current) {
                stage.current = index;
                ++counters_.restores;
            }
            info = stage.entries[index].info;
            ++counters_.hits;
            return true;
        }
    }
    // A failed build is neither stored nor counted, so the next call with the same state tries
    // again.
    if (!BuildRuntimeInfo(hw, sw, in, info, error)) {
        return false;
    }
    const u32 target = 1 - stage.current;
    Entry& entry = stage.entries[target];
    entry.words = words;
    entry.count = count;
    entry.hw = hw;
    entry.valid = true;
    entry.info = info;
    stage.current = target;
    ++counters_.misses;
    return true;
}

} // namespace Vulkan
