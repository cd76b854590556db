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
    if (run.program) { for (auto* b : run.program->blocks) std::cout << "size " << b->size() << "\n"; auto t = IR::DumpProgramText(*run.program); std::cout << t.ir; }
}
}
