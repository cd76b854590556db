// Image instructions: the translator's raw image operations (flags word,
// address registers read, destination registers written) and the patching
// pass that binds images and samplers and splits the raw registers into the
// typed operands of the final operation.

#include <bit>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/frontend/decoder.h"
#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "shader_ir/ir_graph.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace image_cases {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Textual result of one TranslateImage call, in the form the raw-operation tests compare. On
// success `error` is empty. When translation throws, only `error` is filled, because the function
// returns before it walks the block.
struct ImageRun {
    std::string operation; ///< "Opcode flags=0x... (args)" of the image operation
    std::vector<std::string> writes; ///< "vN = expr", the operation shown by its name
    // Message of the caught ShaderCodeError. The table tests expect it to be empty before they
    // compare the other two fields, so a failed translation shows its reason.
    std::string error;
};

/// Translates one block of image code, with bits of the first instruction's
/// words set or cleared.
ImageRun TranslateImage(std::string_view source, u32 set_word0_bits = 0, u32 clear_word0_bits = 0,
                        u32 set_word1_bits = 0) {
    // The bit edits below touch words 0 and 1, so the source must assemble to at least two words.
    // An image instruction takes exactly two.
    std::vector<u32> words = Gcn::Testing::Assemble(source);
    // Setting comes before clearing, so a bit present in both masks ends up cleared. This reaches
    // encodings that the assembly text of a test does not spell out, such as an empty gather mask.
    words[0] = (words[0] | set_word0_bits) & ~clear_word0_bits;
    words[1] |= set_word1_bits;
    Gcn::GcnCodeSlice slice{words};
    Gcn::GcnDecodeContext decoder;
    std::vector<Gcn::GcnInst> insts;
    // Decodes to the end of the words instead of stopping at a program end, so the sources here
    // need no s_endpgm. One decoder context serves the whole sequence.
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    IR::Testing::IrGraph graph{1};
    Gcn::Translator translator{records.info, records.runtime, records.profile};
    ImageRun run{};
    try {
        // Emits straight into the graph's single block, starting at offset 0. No patching pass
        // runs here, so the image operations are still in their raw form when the block is walked.
        translator.Translate(graph[0], 0, IR::Condition::True, insts);
    } catch (const Gcn::ShaderCodeError& error) {
        run.error = error.what();
        return run;
    }
    std::string operation_text;
    // Walks in emission order. A register write can name the operation as "op" only if the
    // operation came earlier, and a later image operation replaces the earlier one in both
    // `operation_text` and `run.operation`.
    for (const IR::Inst& inst : *graph[0]) {
        const std::string_view name = IR::NameOf(inst.GetOpcode());
        // ImageHandle shares the "Image" prefix but is only an input to the operations. Without
        // the exclusion it would be recorded as an operation itself.
        if (name.starts_with("Image") && inst.GetOpcode() != IR::Opcode::ImageHandle) {
            // The full expression text is kept because a later register write repeats it inside
            // its own text, where it is swapped for "op". The cast is needed because IR::Value is
            // built from a non-const pointer.
            operation_text = ExpressionText(IR::Value{const_cast<IR::Inst*>(&inst)}, *graph[0]);
            std::string args;
            // Argument 0 is left out of the listing, so the first text in the parentheses is
            // argument 1. For the samples that is the sampler's four scalar registers.
            for (size_t i = 1; i < inst.NumArgs(); ++i) {
                args += (i == 1 ? "" : ", ") + ExpressionText(inst.Arg(i), *graph[0]);
            }
            run.operation = fmt::format("{} flags={:#x} ({})", name, inst.Flags<u32>(), args);
        } else if (inst.GetOpcode() == IR::Opcode::SetVectorRegister) {
            std::string value = ExpressionText(inst.Arg(1), *graph[0]);
            // The search runs before the emptiness test, and searching for an empty string finds
            // it at position 0. Without the first half of the condition, a write preceding any
            // image operation would get "op" put in front of its value.
            if (const size_t at = value.find(operation_text);
                !operation_text.empty() && at != std::string::npos) {
                value.replace(at, operation_text.size(), "op");
            }
            run.writes.push_back(fmt::format("{} = {}", inst.Arg(0).VectorReg(), value));
        }
    }
    return run;
}

