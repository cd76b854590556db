// The resource passes on hand-built IR: descriptor patterns discovery sees
// through, the fetch plans and binding records patching makes, and the
// shader-wide facts info collection records.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/ir_passes.h"
#include "gpu/shader_recompiler/ir/passes/resource_patching.h"
#include "child_process/child_process.h"
#include "shader_ir/ir_graph.h"
#include "shader_records/runtime_records.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using IR::ScalarReg;
using IR::Value;

/// One block of IR with a real description record.
struct OneBlock {
    // The graph's single block serves as both block lists, so a pass sees the same code whichever
    // list it walks. The hash 0xABCD turns up again in the error and log texts that tests further
    // down look for.
    OneBlock() : info{HwStage::Compute, SwStage::Compute, 0xABCD, 0x10000, user_data} {
        program.blocks = graph.Blocks();
        program.post_order_blocks = graph.Blocks();
    }

    // Emits a new instruction on each call. Two handles built from the same registers therefore
    // hold different values, and a pass can match them by register number but not by instruction.
    Value UserData(u32 reg) {
        return ir.GetUserData(ScalarReg{reg});
    }
    Value Handle(Value d0, Value d1, Value d2, Value d3) {
        return ir.CompositeConstruct(d0, d1, d2, d3);
    }
    Value UserHandle(u32 first) {
        return Handle(UserData(first), UserData(first + 1), UserData(first + 2), UserData(first + 3));
    }
    Value Address() {
        return ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    }

    // The members depend on one another in this order: the record is built over the user data, the
    // program refers to the record, and the emitter writes into the graph's block. Reordering them
    // would use members before they are constructed.
    std::vector<u32> user_data = std::vector<u32>(16, 0);
    IR::Testing::IrGraph graph{1};
    Info info;
    IR::Program program{info};
    IR::IREmitter ir{*graph[0]};
    Profile profile = Testing::LavapipeProfile();
};

// Immediates have no instruction, so they give false here instead of a null dereference.
bool IsOpcode(const Value& value, Opcode op) {
    return value.TryInst() != nullptr && value.TryInst()->GetOpcode() == op;
}

struct DiscoveryCase {
    const char* name;
    /// Builds the handle of one LoadBufferU32.
    std::function<Value(OneBlock&)> handle;
    // The raw number that discovery records: 0 for none, 1 for a constant ORed into dword 1, 2 for
    // a base relative to the program counter, 3 for a cleared stride with shifted records.
    u8 adjust;
    // The operand of the adjustment: the ORed constant for 1, the shift count for 3, and 0 in the
    // other rows.
    u32 adjust_value;
    /// Checks slots of the record.
    std::function<void(const SharpReference&)> check;
};

