// Vertex inputs of a fetching vertex stage: without dynamic vertex input the
// key carries each attribute's format (so a V# of another format needs
// another pipeline), with it the formats stay zero; more than 32 attributes
// cannot be drawn; V#s take the typed load's formats and its byte offset;
// both description forms give each attribute its own binding and divisor;
// a vertex stage's stored record keeps its fetch description, checked field
// by field when read back.
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_records.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/vertex_inputs.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Gcn::VertexAttribute;
using Vulkan::GraphicsPipelineKey;

// Word 3 of a V#: the number format starts at bit 12 and the data format at bit 15, so this value
// is 0x7000 | 0x20000 = 0x27000.
constexpr u32 kFloat32 = (7u << 12) | (4u << 15);      // Float, Format32
constexpr u32 kUnorm8888 = (0u << 12) | (10u << 15);   // Unorm, Format8_8_8_8
constexpr u32 kFloat32x4 = (7u << 12) | (14u << 15);   // Float, Format32_32_32_32
// As sgpr_base this value says the V# itself lies in user data, at dword_offset. A small sgpr_base
// instead names the user data pair that points to a table of V#s.
constexpr u8 kInUserData = 104;

// With both formats left at 0 the attribute has no typed format of its own and takes the one in
// its V#. The component count is fixed at 4 because the record decoder refuses an attribute with
// none.
VertexAttribute Attribute(u8 sgpr_base, u8 dword_offset, u8 instance_data = 0,
                          u8 inst_offset = 0, u8 data_format = 0, u8 num_format = 0) {
    VertexAttribute a{};
    a.num_elements = 4;
    a.sgpr_base = sgpr_base;
    a.dword_offset = dword_offset;
    a.instance_data = instance_data;
    a.inst_offset = inst_offset;
    a.data_format = data_format;
    a.num_format = num_format;
    return a;
}

/// A vertex stage whose attribute i reads the V# at user data 4 + 4i.
class FetchingStages : public Vulkan::StageSource {
public:
    // The stage info keeps looking at user_data rather than at a copy: the tests write to the
    // array after construction and expect the next lookup to see the new words.
    FetchingStages() : vertex{HwStage::Vertex, SwStage::Vertex, 0x70, 0, user_data} {}
    // The results are fixed per stage, so between two lookups the programs stay the same and a
    // second pipeline can only come from the vertex inputs.
    std::optional<u64> Resolve(HwStage, SwStage sw, Shader::Backend::Bindings&,
                               std::string*) override {
        return sw == SwStage::Vertex ? 0x70 : 0xF0;
    }
    const Shader::Info* StageInfo(SwStage sw) const override {
        return sw == SwStage::Vertex ? &vertex : nullptr;
    }
    // No real module is needed, because the builder in VertexKeyTest only stores the key.
    VkShaderModule StageModule(SwStage) const override {
        return VK_NULL_HANDLE;
    }
    // The fixture's builder compares this address with the one in its slots, so the description
    // has to be handed through by pointer.
    const Shader::Gcn::FetchShaderData* VertexFetch() const override {
        return &fetch;
    }
    // Number format 4 is passed every time but has an effect only when typed_format is not 0.
    void Attributes(u32 count, u8 typed_format = 0) {
        fetch.attributes.clear();
        for (u32 i = 0; i < count; ++i) {
            // The offsets go 4, 8, 12 and then back to 4. A V# takes four words, so the one at 12
            // ends at word 15, the last word of the array; this lets 33 attributes share three V#s
            // without reading past the end.
            fetch.attributes.push_back(Attribute(kInUserData, static_cast<u8>(4 + 4 * (i % 3)), 0,
                                                 0, typed_format, 4));
        }
    }

    // Attribute 0 reads words 4 to 7, so element 7 is word 3 of its V#, the word with the formats.
    // The tests change an attribute's format by writing that element.
    std::array<u32, 16> user_data{};
    Shader::Info vertex;
    Shader::Gcn::FetchShaderData fetch;
};

// Stands for a pipeline: it keeps the key it was built from, so that tests can examine the key and
// tell pipelines apart by address.
struct Built {
    GraphicsPipelineKey key;
};

class VertexKeyTest : public ::testing::Test {
protected:
    VertexKeyTest() {
        regs[0x2C48] = 0x20; // vertex program; no fragment program
    }
    // The lookup works on the fixture's own stages, so later changes to them are seen by the next
    // Get. Its builder also captures the fixture and counts into the shared builds member, which
    // therefore adds up over all lookups a test makes; the lookup must not outlive the fixture.
    Vulkan::GraphicsLookup<Built> Lookup(bool dynamic) {
        return {{.vertex_input_dynamic = dynamic}, stages,
                [this](const GraphicsPipelineKey& key, u64, const Vulkan::StageSlots& slots) {
                    ++builds;
                    EXPECT_EQ(slots.vertex_fetch, &stages.fetch);
                    return std::make_unique<Built>(Built{key});
                }};
    }
    AmdGpu::Regs regs{};
    FetchingStages stages;
    u32 builds = 0;
};