// Expected text of a group of four address registers of which none is read. Raw samples always
// show three such groups in these cases, and unread places are filled with 0.0.
constexpr const char* kZero4 = "CompositeConstructF32x4(0:F32, 0:F32, 0:F32, 0:F32)";

// Checks that the number of address registers read follows from the opcode and that the mask
// decides the writes. Enabled components go to consecutive registers: dmask 0xa takes components 1
// and 3 and puts them in VGPR4 and VGPR5, leaving no gap for component 2. A gather differs, since
// its mask selects the component to fetch and four registers are written regardless.
TEST(ImageTranslation, SamplesAndGathersReadTheirRegistersAndWriteTheirMask) {
    KS_REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* source;
        // Bits ORed into the first instruction word after assembly. The 128-bit descriptor case
        // uses bit 15, and the others pass 0.
        u32 set_bits;
        std::string operation;
        std::vector<std::string> writes;
    };
    // The first address group, the same in each case because each of these opcodes reads at least
    // four registers.
    const std::string v0_3 = "CompositeConstructF32x4(VGPR0, VGPR1, VGPR2, VGPR3)";
    // The flags combine a part for the position with bits for the opcode. All cases hold one
    // instruction and share 0x80000. Compare adds 0x1 and offset adds 0x20, so the compare with
    // offset expects 0x80021. The derivative case names v[0:15] in its source, yet only VGPR0 to
    // VGPR9 may appear: four in each of the first two groups and two in the third.
    const Case cases[] = {
        {"mask 0b1010 writes components 1 and 3",
         "image_sample v[4:5], v[0:3], s[0:7], s[8:11] dmask:0xa\n", 0,
         "ImageSampleRaw flags=0x80000 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", " + kZero4 + ", " + kZero4 + ", 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 1:U32)", "VGPR5 = CompositeExtractF32x4(op, 3:U32)"}},
        {"compare writes the result three times and 1.0",
         "image_sample_c v[4:7], v[0:3], s[0:7], s[8:11] dmask:0xf\n", 0,
         "ImageSampleRaw flags=0x80001 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", CompositeConstructF32x4(VGPR4, 0:F32, 0:F32, 0:F32), " + kZero4 + ", 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)", "VGPR5 = CompositeExtractF32x4(op, 0:U32)",
          "VGPR6 = CompositeExtractF32x4(op, 0:U32)", "VGPR7 = 1:F32"}},
        {"compare with offset reads six registers",
         "image_sample_c_o v4, v[0:7], s[0:7], s[8:11] dmask:0x1\n", 0,
         "ImageSampleRaw flags=0x80021 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", CompositeConstructF32x4(VGPR4, VGPR5, 0:F32, 0:F32), " + kZero4 + ", 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)"}},
        {"coarse derivatives read ten registers",
         "image_sample_cd v4, v[0:15], s[0:7], s[8:11] dmask:0x1\n", 0,
         "ImageSampleRaw flags=0x80100 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", CompositeConstructF32x4(VGPR4, VGPR5, VGPR6, VGPR7), CompositeConstructF32x4(VGPR8, VGPR9, 0:F32, "
             "0:F32), 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)"}},
        {"gather of component 2 writes four registers",
         "image_gather4 v[4:7], v[0:3], s[0:7], s[8:11] dmask:0x4\n", 0,
         "ImageSampleRaw flags=0x80880 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", " + kZero4 + ", " + kZero4 + ", 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)", "VGPR5 = CompositeExtractF32x4(op, 1:U32)",
          "VGPR6 = CompositeExtractF32x4(op, 2:U32)", "VGPR7 = CompositeExtractF32x4(op, 3:U32)"}},
        {"128-bit descriptor sets is_r128", "image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1\n",
         1u << 15,
         "ImageSampleRaw flags=0x81000 (CompositeConstructU32x4(SGPR8, SGPR9, SGPR10, SGPR11), " + v0_3 +
             ", " + kZero4 + ", " + kZero4 + ", 0:F32)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageRun run = TranslateImage(c.source, c.set_bits);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.operation, c.operation);
        EXPECT_THAT(run.writes, ElementsAreArray(c.writes));
    }
    // Two equal samples at different offsets differ in the low pc bits.
    const ImageRun twice = TranslateImage(
        "image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1\n"
        "image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1\n");
    // The recorded operation is the second sample, as the later one overwrites the first. Each
    // instruction is 8 bytes long, and the expected values match the offset of its end shifted by
    // 16: 8 << 16 is 0x80000 for the first and 16 << 16 is 0x100000 for the second.
    EXPECT_THAT(twice.operation, HasSubstr("flags=0x100000 "));
}

