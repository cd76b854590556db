// The lane passes on hand-built IR: constant-lane reads resolved through
// WriteLane chains and phi webs, inverse ballots pushed back to their
// conditions, phi webs hoisted and merged, and wave-64 ballots, lane reads,
// lane writes and swizzles rebuilt for narrower host subgroups or refused,
// aggregated atomic adds kept per host subgroup.

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/passes/lane_passes.h"
#include "aggregated_add_builder.h"
#include "shader_ir/program_builder.h"

namespace Shader::IR {
namespace {

using Testing::ProgramBuilder;

u32 Count(Program& program, Opcode op) {
    u32 count = 0;
    for (Block* block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            count += inst.GetOpcode() == op ? 1 : 0;
        }
    }
    return count;
}

/// The value the one buffer store of the program writes.
Value Stored(Program& program) {
    for (Block* block : program.blocks) {
        for (const Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::StoreBufferU32) {
                return inst.Arg(2);
            }
        }
    }
    return {};
}

Value Load(ProgramBuilder& p, Block* block, u32 address) {
    return p.Add(block, Opcode::LoadBufferU32, {Value{0u}, Value{address}});
}

void Store(ProgramBuilder& p, Block* block, const Value& value) {
    p.Add(block, Opcode::StoreBufferU32, {Value{1u}, Value{0u}, value});
}

TEST(ReadLaneElimination, ConstantLanesResolveThroughWriteLaneChains) {
    struct Row {
        Value lane;
        int expected; ///< 0 the first written value, 1 the second, -1 the read stays
    };
    const Row rows[] = {{Value{3u}, 0}, {Value{5u}, 1}, {Value{7u}, -1}, {Value{}, -1}};
    for (const Row& row : rows) {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value x = Load(p, entry, 0);
        const Value a = Load(p, entry, 4);
        const Value b = Load(p, entry, 8);
        const Value lane = row.lane.IsEmpty() ? Load(p, entry, 12) : row.lane;
        const Value w1 = p.Add(entry, Opcode::WriteLane, {x, a, Value{3u}});
        const Value w2 = p.Add(entry, Opcode::WriteLane, {w1, b, Value{5u}});
        Store(p, entry, p.Add(entry, Opcode::ReadLane, {w2, lane}));
        p.Return();
        Shader::Optimization::ReadLaneEliminationPass(p.Program());
        const Value stored = Stored(p.Program());
        if (row.expected < 0) {
            EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::ReadLane);
        } else {
            EXPECT_EQ(stored, row.expected == 0 ? a : b);
        }
    }
}

TEST(ReadLaneElimination, LoopPhisBecomePerLanePhisAndReadsInTheWebStay) {
    for (const bool read_in_web : {false, true}) {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* header = p.NewBlock();
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value v = Load(p, entry, 0);
        p.Place(header);
        const Value phi = p.AddPhi(header, Type::U32, {{entry, undef}});
        const Value written = p.Add(header, Opcode::WriteLane, {phi, v, Value{2u}});
        const Value back = read_in_web ? p.Add(header, Opcode::ReadLane, {written, Value{0u}})
                                       : written;
        Testing::ProgramBuilder::AddPhiOperand(phi, header, back);
        Store(p, header, p.Add(header, Opcode::ReadLane, {phi, Value{2u}}));
        p.Return();
        Shader::Optimization::ReadLaneEliminationPass(p.Program());
        const Value stored = Stored(p.Program());
        if (read_in_web) {
            EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::ReadLane);
            continue;
        }
        ASSERT_TRUE(stored.IsPhi());
        const auto& operands = stored.Inst()->PhiArgs();
        ASSERT_EQ(operands.size(), 2u);
        EXPECT_EQ(operands[0].second, undef);
        EXPECT_EQ(operands[1].second, v);
    }
}

TEST(InverseBallotElimination, MasksResolveToTheirConditions) {
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* entry = p.Place(p.NewBlock());
    const Value c = p.Add(entry, Opcode::IEqual32, {Load(p, entry, 0), Value{1u}});
    const Value d = p.Add(entry, Opcode::IEqual32, {Load(p, entry, 4), Value{2u}});
    const Value bc = p.Add(entry, Opcode::Ballot, {c});
    const Value bd = p.Add(entry, Opcode::Ballot, {d});
    const Value twin = p.Add(entry, Opcode::Ballot, {c});
    const Value direct = p.Add(entry, Opcode::InverseBallot, {twin});
    const Value both = p.Add(entry, Opcode::InverseBallot,
                             {p.Add(entry, Opcode::BitwiseAnd64, {bc, bd})});
    const Value all = p.Add(entry, Opcode::InverseBallot, {Value{~u64{0}}});
    const Value one = p.Add(entry, Opcode::InverseBallot, {Value{u64{1}}});
    for (const Value& bit : {direct, both, all, one}) {
        Store(p, entry, p.Add(entry, Opcode::SelectU32, {bit, Value{1u}, Value{0u}}));
    }
    p.Return();
    Shader::Optimization::InverseBallotEliminationPass(p.Program());
    std::vector<Value> selected;
    for (const Inst& inst : p.Program().blocks.front()->Instructions()) {
        if (inst.GetOpcode() == Opcode::SelectU32) {
            selected.push_back(inst.Arg(0));
        }
    }
    ASSERT_EQ(selected.size(), 4u);
    EXPECT_EQ(selected[0], c) << "the twin ballot collapses into the first";
    ASSERT_EQ(selected[1].Inst()->GetOpcode(), Opcode::LogicalAnd);
    EXPECT_EQ(selected[1].Inst()->Arg(0), c);
    EXPECT_EQ(selected[1].Inst()->Arg(1), d);
    EXPECT_EQ(selected[2], Value{true});
    EXPECT_EQ(selected[3].Inst()->GetOpcode(), Opcode::InverseBallot);
}

TEST(PhiSimplification, CommonConversionsAreHoistedAndTwinWebsMerged) {
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* left = p.Place(p.NewBlock());
    Block* right = p.Place(p.NewBlock());
    Block* merge = p.Place(p.NewBlock());
    const Value fa = p.Add(left, Opcode::BitCastF32U32, {Load(p, left, 0)});
    const Value fb = p.Add(right, Opcode::BitCastF32U32, {Load(p, right, 4)});
    const Value ua = fa.Inst()->Arg(0);
    const Value ub = fb.Inst()->Arg(0);
    const Value hoisted = p.AddPhi(merge, Type::F32, {{left, fa}, {right, fb}});
    const Value vec = p.Add(left, Opcode::CompositeConstructU32x2, {ua, ub});
    const Value e0 = p.Add(left, Opcode::CompositeExtractU32x2, {vec, Value{0u}});
    const Value e1 = p.Add(right, Opcode::CompositeExtractU32x2, {vec, Value{1u}});
    const Value mixed = p.AddPhi(merge, Type::U32, {{left, e0}, {right, e1}});
    const Value twin_a = p.AddPhi(merge, Type::U32, {{left, ua}, {right, Value{7u}}});
    const Value twin_b = p.AddPhi(merge, Type::U32, {{left, ua}, {right, Value{7u}}});
    p.Add(merge, Opcode::StoreBufferF32, {Value{1u}, Value{0u}, hoisted});
    Store(p, merge, mixed);
    Store(p, merge, p.Add(merge, Opcode::IAdd32, {twin_a, twin_b}));
    p.Return();
    Shader::Optimization::PhiSimplificationPass(p.Program());
    const Inst* phi = hoisted.Inst();
    EXPECT_EQ(phi->Flags<Type>(), Type::U32);
    EXPECT_EQ(phi->PhiArgs()[0].second, ua);
    EXPECT_EQ(phi->PhiArgs()[1].second, ub);
    const Inst* cast = nullptr;
    const Inst* sum = nullptr;
    for (const Inst& inst : merge->Instructions()) {
        if (inst.GetOpcode() == Opcode::StoreBufferF32) {
            cast = inst.Arg(2).Inst();
        }
        if (inst.GetOpcode() == Opcode::IAdd32) {
            sum = &inst;
        }
    }
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(cast->Arg(0), hoisted);
    EXPECT_EQ(mixed.Inst()->PhiArgs()[0].second, e0) << "different elements are not hoisted";
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->Arg(0), twin_a);
    EXPECT_EQ(sum->Arg(1), twin_a) << "the twin web is merged into the first";
}

