#include "gpu/shader_recompiler/ir/passes/append_slots.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/passes/lane_uniformity.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"

namespace Shader::Optimization {

namespace {

using IR::AbstractSyntaxNode;
using IR::Opcode;
using NodeType = AbstractSyntaxNode::Type;

/// Adds, products, shifts and phis a word is made of, looked into before it
/// is taken as unknown (merges after unrolled rounds chain many phis).
constexpr u32 kDepth = 48;
/// Values looked at for one access's word.
constexpr u32 kSteps = 2048;
/// Operations a constant is made of (both operands of each are looked at).
constexpr u32 kConstantDepth = 8;

std::optional<u32> KnownWord(const IR::Value& value, u32 depth = 0) {
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U32 ? std::optional{value.U32()} : std::nullopt;
    }
    const IR::Inst* inst = value.TryInst();
    if (inst == nullptr || depth == kConstantDepth) {
        return std::nullopt;
    }
    const auto args = [&]() -> std::optional<std::pair<u32, u32>> {
        const auto a = KnownWord(inst->Arg(0), depth + 1);
        if (!a) {
            return std::nullopt;
        }
        const auto b = KnownWord(inst->Arg(1), depth + 1);
        return b ? std::optional{std::pair{*a, *b}} : std::nullopt;
    };
    switch (inst->GetOpcode()) {
    case Opcode::IAdd32:
        if (const auto ab = args()) {
            return ab->first + ab->second;
        }
        return std::nullopt;
    case Opcode::ISub32:
        if (const auto ab = args()) {
            return ab->first - ab->second;
        }
        return std::nullopt;
    case Opcode::IMul32:
        if (const auto ab = args()) {
            return ab->first * ab->second;
        }
        return std::nullopt;
    case Opcode::ShiftLeftLogical32:
        if (const auto ab = args()) {
            return ab->first << (ab->second & 31);
        }
        return std::nullopt;
    case Opcode::ShiftRightLogical32:
        if (const auto ab = args()) {
            return ab->first >> (ab->second & 31);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

/// The words a store or atomic writes from its address on; 0 where they
/// are not whole words.
u32 WordsWritten(Opcode op) {
    switch (op) {
    case Opcode::StoreBufferU32:
        return 1;
    case Opcode::StoreBufferU32x2:
        return 2;
    case Opcode::StoreBufferU32x3:
        return 3;
    case Opcode::StoreBufferU32x4:
        return 4;
    default:
        if (IsBufferAtomicOp(op)) {
            return IR::NameOf(op).ends_with("64") ? 2 : 1;
        }
        return 0;
    }
}

/// A bound no count `operand` holds exceeds: constants, bit counts, narrow
/// fields, and selects, sums, products and left shifts of them.
std::optional<u64> CountBound(const IR::Value& operand, u32 depth = 0) {
    if (const std::optional<u32> constant = KnownWord(operand)) {
        return *constant;
    }
    const IR::Inst* inst = operand.TryInst();
    if (inst == nullptr || depth == kConstantDepth) {
        return std::nullopt;
    }
    const auto both = [&](auto combine) -> std::optional<u64> {
        const std::optional<u64> a = CountBound(inst->Arg(0), depth + 1);
        const std::optional<u64> b = a ? CountBound(inst->Arg(1), depth + 1) : std::nullopt;
        // Bounds past 2^32 would wrap: no count.
        if (!b || *a > u32{0xFFFFFFFF} || *b > u32{0xFFFFFFFF}) {
            return std::nullopt;
        }
        const u64 bound = combine(*a, *b);
        return bound > u32{0xFFFFFFFF} ? std::nullopt : std::optional{bound};
    };
    switch (inst->GetOpcode()) {
    case Opcode::BitCount32:
        return 32;
    case Opcode::BitCount64:
        return 64;
    case Opcode::BitFieldUExtract: {
        const std::optional<u32> width = KnownWord(inst->Arg(2));
        return width && *width <= 16 ? std::optional{(u64{1} << *width) - 1} : std::nullopt;
    }
    case Opcode::SelectU32: {
        const std::optional<u64> a = CountBound(inst->Arg(1), depth + 1);
        const std::optional<u64> b = a ? CountBound(inst->Arg(2), depth + 1) : std::nullopt;
        return b ? std::optional{std::max(*a, *b)} : std::nullopt;
    }
    case Opcode::IAdd32:
        return both([](u64 a, u64 b) { return a + b; });
    case Opcode::IMul32:
        return both([](u64 a, u64 b) { return a * b; });
    case Opcode::ShiftLeftLogical32:
        return both([](u64 a, u64 b) { return b < 32 ? a << b : u64{1} << 40; });
    default:
        return std::nullopt;
    }
}

/// Whether `operand` is a count: a value from 0 to far below 2^31.
bool IsCount(const IR::Value& operand) {
    const std::optional<u64> bound = CountBound(operand);
    return bound && *bound < (u64{1} << 30);
}

/// Whether two values are one: the same instruction, or the same pure
/// arithmetic of the same operands.
bool SameValue(const IR::Value& a, const IR::Value& b, u32 depth = 0) {
    if (a.IsImmediate() || b.IsImmediate()) {
        return a.IsImmediate() && b.IsImmediate() && KnownWord(a) && KnownWord(a) == KnownWord(b);
    }
    const IR::Inst* x = a.TryInst();
    const IR::Inst* y = b.TryInst();
    if (x == y) {
        return x != nullptr;
    }
    if (x == nullptr || y == nullptr || depth == kConstantDepth ||
        x->GetOpcode() != y->GetOpcode() || x->NumArgs() != y->NumArgs()) {
        return false;
    }
    switch (x->GetOpcode()) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::GetAttributeU32:
        break;
    default:
        return false;
    }
    for (size_t k = 0; k < x->NumArgs(); ++k) {
        const IR::Value& p = x->Arg(k);
        const IR::Value& q = y->Arg(k);
        if (p.IsImmediate() && q.IsImmediate() && p.Type() != IR::Type::U32) {
            if (p.Type() != q.Type() || p.Type() != IR::Type::Attribute ||
                p.Attribute() != q.Attribute()) {
                return false;
            }
            continue;
        }
        if (!SameValue(p, q, depth + 1)) {
            return false;
        }
    }
    return true;
}

/// The first word a buffer access touches: its binding, and its address as
/// a constant from a value (`base`, none for a constant address) shifted
/// right by `shift` bits (a word address from a byte address).
struct AccessWord {
    u32 binding;
    const IR::Inst* base;
    u32 offset;
    u32 shift = 0;

    /// Whether the two words' addresses come from one value alike.
    bool SameBase(const AccessWord& other) const {
        if (base == nullptr || other.base == nullptr) {
            return base == other.base;
        }
        return shift == other.shift && SameValue(IR::Value{const_cast<IR::Inst*>(base)},
                                                   IR::Value{const_cast<IR::Inst*>(other.base)});
    }
    bool operator==(const AccessWord& other) const {
        return binding == other.binding && offset == other.offset && SameBase(other);
    }
};

/// `value` as a constant from a value shifted right by `shift` bits.
std::optional<AccessWord> AddressOf(IR::Value value, u32 depth = 0) {
    AccessWord word{0, nullptr, 0};
    for (; depth < kDepth; ++depth) {
        if (const std::optional<u32> constant = KnownWord(value)) {
            word.offset += *constant;
            return word;
        }
        const IR::Inst* inst = value.TryInst();
        if (inst == nullptr) {
            return std::nullopt;
        }
        const Opcode op = inst->GetOpcode();
        if (op == Opcode::ShiftRightLogical32 && word.offset == 0) {
            // (base + offset) >> k is (base >> k) + (offset >> k) where the
            // offset is a multiple of 2^k.
            const std::optional<u32> shift = KnownWord(inst->Arg(1));
            std::optional<AccessWord> inner =
                shift && *shift < 32 ? AddressOf(inst->Arg(0), depth + 1) : std::nullopt;
            if (inner && inner->shift == 0 && inner->base != nullptr &&
                (inner->offset & ((u32{1} << *shift) - 1)) == 0) {
                inner->offset >>= *shift;
                inner->shift = *shift;
                return inner;
            }
            word.base = inst;
            return word;
        }
        if (op == Opcode::BitwiseOr32) {
            // An or of low bits into a value shifted left past them adds.
            for (size_t k = 0; k < 2; ++k) {
                const std::optional<u32> low = KnownWord(inst->Arg(k));
                const IR::Inst* shifted = inst->Arg(1 - k).TryInst();
                const std::optional<u32> by =
                    low && shifted != nullptr &&
                            shifted->GetOpcode() == Opcode::ShiftLeftLogical32
                        ? KnownWord(shifted->Arg(1))
                        : std::nullopt;
                if (by && *by < 32 && *low < (u32{1} << *by)) {
                    word.base = shifted;
                    word.offset += *low;
                    return word;
                }
            }
        }
        const std::optional<u32> c1 =
            op == Opcode::IAdd32 || op == Opcode::ISub32 ? KnownWord(inst->Arg(1)) : std::nullopt;
        const std::optional<u32> c0 =
            op == Opcode::IAdd32 && !c1 ? KnownWord(inst->Arg(0)) : std::nullopt;
        if (!c1 && !c0) {
            word.base = inst;
            return word;
        }
        word.offset += op == Opcode::ISub32 ? 0u - *c1 : c1 ? *c1 : *c0;
        value = c1 ? inst->Arg(0) : inst->Arg(1);
    }
    return std::nullopt;
}

std::optional<AccessWord> WordOf(const IR::Inst& access) {
    const IR::Value binding = access.Arg(0);
    if (!binding.IsImmediate() || binding.Type() != IR::Type::U32) {
        return std::nullopt;
    }
    std::optional<AccessWord> word = AddressOf(access.Arg(1));
    if (word) {
        word->binding = binding.U32();
    }
    return word;
}

/// Whether two bindings may be one buffer: the same, or two records of one
/// descriptor (fetched from the same place, however adjusted).
bool MayShareBuffer(const Info& info, u32 a, u32 b) {
    if (a == b) {
        return true;
    }
    if (a >= info.buffers.size() || b >= info.buffers.size()) {
        return false;
    }
    const BufferResource& x = info.buffers[a];
    const BufferResource& y = info.buffers[b];
    return x.buffer_type == y.buffer_type && x.direct == y.direct &&
           x.sharp.kind == y.sharp.kind && x.sharp.constants == y.sharp.constants &&
           x.sharp.indices == y.sharp.indices && x.sharp.mask == y.sharp.mask;
}

/// Whether `access` may write the word `counter`: a store or an atomic but
/// an add of a count on the word itself, of a binding that may be the
/// counter's buffer, at words not known apart from it.
bool MayWriteWord(const Info& info, const IR::Inst& access, const AccessWord& counter) {
    const Opcode op = access.GetOpcode();
    if (!IsBufferStoreOp(op) && !IsBufferAtomicOp(op)) {
        return false;
    }
    const std::optional<AccessWord> at = WordOf(access);
    if (op == Opcode::BufferAtomicIAdd32 && at == counter && IsCount(access.Arg(2))) {
        return false;
    }
    const IR::Value binding = access.Arg(0);
    if (!binding.IsImmediate() || binding.Type() != IR::Type::U32) {
        return true;
    }
    if (!MayShareBuffer(info, binding.U32(), counter.binding)) {
        return false;
    }
    const u32 written = WordsWritten(op);
    if (binding.U32() != counter.binding || !at || written == 0 || !at->SameBase(counter)) {
        return true;
    }
    return counter.offset - at->offset < written;
}

/// A word as `scale` times a lane's slot plus `offset`.
struct Form {
    u32 counter;
    u32 scale;
    u32 offset;

    auto operator<=>(const Form&) const = default;
};

/// A phi operand a lane may bring in place of a slot: the access must sit
/// where one of the phis that carry it on cannot hold it.
struct Sentinel {
    std::vector<const IR::Inst*> phis;
    u32 value;
};

/// The conditions that hold for every lane that runs each block: the
/// operands of the ands of the conditions of the ifs around it.
std::unordered_map<const IR::Block*, std::vector<const IR::Inst*>> HeldConditions(
    const IR::Program& program) {
    std::unordered_map<const IR::Block*, std::vector<const IR::Inst*>> held;
    std::vector<std::vector<const IR::Inst*>> open;
    const auto facts = [](const IR::Value& cond) {
        std::vector<const IR::Inst*> out;
        std::vector<const IR::Inst*> work{cond.TryInst()};
        while (!work.empty()) {
            const IR::Inst* inst = work.back();
            work.pop_back();
            if (inst == nullptr || out.size() > 64) {
                continue;
            }
            const Opcode op = inst->GetOpcode();
            const IR::Inst* inner =
                op == Opcode::LogicalNot ? inst->Arg(0).TryInst() : nullptr;
            if (op == Opcode::ConditionRef) {
                work.push_back(inst->Arg(0).TryInst());
            } else if (inner != nullptr && inner->GetOpcode() == Opcode::LogicalNot) {
                work.push_back(inner->Arg(0).TryInst());
            } else if (op == Opcode::LogicalAnd) {
                work.push_back(inst->Arg(0).TryInst());
                work.push_back(inst->Arg(1).TryInst());
            } else {
                out.push_back(inst);
            }
        }
        return out;
    };
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block: {
            std::vector<const IR::Inst*>& here = held[node.data.block];
            for (const std::vector<const IR::Inst*>& conds : open) {
                here.insert(here.end(), conds.begin(), conds.end());
            }
            break;
        }
        case NodeType::If:
            open.push_back(facts(IR::Value{node.data.if_node.cond}));
            break;
        case NodeType::EndIf:
            if (!open.empty()) {
                open.pop_back();
            }
            break;
        default:
            break;
        }
    }
    return held;
}

/// The blocks of each loop's body (nested loops' too), by the loop's head:
/// the blocks from which a head's phi takes the round before's values.
std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>> LoopBodies(
    const IR::Program& program) {
    std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>> bodies;
    std::vector<const IR::Block*> heads;
    const IR::Block* last = nullptr;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case NodeType::Block:
            last = node.data.block;
            for (const IR::Block* head : heads) {
                bodies[head].insert(node.data.block);
            }
            break;
        case NodeType::Loop:
            // The head is the block in front of the loop.
            heads.push_back(last);
            break;
        case NodeType::Repeat:
            if (!heads.empty()) {
                heads.pop_back();
            }
            break;
        default:
            break;
        }
    }
    return bodies;
}

