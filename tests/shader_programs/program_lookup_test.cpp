/*
 * Tests how a ProgramCache turns a program address, user data and runtime info into a stage hash,
 * and which of its shortcuts answers a repeated draw. The fixture maps two programs into fake
 * guest memory and gives the cache a counting compiler, whose fill hook decides which resources a
 * translation reports. Draw sends one lookup through GetStage; the tests then compare the returned
 * hash, the compile count and the cache's counters. These build up within a test, so the order of
 * the draws matters and an added draw can shift later numbers. Two tests enter through
 * GetStageFromRegisters instead.
 */
#include <random>

#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/video_core/amdgpu/pixel_format.h"
#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "program_fixture.h"
#include "stage_registers/stage_registers.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Testing::FakeGuestMemory;
using Shader::Testing::PackBuffer;

constexpr u64 kProgramA = 0x10000;
constexpr u64 kProgramB = 0x20000;
// The hashes are handed to WithBinaryInfo rather than worked out from the code words, so identical
// code can stand for two different programs.
constexpr u64 kHashA = 0xA11CE;
constexpr u64 kHashB = 0xB0B;

// Packs one buffer descriptor into user-data words 0-3 and leaves the other twelve words zero. The
// base stays at 0x1000, so stride and record count are what tell two results apart.
std::array<u32, 16> BufferUserData(u32 stride, u32 records = 4) {
    const AmdGpu::Buffer v = PackBuffer({.base = 0x1000, .stride = stride, .num_records = records});
    std::array<u32, 16> data{};
    std::copy(v.words.begin(), v.words.end(), data.begin());
    return data;
}

// GoogleTest builds a new fixture object for each test, so the compile count, the counters and the
// cached programs start afresh and exact numbers can be expected.
class ProgramLookup : public ::testing::Test {
protected:
    ProgramLookup() : cache{memory, compiler.Fn()} {
        const std::vector<u32> code{0xBEEB03FFu, 1, 0xBF810000u, 0};
        memory.Map(kProgramA, WithBinaryInfo(code, kHashA));
        memory.Map(kProgramB, WithBinaryInfo(code, kHashB));
        // A translation reports one buffer at user-data word 0, the place BufferUserData fills, so
        // its stride and record count reach the specialization. Tests that need other resources
        // assign a new fill before drawing. ASSERT_TRUE here leaves just the lambda, not the test.
        compiler.fill = [](Shader::Info& info) {
            ASSERT_TRUE(info.buffers.push_back(UserDataBuffer(0)));
        };
        // Draw passes no registers, so a stage's runtime info has to be in the cache before the
        // lookup; tests that Draw another stage set its record first.
        cache.StageRuntimeInfo(SwStage::Compute) = {SwStage::Compute, HwStage::Compute};
    }

    // Looks up one stage with a fresh Bindings and error string, so neither an earlier draw's
    // bindings nor its message carries over. An empty result means that the stage failed.
    std::optional<u64> Draw(u64 address, const std::array<u32, 16>& user_data,
                            SwStage sw = SwStage::Compute, HwStage hw = HwStage::Compute) {
        Shader::Backend::Bindings bindings{};
        std::string error;
        auto hash = cache.GetStage(hw, sw, address, user_data, bindings, &error);
        last_error = error;
        return hash;
    }

    // Members are built in declaration order and the cache's initializer uses memory and compiler,
    // so both must stay above it. They are then also destroyed after it.
    FakeGuestMemory memory;
    CountingCompiler compiler;
    Vulkan::ProgramCache cache;
    std::string last_error;
};

