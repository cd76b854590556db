// The shared-memory passes on hand-built IR: barriers where accesses meet
// within blocks and around divergent control flow (by the lane uniformity
// rule), per-lane code whose accesses meet rebuilt to run in the group's
// lock step, the buffer barriers of groups whose waves the host splits (the
// trailing divergent if gets its barrier at the merge), width lowering and
// the storage fallback with element addresses.

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/passes/append_slots.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_access.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "aggregated_add_builder.h"
#include "shader_ir/program_builder.h"

namespace Shader::IR {
namespace {

using Testing::ProgramBuilder;

/// One letter per instruction of the block: r shared read, W shared write,
/// w shared atomic add (a when its old value is read), c an access of the
/// word past the 256 bytes of shared memory the tests declare (the counter
/// of a loop run in lock step), B workgroup barrier (b with the buffer
/// flag), s subgroup barrier, L/S buffer load/store, U buffer atomic add
/// (A when its old value is read), '.' anything else.
std::string Shape(const Block* block) {
    std::string text;
    for (const Inst& inst : block->Instructions()) {
        const bool counter = IsSharedMemoryAccess(inst.GetOpcode()) && inst.Arg(0).IsImmediate() &&
                             inst.Arg(0).U32() >= 256;
        switch (inst.GetOpcode()) {
        case Opcode::LoadSharedU32:
            text += counter ? 'c' : 'r';
            break;
        case Opcode::WriteSharedU32:
            text += counter ? 'c' : 'W';
            break;
        case Opcode::SharedAtomicIAdd32:
            text += counter ? 'c' : inst.HasUses() ? 'a' : 'w';
            break;
        case Opcode::Barrier:
            text += (inst.Flags<u32>() & 1) != 0 ? 'b' : 'B';
            break;
        case Opcode::SubgroupBarrier:
            text += 's';
            break;
        case Opcode::LoadBufferU32:
            text += 'L';
            break;
        case Opcode::StoreBufferU32:
            text += 'S';
            break;
        case Opcode::BufferAtomicIAdd32:
            text += inst.HasUses() ? 'A' : 'U';
            break;
        default:
            text += '.';
            break;
        }
    }
    return text;
}

/// The syntax list as text: each block's letters (Shape, without '.') in
/// brackets, blocks without any left out, "if{" .. "}", "loop{" .. "}",
/// "break", "ret".
std::string ListShape(const Program& program) {
    std::string text;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case AbstractSyntaxNode::Type::Block: {
            std::string letters = Shape(node.data.block);
            std::erase(letters, '.');
            if (!letters.empty()) {
                text += "[" + letters + "]";
            }
            break;
        }
        case AbstractSyntaxNode::Type::If:
            text += "if{";
            break;
        case AbstractSyntaxNode::Type::Loop:
            text += "loop{";
            break;
        case AbstractSyntaxNode::Type::EndIf:
        case AbstractSyntaxNode::Type::Repeat:
            text += "}";
            break;
        case AbstractSyntaxNode::Type::Break:
            text += "break";
            break;
        case AbstractSyntaxNode::Type::Return:
            text += "ret";
            break;
        case AbstractSyntaxNode::Type::Unreachable:
            text += "unreachable";
            break;
        }
    }
    return text;
}

/// The barrier pass on a hand-built program, its blocks connected as the
/// syntax list says.
void RunBarrierPass(ProgramBuilder& p, const RuntimeInfo& runtime, const Profile& profile) {
    p.ConnectBlocks();
    Shader::Optimization::SharedMemoryBarrierPass(p.Program(), p.Pools(), runtime, profile);
}

RuntimeInfo Compute(u32 invocations, u32 shared_bytes) {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
    runtime.cs.workgroup_size = {invocations, 1, 1};
    runtime.cs.shared_memory_size = shared_bytes;
    return runtime;
}

/// Instructions by the letters of Shape: r, W, w (with the GDS flag when
/// `gds`), a, B, L, S, U, A (L, S, U and A of binding 2); l a load of
/// binding 3, which no letter stores; i a read whose place comes from a
/// buffer load beside it; any other letter an instruction that touches no
/// memory.
void AddShape(ProgramBuilder& p, Block* block, std::string_view shape, bool gds = false) {
    for (const char c : shape) {
        if (c == 'r') {
            p.Add(block, Opcode::LoadSharedU32, {Value{0u}});
        } else if (c == 'W') {
            p.Add(block, Opcode::WriteSharedU32, {Value{0u}, Value{1u}});
        } else if (c == 'w' || c == 'a') {
            const Value add = p.Add(block, Opcode::SharedAtomicIAdd32, {Value{0u}, Value{1u}});
            add.Inst()->SetFlags<u32>(gds ? 1 : 0);
            if (c == 'a') {
                p.Add(block, Opcode::IAdd32, {add, Value{1u}});
            }
        } else if (c == 'B') {
            p.Add(block, Opcode::Barrier);
        } else if (c == 'i') {
            p.Add(block, Opcode::LoadSharedU32,
                  {p.Add(block, Opcode::LoadBufferU32, {Value{2u}, Value{0u}})});
        } else if (c == 'L') {
            p.Add(block, Opcode::LoadBufferU32, {Value{2u}, Value{0u}});
        } else if (c == 'S') {
            p.Add(block, Opcode::StoreBufferU32, {Value{2u}, Value{0u}, Value{5u}});
        } else if (c == 'l') {
            p.Add(block, Opcode::LoadBufferU32, {Value{3u}, Value{0u}});
        } else if (c == 'U' || c == 'A') {
            const Value add =
                p.Add(block, Opcode::BufferAtomicIAdd32, {Value{2u}, Value{0u}, Value{1u}});
            if (c == 'A') {
                p.Add(block, Opcode::IAdd32, {add, Value{1u}});
            }
        } else {
            p.Add(block, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        }
    }
}

/// A loop placed next, its body of Shape letters, merging into `after`:
/// the header stands in front of the loop node, as the structured list
/// places it, and the back edge returns to it while lane 3 of the group is
/// not the one (`per_lane`: the lanes leave one by one) or never.
void AddLoop(ProgramBuilder& p, std::string_view body_shape, const Value& id, bool per_lane,
             Block* after) {
    Block* header = p.Place(p.NewBlock());
    Block* body = p.NewBlock();
    Block* back_edge = p.NewBlock();
    p.Loop(body, back_edge, after);
    p.Place(body);
    AddShape(p, body, body_shape);
    p.Place(back_edge);
    p.Repeat(per_lane ? p.Add(back_edge, Opcode::IEqual32, {id, Value{3u}}) : Value{false}, header,
             after);
}

TEST(SharedMemoryBarriers, BlocksOrderReadsAndWrites) {
    struct Row {
        const char* shape;
        u32 invocations;
        u32 subgroup;
        bool needs_lds_barriers; ///< the host may run a wave as several subgroups
        bool gds;
        const char* expected;
    };
    const Row rows[] = {
        // A host subgroup holds the whole wave: subgroup barriers.
        {"rrwrw", 128, 64, false, false, "rrswsrssw"},
        {"wr", 128, 64, false, false, "wssr"},
        {"ww", 128, 64, true, true, "ww"},
        // A wave is several host subgroups: a workgroup barrier between a
        // read and a later write and a write and a later read, in groups of
        // one wave, several waves and a short last wave alike.
        {"rrwrw", 64, 64, true, false, "rrBwBrBw"},
        {"rrwrw", 64, 8, true, false, "rrBwBrBw"},
        {"rrwrw", 128, 8, true, false, "rrBwBrBw"},
        {"wr", 128, 8, true, false, "wBr"},
        {"rw", 96, 8, true, false, "rBw"},
        {"wr", 32, 8, true, false, "wBr"},
        // Atomics read and write: an atomic meets a read, a write and an
        // atomic of another kind or whose old value is read; adds whose old
        // values no one reads land alike in any order. A write meets a write.
        {"ww", 128, 8, true, false, "ww"},
        {"wwr", 128, 8, true, false, "wwBr"},
        {"Ww", 128, 8, true, false, "WBw"},
        {"wW", 128, 8, true, false, "wBW"},
        {"aa", 128, 8, true, false, "a.Ba."},
        {"wa", 64, 8, true, false, "wBa."},
        {"WW", 64, 8, true, false, "WBW"},
        {"rr", 64, 8, true, false, "rr"},
        // The group is one host subgroup.
        {"wr", 8, 8, true, false, "wssr"},
    };
    for (const Row& row : rows) {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, row.shape, row.gds);
        p.Return();
        Profile profile{};
        profile.subgroup_size = row.subgroup;
        profile.needs_lds_barriers = row.needs_lds_barriers;
        RunBarrierPass(p, Compute(row.invocations, 256),
                                                      profile);
        EXPECT_EQ(Shape(block), row.expected)
            << row.shape << " " << row.invocations << " on " << row.subgroup << " lanes";
    }
    ProgramBuilder pixel{HwStage::Fragment, SwStage::Fragment};
    Block* block = pixel.Place(pixel.NewBlock());
    AddShape(pixel, block, "wr");
    pixel.Return();
    RunBarrierPass(pixel, Compute(64, 256), Profile{});
    EXPECT_EQ(Shape(block), "wr");
}

/// entry, If(divergent) body, merge: the If is the list's trailing one when
/// nothing follows its EndIf.
struct DivergentIf {
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* entry;
    Block* body;
    Block* merge;
    Block* tail = nullptr;

    DivergentIf(std::string_view entry_shape, std::string_view body_shape, bool trailing) {
        entry = p.Place(p.NewBlock());
        body = p.NewBlock();
        merge = p.NewBlock();
        AddShape(p, entry, entry_shape);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value cond = p.Add(entry, Opcode::IEqual32, {id, Value{3u}});
        p.If(cond, body, merge);
        p.Place(body);
        AddShape(p, body, body_shape);
        p.EndIf(merge);
        p.Place(merge);
        p.AddPhi(merge, Type::U32, {{entry, Value{1u}}, {body, Value{2u}}});
        if (!trailing) {
            Block* inner_body = p.NewBlock();
            tail = p.NewBlock();
            p.If(Value{true}, inner_body, tail);
            p.Place(inner_body);
            p.EndIf(tail);
            p.Place(tail);
        }
        AddShape(p, trailing ? merge : tail, "L");
        p.Return();
    }
};

TEST(SharedMemoryBarriers, DivergentIfsTakeTheirBarrierAtTheMerge) {
    DivergentIf program{"w", "w", true};
    Profile profile{};
    profile.subgroup_size = 64;
    profile.needs_lds_barriers = true;
    RunBarrierPass(program.p, Compute(64, 256), profile);
    EXPECT_EQ(Shape(program.body), "w") << "no barrier inside divergent flow";
    EXPECT_EQ(Shape(program.merge), ".BL") << "after the merge's phi";
}