/// Whether a condition in `conds` says one of the sentinel's phis is below
/// a bound no greater than its value (unsigned).
bool RulesOut(const std::vector<const IR::Inst*>& conds, const Sentinel& sentinel) {
    return std::ranges::any_of(conds, [&](const IR::Inst* cond) {
        const Opcode op = cond->GetOpcode();
        std::optional<u32> bound;
        const IR::Inst* value = nullptr;
        if (op == Opcode::ULessThan32) {
            value = cond->Arg(0).TryInst();
            bound = KnownWord(cond->Arg(1));
        } else if (op == Opcode::UGreaterThan32) {
            value = cond->Arg(1).TryInst();
            bound = KnownWord(cond->Arg(0));
        }
        return bound && sentinel.value >= *bound &&
               std::ranges::find(sentinel.phis, value) != sentinel.phis.end();
    });
}

/// The bound a condition in `conds` puts on `value` (unsigned: below it).
std::optional<u32> BoundOf(const std::vector<const IR::Inst*>& conds, const IR::Inst& value) {
    std::optional<u32> best;
    for (const IR::Inst* cond : conds) {
        std::optional<u32> bound;
        if (cond->GetOpcode() == Opcode::ULessThan32 && cond->Arg(0).TryInst() == &value) {
            bound = KnownWord(cond->Arg(1));
        } else if (cond->GetOpcode() == Opcode::UGreaterThan32 &&
                   cond->Arg(1).TryInst() == &value) {
            bound = KnownWord(cond->Arg(0));
        }
        if (bound && (!best || *bound < *best)) {
            best = bound;
        }
    }
    return best;
}