TEST(PhiSimplification, OpsThatCannotMoveAfterThePhisStay) {
    // A phi cannot carry a register name or a float pair (the back end has
    // no phi of those types), and an op with a side effect would run once
    // more after the phis.
    struct Row {
        const char* name;
        Opcode op;
        Value a;
        Value b;
        Type phi_type;
    };
    const Row rows[] = {
        {"user data read", Opcode::GetUserData, Value{ScalarReg{9}}, Value{ScalarReg{3}}, Type::U32},
        {"shared memory atomic", Opcode::SharedAtomicInc32, Value{0u}, Value{4u}, Type::U32},
        {"half pack", Opcode::PackHalf2x16, Value{}, Value{}, Type::U32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* header = p.Place(p.NewBlock());
        Block* body = p.Place(p.NewBlock());
        // An empty argument: a float pair made in the same block.
        const auto argument = [&](Block* block, const Value& value) {
            return value.IsEmpty()
                       ? p.Add(block, Opcode::CompositeConstructF32x2, {Value{1.0f}, Value{2.0f}})
                       : value;
        };
        const Value first = p.Add(entry, row.op, {argument(entry, row.a)});
        const Value again = p.Add(body, row.op, {argument(body, row.b)});
        const Value phi = p.AddPhi(header, row.phi_type, {{entry, first}, {body, again}});
        Store(p, body, phi);
        p.Return();
        Shader::Optimization::PhiSimplificationPass(p.Program());
        EXPECT_EQ(phi.Inst()->Flags<Type>(), row.phi_type);
        EXPECT_EQ(phi.Inst()->PhiArgs()[0].second, first);
        EXPECT_EQ(phi.Inst()->PhiArgs()[1].second, again);
        EXPECT_EQ(Count(p.Program(), row.op), 2u);
    }
}

/// A compute program reading lane 40 of a loaded value in a uniform block.
struct LaneReadProgram {
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};

    explicit LaneReadProgram(u32 invocations, u32 shared_bytes = 4) {
        runtime.cs.workgroup_size = {invocations, 1, 1};
        runtime.cs.shared_memory_size = shared_bytes;
        Block* entry = p.Place(p.NewBlock());
        const Value v = Load(p, entry, 0);
        Store(p, entry, p.Add(entry, Opcode::ReadLane, {v, Value{40u}}));
        p.Return();
    }
};

TEST(Wave64Lowering, LaneReadsGoThroughOneScratchWordPerHostSubgroup) {
    struct Row {
        u32 subgroup;
        u32 invocations;
        bool lowered;
        u32 host_lane;
        u32 extra; ///< extra shared memory
    };
    // Shared memory of 4 bytes: the scratch area starts at 8.
    const Row rows[] = {
        {32, 64, true, 8, 4 + 4 * 64 / 32}, {8, 64, true, 0, 4 + 4 * 64 / 8},
        {8, 128, true, 0, 4 + 4 * 128 / 8}, {32, 32, false, 0, 0},
        {64, 128, false, 0, 0},
    };
    for (const Row& row : rows) {
        LaneReadProgram program{row.invocations};
        Profile profile{};
        profile.subgroup_size = row.subgroup;
        profile.max_shared_memory_size = 32768;
        Shader::Optimization::LowerWave64BallotPass(program.p.Program(), program.runtime, profile);
        EXPECT_EQ(program.p.Info().extra_shared_memory, row.extra) << row.subgroup;
        EXPECT_EQ(Count(program.p.Program(), Opcode::Barrier), row.lowered ? 2u : 0u);
        const Value stored = Stored(program.p.Program());
        if (!row.lowered) {
            EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::ReadLane);
            continue;
        }
        EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::LoadSharedU32);
        for (const Inst& inst : program.p.Program().blocks.front()->Instructions()) {
            if (inst.GetOpcode() == Opcode::ReadLane) {
                EXPECT_EQ(inst.Arg(1), Value{row.host_lane}) << row.subgroup;
            }
        }
    }
    LaneReadProgram odd{64};
    Profile profile{};
    profile.subgroup_size = 24;
    profile.max_shared_memory_size = 32768;
    EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(odd.p.Program(), odd.runtime, profile),
                 Gcn::ShaderCodeError);
}

TEST(Wave64Lowering, ScratchPastTheDeviceSharedMemoryFailsTheShader) {
    // 64 invocations on 32-lane subgroups: 8 scratch bytes after the
    // workgroup's shared memory rounded up to 8.
    struct Row {
        u32 shared_bytes;
        bool fits;
    };
    const Row rows[] = {{32760, true}, {32764, false}, {32768, false}};
    for (const Row& row : rows) {
        LaneReadProgram program{64, row.shared_bytes};
        Profile profile{};
        profile.subgroup_size = 32;
        profile.max_shared_memory_size = 32768;
        if (row.fits) {
            Shader::Optimization::LowerWave64BallotPass(program.p.Program(), program.runtime, profile);
            EXPECT_EQ(row.shared_bytes + program.p.Info().extra_shared_memory, 32768u);
        } else {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(program.p.Program(),
                                                                     program.runtime, profile),
                         Gcn::ShaderCodeError)
                << row.shared_bytes;
        }
    }
}

// A ballot read wave-wide (its lanes below this one) inside a loop: a loop
// every lane runs alike rebuilds it for 64 lanes between barriers; a loop
// whose lanes leave one by one cannot, and the shader fails.
TEST(Wave64Lowering, BallotsInUniformLoopsAreRebuiltAndInPerLaneLoopsRefused) {
    struct Row {
        const char* name;
        bool lane_dependent_exit;
        bool refused;
    };
    const Row rows[] = {
        {"loop left alike by every lane", false, false},
        {"loop left lane by lane", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
        runtime.cs.workgroup_size = {64, 1, 1};
        Block* entry = p.Place(p.NewBlock());
        Block* body = p.NewBlock();
        Block* cont = p.NewBlock();
        Block* merge = p.NewBlock();
        const Value v = Load(p, entry, 0);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        p.Loop(body, cont, merge);
        p.Place(body);
        const Value ballot =
            p.Add(body, Opcode::Ballot, {p.Add(body, Opcode::IEqual32, {v, Value{1u}})});
        const Value halves = p.Add(body, Opcode::UnpackUint2x32, {ballot});
        const Value low = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{0u}});
        Store(p, body, p.Add(body, Opcode::MaskedBitCount32, {low, Value{0u}, Value{false}}));
        Store(p, body, p.Add(body, Opcode::MaskedBitCount32, {v, Value{0u}, Value{false}}));
        p.Place(cont);
        p.Repeat(row.lane_dependent_exit ? p.Add(cont, Opcode::IEqual32, {id, Value{3u}})
                                         : Value{false},
                 body, merge);
        p.Place(merge);
        p.Return();
        Profile profile{};
        profile.subgroup_size = 32;
        profile.max_shared_memory_size = 32768;
        if (row.refused) {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile),
                         Gcn::ShaderCodeError);
            continue;
        }
        Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile);
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 2u);
        EXPECT_EQ(Count(p.Program(), Opcode::LoadSharedU32), 2u);
    }
}

