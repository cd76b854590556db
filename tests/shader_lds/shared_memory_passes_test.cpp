// The shared-memory passes on hand-built IR: barriers within blocks and
// around divergent control flow (by the lane uniformity rule), the buffer barriers of 64-lane workgroups
// (the trailing divergent if gets its barrier at the merge), width lowering
// and the storage fallback with element addresses.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/ir/passes/shared_memory_passes.h"
#include "gpu/shader_recompiler/ir/post_order.h"
#include "shader_ir/program_builder.h"

namespace Shader::IR {
namespace {

using Testing::ProgramBuilder;

/// One letter per instruction of the block: r shared read, w shared write,
/// B workgroup barrier (b with the buffer flag), s subgroup barrier, L/S
/// buffer load/store, '.' anything else.
std::string Shape(const Block* block) {
    std::string text;
    for (const Inst& inst : block->Instructions()) {
        switch (inst.GetOpcode()) {
        case Opcode::LoadSharedU32:
            text += 'r';
            break;
        case Opcode::WriteSharedU32:
        case Opcode::SharedAtomicIAdd32:
            text += 'w';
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
        default:
            text += '.';
            break;
        }
    }
    return text;
}

RuntimeInfo Compute(u32 invocations, u32 shared_bytes) {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Compute};
    runtime.cs.workgroup_size = {invocations, 1, 1};
    runtime.cs.shared_memory_size = shared_bytes;
    return runtime;
}

void AddShape(ProgramBuilder& p, Block* block, std::string_view shape, bool gds = false) {
    for (const char c : shape) {
        if (c == 'r') {
            p.Add(block, Opcode::LoadSharedU32, {Value{0u}});
        } else if (c == 'w') {
            const Value write = p.Add(block, Opcode::SharedAtomicIAdd32, {Value{0u}, Value{1u}});
            write.Inst()->SetFlags<u32>(gds ? 1 : 0);
        } else if (c == 'B') {
            p.Add(block, Opcode::Barrier);
        } else if (c == 'i') {
            // A read whose place comes from a buffer load beside it.
            p.Add(block, Opcode::LoadSharedU32,
                  {p.Add(block, Opcode::LoadBufferU32, {Value{2u}, Value{0u}})});
        } else if (c == 'L') {
            p.Add(block, Opcode::LoadBufferU32, {Value{2u}, Value{0u}});
        } else if (c == 'S') {
            p.Add(block, Opcode::StoreBufferU32, {Value{2u}, Value{0u}, Value{5u}});
        } else {
            p.Add(block, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        }
    }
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
        {"ww", 128, 8, true, false, "ww"},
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
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(row.invocations, 256),
                                                      profile);
        EXPECT_EQ(Shape(block), row.expected)
            << row.shape << " " << row.invocations << " on " << row.subgroup << " lanes";
    }
    ProgramBuilder pixel{HwStage::Fragment, SwStage::Fragment};
    Block* block = pixel.Place(pixel.NewBlock());
    AddShape(pixel, block, "wr");
    pixel.Return();
    Shader::Optimization::SharedMemoryBarrierPass(pixel.Program(), Compute(64, 256), Profile{});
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
    Shader::Optimization::SharedMemoryBarrierPass(program.p.Program(), Compute(64, 256), profile);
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
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(64, 256), profile);
        EXPECT_EQ(Shape(body), "r");
        EXPECT_EQ(Shape(merge), row.divergent ? "B" : "");
    }
}

