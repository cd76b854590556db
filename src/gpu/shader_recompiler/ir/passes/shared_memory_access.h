#pragma once

// What an instruction does to the memory a workgroup's lanes exchange
// through (shared memory, or the storage buffer it moved to, and the
// buffers the program both stores and reads), and which of those accesses a
// lock-step wave orders: a later access must not pass an earlier one it
// conflicts with, a read included.

#include <bitset>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

bool IsBufferLoadOp(IR::Opcode op);
bool IsBufferStoreOp(IR::Opcode op);
bool IsBufferAtomicOp(IR::Opcode op);
bool IsSharedLoadOp(IR::Opcode op);
/// Shared writes and the shared atomics that write (flag bit 0 clear).
bool IsSharedStoreInst(const IR::Inst& inst);

/// The binding shared memory moved to, if it moved to a storage buffer.
std::optional<u32> MovedSharedBinding(const Info& info);

/// Buffer bindings the access tables follow by number; a binding that is
/// not an immediate below this may be any of them.
constexpr u32 kExchangeBindings = 56;

/// What an access does with an append list (append_slots.h): 0 for none.
struct SlotUse {
    u32 counter = 0; ///< the counter word (binding and address), from 1
    u32 form = 0;    ///< 0 for the counter's add; else how the slot gives the word, from 1
};

/// The memory whose accesses the group's waves order for the host.
struct ExchangedMemory {
    /// Shared memory (and the storage buffer it moved to, `moved`).
    bool shared = false;
    std::optional<u32> moved;
    /// The buffer bindings the program both stores (or updates atomically)
    /// and reads: other lanes may read back or overwrite a lane's store, or
    /// overwrite what it read; and those only stored where two stores meet
    /// in two lanes (AppendLists::stores_meeting).
    std::bitset<kExchangeBindings> buffers;
    /// Whether a buffer access whose binding is not known may meet another.
    bool unknown_buffer = false;
    /// The appends' counter adds and the accesses at the lanes' own slots
    /// (FindAppendLists).
    std::unordered_map<const IR::Inst*, SlotUse> slots;
    /// Other adds at a counter word, and the loads kept off every counter
    /// word (AppendLists).
    std::unordered_set<const IR::Inst*> counter_adds;
    std::unordered_set<const IR::Inst*> reads_off_counters;

    bool Any() const {
        return shared || buffers.any() || unknown_buffer;
    }
    /// Whether barriers must also order buffer memory.
    bool OnBuffers() const {
        return moved.has_value() || buffers.any() || unknown_buffer;
    }
};

/// The buffers of `program` whose accesses other lanes' accesses may meet:
/// those stored and read (an atomic does both, but atomics alone do not make
/// a binding exchanged), any read one when a store's binding is not known,
/// any stored one when a load's is not. The adds of `unordered_adds` count
/// as stores only: each host subgroup makes its own add of them and hands
/// its lanes their places from its old value, in no order with other lanes'
/// accesses that the wave's could keep, as nothing else writes their
/// counters' words (AppendLists).
ExchangedMemory FindExchangedBuffers(const IR::Program& program,
                                     const std::unordered_set<const IR::Inst*>& unordered_adds);

/// One access to the exchanged memory.
struct SharedAccess {
    enum class Kind : u8 { None, Read, Write, Atomic };
    Kind kind = Kind::None;
    /// Of an atomic: the atomics it commutes with share this opcode
    /// (subtraction takes the addition's); Void when it commutes with none.
    IR::Opcode commutes{IR::Opcode::Void};
    /// Of an atomic: whether its old value is read.
    bool returns = false;
    /// Of a buffer's (not shared memory's): the buffers keep their order
    /// apart from shared memory's.
    bool buffer = false;
    /// Of an append's: the counter (from 1), and 0 for its add or the form
    /// of the lane's own slot the read or store is at. The add only counts
    /// (an addition whose old value orders nothing), and an access at a
    /// lane's slot meets only other words of the buffer: the same form of
    /// the same counter's slots is no other lane's word.
    u32 counter = 0;
    u32 slot_form = 0;
    /// Of a plain read: a condition keeps its word off every counter's. Of
    /// an atomic no slot rule takes: an add at a counter's word. Such a read
    /// meets no such add after it.
    bool off_counters = false;
    bool at_counter = false;

    bool Any() const {
        return kind != Kind::None;
    }
};

/// Shared loads read, shared writes write, LDS atomics do both (with
/// `memory.shared`); the loads, stores and atomics of the storage buffer
/// shared memory moved to count alike, and those of the exchanged buffers
/// as buffer accesses.
SharedAccess SharedAccessOf(const IR::Inst& inst, const ExchangedMemory& memory);

/// The accesses made since the last barrier.
class PendingAccesses {
public:
    /// Whether `access` may not pass these: a read meets a write or an
    /// atomic, a write meets anything, an atomic meets a read, a write and
    /// any atomic but those of its own commuting kind whose old values no
    /// one reads (adds to a histogram land alike in any order). A buffer
    /// access meets the buffer accesses alike: a store or an add passes no
    /// other lane's read of the word before it either.
    bool Conflicts(const SharedAccess& access) const;
    /// Whether any access of `other` may not pass these.
    bool Conflicts(const PendingAccesses& other) const;

    void Add(const SharedAccess& access);
    void Add(const PendingAccesses& other);

    bool Any() const {
        return shared.Any() || buffer.Any();
    }
    /// Whether these hold no more than buffer reads.
    bool OnlyBufferReads() const {
        return !shared.Any() && !buffer.Writes();
    }

private:
    enum class Atomics : u8 {
        None,
        Commuting, ///< all of one commuting kind, no old value read
        Ordered,   ///< others
    };

    /// An append's access: its counter and slot form (0 for the add).
    using Slot = std::pair<u32, u32>;

    /// The accesses of shared memory, or of the exchanged buffers.
    struct Space {
        bool read = false;
        bool write = false;
        Atomics atomics = Atomics::None;
        IR::Opcode commutes{IR::Opcode::Void};
        /// The appends' stores at the lanes' slots and counter adds, and
        /// their reads at the slots (`read`, `write` and `atomics` hold the
        /// other accesses).
        std::vector<Slot> slots;
        std::vector<Slot> slot_reads;
        /// Reads whose words are no counter's (`read` holds the others).
        bool read_off = false;

        bool Any() const {
            return read || read_off || Writes() || !slot_reads.empty();
        }
        bool Writes() const {
            return write || atomics != Atomics::None || !slots.empty();
        }
        /// Whether `access`, an append's, may not pass these.
        bool SlotConflicts(const SharedAccess& access) const;
        /// Whether `access`, no append's, may not pass these without the
        /// appends' (or with them taken as plain stores and additions).
        bool PlainConflicts(const SharedAccess& access) const;
        Space Plain() const;
        bool Conflicts(const SharedAccess& access) const;
        bool Conflicts(const Space& other) const;
        void Add(const SharedAccess& access);
        void Add(const Space& other);
    };

    Space shared;
    Space buffer;
};

} // namespace Shader::Optimization