// Malformed guest code has to surface as a ShaderCodeError with a readable message. The mask sits
// in bits 8 to 11 of the first word, which is why the edits below are shifted by 8.
TEST(ImageTranslation, GatherMasksThatAreNotOneComponentFailTheShader) {
    KS_REQUIRE_ASSEMBLER();
    const char* gather = "image_gather4 v[4:7], v[0:3], s[0:7], s[8:11] dmask:0x1\n";
    // ORing 0x3 over the assembled mask 0x1 gives 0b0011, two components at once.
    EXPECT_EQ(TranslateImage(gather, 0x3u << 8).error, "Unexpected bits in gather dmask");
    // Clearing the one set bit leaves mask 0, so no component is selected at all.
    EXPECT_EQ(TranslateImage(gather, 0, 0x1u << 8).error, "Unexpected bits in gather dmask");
    // Mask 0x2 is a valid single component, number 1, so this must fail on the compare rule and
    // not on the bit count.
    EXPECT_EQ(TranslateImage("image_gather4_c v[4:7], v[0:3], s[0:7], s[8:11] dmask:0x2\n").error,
              "A compare gather must read component 0");
    // A T# field of 26 names s104 onwards, past the scalar registers.
    EXPECT_THAT(TranslateImage("image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1\n", 0, 0,
                               26u << 16)
                    .error,
                HasSubstr("Overflow on register arithmetic"));
}

// Covers the operations without a sampler, plus the level query. Atomics write a register only
// when glc asks for the old value: swap and float max have it and expect "VGPR4 = op", while add
// and compare-swap lack it and expect no write.
TEST(ImageTranslation, LoadsStoresAtomicsAndQueries) {
    KS_REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* source;
        std::string operation;
        std::vector<std::string> writes;
    };
    const std::string u0_3 = "CompositeConstructU32x4(VGPR0, VGPR1, VGPR2, VGPR3)";
    // Unlike the samples, these flags carry no position, so a plain load expects 0x0. The da
    // modifier accounts for 0x200, as the atomics show, which leaves 0x10 of the mip load's 0x210
    // for has_lod. In the store, mask 0x2 places VGPR4 in component 1 and fills the rest with 0.0.
    // The size query's last argument is true only where mask bit 3 asks for the level count. The
    // level query has mask 0xf but still writes just two registers.
    const Case cases[] = {
        {"load mask 0b0101", "image_load v[4:5], v[0:3], s[0:7] dmask:0x5\n",
         "ImageRead flags=0x0 (" + u0_3 + ", void, void)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)", "VGPR5 = CompositeExtractF32x4(op, 2:U32)"}},
        {"mip load sets has_lod", "image_load_mip v4, v[0:3], s[0:7] dmask:0x1 da\n",
         "ImageRead flags=0x210 (" + u0_3 + ", void, void)",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)"}},
        {"store mask 0b0010", "image_store v4, v[0:3], s[0:7] dmask:0x2\n",
         "ImageWrite flags=0x0 (" + u0_3 + ", void, void, CompositeConstructF32x4(0:F32, VGPR4, "
         "0:F32, 0:F32))",
         {}},
        // The exchange keeps the array bit like every other atomic.
        {"swap on an array image", "image_atomic_swap v4, v[0:3], s[0:7] dmask:0x1 glc da\n",
         "ImageAtomicExchange32 flags=0x200 (" + u0_3 + ", VGPR4)", {"VGPR4 = op"}},
        {"add on an array image", "image_atomic_add v4, v[0:3], s[0:7] dmask:0x1 da\n",
         "ImageAtomicIAdd32 flags=0x200 (" + u0_3 + ", VGPR4)", {}},
        {"compare-swap: new value then comparand",
         "image_atomic_cmpswap v[4:5], v[0:3], s[0:7] dmask:0x3\n",
         "ImageAtomicCmpSwap32 flags=0x0 (" + u0_3 + ", VGPR4, VGPR5)", {}},
        {"float max returns the old float", "image_atomic_fmax v4, v[0:3], s[0:7] dmask:0x1 glc\n",
         "ImageAtomicFMax32 flags=0x0 (" + u0_3 + ", VGPR4)", {"VGPR4 = op"}},
        {"size without the level count", "image_get_resinfo v[4:6], v0, s[0:7] dmask:0x7\n",
         "ImageQueryDimensions flags=0x0 (VGPR0, false:U1)",
         {"VGPR4 = CompositeExtractU32x4(op, 0:U32)", "VGPR5 = CompositeExtractU32x4(op, 1:U32)",
          "VGPR6 = CompositeExtractU32x4(op, 2:U32)"}},
        {"level count alone", "image_get_resinfo v4, v0, s[0:7] dmask:0x8\n",
         "ImageQueryDimensions flags=0x0 (VGPR0, true:U1)", {"VGPR4 = CompositeExtractU32x4(op, 3:U32)"}},
        {"level query writes two registers",
         "image_get_lod v[4:7], v[0:3], s[0:7], s[8:11] dmask:0xf\n",
         "ImageQueryLod flags=0x0 (CompositeConstructF32x4(VGPR0, VGPR1, VGPR2, VGPR3))",
         {"VGPR4 = CompositeExtractF32x4(op, 0:U32)", "VGPR5 = CompositeExtractF32x4(op, 1:U32)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageRun run = TranslateImage(c.source);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.operation, c.operation);
        EXPECT_THAT(run.writes, ElementsAreArray(c.writes));
    }
}