TEST(ResourceDiscovery, BufferDescriptorPatternsGiveTheirAdjustments) {
    const std::vector<DiscoveryCase> cases = {
        {"user data", [](OneBlock& b) { return b.UserHandle(4); }, 0, 0,
         [](const SharpReference& s) {
             EXPECT_EQ(s.count, 4u);
             for (u32 i = 0; i < 4; ++i) {
                 EXPECT_TRUE(IsOpcode(s.values[i], Opcode::GetUserData)) << i;
             }
         }},
        {"inline constant buffer, pc first",
         [](OneBlock& b) {
             // Discovery folds 0x100 + 0x40 into the immediate 0x140 and replaces dword 1 by 0,
             // although the handle has user data there. The program's own base is not in the
             // result; adjustment 2 marks it as still to be added.
             const Value d0 = b.ir.IAdd(b.ir.GetPcLo(b.ir.Imm32(0x100u)), b.ir.Imm32(0x40u));
             return b.Handle(d0, b.UserData(1), b.UserData(2), b.UserData(3));
         },
         2, 0,
         [](const SharpReference& s) {
             ASSERT_TRUE(s.values[0].IsImmediate());
             EXPECT_EQ(s.values[0].U32(), 0x140u);
             ASSERT_TRUE(s.values[1].IsImmediate());
             EXPECT_EQ(s.values[1].U32(), 0u);
         }},
        {"inline constant buffer, constant first",
         [](OneBlock& b) {
             // The operands are swapped compared with the row above, because the pattern has to
             // match in either order.
             const Value d0 = b.ir.IAdd(b.ir.Imm32(0x40u), b.ir.GetPcLo(b.ir.Imm32(0x100u)));
             return b.Handle(d0, b.UserData(1), b.UserData(2), b.UserData(3));
         },
         2, 0, [](const SharpReference& s) { EXPECT_EQ(s.values[0].U32(), 0x140u); }},
        {"stride patch: dword 1 or a constant",
         [](OneBlock& b) {
             // The reference keeps dword 1 as it was before the OR, and the constant moves to the
             // adjustment value.
             const Value d1 = b.ir.BitwiseOr(b.UserData(1), b.ir.Imm32(0x00140000u));
             return b.Handle(b.UserData(0), d1, b.UserData(2), b.UserData(3));
         },
         1, 0x00140000,
         [](const SharpReference& s) { EXPECT_TRUE(IsOpcode(s.values[1], Opcode::GetUserData)); }},
        {"stride cleared and records shifted",
         [](OneBlock& b) {
             // Both changes form one pattern: the reference goes back to the untouched dwords 1
             // and 2, and the shift count 3 becomes the adjustment value.
             const Value d1 = b.ir.BitwiseAnd(b.UserData(1), b.ir.Imm32(0xFFFFu));
             const Value d2 = b.ir.ShiftLeftLogical(b.UserData(2), b.ir.Imm32(3u));
             return b.Handle(b.UserData(0), d1, d2, b.UserData(3));
         },
         3, 3,
         [](const SharpReference& s) {
             EXPECT_TRUE(IsOpcode(s.values[1], Opcode::GetUserData));
             EXPECT_TRUE(IsOpcode(s.values[2], Opcode::GetUserData));
         }},
        {"read-first-lane of a constant-buffer read",
         [](OneBlock& b) {
             // The lane read is looked through down to the constant-buffer read, which gets a flag
             // marking it as the source of a descriptor.
             const Value rcb = b.ir.ReadConstBuffer(b.UserHandle(8), b.ir.Imm32(2u), {});
             return b.Handle(b.ir.ReadFirstLane(IR::U32{rcb}), b.UserData(1), b.UserData(2),
                             b.UserData(3));
         },
         0, 0,
         [](const SharpReference& s) {
             ASSERT_TRUE(IsOpcode(s.values[0], Opcode::ReadConstBuffer));
             EXPECT_NE(s.values[0].TryInst()->Flags<u64>() & READ_CONST_BUFFER_SHARP_SOURCE, 0u);
         }},
    };
    for (const DiscoveryCase& row : cases) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        b.ir.LoadBufferU32(1, row.handle(b), b.Address(), {});
        const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
        ASSERT_FALSE(list.empty());
        // Takes the last record because the load is emitted last; the constant-buffer row holds an
        // earlier instruction with a descriptor of its own.
        const ResourceDiscovery& record = list.back();
        EXPECT_EQ(record.inst->GetOpcode(), Opcode::LoadBufferU32);
        EXPECT_EQ(record.adjust, row.adjust);
        EXPECT_EQ(record.adjust_value, row.adjust_value);
        row.check(record.sharp);
    }
}

TEST(ResourceDiscovery, DescriptorsNoRuleExplainsFailTheShader) {
    const std::vector<std::pair<const char*, std::function<Value(OneBlock&)>>> cases = {
        {"sum of two results",
         [](OneBlock& b) {
             // Neither operand is a program counter, so the sum cannot be split into a base and a
             // constant.
             const Value d0 = b.ir.IAdd(b.UserData(0), b.UserData(5));
             return b.Handle(d0, b.UserData(1), b.UserData(2), b.UserData(3));
         }},
        {"program counter alone",
         [](OneBlock& b) {
             // The program-counter pattern needs the addition of a constant; the bare value does
             // not match it.
             return b.Handle(b.ir.GetPcLo(b.ir.Imm32(0x20u)), b.UserData(1), b.UserData(2),
                             b.UserData(3));
         }},
    };
    for (const auto& [name, handle] : cases) {
        SCOPED_TRACE(name);
        OneBlock b;
        b.ir.LoadBufferU32(1, handle(b), b.Address(), {});
        EXPECT_THROW(ResourceDiscoverPass(b.program, b.profile), Gcn::ShaderCodeError);
    }
}

TEST(ResourceDiscovery, DataRingOperationsAreListedWithoutDescriptor) {
    OneBlock b;
    // The last argument selects the global data share. The second write, to workgroup memory, must
    // not be listed, which leaves this write and the append.
    b.ir.WriteShared(32, b.ir.Imm32(1u), b.ir.Imm32(0u), true);
    b.ir.WriteShared(32, b.ir.Imm32(1u), b.ir.Imm32(4u), false);
    b.ir.DataAppend(b.ir.Imm32(0u));
    const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].inst->GetOpcode(), Opcode::WriteSharedU32);
    EXPECT_EQ(list[0].sharp.count, 0u);
    EXPECT_EQ(list[1].inst->GetOpcode(), Opcode::DataAppend);
}