TEST_F(ProgramLookup, EachTierAnswersTheScenarioBuiltForIt) {
    const auto a = BufferUserData(16);
    const auto b = BufferUserData(32);
    // A reference, so the later reads see the current totals rather than a snapshot.
    const auto& n = cache.counters();

    EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(compiler.calls, 1u);
    Draw(kProgramA, a); // the signature map finds permutation 0 again
    EXPECT_EQ(n.rebuild, 1u);
    EXPECT_EQ(n.signature_hits, 1u);
    Draw(kProgramA, a); // unchanged user data: the gather memo
    EXPECT_EQ(n.slot, 1u);
    EXPECT_EQ(n.hits, 1u);

    // A new stride compiles permutation 1; later draws alternate through the ring.
    EXPECT_EQ(Draw(kProgramA, b), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(compiler.calls, 2u);
    // These two draws go back to strides 16 and 32, both compiled already, so the compile count
    // stays at 2.
    EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(Draw(kProgramA, b), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(n.front, 2u);
    EXPECT_EQ(compiler.calls, 2u);

    // Another program on the stage, then back with the same state: the last fingerprint.
    Draw(kProgramB, a);
    EXPECT_EQ(Draw(kProgramA, b), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(n.mru, 1u);

    // A new epoch drops the ring and the slot; the table still knows the state.
    cache.AdvanceEpoch();
    EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(n.table, 1u);
    EXPECT_EQ(compiler.calls, 3u); // program B's one compilation
    // Three compilations but two programs: strides 16 and 32 of program A are permutations of one
    // program.
    EXPECT_EQ(cache.ProgramCount(), 2u);
}

// The window is one past the highest user-data word in use. The resources pile up in one Info, so
// each one added has to reach further than those before it for its effect to show.
TEST(UserDataWindow, CoversEveryWordADescriptorIsRebuiltFrom) {
    Shader::Info info{HwStage::Compute, SwStage::Compute, 1, 0, {}};
    EXPECT_EQ(Vulkan::UserDataWindow(info), 0u);
    ASSERT_TRUE(info.buffers.push_back(UserDataBuffer(4)));
    // The four descriptor words starting at word 4 give 4 + 4 = 8.
    EXPECT_EQ(Vulkan::UserDataWindow(info), 8u);
    Shader::SamplerResource sampler;
    sampler.sharp.kind = Shader::SharpFetchKind::Assembled;
    // Just bit 1 of the mask is set, so entry 1 of the indices counts. It names word 11, which
    // moves the window to 11 + 1 = 12.
    sampler.sharp.mask = 0b0010;
    sampler.sharp.indices = {0, 11, 0, 0};
    ASSERT_TRUE(info.samplers.push_back(sampler));
    EXPECT_EQ(Vulkan::UserDataWindow(info), 12u);
    // The fixup reads a user-data word of its own: word 14 gives 14 + 1 = 15. The other fields
    // keep the values set for the first sampler.
    sampler.fixup = Shader::SamplerFixup::AnisoFromUserData;
    sampler.fixup_ud_index = 14;
    ASSERT_TRUE(info.samplers.push_back(sampler));
    EXPECT_EQ(Vulkan::UserDataWindow(info), 15u);
    ASSERT_TRUE(info.sharp_locations.push_back(10)); // an fmask descriptor: eight words
    // The result is not cut to the sixteen words a draw passes in these tests: 10 + 8 = 18.
    EXPECT_EQ(Vulkan::UserDataWindow(info), 18u);
}

// Address, base and stride are the same in both draws and the record count goes from 0 to 4.
// Presence must be part of the specialization, or the second draw would get permutation 0, which
// was built without the buffer.
TEST_F(ProgramLookup, APresentBufferDoesNotReuseTheModuleCompiledWithoutIt) {
    EXPECT_EQ(Draw(kProgramA, BufferUserData(16, 0)), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(Draw(kProgramA, BufferUserData(16, 4)), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(compiler.calls, 2u);
}

// The constants lie in guest memory behind a descriptor, so they can change while the user data
// stays the same. A fingerprint of the user data would then bring back an outdated module, which
// is why key_builds must stay at 0.
TEST_F(ProgramLookup, TessellationStagesNeverUseFingerprintsAndSpecializeOnTheirConstants) {
    // The buffer at user-data word 0 doubles as the constants' descriptor.
    compiler.fill = [](Shader::Info& info) {
        ASSERT_TRUE(info.buffers.push_back(UserDataBuffer(0)));
        info.tess_consts_dword_offset = 0;
    };
    // Word 0 becomes the input stride, word 1 the output stride and word 3 the output base, as the
    // hs_info checks further down show. The descriptor covers 4 records of 16 bytes, 64 bytes in
    // all, enough for these nine words (36 bytes).
    std::array<u32, 9> constants{16, 32, 0, 64};
    memory.Map(0x1000, constants);
    const auto a = BufferUserData(16);
    cache.StageRuntimeInfo(SwStage::TessellationControl) = {SwStage::TessellationControl,
                                                            HwStage::Hull};
    const auto draw = [&] { return Draw(kProgramA, a, SwStage::TessellationControl, HwStage::Hull); };
    // The first pass compiles; the two repeats are the two signature hits counted below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 0));
    }
    EXPECT_EQ(cache.counters().key_builds, 0u);
    EXPECT_EQ(cache.counters().signature_hits, 2u);
    EXPECT_EQ(compiler.calls, 1u);

    // The output stride is compiled into the module: a new one is a new permutation.
    constants[1] = 48;
    memory.Map(0x1000, constants);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 1));
    const auto& hs = cache.FindProgram(kHashA)->permutations[1].spec.runtime_info.hs_info;
    EXPECT_EQ(hs.output_cp_stride, 48u);
    EXPECT_EQ(hs.input_cp_stride, 16u);
    EXPECT_EQ(hs.hs_output_base, 64u);

    // A program whose constants were not found fails; nothing is kept.
    compiler.fill = [](Shader::Info&) {};
    EXPECT_FALSE(Draw(kProgramB, a, SwStage::TessellationControl, HwStage::Hull));
    EXPECT_EQ(last_error, "Tessellation constants buffer offset is negative");
    EXPECT_EQ(cache.FindProgram(kHashB), nullptr);
}

// The hull draw has to come before the local lookup, since it leaves behind the program through
// which the local stage finds its constants. Without it the same registers fail; with it the first
// constant, 48, becomes ls_stride.
TEST_F(ProgramLookup, TheLocalStageTakesItsStrideFromTheHullProgramOfTheDraw) {
    compiler.fill = [](Shader::Info& info) {
        // One fill serves both programs, so the offset is set for the tessellation-control one
        // alone.
        if (info.l_stage == SwStage::TessellationControl) {
            info.tess_consts_dword_offset = 0; // the descriptor in user-data words 0-3
        }
    };
    memory.Map(0x1000, std::array<u32, 9>{48, 32});
    StageRegisterFile file;
    file.SetProgram(HwStage::Local, kProgramB, 0x0F, 0);
    Shader::Backend::Bindings bindings{};
    EXPECT_FALSE(cache.GetStageFromRegisters(HwStage::Local, SwStage::Vertex, file.Inputs(),
                                             bindings, &last_error));
    EXPECT_EQ(last_error, "Local stage without a tessellation-control program");

    const auto hull_data = BufferUserData(16); // based at 0x1000, where the constants are
    cache.StageRuntimeInfo(SwStage::TessellationControl) = {SwStage::TessellationControl,
                                                            HwStage::Hull};
    ASSERT_TRUE(Draw(kProgramA, hull_data, SwStage::TessellationControl, HwStage::Hull))
        << last_error;
    EXPECT_TRUE(cache.GetStageFromRegisters(HwStage::Local, SwStage::Vertex, file.Inputs(),
                                            bindings, &last_error))
        << last_error;
    EXPECT_EQ(cache.StageRuntimeInfo(SwStage::Vertex).ls.ls_stride, 48u);
}

// A stage hash names a program and a permutation index, not a module, so a module can be swapped
// while the hash stays the same. The hook receives the handle that went out of use.
TEST_F(ProgramLookup, AReplacedModuleTakesThePermutationsPlaceAndRetiresTheOld) {
    std::vector<VkShaderModule> retired;
    cache.SetModuleRetireHook([&](VkShaderModule old) { retired.push_back(old); });
    const auto a = BufferUserData(16);
    // The second draw repeats the first so that a shortcut, and not just the permutation itself,
    // knows the module before it is replaced.
    Draw(kProgramA, a);
    Draw(kProgramA, a);
    const VkShaderModule old = cache.StageModule(SwStage::Compute);
    const auto replacement = reinterpret_cast<VkShaderModule>(uintptr_t{0xF00D});
    // The first argument is the module to look for. The made-up handle belongs to no permutation,
    // so this call returns false and retires nothing; the single entry in the list comes from the
    // next call.
    EXPECT_FALSE(cache.ReplaceModule(replacement, old)); // no permutation uses it
    EXPECT_TRUE(cache.ReplaceModule(old, replacement));
    EXPECT_EQ(retired, std::vector<VkShaderModule>{old});
    EXPECT_EQ(cache.StageModule(SwStage::Compute), replacement);
    // A successful replacement moves the epoch on by itself. The refused call did not, or the
    // value would be 2.
    EXPECT_EQ(cache.Epoch(), 1u);
    // Every shortcut that remembered the old module is gone.
    for (int i = 0; i < 3; ++i) {
        // Three passes, because repeated draws are answered by different tiers as the shortcuts
        // fill again, and each pass must hand out the replacement.
        EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
        EXPECT_EQ(cache.StageModule(SwStage::Compute), replacement);
    }
    EXPECT_EQ(compiler.calls, 1u);
}

// The image descriptor sits in words 4-11, matching the location 4 that the fill reports. Width is
// part of the specialization and the base address is not, except that base 0 means no image. Five
// draws therefore give three permutations.
TEST_F(ProgramLookup, FmaskSizesMakePermutations) {
    compiler.fill = [](Shader::Info& info) { ASSERT_TRUE(info.sharp_locations.push_back(4)); };
    const auto fmask = [](u32 width, u64 base = 0x10000) {
        std::array<u32, 16> data{};
        const AmdGpu::Image t = Shader::Testing::PackImage({.base = base, .width = width});
        std::copy(t.words.begin(), t.words.end(), data.begin() + 4);
        return data;
    };
    EXPECT_EQ(Draw(kProgramA, fmask(64)), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(Draw(kProgramA, fmask(64, 0x20000)), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(Draw(kProgramA, fmask(128)), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(Draw(kProgramA, fmask(64, 0)), Vulkan::StageHash(kHashA, 2)); // absent
    EXPECT_EQ(Draw(kProgramA, fmask(64)), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(compiler.calls, 3u);
}

// The attribute format is reached through pointers: user data names the fetch shader and the
// table, and the table holds the buffer descriptor. The test rewrites the table between draws and
// leaves the user data alone, so the lookup has to follow the pointers on each draw to pick the
// right permutation.
TEST_F(ProgramLookup, VertexAttributeFormatsMakePermutations) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "no GCN assembler";
    }
    constexpr u64 kFetch = 0x40000;
    constexpr u64 kTable = 0x48000;
    // The fetch shader loads a four-word descriptor from the table at s[4:5], reads four
    // components indexed by v0 and returns to the address in s[0:1]. Its one buffer load is the
    // one attribute expected in vs_attribs.
    memory.Map(kFetch, Shader::Gcn::Testing::Assemble(
                           "s_load_dwordx4 s[8:11], s[4:5], 0x0\n"
                           "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen\n"
                           "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n"));
    const auto table = [&](AmdGpu::NumberFormat nfmt, u64 base = 0x9000) {
        const AmdGpu::Buffer v = PackBuffer({.base = base,
                                             .stride = 16,
                                             .num_records = 8,
                                             .nfmt = nfmt,
                                             .dfmt = AmdGpu::DataFormat::Format32_32_32_32});
        memory.Map(kTable, std::span<const u32>{v.words});
    };
    compiler.fill = [](Shader::Info& info) {
        info.has_fetch_shader = true;
        info.fetch_shader_sgpr = 2;
    };
    std::array<u32, 16> user_data{};
    // Word 2 matches fetch_shader_sgpr and word 4 matches s[4:5] in the fetch shader. Both
    // addresses fit in 32 bits, so the upper halves in words 3 and 5 stay zero.
    user_data[2] = static_cast<u32>(kFetch);
    user_data[4] = static_cast<u32>(kTable);
    cache.StageRuntimeInfo(SwStage::Vertex) = {SwStage::Vertex, HwStage::Vertex};
    const auto draw = [&] { return Draw(kProgramA, user_data, SwStage::Vertex, HwStage::Vertex); };
    using AmdGpu::NumberFormat;

    table(NumberFormat::Float);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 0)) << last_error;
    // The pointer is kept over the later draws, which add permutations 1 and 2 to this same
    // program.
    const Vulkan::Program* program = cache.FindProgram(kHashA);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(cache.VertexProgram().program, program);
    // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an
    // empty one.
    ASSERT_EQ(program->permutations[0].spec.vs_attribs.size(), 1u);
    EXPECT_EQ(program->permutations[0].spec.vs_attribs[0].num_class, 0);

    table(NumberFormat::Float, 0xA000); // another buffer of the same format
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 0));
    table(NumberFormat::Uint);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(program->permutations[1].spec.vs_attribs[0].num_class, 2);
    table(NumberFormat::Float);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 0));
    table(NumberFormat::Uint);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(cache.VertexProgram().index, 1u);
    // Five draws so far with two formats: going back to a known format compiles nothing.
    EXPECT_EQ(compiler.calls, 2u);
    // Scaled integers share the unsigned class but convert to float.
    table(NumberFormat::Uscaled);
    EXPECT_EQ(draw(), Vulkan::StageHash(kHashA, 2));
    // The class is 2, as for Uint, yet the draw got a permutation of its own, so the class alone
    // cannot be what tells permutations apart.
    EXPECT_EQ(program->permutations[2].spec.vs_attribs[0].num_class, 2);
    // The attributes live behind pointers: the user-data memo never answers.
    EXPECT_EQ(cache.counters().hits, 0u);
}