TEST_F(VertexKeyTest, StaticInputsPutTheFormatsInTheKey) {
    struct Case {
        const char* name;
        bool dynamic;
        u32 word3;
        u8 typed_format;
        std::array<u32, 2> formats;
    };
    // In the third row the V# says 8_8_8_8 unorm, but typed format 14 together with the number
    // format 4 from Attributes gives four 32-bit unsigned integers.
    const Case cases[] = {
        {"32-bit float", false, kFloat32, 0, {VK_FORMAT_R32_SFLOAT, 0}},
        {"8_8_8_8 unorm", false, kUnorm8888, 0, {VK_FORMAT_R8G8B8A8_UNORM, 0}},
        {"the typed load's format wins", false, kUnorm8888, 14,
         {VK_FORMAT_R32G32B32A32_UINT, 0}},
        {"dynamic input: no formats", true, kUnorm8888, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stages.user_data[7] = c.word3;
        stages.Attributes(1, c.typed_format);
        // A new lookup for each case starts with no pipelines, so Get has to build one and the key
        // belongs to this case.
        auto lookup = Lookup(c.dynamic);
        const Built* built = lookup.Get({}, regs, 1, 0);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->key.vertex_formats[0], c.formats[0]);
        // There is only one attribute, so the second slot must stay 0 whatever the first holds.
        EXPECT_EQ(built->key.vertex_formats[1], c.formats[1]);
    }
}

