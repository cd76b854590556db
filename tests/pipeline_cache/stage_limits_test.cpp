// Register values a stage asks for against the device's limits: what fits is
// compiled, what exceeds fails the stage with the reason.
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/programs/stage_limits.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;

// Feeds tables of shader register values to ExceedsStageLimits and compares the returned reason
// word for word; no value means that the stage fits. The first test takes compute, geometry and
// hull stages at, below and above fixed limits, with a default profile. The second varies the
// profile's subgroup size, because a compute group may also have to fit as a single row. No device
// is needed, since the limits are plain numbers filled in by each test.
TEST(StageLimits, ValuesBeyondTheDeviceFailTheStage) {
    Vulkan::StageLimits limits;
    limits.max_workgroup_size = {1024, 1024, 64};
    limits.max_workgroup_invocations = 1024;
    limits.max_shared_memory = 32768;
    limits.max_geometry_output_vertices = 256;
    limits.max_geometry_invocations = 32;
    limits.max_patch_control_points = 32;

    const auto compute = [](u32 x, u32 y, u32 z, u32 shared = 0) {
        Shader::RuntimeInfo info{SwStage::Compute, HwStage::Compute};
        info.cs.workgroup_size = {x, y, z};
        info.cs.shared_memory_size = shared;
        return info;
    };
    const auto geometry = [](u32 vertices, u32 invocations) {
        Shader::RuntimeInfo info{SwStage::Geometry, HwStage::Geometry};
        info.gs.output_vertices = vertices;
        info.gs.num_invocations = invocations;
        return info;
    };
    const auto hull = [](u8 input, u8 output) {
        Shader::RuntimeInfo info{SwStage::TessellationControl, HwStage::Hull};
        info.hs_info.num_input_cp = input;
        info.hs_info.num_output_cp = output;
        return info;
    };
    // Limits are inclusive: 1024x1x1 and 256 vertices with 32 invocations fit exactly. The axes
    // and their product are checked separately, so 64x32x1 fails with 2048 invocations although
    // each axis is within bounds. A zero axis gets its own reason, as a product of 0 would
    // otherwise pass the upper limits. For hull stages either the input or the output count can
    // exceed.
    const struct {
        const char* what;
        Shader::RuntimeInfo info;
        const char* reason; // null: fits
    } cases[] = {
        {"64x1x1", compute(64, 1, 1), nullptr},
        {"1024x1x1", compute(1024, 1, 1), nullptr},
        {"2048x1x1", compute(2048, 1, 1),
         "workgroup size 2048x1x1 exceeds the device's 1024x1024x64 (1024 invocations)"},
        {"1x1x65", compute(1, 1, 65),
         "workgroup size 1x1x65 exceeds the device's 1024x1024x64 (1024 invocations)"},
        {"64x32x1: too many invocations", compute(64, 32, 1),
         "workgroup size 64x32x1 exceeds the device's 1024x1024x64 (1024 invocations)"},
        {"64x0x1: no invocations", compute(64, 0, 1), "workgroup size 64x0x1 is empty"},
        {"0x1x1: no invocations", compute(0, 1, 1), "workgroup size 0x1x1 is empty"},
        {"64 KiB of shared memory", compute(64, 1, 1, 65536),
         "65536 bytes of shared memory exceed the device's 32768"},
        {"256 vertices, 32 invocations", geometry(256, 32), nullptr},
        {"1024 vertices", geometry(1024, 1), "1024 geometry output vertices exceed the device's 256"},
        {"64 invocations", geometry(4, 64), "64 geometry invocations exceed the device's 32"},
        {"32 control points", hull(3, 32), nullptr},
        {"33 output control points", hull(3, 33), "33 control points exceed the device's 32"},
        {"40 input control points", hull(40, 3), "40 control points exceed the device's 32"},
    };
    for (const auto& c : cases) {
        const auto reason = Vulkan::ExceedsStageLimits(c.info, {}, limits);
        if (c.reason == nullptr) {
            // The message is only evaluated when the expectation fails, and then a reason exists
            // to be read.
            EXPECT_FALSE(reason.has_value()) << c.what << ": " << *reason;
        } else {
            // An unexpected fit is shown as the word fits instead of reading an empty optional.
            EXPECT_EQ(reason.value_or("fits"), c.reason) << c.what;
        }
    }
    // Without known limits everything fits.
    EXPECT_FALSE(Vulkan::ExceedsStageLimits(compute(4096, 4096, 64), {}, {}).has_value());
}