// An if whose lanes are chosen by anything that differs between lanes is
// divergent, not only one on the local invocation id: the lane's place (an
// election by masked bit count, the lane index), an atomic's result, a
// value merged from an earlier per-lane if. Its reads of shared memory get
// no workgroup barrier inside (a barrier there needs lanes that do not run
// it); the merge takes one. Under an if on a value alike in every lane the
// accesses are in code the whole group runs.
TEST(SharedMemoryBarriers, IfsOnAnyPerLaneValueTakeTheirBarrierAtTheMerge) {
    enum class Cond { Elected, LaneIndex, AtomicResult, MergedValue, UniformLoad };
    struct Row {
        const char* name;
        Cond cond;
        bool divergent;
    };
    const Row rows[] = {
        {"the elected lane (place below it 0)", Cond::Elected, true},
        {"the lane index", Cond::LaneIndex, true},
        {"an atomic's result", Cond::AtomicResult, true},
        {"a value merged from a per-lane if", Cond::MergedValue, true},
        {"a word every lane loads alike", Cond::UniformLoad, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* at = entry;
        Value value;
        switch (row.cond) {
        case Cond::Elected: {
            const Value exec = p.Add(entry, Opcode::Ballot, {Value{true}});
            const Value low = p.Add(entry, Opcode::CompositeExtractU32x2,
                                    {p.Add(entry, Opcode::UnpackUint2x32, {exec}), Value{0u}});
            value = p.Add(entry, Opcode::MaskedBitCount32, {low, Value{0u}, Value{false}});
            break;
        }
        case Cond::LaneIndex:
            value = p.Add(entry, Opcode::LaneId);
            break;
        case Cond::AtomicResult:
            value = p.Add(entry, Opcode::BufferAtomicIAdd32, {Value{1u}, Value{0u}, Value{1u}});
            break;
        case Cond::MergedValue: {
            Block* then = p.NewBlock();
            Block* merge = p.NewBlock();
            const Value id = p.Add(entry, Opcode::GetAttributeU32,
                                   {Value{Attribute::LocalInvocationId}, Value{0u}});
            p.If(p.Add(entry, Opcode::IEqual32, {id, Value{3u}}), then, merge);
            p.Place(then);
            p.EndIf(merge);
            p.Place(merge);
            value = p.AddPhi(merge, Type::U32, {{then, Value{1000u}}, {entry, Value{5u}}});
            at = merge;
            break;
        }
        case Cond::UniformLoad:
            value = p.Add(entry, Opcode::LoadBufferU32, {Value{2u}, Value{0u}});
            break;
        }
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        p.If(p.Add(at, Opcode::IEqual32, {value, Value{0u}}), body, merge);
        p.Place(body);
        AddShape(p, body, "r");
        p.EndIf(merge);
        p.Place(merge);
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        RunBarrierPass(p, Compute(64, 256), profile);
        EXPECT_EQ(Shape(body), "r");
        EXPECT_EQ(Shape(merge), row.divergent ? "B" : "");
    }
}

// Lanes of one wave that exchange through shared memory with no barrier
// between (the reduction tail u[i] += u[w + ((l + 16) & 63)], ...): the
// guest's lock step ordered them, the host's subgroups of one wave do not.
// Where the whole group runs the code a workgroup barrier keeps the wave's
// order, across ifs and loops. Under per-lane control flow entered from
// there (an if on the lane, an if alike within each wave but not across the
// group, a loop whose lanes leave one by one) whose accesses meet, the code
// is rebuilt for the whole group: an if's body as segments on the lane's
// condition with a barrier between, a loop running while any lane of the
// group is in it (its counter word "c", at byte 256), each round's code a
// segment on whether the lane is still in it. A barrier the guest wrote
// keeps its meaning; reads alone, commuting atomics alone and code whose
// only meeting accesses have the guest's barrier between are left as they
// are.
TEST(SharedMemoryBarriers, PerLaneCodeWhoseAccessesMeetRunsInTheGroupsLockStep) {
    enum class Where { PerLaneIf, WaveIndexIf, UniformIf, PerLaneLoop, UniformLoop };
    struct Row {
        const char* name;
        Where where;
        const char* body;
        u32 invocations;
        const char* expected; ///< ListShape of the program
    };
    // The per-lane if's segments follow a new block in front of them, which
    // takes the barrier after the entry's write; its merge takes one where
    // every lane is back.
    const Row rows[] = {
        {"a write then a read under a per-lane if", Where::PerLaneIf, "Wr", 128,
         "[WL][B]if{[W]}[B]if{[r]}[Br]ret"},
        {"two steps under a per-lane if, one wave", Where::PerLaneIf, "rWrW", 64,
         "[WL][B]if{[r]}[B]if{[W]}[B]if{[r]}[B]if{[W]}[Br]ret"},
        {"two steps under a per-lane if, two waves", Where::PerLaneIf, "rWrW", 128,
         "[WL][B]if{[r]}[B]if{[W]}[B]if{[r]}[B]if{[W]}[Br]ret"},
        {"two steps under a per-lane if, short last wave", Where::PerLaneIf, "rWrW", 96,
         "[WL][B]if{[r]}[B]if{[W]}[B]if{[r]}[B]if{[W]}[Br]ret"},
        {"a write then a read under an if alike per wave, not per group", Where::WaveIndexIf,
         "rWr", 128, "[WL][B]if{[r]}[B]if{[W]}[B]if{[r]}[Br]ret"},
        {"one step under a per-lane if", Where::PerLaneIf, "rW", 128,
         "[WL][B]if{[r]}[B]if{[W]}[Br]ret"},
        {"one step under a per-lane if, one wave", Where::PerLaneIf, "rrW", 64,
         "[WL][B]if{[rr]}[B]if{[W]}[Br]ret"},
        {"one step whose read's place is loaded under the if", Where::PerLaneIf, "iW", 128,
         "[WL][B]if{[Lr]}[B]if{[W]}[Br]ret"},
        {"writes alone under a per-lane if: the second meets the first", Where::PerLaneIf, "WW",
         64, "[WL][B]if{[W]}[B]if{[W]}[Br]ret"},
        {"the histogram's clear and add under a per-lane if", Where::PerLaneIf, "Ww", 64,
         "[WL][B]if{[W]}[B]if{[w]}[Br]ret"},
        {"an atomic whose old value is read, twice", Where::PerLaneIf, "aa", 64,
         "[WL][B]if{[a]}[B]if{[a]}[Br]ret"},
        {"the guest's barrier between the read and the write", Where::PerLaneIf, "rBW", 128,
         "[WLB]if{[rBW]}[Br]ret"},
        {"reads alone under a per-lane if", Where::PerLaneIf, "rr", 128, "[WLB]if{[rr]}[Br]ret"},
        {"adds alone under a per-lane if", Where::PerLaneIf, "ww", 128, "[WLB]if{[ww]}[Br]ret"},
        // A converted loop: its counter cleared and a barrier in front, each
        // round's header and code as segments on the lane still being in it,
        // the round's end counting down the lanes still in it between barriers.
        {"a step in a loop whose lanes leave one by one", Where::PerLaneLoop, "rW", 128,
         "[W][cB]loop{if{}[B]if{[r]}[B]if{[W]}[B][cBcB]}[r]ret"},
        {"reads alone in a loop whose lanes leave one by one", Where::PerLaneLoop, "r", 64,
         "[WB]loop{[r]}[Br]ret"},
        {"a loop whose lanes leave one by one, the guest's barrier between read and write: "
         "the next round reads",
         Where::PerLaneLoop, "rBW", 128, "[W][cB]loop{if{}[B]if{[r]}[B]if{[W]}[B][cBcB]}[r]ret"},
        {"a step in a loop whose lanes leave one by one, the guest's barrier after it",
         Where::PerLaneLoop, "rWB", 128, "[W][cB]loop{if{[r]}[B]if{[W]}[B]if{}[cBcB]}[r]ret"},
        {"a loop whose lanes leave one by one, the guest's barrier between write and read: the "
         "next round writes",
         Where::PerLaneLoop, "WBr", 128, "[W][cB]loop{if{}[B]if{[W]}[B]if{[r]}[B][cBcB]}[r]ret"},
        {"a step under an if the whole group takes", Where::UniformIf, "rW", 128,
         "[WL]if{[BrBW]}[Br]ret"},
        {"nothing under an if the whole group takes", Where::UniformIf, "", 128, "[WL]if{}[Br]ret"},
        {"a step in a loop the whole group runs", Where::UniformLoop, "rW", 128,
         "[W]loop{[BrBW][B]}[r]ret"},
        {"a read in a loop the whole group runs", Where::UniformLoop, "r", 64,
         "[W]loop{[Br]}[r]ret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        AddShape(p, entry, "W");
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        Block* after = p.NewBlock();
        switch (row.where) {
        case Where::PerLaneIf:
        case Where::WaveIndexIf:
        case Where::UniformIf: {
            Block* body = p.NewBlock();
            const Value lane = p.Add(entry, Opcode::BitwiseAnd32, {id, Value{63u}});
            const Value wave = p.Add(entry, Opcode::ShiftRightLogical32, {id, Value{6u}});
            const Value word = p.Add(entry, Opcode::LoadBufferU32, {Value{1u}, Value{0u}});
            const Value on = row.where == Where::PerLaneIf     ? lane
                             : row.where == Where::WaveIndexIf ? wave
                                                               : word;
            p.If(p.Add(entry, Opcode::ULessThan32, {on, Value{32u}}), body, after);
            p.Place(body);
            AddShape(p, body, row.body);
            p.EndIf(after);
            break;
        }
        case Where::PerLaneLoop:
        case Where::UniformLoop:
            AddLoop(p, row.body, id, row.where == Where::PerLaneLoop, after);
            break;
        }
        p.Place(after);
        AddShape(p, after, "r");
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        RunBarrierPass(p, Compute(row.invocations, 256), profile);
        EXPECT_EQ(ListShape(p.Program()), row.expected);
    }
}

// A loop run in the group's lock step counts the lanes still in it down
// from the group's size: each lane takes itself off once, as it leaves,
// and the round repeats while the word is not 0. A host whose last
// subgroup is partial (a group of 60 or 100 on 8 lanes) may run the
// missing invocations' exit test on a word they never read, which is 0:
// they leave with the rest, where a count up to the group's size would keep
// them (and the lanes beside them) in the loop.
TEST(SharedMemoryBarriers, LockStepLoopsCountTheLanesStillInThemDownToZero) {
    for (const u32 invocations : {60u, 100u, 96u, 128u, 64u, 32u}) {
        SCOPED_TRACE(fmt::format("a group of {}", invocations));
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        AddShape(p, entry, "W");
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        Block* after = p.NewBlock();
        AddLoop(p, "rW", id, true, after);
        p.Place(after);
        AddShape(p, after, "r");
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        RunBarrierPass(p, Compute(invocations, 256), profile);
        const auto text = [](const Value& value) {
            return value.IsImmediate() ? fmt::format("#{}", value.U32())
                                       : fmt::format("{}", value.Inst()->GetOpcode());
        };
        std::vector<std::string> counter;
        std::string repeat;
        for (const AbstractSyntaxNode& node : p.Program().syntax_list) {
            if (node.type == AbstractSyntaxNode::Type::Repeat) {
                // The repeat condition's ConditionRef reads the test.
                const Inst* const test = node.data.repeat.cond.Inst()->Arg(0).Inst();
                repeat = fmt::format("{} {}", test->GetOpcode(), text(test->Arg(1)));
            }
            if (node.type != AbstractSyntaxNode::Type::Block) {
                continue;
            }
            for (const Inst& inst : node.data.block->Instructions()) {
                const bool word = IsSharedMemoryAccess(inst.GetOpcode()) &&
                                  inst.Arg(0).IsImmediate() && inst.Arg(0).U32() >= 256;
                if (word && inst.GetOpcode() == Opcode::WriteSharedU32) {
                    counter.push_back(fmt::format("starts at {}", inst.Arg(1).U32()));
                } else if (word && inst.GetOpcode() == Opcode::SharedAtomicIAdd32) {
                    const Inst* const add = inst.Arg(1).Inst();
                    counter.push_back(fmt::format("adds {} {} {}", add->GetOpcode(),
                                                  text(add->Arg(1)), text(add->Arg(2))));
                }
            }
        }
        EXPECT_EQ(counter, (std::vector<std::string>{
                               fmt::format("starts at {}", invocations),
                               "adds SelectU32 #0 #4294967295"}));
        EXPECT_EQ(repeat, "INotEqual32 #0");
    }
}

// The rebuilt code keeps the structure around each segment: ifs nested in
// a per-lane if reopen on their own saved conditions, a break clears the
// breaking lanes' place in the loop (no break node is left) and the rest
// of the round reopens on it, a loop with no meeting accesses in it stays
// whole in its segment.
// Per-lane code that some lanes return from cannot run in the group's lock
// step, nor a loop whose counter word the host cannot place beside shared
// memory of other widths: both are refused with their reason.
TEST(SharedMemoryBarriers, RebuiltPerLaneCodeKeepsItsStructureOrIsRefused) {
    enum class Shape { NestedIfs, LoopWithBreak, WholeLoopInSegment, Returns, WideCounter };
    struct Row {
        const char* name;
        Shape shape;
        const char* expected; ///< ListShape, or the refusal's words
    };
    const Row rows[] = {
        {"a cut inside an if inside a per-lane if", Shape::NestedIfs,
         "[W][B]if{[r]if{}}[B]if{if{[W]}}[B]if{if{[r]}[r]}[Br]ret"},
        {"a break between a loop's read and write", Shape::LoopWithBreak,
         "[W][cB]loop{if{}[B]if{[r]}[B]if{}[B]if{[W]}[B][cBcB]}[r]ret"},
        {"a loop of reads, whole in the segment before the write", Shape::WholeLoopInSegment,
         "[W][B]if{[r][r]loop{[r]}}[B]if{[W]}[Br]ret"},
        {"a write and a read under a per-lane if some lanes return from", Shape::Returns,
         "meets shared memory accesses other lanes of its wave made before it with no barrier "
         "between, under per-lane control flow that some lanes return from"},
        {"a step in a loop beside 64-bit shared memory on a host without aliasing",
         Shape::WideCounter, "needs a 32-bit word of shared memory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        AddShape(p, entry, "W");
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const auto below = [&](Block* block, u32 bound) {
            return p.Add(block, Opcode::ULessThan32, {id, Value{bound}});
        };
        Block* after = p.NewBlock();
        switch (row.shape) {
        case Shape::NestedIfs: {
            Block* outer = p.NewBlock();
            Block* inner = p.NewBlock();
            Block* inner_merge = p.NewBlock();
            p.If(below(entry, 32), outer, after);
            p.Place(outer);
            AddShape(p, outer, "r");
            p.If(below(outer, 16), inner, inner_merge);
            p.Place(inner);
            AddShape(p, inner, "Wr");
            p.EndIf(inner_merge);
            p.Place(inner_merge);
            AddShape(p, inner_merge, "r");
            p.EndIf(after);
            break;
        }
        case Shape::LoopWithBreak:
        case Shape::WideCounter: {
            Block* header = p.Place(p.NewBlock());
            Block* body = p.NewBlock();
            Block* skip = p.NewBlock();
            Block* back_edge = p.NewBlock();
            p.Loop(body, back_edge, after);
            p.Place(body);
            AddShape(p, body, "r");
            if (row.shape == Shape::LoopWithBreak) {
                p.Break(below(body, 8), after, skip);
            }
            p.Place(skip);
            AddShape(p, skip, "W");
            p.Place(back_edge);
            p.Repeat(below(back_edge, 40), header, after);
            if (row.shape == Shape::WideCounter) {
                p.Add(entry, Opcode::LoadSharedU64, {Value{8u}});
            }
            break;
        }
        case Shape::WholeLoopInSegment: {
            Block* body = p.NewBlock();
            Block* loop_body = p.NewBlock();
            Block* back_edge = p.NewBlock();
            Block* tail = p.NewBlock();
            p.If(below(entry, 32), body, after);
            p.Place(body);
            AddShape(p, body, "r");
            Block* header = p.Place(p.NewBlock());
            AddShape(p, header, "r");
            p.Loop(loop_body, back_edge, tail);
            p.Place(loop_body);
            AddShape(p, loop_body, "r");
            p.Place(back_edge);
            p.Repeat(below(back_edge, 4), header, tail);
            p.Place(tail);
            AddShape(p, tail, "W");
            p.EndIf(after);
            break;
        }
        case Shape::Returns: {
            Block* body = p.NewBlock();
            Block* leave = p.NewBlock();
            p.If(below(entry, 32), body, after);
            p.Place(body);
            AddShape(p, body, "Wr");
            p.Place(leave);
            p.Return();
            p.EndIf(after);
            break;
        }
        }
        p.Place(after);
        AddShape(p, after, "r");
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        if (row.shape == Shape::Returns || row.shape == Shape::WideCounter) {
            try {
                RunBarrierPass(p, Compute(128, 256), profile);
                ADD_FAILURE() << "translates";
            } catch (const Gcn::ShaderCodeError& error) {
                const std::string line = error.what();
                EXPECT_NE(line.find(row.expected), std::string::npos) << line;
                EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
            }
            continue;
        }
        RunBarrierPass(p, Compute(128, 256), profile);
        EXPECT_EQ(ListShape(p.Program()), row.expected);
    }
}

// Shared memory moved to a storage buffer is ordered as shared memory is,
// with barriers on the buffer's memory; so is another buffer the program
// both stores and reads, in a group whose wave the host splits.
TEST(SharedMemoryBarriers, SharedMemoryInAStorageBufferKeepsTheWavesOrder) {
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved" : "another buffer");
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        for (int binding = 0; binding < 3; ++binding) {
            p.AddBuffer(true);
        }
        if (moved) {
            p.Info().buffers[2].buffer_type = BufferType::SharedMemory;
        }
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "SLS");
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        RunBarrierPass(p, Compute(128, 49152), profile);
        // A store read back later gets the buffer barrier, and the read is
        // made before the word is written again.
        EXPECT_EQ(Shape(block), "SbLbS");
    }
    // A read-then-write step under a per-lane if runs as two segments with
    // a barrier on the buffer's memory between, as it would in shared
    // memory.
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "a per-lane step, moved" : "a per-lane step, another buffer");
        DivergentIf program{"", "LS", true};
        for (int binding = 0; binding < 3; ++binding) {
            program.p.AddBuffer(true);
        }
        if (moved) {
            program.p.Info().buffers[2].buffer_type = BufferType::SharedMemory;
        }
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        RunBarrierPass(program.p, Compute(128, 49152), profile);
        EXPECT_EQ(ListShape(program.p.Program()), "if{[L]}[b]if{[S]}[bL]ret");
    }
}

