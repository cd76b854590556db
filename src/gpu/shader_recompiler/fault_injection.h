#pragma once

// A hook through which a test injects a fault (a failed check, a library
// exception) at each step of one shader's compile, to see that the step's
// failures end only that shader. Unset in the programs: each step then pays
// one load and a compare.
//
//   Shader::compile_fault_hook = [](Shader::CompileStep step) {
//       if (step == Shader::CompileStep::Emit) throw std::out_of_range{"..."};
//   };

#include <cstdint>

namespace Shader {

enum class CompileStep : std::uint8_t {
    Translate,          ///< each guest instruction's translation
    Passes,             ///< the IR passes, before the first one
    ResolveDirectReads, ///< marking the descriptors read straight from user data
    Emit,               ///< each IR instruction's emission
};

inline void (*compile_fault_hook)(CompileStep step) = nullptr;

inline void InjectFault(CompileStep step) {
    if (compile_fault_hook != nullptr) [[unlikely]] {
        compile_fault_hook(step);
    }
}

} // namespace Shader