// The code words, the address and the user data stay the same and just the stored hash differs. A
// lookup that relied on the address alone would return the first program. That program stays in
// the cache, hence the count of 2.
TEST_F(ProgramLookup, ANewHashAtTheSameAddressIsANewProgram) {
    const auto a = BufferUserData(16);
    Draw(kProgramA, a);
    memory.Map(kProgramA, WithBinaryInfo(std::vector<u32>{0xBEEB03FFu, 1, 0xBF810000u, 0}, 0xC0DE));
    EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(0xC0DE, 0));
    EXPECT_EQ(cache.ProgramCount(), 2u);
}

// The three rows fail at different points, but before translation, so the compile count is still 0
// after them. The second half uses a sound program and lets the translator itself refuse it.
TEST_F(ProgramLookup, BadInputFailsTheStageAndCachesNothing) {
    const auto a = BufferUserData(16);
    memory.Map(0x30000, std::vector<u32>(32, 0xBF810000u)); // no binary-information block
    // Block present, but the code it describes runs into unmapped memory.
    std::vector<u32> long_code = WithBinaryInfo(std::vector<u32>{0xBEEB03FFu, 1, 0, 0}, 0x51);
    // The program takes words 0-3, so word 6 falls in the block behind it. The value written there
    // makes the described code far longer than what is mapped.
    long_code[6] = 4000u << 10;
    memory.Map(0x50000, long_code);
    struct Row {
        u64 address;
        const char* message;
    };
    const Row rows[] = {{0x900000, "unmapped"},
                        {0x30000, "Shader binary info not found"},
                        {0x50000, "shader code at an unmapped address"}};
    for (const Row& row : rows) {
        EXPECT_FALSE(Draw(row.address, a)) << row.message;
        EXPECT_NE(last_error.find(row.message), std::string::npos) << last_error;
    }
    EXPECT_EQ(compiler.calls, 0u);
    compiler.fail = true;
    EXPECT_FALSE(Draw(kProgramA, a));
    EXPECT_EQ(last_error, "translation failed");
    EXPECT_EQ(cache.ProgramCount(), 0u);
    // The refusal holds for the same inputs without translating again,
    // until a new epoch forgets it.
    compiler.fail = false;
    // The compiler would succeed now, so the old message and the unchanged compile count show that
    // the answer is the remembered refusal.
    EXPECT_FALSE(Draw(kProgramA, a));
    EXPECT_EQ(last_error, "translation failed");
    EXPECT_EQ(compiler.calls, 1u);
    cache.AdvanceEpoch();
    EXPECT_TRUE(Draw(kProgramA, a));
    EXPECT_EQ(compiler.calls, 2u);
}

