/*
 * Checks when two shader variants may stand in for each other. Descriptors are packed into a
 * 16-word user-data array, Build turns an Info and that array into a signed StageSpecialization,
 * and the results are compared by content and by signature. The later tests skip that path and
 * compare RuntimeInfo records directly through SameHwInfo and HashRuntimeInfo. The records under
 * comparison are derived from a common base, so a failure points at the field that was changed.
 */
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/programs/runtime_info_compare.h"
#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"
#include "program_fixture.h"

namespace ks::test {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using Shader::Testing::BufferFields;
using Shader::Testing::ImageFields;
using Shader::Testing::PackBuffer;
using Shader::Testing::PackImage;

/// One program with a user-data buffer at word 0 and, optionally, an image
/// at word 4 (not declared as an array) or a formatted buffer.
struct SpecCase {
    const char* name;
    std::array<u32, 16> first;
    std::array<u32, 16> second;
    // Has no effect when with_image is set, because the buffer is then not added.
    bool formatted = false;
    bool with_image = false;
    // Expected result for Matches and for signature equality alike. It has no default, so a row
    // that left it out would quietly expect false.
    bool equal;
};

// The array is taken by value, so words outside the descriptor keep what the caller passed, or
// zero. There is no range check: at plus the descriptor's length must stay within 16. An
// eight-word image at 4 fills words 4 to 11.
template <typename T>
std::array<u32, 16> UserData(const T& descriptor, u32 at = 0, std::array<u32, 16> data = {}) {
    for (size_t i = 0; i < descriptor.words.size(); ++i) {
        data[at + i] = descriptor.words[i];
    }
    return data;
}

// Leaves info holding the new user data, so one Info can be built repeatedly with different
// descriptors. The flat buffer is refreshed after the assignment and before Rebuild, and the
// signature is computed last, from the rebuilt specialization. A failed Rebuild is only recorded,
// since ASSERT macros cannot be used in a function that returns a value.
Shader::StageSpecialization Build(Shader::Info& info, const std::array<u32, 16>& user_data,
                                  Shader::Backend::Bindings bindings = {}) {
    info.user_data = user_data;
    info.RefreshFlatBuf();
    Shader::StageSpecialization spec;
    const Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Compute};
    EXPECT_TRUE(spec.Rebuild(info, runtime, bindings));
    spec.ComputeSig();
    return spec;
}

// Numbers eight consecutive words, so first = 4 gives indices 4 to 11, the same words that
// UserData fills when called with at = 4.
Shader::ImageResource UserDataImage(u16 first) {
    Shader::ImageResource image;
    image.sharp.kind = Shader::SharpFetchKind::Direct;
    for (u16 i = 0; i < 8; ++i) {
        image.sharp.indices[i] = static_cast<u16>(first + i);
    }
    return image;
}

TEST(StageSpecialization, DescriptorPairsCompareAsTheirCodeNeeds) {
    const auto buf = [](BufferFields f) { return UserData(PackBuffer(f)); };
    const BufferFields present{.base = 0x1000, .stride = 16, .num_records = 4};
    BufferFields absent = present;
    // A record count of zero is what makes a buffer absent here; base and stride stay set.
    absent.num_records = 0;
    BufferFields absent_other_stride = absent;
    absent_other_stride.stride = 32;
    BufferFields other_stride = present;
    other_stride.stride = 32;
    BufferFields float_fmt = present;
    float_fmt.dfmt = DataFormat::Format32;
    float_fmt.nfmt = NumberFormat::Float;
    // Differs from float_fmt in the number format alone. The same pair is used in two rows, where
    // only the formatted flag decides whether it matches.
    BufferFields uint_fmt = float_fmt;
    uint_fmt.nfmt = NumberFormat::Uint;
    const auto img = [](u32 type) {
        return UserData(PackImage(ImageFields{.base = 0x10000, .type = type}), 4);
    };

    // Present against absent is listed in both orders because the loop calls Matches in one
    // direction only.
    const SpecCase cases[] = {
        {"absent buffers ignore the stride", buf(absent), buf(absent_other_stride), false, false,
         true},
        {"present strides differ", buf(present), buf(other_stride), false, false, false},
        {"present against absent", buf(present), buf(absent), false, false, false},
        {"absent against present", buf(absent), buf(present), false, false, false},
        {"unformatted buffers ignore formats", buf(float_fmt), buf(uint_fmt), false, false, true},
        {"formatted buffers compare formats", buf(float_fmt), buf(uint_fmt), true, false, false},
        {"2D array without is_array is plain 2D", img(13), img(9), false, true, true},
        {"2D against 3D", img(10), img(9), false, true, false},
    };
    for (const SpecCase& c : cases) {
        // A fresh Info for each row keeps the resource added for one case out of the next.
        Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, 0x77, 0, {}};
        if (c.with_image) {
            ASSERT_TRUE(info.images.push_back(UserDataImage(4)));
        } else {
            ASSERT_TRUE(info.buffers.push_back(UserDataBuffer(0, c.formatted)));
        }
        const auto a = Build(info, c.first);
        // This refills the same info, so a must carry its own record of the first descriptors. If
        // both sides read them through info, the unequal rows would compare as equal.
        const auto b = Build(info, c.second);
        EXPECT_EQ(a.Matches(b), c.equal) << c.name;
        // Equal records sign equally; the unequal pairs do not.
        EXPECT_EQ(a.signature == b.signature, c.equal) << c.name;
    }
}

