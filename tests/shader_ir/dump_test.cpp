// Text dumps of blocks, syntax nodes and programs, compared with golden text
// after the instruction addresses are normalised.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/dump.h"
#include "shader_ir/dump_normalizer.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR {
namespace {

using Testing::IrGraph;
using Testing::NormalizeAddresses;

// The type and the matching member of data are set together, because the type decides which text
// DumpASLNode gives. The node only points at the block, so the graph must outlive it.
AbstractSyntaxNode BlockNode(Block* block) {
    AbstractSyntaxNode node{};
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = block;
    return node;
}

// if (x + 5 == 0) { v0 = x + 5 } ; phi ; return
class IrDumps : public ::testing::Test {
protected:
    // Builds the graph by hand so that one program shows many dump forms at once: numbered and
    // unnumbered instructions, flags, mismatched operand types, a tagged phi and an if. The golden
    // text depends on the order of these calls, since values are numbered as they are met.
    IrDumps() {
        Block* b0 = graph[0];
        Block* b1 = graph[1];
        Block* b2 = graph[2];
        x = &*b0->AppendNewInst(Opcode::GetUserData, {Value{ScalarReg{4}}});
        sum = &*b0->AppendNewInst(Opcode::IAdd32, {Value{x}, Value{u32{5}}});
        cond = &*b0->AppendNewInst(Opcode::IEqual32, {Value{sum}, Value{u32{0}}});
        b0->AppendNewInst(Opcode::ConditionRef, {Value{cond}});
        // The branch condition is not counted as a use: cond is dumped with one use, which comes
        // from the ConditionRef above.
        b0->SetBranchCondition(Value{cond});

        // The uses of sum add up to four over the whole graph: IEqual32 in b0, this register
        // write, the FPAdd32 below and the first phi operand in b2.
        b1->AppendNewInst(Opcode::SetVectorRegister, {Value{VectorReg{0}}, Value{sum}});
        // Inserting before end() places the instruction last, just as appending does, but this
        // call also takes the flags, which are dumped as flags=0x2a. The first operand is a U32
        // where U32x2 is wanted, so the dump adds a type error to it.
        b1->PrependNewInst(b1->end(), Opcode::ReadConst, {Value{u32{0}}, Value{u32{3}}}, 0x2a);
        b1->AppendNewInst(Opcode::FPAdd32, {Value{sum}, Value{1.5f}});
        // The first instruction of b0 is x, so this is the second use of %4. It is a U32 in a U1
        // slot and gets a type error, while the two bool immediates match and get none.
        b1->AppendNewInst(Opcode::SelectU1, {Value{true}, Value{false}, Value{&*b0->begin()}});

        // The flags of a phi carry its result type, here U32. Each operand is added with the
        // predecessor it arrives from, and the dump prints them as value and block pairs in the
        // order added.
        Inst& phi = *b2->PrependNewInst(b2->end(), Opcode::Phi, {}, static_cast<u32>(Type::U32));
        phi.AddPhiOperand(b0, Value{sum});
        phi.AddPhiOperand(b1, Value{u32{7}});
        phi.SetTag(RegTag{RegTagKind::ScalarReg, 3, Type::U32});
        // The component appears as the scc2 suffix, after the text of the register tag.
        phi.SetPhiComponent(2);
        b2->AppendNewInst(Opcode::SetVectorRegister, {Value{VectorReg{1}}, Value{&phi}});
        b2->AppendNewInst(Opcode::Epilogue, {});

        // The list is the flat form of the if: its body sits between the If and EndIf nodes, and
        // both name b2 as the merge block. The nodes are dumped in this order, one line each.
        Program& program = graph.Program();
        program.syntax_list.push_back(BlockNode(b0));
        AbstractSyntaxNode if_node{};
        if_node.type = AbstractSyntaxNode::Type::If;
        if_node.data.if_node = {U1{Value{cond}}, b1, b2};
        program.syntax_list.push_back(if_node);
        program.syntax_list.push_back(BlockNode(b1));
        AbstractSyntaxNode end_if{};
        end_if.type = AbstractSyntaxNode::Type::EndIf;
        end_if.data.end_if.merge = b2;
        program.syntax_list.push_back(end_if);
        program.syntax_list.push_back(BlockNode(b2));
        AbstractSyntaxNode ret{};
        ret.type = AbstractSyntaxNode::Type::Return;
        program.syntax_list.push_back(ret);
    }

