// The process's x86-64 instruction decoder and Intel-syntax formatter (Zydis),
// for code that must look at host instructions (fault handlers, code-generation
// logs). Use it through Common::Singleton<Common::DecoderImpl>.
#pragma once

#include <string>

#include <Zydis/Zydis.h>

#include "gpu/shim/types.h"

namespace Common {

class DecoderImpl {
public:
    DecoderImpl();

    /// Full decode (instruction and all operands) of the bytes at code.
    ZyanStatus decodeInstruction(ZydisDecodedInstruction& instruction, ZydisDecodedOperand* operands,
                                 const void* code, u64 length = ZYDIS_MAX_INSTRUCTION_LENGTH);

    /// Intel-syntax text of the instruction with its visible operands, as if it
    /// were located at address; at most 255 characters; empty on failure.
    std::string disassembleInst(const ZydisDecodedInstruction& instruction,
                                const ZydisDecodedOperand* operands, u64 address);

private:
    ZydisDecoder decoder;
    ZydisFormatter formatter;
};

} // namespace Common