// The restore of EXEC after an if is the narrowed mask or'ed with the mask
// saved in front of the if: it is as divergent as the saved mask, not as the
// compare that narrowed it.
TEST(SharedMemoryBarriers, RestoredExecIsAsDivergentAsTheSavedMask) {
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* narrow = p.Place(p.NewBlock());
    Block* inner = p.Place(p.NewBlock());
    Block* join = p.Place(p.NewBlock());
    const Value lane = p.Add(narrow, Opcode::GetAttributeU32,
                             {Value{Attribute::LocalInvocationId}, Value{0u}});
    const Value saved = p.Add(narrow, Opcode::ULessThan32, {Value{3u}, Value{4u}});
    const Value other = p.Add(narrow, Opcode::ULessThan32, {Value{5u}, Value{4u}});
    const Value compare = p.Add(narrow, Opcode::ULessThan32, {lane, Value{4u}});
    const Value narrowed = p.Add(narrow, Opcode::LogicalAnd, {saved, compare});
    const Value twice = p.Add(inner, Opcode::LogicalAnd, {narrowed, compare});
    const Value at_join = p.AddPhi(join, Type::U1, {{narrow, narrowed}, {inner, twice}});
    // A phi at the top of a loop whose back edge brings the narrowed mask of
    // the previous pass.
    Block* header = p.Place(p.NewBlock());
    const Value looped = p.AddPhi(header, Type::U1, {{narrow, narrowed}, {header, twice}});
    narrow->AddBranch(inner);
    narrow->AddBranch(join);
    inner->AddBranch(join);
    join->AddBranch(header);
    header->AddBranch(header);
    p.Program().post_order_blocks = PostOrder(narrow);
    struct Row {
        const char* what;
        Value a, b;
        bool divergent;
    };
    const Row rows[] = {
        {"narrowed | saved", narrowed, saved, false},
        {"saved | narrowed", saved, narrowed, false},
        {"phi of narrowings | saved", at_join, saved, false},
        {"false | saved", Value{false}, saved, false},
        {"narrowed | another mask", narrowed, other, true},
        {"phi over a back edge | saved", looped, saved, true},
        {"compare | saved", compare, saved, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Value restored = p.Add(join, Opcode::LogicalOr, {row.a, row.b});
        EXPECT_EQ(Shader::Optimization::IsDivergent(restored), row.divergent);
    }
}

TEST(SharedMemoryBarriers, BufferStoresReadLaterGetABarrier) {
    // Every group whose wave the host runs as several subgroups: one wave of
    // 32, 48 (8 x 6) or 64 lanes, or several waves; none where a host
    // subgroup holds the group's whole wave.
    struct Row {
        u32 x, y;
        u32 subgroup;
        const char* expected;
    };
    const Row rows[] = {
        {32, 1, 8, "SbL"}, {8, 4, 8, "SbL"}, {8, 6, 8, "SbL"},  {64, 1, 8, "SbL"},
        {128, 1, 8, "SbL"}, {8, 1, 8, "SL"},  {32, 1, 32, "SL"}, {16, 2, 32, "SL"},
        {64, 1, 64, "SL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} x {} on {} lanes", row.x, row.y, row.subgroup));
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "SL");
        p.Return();
        RuntimeInfo runtime = Compute(row.x, 0);
        runtime.cs.workgroup_size = {row.x, row.y, 1};
        Profile host{};
        host.subgroup_size = row.subgroup;
        RunBarrierPass(p, runtime, host);
        EXPECT_EQ(Shape(block), row.expected);
    }
    Profile profile{};
    profile.subgroup_size = 32;
    {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "SL");
        Block* late = p.Place(p.NewBlock());
        AddShape(p, late, "S");
        p.Add(late, Opcode::StoreBufferU32, {Value{60u}, Value{0u}, Value{1u}});
        p.Return();
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "SbL");
        EXPECT_EQ(Shape(late), "bSbS")
            << "the store waits for other lanes' read; a binding past the table may be the one "
               "stored before";
    }
    {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "LS");
        p.Return();
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "LbS") << "other lanes' read of the word comes first";
    }
    {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "SS");
        p.Add(block, Opcode::StoreBufferU32, {Value{60u}, Value{0u}, Value{1u}});
        p.Return();
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "SbSS")
            << "every lane's two stores of one word keep the wave's order; no buffer is read, so "
               "the one past the table meets none";
    }
    for (const bool trailing : {true, false}) {
        DivergentIf program{"", "S", trailing};
        RunBarrierPass(program.p, Compute(64, 0), profile);
        EXPECT_EQ(Shape(program.body), "S") << "no barrier inside divergent flow";
        // The merge where every lane is back takes it, before a later if
        // too: the load after it may read another lane's store.
        EXPECT_EQ(Shape(program.merge), trailing ? ".bL" : ".b");
    }
}