/// Whether a condition in `conds` says `operand` is not 0: a constant that
/// is not, a one-bit field whose bit a condition says is set, a select of
/// such values on a condition that holds.
bool NotZero(const std::vector<const IR::Inst*>& conds, const IR::Value& operand) {
    if (const std::optional<u32> constant = KnownWord(operand)) {
        return *constant != 0;
    }
    const IR::Inst* inst = operand.TryInst();
    if (inst == nullptr) {
        return false;
    }
    if (inst->GetOpcode() == Opcode::SelectU32) {
        return std::ranges::find(conds, inst->Arg(0).TryInst()) != conds.end() &&
               NotZero(conds, inst->Arg(1));
    }
    if (inst->GetOpcode() != Opcode::BitFieldUExtract || KnownWord(inst->Arg(2)) != 1u) {
        return false;
    }
    const std::optional<u32> offset = KnownWord(inst->Arg(1));
    if (!offset || *offset > 31) {
        return false;
    }
    // (x & bit) != 0, in either order.
    return std::ranges::any_of(conds, [&](const IR::Inst* cond) {
        if (cond->GetOpcode() != Opcode::INotEqual32) {
            return false;
        }
        for (size_t k = 0; k < 2; ++k) {
            const IR::Inst* masked = cond->Arg(k).TryInst();
            if (KnownWord(cond->Arg(1 - k)) != 0u || masked == nullptr ||
                masked->GetOpcode() != Opcode::BitwiseAnd32) {
                continue;
            }
            for (size_t m = 0; m < 2; ++m) {
                if (KnownWord(masked->Arg(m)) == (u32{1} << *offset) &&
                    masked->Arg(1 - m) == inst->Arg(0)) {
                    return true;
                }
            }
        }
        return false;
    });
}

/// `form` through `op` with the constant `constant`; false where the word
/// is not a form of the slot (a shift right of a value not a multiple).
bool Apply(Opcode op, u32 constant, Form& form) {
    switch (op) {
    case Opcode::IAdd32:
        form.offset += constant;
        return true;
    case Opcode::IMul32:
        form.scale *= constant;
        form.offset *= constant;
        return true;
    case Opcode::ShiftLeftLogical32:
        form.scale <<= constant & 31;
        form.offset <<= constant & 31;
        return true;
    default: {
        // A word address from a byte address: exact only for multiples.
        const u32 shift = constant & 31;
        const u32 low = (u32{1} << shift) - 1;
        if ((form.scale & low) != 0 || (form.offset & low) != 0) {
            return false;
        }
        form.scale >>= shift;
        form.offset >>= shift;
        return true;
    }
    }
}

/// A word as a sum of values times constants plus a constant: the values
/// where an address's adds, products and shifts by constants stop.
struct LinearWord {
    std::vector<std::pair<const IR::Inst*, u32>> terms;
    u32 offset = 0;

    void Add(const IR::Inst* value, u32 scale) {
        for (auto& [term, coefficient] : terms) {
            if (SameValue(IR::Value{const_cast<IR::Inst*>(term)},
                          IR::Value{const_cast<IR::Inst*>(value)})) {
                coefficient += scale;
                return;
            }
        }
        terms.emplace_back(value, scale);
    }
    void Add(const LinearWord& other) {
        for (const auto& [term, coefficient] : other.terms) {
            Add(term, coefficient);
        }
        offset += other.offset;
    }
    void Scale(u32 factor) {
        for (auto& term : terms) {
            term.second *= factor;
        }
        offset *= factor;
    }
    /// A word address from a byte address: exact only for multiples.
    bool ShiftRight(u32 shift) {
        const u32 low = (u32{1} << shift) - 1;
        if ((offset & low) != 0 ||
            std::ranges::any_of(terms, [&](const auto& term) { return (term.second & low) != 0; })) {
            return false;
        }
        for (auto& term : terms) {
            term.second >>= shift;
        }
        offset >>= shift;
        return true;
    }
};