TEST(ResourceDiscovery, ImageDescriptorsAndSamplerFixups) {
    struct Case {
        const char* name;
        bool r128;
        std::function<Value(OneBlock&)> sampler_word0;
        // The raw fixup number: 6 clears the clamp, 7 clamps to the last texel, 8 clears the
        // anisotropy. 0xFF marks a row in which discovery has to throw.
        u8 fixup;
    };
    // Operand order is part of some patterns: the clamp mask is recognised as the first operand
    // and rejected as the second, while the anisotropy mask is recognised as the second. Mask
    // 0xFFFFFE00 clears bits 0-8, and 0xFFF8F1FF clears bits 9-11 and 16-18.
    const std::vector<Case> cases = {
        {"128-bit image, plain sampler", true, [](OneBlock& b) { return b.UserData(12); }, 0},
        {"clamp cleared, mask first", false,
         [](OneBlock& b) { return b.ir.BitwiseAnd(b.ir.Imm32(0xFFFFFE00u), b.UserData(12)); }, 6},
        {"mask second is no pattern of clamp", false,
         [](OneBlock& b) { return b.ir.BitwiseAnd(b.UserData(12), b.ir.Imm32(0xFFFFFE00u)); }, 0xFF},
        {"anisotropy cleared", false,
         [](OneBlock& b) { return b.ir.BitwiseAnd(b.UserData(12), b.ir.Imm32(0xFFF8F1FFu)); }, 8},
        {"clamp to last texel", false,
         [](OneBlock& b) {
             return b.ir.BitwiseOr(b.ir.Imm32(0x12u),
                                   b.ir.BitwiseAnd(b.ir.Imm32(0xFFFFFE00u), b.UserData(12)));
         },
         7},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        const Value low = b.UserHandle(0);
        // An empty upper half is how a 128-bit image is expressed, and it makes the reference four
        // dwords long instead of eight.
        const Value handle = b.ir.ImageHandle(low, row.r128 ? Value{} : b.UserHandle(4));
        const Value sampler = b.Handle(row.sampler_word0(b), b.UserData(13), b.UserData(14),
                                       b.UserData(15));
        const Value zero = b.ir.CompositeConstruct(b.ir.Imm32(0.0f), b.ir.Imm32(0.0f),
                                                   b.ir.Imm32(0.0f), b.ir.Imm32(0.0f));
        b.ir.ImageSampleRaw(handle, sampler, zero, zero, zero, b.ir.Imm32(0.0f), {});
        if (row.fixup == 0xFF) {
            // A mask that no fixup explains is no sharp source either.
            EXPECT_THROW(ResourceDiscoverPass(b.program, b.profile), Gcn::ShaderCodeError);
            continue;
        }
        const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].sharp.count, row.r128 ? 4u : 8u);
        EXPECT_EQ(list[0].adjust, 0u);
        EXPECT_EQ(list[0].fixup, row.fixup);
        // The reference must hold the word from before the masking, since the fixup number now
        // stands for the change.
        EXPECT_TRUE(IsOpcode(list[0].sampler.values[0], Opcode::GetUserData));
    }
}

TEST(ResourceDiscovery, CubeRewrittenAsArrayIsSeenThrough) {
    OneBlock b;
    // These two values are kept so that the record can be compared with the very same
    // instructions; another UserData call for the same register would emit a different one.
    const Value x = b.UserData(3);
    const Value y = b.UserData(4);
    // Keeps the low 28 bits and forces the top four to 0xD, which is image type 13, the array
    // type.
    const Value dword3 = b.ir.BitwiseOr(b.ir.Imm32(0xD0000000u),
                                        b.ir.BitwiseAnd(IR::U32{x}, b.ir.Imm32(0x0FFFFFFFu)));
    const Value depth = b.ir.ShiftLeftLogical(b.UserData(9), b.ir.Imm32(13u));
    const Value dword4 =
        b.ir.BitwiseOr(IR::U32{depth}, b.ir.BitwiseAnd(IR::U32{y}, b.ir.Imm32(0xFFFFE000u)));
    const Value low = b.Handle(b.UserData(0), b.UserData(1), b.UserData(2), dword3);
    const Value high = b.Handle(dword4, b.UserData(5), b.UserData(6), b.UserData(7));
    const Value coords = b.ir.CompositeConstruct(b.ir.Imm32(0u), b.ir.Imm32(0u), b.ir.Imm32(0u),
                                                 b.ir.Imm32(0u));
    b.ir.ImageRead(b.ir.ImageHandle(low, high), coords, {}, {}, {});
    const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].adjust, 4u);
    EXPECT_EQ(list[0].sharp.count, 8u);
    // Both rewritten dwords must lead back to their original values, with the rewrite reduced to
    // adjustment 4.
    EXPECT_EQ(list[0].sharp.values[3], x);
    EXPECT_EQ(list[0].sharp.values[4], y);
}

