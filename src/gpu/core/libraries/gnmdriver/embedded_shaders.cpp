// The built-in programs, their low-memory copies and the two embedded-shader
// setters, whose register values are built once.
#include "gpu/core/libraries/gnmdriver/embedded_shaders.h"

#include <array>
#include <cstring>
#include <optional>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/shader_setters.h"
#include "gpu/shim/log.h"
#include "runtime/memory/memory_layout.h"
#include "runtime/memory/runtime_memory.h"

namespace Libraries::GnmDriver {
namespace {

// A rectangle over the screen from the vertex index alone: x and y are -1 or
// 1 from its bits 0 and 1; exports the position (x, y, 0, 1) and a parameter
// of ones.
constexpr std::array<u32, 32> kVertexProgram = {
    0xBEEB03FF, 0x00000007, 0x36020081, 0x34020281, 0x360000C2, 0x4A0202C1, 0x4A0000C1,
    0x7E020B01, 0x7E000B00, 0x7E040280, 0x7E0602F2, 0xF80008CF, 0x03020001, 0xF800020F,
    0x03030303, 0xBF810000, 0x5362724F, 0x07726468, 0x00004047, 0x00000000, 0x47F8C29F,
    0x9B2DA5CF, 0xFF7C5B7D, 0x00000017, 0x0FE000F1, 0x00000000, 0x000C0000, 0x00000004,
    0x00000000, 0x00000004, 0x00000000, 0x00000007};

// Exports zero to target 0 as packed halves.
constexpr std::array<u32, 29> kPixelProgram0 = {
    0xBEEB03FF, 0x00000003, 0x7E000280, 0x5E000100, 0xBF800000, 0xF8001C0F, 0x00000000,
    0xBF810000, 0x5362724F, 0x07726468, 0x00002043, 0x00000000, 0xB0A45B2B, 0x1D39766D,
    0x72044B7B, 0x0000000F, 0x0FE000F0, 0x00000000, 0x000C0000, 0x00000004, 0x00000000,
    0x00000004, 0x00000002, 0x00000002, 0x00000000, 0x00000000, 0x00000010, 0x0000000F,
    0x0000000C};

// Exports zero to the first two channels of target 0.
constexpr std::array<u32, 27> kPixelProgram1 = {
    0xBEEB03FF, 0x00000003, 0x7E040280, 0xF8001803, 0x02020202, 0xBF810000, 0x5362724F,
    0x07726468, 0x00001841, 0x04080002, 0x98B9CB94, 0x00000000, 0x6F130734, 0x0000000F,
    0x0FE000F2, 0x00000000, 0x00002000, 0x00000000, 0x00000000, 0x00000002, 0x00000002,
    0x00000002, 0x00000000, 0x00000000, 0x00000010, 0x00000003, 0x0000000C};

// The shader registers take address >> 8, so a program has to start on a 256-byte boundary.
constexpr u64 kProgramAlignment = 256;
// One slot for each program. The longest has 32 words, or 128 bytes, and so fits its slot; a
// program over 64 words would run into the next one.
constexpr u64 kLowPageBytes = 3 * kProgramAlignment;
constexpr s32 kUnknownShaderId = static_cast<s32>(0x8EEE00FF);

// The three copies, one per 256-byte slot of one read-only low page.
u64 PlaceBuiltInPrograms() {
    void* page = runtime_low_map(kLowPageBytes,
                                 dovo4::runtime::memory::kProtCpuRead |
                                     dovo4::runtime::memory::kProtCpuWrite);
    if (page == nullptr) {
        LOG_CRITICAL(Lib_GnmDriver, "No low memory left for the built-in shaders");
        return 0;
    }
    auto* bytes = static_cast<u8*>(page);
    for (const BuiltInShader shader :
         {BuiltInShader::Vertex, BuiltInShader::Pixel0, BuiltInShader::Pixel1}) {
        const std::span<const u32> words = BuiltInProgramWords(shader);
        // The enumerator's value is the slot number: Vertex at offset 0, Pixel0 at 256, Pixel1 at
        // 512. Reordering BuiltInShader moves the copies and their addresses together.
        std::memcpy(bytes + static_cast<u32>(shader) * kProgramAlignment, words.data(),
                    words.size_bytes());
    }
    // A return of 0 means the protection was not changed. The programs are in place by then, so
    // this is a warning and the address is still returned.
    if (runtime_low_protect(page, kLowPageBytes, dovo4::runtime::memory::kProtCpuRead) == 0) {
        LOG_WARNING(Lib_GnmDriver, "The built-in shaders' page stays writable");
    }
    return reinterpret_cast<u64>(page);
}

struct EmbeddedRegisters {
    VsRecord vs;
    std::array<PsRecord, 2> ps;
};

// Built on the first call and kept; nullopt when the programs have no place.
const std::optional<EmbeddedRegisters>& Registers() {
    // The outcome is kept either way: if the first call finds no place for the programs, later
    // calls see the same nullopt and do not try again.
    static const std::optional<EmbeddedRegisters> registers =
        []() -> std::optional<EmbeddedRegisters> {
        const u64 vs = BuiltInProgramAddress(BuiltInShader::Vertex);
        // The three programs share one page, so a nonzero vertex address means the pixel addresses
        // are valid too.
        if (vs == 0) return std::nullopt;
        // Dropping the low 8 bits of a 40-bit address leaves 32, so the cast loses nothing. With
        // the page at 0x10000 the vertex program gives 0x100, and the pixel programs 0x101 and
        // 0x102.
        const u32 ps0 = static_cast<u32>(BuiltInProgramAddress(BuiltInShader::Pixel0) >> 8);
        const u32 ps1 = static_cast<u32>(BuiltInProgramAddress(BuiltInShader::Pixel1) >> 8);
        return EmbeddedRegisters{
            .vs = {static_cast<u32>(vs >> 8), 0, 0x000C0000, 0x4, 0, 4, 0},
            .ps = {PsRecord{ps0, 0, 0x000C0000, 0x4, 0, 4, 2, 2, 0, 0, 0x10, 0xF},
                   PsRecord{ps1, 0, 0x2000, 0, 0, 2, 2, 2, 0, 0, 0x10, 0x3}},
        };
    }();
    return registers;
}

} // namespace

// A value outside the enumeration matches no case and gets an empty span.
std::span<const u32> BuiltInProgramWords(BuiltInShader shader) {
    switch (shader) {
    case BuiltInShader::Vertex:
        return kVertexProgram;
    case BuiltInShader::Pixel0:
        return kPixelProgram0;
    case BuiltInShader::Pixel1:
        return kPixelProgram1;
    }
    return {};
}

u64 BuiltInProgramAddress(BuiltInShader shader) {
    // The first call for whichever program places all three. A static local makes that happen once
    // across threads, and a failed placement is remembered as 0.
    static const u64 page = PlaceBuiltInPrograms();
    return page == 0 ? 0 : page + static_cast<u32>(shader) * kProgramAlignment;
}

// Has one program, id 0, and ignores the modifier. The size is checked before the id, so a short
// buffer gives -1 even with an unknown id; on these failures the buffer is untouched.
s32 sceGnmSetEmbeddedVsShader(u32* cmd, u32 size, u32 shader_id, u32 /*modifier*/) {
    if (cmd == nullptr || size < kVsBlockDwords) return -1;
    if (shader_id != 0) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return kUnknownShaderId;
    }
    const auto& registers = Registers();
    if (!registers) return -1;
    // The record's third word, 0x000C0000 here, is also passed on its own because WriteVsBlock
    // takes it as a separate argument.
    WriteVsBlock(cmd, registers->vs, registers->vs[2], ContextWrites::Set);
    return 0;
}

s32 sceGnmSetEmbeddedPsShader(u32* cmd, u32 size, u32 shader_id, u32 /*modifier*/) {
    if (cmd == nullptr || size < kPsBlockDwords) return -1;
    // Ids 0 and 1 index the two pixel records directly, so this bound also protects the array
    // access below.
    if (shader_id >= 2) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return kUnknownShaderId;
    }
    const auto& registers = Registers();
    if (!registers) return -1;
    WritePsBlock(cmd, registers->ps[shader_id], ContextWrites::Set);
    return 0;
}

} // namespace Libraries::GnmDriver