// A permutation refused for one specialization: the same descriptors are
// refused again without translating and still count as failures; other
// descriptors are translated; a new epoch forgets the refusal.
TEST_F(ProgramLookup, ARefusedPermutationIsRefusedAgainWithoutTranslating) {
    const auto a = BufferUserData(16);
    const auto b = BufferUserData(32);
    const auto c = BufferUserData(64);
    // A good permutation comes first, so the failure that follows concerns a second permutation of
    // a program already in the cache, not a new program.
    ASSERT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    compiler.fail = true;
    EXPECT_FALSE(Draw(kProgramA, b));
    EXPECT_EQ(compiler.calls, 2u);
    compiler.fail = false;
    // Taken after the first refusal, so the difference below covers the ten repeats alone.
    const u64 failures = cache.counters().failures;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(Draw(kProgramA, b));
        EXPECT_EQ(last_error, "translation failed");
    }
    EXPECT_EQ(compiler.calls, 2u);
    EXPECT_EQ(cache.counters().failures - failures, 10u);
    EXPECT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    // The refused state took up no index: c becomes permutation 1, and b becomes permutation 2
    // once the new epoch lets it be translated.
    EXPECT_EQ(Draw(kProgramA, c), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(compiler.calls, 3u);
    cache.AdvanceEpoch();
    EXPECT_EQ(Draw(kProgramA, b), Vulkan::StageHash(kHashA, 2));
    EXPECT_EQ(compiler.calls, 4u);
}