struct PlanCase {
    const char* name;
    std::function<SharpReference(OneBlock&)> sharp;
    SharpFetchKind kind;
    // Bit i is set when dword i comes from user data and clear when it is a constant.
    u8 mask;
    std::array<u16, 4> indices;
    std::array<u32, 4> constants;
};

// Relies on a default-built reference having a count of 0: the count is both the next free slot
// and, at the end, the number of dwords.
SharpReference Reference(std::initializer_list<Value> values) {
    SharpReference sharp;
    for (const Value& value : values) {
        sharp.values[sharp.count++] = value;
    }
    return sharp;
}

TEST(ResourcePatching, FetchPlansFollowWhereEachDwordLives) {
    const std::vector<PlanCase> cases = {
        {"consecutive user data",
         [](OneBlock& b) {
             // A run of consecutive registers gives a direct plan, but the mask and all four
             // indices are filled in as for an assembled one.
             return Reference({b.UserData(4), b.UserData(5), b.UserData(6), b.UserData(7)});
         },
         SharpFetchKind::Direct, 0xF, {4, 5, 6, 7}, {}},
        {"user data out of order",
         [](OneBlock& b) {
             // The same four registers with the last two swapped are no longer a run, so each
             // dword keeps its own index.
             return Reference({b.UserData(4), b.UserData(5), b.UserData(7), b.UserData(6)});
         },
         SharpFetchKind::Assembled, 0xF, {4, 5, 7, 6}, {}},
        {"constants and user data",
         [](OneBlock& b) {
             // Dwords 0 and 2 are user data, hence mask 0x5. The index slots of the two constants
             // hold 0, not the no-index mark, so the mask has to be consulted before an index is
             // used.
             return Reference({b.UserData(2), Value{0x1234u}, b.UserData(3), Value{0x9000u}});
         },
         SharpFetchKind::Assembled, 0x5, {2, 0, 3, 0}, {0, 0x1234, 0, 0x9000}},
        {"an unflattened constant-buffer read",
         [](OneBlock& b) {
             // No flattening has run on this read, so its dword has no index. That one dword makes
             // the whole plan unusable, although the other three indices are filled in; a plan of
             // kind None fetches nothing.
             const Value rcb = b.ir.ReadConstBuffer(b.UserHandle(8), b.ir.Imm32(2u), {});
             return Reference({rcb, b.UserData(1), b.UserData(2), b.UserData(3)});
         },
         SharpFetchKind::None, 0xF, {NO_UD_INDEX, 1, 2, 3}, {}},
    };
    for (const PlanCase& row : cases) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        const SharpFetch<4> plan = ConstructSharpFetch<4>(row.sharp(b));
        EXPECT_EQ(plan.kind, row.kind);
        EXPECT_EQ(plan.mask, row.mask);
        EXPECT_EQ(plan.indices, row.indices);
        EXPECT_EQ(plan.constants, row.constants);
    }
}

