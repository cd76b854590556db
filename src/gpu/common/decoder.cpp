/*
 * Turns raw host bytes into decoded x86-64 instructions and those into Intel-syntax text, using
 * one Zydis decoder and one formatter set up at construction.
 */
#include "gpu/common/decoder.h"

namespace Common {

DecoderImpl::DecoderImpl() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

ZyanStatus DecoderImpl::decodeInstruction(ZydisDecodedInstruction& instruction,
                                          ZydisDecodedOperand* operands, const void* code,
                                          u64 length) {
    // Zydis fills operands as an array, so the caller must supply room for ZYDIS_MAX_OPERAND_COUNT
    // entries.
    return ZydisDecoderDecodeFull(&decoder, code, length, &instruction, operands);
}

std::string DecoderImpl::disassembleInst(const ZydisDecodedInstruction& instruction,
                                         const ZydisDecodedOperand* operands, u64 address) {
    char buffer[256] = {};
    // The address resolves relative operands: a two-byte jump at 0x1000 with displacement 0x10
    // prints the target 0x1012.
    const ZyanStatus status =
        ZydisFormatterFormatInstruction(&formatter, &instruction, operands,
                                        instruction.operand_count_visible, buffer, sizeof(buffer),
                                        address, ZYAN_NULL);
    if (!ZYAN_SUCCESS(status)) {
        return {};
    }
    return buffer;
}

} // namespace Common
