// Register values a stage asks for against the device's limits: what fits is
// compiled, what exceeds fails the stage with the reason.
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/programs/stage_limits.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;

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
        const auto reason = Vulkan::ExceedsStageLimits(c.info, limits);
        if (c.reason == nullptr) {
            EXPECT_FALSE(reason.has_value()) << c.what << ": " << *reason;
        } else {
            EXPECT_EQ(reason.value_or("fits"), c.reason) << c.what;
        }
    }
    // Without known limits everything fits.
    EXPECT_FALSE(Vulkan::ExceedsStageLimits(compute(4096, 4096, 64), {}).has_value());
}

} // namespace
