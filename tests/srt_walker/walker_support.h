#pragma once

// Shared pieces of the gather-routine tests: descriptions written by hand,
// the routine's code as Intel-syntax lines, and a run over host tables.

#include <cstdint>
#include <string>
#include <vector>

#include <Zydis/Zydis.h>

#include "gpu/common/decoder.h"
#include "gpu/common/singleton.h"
#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shader_recompiler/srt_walker/walk_description.h"

namespace Shader::Srt::Testing {

inline std::vector<std::string> Disassemble(const WalkerRoutine& routine) {
    std::vector<std::string> lines;
    auto& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    for (u64 at = routine.address; at < routine.address + routine.code_size;) {
        ZydisDecodedInstruction inst;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(inst, ops, reinterpret_cast<const void*>(at)))) {
            break;
        }
        lines.push_back(decoder.disassembleInst(inst, ops, at));
        at += inst.length;
    }
    return lines;
}

/// 64-bit guest pointer as two user-data / table words.
inline void PutPointer(std::vector<u32>& words, size_t at, const void* pointer) {
    const auto value = reinterpret_cast<std::uint64_t>(pointer);
    words[at] = static_cast<u32>(value);
    words[at + 1] = static_cast<u32>(value >> 32);
}

} // namespace Shader::Srt::Testing