// Patching, through the whole translation with descriptors in user data:
// T# in s[0:7], S# in s[8:11] (a second S# in s[12:15]).

constexpr u32 kFormat8888 = 10, kFormat32 = 4, kFormatFmask = 44;
// Number formats, placed by ImageWords from bit 26 of T# word 1, directly above the data format.
constexpr u32 kUnorm = 0, kFloat = 7;
// Image types, placed in the top four bits of T# word 3.
constexpr u32 kType2D = 9, kType2DArray = 13;

// Builds the eight T# words for Patch. Fields are shifted into place without masking, so a value
// too wide for its field would spill into the next one, and a width or height of 0 would wrap
// around. The words not assigned here stay zero. The default selection 4, 5, 6, 7 maps X, Y, Z, W
// to themselves.
std::array<u32, 8> ImageWords(u32 data_format, u32 number_format, u32 type, u32 width = 64,
                              u32 height = 32, std::array<u32, 4> select = {4, 5, 6, 7}) {
    std::array<u32, 8> words{};
    // Format 4 with number format 7, for example, gives 0x00400000 | 0x1C000000 = 0x1C400000.
    words[1] = data_format << 20 | number_format << 26;
    // The hardware fields hold the size minus one. The default 64 by 32 becomes 63 | 31 << 14 =
    // 0x7C03F, and the size query test further down looks for 63 and 31.
    words[2] = (width - 1) | (height - 1) << 14;
    // Three bits per selector: the identity selection packs to 0xFAC, and with a 2D type the word
    // is 0x90000FAC.
    words[3] = select[0] | select[1] << 3 | select[2] << 6 | select[3] << 9 | type << 28;
    return words;
}

// Owns everything one patched translation was made from, so tests can inspect the records after
// Patch returns. The heap objects keep their addresses when the struct is moved, and the member
// order destroys the translation before the records and pools it was given.
struct Patched {
    std::unique_ptr<Pools> pools;
    std::unique_ptr<ShaderRecords> records;
    std::unique_ptr<TranslationRun> translation;
    // Listing of the final program. It stays empty when translation gave no program, so tests
    // assert on the program before they search it.
    std::string text;

    const TranslationRun& run() const {
        return *translation;
    }
};

// Runs the full translation, patching included, with the descriptors placed in user data. Tests
// pass the T# words and the first word of up to two S#. `lod_stores` tells the profile whether the
// device accepts a level operand on image loads and stores.
Patched Patch(std::string_view source, const std::array<u32, 8>& image, u32 sampler0 = 0,
              u32 sampler1 = 0, bool lod_stores = true) {
    Patched p{};
    p.records = std::make_unique<ShaderRecords>(SwStage::Compute, HwStage::Compute);
    ShaderRecords& records = *p.records;
    records.runtime.program_word.raw = 16u << 16;
    records.profile.supports_image_load_store_lod = lod_stores;
    for (u32 i = 0; i < 8; ++i) {
        records.user_data[i] = image[i];
    }
    records.user_data[8] = sampler0;
    records.user_data[12] = sampler1;
    // The remaining words of both S# are zeroed, so the two samplers can differ only in the first
    // word that the caller passes.
    for (u32 i : {9u, 10u, 11u, 13u, 14u, 15u}) {
        records.user_data[i] = 0;
    }
    p.pools = std::make_unique<Pools>();
    // All user data has to be in place by now, because the translation is handed these records and
    // takes the descriptor contents from them.
    p.translation =
        std::make_unique<TranslationRun>(TranslateSource(source, *p.pools, records));
    // A rejected shader leaves `program` empty, and dereferencing it for the listing would be
    // undefined.
    if (p.translation->program) {
        p.text = ProgramText(*p.translation->program);
    }
    return p;
}

