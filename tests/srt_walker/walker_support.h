#pragma once

// Shared pieces of the gather-routine tests: descriptions written by hand,
// the routine's code as Intel-syntax lines, and a run over host tables.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shader_recompiler/srt_walker/walk_description.h"

namespace Shader::Srt::Testing {

inline std::vector<std::string> Disassemble(const WalkerRoutine& routine) {
    std::vector<std::string> lines;
    std::istringstream text{DisassembleWalker(routine)};
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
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
