// The vertex fetch subroutine: a fixed pattern of descriptor loads, index
// offsets, one buffer load per attribute, a wait and the return. Every word
// comes from guest memory through the checked reader.

#include "gpu/shader_recompiler/frontend/fetch_shader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/log.h"

namespace Shader::Gcn {

namespace {

// Walks the guest's vertex fetch subroutine instruction by instruction and turns its buffer loads
// into vertex attributes. ParseFetchShader tries the calling thread's memo first. On a miss,
// CodeReader supplies words on demand, descriptor loads fill a table indexed by destination
// register, and AppendBufferLoad looks its descriptor up there, so a buffer load sees only the
// descriptors loaded before it. S_SETPC_B64 ends the walk and is where the memo slot is updated.
// An instruction outside the pattern throws through Fail.
constexpr u32 NUM_SCALAR_REGS = 104;
constexpr u32 S_LOAD_DWORDX4 = 2;
constexpr u32 S_WAITCNT = 12;
constexpr u32 S_SETPC_B64 = 32;

constexpr u32 Bits(u32 word, u32 first, u32 count) {
    // `count` must stay below 32, since shifting a 32-bit one by 32 is undefined. Bits(0x4A060605,
    // 17, 8) gives 3.
    return (word >> first) & ((1u << count) - 1);
}

/// Where each scalar register's descriptor came from.
struct DescriptorSource {
    u8 dword_offset = 0;
    u8 table_register = 0;
};

// A parse result together with the exact words it came from. Empty `code` marks an unused slot,
// which matters because the default address 0 could otherwise match a lookup of address 0.
struct MemoEntry {
    u64 address = 0;
    std::vector<u32> code;
    FetchShaderData data;
};

// Must stay a power of two: MemoSlot uses this value minus one as a bit mask.
constexpr u32 MEMO_ENTRIES = 64;

u32 MemoSlot(u64 address) {
    // Folds the high address bits into the low ones before and after the multiply, since only the
    // low six bits pick the slot. Two addresses may share a slot; the later parse then replaces
    // the earlier one.
    const u64 a = (address ^ (address >> 33)) * 0xff51afd7ed558ccdULL;
    return static_cast<u32>(((a >> 33) ^ a) & (MEMO_ENTRIES - 1));
}

MemoEntry& MemoAt(u32 slot) {
    // Each thread owns its table, so entries need no lock. It is allocated on the thread's first
    // lookup, and the returned reference stays valid until that thread ends.
    thread_local std::unique_ptr<std::array<MemoEntry, MEMO_ENTRIES>> memo;
    if (!memo) {
        memo = std::make_unique<std::array<MemoEntry, MEMO_ENTRIES>>();
    }
    return (*memo)[slot];
}

[[noreturn]] void Fail(u64 address, std::string_view what) {
    throw ShaderCodeError(fmt::format("Fetch shader at {:#x}: {}", address, what));
}

/// The subroutine's words, read one at a time so the walk stops at the end
/// of the mapped memory.
class CodeReader {
public:
    CodeReader(const GuestMemoryReader* memory, u64 address) : memory{memory}, address{address} {}

    u32 Word(u32 index) {
        // Words are cached in order, so asking for index + 1 also reads whatever precedes it.
        // Reading four bytes at a time never touches memory beyond the word requested.
        while (index >= words.size()) {
            if (words.size() * 4 >= MAX_FETCH_SHADER_SIZE) {
                Fail(address, fmt::format("no return within {} bytes", MAX_FETCH_SHADER_SIZE));
            }
            std::array<u8, 4> bytes{};
            if (memory == nullptr || !memory->ReadCode(address + words.size() * 4, bytes)) {
                Fail(address, fmt::format("code at {:#x} cannot be read",
                                          address + words.size() * 4));
            }
            // Guest code is little-endian: bytes 05 06 06 4A become 0x4A060605.
            words.push_back(u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 |
                            u32{bytes[3]} << 24);
        }
        return words[index];
    }

