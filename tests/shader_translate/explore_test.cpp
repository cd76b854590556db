/*
 * Translates the shader source held in the SRC environment variable as a compute shader and prints
 * its log and resulting program, skipping when SRC is unset.
 */
#include "translation_fixture.h"
#include "gcn_asm/gcn_assembler.h"
#include <cstdlib>
#include <iostream>
#include "gpu/shader_recompiler/ir/dump.h"
namespace Shader::Testing {
TEST(Explore, Print) {
    const char* src = std::getenv("SRC");
    if (!src) GTEST_SKIP();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    auto run = TranslateSource(src, pools, records);
    for (auto& l : run.log) std::cout << "LOG " << l << "\n";
    if (run.program) std::cout << ProgramText(*run.program);
}
}
