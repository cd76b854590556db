/*
 * Finds the binary-information block that identifies a guest program and remembers where its hash
 * lies, so that later lookups need not search for it. FindBinaryInfo tries the position given by
 * the program's second word first and falls back to a chunked scan. Resolve keeps one working
 * entry per stage in front of a table shared by the stages, and re-reads the hash before it reuses
 * an entry. Only when that fails does it search again and refill the working entry, which later
 * goes back to the table when the stage moves to another address.
 */
#include "gpu/video_core/renderer_vulkan/programs/shader_params.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace Vulkan {

namespace {

constexpr u32 kChunkBytes = 4096;
constexpr u32 kBlockBytes = 24; // signature, length word at +8, hash at +16

template <typename T>
bool ReadValue(const Shader::GuestMemoryReader& memory, u64 address, T& out) {
    return memory.ReadCode(address, std::span{reinterpret_cast<u8*>(&out), sizeof(T)});
}

// The two four-byte comparisons overlap on the "S" at index 3, so exactly seven bytes are read;
// callers must have that many available.
bool HasSignature(const u8* bytes) {
    return std::memcmp(bytes, "OrbS", 4) == 0 && std::memcmp(bytes + 3, "Shdr", 4) == 0;
}

/// Reads the block at `address`; false when it has no signature or a byte
/// of it cannot be read.
bool ReadBlock(const Shader::GuestMemoryReader& memory, u64 address, BinaryInfo& out) {
    std::array<u8, kBlockBytes> block{};
    if (!memory.ReadCode(address, block) || !HasSignature(block.data())) {
        return false;
    }
    // The code length sits above the low 10 bits of this word: 0x1400 gives 5 words. `out` is
    // written only after the read and the signature check succeed.
    u32 length_word = 0;
    std::memcpy(&length_word, block.data() + 8, 4);
    out.block_address = address;
    out.code_words = length_word >> 10;
    std::memcpy(&out.hash, block.data() + 16, 8);
    return true;
}

/// Bytes readable from `address` on, below `limit` (readable ranges are
/// contiguous from their start).
u32 ReadablePrefix(const Shader::GuestMemoryReader& memory, u64 address, u32 limit) {
    std::vector<u8> probe(limit);
    // Binary search for the largest readable size. `high` starts as a size the caller has just
    // failed to read and stays unreadable; `low` is 0 or a size that was read. With a limit of 8
    // and 5 readable bytes the probes are 4 (read), 6 (fails) and 5 (read), and 5 is returned.
    u32 low = 0;
    u32 high = limit;
    while (low + 1 < high) {
        const u32 mid = low + (high - low) / 2;
        if (memory.ReadCode(address, std::span{probe.data(), mid})) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

} // namespace

std::optional<BinaryInfo> FindBinaryInfo(const Shader::GuestMemoryReader& memory, u64 code_address,
                                         std::string* error) {
    BinaryInfo info;
    std::array<u32, 2> first{};
    const bool first_readable =
        memory.ReadCode(code_address, std::span{reinterpret_cast<u8*>(first.data()), 8});
    // A second word of 3 puts the block (3 * 2 + 2) * 4 = 32 bytes past the code address. The
    // widening to u64 keeps a large guest value from wrapping in 32 bits. If no signature is found
    // there, the scan below still runs.
    if (first_readable && first[0] == kStandardFirstWord &&
        ReadBlock(memory, code_address + (u64{first[1]} * 2 + 2) * 4, info)) {
        return info;
    }
    // Scan word positions chunk by chunk; a chunk is read with a few bytes of
    // the next one so that a signature across the boundary is seen. A chunk
    // that is not readable whole is cut to its readable start and ends the scan.
    std::vector<u8> chunk(kChunkBytes + 8);
    for (u32 offset = 0; offset < kBinaryInfoScanBytes; offset += kChunkBytes) {
        const u64 start = code_address + offset;
        u32 readable = static_cast<u32>(chunk.size());
        if (!memory.ReadCode(start, std::span{chunk.data(), readable})) {
            readable = ReadablePrefix(memory, start, readable);
            // The search filled its own probe buffer, so the chunk has to be read again at the
            // shorter size before it is scanned.
            if (readable == 0 || !memory.ReadCode(start, std::span{chunk.data(), readable})) {
                break;
            }
        }
        // Seven bytes must remain for the signature test. Stopping at kChunkBytes leaves the 8
        // overlapping bytes to the next chunk: position 4092 is tested here using bytes 4092 to
        // 4098, position 4096 in the next round. A signature whose block cannot be read does not
        // end the scan.
        for (u32 pos = 0; pos + 7 <= readable && pos < kChunkBytes; pos += 4) {
            if (HasSignature(chunk.data() + pos) && ReadBlock(memory, start + pos, info)) {
                return info;
            }
        }
        if (readable < chunk.size()) {
            break;
        }
    }
    if (error) {
        *error = fmt::format("Shader binary info not found (program at {:#x}{})", code_address,
                             first_readable ? "" : ", unmapped");
    }
    return std::nullopt;
}

bool ProgramIdentity::TakeFromTable(Entry& working, u64 address,
                                    const Shader::GuestMemoryReader& memory) {
    // The outgoing entry is saved before the lookup, which keeps its program pointer. If both
    // addresses share a slot, this overwrites the entry being looked for and the lookup misses.
    if (working.address != 0) {
        table_[SlotOf(working.address)] = working;
        table_used_ = true;
    }
    const Entry& slot = table_[SlotOf(address)];
    std::array<u32, 2> first{};
    // An entry is accepted only when the code now at the address still points to the same hash
    // position. Programs without the standard first word therefore miss here and are scanned
    // again. On a miss `working` keeps the old address.
    if (slot.address == address &&
        memory.ReadCode(address, std::span{reinterpret_cast<u8*>(first.data()), 8}) &&
        first[0] == kStandardFirstWord &&
        slot.hash_address == address + (u64{first[1]} * 2 + 2) * 4 + 16) {
        working = slot;
        ++counters_.table_hits;
        return true;
    }
    ++counters_.table_misses;
    return false;
}

std::optional<Shader::ShaderParams> ProgramIdentity::Resolve(Shader::SwStage stage, u64 address,
                                                             std::span<const u32> user_data,
                                                             const Shader::GuestMemoryReader& memory,
                                                             std::string* error) {
    Entry& working = Working(stage);
    // The table is searched only once something has been stored in it; the other branch makes that
    // first store. Address 0 marks an empty working entry, which is not saved.
    if (working.address != address && table_used_) {
        TakeFromTable(working, address, memory);
    } else if (working.address != address && working.address != 0) {
        table_[SlotOf(working.address)] = working;
        table_used_ = true;
    }
    if (working.address == address && working.address != 0) {
        u64 hash = 0;
        if (ReadValue(memory, working.hash_address, hash) && hash == working.hash) {
            ++counters_.params_hits;
            return Shader::ShaderParams{user_data, address, working.code_words, working.hash};
        }
    }
    ++counters_.params_misses;
    const std::optional<BinaryInfo> info = FindBinaryInfo(memory, address, error);
    if (!info) {
        return std::nullopt;
    }
    // The cached program belongs to one address and hash, so it is dropped when either changes. A
    // new search that finds the same pair keeps it.
    if (working.address != address || working.hash != info->hash) {
        working.program = nullptr;
        working.program_hash = 0;
    }
    working.address = address;
    working.hash_address = info->block_address + 16;
    working.hash = info->hash;
    working.code_words = info->code_words;
    return Shader::ShaderParams{user_data, address, info->code_words, info->hash};
}

} // namespace Vulkan
