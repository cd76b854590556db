// x86-64 code of a gather routine, from its checked description.
//
// Contract: rdi = the 16 user-data registers, rsi = the flattened user data
// (System V argument registers). rdi is the current table and is pushed and
// popped around each table level; rsi is never changed. r10 holds offsets and
// gathered words; rcx and rdx are scratch of offset arithmetic. Guest memory
// is read by two instruction forms only: mov rdi, qword [rdi + ...] (a table
// pointer) and mov r10d, dword [rdi + ...] (a gathered word); the fault
// handler recognises exactly these.
#include <xbyak/xbyak.h>

#include "gpu/shader_recompiler/srt_walker/walk_parse.h"
#include "gpu/shim/assert.h"

namespace Shader::Srt {

namespace {

using namespace Xbyak::util;

constexpr u64 kGuestAddressMask = 0xFFFFFFFFFFFFull;

class WalkerEmitter : public Xbyak::CodeGenerator {
public:
    WalkerEmitter(const ParsedWalk& walk_, size_t max_size, void* buffer)
        : Xbyak::CodeGenerator{max_size, buffer}, walk{walk_} {}

    void Emit() {
        for (const WalkStep& step : walk.steps) {
            switch (step.op) {
            case WalkOp::Enter:
                push(rdi);
                LoadThroughTable(rdi, step.offset);
                mov(r10, kGuestAddressMask);
                and_(rdi, r10);
                break;
            case WalkOp::Leave:
                pop(rdi);
                break;
            case WalkOp::Gather:
                LoadThroughTable(r10d, step.offset);
                mov(dword[rsi + 4 * step.flat_index], r10d);
                break;
            }
        }
        ret();
    }

private:
    const ExprNode& Node(u32 index) const { return walk.nodes[index]; }

    /// dst := the table's dword (or qword) at the offset node.
    void LoadThroughTable(const Xbyak::Reg& dst, u32 offset) {
        const ExprNode& node = Node(offset);
        const auto& size = dst.getBit() == 64 ? static_cast<const Xbyak::AddressFrame&>(qword)
                                              : static_cast<const Xbyak::AddressFrame&>(dword);
        if (node.op == ExprOp::Imm && node.value < 0x20000000u) {
            mov(dst, size[rdi + 4 * node.value]);
            return;
        }
        Compute(offset);
        shl(r10d, 2);
        mov(r10d, r10d);
        mov(dst, size[rdi + r10]);
    }

    /// r10d := the value of the node.
    void Compute(u32 index) {
        const ExprNode& node = Node(index);
        switch (node.op) {
        case ExprOp::Imm:
            mov(r10d, node.value);
            return;
        case ExprOp::Flat:
            mov(r10d, dword[rsi + 4 * node.value]);
            return;
        case ExprOp::Not:
            Compute(node.args[0]);
            not_(r10d);
            return;
        case ExprOp::BitFieldUExtract:
            Compute(node.args[2]); // count
            push(r10);
            Compute(node.args[1]); // offset
            push(r10);
            Compute(node.args[0]);
            pop(rcx);
            shr(r10d, cl);
            pop(rcx);
            and_(ecx, 63);
            mov(edx, 1);
            shl(rdx, cl);
            dec(rdx); // count 32 and up: every low bit
            and_(r10d, edx);
            return;
        default:
            Binary(node);
            return;
        }
    }

    void Binary(const ExprNode& node) {
        const ExprNode& rhs = Node(node.args[1]);
        if (rhs.op == ExprOp::Imm) {
            Compute(node.args[0]);
            BinaryImm(node.op, rhs.value);
            return;
        }
        Compute(node.args[1]);
        push(r10);
        Compute(node.args[0]);
        const Xbyak::Address top = dword[rsp];
        switch (node.op) {
        case ExprOp::IAdd: add(r10d, top); break;
        case ExprOp::ISub: sub(r10d, top); break;
        case ExprOp::IMul: imul(r10d, top); break;
        case ExprOp::And: and_(r10d, top); break;
        case ExprOp::Or: or_(r10d, top); break;
        case ExprOp::Xor: xor_(r10d, top); break;
        case ExprOp::ShiftLeft:
            mov(ecx, top);
            shl(r10d, cl);
            break;
        case ExprOp::ShiftRight:
            mov(ecx, top);
            shr(r10d, cl);
            break;
        case ExprOp::UMin:
            cmp(r10d, top);
            cmova(r10d, top);
            break;
        case ExprOp::UMax:
            cmp(r10d, top);
            cmovb(r10d, top);
            break;
        default:
            UNREACHABLE_MSG("Offset operation {} without code", static_cast<u32>(node.op));
        }
        add(rsp, 8);
    }

    void BinaryImm(ExprOp op, u32 value) {
        switch (op) {
        case ExprOp::IAdd: add(r10d, value); break;
        case ExprOp::ISub: sub(r10d, value); break;
        case ExprOp::IMul: imul(r10d, r10d, value); break;
        case ExprOp::And: and_(r10d, value); break;
        case ExprOp::Or: or_(r10d, value); break;
        case ExprOp::Xor: xor_(r10d, value); break;
        case ExprOp::ShiftLeft: shl(r10d, static_cast<u8>(value & 31)); break;
        case ExprOp::ShiftRight: shr(r10d, static_cast<u8>(value & 31)); break;
        case ExprOp::UMin:
            mov(ecx, value);
            cmp(r10d, ecx);
            cmova(r10d, ecx);
            break;
        case ExprOp::UMax:
            mov(ecx, value);
            cmp(r10d, ecx);
            cmovb(r10d, ecx);
            break;
        default:
            UNREACHABLE_MSG("Offset operation {} without code", static_cast<u32>(op));
        }
    }

    const ParsedWalk& walk;
};

} // namespace

std::vector<u8> GenerateWalkerCode(std::span<const u8> description, size_t max_size) {
    std::string_view error;
    const ParsedWalk walk = ParseWalk(description, 0x10000, error);
    ASSERT_MSG(error.empty(), "Gather routine generated from an unchecked description: {}", error);
    std::vector<u8> code(max_size);
    try {
        WalkerEmitter emitter{walk, code.size(), code.data()};
        emitter.Emit();
        code.resize(emitter.getSize());
    } catch (const Xbyak::Error&) {
        return {};
    }
    return code;
}

} // namespace Shader::Srt