/// A bound `value` stays below (unsigned) for every lane that runs under
/// `conds`: a condition on it, the bounds of counts (CountBound), and bit
/// operations: an and stays below each operand's bound, an or or xor of a
/// value below 2^k into one below A changes no bit from k up, so stays
/// below A rounded up to a multiple of 2^k.
std::optional<u64> ValueBound(const std::vector<const IR::Inst*>& conds, const IR::Value& value,
                              u32 depth = 0) {
    std::optional<u64> best;
    const auto take = [&](std::optional<u64> bound) {
        if (bound && (!best || *bound < *best)) {
            best = bound;
        }
    };
    if (const std::optional<u64> count = CountBound(value)) {
        take(*count + 1);
    }
    const IR::Inst* inst = value.TryInst();
    if (inst == nullptr || depth == kConstantDepth) {
        return best;
    }
    take(BoundOf(conds, *inst));
    switch (inst->GetOpcode()) {
    case Opcode::BitwiseAnd32:
        take(ValueBound(conds, inst->Arg(0), depth + 1));
        take(ValueBound(conds, inst->Arg(1), depth + 1));
        break;
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32: {
        const std::optional<u64> a = ValueBound(conds, inst->Arg(0), depth + 1);
        const std::optional<u64> b = a ? ValueBound(conds, inst->Arg(1), depth + 1) : std::nullopt;
        if (b && *a != 0 && *b != 0) {
            const u64 block = u64{1} << std::bit_width(std::min(*a, *b) - 1);
            take((std::max(*a, *b) + block - 1) / block * block);
        }
        break;
    }
    default:
        break;
    }
    return best;
}

/// Whether `value` is one value for every lane of the group in every
/// round: made of the group's ids, user data and constants by arithmetic,
/// and no lane's own (IsLaneDependent).
bool FixedForTheGroup(const IR::Inst& value) {
    std::vector<const IR::Inst*> work{&value};
    std::unordered_set<const IR::Inst*> seen;
    while (!work.empty()) {
        const IR::Inst* inst = work.back();
        work.pop_back();
        if (inst == nullptr || !seen.insert(inst).second) {
            continue;
        }
        if (seen.size() > kSteps) {
            return false;
        }
        switch (inst->GetOpcode()) {
        case Opcode::GetAttributeU32:
        case Opcode::GetUserData:
        case Opcode::ReadConst:
        case Opcode::ReadConstBuffer:
        case Opcode::IAdd32:
        case Opcode::ISub32:
        case Opcode::IMul32:
        case Opcode::ShiftLeftLogical32:
        case Opcode::ShiftRightLogical32:
        case Opcode::BitwiseAnd32:
        case Opcode::BitwiseOr32:
        case Opcode::BitwiseXor32:
        case Opcode::BitFieldUExtract:
            break;
        default:
            return false;
        }
        for (size_t k = 0; k < inst->NumArgs(); ++k) {
            work.push_back(inst->Arg(k).TryInst());
        }
    }
    static const std::unordered_set<const IR::Block*> no_joins;
    return !Optimization::IsLaneDependent(IR::Value{const_cast<IR::Inst*>(&value)}, no_joins);
}

/// A word of a buffer.
struct BufferWord {
    u32 binding;
    LinearWord word;
};

/// Whether an access at `at`, whose lanes run under `conds`, touches no
/// word `other` may be in any lane: `other`'s terms are values fixed for
/// the group that `at` holds alike, and what `at` holds beyond them is at
/// most one value times a constant, whose bound keeps it off.
bool KeptOff(const LinearWord& at, const LinearWord& other,
             const std::vector<const IR::Inst*>& conds) {
    LinearWord rest = at;
    for (const auto& [term, coefficient] : other.terms) {
        if (!FixedForTheGroup(*term)) {
            return false;
        }
        rest.Add(term, 0u - coefficient);
    }
    std::erase_if(rest.terms, [](const auto& term) { return term.second == 0; });
    const u32 distance = other.offset - rest.offset;
    if (rest.terms.empty()) {
        return distance != 0;
    }
    if (rest.terms.size() != 1) {
        return false;
    }
    const auto [value, scale] = rest.terms.front();
    const std::optional<u64> bound = ValueBound(conds, IR::Value{const_cast<IR::Inst*>(value)});
    // The words are offset + scale * x for x below the bound, none past 2^32.
    if (!bound || *bound == 0 || u64{scale} * (*bound - 1) > u32{0xFFFFFFFF}) {
        return false;
    }
    return distance % scale != 0 || distance / scale >= *bound;
}

/// Whether `at` is `other` in every lane: the same values fixed for the
/// group, times the same constants, plus the same constant.
bool SameWordForTheGroup(const LinearWord& at, const LinearWord& other) {
    LinearWord rest = at;
    for (const auto& [term, coefficient] : other.terms) {
        if (!FixedForTheGroup(*term)) {
            return false;
        }
        rest.Add(term, 0u - coefficient);
    }
    return rest.offset == other.offset &&
           std::ranges::all_of(rest.terms, [](const auto& term) { return term.second == 0; });
}

/// Whether two sums of terms are one: the same values times the same
/// constants (offsets apart).
bool SameTerms(const LinearWord& a, const LinearWord& b) {
    LinearWord rest = a;
    for (const auto& [term, coefficient] : b.terms) {
        rest.Add(term, 0u - coefficient);
    }
    return std::ranges::all_of(rest.terms, [](const auto& term) { return term.second == 0; });
}

