/*
 * Builds the records a shader translation needs, runs the driver over machine words or assembled
 * source, and turns the results into text that tests can compare. TranslateSource assembles and
 * passes its words to TranslateWords, which captures stderr around the driver and splits it into
 * the log that CountLines searches. Pools and records belong to the caller, so the failure flag in
 * records.info can still be read after the run.
 */
#include "translation_fixture.h"

#include <sstream>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/ir/dump.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu_fault_chain/gpu_fault_chain.h"
#include "shader_ir/dump_normalizer.h"
#include "shader_ir/emission_listing.h"

namespace Shader::Testing {

namespace {

std::vector<u32> NumberedUserData() {
    std::vector<u32> data(Info::NUM_USER_DATA);
    for (u32 i = 0; i < data.size(); ++i) {
        data[i] = 0x100 + i;
    }
    return data;
}

} // namespace

// Members are initialised in declaration order, so user_data must stay declared ahead of info,
// which is built from it.
ShaderRecords::ShaderRecords(SwStage l_stage, HwStage hw_stage)
    : user_data{NumberedUserData()}, info{hw_stage, l_stage, 0xC0FFEE, 0, user_data},
      runtime{l_stage, hw_stage} {
    profile.supports_fp64 = true;
}

size_t TranslationRun::CountLines(std::string_view text) const {
    size_t count = 0;
    for (const std::string& line : log) {
        // A line counts once however often it contains the text.
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

TranslationRun TranslateWords(std::span<const u32> code, Pools& pools, ShaderRecords& records) {
    // Gather routines run during translation and may load through bad pointers.
    ks::test::InstallGpuFaultChain();
    ::testing::internal::CaptureStderr();
    // Translation has to sit between the capture calls; anything logged outside them would be lost
    // to run.log.
    TranslationRun run{
        TranslateProgram(code, pools, records.info, records.runtime, records.profile), {}};
    std::istringstream lines{::testing::internal::GetCapturedStderr()};
    for (std::string line; std::getline(lines, line);) {
        run.log.push_back(line);
    }
    return run;
}

TranslationRun TranslateSource(std::string_view source, Pools& pools, ShaderRecords& records) {
    const std::vector<u32> code = Gcn::Testing::Assemble(source);
    return TranslateWords(code, pools, records);
}

std::string ProgramText(const IR::Program& program) {
    const IR::ProgramText text = IR::DumpProgramText(program);
    return IR::Testing::NormalizeAddresses(text.ir + text.asl);
}

std::string ExpressionText(const IR::Value& value, const IR::Block& block) {
    if (value.TryInst() == nullptr) {
        return IR::Testing::ListValue(value, block);
    }
    const IR::Inst& inst = *value.Inst();
    const IR::Opcode op = inst.GetOpcode();
    // Both cast directions vanish at any depth, so BitCastU32F32 of a vector register read prints
    // just the register.
    if (op == IR::Opcode::BitCastU32F32 || op == IR::Opcode::BitCastF32U32) {
        return ExpressionText(inst.Arg(0), block);
    }
    if (op == IR::Opcode::GetVectorRegister) {
        return fmt::format("{}", inst.Arg(0).VectorReg());
    }
    if (op == IR::Opcode::GetScalarRegister) {
        return fmt::format("{}", inst.Arg(0).ScalarReg());
    }
    // Arguments expand recursively, giving nested text such as Op(a, Op(b, c)).
    std::string text = fmt::format("{}(", op);
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        text += (i == 0 ? "" : ", ") + ExpressionText(inst.Arg(i), block);
    }
    return text + ")";
}

} // namespace Shader::Testing