TEST(StageSpecialization, SignatureIsStableAndStartBindingsMatterOnlyWithResources) {
    Shader::Info bare{Shader::HwStage::Compute, Shader::SwStage::Compute, 0x77, 0, {}};
    const std::array<u32, 16> data{};
    const auto a = Build(bare, data, {.unified = 0, .user_data = 0});
    // With no resources to number, starting at 3 and 1 instead of 0 and 0 must change neither the
    // match nor the signature.
    const auto b = Build(bare, data, {.unified = 3, .user_data = 1});
    EXPECT_TRUE(a.Matches(b));
    EXPECT_EQ(a.signature, b.signature);

    Shader::Info with_buffer{Shader::HwStage::Compute, Shader::SwStage::Compute, 0x77, 0, {}};
    ASSERT_TRUE(with_buffer.buffers.push_back(UserDataBuffer(0)));
    const auto d = UserData(PackBuffer({.base = 0x1000, .stride = 4, .num_records = 1}));
    const auto c = Build(with_buffer, d, {.unified = 0, .user_data = 0});
    const auto e = Build(with_buffer, d, {.unified = 3, .user_data = 1});
    // Both builds use the same descriptor words, so only the start bindings can tell them apart.
    EXPECT_FALSE(c.Matches(e));
    // Builds once more after e, with default bindings. The signature must come out as for explicit
    // zeros and must not depend on the builds in between.
    EXPECT_EQ(c.signature, Build(with_buffer, d).signature);
}

// The comparison has a direction: the wanted record comes first and the compiled one second. A
// module compiled for 1024 serves a request for 512, but not one for 2048.
TEST(RuntimeInfoCompare, LargerSharedMemoryNeedsItsOwnModule) {
    Shader::RuntimeInfo compiled{Shader::SwStage::Compute, Shader::HwStage::Compute};
    compiled.cs.shared_memory_size = 1024;
    compiled.cs.workgroup_size = {64, 1, 1};
    Shader::RuntimeInfo wanted = compiled;
    for (const auto& [size, shares] :
         std::vector<std::pair<u32, bool>>{{512, true}, {1024, true}, {2048, false}}) {
        wanted.cs.shared_memory_size = size;
        EXPECT_EQ(Vulkan::SameHwInfo(wanted, compiled), shares) << size;
    }
}

// Every field of the compute entry state changes the prologue: a record
// that differs in one of them is not served by the other's module.
TEST(RuntimeInfoCompare, ComputeEntryStateNeedsItsOwnModule) {
    // The enable flags keep their defaults here. The rows rely on those being off, since setting a
    // flag that was already on would leave the records equal.
    Shader::RuntimeInfo compiled{Shader::SwStage::Compute, Shader::HwStage::Compute};
    compiled.cs.workgroup_size = {64, 2, 1};
    const std::pair<const char*, std::function<void(Shader::HwComputeRuntimeInfo&)>> fields[] = {
        {"TGID_Y_EN", [](auto& cs) { cs.tgid_enable[1] = true; }},
        {"TG_SIZE_EN", [](auto& cs) { cs.tg_size_enable = true; }},
        {"SCRATCH_EN", [](auto& cs) { cs.scratch_enable = true; }},
        {"workgroup size", [](auto& cs) { cs.workgroup_size[1] = 3; }},
    };
    for (const auto& [name, change] : fields) {
        // Copied anew for each row so that the changes do not add up.
        Shader::RuntimeInfo wanted = compiled;
        change(wanted.cs);
        EXPECT_FALSE(Vulkan::SameHwInfo(wanted, compiled)) << name;
        EXPECT_NE(Vulkan::HashRuntimeInfo(wanted), Vulkan::HashRuntimeInfo(compiled)) << name;
    }
}

TEST(RuntimeInfoCompare, FragmentInputCountIsClampedToTheInputTable) {
    Shader::RuntimeInfo a{Shader::SwStage::Fragment, Shader::HwStage::Fragment};
    a.fs.num_inputs = 63; // the register field's maximum
    Shader::RuntimeInfo b = a;
    EXPECT_TRUE(Vulkan::SameHwInfo(a, b));
    // Entry 31 has to be among those compared, so the clamp on a count of 63 must not cut the
    // table off before it.
    b.fs.inputs[31] = 5;
    EXPECT_FALSE(Vulkan::SameHwInfo(a, b));
    // The input table is part of the hashed fragment part.
    EXPECT_NE(Vulkan::HashRuntimeInfo(a), Vulkan::HashRuntimeInfo(b));
}

} // namespace
} // namespace ks::test