/// The number of lanes of a group whose index `value` is, each its own:
/// the local invocation index, or the x id in a group of one row.
std::optional<u64> LaneIndexCount(const IR::Inst& value, const std::array<u32, 3>& group) {
    if (value.GetOpcode() != Opcode::GetAttributeU32 || !value.Arg(0).IsImmediate()) {
        return std::nullopt;
    }
    const u64 lanes = u64{group[0]} * group[1] * group[2];
    switch (value.Arg(0).Attribute()) {
    case IR::Attribute::LocalInvocationIndex:
        return lanes;
    case IR::Attribute::LocalInvocationId:
        if (KnownWord(value.Arg(1)) == 0u && group[1] == 1 && group[2] == 1) {
            return lanes;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

class SlotFinder {
public:
    SlotFinder(const IR::Program& program, std::span<const HostWaveAdd> adds,
               const std::array<u32, 3>& group)
        : info{program.info}, held{HeldConditions(program)}, rounds{LoopBodies(program)} {
        for (const HostWaveAdd& add : adds) {
            const std::optional<u32> counter = CounterOf(*add.atomic);
            if (!counter || add.stepped) {
                continue;
            }
            uses[add.atomic] = {*counter, 0};
            for (const IR::Use& use : add.atomic->Uses()) {
                const IR::Inst* phi = use.user;
                if (!phi->IsPhi() || phi->GetParent() != add.merge) {
                    continue;
                }
                for (const IR::Use& read : phi->Uses()) {
                    if (read.user->GetOpcode() == Opcode::ReadFirstLane &&
                        read.user->GetParent() == add.merge) {
                        broadcasts.emplace(read.user, std::pair{add.place, *counter});
                    }
                }
            }
        }
        if (!broadcasts.empty()) {
            FindSlots(program);
        }
        FindOrderedAdds(program, adds);
        DropCountersWrittenOtherwise(program);
        FindReadsOffCounters(program, adds);
        FindStoresThatMeet(program, adds, group);
    }

    std::unordered_map<const IR::Inst*, SlotUse> uses;
    std::unordered_set<const IR::Inst*> unordered_adds;
    std::bitset<kExchangeBindings> ordered_bindings;
    bool ordered_unknown = false;
    std::unordered_set<const IR::Inst*> counter_adds;
    std::unordered_set<const IR::Inst*> reads_off_counters;
    std::bitset<kExchangeBindings> stores_meeting;

private:
    /// A store of a binding and the words it writes from its address on.
    struct Store {
        const IR::Inst* inst;
        u32 binding;
        std::optional<LinearWord> word;
        u32 width;
        /// The word's terms fixed for the group, and the rest with the offset.
        LinearWord fixed;
        LinearWord rest;
    };

    /// Pairs of stores of one binding looked at, at most: past them a
    /// binding stays out, as a store the rule cannot follow leaves it.
    static constexpr u64 kStorePairs = u64{1} << 16;

    /// The bindings the program stores (and adds to only by the host
    /// subgroups' adds that keep no order) and never reads where two stores
    /// write one word in two lanes (StoresMeet).
    void FindStoresThatMeet(const IR::Program& program, std::span<const HostWaveAdd> adds,
                            const std::array<u32, 3>& group) {
        // Each lane's place among an add's lanes: one its own, below 64.
        for (const HostWaveAdd& add : adds) {
            places.insert(add.place);
        }
        std::vector<Store> stores;
        std::bitset<kExchangeBindings> read;
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : block->Instructions()) {
                const Opcode op = inst.GetOpcode();
                const bool store = IsBufferStoreOp(op);
                const bool atomic = IsBufferAtomicOp(op);
                const IR::Value binding = inst.Arg(0);
                if ((!store && !atomic && !IsBufferLoadOp(op)) || !binding.IsImmediate() ||
                    binding.Type() != IR::Type::U32 || binding.U32() >= kExchangeBindings) {
                    continue;
                }
                if (store) {
                    Store& added = stores.emplace_back(Store{
                        &inst, binding.U32(), LinearOf(inst.Arg(1), ConditionsAt(inst)),
                        WordsWritten(op), {}, {}});
                    if (added.word) {
                        added.rest.offset = added.word->offset;
                        for (const auto& [term, coefficient] : added.word->terms) {
                            if (coefficient != 0) {
                                (FixedForTheGroup(*term) ? added.fixed : added.rest)
                                    .Add(term, coefficient);
                            }
                        }
                    }
                } else if (!atomic || !unordered_adds.contains(&inst)) {
                    read.set(binding.U32());
                }
            }
        }
        u64 pairs = 0;
        for (const Store& a : stores) {
            if (read.test(a.binding) || stores_meeting.test(a.binding) ||
                (pairs += stores.size()) > kStorePairs) {
                continue;
            }
            // A store meets itself only across a loop's rounds, which the
            // rule leaves alone.
            if (std::ranges::any_of(stores, [&](const Store& b) {
                    return b.binding == a.binding && b.inst != a.inst && StoresMeet(a, b, group);
                })) {
                stores_meeting.set(a.binding);
            }
        }
    }

    /// Whether two stores of one binding write one word in two lanes: past
    /// the same values fixed for the group, both words are the same values
    /// alike in the wave (first lanes' reads: an add's broadcast) and one
    /// value each lane holds alone (its index in the group, or its place
    /// among an add's lanes) times one stride, plus offsets that another
    /// lane's words reach.
    bool StoresMeet(const Store& a, const Store& b, const std::array<u32, 3>& group) const {
        if (!a.word || !b.word || a.width == 0 || b.width == 0) {
            return false;
        }
        const LinearWord& rest_a = a.rest;
        const LinearWord& rest_b = b.rest;
        if (rest_a.terms.size() != rest_b.terms.size() || !SameTerms(a.fixed, b.fixed)) {
            return false;
        }
        const IR::Inst* index = nullptr;
        u32 stride = 0;
        std::optional<u64> lanes;
        for (const auto& pair : rest_a.terms) {
            const auto [term, coefficient] = pair;
            const bool in_b = std::ranges::any_of(rest_b.terms, [&](const auto& other) {
                return other.second == pair.second &&
                       SameValue(IR::Value{const_cast<IR::Inst*>(pair.first)},
                                 IR::Value{const_cast<IR::Inst*>(other.first)});
            });
            if (!in_b) {
                return false;
            }
            if (term->GetOpcode() == Opcode::ReadFirstLane) {
                continue;
            }
            const std::optional<u64> count =
                places.contains(term) ? std::optional<u64>{64} : LaneIndexCount(*term, group);
            if (!count || index != nullptr) {
                return false;
            }
            index = term;
            stride = coefficient;
            lanes = count;
        }
        // stride * (i - j) = (b's offset + k) - (a's offset + l), k and l
        // below the widths; without such a value, every lane's words are
        // the same, which meet where they overlap.
        const s64 distance = static_cast<s32>(rest_b.offset - rest_a.offset);
        if (index == nullptr) {
            return distance > -s64{a.width} && distance < s64{b.width};
        }
        for (s64 step = distance - (a.width - 1); step <= distance + (b.width - 1); ++step) {
            const s64 lanes_apart = step / static_cast<s64>(stride);
            if (step != 0 && step % static_cast<s64>(stride) == 0 &&
                static_cast<u64>(lanes_apart < 0 ? -lanes_apart : lanes_apart) < *lanes) {
                return true;
            }
        }
        return false;
    }

    /// The adds at a counter's word, and the plain loads a condition keeps
    /// off every counter word (`MissesWord`).
    void FindReadsOffCounters(const IR::Program& program, std::span<const HostWaveAdd> adds) {
        // The word of every host subgroup's add: a constant, or one made of
        // values fixed for the group.
        std::vector<BufferWord> counter_words;
        for (const HostWaveAdd& add : adds) {
            const IR::Value binding = add.atomic->Arg(0);
            const std::optional<LinearWord> word = LinearOf(add.atomic->Arg(1), {});
            if (binding.IsImmediate() && binding.Type() == IR::Type::U32 && word &&
                std::ranges::all_of(word->terms,
                                    [](const auto& term) { return FixedForTheGroup(*term.first); })) {
                counter_words.push_back({binding.U32(), *word});
            }
        }
        if (counter_words.empty()) {
            return;
        }
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : block->Instructions()) {
                const Opcode op = inst.GetOpcode();
                const IR::Value binding = inst.Arg(0);
                if ((op != Opcode::LoadBufferU32 && op != Opcode::BufferAtomicIAdd32) ||
                    uses.contains(&inst) || !binding.IsImmediate() ||
                    binding.Type() != IR::Type::U32) {
                    continue;
                }
                if (op == Opcode::BufferAtomicIAdd32) {
                    const std::optional<LinearWord> at = LinearOf(inst.Arg(1), {});
                    if (at && std::ranges::any_of(counter_words, [&](const BufferWord& counter) {
                            return counter.binding == binding.U32() &&
                                   SameWordForTheGroup(*at, counter.word);
                        })) {
                        counter_adds.insert(&inst);
                    }
                    continue;
                }
                const bool off = std::ranges::all_of(counter_words, [&](const BufferWord& counter) {
                    return binding.U32() == counter.binding
                               ? MissesWord(inst, counter, ConditionsAt(inst))
                               : !MayShareBuffer(info, binding.U32(), counter.binding);
                });
                if (off) {
                    reads_off_counters.insert(&inst);
                }
            }
        }
    }

    void FindSlots(const IR::Program& program) {
        // A lane's own add on such a counter is handed its words in the
        // host subgroups' order of that counter too: where it adds a
        // count, its old value is its first slot.
        std::unordered_set<u32> host_counters;
        for (const auto& [atomic, use] : uses) {
            host_counters.insert(use.counter);
        }
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : block->Instructions()) {
                if (inst.GetOpcode() != Opcode::BufferAtomicIAdd32 || uses.contains(&inst)) {
                    continue;
                }
                const std::optional<u32> counter = CounterOf(inst);
                if (counter && host_counters.contains(*counter)) {
                    uses[&inst] = {*counter, 0};
                    lane_adds.emplace(&inst, *counter);
                }
            }
        }
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : block->Instructions()) {
                const Opcode op = inst.GetOpcode();
                if (op != Opcode::LoadBufferU32 && op != Opcode::StoreBufferU32) {
                    continue;
                }
                if (const std::optional<u32> form = FormAt(inst)) {
                    uses[&inst] = {forms.at(*form).counter, *form + 1};
                }
            }
        }
    }

    /// The conditions that hold for every lane that runs `inst`.
    const std::vector<const IR::Inst*>& ConditionsAt(const IR::Inst& inst) const {
        static const std::vector<const IR::Inst*> none;
        const auto found = held.find(inst.GetParent());
        return found == held.end() ? none : found->second;
    }

    /// Whether `access` may write `word`, the word of `counter` (0: a word
    /// that is no known counter): an access at a lane's slot where its
    /// bound does not keep it off the counter, any other where
    /// MayWriteWord says so.
    bool MayWrite(const IR::Inst& access, const AccessWord& word, u32 counter) const {
        const Opcode op = access.GetOpcode();
        if (!IsBufferStoreOp(op) && !IsBufferAtomicOp(op)) {
            return false;
        }
        const auto use = uses.find(&access);
        if (counter != 0 && use != uses.end() && use->second.form != 0) {
            return !MissesCounter(access, counter, ConditionsAt(access));
        }
        return MayWriteWord(info, access, word);
    }

    /// Whether `access` is a store at a word made of the old value of one of
    /// `adds` (a store of a list's).
    static bool IsListStore(const IR::Inst& access,
                            const std::unordered_set<const IR::Inst*>& adds) {
        if (!IsBufferStoreOp(access.GetOpcode())) {
            return false;
        }
        std::vector<const IR::Inst*> work{access.Arg(1).TryInst()};
        std::unordered_set<const IR::Inst*> seen;
        while (!work.empty() && seen.size() < kSteps) {
            const IR::Inst* inst = work.back();
            work.pop_back();
            if (inst == nullptr || !seen.insert(inst).second) {
                continue;
            }
            if (adds.contains(inst)) {
                return true;
            }
            for (size_t k = 0; k < inst->NumArgs(); ++k) {
                work.push_back(inst->Arg(k).TryInst());
            }
        }
        return false;
    }

    /// The host subgroups' adds that keep no order (`unordered_adds`), and
    /// the bindings of the others and of what may write their words.
    void FindOrderedAdds(const IR::Program& program, std::span<const HostWaveAdd> adds) {
        std::unordered_set<const IR::Inst*> host_adds;
        for (const HostWaveAdd& add : adds) {
            host_adds.insert(add.atomic);
        }
        for (const HostWaveAdd& add : adds) {
            const std::optional<AccessWord> word = WordOf(*add.atomic);
            if (!word) {
                ordered_unknown = true;
                continue;
            }
            const auto known = word->base == nullptr
                                   ? counters.find(std::pair{word->binding, word->offset})
                                   : counters.end();
            const u32 counter = known == counters.end() ? 0 : known->second;
            bool ordered = false;
            for (const IR::Block* block : program.blocks) {
                for (const IR::Inst& inst : block->Instructions()) {
                    // The stores at the lists' slots: a list that overruns
                    // into a counter is the program's own fault.
                    if (&inst == add.atomic || !MayWrite(inst, *word, counter) ||
                        IsListStore(inst, host_adds)) {
                        continue;
                    }
                    ordered = true;
                    const IR::Value binding = inst.Arg(0);
                    if (binding.IsImmediate() && binding.Type() == IR::Type::U32 &&
                        binding.U32() < kExchangeBindings) {
                        ordered_bindings.set(binding.U32());
                    } else {
                        ordered_unknown = true;
                    }
                }
            }
            if (!ordered) {
                unordered_adds.insert(add.atomic);
            } else if (word->binding < kExchangeBindings) {
                ordered_bindings.set(word->binding);
            } else {
                ordered_unknown = true;
            }
        }
    }

    /// A counter hands out words no two lanes share only while nothing but
    /// its adds of counts write it: a store or another atomic that may
    /// write its word, or an add of what may be negative, takes the
    /// counter's adds and slots out of the rule.
    void DropCountersWrittenOtherwise(const IR::Program& program) {
        std::unordered_set<u32> dropped;
        for (const IR::Block* block : program.blocks) {
            for (const IR::Inst& inst : block->Instructions()) {
                for (u32 counter = 1; counter <= words.size(); ++counter) {
                    const auto [binding, address] = words[counter - 1];
                    if (MayWrite(inst, AccessWord{binding, nullptr, address}, counter)) {
                        dropped.insert(counter);
                    }
                }
            }
        }
        std::erase_if(uses, [&](const auto& use) { return dropped.contains(use.second.counter); });
    }

    /// The counter word of an add: its binding and constant address.
    std::optional<u32> CounterOf(const IR::Inst& atomic) {
        const IR::Value binding = atomic.Arg(0);
        const std::optional<u32> address = KnownWord(atomic.Arg(1));
        if (!binding.IsImmediate() || binding.Type() != IR::Type::U32 || !address) {
            return std::nullopt;
        }
        const auto key = std::pair{binding.U32(), *address};
        const auto [it, added] = counters.emplace(key, static_cast<u32>(counters.size()) + 1);
        if (added) {
            words.push_back(key);
        }
        return it->second;
    }

    /// Whether the access at `form` of the slots `level` takes (a value of
    /// scale 1) cannot touch the counter word: another binding, or a
    /// condition around it bounds the slot below the counter.
    bool MissesCounter(const IR::Inst& access, u32 counter,
                       const std::vector<const IR::Inst*>& conds) const {
        const auto [binding, address] = words.at(counter - 1);
        return MissesWord(access, BufferWord{binding, LinearWord{{}, address}}, conds);
    }

    /// Whether `access` cannot touch `word`: another binding, or a bound
    /// keeps its word off (KeptOff).
    bool MissesWord(const IR::Inst& access, const BufferWord& word,
                    const std::vector<const IR::Inst*>& conds) const {
        if (access.Arg(0).U32() != word.binding) {
            return true;
        }
        const std::optional<LinearWord> at = LinearOf(access.Arg(1), conds);
        return at && KeptOff(*at, word.word, conds);
    }

    /// `value` as a linear word; the terms stop at phis, slots, values a
    /// condition in `conds` bounds and any other operation.
    std::optional<LinearWord> LinearOf(const IR::Value& value,
                                       const std::vector<const IR::Inst*>& conds,
                                       u32 depth = 0) const {
        LinearWord word;
        if (const std::optional<u32> constant = KnownWord(value)) {
            word.offset = *constant;
            return word;
        }
        const IR::Inst* inst = value.TryInst();
        if (inst == nullptr || depth == kDepth) {
            return std::nullopt;
        }
        const auto term = [&] {
            word.Add(inst, 1);
            return std::optional{word};
        };
        if (inst->IsPhi() || SlotCounter(*inst) || BoundOf(conds, *inst)) {
            return term();
        }
        const Opcode op = inst->GetOpcode();
        const std::optional<u32> c1 = KnownWord(inst->Arg(1));
        const std::optional<u32> c0 = inst->NumArgs() > 0 ? KnownWord(inst->Arg(0)) : std::nullopt;
        switch (op) {
        case Opcode::IAdd32: {
            std::optional<LinearWord> a = LinearOf(inst->Arg(0), conds, depth + 1);
            const std::optional<LinearWord> b =
                a ? LinearOf(inst->Arg(1), conds, depth + 1) : std::nullopt;
            if (!b) {
                return std::nullopt;
            }
            a->Add(*b);
            return a;
        }
        case Opcode::ISub32:
        case Opcode::IMul32:
        case Opcode::ShiftLeftLogical32:
        case Opcode::ShiftRightLogical32: {
            const bool commutes = op == Opcode::IMul32;
            if (!c1 && !(commutes && c0)) {
                return term();
            }
            const u32 constant = c1 ? *c1 : *c0;
            if (op != Opcode::ISub32 && op != Opcode::IMul32 && constant >= 32) {
                return term();
            }
            std::optional<LinearWord> rest =
                LinearOf(c1 ? inst->Arg(0) : inst->Arg(1), conds, depth + 1);
            if (!rest) {
                return std::nullopt;
            }
            if (op == Opcode::ISub32) {
                rest->offset -= constant;
            } else if (op == Opcode::IMul32) {
                rest->Scale(constant);
            } else if (op == Opcode::ShiftLeftLogical32) {
                rest->Scale(u32{1} << constant);
            } else if (!rest->ShiftRight(constant)) {
                return term();
            }
            return rest;
        }
        case Opcode::BitwiseOr32:
            // An or of low bits into a value shifted left past them adds.
            for (size_t k = 0; k < 2; ++k) {
                const std::optional<u32> low = KnownWord(inst->Arg(k));
                const IR::Inst* shifted = inst->Arg(1 - k).TryInst();
                const std::optional<u32> by =
                    low && shifted != nullptr &&
                            shifted->GetOpcode() == Opcode::ShiftLeftLogical32
                        ? KnownWord(shifted->Arg(1))
                        : std::nullopt;
                if (by && *by < 32 && *low < (u32{1} << *by)) {
                    std::optional<LinearWord> rest = LinearOf(inst->Arg(1 - k), conds, depth + 1);
                    if (rest) {
                        rest->offset += *low;
                    }
                    return rest;
                }
            }
            return term();
        default:
            return term();
        }
    }

    /// The form of the word `access` touches, as an index into `forms`.
    std::optional<u32> FormAt(const IR::Inst& access) {
        const IR::Value binding = access.Arg(0);
        if (!binding.IsImmediate() || binding.Type() != IR::Type::U32) {
            return std::nullopt;
        }
        std::vector<Sentinel> sentinels;
        std::vector<const IR::Inst*> path;
        steps = 0;
        counted.clear();
        const std::optional<Form> form = FormOf(access.Arg(1), sentinels, path, 0);
        // Two slots of one dispatch differ by far less than 2^28: a scale
        // with at most four low zero bits gives them other words.
        if (!form || form->counter == 0 || form->scale == 0 || std::countr_zero(form->scale) > 4) {
            return std::nullopt;
        }
        const auto found = held.find(access.GetParent());
        static const std::vector<const IR::Inst*> none;
        const std::vector<const IR::Inst*>& conds = found == held.end() ? none : found->second;
        for (const Sentinel& sentinel : sentinels) {
            if (!RulesOut(conds, sentinel)) {
                return std::nullopt;
            }
        }
        for (const auto& [add, earlier_round] : counted) {
            // The conditions around the add hold in its own round; those
            // around the access in the access's, the add's only when its
            // old value comes to the access in the same round.
            if (!NotZero(ConditionsAt(*add), add->Arg(2)) &&
                (earlier_round || !NotZero(conds, add->Arg(2)))) {
                return std::nullopt; // its old value may be another lane's slot
            }
        }
        if (!MissesCounter(access, form->counter, conds)) {
            return std::nullopt;
        }
        // One binding's words of one list in one form: the binding is part
        // of the form.
        const auto key = std::tuple{binding.U32(), form->counter, form->scale, form->offset};
        const auto [it, added] = form_ids.emplace(key, static_cast<u32>(forms.size()));
        if (added) {
            forms.push_back(*form);
        }
        return it->second;
    }

    /// `value` as a form of a lane's slot; a phi's constant operands are
    /// the sentinels the access must rule out. `path`: the phis that carry
    /// `value` on to the access's address with nothing between. A phi met
    /// again round a loop is counter 0, which only phis may carry.
    std::optional<Form> FormOf(const IR::Value& value, std::vector<Sentinel>& sentinels,
                               std::vector<const IR::Inst*>& path, u32 depth) {
        const IR::Inst* inst = value.TryInst();
        if (inst == nullptr || depth == kDepth || ++steps > kSteps) {
            return std::nullopt;
        }
        if (const std::optional<u32> counter = SlotOf(*inst)) {
            return Form{*counter, 1, 0};
        }
        const Opcode op = inst->GetOpcode();
        if (inst->IsPhi()) {
            return PhiForm(*inst, sentinels, path, depth);
        }
        if (op != Opcode::IAdd32 && op != Opcode::IMul32 && op != Opcode::ShiftLeftLogical32 &&
            op != Opcode::ShiftRightLogical32) {
            return std::nullopt;
        }
        const std::optional<u32> c1 = KnownWord(inst->Arg(1));
        const std::optional<u32> c0 = KnownWord(inst->Arg(0));
        const bool commutes = op == Opcode::IAdd32 || op == Opcode::IMul32;
        if (!c1 && !(commutes && c0)) {
            return std::nullopt;
        }
        const u32 constant = c1 ? *c1 : *c0;
        const IR::Value& rest = c1 ? inst->Arg(0) : inst->Arg(1);
        std::vector<const IR::Inst*> inner;
        std::optional<Form> form = FormOf(rest, sentinels, inner, depth + 1);
        if (!form || form->counter == 0) {
            return std::nullopt;
        }
        if (!Apply(op, constant, *form)) {
            return std::nullopt;
        }
        return form;
    }

    /// A phi whose operands are all one form of slots of one counter, or
    /// constants.
    std::optional<Form> PhiForm(const IR::Inst& phi, std::vector<Sentinel>& sentinels,
                                std::vector<const IR::Inst*>& path, u32 depth) {
        if (!open.insert(&phi).second) {
            return Form{0, 0, 0}; // round a loop: the other operands decide
        }
        // A phi of a round before the access's is no phi a condition around
        // the access bounds: only the access's round's phis carry sentinels.
        const bool this_round = !earlier_round;
        if (this_round) {
            path.push_back(&phi);
        }
        std::optional<Form> form;
        bool ok = true;
        for (size_t k = 0; ok && k < phi.NumArgs(); ++k) {
            if (const std::optional<u32> constant = KnownWord(phi.Arg(k))) {
                sentinels.push_back({path, *constant});
                continue;
            }
            // A loop head's operand from its body is the round before's.
            const bool was = earlier_round;
            const auto body = rounds.find(phi.GetParent());
            earlier_round = was || (body != rounds.end() && body->second.contains(phi.PhiBlock(k)));
            const std::optional<Form> operand = FormOf(phi.Arg(k), sentinels, path, depth + 1);
            earlier_round = was;
            if (!operand || (operand->counter != 0 && form && *form != *operand)) {
                ok = false;
            } else if (operand->counter != 0) {
                form = operand;
            }
        }
        if (this_round) {
            path.pop_back();
        }
        open.erase(&phi);
        if (!ok) {
            return std::nullopt;
        }
        return form ? form : std::optional{Form{0, 0, 0}};
    }

    /// The counter whose slot `inst` is: the broadcast of one of its adds'
    /// old values plus that add's place, or the old value of a lane's own
    /// add (its count then taken not to be 0: `counted`).
    std::optional<u32> SlotOf(const IR::Inst& inst) {
        if (lane_adds.contains(&inst) &&
            std::ranges::find(counted, std::pair{&inst, earlier_round}) == counted.end()) {
            counted.emplace_back(&inst, earlier_round);
        }
        return SlotCounter(inst);
    }

    std::optional<u32> SlotCounter(const IR::Inst& inst) const {
        if (const auto lane_add = lane_adds.find(&inst); lane_add != lane_adds.end()) {
            return lane_add->second;
        }
        if (inst.GetOpcode() != Opcode::IAdd32) {
            return std::nullopt;
        }
        for (size_t k = 0; k < 2; ++k) {
            const auto found = broadcasts.find(inst.Arg(k).TryInst());
            if (found != broadcasts.end() && inst.Arg(1 - k).TryInst() == found->second.first) {
                return found->second.second;
            }
        }
        return std::nullopt;
    }

    const Info& info;
    const std::unordered_map<const IR::Block*, std::vector<const IR::Inst*>> held;
    /// The phis being looked into, and the values looked at for one access.
    std::unordered_set<const IR::Inst*> open;
    u32 steps = 0;
    std::map<std::pair<u32, u32>, u32> counters;
    std::vector<std::pair<u32, u32>> words; ///< of each counter
    /// The lanes' own adds on the counters, and those an access's word
    /// takes its slot from (and whether from a round before the access's).
    std::unordered_map<const IR::Inst*, u32> lane_adds;
    std::vector<std::pair<const IR::Inst*, bool>> counted;
    /// Each loop head's body, and whether the walk has come over a head
    /// from its body (a value of a round before the access's).
    const std::unordered_map<const IR::Block*, std::unordered_set<const IR::Block*>> rounds;
    bool earlier_round = false;
    /// A broadcast of an add's old value: the add's place and counter.
    std::unordered_map<const IR::Inst*, std::pair<const IR::Inst*, u32>> broadcasts;
    std::map<std::tuple<u32, u32, u32, u32>, u32> form_ids;
    std::vector<Form> forms;
    /// The lanes' places among the adds' lanes (FindStoresThatMeet).
    std::unordered_set<const IR::Inst*> places;
};

} // namespace

AppendLists FindAppendLists(const IR::Program& program, std::span<const HostWaveAdd> adds,
                            const std::array<u32, 3>& group) {
    SlotFinder finder{program, adds, group};
    return AppendLists{std::move(finder.uses),         std::move(finder.unordered_adds),
                       finder.ordered_bindings,        finder.ordered_unknown,
                       std::move(finder.counter_adds), std::move(finder.reads_off_counters),
                       finder.stores_meeting};
}

} // namespace Shader::Optimization