// The buffers a group both stores and reads, in code the whole group runs,
// in a group of one wave of 64 on 8-lane subgroups: the wave makes every
// lane's access of one instruction before any of the next, so a store
// meets another lane's store before it (the later instruction's stands), a
// read before it (the read saw the word before it) and a read after it; an
// atomic reads and stores. Reads meet no read, adds whose old values no one
// reads meet no add, and a buffer the program never stores (l) meets
// nothing.
TEST(SharedMemoryBarriers, BuffersKeepTheWavesOrderOfStoresReadsAndAtomics) {
    struct Row {
        const char* name;
        const char* shape;
        u32 subgroup;
        const char* expected;
    };
    const Row rows[] = {
        {"a store after a store read back", "SSL", 8, "SbSbL"},
        {"one store", "SL", 8, "SbL"},
        {"two stores in one host subgroup's wave", "SSL", 64, "SSL"},
        {"a store after a read", "LS", 8, "LbS"},
        {"... and again", "LSLS", 8, "LbSbLbS"},
        {"reads after a store meet none of each other", "SLL", 8, "SbLL"},
        {"reads of a buffer no one stores", "LL", 8, "LL"},
        {"a store after a read of a buffer no one stores", "lS", 8, "LS"},
        {"a read in one host subgroup's wave", "LS", 64, "LS"},
        {"an add after a read", "LU", 8, "LbU"},
        {"a read after an add", "UL", 8, "UbL"},
        {"an add after a store", "SU", 8, "SbU"},
        {"adds whose old values no one reads", "SUU", 8, "SbUU"},
        {"adds whose old values are read", "SAA", 8, "SbA.bA."},
        {"... and a read after them", "SAAL", 8, "SbA.bA.bL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, row.shape);
        p.Return();
        Profile profile{};
        profile.subgroup_size = row.subgroup;
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), row.expected);
    }
}