TEST(ResourcePatching, UsesOfOneDescriptorShareABindingAndAdjustmentsSplitIt) {
    OneBlock b;
    const Value address = b.Address();
    // A byte load and a dword store through the same registers merge into one binding that
    // collects both types and the written flag.
    b.ir.LoadBufferU8(b.UserHandle(0), address, {});
    b.ir.StoreBufferU32(1, b.UserHandle(0), b.Address(), b.ir.Imm32(7u), {});
    // Reads the same four registers as the first two uses, but the ORed constant makes it a
    // different descriptor at run time, so it must not share their binding.
    const Value patched = b.Handle(b.UserData(0), b.ir.BitwiseOr(b.UserData(1), b.ir.Imm32(0x100u)),
                                   b.UserData(2), b.UserData(3));
    b.ir.LoadBufferU32(1, patched, b.Address(), {});
    // The packed pair of dwords is one 64-bit operand, which is why the third binding records U64.
    b.ir.BufferAtomicIMax(b.UserHandle(4), b.Address(), b.ir.PackUint2x32(b.ir.CompositeConstruct(
                                                           b.ir.Imm32(1u), b.ir.Imm32(2u))),
                          false, {});
    const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
    // Works from the list that discovery made for this same program; the records point at the
    // instructions that patching rewrites.
    ResourcePatchingPass(b.info, list, b.profile);

    ASSERT_EQ(b.info.buffers.size(), 3u);
    const BufferResource& shared = b.info.buffers[0];
    EXPECT_EQ(shared.used_types, IR::Type::U8 | IR::Type::U32);
    EXPECT_TRUE(shared.is_written);
    EXPECT_EQ(shared.adjust, BufferAdjust::None);
    EXPECT_EQ(b.info.buffers[1].adjust, BufferAdjust::OrDword1);
    EXPECT_EQ(b.info.buffers[1].adjust_value, 0x100u);
    EXPECT_FALSE(b.info.buffers[1].is_written);
    EXPECT_EQ(b.info.buffers[2].used_types, IR::Type::U64);
    // The instructions are patched in place, so the pointers in the list still hold, and argument
    // 0 is now a binding number where it was a descriptor.
    const std::vector<u32> bindings{list[0].inst->Arg(0).U32(), list[1].inst->Arg(0).U32(),
                                    list[2].inst->Arg(0).U32(), list[3].inst->Arg(0).U32()};
    EXPECT_EQ(bindings, (std::vector<u32>{0, 0, 1, 2}));
}

TEST(ResourcePatching, ThreadIdAddressingOutsideComputeFailsTheShader) {
    OneBlock b;
    // The stage is changed after construction because OneBlock builds a compute record.
    b.info.stage = HwStage::Vertex;
    b.ir.LoadBufferU32(1, b.UserHandle(0), b.Address(), {});
    AmdGpu::Buffer buffer{};
    buffer.words[3] = 1u << 23; // add thread id
    // The load was emitted last, so it is the last instruction of the block.
    IR::Inst& load = b.graph[0]->Instructions().back();
    // Placed at the load itself, so that the address code lands there and not at the end of the
    // block.
    IR::IREmitter ir{*b.graph[0], IR::Block::InstructionList::s_iterator_to(load)};
    EXPECT_THROW(CalculateBufferAddress(ir, load, b.info, buffer, 4), Gcn::ShaderCodeError);
    // Same instruction and same descriptor as before; with only the stage changed, the call must
    // now succeed.
    b.info.stage = HwStage::Compute;
    EXPECT_NO_THROW(CalculateBufferAddress(ir, load, b.info, buffer, 4));
}

TEST(ResourcePatching, MoreBuffersThanBindingsFailTheShader) {
    OneBlock b;
    // The bound is inclusive on purpose: it makes one descriptor more than there are bindings, 57
    // for 56.
    for (u32 i = 0; i <= InfoPersistent::MAX_BUFFERS; ++i) {
        // The loop counter goes into dword 0 to make the descriptors differ. Equal ones would
        // share a binding and the limit would not be reached.
        b.ir.LoadBufferU32(1, b.Handle(b.ir.Imm32(i), b.ir.Imm32(0u), b.ir.Imm32(4u), b.ir.Imm32(0u)),
                           b.Address(), {});
    }
    // Runs outside the expectation below, so that the error has to come from patching and not from
    // discovery.
    const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
    EXPECT_THROW(ResourcePatchingPass(b.info, list, b.profile), Gcn::ShaderCodeError);
}