// A ballot of EXEC under a per-lane if (as a loop's exit mask is taken:
// s_xor_b64 s[14:15], exec, -1) on 8-lane host subgroups. Masks that only
// come back as each lane's own bit translate; a mask read as the whole
// wave's (a count, a compare, a first bit, a lane value, a store) fails the
// shader: the host subgroup's answer would be an 8-lane one.
TEST(Wave64Lowering, ExitMasksUnderPerLaneIfsAreRefusedWhenReadWaveWide) {
    struct Row {
        const char* name;
        Opcode op;
        bool mask_first; ///< the mask is operand 0 (else operand 1)
        bool refused;
    };
    const Row rows[] = {
        {"EXEC arithmetic back to a lane test", Opcode::InverseBallot, true, false},
        {"bit count", Opcode::BitCount64, true, true},
        {"mask against zero", Opcode::INotEqual64, true, true},
        {"low half against zero", Opcode::IEqual32, true, true},
        {"VCC write", Opcode::SetVccLo, true, false},
        {"selected between masks", Opcode::SelectU64, false, false},
        {"vector ALU operand", Opcode::IAdd64, true, true},
        {"lane-indexed read", Opcode::ShiftRightLogical64, true, true},
        {"first set lane", Opcode::FindILsb64, true, true},
        {"mask as a selection's condition", Opcode::SelectU64, true, true},
        {"store", Opcode::StoreBufferU32, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
        runtime.cs.workgroup_size = {64, 1, 1};
        Block* entry = p.Place(p.NewBlock());
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        p.If(p.Add(entry, Opcode::IEqual32, {id, Value{3u}}), body, merge);
        p.Place(body);
        const Value exec = p.Add(body, Opcode::Ballot, {p.Add(body, Opcode::GetExec)});
        const Value exit = p.Add(body, Opcode::BitwiseXor64, {exec, Value{~u64{0}}});
        const Value low = p.Add(body, Opcode::CompositeExtractU32x2,
                                {p.Add(body, Opcode::UnpackUint2x32, {exit}), Value{0u}});
        const Value other = Value{u64{5}};
        switch (row.op) {
        case Opcode::IEqual32:
            p.Add(body, row.op, {low, Value{0u}});
            break;
        case Opcode::SetVccLo:
            p.Add(body, row.op, {low});
            break;
        case Opcode::StoreBufferU32:
            Store(p, body, low);
            break;
        case Opcode::SelectU64:
            p.Add(body, row.op, row.mask_first ? std::initializer_list<Value>{exit, other, other}
                                               : std::initializer_list<Value>{Value{true}, exit, other});
            break;
        case Opcode::InverseBallot:
        case Opcode::BitCount64:
        case Opcode::FindILsb64:
            p.Add(body, row.op, {exit});
            break;
        default:
            p.Add(body, row.op, {exit, row.op == Opcode::ShiftRightLogical64 ? Value{3u} : other});
            break;
        }
        p.EndIf(merge);
        p.Place(merge);
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.max_shared_memory_size = 32768;
        if (row.refused) {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile),
                         Gcn::ShaderCodeError);
        } else {
            EXPECT_NO_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile));
        }
    }
}