// Which buffer accesses of other lanes a later one may not pass, by the
// accesses alone: a store or an add passes no read before it, reads pass
// reads. An add at a counter's word passes a read whose word a condition
// keeps off every counter; a store does not. An append's read at a lane's
// own slot meets a later store at another form of the slots or of another
// counter's, and an add of another counter (whose word it may be), not the
// same form's store or its own counter's add.
TEST(SharedMemoryAccesses, BufferReadsMeetLaterStoresAndAddsOfTheirWords) {
    using Shader::Optimization::PendingAccesses;
    using Shader::Optimization::SharedAccess;
    using Kind = SharedAccess::Kind;
    struct Access {
        Kind kind;
        bool off_counters = false; ///< a read kept off every counter word
        bool at_counter = false;   ///< an add at a counter word
        u32 counter = 0;           ///< an append's: its counter, and 0 for the add
        u32 form = 0;
    };
    struct Row {
        const char* name;
        std::vector<Access> earlier;
        Access later;
        bool meets;
    };
    const Access read{Kind::Read};
    const Access read_off{Kind::Read, true};
    const Access store{Kind::Write};
    const Access add{Kind::Atomic};
    const Access counter_add{Kind::Atomic, false, true};
    const Row rows[] = {
        {"a store after a read", {read}, store, true},
        {"a store after a read and a store", {read, store}, store, true},
        {"a read after a read", {read}, read, false},
        {"a read after reads", {read, read_off}, read, false},
        {"an add after a read", {read}, add, true},
        {"an add at a counter after a read that may be of it", {read}, counter_add, true},
        {"an add at a counter after a read kept off the counters", {read_off}, counter_add, false},
        {"... twice", {read_off, read_off}, counter_add, false},
        {"... and after a read that may be of it", {read_off, read}, counter_add, true},
        {"another add after a read kept off the counters", {read_off}, add, true},
        {"a store after a read kept off the counters", {read_off}, store, true},
        {"a slot's store after the same slot's read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Write, false, false, 1, 1}, false},
        {"a slot's store after another form's read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Write, false, false, 1, 2}, true},
        {"a slot's store after another counter's slot read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Write, false, false, 2, 1}, true},
        {"the counter's add after its slot's read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Atomic, false, false, 1, 0}, false},
        {"another counter's add after a slot's read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Atomic, false, false, 2, 0}, true},
        {"a slot's read after another form's read", {{Kind::Read, false, false, 1, 1}},
         {Kind::Read, false, false, 1, 2}, false},
        {"a store after a slot's read", {{Kind::Read, false, false, 1, 1}}, store, true},
        {"a slot's store after a read", {read}, {Kind::Write, false, false, 1, 1}, true},
        {"a counter's add after a read", {read}, {Kind::Atomic, false, false, 1, 0}, true},
        {"a counter's add after a read kept off the counters", {read_off},
         {Kind::Atomic, false, false, 1, 0}, false},
    };
    const auto make = [](const Access& access) {
        SharedAccess made{access.kind};
        if (access.kind == Kind::Atomic) {
            made.commutes = Opcode::BufferAtomicIAdd32;
        }
        made.buffer = true;
        made.off_counters = access.off_counters;
        made.at_counter = access.at_counter;
        made.counter = access.counter;
        made.slot_form = access.form;
        return made;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PendingAccesses pending;
        for (const Access& access : row.earlier) {
            pending.Add(make(access));
        }
        EXPECT_EQ(pending.Conflicts(make(row.later)), row.meets);
        // The same through a set of accesses taken whole, where an add at
        // a counter is any add: it meets every read.
        PendingAccesses later;
        later.Add(make(row.later));
        EXPECT_EQ(pending.Conflicts(later), row.meets || row.later.at_counter);
    }
}

// A buffer the program stores but never reads, in a group whose wave the
// host splits: a lane's store passes no other lane's earlier store of the
// word (glsl/wave_buffer_store_twice_overlap_group64). Two stores meet
// where both words are the same values fixed for the group plus one value
// each lane holds alone (its index in the group) times one stride, with
// offsets another lane's words reach, or the same word in every lane. A
// lane's own words (offsets no other lane reaches in the group's size, or
// words of a pair no other lane's pair covers) keep no order: the binding
// stays out, and with it the appends' adds of a list no one reads.
TEST(SharedMemoryBarriers, StoresOfABufferNoOneReadsKeepTheWavesOrder) {
    enum class Index { None, LaneX, LocalIndex, GroupBasePlusX };
    struct Word {
        Index index;
        u32 stride;
        u32 offset;
        Opcode op = Opcode::StoreBufferU32;
    };
    struct Row {
        const char* name;
        std::vector<Word> stores;
        std::array<u32, 3> group;
        u32 subgroup;
        const char* expected;
    };
    const Word every{Index::None, 0, 0};
    const Row rows[] = {
        {"one word by every lane twice", {every, every}, {64, 1, 1}, 8, "SbS"},
        {"... and a third", {every, every, every}, {64, 1, 1}, 8, "SbSbS"},
        {"one store", {every}, {64, 1, 1}, 8, "S"},
        {"two stores in one host subgroup's wave", {every, every}, {64, 1, 1}, 64, "SS"},
        {"lane i, then i + 9", {{Index::LaneX, 1, 0}, {Index::LaneX, 1, 9}}, {64, 1, 1}, 8,
         "SbS"},
        {"lane i, then i + 64 in a group of 64", {{Index::LaneX, 1, 0}, {Index::LaneX, 1, 64}},
         {64, 1, 1}, 8, "SS"},
        {"lane i, then i + 64 in a group of 128", {{Index::LaneX, 1, 0}, {Index::LaneX, 1, 64}},
         {128, 1, 1}, 8, "SbS"},
        {"2i, then 2i + 1", {{Index::LaneX, 2, 0}, {Index::LaneX, 2, 1}}, {64, 1, 1}, 8, "SS"},
        {"2i, then 2i + 2", {{Index::LaneX, 2, 0}, {Index::LaneX, 2, 2}}, {64, 1, 1}, 8, "SbS"},
        {"the local index in 8 x 8, i then i + 9",
         {{Index::LocalIndex, 1, 0}, {Index::LocalIndex, 1, 9}}, {8, 8, 1}, 8, "SbS"},
        {"the local index in 8 x 8, i then i + 64",
         {{Index::LocalIndex, 1, 0}, {Index::LocalIndex, 1, 64}}, {8, 8, 1}, 8, "SS"},
        {"the group's base plus lane i, then plus i + 9",
         {{Index::GroupBasePlusX, 1, 0}, {Index::GroupBasePlusX, 1, 9}}, {64, 1, 1}, 8, "SbS"},
        {"the group's base plus lane i, then plus i + 64",
         {{Index::GroupBasePlusX, 1, 0}, {Index::GroupBasePlusX, 1, 64}}, {64, 1, 1}, 8, "SS"},
        {"a pair at 2i, then a word at 2i + 1",
         {{Index::LaneX, 2, 0, Opcode::StoreBufferU32x2}, {Index::LaneX, 2, 1}}, {64, 1, 1}, 8,
         "SS"},
        {"four words at 2i, then a word at 2i",
         {{Index::LaneX, 2, 0, Opcode::StoreBufferU32x4}, {Index::LaneX, 2, 0}}, {64, 1, 1}, 8,
         "SbS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        const Value x =
            p.Add(block, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value index = p.Add(block, Opcode::GetAttributeU32,
                                  {Value{Attribute::LocalInvocationIndex}, Value{0u}});
        const Value group =
            p.Add(block, Opcode::GetAttributeU32, {Value{Attribute::WorkgroupId}, Value{0u}});
        for (const Word& word : row.stores) {
            Value at{word.offset};
            if (word.index != Index::None) {
                const Value lane = word.index == Index::LocalIndex ? index : x;
                Value scaled = p.Add(block, Opcode::IMul32, {lane, Value{word.stride}});
                if (word.index == Index::GroupBasePlusX) {
                    scaled = p.Add(block, Opcode::IAdd32,
                                   {p.Add(block, Opcode::ShiftLeftLogical32, {group, Value{8u}}),
                                    scaled});
                }
                at = p.Add(block, Opcode::IAdd32, {scaled, Value{word.offset}});
            }
            Value data{5u};
            if (word.op == Opcode::StoreBufferU32x2) {
                data = p.Add(block, Opcode::CompositeConstructU32x2, {x, x});
            } else if (word.op == Opcode::StoreBufferU32x4) {
                data = p.Add(block, Opcode::CompositeConstructU32x4, {x, x, x, x});
            }
            p.Add(block, word.op, {Value{2u}, at, data});
        }
        p.Return();
        Profile profile{};
        profile.subgroup_size = row.subgroup;
        RuntimeInfo runtime = Compute(64, 0);
        runtime.cs.workgroup_size = row.group;
        RunBarrierPass(p, runtime, profile);
        std::string shape;
        for (const Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            shape += op == Opcode::Barrier ? "b" : Shader::Optimization::IsBufferStoreOp(op) ? "S" : "";
        }
        EXPECT_EQ(shape, row.expected);
    }
}

// The buffers a group both stores and reads, without shared memory, in a
// group whose wave the host splits: a store meets a later load or store of
// other lanes, and a read a later store; reads alone wait for the store
// that meets them where the group runs, with no barrier at the merge. Under per-lane ifs entered from code
// the whole group runs, accesses that meet across two ifs take a barrier at
// the merge between; inside one if (or across the rounds of a loop whose
// lanes leave one by one) the code runs in the group's lock step, segments
// with buffer barriers between (the loop's counter word at byte 0, where
// no shared memory comes before it: the W, w and r in the rebuilt loop's
// blocks). Buffers only read, and groups one host subgroup holds, are left
// alone (buffers only stored where their stores may meet: see
// StoresOfABufferNoOneReadsKeepTheWavesOrder); per-lane code some
// lanes return from is refused.
TEST(SharedMemoryBarriers, BufferAccessesOfOtherLanesKeepTheWavesOrderUnderPerLaneCode) {
    enum class Form { TwoIfs, OneIfReturning, Loop };
    struct Row {
        const char* name;
        Form form;
        const char* first;  ///< the first if's body, or the loop's
        const char* second; ///< the second if's body
        u32 invocations;
        u32 subgroup;
        const char* expected; ///< ListShape, or the refusal's words
    };
    const Row rows[] = {
        {"a store read back under the next per-lane if, one wave of 32", Form::TwoIfs, "S", "L",
         32, 8, "if{[S]}[b]if{[L]}[bS]ret"},
        {"the same in a wave of 64", Form::TwoIfs, "S", "L", 64, 8, "if{[S]}[b]if{[L]}[bS]ret"},
        {"the same in a short wave of 48", Form::TwoIfs, "S", "L", 48, 8,
         "if{[S]}[b]if{[L]}[bS]ret"},
        {"a store overwritten under the next per-lane if", Form::TwoIfs, "SL", "S", 32, 8,
         "if{[S]}[b]if{[L]}[b]if{[S]}[bS]ret"},
        {"the wave in one host subgroup", Form::TwoIfs, "S", "L", 32, 32, "if{[S]}if{[L]}[S]ret"},
        {"a store read back in the same per-lane if", Form::TwoIfs, "SL", "", 32, 8,
         "if{[S]}[b]if{[L]}if{}[bS]ret"},
        {"a read then a store in one per-lane if", Form::TwoIfs, "LS", "", 32, 8,
         "if{[L]}[b]if{[S]}[b]if{}[S]ret"},
        {"... and again", Form::TwoIfs, "LSLS", "", 32, 8,
         "if{[L]}[b]if{[S]}[b]if{[L]}[b]if{[S]}[b]if{}[S]ret"},
        {"a read under one per-lane if, a store under the next", Form::TwoIfs, "L", "S", 32, 8,
         "if{[L]}[b]if{[S]}[bS]ret"},
        {"reads under both ifs, the store after them", Form::TwoIfs, "SL", "L", 32, 8,
         "if{[S]}[b]if{[L]}if{[L]}[bS]ret"},
        {"two ifs each with a store read back", Form::TwoIfs, "SL", "SL", 64, 8,
         "if{[S]}[b]if{[L]}[b]if{[S]}[b]if{[L]}[bS]ret"},
        {"reads alone, the store after them", Form::TwoIfs, "L", "L", 32, 8,
         "if{[L]}if{[L]}[bS]ret"},
        {"stores alone of one word: a buffer no one reads", Form::TwoIfs, "S", "S", 32, 8,
         "if{[S]}[b]if{[S]}[bS]ret"},
        {"a store and a read in a loop whose lanes leave one by one", Form::Loop, "LS", "", 32, 8,
         "[Wb]loop{if{}[b]if{[L]}[b]if{[S]}[b][wbrb]}[S]ret"},
        {"a store read back under a per-lane if some lanes return from", Form::OneIfReturning,
         "SL", "", 32, 8,
         "meets buffer accesses other lanes of its wave made before it with no barrier between"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        Block* after = p.NewBlock();
        switch (row.form) {
        case Form::TwoIfs: {
            Block* first = p.NewBlock();
            Block* between = p.NewBlock();
            Block* second = p.NewBlock();
            p.If(p.Add(entry, Opcode::ULessThan32, {id, Value{20u}}), first, between);
            p.Place(first);
            AddShape(p, first, row.first);
            p.EndIf(between);
            p.Place(between);
            p.If(p.Add(between, Opcode::ULessThan32, {id, Value{9u}}), second, after);
            p.Place(second);
            AddShape(p, second, row.second);
            p.EndIf(after);
            break;
        }
        case Form::OneIfReturning: {
            Block* body = p.NewBlock();
            Block* leave = p.NewBlock();
            p.If(p.Add(entry, Opcode::ULessThan32, {id, Value{20u}}), body, after);
            p.Place(body);
            AddShape(p, body, row.first);
            p.Place(leave);
            p.Return();
            p.EndIf(after);
            break;
        }
        case Form::Loop:
            AddLoop(p, row.first, id, true, after);
            break;
        }
        p.Place(after);
        AddShape(p, after, "S");
        p.Return();
        Profile profile{};
        profile.subgroup_size = row.subgroup;
        profile.needs_lds_barriers = true;
        if (row.form == Form::OneIfReturning) {
            try {
                RunBarrierPass(p, Compute(row.invocations, 0), profile);
                ADD_FAILURE() << "translates";
            } catch (const Gcn::ShaderCodeError& error) {
                const std::string line = error.what();
                EXPECT_NE(line.find(row.expected), std::string::npos) << line;
                EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
            }
            continue;
        }
        RunBarrierPass(p, Compute(row.invocations, 0), profile);
        EXPECT_EQ(ListShape(p.Program()), row.expected);
    }
}

u32 CountOps(Program& program, Opcode op) {
    u32 count = 0;
    for (Block* block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            count += inst.GetOpcode() == op ? 1 : 0;
        }
    }
    return count;
}

// Binding records 0 to 5, each of the descriptor at its own user data but
// 4, another record (adjusted) of the descriptor of `counter_binding`.
void AddDescriptors(ProgramBuilder& p, u32 counter_binding) {
    for (u32 binding = 0; binding < 6; ++binding) {
        const u16 at = static_cast<u16>(4 * (binding == 4 ? counter_binding : binding));
        ASSERT_TRUE(p.Info().buffers.push_back(
            {.sharp = {SharpFetchKind::Assembled, {}, {at, u16(at + 1), u16(at + 2), u16(at + 3)}, 0xF},
             .adjust = binding == 4 ? BufferAdjust::OrDword1 : BufferAdjust::None}));
    }
}

// Appends to one list under a per-lane if, as RADV compiles
// `if (keep) { s = atomicAdd(list[counter], 1); list[s] = id; }`, one or
// two in a row on the same counter, in a group of 64 on 8-lane subgroups.
// An add aggregated per wave (ballot, place, the elected lane's add, the
// broadcast plus the place) is made by each host subgroup on its own, so
// its old value keeps no order with other lanes' stores: the list's stores
// at the slots make no buffer exchanged, no barrier goes in, and the adds
// stay the host subgroup's. Each lane's own add whose old value is its
// slot, or a list a lane reads back after its store, keeps the wave's
// order: the if is rebuilt in the group's lock step, with barriers. So
// does an aggregated add whose counter word something else may write,
// before the append or after it (one lane's store of 100, as
// `if (id == lane) counter = 100;`, at the word, at any word, through
// another record of the counter's descriptor or a binding not known, or
// every lane's store in code the whole group runs): the wave makes the
// store before or after every lane's add. A store at the
// word beside the counter, or through a binding of another descriptor,
// writes no counter and keeps none. Every lane's plain read of the counter,
// before the append or between two, keeps its order with the adds (the
// wave reads it before any lane adds, or after every lane of the first);
// a read of a buffer no one stores keeps none.
TEST(SharedMemoryBarriers, AggregatedAddsOldValuesOrderNoListStores) {
    enum class Store { None, AtWord, AtAnyWord, Beside, SameDescriptor, OtherDescriptor, Unknown };
    struct Row {
        const char* name;
        bool aggregated;
        bool read_back;
        u32 adds;
        bool barriers;
        Store store = Store::None;
        u32 store_lane = 0;   ///< the lane that stores
        bool after = false;   ///< the store after the append, not before
        /// Every lane's load of the counter word through this binding (the
        /// counter's 1, or 3, which no one stores): 0 for none.
        u32 read_binding = 0;
        bool read_between = false; ///< after the first add, not before the if
        bool every_lane = false;   ///< the store in code the whole group runs, no if
    };
    const Row rows[] = {
        {"an aggregated add, its list stored at the slots", true, false, 1, false},
        {"two aggregated adds on one counter", true, false, 2, false},
        {"each lane's own add, its old value the slot", false, false, 1, true},
        {"two of each lane's own adds", false, false, 2, true},
        {"an aggregated add whose list is read back", true, true, 1, true},
        {"two aggregated adds whose list is read back", true, true, 2, true},
        {"the counter stored by lane 0 before the add", true, false, 1, true, Store::AtWord, 0},
        {"the counter stored by the last lane before the add", true, false, 1, true, Store::AtWord,
         63},
        {"the counter stored by lane 0 after the add", true, false, 1, true, Store::AtWord, 0, true},
        {"the counter stored by the last lane after the add", true, false, 1, true, Store::AtWord,
         63, true},
        {"two adds after one store of the counter", true, false, 2, true, Store::AtWord, 63},
        {"a store at a word not known apart from the counter", true, false, 1, true,
         Store::AtAnyWord, 63},
        {"the word beside the counter stored before the add", true, false, 1, false, Store::Beside,
         63},
        {"the word beside the counter stored after the add", true, false, 1, false, Store::Beside,
         0, true},
        {"two adds after a store beside the counter", true, false, 2, false, Store::Beside, 63},
        {"the counter stored through another record of its descriptor", true, false, 1, true,
         Store::SameDescriptor, 63},
        {"the counter's address stored through another descriptor", true, false, 1, false,
         Store::OtherDescriptor, 63},
        {"a store through a binding not known", true, false, 1, true, Store::Unknown, 63},
        {"every lane reads the counter before the append", true, false, 1, true, Store::None, 0,
         false, 1},
        {"every lane reads the counter between two appends", true, false, 2, true, Store::None, 0,
         false, 1, true},
        {"a buffer no one stores read before the append", true, false, 1, false, Store::None, 0,
         false, 3},
        {"a buffer no one stores read between two appends", true, false, 2, false, Store::None, 0,
         false, 3, true},
        {"every lane stores the counter before the add", true, false, 1, true, Store::AtWord, 0,
         false, 0, false, true},
        {"every lane stores the counter after the add", true, false, 1, true, Store::AtWord, 0,
         true, 0, false, true},
        {"every lane stores the word beside the counter before the add", true, false, 1, false,
         Store::Beside, 0, false, 0, false, true},
        {"every lane stores the word beside the counter after the add", true, false, 1, false,
         Store::Beside, 0, true, 0, false, true},
    };
    constexpr u32 kCounter = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        AddDescriptors(p, 1);
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        // One lane's store of 100 under its own if.
        const auto store_counter = [&](Block* at) {
            Block* store = at;
            Block* after = at;
            if (!row.every_lane) {
                store = p.NewBlock();
                after = p.NewBlock();
                p.If(p.Add(at, Opcode::IEqual32, {id, Value{row.store_lane}}), store, after);
                p.Place(store);
            }
            u32 binding = 1;
            Value word{kCounter};
            switch (row.store) {
            case Store::AtAnyWord:
                word = p.Add(store, Opcode::IAdd32, {id, Value{900u}});
                break;
            case Store::Beside:
                word = Value{kCounter + 1};
                break;
            case Store::SameDescriptor:
                binding = 4;
                break;
            case Store::OtherDescriptor:
                binding = 5;
                break;
            default:
                break;
            }
            const Value where =
                row.store == Store::Unknown ? p.Add(store, Opcode::BitwiseAnd32, {id, Value{1u}})
                                            : Value{binding};
            p.Add(store, Opcode::StoreBufferU32, {where, word, Value{100u}});
            if (row.every_lane) {
                return at;
            }
            p.EndIf(after);
            return p.Place(after);
        };
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        if (row.store != Store::None && !row.after) {
            store_counter(entry);
        }
        const auto read_counter = [&](Block* block) {
            p.Add(block, Opcode::LoadBufferU32, {Value{row.read_binding}, Value{kCounter}});
        };
        if (row.read_binding != 0 && !row.read_between) {
            read_counter(entry);
        }
        p.If(keep, body, merge);
        Block* at = p.Place(body);
        for (u32 add = 0; add < row.adds; ++add) {
            if (add == 1 && row.read_binding != 0 && row.read_between) {
                read_counter(at);
            }
            Value slot;
            if (row.aggregated) {
                const AggregatedAddParts add = AddAggregatedAdd(p, at, keep, 1, kCounter, undef);
                at = add.merge;
                slot = add.slot;
            } else {
                slot = p.Add(at, Opcode::BufferAtomicIAdd32, {Value{1u}, Value{kCounter}, Value{1u}});
            }
            p.Add(at, Opcode::StoreBufferU32, {Value{1u}, slot, id});
        }
        if (row.read_back) {
            p.Add(at, Opcode::StoreBufferU32,
                  {Value{2u}, id, p.Add(at, Opcode::LoadBufferU32, {Value{1u}, id})});
        }
        p.EndIf(merge);
        p.Place(merge);
        if (row.store != Store::None && row.after) {
            store_counter(merge);
        }
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(CountOps(p.Program(), Opcode::Barrier) != 0, row.barriers)
            << ListShape(p.Program());
        if (row.aggregated && !row.barriers) {
            Shader::Optimization::LowerWave64BallotPass(p.Program(), Compute(64, 0), profile);
            EXPECT_EQ(CountOps(p.Program(), Opcode::Barrier), 0u);
            EXPECT_EQ(CountOps(p.Program(), Opcode::Ballot), row.adds) << "the host's ballots";
            EXPECT_EQ(p.Program().info.extra_shared_memory, 0u);
        }
    }
}

// Appends in a loop whose lanes leave one by one (group of 64 on 8-lane
// subgroups), as RADV compiles `for (...) { if (slot < 250) list[slot] += 1;
// if (keep) { slot = atomicAdd(counter, 1); list[slot] = id; } }`: each
// round's add is made by each host subgroup for its own lanes, and a slot
// is the lane's alone, so the stores and reads at a lane's own slots meet
// no other lane's accesses and the loop keeps its shape. A read or store
// that may touch another lane's slot (a neighbour's slot, a word past the
// lane's own, a list of another counter, a sentinel no condition rules
// out, a counter word a slot may reach, the old value of a lane's own add
// that may add 0, any slot of a counter something else may write or take
// down) keeps the wave's order: the loop runs in the group's
// lock step, counting its lanes in shared memory. After the loop, a read of
// other lanes' slots waits at a barrier for every lane's stores.
TEST(SharedMemoryBarriers, AppendSlotsOfALaneMeetNoOtherLanesAccesses) {
    enum class OwnRead { None, Guarded, Unguarded };
    enum class LaneAdd { None, CountNotZero, CountMayBeZero, MayBeNegative };
    struct Row {
        const char* name;
        OwnRead own_read;
        bool neighbour_read;  ///< list[slot + 1] after the store
        bool second_word;     ///< list[slot + 1] stored too
        u32 lists;            ///< counters, each with its add and store
        LaneAdd lane_add;     ///< a lane's own add on the counter beside it
        u32 list_binding;     ///< 3: the counter's own
        bool guarded_store;   ///< the store under slot < 250
        u32 loops;
        bool read_after;      ///< list[id] after the loops
        bool ordered;
        /// The counter's binding stored: 1 at word id, 2 a pair of words
        /// from the one before the counter, 3 a pair of words after it, 4
        /// the counter's word, 5 the same through another record of the
        /// counter's descriptor, 6 through a binding of another descriptor.
        u32 counter_store = 0;
    };
    const Row rows[] = {
        {"stores at the slots", OwnRead::None, false, false, 1, LaneAdd::None, 1, false, 1, false,
         false},
        {"the lane's slot of the last round read back where it is one", OwnRead::Guarded, false,
         false, 1, LaneAdd::None, 1, false, 1, false, false},
        {"... and the list read after the loop", OwnRead::Guarded, false, false, 1, LaneAdd::None,
         1, false, 1, true, false},
        {"the slot of the last round read back, its sentinel not ruled out", OwnRead::Unguarded,
         false, false, 1, LaneAdd::None, 1, false, 1, false, true},
        {"a neighbour's slot read in the loop", OwnRead::None, true, false, 1, LaneAdd::None, 1,
         false, 1, false, true},
        {"a neighbour's slot read, the own one read back", OwnRead::Guarded, true, false, 1,
         LaneAdd::None, 1, false, 1, false, true},
        {"the word past the slot stored too", OwnRead::Guarded, false, true, 1, LaneAdd::None, 1,
         false, 1, false, true},
        {"two lists of two counters in one loop", OwnRead::Guarded, false, false, 2, LaneAdd::None, 1,
         false, 1, false, true},
        {"a list in each of two loops", OwnRead::Guarded, false, false, 1, LaneAdd::None, 1,
         false, 2, true, false},
        {"a lane's own add beside, stored where its count is not 0", OwnRead::Guarded, false, false,
         1, LaneAdd::CountNotZero, 1, false, 1, false, false},
        {"a lane's own add beside, stored where its count may be 0", OwnRead::Guarded, false, false,
         1, LaneAdd::CountMayBeZero, 1, false, 1, false, true},
        {"a lane's own add beside of what may be negative", OwnRead::Guarded, false, false, 1,
         LaneAdd::MayBeNegative, 1, false, 1, false, true},
        {"the list beside its counter, slots below it", OwnRead::Guarded, false, false, 1,
         LaneAdd::None, 3, true, 1, false, false},
        {"the list beside its counter, slots that may reach it", OwnRead::Guarded, false, false, 1,
         LaneAdd::None, 3, false, 1, false, true},
        {"the counter's binding stored at any word", OwnRead::Guarded, false, false, 1,
         LaneAdd::None, 1, false, 1, false, true, 1},
        {"a pair of words stored over the counter", OwnRead::Guarded, false, false, 1,
         LaneAdd::None, 1, false, 1, false, true, 2},
        {"a pair of words stored after the counter", OwnRead::Guarded, false, false, 1,
         LaneAdd::None, 1, false, 1, false, false, 3},
        {"the counter's word stored", OwnRead::Guarded, false, false, 1, LaneAdd::None, 1, false,
         1, false, true, 4},
        {"the counter's word stored through another record of its descriptor", OwnRead::Guarded,
         false, false, 1, LaneAdd::None, 1, false, 1, false, true, 5},
        {"the counter's address stored through another descriptor", OwnRead::Guarded, false, false,
         1, LaneAdd::None, 1, false, 1, false, false, 6},
    };
    constexpr u32 kCounterBinding = 3;
    constexpr u32 kCounter = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        AddDescriptors(p, kCounterBinding);
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        const Value odd_bit = p.Add(entry, Opcode::INotEqual32,
                                    {p.Add(entry, Opcode::BitwiseAnd32, {Value{2u}, id}), Value{0u}});
        Block* before = entry;
        for (u32 loop = 0; loop < row.loops; ++loop) {
            Block* header = p.Place(p.NewBlock());
            Block* body = p.NewBlock();
            Block* back_edge = p.NewBlock();
            Block* after = p.NewBlock();
            p.Loop(body, back_edge, after);
            Block* at = p.Place(body);
            // The lane's slot of the round before, 1000 before the first.
            const Value held = p.AddPhi(header, Type::U32, {{before, Value{1000u}}});
            if (row.own_read != OwnRead::None) {
                const auto bump = [&](Block* block) {
                    const Value old = p.Add(block, Opcode::LoadBufferU32, {Value{row.list_binding}, held});
                    p.Add(block, Opcode::StoreBufferU32,
                          {Value{row.list_binding}, held, p.Add(block, Opcode::IAdd32, {old, Value{1u}})});
                };
                if (row.own_read == OwnRead::Guarded) {
                    Block* read = p.NewBlock();
                    Block* read_merge = p.NewBlock();
                    p.If(p.Add(at, Opcode::ULessThan32, {held, Value{250u}}), read, read_merge);
                    bump(p.Place(read));
                    p.EndIf(read_merge);
                    at = p.Place(read_merge);
                } else {
                    bump(at);
                }
            }
            Block* add_body = p.NewBlock();
            Block* add_merge = p.NewBlock();
            Block* if_header = at;
            p.If(keep, add_body, add_merge);
            Block* in = p.Place(add_body);
            Value slot;
            for (u32 list = 0; list < row.lists; ++list) {
                const u32 counter = kCounter + 4 * (list + loop);
                const AggregatedAddParts add =
                    AddAggregatedAdd(p, in, keep, kCounterBinding, counter, undef);
                in = add.merge;
                const Value list_slot = add.slot;
                slot = list == 0 ? list_slot : slot;
                if (row.guarded_store) {
                    Block* store = p.NewBlock();
                    Block* store_merge = p.NewBlock();
                    p.If(p.Add(in, Opcode::UGreaterThan32, {Value{250u}, list_slot}), store,
                         store_merge);
                    p.Place(store);
                    p.Add(store, Opcode::StoreBufferU32, {Value{row.list_binding}, list_slot, id});
                    p.EndIf(store_merge);
                    in = p.Place(store_merge);
                } else {
                    p.Add(in, Opcode::StoreBufferU32, {Value{row.list_binding}, list_slot, id});
                }
                const Value next = p.Add(in, Opcode::IAdd32, {list_slot, Value{1u}});
                if (row.second_word) {
                    p.Add(in, Opcode::StoreBufferU32, {Value{row.list_binding}, next, id});
                }
                if (row.neighbour_read) {
                    p.Add(in, Opcode::StoreBufferU32,
                          {Value{2u}, id, p.Add(in, Opcode::LoadBufferU32, {Value{row.list_binding}, next})});
                }
            }
            if (row.lane_add != LaneAdd::None) {
                const Value count =
                    row.lane_add == LaneAdd::MayBeNegative
                        ? p.Add(in, Opcode::SelectU32, {odd_bit, Value{1u}, Value{0xFFFFFFFFu}})
                        : p.Add(in, Opcode::BitFieldUExtract, {id, Value{1u}, Value{1u}});
                const Value own = p.Add(in, Opcode::BufferAtomicIAdd32,
                                        {Value{kCounterBinding}, Value{kCounter}, count});
                Block* store = p.NewBlock();
                Block* store_merge = p.NewBlock();
                p.If(row.lane_add == LaneAdd::CountMayBeZero ? keep : odd_bit, store, store_merge);
                p.Place(store);
                p.Add(store, Opcode::StoreBufferU32, {Value{row.list_binding}, own, id});
                p.EndIf(store_merge);
                in = p.Place(store_merge);
            }
            if (row.counter_store == 1) {
                p.Add(in, Opcode::StoreBufferU32, {Value{kCounterBinding}, id, Value{0u}});
            } else if (row.counter_store >= 4) {
                const u32 binding = row.counter_store == 4 ? kCounterBinding : row.counter_store - 1;
                p.Add(in, Opcode::StoreBufferU32, {Value{binding}, Value{kCounter}, Value{0u}});
            } else if (row.counter_store != 0) {
                const u32 word = row.counter_store == 2 ? kCounter - 1 : kCounter + 1;
                p.Add(in, Opcode::StoreBufferU32x2,
                      {Value{kCounterBinding}, Value{word},
                       p.Add(in, Opcode::CompositeConstructU32x2, {id, id})});
            }
            p.EndIf(add_merge);
            p.Place(add_merge);
            const Value next_held = p.AddPhi(add_merge, Type::U32, {{in, slot}, {if_header, held}});
            p.Place(back_edge);
            p.Repeat(p.Add(back_edge, Opcode::IEqual32, {id, Value{3u}}), header, after);
            ProgramBuilder::AddPhiOperand(held, back_edge, next_held);
            before = p.Place(after);
            if (loop + 1 == row.loops) {
                if (row.read_after) {
                    p.Add(after, Opcode::StoreBufferU32,
                          {Value{2u}, id, p.Add(after, Opcode::LoadBufferU32, {Value{row.list_binding}, id})});
                }
                p.Return();
            }
        }
        Profile profile{};
        profile.subgroup_size = 8;
        RunBarrierPass(p, Compute(64, 0), profile);
        const std::string shape = ListShape(p.Program());
        EXPECT_EQ(p.Program().info.extra_shared_memory != 0, row.ordered) << shape;
        if (row.read_after) {
            EXPECT_NE(shape.find("}[b"), std::string::npos) << "a barrier after the loop: " << shape;
        }
        if (!row.ordered) {
            Shader::Optimization::LowerWave64BallotPass(p.Program(), Compute(64, 0), profile);
            EXPECT_EQ(CountOps(p.Program(), Opcode::Ballot), row.lists * row.loops)
                << "the host's ballots";
        }
    }
}

// A lane's read of a word beside its slot, o[base + f(s)] under s < bound,
// where the wave's add counts at o[base + 250] (base the group's, as RADV
// builds `gl_WorkGroupID.x * 256u`: ((id << 10) + 1000) >> 2 for the
// counter, ((id << 8) + f(s)) << 2 >> 2 for the read), in a group of 64 on
// 8-lane subgroups. A read the bound keeps off the counter word passes the
// next add at it (the wave's next round's): xor, or and and with a
// constant keep a value below its bound rounded up to the constant's next
// power of two. A read that may reach the counter word, whose base is
// another or a lane's own, or with no bound, keeps its order with the add.
// Then the next add follows the read in the same per-lane if: it keeps its
// host subgroups' ballots only where the read passes it, and is refused
// (cut at its add) where not.
TEST(SharedMemoryBarriers, ReadsABoundKeepsOffTheCounterWordPassItsAdds) {
    enum class Base { Group, Constant, OtherGroupValue, Lane };
    struct Row {
        const char* name;
        Opcode op; ///< of the slot with `constant`: IAdd32, BitwiseXor32, ...; Void: none
        u32 constant;
        u32 bound; ///< the condition s < bound around the read; 0: none
        Base base;
        bool off;
    };
    const Row rows[] = {
        {"the neighbour s ^ 1 under s < 200", Opcode::BitwiseXor32, 1, 200, Base::Group, true},
        {"s ^ 1 under s < 250 (250 even: s ^ 1 stays below)", Opcode::BitwiseXor32, 1, 250,
         Base::Group, true},
        {"s ^ 1 under s < 252 (251 ^ 1 is 250)", Opcode::BitwiseXor32, 1, 252, Base::Group, false},
        {"s ^ 7 under s < 200", Opcode::BitwiseXor32, 7, 200, Base::Group, true},
        {"s ^ 8 under s < 250 (242 ^ 8 is 250)", Opcode::BitwiseXor32, 8, 250, Base::Group, false},
        {"s | 1 under s < 200", Opcode::BitwiseOr32, 1, 200, Base::Group, true},
        {"s | 2 under s < 252 (248 | 2 is 250)", Opcode::BitwiseOr32, 2, 252, Base::Group, false},
        {"s & 127 under s < 252", Opcode::BitwiseAnd32, 127, 252, Base::Group, true},
        {"s & 255 under s < 252", Opcode::BitwiseAnd32, 255, 252, Base::Group, false},
        {"s & 127 with no bound", Opcode::BitwiseAnd32, 127, 0, Base::Group, true},
        {"s ^ 1 with no bound", Opcode::BitwiseXor32, 1, 0, Base::Group, false},
        {"s + 1 under s < 200", Opcode::IAdd32, 1, 200, Base::Group, true},
        {"s + 1 under s < 250 (249 + 1)", Opcode::IAdd32, 1, 250, Base::Group, false},
        {"the own slot s under s < 250", Opcode::Void, 0, 250, Base::Group, true},
        {"the own slot s under s < 251", Opcode::Void, 0, 251, Base::Group, false},
        {"s ^ 1 under s < 200, counter and list at constant words", Opcode::BitwiseXor32, 1, 200,
         Base::Constant, true},
        {"s ^ 1 under s < 252, at constant words", Opcode::BitwiseXor32, 1, 252, Base::Constant,
         false},
        {"s ^ 1 under s < 200, the read's base another group value", Opcode::BitwiseXor32, 1, 200,
         Base::OtherGroupValue, false},
        {"s ^ 1 under s < 200, the bases each lane's own", Opcode::BitwiseXor32, 1, 200, Base::Lane,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value group =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::WorkgroupId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        const Value owner = row.base == Base::Lane ? id : group;
        // The base in words, and the counter's byte address over 4.
        const auto counter_word = [&](Block* block) {
            if (row.base == Base::Constant) {
                return Value{250u};
            }
            const Value bytes = p.Add(block, Opcode::ShiftLeftLogical32, {owner, Value{10u}});
            return p.Add(block, Opcode::ShiftRightLogical32,
                         {p.Add(block, Opcode::IAdd32, {bytes, Value{1000u}}), Value{2u}});
        };
        const Value base =
            row.base == Base::Constant
                ? Value{0u}
                : p.Add(entry, Opcode::ShiftLeftLogical32,
                        {owner, Value{row.base == Base::OtherGroupValue ? 9u : 8u}});
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        p.If(keep, body, merge);
        p.Place(body);
        const AggregatedAddParts add =
            AddAggregatedAdd(p, body, keep, 1, counter_word(body), undef);
        Block* at = add.merge;
        Block* read_merge = nullptr;
        if (row.bound != 0) {
            Block* read_body = p.NewBlock();
            read_merge = p.NewBlock();
            p.If(p.Add(at, Opcode::UGreaterThan32, {Value{row.bound}, add.slot}), read_body,
                 read_merge);
            at = p.Place(read_body);
        }
        // The lane's store at its slot, which may write the counter's word
        // for all the rule knows: the adds keep the buffer order.
        p.Add(at, Opcode::StoreBufferU32,
              {Value{1u}, p.Add(at, Opcode::IAdd32, {base, add.slot}), id});
        const Value word = row.op == Opcode::Void
                               ? add.slot
                               : p.Add(at, row.op, {add.slot, Value{row.constant}});
        const Value bytes = p.Add(at, Opcode::ShiftLeftLogical32,
                                  {p.Add(at, Opcode::IAdd32, {base, word}), Value{2u}});
        const Value read = p.Add(at, Opcode::LoadBufferU32,
                                 {Value{1u}, p.Add(at, Opcode::ShiftRightLogical32, {bytes, Value{2u}})});
        p.Add(at, Opcode::StoreBufferU32, {Value{2u}, id, read});
        if (row.bound != 0) {
            p.EndIf(read_merge);
            at = p.Place(read_merge);
        }
        // The next round's add.
        AddAggregatedAdd(p, at, keep, 1, counter_word(at), undef);
        p.EndIf(merge);
        p.Place(merge);
        p.Return();
        p.ConnectBlocks();
        const auto adds = Shader::Optimization::FindHostWaveAtomicAdds(p.Program(), false);
        ASSERT_EQ(adds.size(), 2u);
        const Shader::Optimization::AppendLists lists =
            Shader::Optimization::FindAppendLists(p.Program(), adds, {64, 1, 1});
        EXPECT_EQ(lists.reads_off_counters.contains(read.Inst()), row.off);
        Profile profile{};
        profile.subgroup_size = 8;
        bool host_adds = false;
        try {
            Shader::Optimization::SharedMemoryBarrierPass(p.Program(), p.Pools(), Compute(64, 0),
                                                          profile);
            // As the driver runs them: the uses the rebuild left dead go.
            Shader::Optimization::DeadCodeEliminationPass(p.Program());
            Shader::Optimization::LowerWave64BallotPass(p.Program(), Compute(64, 0), profile);
            host_adds = CountOps(p.Program(), Opcode::Ballot) == 2;
        } catch (const Gcn::ShaderCodeError&) {
            // The next add cut at its add: refused.
        }
        EXPECT_EQ(host_adds, row.off) << ListShape(p.Program());
    }
}

// A lane's own add whose old value is carried into the loop's next round
// and stored at there, under a test of the word its count was cut from: the
// test is the next round's (the same instruction, the next round's word),
// so the add of the round before may have added 0 and handed the lane
// another lane's slot, which that lane's append stores at too. The rule
// takes a test around the access for the add's only where the old value
// comes to it in the add's round; a test around the add holds in its own.
// No corpus entry shows a wrong word: lavapipe runs a subgroup's rounds
// before the next subgroup's, and the next store at such a word is then its
// own subgroup's, after the lane's.
TEST(SharedMemoryBarriers, LaneAddOfTheRoundBeforeIsNoSlotWhereOnlyThisRoundsCountIsKnown) {
    struct Row {
        const char* name;
        bool carried;    ///< stored in the next round
        bool add_tested; ///< the add made only under its round's test of its count
        bool ordered;
    };
    const Row rows[] = {
        {"stored in the round of its add, under that round's test of its count", false, false,
         false},
        {"stored in the next round, under that round's test of the same word", true, false, true},
        {"stored in the next round, the add made under its own round's test (or 2000 carried, "
         "which the bound rules out)",
         true, true, false},
    };
    constexpr u32 kCounterBinding = 3;
    constexpr u32 kCounter = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        Block* header = p.Place(p.NewBlock());
        Block* body = p.NewBlock();
        Block* back_edge = p.NewBlock();
        Block* after = p.NewBlock();
        p.Loop(body, back_edge, after);
        Block* at = p.Place(body);
        const Value held = p.AddPhi(header, Type::U32, {{entry, Value{1000u}}});
        // The round's word, another each round; bit 4 is the lane's count.
        const Value x =
            p.Add(at, Opcode::LoadBufferU32, {Value{4u}, p.Add(at, Opcode::IAdd32, {held, id})});
        const Value counts = p.Add(
            at, Opcode::INotEqual32, {p.Add(at, Opcode::BitwiseAnd32, {x, Value{16u}}), Value{0u}});
        // Under the round's test and a bound below the counter, the word at
        // `slot` read and stored back.
        const auto bump = [&](const Value& slot) {
            Block* tested = p.NewBlock();
            Block* bounded = p.NewBlock();
            Block* bounded_merge = p.NewBlock();
            Block* tested_merge = p.NewBlock();
            p.If(counts, tested, tested_merge);
            p.Place(tested);
            p.If(p.Add(tested, Opcode::ULessThan32, {slot, Value{250u}}), bounded, bounded_merge);
            p.Place(bounded);
            const Value old = p.Add(bounded, Opcode::LoadBufferU32, {Value{1u}, slot});
            p.Add(bounded, Opcode::StoreBufferU32,
                  {Value{1u}, slot, p.Add(bounded, Opcode::IAdd32, {old, Value{1u}})});
            p.EndIf(bounded_merge);
            p.Place(bounded_merge);
            p.EndIf(tested_merge);
            return p.Place(tested_merge);
        };
        if (row.carried) {
            at = bump(held);
        }
        // The wave's append to the list of the same counter.
        Block* add_body = p.NewBlock();
        Block* add_merge = p.NewBlock();
        p.If(keep, add_body, add_merge);
        const AggregatedAddParts add =
            AddAggregatedAdd(p, p.Place(add_body), keep, kCounterBinding, kCounter, undef);
        p.Add(add.merge, Opcode::StoreBufferU32, {Value{1u}, add.slot, id});
        p.EndIf(add_merge);
        at = p.Place(add_merge);
        const auto add_own = [&](Block* block) {
            return p.Add(block, Opcode::BufferAtomicIAdd32,
                         {Value{kCounterBinding}, Value{kCounter},
                          p.Add(block, Opcode::BitFieldUExtract, {x, Value{4u}, Value{1u}})});
        };
        Value own;
        if (row.add_tested) {
            Block* before = at;
            Block* own_body = p.NewBlock();
            Block* own_merge = p.NewBlock();
            p.If(counts, own_body, own_merge);
            const Value added = add_own(p.Place(own_body));
            p.EndIf(own_merge);
            at = p.Place(own_merge);
            own = p.AddPhi(own_merge, Type::U32, {{own_body, added}, {before, Value{2000u}}});
        } else {
            own = add_own(at);
        }
        if (!row.carried) {
            bump(own);
        }
        p.Place(back_edge);
        p.Repeat(p.Add(back_edge, Opcode::IEqual32, {id, Value{3u}}), header, after);
        ProgramBuilder::AddPhiOperand(held, back_edge, own);
        p.Place(after);
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        RunBarrierPass(p, Compute(64, 0), profile);
        EXPECT_EQ(p.Program().info.extra_shared_memory != 0, row.ordered)
            << ListShape(p.Program());
    }
}

TEST(SharedMemoryWidths, HalfWordsBecomeWordsAndPairsSplitUnlessA64BitAtomicNeedsThem) {
    for (const bool atomic64 : {false, true}) {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        const Value half = p.Add(block, Opcode::LoadSharedU16, {Value{6u}});
        p.Add(block, Opcode::WriteSharedU16, {Value{2u}, half});
        p.Add(block, Opcode::WriteSharedU64, {Value{8u}, Value{u64{5}}});
        if (atomic64) {
            p.Add(block, Opcode::SharedAtomicIAdd64, {Value{16u}, Value{u64{1}}});
        }
        p.Return();
        Profile profile{};
        Shader::Optimization::SharedMemorySimplifyPass(p.Program(), profile);
        Program& program = p.Program();
        EXPECT_EQ(CountOps(program, Opcode::LoadSharedU16), 0u);
        EXPECT_EQ(CountOps(program, Opcode::WriteSharedU16), 0u);
        EXPECT_EQ(CountOps(program, Opcode::SharedAtomicAnd32), 1u) << "the half is cleared";
        EXPECT_EQ(CountOps(program, Opcode::SharedAtomicOr32), 1u) << "and the new half set";
        EXPECT_EQ(CountOps(program, Opcode::WriteSharedU64), atomic64 ? 1u : 0u);
        EXPECT_EQ(CountOps(program, Opcode::WriteSharedU32), atomic64 ? 0u : 2u);
        const Type types = Shader::Optimization::CalculateSharedMemoryTypes(program);
        EXPECT_EQ(types, atomic64 ? (Type::U32 | Type::U64) : Type::U32);
    }
}

TEST(SharedMemoryStorage, TooLargeOrMixedSharedMemoryMovesToElementAddressedStorage) {
    struct Row {
        u32 size;
        bool aliasing;
        bool mixed;
        bool moved;
    };
    const Row rows[] = {{49152, true, false, true},
                        {4096, false, true, true},
                        {4096, true, true, false},
                        {4096, false, false, false}};
    for (const Row& row : rows) {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        p.Add(block, Opcode::WriteSharedU32, {Value{40u}, Value{7u}});
        if (row.mixed) {
            p.Add(block, Opcode::SharedAtomicIAdd64, {Value{16u}, Value{u64{1}}});
        }
        p.Return();
        Profile profile{};
        profile.max_shared_memory_size = 32768;
        profile.supports_shared_memory_aliasing = row.aliasing;
        Shader::Optimization::SharedMemoryToStoragePass(p.Program(), Compute(64, row.size),
                                                        profile);
        EXPECT_EQ(CountOps(p.Program(), Opcode::WriteSharedU32), row.moved ? 0u : 1u);
        if (!row.moved) {
            EXPECT_EQ(p.Info().buffers.size(), 0u);
            continue;
        }
        ASSERT_EQ(p.Info().buffers.size(), 1u);
        EXPECT_EQ(p.Info().buffers[0].buffer_type, BufferType::SharedMemory);
        EXPECT_TRUE(p.Info().buffers[0].is_written);
        for (const Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::StoreBufferU32 ||
                inst.GetOpcode() == Opcode::BufferAtomicIAdd64) {
                const Inst* index = inst.Arg(1).Inst();
                ASSERT_EQ(index->GetOpcode(), Opcode::ShiftRightLogical32);
                EXPECT_EQ(index->Arg(1),
                          Value{inst.GetOpcode() == Opcode::StoreBufferU32 ? 2u : 3u})
                    << "element, not byte, addresses";
                const Inst* sum = index->Arg(0).Inst();
                EXPECT_EQ(sum->GetOpcode(), Opcode::IAdd32);
                EXPECT_EQ(sum->Arg(1).Inst()->Arg(1), Value{row.size}) << "one slice per workgroup";
            }
        }
    }
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* block = p.Place(p.NewBlock());
    p.Add(block, Opcode::SharedAtomicCmpSwap64, {Value{0u}, Value{u64{1}}, Value{u64{2}}});
    p.Add(block, Opcode::WriteSharedU32, {Value{8u}, Value{1u}});
    p.Return();
    Profile profile{};
    profile.max_shared_memory_size = 32768;
    EXPECT_THROW(Shader::Optimization::SharedMemoryToStoragePass(p.Program(), Compute(64, 4096),
                                                                 profile),
                 Gcn::ShaderCodeError);
}

// The wave-64 lowering places its scratch words after the group's shared
// memory: the move to a storage buffer counts them. On 8-lane host
// subgroups a group of 64 takes 256 bytes of per-invocation words for a
// swizzle and 32 bytes of per-subgroup words for a ballot, after padding to
// 8 bytes; a group of one host subgroup, or code with no lane operation,
// takes none.
TEST(SharedMemoryStorage, SharedMemoryWithTheLoweringsWordsPastTheLimitMoves) {
    enum class Lanes { None, Swizzle, Ballot, Both };
    struct Row {
        const char* name;
        u32 size;
        Lanes lanes;
        u32 invocations;
        bool moved;
    };
    const Row rows[] = {
        {"31 KiB and a swizzle", 31744, Lanes::Swizzle, 64, false},
        {"32 KiB - 256 B and a swizzle: at the limit", 32512, Lanes::Swizzle, 64, false},
        {"32 KiB - 252 B and a swizzle: padding takes it past", 32516, Lanes::Swizzle, 64, true},
        {"32 KiB and a swizzle", 32768, Lanes::Swizzle, 64, true},
        {"32 KiB - 32 B and a ballot: at the limit", 32736, Lanes::Ballot, 64, false},
        {"32 KiB - 32 B and both: past", 32736, Lanes::Both, 64, true},
        {"32 KiB - 288 B and both: at the limit", 32480, Lanes::Both, 64, false},
        {"32 KiB - 256 B and a swizzle, two waves", 32512, Lanes::Swizzle, 128, true},
        {"32 KiB and no lane operation", 32768, Lanes::None, 64, false},
        {"32 KiB and a swizzle in one host subgroup", 32768, Lanes::Swizzle, 8, false},
        {"40 KiB and a swizzle", 40960, Lanes::Swizzle, 64, true},
        {"40 KiB and no lane operation", 40960, Lanes::None, 64, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        p.Add(block, Opcode::WriteSharedU32, {Value{40u}, Value{7u}});
        if (row.lanes == Lanes::Swizzle || row.lanes == Lanes::Both) {
            p.Add(block, Opcode::ShuffleXor, {Value{5u}, Value{16u}});
        }
        if (row.lanes == Lanes::Ballot || row.lanes == Lanes::Both) {
            p.Add(block, Opcode::Ballot, {Value{true}});
        }
        p.Return();
        Profile profile{};
        profile.max_shared_memory_size = 32768;
        profile.supports_shared_memory_aliasing = true;
        profile.subgroup_size = 8;
        Shader::Optimization::SharedMemoryToStoragePass(
            p.Program(), Compute(row.invocations, row.size), profile);
        EXPECT_EQ(CountOps(p.Program(), Opcode::WriteSharedU32), row.moved ? 0u : 1u);
        EXPECT_EQ(p.Info().buffers.size(), row.moved ? 1u : 0u);
    }
}

} // namespace
} // namespace Shader::IR