// A failure that may pass (memory ran out) is not remembered, for a new
// program or a new permutation: the next draw translates again.
TEST_F(ProgramLookup, AFailureThatMayPassIsTranslatedAgainOnTheNextDraw) {
    const auto a = BufferUserData(16);
    const auto b = BufferUserData(32);
    compiler.fail = true;
    // This flag stays set to the end and matters just while fail is set. The compile count runs 1,
    // 2 for the refused draws of a, 3 for its success, then 4, 5 and 6 in the same way for b.
    compiler.fail_may_pass = true;
    EXPECT_FALSE(Draw(kProgramA, a));
    EXPECT_FALSE(Draw(kProgramA, a));
    EXPECT_EQ(compiler.calls, 2u);
    compiler.fail = false;
    ASSERT_EQ(Draw(kProgramA, a), Vulkan::StageHash(kHashA, 0));
    EXPECT_EQ(compiler.calls, 3u);
    compiler.fail = true;
    EXPECT_FALSE(Draw(kProgramA, b));
    EXPECT_FALSE(Draw(kProgramA, b));
    EXPECT_EQ(compiler.calls, 5u);
    compiler.fail = false;
    EXPECT_EQ(Draw(kProgramA, b), Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(compiler.calls, 6u);
}

// A translation that succeeds but whose specialization the descriptors fail
// (a formatted buffer of a format pair without a number conversion): the
// same descriptors are refused again without translating; a sound format
// is translated.
TEST_F(ProgramLookup, ASpecializationTheDescriptorsFailIsRefusedWithoutTranslating) {
    // Zero doubles as "nothing found", so the ASSERT_NE after the loop ends the test if no fitting
    // pair turns up.
    u32 no_conversion = 0;
    const auto& lut = AmdGpu::detail::kMapNumberConversionLut;
    // The table index is number format * NUM_DATA_FORMATS + data format, so the quotient gives the
    // number format and the remainder the data format. The same split turns the index found back
    // into a pair further down. An entry of 255 marks a pair without a conversion.
    for (u32 i = 0; i < lut.size(); ++i) {
        const u32 data = i % AmdGpu::NUM_DATA_FORMATS;
        if (lut[i] == 255 && i / AmdGpu::NUM_DATA_FORMATS < 16 && data != 7 && data != 8) {
            no_conversion = i;
            break;
        }
    }
    ASSERT_NE(no_conversion, 0u);
    compiler.fill = [](Shader::Info& info) {
        ASSERT_TRUE(info.buffers.push_back(UserDataBuffer(0, true)));
    };
    const auto formatted = [](u32 number, u32 data) {
        const AmdGpu::Buffer v = PackBuffer({.base = 0x1000,
                                             .stride = 4,
                                             .num_records = 4,
                                             .nfmt = static_cast<AmdGpu::NumberFormat>(number),
                                             .dfmt = static_cast<AmdGpu::DataFormat>(data)});
        std::array<u32, 16> words{};
        std::copy(v.words.begin(), v.words.end(), words.begin());
        return words;
    };
    const auto bad = formatted(no_conversion / AmdGpu::NUM_DATA_FORMATS,
                               no_conversion % AmdGpu::NUM_DATA_FORMATS);
    EXPECT_FALSE(Draw(kProgramA, bad));
    // Kept so that the repeats can be compared word for word: a remembered refusal has to give the
    // same text as the first failure.
    const std::string reason = last_error;
    EXPECT_NE(reason.find("num_fmt = "), std::string::npos) << reason;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(Draw(kProgramA, bad));
        EXPECT_EQ(last_error, reason);
    }
    // The translator ran once and succeeded, yet no program is kept, because the specialization
    // failed afterwards. The good format therefore starts at permutation 0 and needs a second
    // call.
    EXPECT_EQ(compiler.calls, 1u);
    EXPECT_EQ(cache.ProgramCount(), 0u);
    const auto good = formatted(static_cast<u32>(AmdGpu::NumberFormat::Float),
                                static_cast<u32>(AmdGpu::DataFormat::Format32));
    EXPECT_EQ(Draw(kProgramA, good), Vulkan::StageHash(kHashA, 0)) << last_error;
    EXPECT_EQ(compiler.calls, 2u);
}