TEST(ResourcePatching, GlobalDataShareOperationsShareOneBufferBinding) {
    OneBlock b;
    // The arguments are byte address 40, new value 7 and compare value 3; the last one selects the
    // global data share.
    const Value swapped = b.ir.SharedAtomicCmpSwap(b.ir.Imm32(40u), b.ir.Imm32(7u), b.ir.Imm32(3u), true);
    // Stores the old value that the swap returned, so patching has to redirect this use to the new
    // atomic.
    b.ir.WriteShared(32, swapped, b.ir.Imm32(8u), true);
    b.ir.LoadBufferU32(1, b.UserHandle(0), b.Address(), {});
    const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
    ResourcePatchingPass(b.info, list, b.profile);

    ASSERT_EQ(b.info.buffers.size(), 2u);
    // Guest bindings come from the first sweep, the GDS binding from the second.
    EXPECT_EQ(b.info.buffers[0].buffer_type, BufferType::Guest);
    EXPECT_EQ(b.info.buffers[1].buffer_type, BufferType::GdsBuffer);
    EXPECT_TRUE(b.info.buffers[1].is_written);
    std::vector<IR::Inst*> atomics;
    std::vector<IR::Inst*> stores;
    // Looks through the block because the shared operations are replaced by new buffer
    // instructions, and none of the old ones may remain.
    for (IR::Inst& inst : b.graph[0]->Instructions()) {
        if (inst.GetOpcode() == Opcode::BufferAtomicCmpSwap32) {
            atomics.push_back(&inst);
        } else if (inst.GetOpcode() == Opcode::StoreBufferU32) {
            stores.push_back(&inst);
        }
        EXPECT_NE(inst.GetOpcode(), Opcode::SharedAtomicCmpSwap32);
        EXPECT_NE(inst.GetOpcode(), Opcode::WriteSharedU32);
    }
    ASSERT_EQ(atomics.size(), 1u);
    ASSERT_EQ(stores.size(), 1u);
    // Both operations name binding 1, so two uses of the data share do not take two slots.
    EXPECT_EQ(atomics[0]->Arg(0).U32(), 1u);
    EXPECT_EQ(stores[0]->Arg(0).U32(), 1u);
    // Value 7 swapped in where the word equals 3; the dword address is 40 >> 2.
    EXPECT_EQ(atomics[0]->Arg(2).U32(), 7u);
    EXPECT_EQ(atomics[0]->Arg(3).U32(), 3u);
    // The address is an instruction and not the immediate 10, as the byte address is shifted when
    // the shader runs.
    IR::Inst* shift = atomics[0]->Arg(1).TryInst();
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->GetOpcode(), Opcode::ShiftRightLogical32);
    EXPECT_EQ(shift->Arg(1).U32(), 2u);
    // The store writes the atomic's old value.
    EXPECT_EQ(stores[0]->Arg(2).TryInst(), atomics[0]);
}

/// The count of active lanes below this one, as GCN code builds it.
Value LaneOffset(OneBlock& b, const Value& p) {
    // Splits the 64-bit ballot of the condition into its two words. Each call emits a ballot of
    // its own, so the match cannot depend on both halves sharing one instruction.
    const auto word = [&](u32 index) {
        return b.ir.CompositeExtract(b.ir.UnpackUint2x32(b.ir.Ballot(IR::U1{p})), index);
    };
    // The count for the high word starts from 0 and becomes the starting value of the count for
    // the low word, so the second result covers both halves.
    const IR::U32 high = b.ir.MaskedBitCount(IR::U32{word(1)}, b.ir.Imm32(0u), true);
    return b.ir.MaskedBitCount(IR::U32{word(0)}, high, false);
}

