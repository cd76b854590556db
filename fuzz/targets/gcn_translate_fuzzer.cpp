// GCN machine code through the decoder, the control-flow graph and the whole
// translation for one stage. The first byte picks the stage; the rest are the
// code's words. A shader that cannot be translated is a normal outcome.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/shader_recompiler/recompiler.h"

namespace {
constexpr size_t kMaxInput = 16 * 1024;

struct StagePair {
    Shader::SwStage logical;
    Shader::HwStage hardware;
};
constexpr StagePair kStages[] = {
    {Shader::SwStage::Vertex, Shader::HwStage::Vertex},
    {Shader::SwStage::Fragment, Shader::HwStage::Fragment},
    {Shader::SwStage::Compute, Shader::HwStage::Compute},
    {Shader::SwStage::Geometry, Shader::HwStage::Geometry},
    {Shader::SwStage::Vertex, Shader::HwStage::Export},
    {Shader::SwStage::Vertex, Shader::HwStage::Local},
    {Shader::SwStage::TessellationControl, Shader::HwStage::Hull},
    {Shader::SwStage::TessellationEval, Shader::HwStage::Vertex},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput || size < 1) return -1;
    const StagePair stage = kStages[data[0] % std::size(kStages)];
    std::vector<u32> code((size - 1) / 4);
    if (!code.empty()) std::memcpy(code.data(), data + 1, code.size() * 4);
    std::vector<u32> user_data(Shader::Info::NUM_USER_DATA);
    for (size_t i = 0; i < user_data.size(); ++i) user_data[i] = static_cast<u32>(0x100 + i);
    Shader::Info info{stage.hardware, stage.logical, 0xF022, 0, user_data};
    Shader::RuntimeInfo runtime{stage.logical, stage.hardware};
    Shader::Profile profile;
    profile.supports_fp64 = true;
    static Shader::Pools pools;
    (void)Shader::TranslateProgram(code, pools, info, runtime, profile);
    return 0;
}