// An atomic add under a per-lane if (on a buffer or on shared memory), as
// RADV compiles it into one add per wave: the EXEC ballot's bit count added
// by the lane whose place below it is 0, the old value broadcast from the
// first lane plus each lane's place.
// When nothing else reads the mask, the count, the election or the
// broadcast, a host subgroup does all of it for its own lanes (host ballot,
// host places, host first lane: no barrier, no wave position); every other
// shape is refused as a mask read wave-wide under a per-lane if. Values
// every lane holds alike may be added to the broadcast or the place in any
// order (LLVM adds a list's offset to the broadcast on the scalar unit); a
// per-lane value added between them, a sum of one of them read alone or
// one of them added twice is refused. Inside a loop the phis of the loop
// carry the old value's register round it; a read of the value they carry
// is refused. A step every lane holds alike may scale the add (LLVM
// multiplies or shifts the count and each lane's place by it, the place
// in 24 bits): the same step on both; a step on the count alone, another
// one on the place, a per-lane step, or a field of the place too narrow to
// hold it is refused.
TEST(Wave64Lowering, AggregatedAtomicAddsRunPerHostSubgroupAndOtherShapesAreRefused) {
    enum class Change {
        None,
        OffsetOnBroadcast,
        OffsetOnBroadcastSwapped,
        OffsetOnPlace,
        TwoOffsets,
        OffsetAfterSum,
        PerLaneOnBroadcast,
        PerLaneOnPlace,
        MergedOffsetOnBroadcast,
        OffsetSumStored,
        BroadcastTwice,
        CarriedValueRead,
        ReadInNextBlock,
        ReadAfterAnIf,
        BallotOfAnotherCondition,
        CountAlsoStored,
        BroadcastStoredAlone,
        ElectionStored,
        SecondLaneElected,
        EveryLaneAdds,
        NotAnAdd,
        OtherLanesBranch,
        ElectedAgain,
        Step,
        StepAsShift,
        StepOnCountOnly,
        OtherStepOnPlace,
        PerLaneStep,
        StepOnPlaceField,
        StepOnNarrowPlaceField,
    };
    struct Row {
        const char* name;
        Change change;
        bool shared = false; ///< the add on shared memory, else on a buffer
        bool loop = false;   ///< inside a loop every lane runs alike
    };
    const Row rows[] = {
        {"the aggregated add", Change::None},
        {"the aggregated add on shared memory", Change::None, true},
        {"offset + broadcast, then + place", Change::OffsetOnBroadcast, true},
        {"broadcast + offset, then place + it", Change::OffsetOnBroadcastSwapped, true},
        {"place + offset, then + broadcast", Change::OffsetOnPlace, true},
        {"two offsets around the broadcast", Change::TwoOffsets, true},
        {"offset added to broadcast + place", Change::OffsetAfterSum, true},
        {"the aggregated add in a loop", Change::None, true, true},
        {"offset + broadcast, then + place, in a loop", Change::OffsetOnBroadcast, true, true},
        {"lane id + broadcast, then + place", Change::PerLaneOnBroadcast, true},
        {"place + lane id, then + broadcast", Change::PerLaneOnPlace, true},
        {"offset merged from a per-lane if + broadcast", Change::MergedOffsetOnBroadcast, true},
        {"offset + broadcast also stored", Change::OffsetSumStored, true},
        {"broadcast + broadcast + place", Change::BroadcastTwice, true},
        {"the value the loop carries read", Change::CarriedValueRead, true, true},
        {"broadcast in the block after the merge", Change::ReadInNextBlock, true, true},
        {"broadcast after an if behind the merge", Change::ReadAfterAnIf, true},
        {"count also stored, on shared memory", Change::CountAlsoStored, true},
        {"ballot of another condition than the if's", Change::BallotOfAnotherCondition},
        {"count also stored", Change::CountAlsoStored},
        {"broadcast stored without the place", Change::BroadcastStoredAlone},
        {"election stored as a value", Change::ElectionStored},
        {"place 1 elected", Change::SecondLaneElected},
        {"count added by every lane", Change::EveryLaneAdds},
        {"atomic max of the count", Change::NotAnAdd},
        {"lanes not elected branch on it", Change::OtherLanesBranch},
        {"a second if on the election", Change::ElectedAgain},
        {"count and place times one alike step", Change::Step},
        {"count and place times one alike step, in a loop", Change::Step, true, true},
        {"count and place shifted by one amount", Change::StepAsShift},
        {"count times a step, place alone", Change::StepOnCountOnly},
        {"count times a step, place times another", Change::OtherStepOnPlace},
        {"count and place times a per-lane step", Change::PerLaneStep},
        {"count times a step, the place's low 24 bits times it", Change::StepOnPlaceField},
        {"count times a step, the place's low 4 bits times it", Change::StepOnNarrowPlaceField},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
        runtime.cs.workgroup_size = {64, 1, 1};
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        // A list's offset, alike for every lane, and one merged from a
        // per-lane if.
        Value offset = Load(p, entry, 16);
        Block* top = entry;
        if (row.change == Change::MergedOffsetOnBroadcast) {
            Block* then = p.NewBlock();
            Block* joined = p.NewBlock();
            p.If(p.Add(entry, Opcode::IEqual32, {id, Value{5u}}), then, joined);
            p.Place(then);
            p.EndIf(joined);
            top = p.Place(joined);
            offset = p.AddPhi(joined, Type::U32, {{then, Value{8u}}, {entry, offset}});
        }
        // The loop every lane runs alike: its header's phi carries the old
        // value's register from round to round.
        Block* loop_header = nullptr;
        Block* loop_cont = nullptr;
        Block* loop_merge = nullptr;
        Value carried = undef;
        if (row.loop) {
            loop_header = p.Place(p.NewBlock());
            Block* loop_body = p.NewBlock();
            loop_cont = p.NewBlock();
            loop_merge = p.NewBlock();
            carried = p.AddPhi(loop_header, Type::U32, {{top, undef}});
            p.Loop(loop_body, loop_cont, loop_merge);
            top = p.Place(loop_body);
        }
        Block* body = p.NewBlock();
        Block* elect_body = p.NewBlock();
        Block* elect_merge = p.NewBlock();
        Block* merge = p.NewBlock();
        p.If(keep, body, merge);
        p.Place(body);
        const Value other = p.Add(body, Opcode::IEqual32, {id, Value{4u}});
        const Value ballot = p.Add(
            body, Opcode::Ballot, {row.change == Change::BallotOfAnotherCondition ? other : keep});
        const Value halves = p.Add(body, Opcode::UnpackUint2x32, {ballot});
        const Value low = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{0u}});
        const Value high = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{1u}});
        const Value below = p.Add(body, Opcode::MaskedBitCount32, {low, Value{0u}, Value{false}});
        const Value place = p.Add(body, Opcode::MaskedBitCount32, {high, below, Value{true}});
        const Value first = p.Add(
            body, Opcode::IEqual32,
            {Value{row.change == Change::SecondLaneElected ? 1u : 0u}, place});
        if (row.change == Change::ElectionStored) {
            Store(p, body, p.Add(body, Opcode::SelectU32, {first, Value{1u}, Value{0u}}));
        }
        Value count = p.Add(body, Opcode::BitCount64, {ballot});
        // The step each lane adds: the wave adds the count times it, each
        // lane's offset from the broadcast is its place times it.
        Value step;
        Value place_step;
        Opcode scale = Opcode::IMul32;
        switch (row.change) {
        case Change::Step:
        case Change::StepOnCountOnly:
        case Change::StepOnPlaceField:
        case Change::StepOnNarrowPlaceField:
            step = place_step = offset;
            break;
        case Change::StepAsShift:
            step = place_step = Value{2u};
            scale = Opcode::ShiftLeftLogical32;
            break;
        case Change::OtherStepOnPlace:
            step = offset;
            place_step = Load(p, entry, 20);
            break;
        case Change::PerLaneStep:
            step = place_step = id;
            break;
        default:
            break;
        }
        if (!step.IsEmpty()) {
            count = p.Add(body, scale, {count, step});
        }
        const Opcode add =
            row.change == Change::NotAnAdd ? Opcode::BufferAtomicUMax32 : Opcode::BufferAtomicIAdd32;
        const auto atomic = [&](Block* block) {
            return row.shared ? p.Add(block, Opcode::SharedAtomicIAdd32, {Value{512u}, count})
                              : p.Add(block, add, {Value{1u}, Value{0u}, count});
        };
        Value old;
        if (row.change == Change::EveryLaneAdds) {
            old = atomic(body);
        }
        const Value elect_cond = p.Add(body, Opcode::LogicalAnd, {keep, first});
        p.If(elect_cond, elect_body, elect_merge);
        p.Place(elect_body);
        if (row.change != Change::EveryLaneAdds) {
            old = atomic(elect_body);
        }
        if (row.change == Change::CountAlsoStored) {
            Store(p, elect_body, count);
        }
        p.EndIf(elect_merge);
        p.Place(elect_merge);
        const Value phi =
            p.AddPhi(elect_merge, Type::U32, {{elect_body, old}, {body, carried}});
        // Where the lanes read the broadcast: the merge, the block the same
        // lanes run straight after it, or the merge of a further if.
        Block* at = elect_merge;
        if (row.change == Change::ReadInNextBlock) {
            at = p.Place(p.NewBlock());
        } else if (row.change == Change::ReadAfterAnIf) {
            Block* then = p.NewBlock();
            at = p.NewBlock();
            p.If(p.Add(elect_merge, Opcode::IEqual32, {id, Value{9u}}), then, at);
            p.Place(then);
            p.EndIf(at);
            p.Place(at);
        }
        const Value base = p.Add(at, Opcode::ReadFirstLane, {phi});
        if (row.change == Change::BroadcastStoredAlone) {
            Store(p, at, base);
        }
        const auto sum = [&](const Value& a, const Value& b) {
            return p.Add(at, Opcode::IAdd32, {a, b});
        };
        Value slot;
        switch (row.change) {
        case Change::OffsetOnBroadcast:
        case Change::MergedOffsetOnBroadcast:
            slot = sum(sum(offset, base), place);
            break;
        case Change::OffsetOnBroadcastSwapped:
            slot = sum(place, sum(base, offset));
            break;
        case Change::OffsetOnPlace:
            slot = sum(sum(place, offset), base);
            break;
        case Change::TwoOffsets:
            slot = sum(sum(sum(offset, base), Value{7u}), place);
            break;
        case Change::OffsetAfterSum:
            slot = sum(offset, sum(base, place));
            break;
        case Change::PerLaneOnBroadcast:
            slot = sum(sum(id, base), place);
            break;
        case Change::PerLaneOnPlace:
            slot = sum(sum(place, id), base);
            break;
        case Change::OffsetSumStored: {
            const Value partial = sum(offset, base);
            Store(p, at, partial);
            slot = sum(partial, place);
            break;
        }
        case Change::BroadcastTwice:
            slot = sum(sum(base, base), place);
            break;
        case Change::Step:
        case Change::StepAsShift:
        case Change::OtherStepOnPlace:
        case Change::PerLaneStep:
            slot = sum(base, p.Add(at, scale, {place, place_step}));
            break;
        case Change::StepOnPlaceField:
        case Change::StepOnNarrowPlaceField: {
            // LLVM's 24-bit multiply of the place.
            const u32 bits = row.change == Change::StepOnPlaceField ? 24u : 4u;
            const Value field =
                p.Add(at, Opcode::BitFieldUExtract, {place, Value{0u}, Value{bits}});
            slot = sum(base, p.Add(at, scale, {field, place_step}));
            break;
        }
        default:
            slot = sum(base, place);
            break;
        }
        Store(p, at, slot);
        if (row.change == Change::OtherLanesBranch || row.change == Change::ElectedAgain) {
            Block* other_body = p.NewBlock();
            Block* other_merge = p.NewBlock();
            p.If(row.change == Change::ElectedAgain
                     ? elect_cond
                     : p.Add(at, Opcode::LogicalNot, {first}),
                 other_body, other_merge);
            p.Place(other_body);
            Store(p, other_body, Value{1u});
            p.EndIf(other_merge);
            p.Place(other_merge);
        }
        p.EndIf(merge);
        p.Place(merge);
        if (row.loop) {
            const Value round_end = p.AddPhi(merge, Type::U32, {{at, phi}, {top, carried}});
            p.Place(loop_cont);
            ProgramBuilder::AddPhiOperand(carried, loop_cont, round_end);
            if (row.change == Change::CarriedValueRead) {
                Store(p, loop_cont, p.Add(loop_cont, Opcode::ReadFirstLane, {round_end}));
            }
            p.Repeat(p.Add(loop_cont, Opcode::IEqual32, {Load(p, loop_cont, 4), Value{0u}}),
                     loop_header, loop_merge);
            p.Place(loop_merge);
        }
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.max_shared_memory_size = 32768;
        const bool runs = row.change == Change::None || row.change == Change::OffsetOnBroadcast ||
                          row.change == Change::OffsetOnBroadcastSwapped ||
                          row.change == Change::OffsetOnPlace || row.change == Change::TwoOffsets ||
                          row.change == Change::OffsetAfterSum ||
                          row.change == Change::ReadInNextBlock || row.change == Change::Step ||
                          row.change == Change::StepAsShift ||
                          row.change == Change::StepOnPlaceField;
        if (!runs) {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile),
                         Gcn::ShaderCodeError);
            continue;
        }
        EXPECT_NO_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile));
        // All of it stays the host subgroup's: nothing goes through the
        // scratch words, no place is taken from the wave position.
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::LoadSharedU32), 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::MaskedBitCount32), 2u);
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), 1u);
        EXPECT_EQ(Count(p.Program(), Opcode::ReadFirstLane), 1u);
        EXPECT_EQ(p.Program().info.extra_shared_memory, 0u);
    }
}