// Here the runtime info is built from registers instead of being set by hand. The first pass
// misses the runtime memo and the next two hit it; as in the tier test, three equal lookups also
// give one slot answer.
TEST_F(ProgramLookup, FromTheRegistersTheMemoisedRecordAndTheUserDataReachTheLookup) {
    StageRegisterFile file;
    // The 16 in the second resource word is the number of user registers, matching the sixteen
    // words passed to SetUserData.
    file.SetProgram(HwStage::Compute, kProgramA, 0x0F, 16u << 1);
    file.SetThreads(64, 1, 1);
    const auto data = BufferUserData(16);
    file.SetUserData(HwStage::Compute, 0, data);
    for (int i = 0; i < 3; ++i) {
        Shader::Backend::Bindings bindings{};
        EXPECT_EQ(cache.GetStageFromRegisters(HwStage::Compute, SwStage::Compute, file.Inputs(),
                                              bindings, &last_error),
                  Vulkan::StageHash(kHashA, 0));
        // Bindings must advance even when a shortcut supplies the module, so each pass that starts
        // with fresh ones ends at the same count.
        EXPECT_EQ(bindings.unified, 1u);
    }
    EXPECT_EQ(cache.runtime_memo().counters().misses, 1u);
    EXPECT_EQ(cache.runtime_memo().counters().hits, 2u);
    EXPECT_EQ(cache.counters().slot, 1u);
    EXPECT_EQ(cache.StageRuntimeInfo(SwStage::Compute).cs.workgroup_size[0], 64u);

    // A larger LDS allocation is a new record and needs its own module.
    file.SetProgram(HwStage::Compute, kProgramA, 0x0F, (16u << 1) | (8u << 15));
    Shader::Backend::Bindings bindings{};
    EXPECT_EQ(cache.GetStageFromRegisters(HwStage::Compute, SwStage::Compute, file.Inputs(),
                                          bindings, &last_error),
              Vulkan::StageHash(kHashA, 1));
    EXPECT_EQ(compiler.calls, 2u);
}