TEST(ImagePatching, SampleOperandsSplitByTheirFlags) {
    KS_REQUIRE_ASSEMBLER();
    // Offset, bias, reference on a 2D image: offset a0, bias a1, reference
    // a2, coordinates (a3, a4), a compare sample with bias.
    const Patched biased = Patch("image_sample_c_b_o v4, v[0:7], s[0:7], s[8:11] dmask:0x1\n"
                                 "s_endpgm\n",
                                 ImageWords(kFormat32, kFloat, kType2D));
    // C_B_O is not among the translated samples: the shader fails.
    EXPECT_FALSE(biased.run().program.has_value());

    // LZ samples at level zero, hence the explicit-level opcode expected below. The texel offsets
    // come packed as signed fields in one register, which is why a signed bit-field extract must
    // appear. The buffer store gives the sampled value a use.
    const Patched lz = Patch("image_sample_c_lz_o v4, v[0:7], s[0:7], s[8:11] dmask:0x1\n"
                             "buffer_store_dword v4, v0, s[8:11], 0 idxen\ns_endpgm\n",
                             ImageWords(kFormat32, kFloat, kType2D));
    ASSERT_TRUE(lz.run().program.has_value());
    EXPECT_THAT(lz.text, HasSubstr("ImageSampleDrefExplicitLod"));
    EXPECT_THAT(lz.text, HasSubstr("BitFieldSExtract"));
    // Has to be an assertion, not an expectation, since the next line indexes the list.
    ASSERT_EQ(lz.records->info.images.size(), 1u);
    EXPECT_TRUE(lz.records->info.images[0].is_depth);
    ASSERT_EQ(lz.records->info.samplers.size(), 1u);

    // A 2D array image sampled without DA is two-dimensional; unnormalised
    // coordinates are divided by the image size.
    const Patched unnormalized =
        Patch("image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1 unorm\n"
              "buffer_store_dword v4, v0, s[8:11], 0 idxen\ns_endpgm\n",
              ImageWords(kFormat8888, kUnorm, kType2DArray));
    ASSERT_TRUE(unnormalized.run().program.has_value());
    // Normalising needs the size at run time, so a dimension query must precede the division. A
    // coordinate of 32 on a 64 wide image becomes 0.5.
    EXPECT_THAT(unnormalized.text, HasSubstr("ImageQueryDimensions"));
    EXPECT_THAT(unnormalized.text, HasSubstr("FPDiv32"));
    EXPECT_THAT(unnormalized.text, ::testing::ContainsRegex("CompositeConstructF32x2"));
    // The T# type is a 2D array, so a true value here would mean the type had won over the
    // instruction's missing DA bit.
    EXPECT_FALSE(unnormalized.records->info.images[0].is_array);
}

// Both samples read the same T#, so one image entry must serve them, while the S# differ in
// location and in their first word, 0x0 against 0x3F.
TEST(ImagePatching, OneImageTwoSamplersGiveHandlesDifferingInTheHighHalf) {
    KS_REQUIRE_ASSEMBLER();
    const Patched p = Patch("image_sample v4, v[0:3], s[0:7], s[8:11] dmask:0x1\n"
                            "image_sample v5, v[0:3], s[0:7], s[12:15] dmask:0x1\n"
                            "buffer_store_dwordx2 v[4:5], v0, s[8:11], 0 idxen\ns_endpgm\n",
                            ImageWords(kFormat8888, kUnorm, kType2D), 0x0, 0x3F);
    ASSERT_TRUE(p.run().program.has_value());
    EXPECT_EQ(p.records->info.images.size(), 1u);
    EXPECT_EQ(p.records->info.samplers.size(), 2u);
    EXPECT_THAT(p.text, HasSubstr("ImageSampleImplicitLod #0,"));
    // The handle packs the sampler index above bit 16 and the image index below it: sampler 1 with
    // image 0 is 1 << 16 | 0 = 65536, and the first pair is plain 0.
    EXPECT_THAT(p.text, HasSubstr("ImageSampleImplicitLod #65536,"));
}

