#pragma once

// What an instruction does to the memory a workgroup's lanes exchange
// through (shared memory, or the storage buffer it moved to), and which of
// those accesses a lock-step wave orders: a later access must not pass an
// earlier one it conflicts with.

#include <optional>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

bool IsBufferLoadOp(IR::Opcode op);
bool IsBufferStoreOp(IR::Opcode op);
bool IsSharedLoadOp(IR::Opcode op);
/// Shared writes and the shared atomics that write (flag bit 0 clear).
bool IsSharedStoreInst(const IR::Inst& inst);

/// The binding shared memory moved to, if it moved to a storage buffer.
std::optional<u32> MovedSharedBinding(const Info& info);

/// One access to the exchanged memory.
struct SharedAccess {
    enum class Kind : u8 { None, Read, Write, Atomic };
    Kind kind = Kind::None;
    /// Of an atomic: the atomics it commutes with share this opcode
    /// (subtraction takes the addition's); Void when it commutes with none.
    IR::Opcode commutes{IR::Opcode::Void};
    /// Of an atomic: whether its old value is read.
    bool returns = false;

    bool Any() const {
        return kind != Kind::None;
    }
};

/// Shared loads read, shared writes write, LDS atomics do both; with
/// `moved_binding`, the loads, stores and atomics of that storage buffer
/// binding count alike.
SharedAccess SharedAccessOf(const IR::Inst& inst, std::optional<u32> moved_binding);

/// The accesses made since the last barrier.
class PendingAccesses {
public:
    /// Whether `access` may not pass these: a read meets a write or an
    /// atomic, a write meets anything, an atomic meets a read, a write and
    /// any atomic but those of its own commuting kind whose old values no
    /// one reads (adds to a histogram land alike in any order).
    bool Conflicts(const SharedAccess& access) const;
    /// Whether any access of `other` may not pass these.
    bool Conflicts(const PendingAccesses& other) const;

    void Add(const SharedAccess& access);
    void Add(const PendingAccesses& other);

    bool Any() const {
        return read || write || atomics != Atomics::None;
    }

private:
    enum class Atomics : u8 {
        None,
        Commuting, ///< all of one commuting kind, no old value read
        Ordered,   ///< others
    };

    bool read = false;
    bool write = false;
    Atomics atomics = Atomics::None;
    IR::Opcode commutes{IR::Opcode::Void};
};

} // namespace Shader::Optimization