TEST_F(ProgramLookup, ValidationAgreesWithTheFastPathsOverRandomDraws) {
    cache.SetValidate(true);
    // The seed is fixed and the standard defines the sequence of mt19937, so a failing run can be
    // repeated with the same draws.
    std::mt19937 random{47};
    const std::array<std::array<u32, 16>, 4> states{BufferUserData(16), BufferUserData(32),
                                                    BufferUserData(16, 0), BufferUserData(64)};
    std::array<std::optional<u64>, 4> first_hash{};
    for (int i = 0; i < 300; ++i) {
        const u32 pick = random() % states.size();
        // Program A is picked about three times in four and a new epoch comes about once in fifty
        // draws, so the shortcuts have time to fill and are also dropped now and then.
        const u64 program = random() % 4 == 0 ? kProgramB : kProgramA;
        if (random() % 50 == 0) {
            cache.AdvanceEpoch();
        }
        const auto hash = Draw(program, states[pick]);
        ASSERT_TRUE(hash);
        if (program == kProgramA) {
            // Permutation indices depend on the order in which the states first turn up, so the
            // hash is learned on first sight. It is kept over epoch changes, as a state must keep
            // its permutation for the whole run.
            if (!first_hash[pick]) {
                first_hash[pick] = hash;
            }
            EXPECT_EQ(hash, first_hash[pick]);
        }
    }
    EXPECT_EQ(cache.counters().vmiss, 0u);
    EXPECT_EQ(cache.counters().fusedmiss, 0u);
    // Zero mismatches would prove little if few draws had built a key, so a minimum is required.
    EXPECT_GT(cache.counters().key_builds, 200u);
    // Two programs times four states allow 8 modules at most; a ninth call would mean that a known
    // state was compiled again.
    EXPECT_LE(compiler.calls, 8u);
}

} // namespace
} // namespace ks::test
