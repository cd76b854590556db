// Extended user data: every dword a shader reads through a pointer in its
// user data (ReadConst, and ReadConstBuffer marked as a descriptor source)
// gets a word in the flattened user data, and one gather routine loads them
// all before each draw.
//
// Equal reads are numbered alike (value numbering over the reads, their
// pointers and their offset arithmetic), so each pointer and each dword is
// fetched once. Reads are grouped by the pointer they go through; pointers
// held in user-data registers are the roots of the walk. The walk is written
// as a description (srt_walker/walk_description.h) from which the routine is
// made. Anything the walk cannot follow (a pointer not from user data or
// constants, a high half that is not the dword after its low half, an offset
// it cannot compute, a full code buffer) leaves the read unflattened: offset 0.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/flatten_extended_userdata.h"
#include "gpu/shader_recompiler/ir/passes/resource_discovery.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shader_recompiler/srt_walker/walk_description.h"
#include "gpu/shim/log.h"

namespace Shader::Optimization {

using IR::Opcode;

u16 GetFlatbufOffset(const IR::Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u16>(inst.Flags<u64>() & 0xFFFF);
    case Opcode::ReadConstBuffer:
        return static_cast<u16>(inst.Flags<u64>() >> READ_CONST_BUFFER_FLAT_SHIFT);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

// Clears the 16-bit field before writing, so an earlier word is replaced and the other flag bits
// survive: ReadConst flags 0x50012 with offset 0x34 become 0x50034. For ReadConstBuffer this keeps
// the descriptor-source mark, which sits in the same flags.
void SetFlatbufOffset(IR::Inst& inst, u16 offset) {
    const u64 flags = inst.Flags<u64>();
    switch (inst.GetOpcode()) {
    case Opcode::ReadConst:
        inst.SetFlags((flags & ~u64{0xFFFF}) | offset);
        return;
    case Opcode::ReadConstBuffer:
        inst.SetFlags((flags & ~(u64{0xFFFF} << READ_CONST_BUFFER_FLAT_SHIFT)) |
                      u64{offset} << READ_CONST_BUFFER_FLAT_SHIFT);
        return;
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

namespace {

// Bounds the recursion of ConstantOf. An expression nested deeper counts as not constant, which
// loses only the fold.
constexpr u32 kMaxFoldDepth = 16;

// ConstantOf folds these opcodes, NumberOf hashes them and ExprOpOf passes them to the walk. An
// opcode added here needs a case in both switches, and at most three operands, because ConstantOf
// keeps them in an array of three.
bool IsOffsetArithmetic(Opcode op) {
    switch (op) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

bool IsReadConstSource(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::ReadConst || op == Opcode::ReadConstBuffer || op == Opcode::GetUserData;
}

// Instructions that can share a number when opcode, flags and operands agree. Any other opcode
// equals only itself, which also ends the recursion of NumberOf at values that loop back on
// themselves.
bool IsArgHashInst(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return IsReadConstSource(inst) || op == Opcode::CompositeConstructU32x2 ||
           IsOffsetArithmetic(op);
}

std::optional<Srt::ExprOp> ExprOpOf(Opcode op) {
    switch (op) {
    case Opcode::IAdd32: return Srt::ExprOp::IAdd;
    case Opcode::ISub32: return Srt::ExprOp::ISub;
    case Opcode::IMul32: return Srt::ExprOp::IMul;
    case Opcode::ShiftLeftLogical32: return Srt::ExprOp::ShiftLeft;
    case Opcode::ShiftRightLogical32: return Srt::ExprOp::ShiftRight;
    case Opcode::BitwiseAnd32: return Srt::ExprOp::And;
    case Opcode::BitwiseOr32: return Srt::ExprOp::Or;
    case Opcode::BitwiseXor32: return Srt::ExprOp::Xor;
    case Opcode::UMin32: return Srt::ExprOp::UMin;
    case Opcode::UMax32: return Srt::ExprOp::UMax;
    case Opcode::BitwiseNot32: return Srt::ExprOp::Not;
    case Opcode::BitFieldUExtract: return Srt::ExprOp::BitFieldUExtract;
    default: return std::nullopt;
    }
}

/// The constant an offset expression always has (immediates through the
/// offset arithmetic), the same way the generated code computes it.
std::optional<u32> ConstantOf(const IR::Value& value, u32 depth = 0) {
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U32 ? std::optional<u32>{value.U32()} : std::nullopt;
    }
    const IR::Inst* inst = value.TryInst();
    if (inst == nullptr || depth >= kMaxFoldDepth || !IsOffsetArithmetic(inst->GetOpcode())) {
        return std::nullopt;
    }
    std::array<u32, 3> args{};
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        const auto arg = ConstantOf(inst->Arg(i), depth + 1);
        if (!arg) {
            return std::nullopt;
        }
        args[i] = *arg;
    }
    const auto [a, b, c] = args;
    switch (inst->GetOpcode()) {
    case Opcode::IAdd32: return a + b;
    case Opcode::ISub32: return a - b;
    case Opcode::IMul32: return a * b;
    // Only the low five bits of the count are used, so 33 shifts by 1; a C++ shift by 32 or more
    // would be undefined.
    case Opcode::ShiftLeftLogical32: return a << (b & 31);
    case Opcode::ShiftRightLogical32: return a >> (b & 31);
    case Opcode::BitwiseAnd32: return a & b;
    case Opcode::BitwiseOr32: return a | b;
    case Opcode::BitwiseXor32: return a ^ b;
    case Opcode::UMin32: return std::min(a, b);
    case Opcode::UMax32: return std::max(a, b);
    case Opcode::BitwiseNot32: return ~a;
    case Opcode::BitFieldUExtract: {
        // A width of 32 to 63 keeps every bit and is handled apart because 1u << 32 is undefined.
        // With a = 0x1234, offset 4 and width 8, the mask is 0xFF and the result 0x23.
        const u32 count = c & 63;
        const u32 mask = count >= 32 ? ~0u : (1u << count) - 1;
        return (a >> (b & 31)) & mask;
    }
    default: return std::nullopt;
    }
}

// One dword to load from a table: its dword offset there and the representative read that receives
// the flat word.
struct PointerEntry {
    IR::Value offset;
    IR::Inst* read;
};

class Flattener {
public:
    explicit Flattener(IR::Program& program_) : program{program_} {}

    // Collect rewrites addresses, so it must end before the first NumberOf call, whose remembered
    // numbers would not notice changed arguments. Only the representative of equal reads is
    // grouped and gathered; after the walk the others copy its word, or its 0 if it was left out.
    // RefreshFlatBuf comes last, when srt_info is settled.
    void Run() {
        Collect();
        for (IR::Inst* read : reads) {
            if (Deduplicate(read) == read) {
                Group(*read);
            }
        }
        if (!roots.empty()) {
            Generate();
        }
        for (IR::Inst* read : reads) {
            SetFlatbufOffset(*read, GetFlatbufOffset(*Deduplicate(read)));
        }
        program.info.RefreshFlatBuf();
    }

private:
    // --- value numbering ---
    u32 NumberOf(const IR::Value& value) {
        // Folding first gives immediates and computed constants one number, so 4 + 8 equals 12.
        // The constants, expressions and other operands all draw on the same counter, so numbers
        // of different kinds cannot coincide.
        if (const auto constant = ConstantOf(value)) {
            // Offsets that fold to the same constant are the same offset.
            const auto [it, added] = constants.try_emplace(*constant, next_number);
            next_number += added ? 1 : 0;
            return it->second;
        }
        IR::Inst* inst = value.TryInst();
        if (inst == nullptr) {
            // Registers and other operands: equal operands, one number.
            for (const auto& [other, number] : others) {
                if (other == value) {
                    return number;
                }
            }
            others.emplace_back(value, next_number);
            return next_number++;
        }
        // The remembered number is more than a shortcut: Visit writes flat words into the low flag
        // bits of ReadConst, which are part of the key below, and equal reads would drift apart if
        // numbered again afterwards.
        if (const auto it = inst_numbers.find(inst); it != inst_numbers.end()) {
            return it->second;
        }
        u32 number = 0;
        if (IsArgHashInst(*inst)) {
            // Operands enter the key by number and in order, so equality reaches through whole
            // pointer chains, while a + b and b + a stay different. Cutting the flags to 32 bits
            // leaves out the flat word of ReadConstBuffer.
            std::vector<u32> key{static_cast<u32>(inst->GetOpcode()),
                                 static_cast<u32>(inst->Flags<u64>())};
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                const IR::Value arg = inst->Arg(i);
                key.push_back(NumberOf(arg));
            }
            const auto [it, added] = expressions.try_emplace(std::move(key), next_number);
            next_number += added ? 1 : 0;
            number = it->second;
        } else {
            number = next_number++;
        }
        inst_numbers.emplace(inst, number);
        return number;
    }

    // The first instruction looked up for a number represents it for the rest of the pass. The
    // pointer groups are keyed on representatives, and flat words are assigned to them first, so
    // go through here before using either.
    IR::Inst* Deduplicate(IR::Inst* inst) {
        return canonical.try_emplace(NumberOf(IR::Value{inst}), inst).first->second;
    }

    // --- step 1: the reads ---
    void Collect() {
        // Reverse post order puts a block ahead of its successors, loop edges aside, so Before can
        // place a read ahead of the offsets computed from it.
        u32 position = 0;
        for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
             ++it) {
            for (IR::Inst& inst : (*it)->Instructions()) {
                order[&inst] = position++;
                if (inst.GetOpcode() == Opcode::ReadConst) {
                    // Simplify before listing: the rewrite can move a loaded addend into the
                    // offset, and AddRead has to find that load there.
                    SimplifyAddressAdd(inst);
                    AddRead(inst);
                } else if (inst.GetOpcode() == Opcode::ReadConstBuffer &&
                           (inst.Flags<u64>() & READ_CONST_BUFFER_SHARP_SOURCE) != 0) {
                    AddRead(inst);
                }
            }
        }
    }

    void AddRead(IR::Inst& read) {
        // Each read is listed once, which also stops the recursion when a read is reached again by
        // another path. Reads found in an offset are listed even without the descriptor-source
        // mark, because WriteOffset can use their value only once they have a flat word.
        if (!listed.insert(&read).second) {
            return;
        }
        reads.push_back(&read);
        // Reads that compute the offset are gathered too.
        std::vector<IR::Inst*> queue;
        if (IR::Inst* offset = read.Arg(1).TryInst()) {
            queue.push_back(offset);
        }
        std::set<IR::Inst*> visited{queue.begin(), queue.end()};
        for (size_t i = 0; i < queue.size(); ++i) {
            IR::Inst* inst = queue[i];
            if (inst->GetOpcode() == Opcode::ReadConstBuffer || inst->GetOpcode() == Opcode::ReadConst) {
                AddRead(*inst);
                continue;
            }
            if (!IsOffsetArithmetic(inst->GetOpcode())) {
                continue;
            }
            for (size_t a = inst->NumArgs(); a-- > 0;) {
                IR::Inst* arg = inst->Arg(a).TryInst();
                if (arg != nullptr && visited.insert(arg).second) {
                    queue.push_back(arg);
                }
            }
        }
    }

    /// ReadConst((base + d, hi + carry), o) -> ReadConst((base, hi), o + d / 4)
    /// when every use of the address is a ReadConst address.
    void SimplifyAddressAdd(IR::Inst& read) {
        IR::Inst* address = read.Arg(0).TryInst();
        if (address == nullptr || address->GetOpcode() != Opcode::CompositeConstructU32x2) {
            return;
        }
        IR::Inst* lo = address->Arg(0).TryInst();
        IR::Inst* hi = address->Arg(1).TryInst();
        if (lo == nullptr || hi == nullptr || lo->GetOpcode() != Opcode::IAdd32 ||
            hi->GetOpcode() != Opcode::IAdd32) {
            return;
        }
        const IR::Inst* carry = hi->Arg(1).TryInst();
        const auto is_imm = [](const IR::Value& v, u32 n) {
            return v.IsImmediate() && v.Type() == IR::Type::U32 && v.U32() == n;
        };
        if (carry == nullptr || carry->GetOpcode() != Opcode::SelectU32 ||
            !is_imm(carry->Arg(1), 1) || !is_imm(carry->Arg(2), 0)) {
            return;
        }
        IR::Value base = lo->Arg(0);
        IR::Value addend = lo->Arg(1);
        const auto is_source = [](const IR::Value& v) {
            return v.TryInst() != nullptr && IsReadConstSource(*v.TryInst());
        };
        if (!is_source(base)) {
            std::swap(base, addend);
            if (!is_source(base)) {
                return;
            }
        }
        for (const IR::Use& use : address->Uses()) {
            if (use.user->GetOpcode() != Opcode::ReadConst || use.operand != 0) {
                return; // the address means more than a table pointer: keep it
            }
        }
        // The composite is edited in place, so every read that uses it must have its offset moved
        // in this same call. A later call for the same address finds a loaded low half instead of
        // an IAdd32 and returns, which keeps the addend from being added twice.
        const IR::Value hi_base = hi->Arg(0);
        address->SetArg(0, base);
        address->SetArg(1, hi_base);
        std::vector<IR::Inst*> users;
        for (const IR::Use& use : address->Uses()) {
            users.push_back(use.user);
        }
        for (IR::Inst* user : users) {
            const IR::Value offset = user->Arg(1);
            // The addend counts bytes and the read's offset dwords, hence the shift by two: base +
            // 0x20 read at offset 3 becomes base read at 3 + 8 = 11.
            const auto addend_constant = ConstantOf(addend);
            const auto offset_constant = ConstantOf(offset);
            if (addend_constant && offset_constant) {
                user->SetArg(1, IR::Value{*offset_constant + (*addend_constant >> 2)});
                continue;
            }
            IR::IREmitter ir{*user->GetParent(), IR::Block::InstructionList::s_iterator_to(*user)};
            const IR::U32 dwords = addend_constant
                                       ? ir.Imm32(*addend_constant >> 2)
                                       : IR::U32{ir.ShiftRightLogical(IR::U32{addend}, ir.Imm32(2u))};
            user->SetArg(1, ir.IAdd(IR::U32{offset}, dwords));
        }
    }

    // --- step 2: reads grouped by pointer ---
    void Group(IR::Inst& read) {
        IR::Inst* address = read.Arg(0).TryInst();
        if (address == nullptr) {
            return;
        }
        // ReadConst goes through a two-dword pointer and ReadConstBuffer through a four-dword
        // descriptor; in both, the first two dwords are taken as low and high half.
        const Opcode expected = read.GetOpcode() == Opcode::ReadConst
                                    ? Opcode::CompositeConstructU32x2
                                    : Opcode::CompositeConstructU32x4;
        if (address->GetOpcode() != expected) {
            return;
        }
        IR::Inst* lo = address->Arg(0).TryInst();
        IR::Inst* hi = address->Arg(1).TryInst();
        // A lane read, or a pointer computed rather than loaded: not followed.
        if (lo == nullptr || hi == nullptr || !IsReadConstSource(*lo) || !IsReadConstSource(*hi)) {
            return;
        }
        // The routine loads the 64-bit pointer where the low half lies: a high
        // half from anywhere else is not that pointer's.
        if (!HighHalfFollowsLow(*lo, *hi)) {
            return;
        }
        // The low half stands for the whole pointer, and its representative is the key, so reads
        // through equal pointers share one group. Roots are kept by register number, which makes
        // the order of the walk independent of where instructions lie in memory.
        IR::Inst* pointer = Deduplicate(lo);
        pointers[pointer].push_back({read.Arg(1), &read});
        if (pointer->GetOpcode() == Opcode::GetUserData) {
            roots.emplace(static_cast<u32>(pointer->Arg(0).ScalarReg()), pointer);
        }
    }

    /// Whether `hi` is the dword right after `lo`: the next user-data
    /// register, or the next dword of the same table.
    bool HighHalfFollowsLow(const IR::Inst& lo, const IR::Inst& hi) {
        if (lo.GetOpcode() != hi.GetOpcode()) {
            return false;
        }
        if (lo.GetOpcode() == Opcode::GetUserData) {
            return static_cast<u32>(hi.Arg(0).ScalarReg()) ==
                   static_cast<u32>(lo.Arg(0).ScalarReg()) + 1;
        }
        if (NumberOf(lo.Arg(0)) != NumberOf(hi.Arg(0))) {
            return false;
        }
        const IR::Value lo_offset = lo.Arg(1);
        const IR::Value hi_offset = hi.Arg(1);
        const auto lo_constant = ConstantOf(lo_offset);
        const auto hi_constant = ConstantOf(hi_offset);
        if (lo_constant && hi_constant) {
            return *hi_constant == *lo_constant + 1;
        }
        // hi at (lo's offset) + 1.
        const IR::Inst* add = hi_offset.TryInst();
        if (add == nullptr || add->GetOpcode() != Opcode::IAdd32) {
            return false;
        }
        for (size_t k = 0; k < 2; ++k) {
            // The 1 may be either operand: for a low half at x, both x + 1 and 1 + x pass.
            if (ConstantOf(add->Arg(k)) == 1u && NumberOf(add->Arg(1 - k)) == NumberOf(lo_offset)) {
                return true;
            }
        }
        return false;
    }

    // --- step 3: the walk ---
    bool Before(const PointerEntry& a, const PointerEntry& b) {
        // Constant offsets come first, ascending, since they need no other word. Computed offsets
        // follow in program order, so that a read used in another's offset within the same table
        // already has its flat word when WriteOffset asks for it.
        const auto ca = ConstantOf(a.offset);
        const auto cb = ConstantOf(b.offset);
        if (ca && cb) {
            return *ca < *cb;
        }
        if (ca || cb) {
            return ca.has_value();
        }
        return order[a.offset.TryInst()] < order[b.offset.TryInst()];
    }

    void Generate() {
        Info& info = program.info;
        for (auto& [pointer, entries] : pointers) {
            std::stable_sort(entries.begin(), entries.end(),
                             [this](const PointerEntry& a, const PointerEntry& b) {
                                 return Before(a, b);
                             });
        }
        for (const auto& [reg, root] : roots) {
            // A root is entered at its register number, just as a nested pointer is entered at its
            // offset in the table that holds it.
            Visit(IR::Value{reg}, root, 0);
        }
        const u32 size = next_flat;
        std::vector<u8> description = writer.Take();
        info.srt_info = PersistentSrtInfo{};
        info.srt_info.flattened_bufsize_dw = size;
        // The size check comes first, so InstallWalker gets only descriptions within the limit. If
        // either fails, srt_info returns to its defaults and the listed reads go back to 0; words
        // left in place would send reads to data that no routine loads.
        if (description.size() <= Srt::MAX_WALK_BYTES && info.InstallWalker(std::move(description))) {
            Srt::DumpSrtProgram(NameOf(info.stage), info.pgm_hash,
                                {info.srt_info.walker_func, info.walker_code_size});
        } else {
            LOG_ERROR(Render_Recompiler, "Shader {:#x} keeps its extended user data unflattened",
                      info.pgm_hash);
            info.srt_info = PersistentSrtInfo{};
            for (IR::Inst* read : reads) {
                SetFlatbufOffset(*read, 0);
            }
        }
    }

    void Visit(const IR::Value& offset, IR::Inst* pointer, u32 depth) {
        // A table's reads get their words before its nested pointers are visited, so 0 here means
        // the pointer was skipped and the table behind it cannot be reached. A user-data register
        // needs no gathering.
        if (pointer->GetOpcode() != Opcode::GetUserData && GetFlatbufOffset(*pointer) == 0) {
            return; // the pointer itself was not gathered
        }
        if (depth >= Srt::MAX_TABLE_DEPTH) {
            LOG_ERROR(Render_Recompiler, "Extended user data nested too deeply to gather");
            return;
        }
        // A failed WriteOffset can leave part of an expression behind. Cutting back to the mark
        // removes it together with the Enter, so Enter and Leave stay paired.
        const size_t mark = writer.Size();
        writer.Enter();
        if (!WriteOffset(offset, 0)) {
            LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker");
            writer.Truncate(mark);
            return;
        }
        auto& entries = pointers[pointer];
        for (const PointerEntry& entry : entries) {
            // Flat words are 16 bits wide. The last one given out is 0xFFFE, and reads left over
            // stay at 0.
            if (next_flat >= 0xFFFF) {
                break;
            }
            const size_t gather_mark = writer.Size();
            writer.Gather();
            if (!WriteOffset(entry.offset, 0)) {
                LOG_ERROR(Render_Recompiler, "Failed to compute offset for SRT walker");
                // Only this read is dropped; next_flat has not moved yet, so the words stay
                // without gaps.
                writer.Truncate(gather_mark);
                continue;
            }
            writer.FlatIndex(static_cast<u16>(next_flat));
            SetFlatbufOffset(*entry.read, static_cast<u16>(next_flat));
            ++next_flat;
        }
        // A second loop, because offsets in nested tables may use any dword of this one, and Visit
        // needs the nested pointer itself to have its word.
        for (const PointerEntry& entry : entries) {
            if (pointers.contains(entry.read)) {
                Visit(entry.offset, entry.read, depth + 1);
            }
        }
        writer.Leave();
    }

    // Writes the expression in prefix form, the operator and then its operands in order: user-data
    // register 2 shifted left by 4 becomes ShiftLeft, Flat 2, Imm 4. When it returns false, part
    // may already be written, and the caller must truncate to its own mark.
    bool WriteOffset(const IR::Value& value, u32 depth) {
        if (depth >= Srt::MAX_EXPR_DEPTH) {
            return false;
        }
        if (const auto constant = ConstantOf(value)) {
            writer.Imm(*constant);
            return true;
        }
        IR::Inst* inst = value.TryInst();
        if (inst == nullptr) {
            return false;
        }
        switch (inst->GetOpcode()) {
        case Opcode::ReadConst:
        case Opcode::ReadConstBuffer: {
            // A word of 0 means the read was skipped or its turn has not come, so its value would
            // not be there for the routine to use.
            const u16 flat = GetFlatbufOffset(*Deduplicate(inst));
            if (flat == 0) {
                return false;
            }
            writer.Flat(flat);
            return true;
        }
        case Opcode::GetUserData:
            writer.Flat(static_cast<u16>(inst->Arg(0).ScalarReg()));
            return true;
        default:
            break;
        }
        const auto op = ExprOpOf(inst->GetOpcode());
        if (!op) {
            LOG_ERROR(Render_Recompiler, "Unexpected instruction for offset computation, {}",
                      inst->GetOpcode());
            return false;
        }
        writer.Expr(*op);
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            if (!WriteOffset(inst->Arg(i), depth + 1)) {
                return false;
            }
        }
        return true;
    }

    IR::Program& program;
    std::vector<IR::Inst*> reads;
    std::set<IR::Inst*> listed;
    std::unordered_map<IR::Inst*, u32> order;
    std::map<IR::Inst*, std::vector<PointerEntry>> pointers;
    std::map<u32, IR::Inst*> roots;
    // Value numbering.
    std::unordered_map<IR::Inst*, u32> inst_numbers;
    std::map<u32, u32> constants;
    std::map<std::vector<u32>, u32> expressions;
    std::vector<std::pair<IR::Value, u32>> others;
    std::unordered_map<u32, IR::Inst*> canonical;
    u32 next_number = 0;
    // The walk.
    Srt::WalkWriter writer;
    // Starts behind the words of the user-data registers, which WriteOffset addresses by register
    // number. This also keeps 0 free as the mark of an unflattened read.
    u32 next_flat = PersistentSrtInfo::USER_DATA_DWORDS;
};

} // namespace

void FlattenExtendedUserdataPass(IR::Program& program) {
    Flattener{program}.Run();
}

} // namespace Shader::Optimization
