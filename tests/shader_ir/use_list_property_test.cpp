// Random edits on a pool of instructions; after every edit each instruction's
// use list must hold exactly one node per argument slot, anywhere, that refers
// to it.

#include <map>
#include <set>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/basic_block.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using UseKey = std::pair<const Inst*, u32>;

// Applies random edits to a growing pool of instructions and, after each one, compares the use
// lists with lists rebuilt from the arguments. Run first makes twelve instructions, then draws an
// edit kind per step; the edits choose their targets with RandomInst and their operands with
// RandomValue, all from one seeded generator. New and copied instructions must be added to insts,
// since Check knows users and referenced instructions only from there. Nothing leaves that pool:
// an invalidated instruction stays in it and can be edited or referred to again.
class UseListModel {
public:
    explicit UseListModel(u32 seed) : rng{seed} {}

    void Run(int num_edits) {
        for (int i = 0; i < 12; ++i) {
            NewInst();
        }
        for (int edit = 0; edit < num_edits; ++edit) {
            // Kinds 1 and 2 are the same edit, which makes setting an argument twice as likely as
            // each other kind.
            const int kind = Pick(9);
            last_edit = kind;
            switch (kind) {
            case 0:
                NewInst();
                break;
            case 1:
            case 2:
                SetRandomArg();
                break;
            case 3:
                AddPhiOperand();
                break;
            case 4:
                RandomInst().ClearArgs();
                break;
            case 5:
                RandomInst().Invalidate();
                break;
            case 6:
                // The replacement can be an immediate, an empty value or an instruction of the
                // pool, including the one being replaced.
                RandomInst().ReplaceUsesWith(RandomValue());
                break;
            case 7:
                ReplaceOpcode();
                break;
            case 8:
                CopyInst();
                break;
            }
            Check(edit);
            // A failed ASSERT in Check returns from Check only, so the loop has to stop here for
            // the first broken edit to be the one reported.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }

private:
    // n must be at least 1, or the range is empty. The standard leaves the distribution's
    // algorithm open, so a seed repeats the same edits only with the same standard library.
    int Pick(int n) {
        return std::uniform_int_distribution<int>{0, n - 1}(rng);
    }

    Inst& RandomInst() {
        return *insts[Pick(static_cast<int>(insts.size()))];
    }

    Value RandomValue() {
        switch (Pick(4)) {
        case 0:
            return Value{u32(Pick(100))};
        case 1:
            return Value{};
        default:
            // The very first NewInst draws its operands while the pool is still empty, when
            // RandomInst would have nothing to pick.
            return insts.empty() ? Value{u32{1}} : Value{&RandomInst()};
        }
    }

    void NewInst() {
        static constexpr Opcode shapes[] = {Opcode::IAdd32, Opcode::SelectU32,
                                            Opcode::CompositeConstructU32x4, Opcode::Phi,
                                            Opcode::GetScalarRegister};
        const Opcode op = shapes[Pick(5)];
        Block* block = graph[Pick(static_cast<int>(graph.size()))];
        // Four values are drawn whatever the shape; IAdd32 uses two and drops the rest. Their
        // types are not matched to the opcode, as only the use lists are under test.
        const Value a = RandomValue();
        const Value b = RandomValue();
        const Value c = RandomValue();
        const Value d = RandomValue();
        Inst* inst{};
        switch (op) {
        case Opcode::IAdd32:
            inst = &*block->AppendNewInst(op, {a, b});
            break;
        case Opcode::SelectU32:
            inst = &*block->AppendNewInst(op, {a, b, c});
            break;
        case Opcode::CompositeConstructU32x4:
            inst = &*block->AppendNewInst(op, {a, b, c, d});
            break;
        case Opcode::Phi:
            // A phi goes to the front of its block and starts without operands; its flags carry
            // its type.
            inst = &*block->PrependNewInst(block->begin(), op, {}, static_cast<u32>(Type::U32));
            break;
        default:
            inst = &*block->AppendNewInst(op, {Value{ScalarReg{1}}});
            break;
        }
        insts.push_back(inst);
    }

    void SetRandomArg() {
        Inst& inst = RandomInst();
        // A phi without operands has no slot to set, and Pick(0) would be an empty range.
        if (inst.NumArgs() == 0) {
            return;
        }
        inst.SetArg(Pick(static_cast<int>(inst.NumArgs())), RandomValue());
    }

    void AddPhiOperand() {
        Inst& inst = RandomInst();
        if (inst.IsPhi()) {
            inst.AddPhiOperand(graph[Pick(static_cast<int>(graph.size()))], RandomValue());
        }
    }

    void ReplaceOpcode() {
        // Phis become plain instructions; others change to a shorter or longer signature.
        static constexpr Opcode targets[] = {Opcode::IAdd32, Opcode::UndefU32,
                                             Opcode::CompositeConstructU32x4};
        RandomInst().ReplaceOpcode(targets[Pick(3)]);
    }

    void CopyInst() {
        Inst& base = RandomInst();
        // Phis are not copied, so this edit can leave the pool unchanged; Check still runs after
        // it.
        if (base.IsPhi()) {
            return;
        }
        Block* block = base.GetParent();
        // The copy lands right before its base and repeats the base's arguments, so an instruction
        // the base refers to must gain one use for each such slot.
        insts.push_back(&*block->PrependNewInst(Block::InstructionList::s_iterator_to(base), base));
    }

    void Check(int edit) {
        std::map<const Inst*, std::multiset<UseKey>> expected;
        for (const Inst* user : insts) {
            // For plain instructions it reads every slot and not just those of the current
            // signature, so a reference left behind when ReplaceOpcode shortens the signature is
            // counted as well.
            const size_t slots = user->IsPhi() ? user->NumArgs() : MAX_ARG_COUNT;
            for (size_t i = 0; i < slots; ++i) {
                const Value arg = user->Arg(i);
                if (const Inst* ref = arg.TryInst()) {
                    expected[ref].emplace(user, static_cast<u32>(i));
                }
            }
        }
        for (const Inst* inst : insts) {
            // A multiset, so that a node recorded twice for the same slot shows up. An IAdd32 of x
            // and x gives x two different keys, slot 0 and slot 1.
            std::multiset<UseKey> actual;
            for (const Use& use : inst->Uses()) {
                actual.emplace(use.user, use.operand);
            }
            // For an instruction nobody refers to, the lookup creates an empty set, and its use
            // list must be empty too.
            ASSERT_EQ(actual, expected[inst]) << "after edit " << edit << " (kind " << last_edit
                                              << ")";
            ASSERT_EQ(inst->UseCount(), expected[inst].size());
        }
    }

    std::mt19937 rng;
    Testing::IrGraph graph{4};
    // Holds plain pointers, so it relies on instructions keeping their address while others are
    // added.
    std::vector<Inst*> insts;
    int last_edit = -1;
};

TEST(IrUseLists, RandomEditsKeepEveryUseCountRight) {
    for (const u32 seed : {1u, 2u, 3u, 17u, 2026u, 0xC0FFEEu}) {
        SCOPED_TRACE(seed);
        UseListModel model{seed};
        model.Run(1500);
        // The failure flag stays set for the rest of the test, so a further seed would stop after
        // its first edit anyway.
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace Shader::IR