TEST(ResourcePatching, AppendLosesTheLaneOffsetItsUsersAdd) {
    struct Case {
        const char* name;
        bool consume;
        /// Builds the users of the counter's result; returns the add that held the offset.
        std::function<IR::Inst*(OneBlock&, const Value& result, const Value& p)> users;
    };
    const std::vector<Case> cases = {
        {"append plus the offset", false,
         [](OneBlock& b, const Value& result, const Value& p) {
             return b.ir.IAdd(IR::U32{result}, IR::U32{LaneOffset(b, p)}).Inst();
         }},
        {"consume minus one, plus the offset", true,
         [](OneBlock& b, const Value& result, const Value& p) {
             // Adding 0xFFFFFFFF subtracts one. The offset is added afterwards and as the first
             // operand, so the search has to go through an intermediate addition and accept either
             // operand order.
             const Value less = b.ir.IAdd(IR::U32{result}, b.ir.Imm32(0xFFFFFFFFu));
             return b.ir.IAdd(IR::U32{LaneOffset(b, p)}, IR::U32{less}).Inst();
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OneBlock b;
        const Value result = row.consume ? b.ir.DataConsume(b.ir.Imm32(4u))
                                         : b.ir.DataAppend(b.ir.Imm32(4u));
        // The ballot has to be built on the condition that the counter instruction itself carries
        // as argument 1; the offset belongs to the counter through this shared value.
        const Value p = result.TryInst()->Arg(1);
        IR::Inst* add = row.users(b, result, p);
        // Gives the sum a user and also takes a guest binding, so the counter's buffer is not the
        // only record.
        b.ir.StoreBufferU32(1, b.UserHandle(0), b.Address(), Value{add}, {});
        const ResourceDiscoveryList list = ResourceDiscoverPass(b.program, b.profile);
        ResourcePatchingPass(b.info, list, b.profile);

        // The offset was the second operand in one row and the first in the other, so its slot is
        // found by looking for the immediate.
        const u32 offset_slot = add->Arg(0).IsImmediate() ? 0 : 1;
        EXPECT_TRUE(add->Arg(offset_slot).IsImmediate());
        // The addition stays and now adds 0. A buffer atomic already gives each lane its own
        // value, so adding the lane offset as well would count it twice.
        EXPECT_EQ(add->Arg(offset_slot).U32(), 0u);
        IR::Inst* counter = nullptr;
        for (IR::Inst& inst : b.graph[0]->Instructions()) {
            if (inst.GetOpcode() == Opcode::BufferAtomicIAdd32 ||
                inst.GetOpcode() == Opcode::BufferAtomicISub32) {
                counter = &inst;
            }
        }
        ASSERT_NE(counter, nullptr);
        // An append returns the old count and adds, while a consume subtracts, so mixing up the
        // two opcodes would move the counter the wrong way.
        EXPECT_EQ(counter->GetOpcode(),
                  row.consume ? Opcode::BufferAtomicISub32 : Opcode::BufferAtomicIAdd32);
        EXPECT_EQ(counter->Arg(1).U32(), 4u);
        // The binding is looked up through the atomic's own argument because the store's guest
        // buffer is in the same list.
        EXPECT_EQ(b.info.buffers[counter->Arg(0).U32()].buffer_type, BufferType::GdsBuffer);
    }
}

struct InfoCase {
    const char* name;
    std::function<void(OneBlock&)> build;
    // Combines the expected facts with those that must stay unset, so a pass that set a flag too
    // freely would fail as well.
    std::function<bool(const Info&)> holds;
};

TEST(ShaderInfoCollection, EachOperationSetsItsFlag) {
    const std::vector<InfoCase> cases = {
        {"user data adds the flattened buffer once",
         [](OneBlock& b) {
             // Two reads must still lead to a single flattened-buffer record, one that is read as
             // dwords and not written.
             b.UserData(0);
             b.UserData(1);
         },
         [](const Info& i) {
             return i.buffers.size() == 1 && i.buffers[0].buffer_type == BufferType::Flatbuf &&
                    i.buffers[0].used_types == IR::Type::U32 && !i.buffers[0].is_written;
         }},
        {"flattened constant read: no direct memory",
         [](OneBlock& b) {
             IR::Inst* read = b.ir.ReadConst(b.ir.CompositeConstruct(b.UserData(0), b.UserData(1)),
                                             b.ir.Imm32(0u))
                                  .Inst();
             // A non-zero flag value marks the read as flattened. The next test leaves the flags
             // alone and gets an unflattened read.
             read->SetFlags<u64>(16);
         },
         [](const Info& i) { return i.has_flattened_ud_buf && !i.uses_dma && i.dma_types == 0; }},
        {"64-bit buffer atomic",
         [](OneBlock& b) {
             // In patched code argument 0 is a binding number, so a plain 0 stands where unpatched
             // code has a descriptor. The packed pair makes the operation 64-bit.
             b.ir.BufferAtomicIMin(b.ir.Imm32(0u), b.ir.Imm32(0u),
                                   b.ir.PackUint2x32(b.ir.CompositeConstruct(b.ir.Imm32(1u), b.ir.Imm32(0u))),
                                   true, {});
         },
         [](const Info& i) { return i.uses_buffer_int64_atomics; }},
        {"float buffer minimum",
         [](OneBlock& b) { b.ir.BufferAtomicFMin(b.ir.Imm32(0u), b.ir.Imm32(0u), b.ir.Imm32(1.0f), {}); },
         [](const Info& i) { return i.uses_buffer_atomic_float_min_max; }},
        {"xor", [](OneBlock& b) { b.ir.BitwiseXor(b.ir.Imm32(1u), b.UserData(0)); },
         [](const Info& i) { return i.has_bitwise_xor; }},
        {"lane id", [](OneBlock& b) { b.ir.LaneId(); }, [](const Info& i) { return i.uses_lane_id; }},
        {"read first lane", [](OneBlock& b) { b.ir.ReadFirstLane(b.ir.Imm32(1u)); },
         [](const Info& i) { return i.uses_group_lane_ops && !i.uses_lane_id; }},
        {"clock", [](OneBlock& b) { b.ir.Memtime(); }, [](const Info& i) { return i.uses_clock; }},
        {"discard", [](OneBlock& b) { b.ir.Discard(); }, [](const Info& i) { return i.has_discard; }},
        {"16-bit shared load", [](OneBlock& b) { b.ir.LoadShared(16, false, b.ir.Imm32(0u)); },
         [](const Info& i) { return i.shared_types == IR::Type::U16; }},
        {"attribute component 2 read, component 3 written",
         [](OneBlock& b) {
             b.ir.GetAttribute(IR::Attribute::Param0, 2);
             b.ir.SetAttribute(IR::Attribute::Param0, b.ir.Imm32(1.0f), 3);
         },
         [](const Info& i) {
             const u32 p = static_cast<u32>(IR::Attribute::Param0);
             // One bit per component: reading component 2 gives 1 << 2 and writing component 3
             // gives 1 << 3. Loads and stores are separate masks, so neither may appear in the
             // other.
             return i.loads[p] == 0b0100 && i.stores[p] == 0b1000;
         }},
        {"tessellation levels and generic patches",
         [](OneBlock& b) {
             // Patch 3 is an outer level and patch 5 an inner one, and writing each sets its own
             // flag.
             b.ir.SetPatch(IR::Patch{3}, b.ir.Imm32(1.0f));
             b.ir.SetPatch(IR::Patch{5}, b.ir.Imm32(1.0f));
             b.ir.SetPatch(IR::Patch{10}, b.ir.Imm32(1.0f));
             b.ir.GetPatch(IR::Patch{2});
             b.ir.GetPatch(IR::Patch{30});
         },
         [](const Info& i) {
             // Generic patches start at 6 with four components each: (10 - 6) / 4 = 1 and (30 - 6)
             // / 4 = 6. The write and the read share this mask, and reading level 2 adds no bit.
             return i.stores_tess_level_outer && i.stores_tess_level_inner &&
                    i.patch_mask == ((1u << 1) | (1u << 6));
         }},
    };
    for (const InfoCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh block and record for each row, so that flags from one row cannot satisfy the
        // next.
        OneBlock b;
        row.build(b);
        CollectShaderInfoPass(b.program, b.profile);
        EXPECT_TRUE(row.holds(b.info));
    }
}

TEST(ShaderInfoCollection, AnUnflattenedConstantReadFailsTheShaderWithoutDirectMemory) {
    OneBlock b;
    b.ir.ReadConst(b.ir.CompositeConstruct(b.UserData(0), b.UserData(1)), b.ir.Imm32(3u));
    // Catches the error by hand because the message is checked too: it has to name the shader by
    // its hash and give the reason.
    try {
        CollectShaderInfoPass(b.program, b.profile);
        FAIL() << "the pass accepted the read";
    } catch (const Gcn::ShaderCodeError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("0xabcd"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("not flattened"));
    }
}

// Runs in a child with direct memory access on (the setting is read once per
// process): the unflattened read keeps the shader, which gains the page-table
// and fault buffers after its other records.
TEST(ShaderInfoDirectMemoryChild, UnflattenedReadKeepsTheShader) {
    // In an ordinary run of the whole suite the setting is not prepared for this test, so it steps
    // aside; the last test starts it again in a child.
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs in a child process";
    }
    OneBlock b;
    b.ir.ReadConst(b.ir.CompositeConstruct(b.UserData(0), b.UserData(1)), b.ir.Imm32(3u));
    CollectShaderInfoPass(b.program, b.profile);
    // The flattened buffer is here as well because the address of the read comes from two
    // user-data registers.
    ASSERT_EQ(b.info.buffers.size(), 3u);
    EXPECT_EQ(b.info.buffers[0].buffer_type, BufferType::Flatbuf);
    EXPECT_EQ(b.info.buffers[1].buffer_type, BufferType::BdaPagetable);
    EXPECT_EQ(b.info.buffers[1].used_types, IR::Type::U64);
    EXPECT_EQ(b.info.buffers[2].buffer_type, BufferType::FaultBuffer);
    // The fault buffer has to count as written, unlike the flattened buffer, which shaders only
    // read.
    EXPECT_TRUE(b.info.buffers[2].is_written);
    EXPECT_TRUE(b.info.uses_dma);
    EXPECT_EQ(b.info.dma_types, 3u);
}

TEST(ShaderInfoCollection, DirectMemoryAccessKeepsUnflattenedReadsAndAddsItsBuffers) {
    // The filter selects the one child test, and the variable is set for the new process before it
    // first reads the setting.
    const auto child = ks::test::RunSelf("ShaderInfoDirectMemoryChild.*",
                                         {{"KS_DIRECT_MEMORY_ACCESS", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    // An exit code of 0 is not enough, because a child that skipped its test or matched none would
    // also return 0. This line proves that one test ran and passed.
    EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
    EXPECT_THAT(child.err, ::testing::HasSubstr("Enabling DMA for shader 0xabcd"));
}

} // namespace
} // namespace Shader::Optimization