TEST(ImagePatching, StorageWritesAreSwizzledByTheInverseSelection) {
    KS_REQUIRE_ASSEMBLER();
    // DstSelect (Y, X, Z, W) is its own inverse: the data's first two
    // components trade places.
    const Patched p = Patch("image_store v[4:7], v[0:3], s[0:7] dmask:0xf\ns_endpgm\n",
                            ImageWords(kFormat8888, kUnorm, kType2D, 4, 4, {5, 4, 6, 7}));
    ASSERT_TRUE(p.run().program.has_value());
    ASSERT_EQ(p.records->info.images.size(), 1u);
    EXPECT_TRUE(p.records->info.images[0].is_storage);
    // In the shuffled vector, component 0 takes data component 1 and component 1 takes data
    // component 0. The patterns for the operands match any value number, so changes in numbering
    // do not break the test.
    EXPECT_THAT(p.text, ::testing::ContainsRegex("CompositeShuffleF32x4 %[0-9]+, %[0-9]+, #1, #0, #2, #3"));
}

// For a 2D image the level follows x and y in the address registers, so it is read from v2. The
// v_mov_b32 makes that register the constant 3, which lets the level move out of the operation and
// into the image record.
TEST(ImagePatching, ConstantMipStoresOnDevicesWithoutLevelOperandsUseTheLevelsView) {
    KS_REQUIRE_ASSEMBLER();
    const Patched p = Patch("v_mov_b32 v2, 3\nimage_store_mip v4, v[0:3], s[0:7] dmask:0x1\n"
                            "s_endpgm\n",
                            ImageWords(kFormat32, kFloat, kType2D), 0, 0, false);
    ASSERT_TRUE(p.run().program.has_value());
    ASSERT_EQ(p.records->info.images.size(), 1u);
    EXPECT_EQ(p.records->info.images[0].storage_mip_kind, StorageMipKind::Constant);
    EXPECT_EQ(p.records->info.images[0].storage_mip_level, 3);
}

// An FMASK image never becomes a bound image here: loads yield a fixed sample map, size queries
// are answered from the T#, and stores are refused.
TEST(ImagePatching, FmaskReadsAndSizesAreConstants) {
    KS_REQUIRE_ASSEMBLER();
    const auto fmask = ImageWords(kFormatFmask, kUnorm, kType2D, 64, 32);
    const Patched read = Patch("image_load v[4:5], v[0:3], s[0:7] dmask:0x3\n"
                               "buffer_store_dwordx2 v[4:5], v0, s[8:11], 0 idxen\ns_endpgm\n",
                               fmask);
    ASSERT_TRUE(read.run().program.has_value());
    // Nothing may be bound, since the load was replaced by constants.
    EXPECT_EQ(read.records->info.images.size(), 0u);
    // The identity sample map 0x76543210, 0xFEDCBA98 reaches the store.
    EXPECT_THAT(read.text, HasSubstr("CompositeConstructU32x2 #1985229328, #4275878552"));
    const Patched size = Patch("image_get_resinfo v[4:5], v0, s[0:7] dmask:0x3\n"
                               "buffer_store_dwordx2 v[4:5], v0, s[8:11], 0 idxen\ns_endpgm\n",
                               fmask);
    ASSERT_TRUE(size.run().program.has_value());
    // 63 and 31 are the size fields as ImageWords packs them for 64 by 32, one less than the real
    // dimensions.
    EXPECT_THAT(size.text, HasSubstr("#63"));
    EXPECT_THAT(size.text, HasSubstr("#31"));
    EXPECT_EQ(size.records->info.sharp_locations.size(), 1u);
    const Patched store =
        Patch("image_store v4, v[0:3], s[0:7] dmask:0x1\ns_endpgm\n", fmask);
    // There is no constant to stand in for a write, so the whole shader is rejected.
    EXPECT_FALSE(store.run().program.has_value());
}

} // namespace image_cases
} // namespace Shader::Testing