    std::vector<u32> words;

private:
    const GuestMemoryReader* memory;
    u64 address;
};

bool MemoMatches(const MemoEntry& entry, u64 address, const GuestMemoryReader* memory) {
    if (entry.address != address || entry.code.empty() || memory == nullptr) {
        return false;
    }
    // Guest code can change under the same address, so the whole subroutine is read again and
    // compared byte for byte. The comparison views the stored words as bytes and so relies on a
    // little-endian host. A failed read counts as a miss, and the walk then reports the error.
    std::vector<u8> current(entry.code.size() * 4);
    return memory->ReadCode(address, current) &&
           std::equal(current.begin(), current.end(),
                      reinterpret_cast<const u8*>(entry.code.data()));
}

void AppendBufferLoad(u64 address, u32 w0, u32 w1,
                      const std::array<DescriptorSource, NUM_SCALAR_REGS>& sources,
                      bool typed, FetchShaderData& data) {
    // The field counts groups of four registers: 25 means s100, the last one accepted, while 26
    // means s104 and fails.
    const u32 descriptor_reg = Bits(w1, 16, 5) * 4;
    if (descriptor_reg >= NUM_SCALAR_REGS) {
        Fail(address, fmt::format("descriptor register s{} past the scalar file", descriptor_reg));
    }
    VertexAttribute attribute{};
    attribute.dest_vgpr = static_cast<u8>(Bits(w1, 8, 8));
    attribute.instance_data = static_cast<u8>(Bits(w1, 0, 8));
    attribute.inst_offset = static_cast<u8>(Bits(w0, 0, 8));
    attribute.sgpr_base = sources[descriptor_reg].table_register;
    attribute.dword_offset = sources[descriptor_reg].dword_offset;
    if (typed) {
        // Opcodes 0 to 3 load one to four components, and bit 2 marks the stores. Opcode 2
        // therefore gives num_elements 3.
        const u32 opcode = Bits(w0, 16, 3);
        if ((opcode & 4) != 0) {
            Fail(address, "typed buffer store in a fetch shader");
        }
        attribute.num_elements = static_cast<u8>(opcode + 1);
        attribute.data_format = static_cast<u8>(Bits(w0, 19, 4));
        attribute.num_format = static_cast<u8>(Bits(w0, 23, 3));
    } else {
        const u32 opcode = Bits(w0, 18, 7);
        if (opcode >= 4) {
            Fail(address, fmt::format("buffer opcode {} is not a format load", opcode));
        }
        // data_format and num_format keep their zero from the initializer, which is how readers
        // recognise an untyped load.
        attribute.num_elements = static_cast<u8>(opcode + 1);
    }
    data.attributes.push_back(attribute);
}

} // namespace

u64 GetFetchShaderCode(const Info& info, u32 sgpr) {
    // Widened to 64 bits so that a huge `sgpr` cannot wrap past the check. With 16 user-data
    // words, 14 is the last index accepted.
    if (u64{sgpr} + 2 > info.user_data.size()) {
        return 0;
    }
    return u64{info.user_data[sgpr]} | u64{info.user_data[sgpr + 1]} << 32;
}

bool ParseFetchShader(const Info& info, FetchShaderData& data) {
    if (!info.has_fetch_shader) {
        return false;
    }
    const u64 address = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    const GuestMemoryReader* memory = info.guest_memory;
    MemoEntry& entry = MemoAt(MemoSlot(address));
    if (MemoMatches(entry, address, memory)) {
        // The walk depends on nothing but the code words, so equal words give an equal result. The
        // fields are copied one by one: a new FetchShaderData field must be added here too. A hit
        // does not repeat the V_MOV_B32 warning.
        data.size = entry.data.size;
        data.attributes = entry.data.attributes;
        data.vertex_offset_sgpr = entry.data.vertex_offset_sgpr;
        data.instance_offset_sgpr = entry.data.instance_offset_sgpr;
        return true;
    }

    // Clears what an earlier parse left in `data`. From here on a throw leaves `data` partly
    // filled, with `size` not yet updated, while the memo slot keeps its old entry.
    data.attributes.clear();
    data.vertex_offset_sgpr = FetchShaderData::NO_REGISTER;
    data.instance_offset_sgpr = FetchShaderData::NO_REGISTER;
    std::array<DescriptorSource, NUM_SCALAR_REGS> sources{};
    CodeReader code{memory, address};
    u32 index = 0;
    while (true) {
        const u32 word = code.Word(index);
        const InstEncoding encoding = GetInstructionEncoding(word);
        switch (encoding) {
        case InstEncoding::SMRD: {
            if (Bits(word, 22, 5) != S_LOAD_DWORDX4) {
                Fail(address, "scalar load other than S_LOAD_DWORDX4");
            }
            const u32 dest = Bits(word, 15, 7);
            if (dest >= NUM_SCALAR_REGS) {
                Fail(address, fmt::format("descriptor load into s{} past the scalar file", dest));
            }
            // The base field counts register pairs, so 1 means s2. A later load into the same
            // destination replaces the source seen by the buffer loads that follow.
            sources[dest] = {static_cast<u8>(Bits(word, 0, 8)),
                             static_cast<u8>(Bits(word, 9, 6) * 2)};
            ++index;
            break;
        }
        case InstEncoding::MUBUF:
        case InstEncoding::MTBUF:
            // Both buffer encodings take two words, hence the extra read here and the step of two
            // below.
            AppendBufferLoad(address, word, code.Word(index + 1), sources,
                             encoding == InstEncoding::MTBUF, data);
            index += 2;
            break;
        case InstEncoding::VOP2: {
            const u32 dest = Bits(word, 17, 8);
            // The mask checks the opcode and requires the first source to be below 16, a scalar
            // register; the second source must equal the destination. 0x4A060605 passes as v3 = s5
            // + v3 and sets instance_offset_sgpr to 5.
            if ((word & 0x7E0001F0) != 0x4A000000 || dest != Bits(word, 9, 8)) {
                Fail(address, "vector instruction other than V_ADD_I32 vN, s(<16), vN");
            }
            if (dest == 3) {
                data.instance_offset_sgpr = static_cast<u8>(Bits(word, 0, 8));
            } else if (dest == 0) {
                data.vertex_offset_sgpr = static_cast<u8>(Bits(word, 0, 8));
            } else {
                Fail(address, fmt::format("index offset added to v{}", dest));
            }
            ++index;
            break;
        }
        case InstEncoding::VOP1:
            // Matches opcode 1 with source 0xF2, the inline constant 1.0; the destination bits are
            // left out of the mask and only logged.
            if ((word & 0x1FFFF) != 0x2F2) {
                Fail(address, "vector instruction other than V_MOV_B32 vN, 1.0");
            }
            LOG_WARNING(Render_Recompiler, "Fetch shader has V{} = 1.0 which is ignored",
                        Bits(word, 17, 8));
            ++index;
            break;
        case InstEncoding::SOPP:
            if (Bits(word, 16, 7) != S_WAITCNT) {
                Fail(address, "program-control instruction other than S_WAITCNT");
            }
            ++index;
            break;
        case InstEncoding::SOP1: {
            if (Bits(word, 8, 8) != S_SETPC_B64) {
                Fail(address, "scalar instruction other than S_SETPC_B64");
            }
            ++index;
            // `index` already counts the return instruction, so ten words give a size of 40.
            data.size = index * 4;
            // An oversized subroutine empties the slot instead of being stored, which bounds both
            // the memory held and the bytes compared on a later lookup.
            if (data.size > MAX_MEMO_FETCH_SHADER_SIZE) {
                entry = MemoEntry{};
            } else {
                entry.address = address;
                entry.code.assign(code.words.begin(), code.words.begin() + index);
                entry.data = data;
            }
            return true;
        }
        default:
            Fail(address, fmt::format("unexpected instruction encoding {:#x}",
                                      static_cast<u32>(encoding)));
        }
    }
}

} // namespace Shader::Gcn
