#pragma once

// What the translation tests share: the records of one shader (description,
// run-time record, profile), translation of assembled code through the
// driver, captured log lines, and the normalised text of a program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader::Testing {

/// The records of one shader of a stage; user data 0x100 + i in register i.
struct ShaderRecords {
    ShaderRecords(SwStage l_stage, HwStage hw_stage);

    std::vector<u32> user_data;
    Info info;
    RuntimeInfo runtime;
    Profile profile;
};

/// The run of one translation: its program (none on failure) and the log
/// lines it wrote.
struct TranslationRun {
    std::optional<IR::Program> program;
    std::vector<std::string> log;

    /// Log lines containing `text`.
    size_t CountLines(std::string_view text) const;
};

TranslationRun TranslateWords(std::span<const u32> code, Pools& pools, ShaderRecords& records);
/// Assembles `source` (with LLVM's assembler) and translates it.
TranslationRun TranslateSource(std::string_view source, Pools& pools, ShaderRecords& records);

/// The program's blocks and syntax list as the dumps print them, addresses
/// normalised.
std::string ProgramText(const IR::Program& program);

/// A value as the expression computing it; bit casts are transparent and
/// register reads print as their register.
std::string ExpressionText(const IR::Value& value, const IR::Block& block);

/// Skips the test when LLVM's assembler is missing.
#define KS_REQUIRE_ASSEMBLER()                                                                     \
    do {                                                                                           \
        if (!::Shader::Gcn::Testing::AssemblerAvailable()) {                                       \
            GTEST_SKIP() << "llvm-mc not found";                                                   \
        }                                                                                          \
    } while (0)

} // namespace Shader::Testing