// Two atomic adds aggregated per wave, each under a per-lane if of its own,
// as RADV compiles them when one register holds both adds' old values: the
// second add's elected-lane merge takes the first add's value on its skip
// path, and the register goes on through the ifs' merges. Each add's walk
// leaves the other add's merge to that add: both run per host subgroup as
// alone. Refused: the register read per lane after both (the adds' values in
// the lanes the host elected), the second add's count also stored (the
// first one's walk relied on it), and a plain per-lane atomic in place of
// the second add whose result is read per lane.
TEST(Wave64Lowering, AggregatedAddsSharingOneRegisterEachRunAsAlone) {
    enum class Second { Aggregated, AggregatedCountStored, PerLaneAtomic };
    struct Row {
        const char* name;
        Second second;
        bool register_read_after = false;
        bool runs;
    };
    const Row rows[] = {
        {"two aggregated adds", Second::Aggregated, false, true},
        {"two aggregated adds, the register read per lane after both", Second::Aggregated, true,
         false},
        {"the second add's count also stored", Second::AggregatedCountStored, false, false},
        {"a per-lane atomic in the second if, its result read per lane", Second::PerLaneAtomic,
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
        runtime.cs.workgroup_size = {64, 1, 1};
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        // One add under `keep`, entered from `top` with the register holding
        // `carried`: the register's value at the if's merge.
        const auto aggregated_add = [&](Block* top, u32 bit, const Value& carried,
                                        bool count_stored) {
            const Value keep = p.Add(
                top, Opcode::IEqual32, {p.Add(top, Opcode::BitwiseAnd32, {id, Value{bit}}), Value{0u}});
            Block* body = p.NewBlock();
            Block* elect_body = p.NewBlock();
            Block* elect_merge = p.NewBlock();
            Block* merge = p.NewBlock();
            p.If(keep, body, merge);
            p.Place(body);
            const Value ballot = p.Add(body, Opcode::Ballot, {keep});
            const Value halves = p.Add(body, Opcode::UnpackUint2x32, {ballot});
            const Value low = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{0u}});
            const Value high = p.Add(body, Opcode::CompositeExtractU32x2, {halves, Value{1u}});
            const Value below =
                p.Add(body, Opcode::MaskedBitCount32, {low, Value{0u}, Value{false}});
            const Value place = p.Add(body, Opcode::MaskedBitCount32, {high, below, Value{true}});
            const Value first = p.Add(body, Opcode::IEqual32, {Value{0u}, place});
            const Value count = p.Add(body, Opcode::BitCount64, {ballot});
            p.If(p.Add(body, Opcode::LogicalAnd, {keep, first}), elect_body, elect_merge);
            p.Place(elect_body);
            const Value old =
                p.Add(elect_body, Opcode::BufferAtomicIAdd32, {Value{1u}, Value{bit * 4}, count});
            if (count_stored) {
                Store(p, elect_body, count);
            }
            p.EndIf(elect_merge);
            p.Place(elect_merge);
            const Value phi = p.AddPhi(elect_merge, Type::U32, {{elect_body, old}, {body, carried}});
            Store(p, elect_merge,
                  p.Add(elect_merge, Opcode::IAdd32,
                        {p.Add(elect_merge, Opcode::ReadFirstLane, {phi}), place}));
            p.EndIf(merge);
            p.Place(merge);
            return std::pair{merge, p.AddPhi(merge, Type::U32, {{elect_merge, phi}, {top, carried}})};
        };
        const auto [merge1, held1] = aggregated_add(entry, 1, undef, false);
        Block* merge2 = nullptr;
        Value held2;
        if (row.second == Second::PerLaneAtomic) {
            const Value keep = p.Add(
                merge1, Opcode::IEqual32,
                {p.Add(merge1, Opcode::BitwiseAnd32, {id, Value{2u}}), Value{0u}});
            Block* body = p.NewBlock();
            merge2 = p.NewBlock();
            p.If(keep, body, merge2);
            p.Place(body);
            const Value old = p.Add(body, Opcode::BufferAtomicIAdd32, {Value{1u}, id, id});
            p.EndIf(merge2);
            p.Place(merge2);
            held2 = p.AddPhi(merge2, Type::U32, {{body, old}, {merge1, held1}});
        } else {
            std::tie(merge2, held2) =
                aggregated_add(merge1, 2, held1, row.second == Second::AggregatedCountStored);
        }
        if (row.register_read_after) {
            Store(p, merge2, held2);
        }
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.max_shared_memory_size = 32768;
        if (!row.runs) {
            EXPECT_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile),
                         Gcn::ShaderCodeError);
            continue;
        }
        EXPECT_NO_THROW(Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile));
        // Both stay the host subgroup's, as each alone does.
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::MaskedBitCount32), 4u);
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), 2u);
        EXPECT_EQ(Count(p.Program(), Opcode::ReadFirstLane), 2u);
        EXPECT_EQ(p.Program().info.extra_shared_memory, 0u);
    }
}

} // namespace
} // namespace Shader::IR

namespace Shader::IR {
namespace {

Profile NarrowProfile(u32 subgroup) {
    Profile profile{};
    profile.subgroup_size = subgroup;
    profile.max_shared_memory_size = 32768;
    return profile;
}

RuntimeInfo ComputeGroup(u32 invocations) {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
    runtime.cs.workgroup_size = {invocations, 1, 1};
    return runtime;
}

/// The wave-64 lowering of a 64-invocation group on 8-lane host subgroups.
void LowerOn8Lanes(ProgramBuilder& p) {
    Shader::Optimization::LowerWave64BallotPass(p.Program(), ComputeGroup(64), NarrowProfile(8));
}

/// The translator's index of ds_swizzle_b32's and/or/xor form.
Value MaskedIndex(ProgramBuilder& p, Block* block, u32 and_mask, u32 or_mask, u32 xor_mask) {
    const Value lane = p.Add(block, Opcode::LaneId);
    const Value group = p.Add(block, Opcode::BitwiseAnd32, {lane, Value{31u}});
    const Value masked = p.Add(block, Opcode::BitwiseAnd32, {group, Value{and_mask | 0xE0u}});
    const Value swizzled = p.Add(block, Opcode::BitwiseXor32,
                                 {p.Add(block, Opcode::BitwiseOr32, {masked, Value{or_mask}}),
                                  Value{xor_mask}});
    return p.Add(block, Opcode::BitwiseOr32,
                 {swizzled, p.Add(block, Opcode::BitwiseAnd32, {lane, Value{0xFFFFFFE0u}})});
}

// A swizzle whose sources all lie in the reader's host subgroup stays the
// host's operation, under any control flow; one reaching past it goes
// through a word per invocation between two barriers in blocks the whole
// workgroup runs, and is refused under a per-lane if. The lane index is the
// lane's place in the wave everywhere afterwards.
TEST(Wave64Lowering, SwizzlesStayOnTheHostInsideItsSubgroupAndGoThroughSharedMemoryAcross) {
    enum class Outcome { Host, Exchange, Refused };
    struct Swizzle {
        const char* name;
        Opcode op;
        u32 and_mask, or_mask, xor_mask; ///< Shuffle's index; ShuffleXor's mask in xor_mask
    };
    const Swizzle swizzles[] = {
        {"xor 4", Opcode::ShuffleXor, 0, 0, 4},
        {"xor 8", Opcode::ShuffleXor, 0, 0, 8},
        {"xor 16", Opcode::ShuffleXor, 0, 0, 16},
        {"quad lane 2", Opcode::QuadBroadcast, 0, 0, 2},
        {"lane 3 of each quad", Opcode::Shuffle, 0x1C, 0x03, 0},
        {"lane 7 of each 16", Opcode::Shuffle, 0x10, 0x07, 0},
        {"lane 31 of each 32", Opcode::Shuffle, 0x00, 0x1F, 0},
    };
    struct Row {
        u32 subgroup;
        const char* swizzle;
        bool lane_if;
        Outcome outcome;
    };
    const Row rows[] = {
        {8, "xor 4", false, Outcome::Host},
        {8, "xor 4", true, Outcome::Host},
        {8, "xor 8", false, Outcome::Exchange},
        {8, "xor 8", true, Outcome::Refused},
        {8, "xor 16", false, Outcome::Exchange},
        {32, "xor 16", true, Outcome::Host},
        {8, "quad lane 2", true, Outcome::Host},
        {2, "quad lane 2", false, Outcome::Exchange},
        {8, "lane 3 of each quad", true, Outcome::Host},
        {8, "lane 7 of each 16", false, Outcome::Exchange},
        {8, "lane 7 of each 16", true, Outcome::Refused},
        {16, "lane 7 of each 16", true, Outcome::Host},
        {16, "lane 31 of each 32", true, Outcome::Refused},
        {32, "lane 31 of each 32", true, Outcome::Host},
    };
    for (const Row& row : rows) {
        const Swizzle& swizzle = *std::ranges::find_if(
            swizzles, [&](const Swizzle& s) { return std::string_view{s.name} == row.swizzle; });
        SCOPED_TRACE(fmt::format("{} on {}-lane subgroups{}", row.swizzle, row.subgroup,
                                 row.lane_if ? " under a per-lane if" : ""));
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* body = row.lane_if ? p.NewBlock() : entry;
        Block* merge = p.NewBlock();
        const Value v = Load(p, entry, 0);
        if (row.lane_if) {
            const Value id = p.Add(entry, Opcode::GetAttributeU32,
                                   {Value{Attribute::LocalInvocationId}, Value{0u}});
            p.If(p.Add(entry, Opcode::ULessThan32, {id, Value{64u}}), body, merge);
            p.Place(body);
        }
        const Value index = swizzle.op == Opcode::Shuffle
                                ? MaskedIndex(p, body, swizzle.and_mask, swizzle.or_mask,
                                              swizzle.xor_mask)
                                : Value{swizzle.xor_mask};
        Store(p, body, p.Add(body, swizzle.op, {v, index}));
        if (row.lane_if) {
            p.EndIf(merge);
            p.Place(merge);
        }
        p.Return();
        const RuntimeInfo runtime = ComputeGroup(128);
        const Profile profile = NarrowProfile(row.subgroup);
        if (row.outcome == Outcome::Refused) {
            try {
                Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile);
                ADD_FAILURE() << "translated";
            } catch (const Gcn::ShaderCodeError& error) {
                EXPECT_NE(std::string_view{error.what()}.find("lanes away under per-lane control"),
                          std::string_view::npos)
                    << error.what();
            }
            continue;
        }
        Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, profile);
        const bool exchanged = row.outcome == Outcome::Exchange;
        EXPECT_EQ(Count(p.Program(), swizzle.op), exchanged ? 0u : 1u);
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), exchanged ? 2u : 0u);
        // Under a per-lane if the source of a host swizzle may idle and reads
        // 0: a ballot of the lanes that run picks it out at its host lane.
        const bool guarded = row.lane_if && !exchanged;
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), guarded ? 1u : 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::SelectU32), guarded ? 1u : 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::LaneId),
                  guarded && swizzle.op != Opcode::Shuffle ? 1u : 0u);
        // 128 invocations: one word each after the shader's shared memory.
        EXPECT_EQ(p.Info().extra_shared_memory, exchanged ? 4u * 128 : 0u);
    }
}