TEST_F(VertexKeyTest, AnotherVertexFormatIsAnotherPipeline) {
    stages.Attributes(1);
    stages.user_data[7] = kFloat32;
    auto lookup = Lookup(false);
    const Built* first = lookup.Get({}, regs, 1, 0);
    stages.user_data[7] = kFloat32x4;
    // Only the format word differs from the first call, so the second build comes from the format
    // in the key.
    const Built* second = lookup.Get({}, regs, 2, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(builds, 2u);
    stages.user_data[7] = kFloat32;
    // Going back to the first format must find the first pipeline again: a changed format adds a
    // pipeline and does not replace the old one.
    EXPECT_EQ(lookup.Get({}, regs, 3, 0), first);

    // With dynamic input both formats share one pipeline.
    auto dynamic = Lookup(true);
    const Built* shared = dynamic.Get({}, regs, 1, 0);
    stages.user_data[7] = kFloat32x4;
    EXPECT_EQ(dynamic.Get({}, regs, 2, 0), shared);
}

TEST_F(VertexKeyTest, MoreThan32AttributesCannotBeDrawn) {
    stages.Attributes(33);
    auto lookup = Lookup(false);
    EXPECT_EQ(lookup.Get({}, regs, 1, 0), nullptr);
    // The refusal comes before the builder runs, so no pipeline is made for a key that could not
    // hold all the attributes.
    EXPECT_EQ(builds, 0u);
    // 32 is the largest count that works. The same lookup is used, which shows that the earlier
    // refusal does not stick.
    stages.Attributes(32);
    EXPECT_NE(lookup.Get({}, regs, 2, 0), nullptr);
}

TEST(VertexInputs, VSharpsTakeTheLoadsFormatAndOffset) {
    std::array<u32, 16> user_data{};
    // Base 0xFF'FFFF'FFF0 (top of the 40 bits), stride 16, 4 records, float32.
    user_data[4] = 0xFFFFFFF0;
    // Word 1 holds the top 8 bits of the address in its low byte and the stride from bit 16.
    user_data[5] = 0xFF | (16u << 16);
    user_data[6] = 4;
    user_data[7] = kFloat32;
    const Shader::Info info{HwStage::Vertex, SwStage::Vertex, 1, 0, user_data};
    // The base is 16 bytes below 2^40, so adding 0x20 gives 2^40 + 0x10, and 0x10 is left after
    // cutting to 40 bits.
    VertexAttribute attribute = Attribute(kInUserData, 4, 0, /*inst_offset=*/0x20);
    AmdGpu::Buffer vsharp = Vulkan::ReadVertexBuffer(attribute, info, nullptr);
    EXPECT_EQ(vsharp.BaseAddress(), 0x10u); // wraps within 40 bits
    // The stride shares word 1 with the top of the address, so this also shows that the wrapped
    // sum does not spill into it.
    EXPECT_EQ(vsharp.Stride(), 16u);
    EXPECT_EQ(Vulkan::VertexFormatOf(vsharp), vk::Format::eR32Sfloat);

    // A data format other than 0 makes the attribute's own pair win over the V#'s float32. The
    // number format cannot serve as that signal, because 0 is a real one: unorm.
    attribute.data_format = 10;
    attribute.num_format = 0;
    EXPECT_EQ(Vulkan::VertexFormatOf(Vulkan::ReadVertexBuffer(attribute, info, nullptr)),
              vk::Format::eR8G8B8A8Unorm);

    // A table through user data 0-1 with no memory to read it from: the null V#.
    attribute = Attribute(0, 0);
    vsharp = Vulkan::ReadVertexBuffer(attribute, info, nullptr);
    EXPECT_EQ(vsharp, AmdGpu::Buffer::Null());
    // Its missing format reads as four floats rather than an invalid format.
    EXPECT_EQ(Vulkan::VertexFormatOf(vsharp), vk::Format::eR32G32B32A32Sfloat);
}

TEST(VertexInputs, EachAttributeHasItsOwnBindingAndDivisor) {
    Shader::Gcn::FetchShaderData fetch;
    std::vector<AmdGpu::Buffer> vsharps;
    // Selectors: per vertex, step rate 0, step rate 1, another value.
    for (const u8 selector : {0, 1, 2, 3}) {
        // The offset is irrelevant here, since FillVertexInputs gets the V#s in a list, matched to
        // the attributes by position.
        fetch.attributes.push_back(Attribute(kInUserData, 0, selector));
        AmdGpu::Buffer v{};
        // Strides of 8, 16, 24 and 32 differ, so a V# paired with the wrong binding would show up
        // below.
        v.SetStride(8u * (selector + 1));
        v.words[3] = kFloat32;
        vsharps.push_back(v);
    }
    Vulkan::VertexInputs<Vulkan::VertexInput1> one;
    // Selector 1 takes rate 0 and gets divisor 3. Selector 2 takes rate 1, which is 0 here, and
    // gets 1. Selector 3 uses neither rate and gets 1.
    ASSERT_TRUE(Vulkan::FillVertexInputs(fetch, vsharps, /*rate 0*/ 3, /*rate 1*/ 0, one));
    ASSERT_EQ(one.bindings.size(), 4u);
    ASSERT_EQ(one.divisors.size(), 3u); // instance-rate bindings only
    // Binding 0 is per vertex and has no entry, so an index into this list is not a binding
    // number: entry 0 describes binding 1.
    EXPECT_EQ(one.divisors[0].binding, 1u);
    EXPECT_EQ(one.divisors[0].divisor, 3u);
    EXPECT_EQ(one.divisors[1].divisor, 1u); // step rate 0 counts as 1
    EXPECT_EQ(one.divisors[2].divisor, 1u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(one.attributes[i].location, i);
        EXPECT_EQ(one.attributes[i].binding, i);
        EXPECT_EQ(one.attributes[i].format, VK_FORMAT_R32_SFLOAT);
        EXPECT_EQ(one.bindings[i].stride, 8u * (i + 1));
        EXPECT_EQ(one.bindings[i].inputRate,
                  i == 0 ? VK_VERTEX_INPUT_RATE_VERTEX : VK_VERTEX_INPUT_RATE_INSTANCE);
    }

    Vulkan::VertexInputs<Vulkan::VertexInput2> two;
    ASSERT_TRUE(Vulkan::FillVertexInputs(fetch, vsharps, 3, 0, two));
    // In this form the divisor is a field of each binding, so the separate list stays empty and
    // even the per-vertex binding carries a value, 1.
    EXPECT_TRUE(two.divisors.empty());
    EXPECT_EQ(two.bindings[0].divisor, 1u);
    EXPECT_EQ(two.bindings[1].divisor, 3u);

    // A V# list that does not match the attributes is refused whole.
    vsharps.pop_back();
    Vulkan::VertexInputs<Vulkan::VertexInput2> refused;
    EXPECT_FALSE(Vulkan::FillVertexInputs(fetch, vsharps, 1, 1, refused));
    // The output must not hold the three attributes that did have a V#; a caller never sees a
    // partly filled result.
    EXPECT_TRUE(refused.bindings.empty());
}

// A program and a specialization that agree with each other: has_fetch_shader matches has_fetch,
// and there are as many vs_attribs as fetch attributes. The decoder refuses a record that breaks
// either rule, so tests start here and change one thing.
struct StoredVertexStage {
    StoredVertexStage() : info{HwStage::Vertex, SwStage::Vertex, 0x70, 0, {}} {
        info.has_fetch_shader = true;
        spec.runtime_info = Shader::RuntimeInfo{SwStage::Vertex, HwStage::Vertex};
        spec.has_fetch = true;
        spec.fetch.size = 0x40;
        // Only the vertex offset register is set. The instance one keeps its default, which has to
        // come back as NO_REGISTER.
        spec.fetch.vertex_offset_sgpr = 2;
        spec.fetch.attributes.push_back(Attribute(kInUserData, 4, 1));
        // This attribute goes through a table and fills the offset and typed format fields that
        // the first leaves at 0, so between them a dropped field would be noticed.
        spec.fetch.attributes.push_back(Attribute(0, 8, 0, 0x10, 14, 7));
        spec.vs_attribs.resize(2);
        spec.vs_attribs[0].step_rate = 3;
    }
    Shader::Info info;
    Shader::StageSpecialization spec;
};

TEST(StoredFetchData, VertexStagesKeepTheirFetchDescription) {
    const StoredVertexStage stored;
    const std::vector<u8> bytes = Vulkan::EncodeShaderMeta(stored.info, stored.spec, 0x70, 0);
    // Decodes into a fresh info and specialization, so whatever the tests find there came from the
    // record.
    const auto decode = [](std::span<const u8> record, std::string* why) {
        Shader::Info info{HwStage::Vertex, SwStage::Vertex, 0, 0, {}};
        Shader::StageSpecialization spec;
        u64 permutation = 0;
        const bool ok = Vulkan::DecodeShaderMeta(record, info, spec, permutation, why);
        return std::pair{ok, spec};
    };
    std::string why;
    const auto [ok, spec] = decode(bytes, &why);
    ASSERT_TRUE(ok) << why;
    EXPECT_TRUE(spec.has_fetch);
    EXPECT_EQ(spec.fetch.size, 0x40u);
    EXPECT_EQ(spec.fetch.vertex_offset_sgpr, 2);
    EXPECT_EQ(spec.fetch.instance_offset_sgpr, Shader::Gcn::FetchShaderData::NO_REGISTER);
    ASSERT_EQ(spec.fetch.attributes.size(), 2u);
    EXPECT_EQ(spec.fetch.attributes[0], stored.spec.fetch.attributes[0]);
    EXPECT_EQ(spec.fetch.attributes[1], stored.spec.fetch.attributes[1]);
    EXPECT_EQ(spec.vs_attribs[0].step_rate, 3);

    // The fetch block follows the start bindings, the run-time copy and the
    // presence string: marker, size (4), two registers, count, attributes.
    const size_t fetch = 24 + 8 + sizeof(Shader::RuntimeInfo) + 8 + 128;
    // The terms are marker (8), size (4), registers (2) and count (8). The size is therefore at
    // fetch + 8, the vertex register at fetch + 12, the count at fetch + 14 and the first
    // attribute at fetch + 22.
    const size_t attribute0 = fetch + 8 + 4 + 2 + 8;
    struct Edit {
        const char* what;
        size_t offset;
        // The low width bytes of this value are copied into the record, which relies on a
        // little-endian host.
        u64 value;
        size_t width;
        const char* reason;
    };
    // Attributes take 8 bytes each, so attribute0 + 8 + 6 lies in the second one and attribute0 +
    // 16 is the count that follows both. A table pointer needs two user data words; starting at 15
    // it would need word 16, one past the end.
    const Edit edits[] = {
        {"no code size", fetch + 8, 0, 4, "damaged fetch-shader data"},
        {"vertex offset past the user data", fetch + 12, 200, 1, "damaged fetch-shader data"},
        {"33 attributes", fetch + 14, 33, 8, "damaged fetch-shader data"},
        {"no components", attribute0 + 1, 0, 1, "damaged fetch-shader data"},
        {"table past the user data", attribute0 + 2, 15, 1, "damaged fetch-shader data"},
        {"typed format past 4 bits", attribute0 + 8 + 6, 16, 1, "damaged fetch-shader data"},
        {"attribute records of another count", attribute0 + 16, 1, 8,
         "damaged vertex attributes"},
    };
    for (const Edit& edit : edits) {
        // Each edit works on its own copy, so the reason reported belongs to that one change.
        std::vector<u8> damaged = bytes;
        std::memcpy(damaged.data() + edit.offset, &edit.value, edit.width);
        std::string reason;
        EXPECT_FALSE(decode(damaged, &reason).first) << edit.what;
        EXPECT_EQ(reason, edit.reason) << edit.what;
    }

    // Fetch data for a program that calls no fetch subroutine describe another program.
    StoredVertexStage other;
    // The specialization still claims a fetch description. The record is well formed and only its
    // two halves disagree, hence a different message from the damaged ones.
    other.info.has_fetch_shader = false;
    EXPECT_FALSE(decode(Vulkan::EncodeShaderMeta(other.info, other.spec, 0x70, 0), &why).first);
    EXPECT_EQ(why, "specialization does not describe the program");
}

} // namespace