// Lanes of one wave that exchange through shared memory with no barrier
// between (the reduction tail u[i] += u[w + ((l + 16) & 63)], ...): the
// guest's lock step ordered them, the host's subgroups of one wave do not.
// Where the whole group runs the code a workgroup barrier keeps the wave's
// order, across ifs and loops; under per-lane control flow (an if on the
// lane, an if alike within each wave but not across the group, a loop whose
// lanes leave one by one) no barrier can go between a write and a later
// read, and the shader is refused naming the read. The reads of one
// read-then-write step under a per-lane if move in front of it, where a
// barrier puts them before the step's writes; a read that cannot move (its
// place comes from a load under the if, it runs each round of a loop whose
// lanes leave one by one) followed by a write is refused too. A barrier the
// guest wrote keeps its meaning; reads alone and writes alone are left as
// they are.
TEST(SharedMemoryBarriers, HostSubgroupsOfOneWaveExchangeInTheWavesOrderOrAreRefused) {
    enum class Where { PerLaneIf, WaveIndexIf, UniformIf, PerLaneLoop, UniformLoop };
    struct Row {
        const char* name;
        Where where;
        const char* body;
        u32 invocations;
        const char* refusal; ///< nullptr: translates
        const char* expected_body = "";
        const char* expected_after = "";
        const char* expected_back_edge = ""; ///< the loop's continue block
        const char* expected_front_end = "B"; ///< the end of the block in front
    };
    constexpr const char* kReadAfterWrite = "reads shared memory that lanes of its wave may have "
                                            "written before it under per-lane control flow";
    constexpr const char* kWriteAfterRead = "reads shared memory that lanes of its wave may write "
                                            "after it under per-lane control flow";
    const Row rows[] = {
        {"a write then a read under a per-lane if", Where::PerLaneIf, "wr", 128, kReadAfterWrite},
        {"two steps under a per-lane if, one wave", Where::PerLaneIf, "rwrw", 64, kReadAfterWrite},
        {"two steps under a per-lane if, two waves", Where::PerLaneIf, "rwrw", 128,
         kReadAfterWrite},
        {"two steps under a per-lane if, short last wave", Where::PerLaneIf, "rwrw", 96,
         kReadAfterWrite},
        {"a write then a read under an if alike per wave, not per group", Where::WaveIndexIf,
         "rwr", 128, kReadAfterWrite},
        {"a step in a loop whose lanes leave one by one", Where::PerLaneLoop, "rw", 128,
         kWriteAfterRead},
        {"one step under a per-lane if: its read moves in front", Where::PerLaneIf, "rw", 128,
         nullptr, "w", "Br", "", "rB"},
        {"one step under a per-lane if, one wave", Where::PerLaneIf, "rrw", 64, nullptr, "w", "Br",
         "", "rrB"},
        {"one step under a per-lane if whose read's place is loaded under it", Where::PerLaneIf,
         "iw", 128, kWriteAfterRead},
        {"reads alone in a loop whose lanes leave one by one", Where::PerLaneLoop, "r", 64, nullptr,
         "r", "Br", "."},
        {"a loop whose lanes leave one by one, the guest's barrier between read and write: "
         "the next round reads",
         Where::PerLaneLoop, "rBw", 128, kReadAfterWrite},
        {"a step in a loop whose lanes leave one by one, the guest's barrier after it",
         Where::PerLaneLoop, "rwB", 128, kWriteAfterRead},
        {"a loop whose lanes leave one by one, the guest's barrier between write and read",
         Where::PerLaneLoop, "wBr", 128, nullptr, "wBr", "Br", "."},
        {"the guest's barrier between the read and the write", Where::PerLaneIf, "rBw", 128,
         nullptr, "rBw", "Br"},
        {"reads alone under a per-lane if", Where::PerLaneIf, "rr", 128, nullptr, "rr", "Br"},
        {"writes alone under a per-lane if", Where::PerLaneIf, "ww", 64, nullptr, "ww", "Br"},
        {"a step under an if the whole group takes", Where::UniformIf, "rw", 128, nullptr,
         "BrBw", "Br"},
        {"nothing under an if the whole group takes", Where::UniformIf, "", 128, nullptr, "",
         "Br"},
        {"a step in a loop the whole group runs", Where::UniformLoop, "rw", 128, nullptr, "BrBw",
         "r", "B"},
        {"a read in a loop the whole group runs", Where::UniformLoop, "r", 64, nullptr, "Br", "r",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* entry = p.Place(p.NewBlock());
        AddShape(p, entry, "w");
        const Value id =
            p.Add(entry, Opcode::GetAttributeU32, {Value{Attribute::LocalInvocationId}, Value{0u}});
        Block* body = p.NewBlock();
        Block* back_edge = nullptr;
        Block* after = p.NewBlock();
        switch (row.where) {
        case Where::PerLaneIf:
        case Where::WaveIndexIf:
        case Where::UniformIf: {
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
        case Where::UniformLoop: {
            // The header stands in front of the loop node, as the
            // structured list places it; the back edge returns to it.
            Block* header = p.Place(p.NewBlock());
            back_edge = p.NewBlock();
            p.Loop(body, back_edge, after);
            p.Place(body);
            AddShape(p, body, row.body);
            p.Place(back_edge);
            p.Repeat(row.where == Where::PerLaneLoop
                         ? p.Add(back_edge, Opcode::IEqual32, {id, Value{3u}})
                         : Value{false},
                     header, after);
            break;
        }
        }
        p.Place(after);
        AddShape(p, after, "r");
        p.Return();
        Profile profile{};
        profile.subgroup_size = 8;
        profile.needs_lds_barriers = true;
        const auto run = [&] {
            Shader::Optimization::SharedMemoryBarrierPass(p.Program(),
                                                          Compute(row.invocations, 256), profile);
        };
        if (row.refusal != nullptr) {
            try {
                run();
                ADD_FAILURE() << "translates";
            } catch (const Gcn::ShaderCodeError& error) {
                const std::string line = error.what();
                EXPECT_NE(line.find(row.refusal), std::string::npos) << line;
                EXPECT_NE(line.find("which 8-lane host subgroups cannot keep in the wave's order"),
                          std::string::npos)
                    << line;
                EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
            }
            continue;
        }
        run();
        EXPECT_EQ(Shape(body), row.expected_body);
        EXPECT_EQ(Shape(after), row.expected_after);
        if (back_edge != nullptr) {
            EXPECT_EQ(Shape(back_edge), row.expected_back_edge);
        }
        // The store in front of per-lane code takes its barrier before it
        // (after the reads that moved there).
        const std::string front = Shape(entry);
        const bool per_lane = row.where == Where::PerLaneIf || row.where == Where::PerLaneLoop;
        EXPECT_EQ(front.back() == 'B', per_lane) << front;
        if (per_lane) {
            EXPECT_TRUE(front.ends_with(row.expected_front_end)) << front;
        }
    }
}

// Shared memory moved to a storage buffer is ordered as shared memory is,
// with barriers on the buffer's memory; other buffers are not.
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
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(128, 49152), profile);
        EXPECT_EQ(Shape(block), moved ? "SbLbS" : "SLS");
    }
    // A read-then-write step under a per-lane if: the read moves in front
    // of the if as a shared read does.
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
        Shader::Optimization::SharedMemoryBarrierPass(program.p.Program(), Compute(128, 49152),
                                                      profile);
        EXPECT_EQ(Shape(program.entry), moved ? "..Lb" : "..");
        EXPECT_EQ(Shape(program.body), moved ? "S" : "LS");
        EXPECT_EQ(Shape(program.merge), moved ? ".bL" : ".L");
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
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "SbL");
        EXPECT_EQ(Shape(late), "SSb") << "a binding past the table counts as read later";
    }
    {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "LS");
        p.Return();
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "LS") << "the only read comes earlier";
    }
    {
        ProgramBuilder p{HwStage::Compute, SwStage::Compute};
        Block* block = p.Place(p.NewBlock());
        AddShape(p, block, "SS");
        p.Add(block, Opcode::StoreBufferU32, {Value{60u}, Value{0u}, Value{1u}});
        p.Return();
        Shader::Optimization::SharedMemoryBarrierPass(p.Program(), Compute(64, 0), profile);
        EXPECT_EQ(Shape(block), "SSS") << "no buffer is read, not even one past the table";
    }
    for (const bool trailing : {true, false}) {
        DivergentIf program{"", "S", trailing};
        Shader::Optimization::SharedMemoryBarrierPass(program.p.Program(), Compute(64, 0), profile);
        EXPECT_EQ(Shape(program.body), "S") << "no barrier inside divergent flow";
        if (trailing) {
            EXPECT_EQ(Shape(program.merge), ".bL") << "the trailing if's merge takes it";
        } else {
            EXPECT_EQ(Shape(program.merge), ".") << trailing;
        }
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