// An if whose condition is alike in each wave but may differ between the
// waves of the group: a lane mask of a condition every lane meets alike is
// EXEC, whole in a full wave and short in a group's short last wave; the
// clock is each wave's own, and so is the wave's index in its group (the
// prologue's TG_SIZE: bits 6-11 of the local index). A swizzle across host
// subgroups under it would need barriers only some waves meet: it is
// refused there, and goes through shared memory where every wave takes the
// if.
TEST(Wave64Lowering, BranchesOnPerWaveValuesTakeNoExchange) {
    enum class Condition { WholeMask, Clock, WaveIndex };
    struct Row {
        Condition condition;
        u32 invocations;
        bool refused;
    };
    const Row rows[] = {
        {Condition::WholeMask, 128, false},
        {Condition::WholeMask, 96, true},
        {Condition::WholeMask, 100, true},
        {Condition::Clock, 128, true},
        {Condition::WaveIndex, 128, true},
        {Condition::WaveIndex, 96, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} in a group of {}",
                                 row.condition == Condition::Clock       ? "clock"
                                 : row.condition == Condition::WaveIndex ? "wave index"
                                                                         : "whole mask",
                                 row.invocations));
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        const Value v = Load(p, entry, 0);
        const auto wave_index = [&] {
            const Value index = p.Add(entry, Opcode::GetAttributeU32,
                                      {Value{Attribute::LocalInvocationIndex}, Value{0u}});
            const Value tg_size = p.Add(entry, Opcode::BitwiseOr32,
                                        {p.Add(entry, Opcode::BitwiseAnd32, {index, Value{0xFC0u}}),
                                         Value{(row.invocations + 63) / 64}});
            return p.Add(entry, Opcode::IEqual32,
                         {p.Add(entry, Opcode::BitwiseAnd32, {tg_size, Value{0xFC0u}}), Value{0u}});
        };
        const Value cond =
            row.condition == Condition::Clock
                ? p.Add(entry, Opcode::INotEqual64, {p.Add(entry, Opcode::Memtime), Value{u64{0}}})
            : row.condition == Condition::WaveIndex
                ? wave_index()
                : p.Add(entry, Opcode::IEqual32,
                        {p.Add(entry, Opcode::BitCount64,
                               {p.Add(entry, Opcode::Ballot, {Value{true}})}),
                         Value{64u}});
        p.If(cond, body, merge);
        p.Place(body);
        Store(p, body, p.Add(body, Opcode::ShuffleXor, {v, Value{16u}}));
        p.EndIf(merge);
        p.Place(merge);
        p.Return();
        const RuntimeInfo runtime = ComputeGroup(row.invocations);
        if (row.refused) {
            try {
                Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, NarrowProfile(8));
                ADD_FAILURE() << "translated";
            } catch (const Gcn::ShaderCodeError& error) {
                EXPECT_NE(std::string_view{error.what()}.find("16 lanes away under per-lane control"),
                          std::string_view::npos)
                    << error.what();
            }
            continue;
        }
        Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, NarrowProfile(8));
        EXPECT_EQ(Count(p.Program(), Opcode::ShuffleXor), 0u);
        // The ballot's two, the exchange's two.
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 4u);
    }
}

// A swizzle the host answers whose source may be a lane that does not run
// (idle under a per-lane if, past the group's end, past the host subgroup)
// reads 0, as on the console: a select on the source's bit in a ballot of
// the lanes that run. Vertex and pixel shaders guard only sources past the
// host subgroup (whether helper pixels run is the host's choice); a compute
// group's full host subgroups in straight code need no guard.
TEST(Wave64Lowering, SwizzlesOfSourcesThatMayNotRunReadZero) {
    struct Row {
        const char* name;
        HwStage stage;
        u32 invocations;
        u32 xor_mask;
        bool lane_if;
        u32 ballots; ///< of the lanes that run
        u32 selects;
    };
    const Row rows[] = {
        {"compute group of 128, xor 4, straight", HwStage::Compute, 128, 4, false, 0, 0},
        {"compute group of 128, xor 4, per-lane if", HwStage::Compute, 128, 4, true, 1, 1},
        {"compute group of 100, xor 4, straight", HwStage::Compute, 100, 4, false, 1, 1},
        {"compute group of 4, xor 2, straight", HwStage::Compute, 4, 2, false, 1, 1},
        {"compute group of 4, xor 8, straight", HwStage::Compute, 4, 8, false, 1, 1},
        {"compute group of 8, xor 16, per-lane if", HwStage::Compute, 8, 16, true, 1, 1},
        {"pixel, xor 1", HwStage::Fragment, 0, 1, false, 0, 0},
        {"pixel, xor 8", HwStage::Fragment, 0, 8, false, 0, 1},
        {"pixel, xor 16 under a per-lane if", HwStage::Fragment, 0, 16, true, 0, 1},
        {"vertex, xor 8", HwStage::Vertex, 0, 8, false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SwStage sw = row.stage == HwStage::Compute    ? SwStage::Compute
                           : row.stage == HwStage::Fragment ? SwStage::Fragment
                                                            : SwStage::Vertex;
        ProgramBuilder p{row.stage, sw};
        Block* entry = p.Place(p.NewBlock());
        Block* body = row.lane_if ? p.NewBlock() : entry;
        Block* merge = p.NewBlock();
        const Value v = Load(p, entry, 0);
        if (row.lane_if) {
            const Value id = p.Add(entry, Opcode::GetAttributeU32,
                                   {Value{Attribute::LocalInvocationId}, Value{0u}});
            p.If(p.Add(entry, Opcode::IEqual32,
                       {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{1u}}),
                 body, merge);
            p.Place(body);
        }
        Store(p, body, p.Add(body, Opcode::ShuffleXor, {v, Value{row.xor_mask}}));
        if (row.lane_if) {
            p.EndIf(merge);
            p.Place(merge);
        }
        p.Return();
        RuntimeInfo runtime{sw, row.stage};
        runtime.cs.workgroup_size = {row.invocations, 1, 1};
        Shader::Optimization::LowerWave64BallotPass(p.Program(), runtime, NarrowProfile(8));
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), row.ballots);
        EXPECT_EQ(Count(p.Program(), Opcode::SelectU32), row.selects);
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        // The stored value is the guard's choice when there is one.
        const Value stored = Stored(p.Program());
        EXPECT_EQ(stored.Inst()->GetOpcode(),
                  row.selects != 0 ? Opcode::SelectU32 : Opcode::ShuffleXor);
    }
}

