#pragma once

// The GoogleTest fixture of GPU tests. One device serves the whole test
// program; a test is skipped, with the reason, when no Vulkan device exists,
// and fails on every validation message raised while it ran.

#include <gtest/gtest.h>

#include "gpu_device.h"

namespace ks::test {

/// The process-wide device, created on first use; null with *why_not set
/// when there is none.
GpuDevice* SharedGpuDevice(std::string* why_not);

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    GpuDevice& Gpu() {
        return *gpu_;
    }

private:
    GpuDevice* gpu_ = nullptr;
};

} // namespace ks::test
