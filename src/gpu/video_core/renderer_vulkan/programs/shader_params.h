// Where one stage's program lives in guest memory and which program it is:
// the code address and length and the 64-bit hash the guest's compiler put in
// the binary-information block that follows the code ("OrbShdr").
//
// Every guest byte is read through the checked reader: a block that cannot be
// found or read is an error for the stage, never a host fault.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shim/types.h"

namespace Shader {

struct ShaderParams {
    /// The stage's 16 user-data registers.
    std::span<const u32> user_data;
    u64 code_address = 0;
    u32 code_words = 0;
    u64 hash = 0;
};

} // namespace Shader

namespace Vulkan {

struct Program;

/// The first instruction of a program whose binary-information block follows
/// its code; the second word then gives the block's position.
inline constexpr u32 kStandardFirstWord = 0xBEEB03FFu;
/// How far from the code address the block is searched for.
inline constexpr u32 kBinaryInfoScanBytes = 64 * 1024;

struct BinaryInfo {
    u64 block_address = 0;
    u32 code_words = 0;
    u64 hash = 0;
};

/// The binary-information block of the program at `code_address`, or nothing
/// (with the reason in `error`) when no block lies within 64 KiB or a byte of
/// it cannot be read.
std::optional<BinaryInfo> FindBinaryInfo(const Shader::GuestMemoryReader& memory, u64 code_address,
                                         std::string* error);

/// Program address from the stage's pair of program registers (bits 0-39 of
/// the 64-bit pair, in 256-byte units).
constexpr u64 ProgramAddress(u32 pgm_lo, u32 pgm_hi) {
    return ((u64{pgm_hi} << 32 | pgm_lo) & ((u64{1} << 40) - 1)) << 8;
}

/// Remembers, per logical stage and in a 1024-slot table by address, where a
/// program's hash lives, so that an unchanged program is confirmed by one
/// 8-byte read instead of a scan.
class ProgramIdentity {
public:
    struct Entry {
        u64 address = 0;
        u64 hash_address = 0;
        u64 hash = 0;
        u32 code_words = 0;
        /// The program found for `program_hash` (owned by the program map).
        Program* program = nullptr;
        u64 program_hash = 0;
    };

    struct Counters {
        u64 params_hits = 0;
        u64 params_misses = 0;
        u64 table_hits = 0;
        u64 table_misses = 0;
    };

    static constexpr u32 kTableSlots = 1024;

    /// Resolves the stage's parameters; nothing (reason in `error`) when the
    /// program's block cannot be found or read.
    std::optional<Shader::ShaderParams> Resolve(Shader::SwStage stage, u64 address,
                                                std::span<const u32> user_data,
                                                const Shader::GuestMemoryReader& memory,
                                                std::string* error);

    Entry& Working(Shader::SwStage stage) {
        return working_[static_cast<u32>(stage)];
    }
    const Counters& counters() const {
        return counters_;
    }
    Counters& counters() {
        return counters_;
    }

    static u32 SlotOf(u64 address) {
        return static_cast<u32>(((address >> 8) * 0x9E3779B97F4A7C15ull) >> 40) & (kTableSlots - 1);
    }

private:
    bool TakeFromTable(Entry& working, u64 address, const Shader::GuestMemoryReader& memory);

    std::array<Entry, Shader::NUM_SW_STAGES> working_{};
    std::array<Entry, kTableSlots> table_{};
    bool table_used_ = false;
    Counters counters_{};
};

} // namespace Vulkan