// V_WRITELANE writes the lane at its place in the wave; under a per-lane if
// the lane written may not run, and the wave writes it all the same.
TEST(Wave64Lowering, LaneWritesNameTheWaveLaneAndAreRefusedUnderPerLaneIfs) {
    for (const bool lane_if : {false, true}) {
        SCOPED_TRACE(lane_if ? "under a per-lane if" : "straight");
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        Block* body = lane_if ? p.NewBlock() : entry;
        Block* merge = p.NewBlock();
        const Value v = Load(p, entry, 0);
        if (lane_if) {
            const Value id = p.Add(entry, Opcode::GetAttributeU32,
                                   {Value{Attribute::LocalInvocationId}, Value{0u}});
            p.If(p.Add(entry, Opcode::IEqual32, {id, Value{3u}}), body, merge);
            p.Place(body);
        }
        Store(p, body, p.Add(body, Opcode::WriteLane, {v, Value{9u}, Value{40u}}));
        if (lane_if) {
            p.EndIf(merge);
            p.Place(merge);
        }
        p.Return();
        if (lane_if) {
            EXPECT_THROW(LowerOn8Lanes(p), Gcn::ShaderCodeError);
            continue;
        }
        LowerOn8Lanes(p);
        EXPECT_EQ(Count(p.Program(), Opcode::WriteLane), 0u);
        const Value stored = Stored(p.Program());
        ASSERT_EQ(stored.Inst()->GetOpcode(), Opcode::SelectU32);
        const Inst* is_lane = stored.Inst()->Arg(0).Inst();
        ASSERT_EQ(is_lane->GetOpcode(), Opcode::IEqual32);
        // The lane's place in the wave: the local index's low 6 bits.
        const Inst* place = is_lane->Arg(0).Inst();
        ASSERT_EQ(place->GetOpcode(), Opcode::BitwiseAnd32);
        EXPECT_EQ(place->Arg(1), Value{63u});
        EXPECT_EQ(place->Arg(0).Inst()->GetOpcode(), Opcode::GetAttributeU32);
    }
}

// A lane read under a per-lane if answers only for a value every lane holds
// alike there. A phi where lanes of other paths met (the merge of an earlier
// per-lane if) is not such a value, though its operands are constants; the
// header phi of the loop the reading lanes run together is.
TEST(Wave64Lowering, LaneReadsUnderPerLaneIfsFollowValuesThroughJoins) {
    enum class Value_ { MergedConstants, UniformMerge, LoopCounter };
    struct Row {
        const char* name;
        Value_ value;
        Opcode read;
        bool refused;
    };
    const Row rows[] = {
        {"first lane of a value merged from a per-lane if", Value_::MergedConstants,
         Opcode::ReadFirstLane, true},
        {"lane 40 of a value merged from a per-lane if", Value_::MergedConstants, Opcode::ReadLane,
         true},
        {"lane 40 of a value merged from a uniform if", Value_::UniformMerge, Opcode::ReadLane,
         false},
        {"first lane of the counter of the loop around", Value_::LoopCounter, Opcode::ReadFirstLane,
         false},
        {"lane 40 of the counter of the loop around", Value_::LoopCounter, Opcode::ReadLane, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value x = p.Add(entry, Opcode::LoadBufferU32, {Value{0u}, id});
        const Value per_lane = p.Add(entry, Opcode::IEqual32, {x, Value{1u}});
        Value value;
        Block* at = entry;
        Block* loop_merge = nullptr;
        Block* loop_cont = nullptr;
        Block* loop_header = nullptr;
        Value counter;
        if (row.value == Value_::LoopCounter) {
            // A loop whose lanes leave one by one: while (counter < x).
            loop_header = p.Place(p.NewBlock());
            Block* body = p.NewBlock();
            loop_cont = p.NewBlock();
            loop_merge = p.NewBlock();
            counter = p.AddPhi(loop_header, Type::U32, {{entry, Value{0u}}});
            p.Loop(body, loop_cont, loop_merge);
            p.Place(body);
            at = body;
            value = counter;
        } else {
            Block* then = p.NewBlock();
            Block* merge = p.NewBlock();
            const Value cond = row.value == Value_::MergedConstants
                                   ? per_lane
                                   : p.Add(entry, Opcode::IEqual32,
                                           {Load(p, entry, 4), Value{1u}});
            p.If(cond, then, merge);
            p.Place(then);
            p.EndIf(merge);
            p.Place(merge);
            value = p.AddPhi(merge, Type::U32, {{then, Value{1000u}}, {entry, Value{5u}}});
            at = merge;
        }
        Block* read_body = p.NewBlock();
        Block* read_merge = p.NewBlock();
        p.If(p.Add(at, Opcode::IEqual32, {x, Value{7u}}), read_body, read_merge);
        p.Place(read_body);
        const Value read = row.read == Opcode::ReadLane
                               ? p.Add(read_body, Opcode::ReadLane, {value, Value{40u}})
                               : p.Add(read_body, Opcode::ReadFirstLane, {value});
        Store(p, read_body, read);
        p.EndIf(read_merge);
        p.Place(read_merge);
        if (row.value == Value_::LoopCounter) {
            p.Place(loop_cont);
            const Value next = p.Add(loop_cont, Opcode::IAdd32, {counter, Value{1u}});
            ProgramBuilder::AddPhiOperand(counter, loop_cont, next);
            p.Repeat(p.Add(loop_cont, Opcode::ULessThan32, {next, x}), loop_header,
                     loop_merge);
            p.Place(loop_merge);
        }
        p.Return();
        if (row.refused) {
            EXPECT_THROW(LowerOn8Lanes(p), Gcn::ShaderCodeError);
            continue;
        }
        LowerOn8Lanes(p);
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        if (row.read == Opcode::ReadLane) {
            // Lane 40 holds what every lane holds: the read is the value.
            EXPECT_EQ(Stored(p.Program()), value);
        }
    }
}

TEST(ReadLaneElimination, ReadsOfPhisOfConstantsStayReads) {
    // mat = 5, or 1000 where a per-lane if ran: lane 40 may have taken the
    // other path than the lane reading, so no phi of the reader's own can
    // stand for the read.
    ProgramBuilder p{HwStage::Compute, SwStage::Compute};
    Block* entry = p.Place(p.NewBlock());
    Block* then = p.NewBlock();
    Block* merge = p.NewBlock();
    const Value id =
        p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
    p.If(p.Add(entry, Opcode::IEqual32, {id, Value{3u}}), then, merge);
    p.Place(then);
    p.EndIf(merge);
    p.Place(merge);
    const Value mat = p.AddPhi(merge, Type::U32, {{then, Value{1000u}}, {entry, Value{5u}}});
    Store(p, merge, p.Add(merge, Opcode::ReadLane, {mat, Value{40u}}));
    p.Return();
    Shader::Optimization::ReadLaneEliminationPass(p.Program());
    const Value stored = Stored(p.Program());
    ASSERT_FALSE(stored.IsImmediate());
    EXPECT_EQ(stored.Inst()->GetOpcode(), Opcode::ReadLane);
}

/// One aggregated add (AddAggregatedAdd) on word `address` of binding 1,
/// each lane storing its slot in the merge.
struct BuiltAdd {
    Value elect_cond;
    Block* merge;
    Value held; ///< the merge's phi of the register
};

BuiltAdd BuildAggregatedAdd(ProgramBuilder& p, Block* body, const Value& exec, u32 address,
                            const Value& carried) {
    const AggregatedAddParts add = AddAggregatedAdd(p, body, exec, 1, address, carried);
    Store(p, add.merge, add.slot);
    return {add.elect_cond, add.merge, add.held};
}

// Two aggregated adds one after the other under one per-lane if, as RADV
// compiles them: the second add's ballot sits in the first election's
// merge and takes the EXEC restored there (the election or the if's lanes:
// the if's lanes). Each runs per host subgroup wherever its ballot's
// operand is true for every lane that runs the ballot's block; a ballot of
// another per-lane condition, or of the condition of a nested if after
// whose merge the ballot sits (the lanes that skipped it run there too), is
// refused.
TEST(Wave64Lowering, AggregatedAddsRunWhereTheirBallotIsTheLanesThatRunIt) {
    enum class SecondBallot {
        RestoredExec,
        IfCondition,
        OtherCondition,
        NestedIfCondition,
        OuterAfterNestedIf,
    };
    struct Row {
        const char* name;
        SecondBallot ballot;
        bool runs;
    };
    const Row rows[] = {
        {"the EXEC restored after the first election", SecondBallot::RestoredExec, true},
        {"the if's condition", SecondBallot::IfCondition, true},
        {"another per-lane condition", SecondBallot::OtherCondition, false},
        {"a nested if's condition after its merge", SecondBallot::NestedIfCondition, false},
        {"the if's condition after a nested if's merge", SecondBallot::OuterAfterNestedIf, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value undef = p.Add(entry, Opcode::UndefU32);
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value keep = p.Add(entry, Opcode::IEqual32,
                                 {p.Add(entry, Opcode::BitwiseAnd32, {id, Value{1u}}), Value{0u}});
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        p.If(keep, body, merge);
        p.Place(body);
        const BuiltAdd first = BuildAggregatedAdd(p, body, keep, 0, undef);
        Block* at = first.merge;
        Value exec = keep;
        switch (row.ballot) {
        case SecondBallot::RestoredExec:
            exec = p.Add(at, Opcode::LogicalOr, {first.elect_cond, keep});
            break;
        case SecondBallot::OtherCondition:
            exec = p.Add(at, Opcode::IEqual32, {id, Value{4u}});
            break;
        case SecondBallot::NestedIfCondition:
        case SecondBallot::OuterAfterNestedIf: {
            const Value nested = p.Add(at, Opcode::IEqual32, {id, Value{9u}});
            Block* then = p.NewBlock();
            Block* joined = p.NewBlock();
            p.If(nested, then, joined);
            p.Place(then);
            Store(p, then, Value{7u});
            p.EndIf(joined);
            at = p.Place(joined);
            if (row.ballot == SecondBallot::NestedIfCondition) {
                exec = nested;
            }
            break;
        }
        case SecondBallot::IfCondition:
            break;
        }
        BuildAggregatedAdd(p, at, exec, 4, first.held);
        p.EndIf(merge);
        p.Place(merge);
        p.Return();
        if (!row.runs) {
            EXPECT_THROW(LowerOn8Lanes(p), Gcn::ShaderCodeError);
            continue;
        }
        EXPECT_NO_THROW(LowerOn8Lanes(p));
        // Both stay the host subgroup's.
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::MaskedBitCount32), 4u);
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), 2u);
        EXPECT_EQ(p.Program().info.extra_shared_memory, 0u);
    }
}