    // The edges give the predecessor lists in the dump: none for block 0, block 0 for block 1, and
    // blocks 0 and 1 for block 2. Being a member with an initialiser, the graph is complete before
    // the constructor body fills it.
    IrGraph graph{3, {{0, 1}, {0, 2}, {1, 2}}};
    Inst* x{};
    Inst* sum{};
    Inst* cond{};
};

// With three blocks the first value is %4, and the count runs on across blocks up to %11.
// Instructions without a result, such as SetVectorRegister, take no number and show no use count.
TEST_F(IrDumps, ProgramDumpMatchesGoldenText) {
    const ProgramText text = DumpProgramText(graph.Program());
    EXPECT_EQ(NormalizeAddresses(text.ir), R"(Block $0 predecessors []
[@0] %4     = GetUserData SGPR4 (uses: 2)
[@1] %5     = IAdd32 %4, #5 (uses: 4)
[@2] %6     = IEqual32 %5, #0 (uses: 1)
[@3] %7     = ConditionRef %6 (uses: 0)

Block $1 predecessors [$0]
[@4]          SetVectorRegister VGPR0, %5
[@5] %8     = ReadConst (flags=0x2a)  #0<type error: U32 != U32x2>, #3 (uses: 0)
[@6] %9     = FPAdd32 %5<type error: U32 != F32>, #1.5 (uses: 0)
[@7] %10    = SelectU1 #true, #false, %4<type error: U32 != U1> (uses: 0)

Block $2 predecessors [$0, $1]
[@8] %11    = Phi [ %5, {Block $0} ], [ #7, {Block $1} ] (uses: 1) (tag: SGPR3) (scc2)
[@9]          SetVectorRegister VGPR1, %11
[@10]          Epilogue

)");
    // The condition prints as %6, the number IEqual32 received in the instruction text, so both
    // texts of one dump share the same numbering.
    EXPECT_EQ(text.asl, R"(Block: $0
If: cond = %6, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Return
)");
}

// The first value number is the block count plus one: two blocks give %3. Barrier comes first but
// has no result, so it does not use up that number.
TEST_F(IrDumps, TwoBlocksNumberTheFirstValueThree) {
    IrGraph two{2, {{0, 1}}};
    two[1]->AppendNewInst(Opcode::Barrier, {});
    two[1]->AppendNewInst(Opcode::GetScc, {});
    const ProgramText text = DumpProgramText(two.Program());
    EXPECT_NE(text.ir.find("%3     = GetScc"), std::string::npos) << text.ir;
}

struct ImmediateCase {
    Value value;
    const char* text;
};

// Integers print unsigned at their full width, and registers and attributes print by name without
// the # sign. The literal 2.0 is a double, unlike -2.25f, and falls under the unknown types
// together with the 16-bit float and the string.
TEST(IrDumpArguments, ImmediatesPrintByTheirType) {
    const ImmediateCase cases[] = {
        {Value{u32{5}}, "#5"},
        {Value{true}, "#true"},
        {Value{false}, "#false"},
        {Value{u8{200}}, "#200"},
        {Value{u16{65535}}, "#65535"},
        {Value{u64{0xFFFFFFFFFFFFFFFFULL}}, "#18446744073709551615"},
        {Value{u32{0xFFFFFFFFu}}, "#4294967295"},
        {Value{-2.25f}, "#-2.25"},
        {Value{2.0}, "<unknown immediate type>"},
        {Value::FromF16Bits(0x3C00), "<unknown immediate type>"},
        {Value{"text"}, "<unknown immediate type>"},
        {Value{}, "<null>"},
        {Value{ScalarReg{12}}, "SGPR12"},
        {Value{VectorReg{200}}, "VGPR200"},
        {Value{VirtualReg{4, Type::F32}}, "REG4_F32"},
        {Value{Attribute::Param5}, "Param5"},
        {Value{Patch::TessellationLodTop}, "TessellationLodTop"},
    };
    for (const auto& c : cases) {
        // DebugPrint's later slots take any value, so no type error is added.
        IrGraph graph{1};
        graph[0]->AppendNewInst(Opcode::DebugPrint, {Value{"fmt"}, c.value, Value{}, Value{},
                                                     Value{}});
        BlockNumbers blocks{{graph[0], 0}};
        InstNumbers insts;
        u64 counter = 0;
        const std::string text = DumpBlock(*graph[0], blocks, insts, counter);
        // The format string is itself a string immediate, hence the fixed first argument. The
        // closing newline in the expected text also checks that nothing follows the last argument.
        const std::string expected =
            fmt::format("DebugPrint <unknown immediate type>, {}, <null>, <null>, <null>\n", c.text);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
    }
}

TEST(IrDumpArguments, AnnotationsAndUnknownBlocks) {
    IrGraph graph{2};
    Block* block = graph[0];
    block->PrependNewInst(block->end(), Opcode::ReadConstBuffer, {Value{u32{1}}, Value{u32{2}}},
                          0);
    // This value needs more than 32 bits, so it is set as a u64 after creation. The top 16 bits,
    // 0x1234, are printed as flatbuf_off_dw, and the instruction shows named fields where
    // ImageSampleRaw below shows its raw flags.
    block->back().SetFlags<u64>((u64{0x1234} << 48) | (u64{1} << 24) | 0xFF);
    block->PrependNewInst(block->end(), Opcode::ImageSampleRaw,
                          {Value{u32{0}}, Value{u32{0}}, Value{}, Value{}, Value{}, Value{}},
                          0x80000001u);
    // No component is set on this phi, yet the dump still ends in scc0.
    Inst& phi = *block->PrependNewInst(block->end(), Opcode::Phi, {}, static_cast<u32>(Type::U1));
    phi.AddPhiOperand(graph[1], Value{true});
    phi.SetTag(RegTag{RegTagKind::Scc, 0, Type::U1});

    // graph[1] is left out of the map on purpose. As a phi operand, an unnumbered block is printed
    // as a placeholder with its address, which the normaliser turns into @3 after the three
    // instruction addresses.
    BlockNumbers blocks{{graph[0], 0}};
    InstNumbers insts;
    // The counter is raised before each value is named, so starting from 10 gives %11, %12 and
    // %13, and it ends on the last number used.
    u64 counter = 10;
    const std::string text = NormalizeAddresses(DumpBlock(*block, blocks, insts, counter));
    EXPECT_EQ(text, R"(Block $0 predecessors []
[@0] %11    = ReadConstBuffer (sharp_source=true, flatbuf_off_dw=0x1234)  #1, #2 (uses: 0)
[@1] %12    = ImageSampleRaw (flags=0x80000001)  #0, #0, <null><type error: Void != F32x4>, <null><type error: Void != F32x4>, <null><type error: Void != F32x4>, <null><type error: Void != F32> (uses: 0)
[@2] %13    = Phi [ #true, $<unknown block @3> ] (uses: 0) (tag: SCC) (scc0)
)");
    EXPECT_EQ(counter, 13u);
}

// The index is printed for scalar, vector, goto and virtual registers and dropped for the others.
// Only the virtual register adds its type, as in REG9_F32.
TEST(IrDumpTags, EveryTagKindHasItsText) {
    const std::pair<RegTag, const char*> cases[] = {
        {{RegTagKind::ScalarReg, 7, Type::U32}, "SGPR7"},
        {{RegTagKind::VectorReg, 255, Type::U32}, "VGPR255"},
        {{RegTagKind::Scc, 0, Type::U1}, "SCC"},
        {{RegTagKind::Exec, 0, Type::U1}, "EXEC"},
        {{RegTagKind::VccLo, 0, Type::U32}, "VCC_LO"},
        {{RegTagKind::VccHi, 0, Type::U32}, "VCC_HI"},
        {{RegTagKind::M0, 0, Type::U32}, "M0"},
        {{RegTagKind::GotoVariable, 3, Type::U1}, "GOTO3"},
        {{RegTagKind::VirtualReg, 9, Type::F32}, "REG9_F32"},
    };
    for (const auto& [tag, text] : cases) {
        EXPECT_EQ(RegTagInfo(tag), text);
    }
}

// The maps are filled step by step to separate the two failures: first the block has no number,
// then both blocks have one but the condition does not. Once cond is entered as 42, the same Break
// node prints.
TEST_F(IrDumps, SyntaxNodesOutsideTheMapsThrow) {
    BlockNumbers blocks;
    InstNumbers insts;
    EXPECT_THROW((void)DumpASLNode(BlockNode(graph[0]), blocks, insts), std::out_of_range);
    blocks.emplace(graph[1], 1);
    blocks.emplace(graph[2], 2);
    AbstractSyntaxNode brk{};
    brk.type = AbstractSyntaxNode::Type::Break;
    brk.data.break_node = {U1{Value{cond}}, graph[2], graph[1]};
    EXPECT_THROW((void)DumpASLNode(brk, blocks, insts), std::out_of_range);
    insts.emplace(cond, 42);
    EXPECT_EQ(DumpASLNode(brk, blocks, insts), "Break: cond = %42, merge = $2, skip = $1");

    AbstractSyntaxNode loop{};
    loop.type = AbstractSyntaxNode::Type::Loop;
    // The body and merge blocks are the same here, so only the continue block shows a mix-up with
    // its neighbours.
    loop.data.loop = {graph[1], graph[2], graph[1]};
    EXPECT_EQ(DumpASLNode(loop, blocks, insts), "Loop: body = $1, continue = $2, merge = $1");
    AbstractSyntaxNode repeat{};
    repeat.type = AbstractSyntaxNode::Type::Repeat;
    repeat.data.repeat = {U1{Value{cond}}, graph[1], graph[2]};
    EXPECT_EQ(DumpASLNode(repeat, blocks, insts), "Repeat: cond = %42, header = $1, merge = $2");
    AbstractSyntaxNode unreachable{};
    unreachable.type = AbstractSyntaxNode::Type::Unreachable;
    EXPECT_EQ(DumpASLNode(unreachable, blocks, insts), "Unreachable");
}

TEST_F(IrDumps, WritesBothFilesIntoACreatedFolder) {
    const std::filesystem::path folder =
        std::filesystem::path{::testing::TempDir()} / "ks_ir_dump_test" / "dumps";
    // Removing the parent as well means the call has to create two folder levels, and clears
    // whatever an aborted earlier run left behind.
    std::filesystem::remove_all(folder.parent_path());
    ASSERT_TRUE(WriteProgramDump(graph.Program(), folder.string(), "fs", 0xABCDEF, "pre_"));

    const auto read = [](const std::filesystem::path& path) {
        std::ifstream file{path, std::ios::binary};
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    };
    // The text is made a second time from the same live graph, so its addresses equal those in the
    // files and need no normalising. The hash in the file names is padded to 16 hex digits.
    const ProgramText text = DumpProgramText(graph.Program());
    EXPECT_EQ(read(folder / "fs_0x0000000000abcdef.pre_irprogram.txt"), text.ir);
    EXPECT_EQ(read(folder / "fs_0x0000000000abcdef.pre_asl.txt"), text.asl);
    std::filesystem::remove_all(folder.parent_path());
}

// Runs DumpProgram in a child process with its own environment and working
// folder, and exits 0 when the dump files exist exactly when expected.
void DumpInFreshProcess(const char* dump_setting, bool expect_files) {
    // The process id keeps the folders of different children apart. The working folder and both
    // home variables point into it, so output placed relative to any of them is seen by the scan
    // below.
    const std::filesystem::path root =
        std::filesystem::path{::testing::TempDir()} / fmt::format("ks_ir_dump_env_{}", ::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::filesystem::current_path(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("DH_DUMP_SHADERS");
    if (dump_setting != nullptr) {
        ::setenv("KS_DUMP_SHADERS", dump_setting, 1);
    } else {
        ::unsetenv("KS_DUMP_SHADERS");
    }

    IrGraph graph{1};
    graph[0]->AppendNewInst(Opcode::Epilogue, {});
    AbstractSyntaxNode ret{};
    ret.type = AbstractSyntaxNode::Type::Return;
    graph.Program().syntax_list.push_back(ret);
    DumpProgram(graph.Program(), "vs", 0x1234, "");

    size_t entries = 0;
    bool ir_found = false;
    bool asl_found = false;
    // Folders count as entries too, so with dumping off even an empty folder fails the check. With
    // dumping on, both files must sit directly in a folder named dumps, and other entries are
    // ignored.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ++entries;
        const std::string name = entry.path().filename().string();
        const bool in_dumps = entry.path().parent_path().filename() == "dumps";
        ir_found |= in_dumps && name == "vs_0x0000000000001234.irprogram.txt";
        asl_found |= in_dumps && name == "vs_0x0000000000001234.asl.txt";
    }
    // Leaves the folder before deleting it, since it is still the working folder.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(root);
    const bool ok = expect_files ? (ir_found && asl_found) : entries == 0;
    // EXPECT_EXIT needs the process to end here; returning would count as a failure. The result
    // reaches the parent only through the exit code.
    std::exit(ok ? 0 : 1);
}

// The setting is read once per process: each case runs in a freshly started child.
TEST(IrProgramDumps, NothingIsCreatedWhileDumpingIsOff) {
    // The threadsafe style starts the test binary again for each child, whereas a plain fork would
    // inherit a setting the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DumpInFreshProcess(nullptr, false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(DumpInFreshProcess("0", false), ::testing::ExitedWithCode(0), "");
}

TEST(IrProgramDumps, DumpingOnWritesBothFilesUnderTheShaderFolder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DumpInFreshProcess("1", true), ::testing::ExitedWithCode(0), "");
}

// Block 0 is a predecessor of block 1 but has no number in the map. Unlike an unknown block in a
// phi operand, this stops the process with an assertion instead of printing a placeholder.
TEST(IrDumpsDeathTest, PredecessorWithoutNumberStops) {
    IrGraph graph{2, {{0, 1}}};
    BlockNumbers blocks{{graph[1], 1}};
    InstNumbers insts;
    u64 counter = 0;
    EXPECT_DEATH((void)DumpBlock(*graph[1], blocks, insts, counter), "Assertion Failed!");
}

} // namespace
} // namespace Shader::IR