// A 2D or 3D group whose rows leave the host's subgroups short runs as one
// row of all its invocations (workgroup_layout.h): that row must fit the
// device's width, which Vulkan only promises to be 128, as well as the
// guest's shape. Limits as small as that promise.
TEST(StageLimits, TheHostsOneRowLayoutMustFitTheDeviceToo) {
    Vulkan::StageLimits limits;
    // The height and the invocation count allow 256 while the width stops at 128. So 1x200x1
    // passes as the guest wrote it, and only its single row of 200 is too wide.
    limits.max_workgroup_size = {128, 256, 64};
    limits.max_workgroup_invocations = 256;
    const auto compute = [](u32 x, u32 y, u32 z) {
        Shader::RuntimeInfo info{SwStage::Compute, HwStage::Compute};
        info.cs.workgroup_size = {x, y, z};
        return info;
    };
    // With subgroups of 8, a width of 16 divides evenly and the rows stay. A width of 12 leaves 4
    // over, so 12x8 becomes a row of 96, which fits, and 12x12 a row of 144, which does not. With
    // subgroups of 4, 12 divides evenly and 12x12 fits again. The guest's own shape is judged
    // first: 12x24 has 288 invocations and gets the plain message, not the one about the row.
    const struct {
        const char* what;
        Shader::RuntimeInfo info;
        u32 subgroup; ///< the host's subgroup size; 0: unknown
        const char* reason; // null: fits
    } cases[] = {
        {"16x8: rows of whole subgroups", compute(16, 8, 1), 8, nullptr},
        {"128x1x1: one row already", compute(128, 1, 1), 8, nullptr},
        {"8x32: rows of whole subgroups, narrow and tall", compute(8, 32, 1), 8, nullptr},
        {"12x8: one row of 96", compute(12, 8, 1), 8, nullptr},
        {"4x4x8: one row of 128", compute(4, 4, 8), 8, nullptr},
        {"12x12: one row of 144", compute(12, 12, 1), 8,
         "workgroup size 12x12x1 runs on the host as one row of 144, which exceeds the "
         "device's 128x256x64"},
        {"1x200: a column, one row of 200", compute(1, 200, 1), 8,
         "workgroup size 1x200x1 runs on the host as one row of 200, which exceeds the "
         "device's 128x256x64"},
        {"4x4x16: one row of 256", compute(4, 4, 16), 8,
         "workgroup size 4x4x16 runs on the host as one row of 256, which exceeds the "
         "device's 128x256x64"},
        {"12x12 on 64-lane subgroups: rows as they are", compute(12, 12, 1), 64, nullptr},
        {"12x12 on 4-lane subgroups: rows of whole subgroups", compute(12, 12, 1), 4, nullptr},
        {"12x12 where the subgroup size is unknown", compute(12, 12, 1), 0, nullptr},
        {"256x1x1: the guest's shape exceeds", compute(256, 1, 1), 8,
         "workgroup size 256x1x1 exceeds the device's 128x256x64 (256 invocations)"},
        {"12x24: too many invocations in either shape", compute(12, 24, 1), 8,
         "workgroup size 12x24x1 exceeds the device's 128x256x64 (256 invocations)"},
    };
    for (const auto& c : cases) {
        Shader::Profile profile;
        // Only the subgroup size matters to these rows; the rest of the profile keeps its
        // defaults.
        profile.subgroup_size = c.subgroup;
        const auto reason = Vulkan::ExceedsStageLimits(c.info, profile, limits);
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << c.what << ": " << *reason;
        } else {
            EXPECT_EQ(reason.value_or("fits"), c.reason) << c.what;
        }
    }
}

} // namespace