// An aggregated add in one arm of a per-lane if/else whose register holds
// a loaded word in the lanes that skip it: the merge's phi carries the
// add's old value in from the add's if and the word from the entry. A
// reader of the phi where no lane of the add's if runs (under the other
// arm's condition, alone or narrowed further) reads the word: the add runs
// per host subgroup. A reader some lane of the add's if may reach (under
// the add's own condition, another condition, an or with the other arm's,
// after the if/else, or in the loop's next round) reads the add's value
// per lane and is refused.
TEST(Wave64Lowering, AggregatedAddOldValueReadOnlyWhereNoLaneThatHeldItRuns) {
    enum class Reader {
        OtherArm,
        OtherArmNarrowed,
        SameArm,
        OtherCondition,
        OtherArmOrOther,
        NoIf,
        OtherArmNextRound,
    };
    struct Row {
        const char* name;
        Reader reader;
        bool runs;
    };
    const Row rows[] = {
        {"under the other arm's condition", Reader::OtherArm, true},
        {"under the other arm's condition and another", Reader::OtherArmNarrowed, true},
        {"under the add's own condition", Reader::SameArm, false},
        {"under another per-lane condition", Reader::OtherCondition, false},
        {"under the other arm's condition or another", Reader::OtherArmOrOther, false},
        {"after the if/else, every lane", Reader::NoIf, false},
        {"under the other arm's condition of the loop's next round", Reader::OtherArmNextRound,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        const Value word = p.Add(entry, Opcode::LoadBufferU32, {Value{0u}, id});
        const bool loop = row.reader == Reader::OtherArmNextRound;
        // In a loop every lane runs alike, the arm a lane takes changes per
        // round and the register is carried round it.
        Block* top = entry;
        Block* loop_cont = nullptr;
        Block* loop_merge = nullptr;
        Value carried = word;
        Value round_word = word;
        if (loop) {
            Block* loop_header = p.Place(p.NewBlock());
            Block* loop_body = p.NewBlock();
            loop_cont = p.NewBlock();
            loop_merge = p.NewBlock();
            carried = p.AddPhi(loop_header, Type::U32, {{entry, word}});
            round_word = Load(p, loop_header, 68);
            p.Loop(loop_body, loop_cont, loop_merge);
            top = p.Place(loop_body);
        }
        const Value lane_word = p.Add(top, Opcode::IAdd32, {id, round_word});
        const Value keep = p.Add(top, Opcode::IEqual32,
                                 {p.Add(top, Opcode::BitwiseAnd32, {lane_word, Value{1u}}),
                                  Value{0u}});
        const Value other_arm = p.Add(top, Opcode::LogicalNot, {keep});
        const Value other = p.Add(top, Opcode::IEqual32, {id, Value{5u}});
        Value cond;
        switch (row.reader) {
        case Reader::OtherArm:
        case Reader::OtherArmNextRound:
            cond = other_arm;
            break;
        case Reader::OtherArmNarrowed:
            cond = p.Add(top, Opcode::LogicalAnd, {other, other_arm});
            break;
        case Reader::SameArm:
            cond = keep;
            break;
        case Reader::OtherCondition:
            cond = other;
            break;
        case Reader::OtherArmOrOther:
            cond = p.Add(top, Opcode::LogicalOr, {other_arm, other});
            break;
        case Reader::NoIf:
            break;
        }
        // The next round reads the register where this round's if/else
        // starts, before the add.
        if (loop) {
            Block* reader = p.NewBlock();
            Block* after = p.NewBlock();
            p.If(cond, reader, after);
            p.Place(reader);
            Store(p, reader, carried);
            p.EndIf(after);
            top = p.Place(after);
        }
        Block* body = p.NewBlock();
        Block* merge = p.NewBlock();
        p.If(keep, body, merge);
        p.Place(body);
        const BuiltAdd add = BuildAggregatedAdd(p, body, keep, 0, carried);
        p.EndIf(merge);
        p.Place(merge);
        const Value held = p.AddPhi(merge, Type::U32, {{add.merge, add.held}, {top, carried}});
        if (loop) {
            p.Place(loop_cont);
            ProgramBuilder::AddPhiOperand(carried, loop_cont, held);
            p.Repeat(p.Add(loop_cont, Opcode::IEqual32, {Load(p, loop_cont, 4), Value{0u}}),
                     carried.Inst()->GetParent(), loop_merge);
            p.Place(loop_merge);
        } else if (cond.IsEmpty()) {
            Store(p, merge, held);
        } else {
            Block* reader = p.NewBlock();
            Block* after = p.NewBlock();
            p.If(cond, reader, after);
            p.Place(reader);
            Store(p, reader, held);
            p.EndIf(after);
            p.Place(after);
        }
        p.Return();
        if (!row.runs) {
            EXPECT_THROW(LowerOn8Lanes(p), Gcn::ShaderCodeError);
            continue;
        }
        EXPECT_NO_THROW(LowerOn8Lanes(p));
        EXPECT_EQ(Count(p.Program(), Opcode::Barrier), 0u);
        EXPECT_EQ(Count(p.Program(), Opcode::Ballot), 1u);
        EXPECT_EQ(p.Program().info.extra_shared_memory, 0u);
    }
}

} // namespace
} // namespace Shader::IR
