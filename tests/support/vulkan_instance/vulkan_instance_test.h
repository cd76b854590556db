#pragma once

// The Vulkan back end's instance for tests: one Vulkan::Instance per test
// program, created on the bench's device (lavapipe unless the caller chose a
// driver) with validation on. A test is skipped when there is no device and
// fails on every validation message (an error, or a warning of the layer's
// checks) raised while it ran. Fixtures that cannot derive from
// VulkanInstanceTest hold a ValidationWatch instead.

#include <string>

#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"

namespace ks::test {

/// The process-wide instance, created on first use; null with *why_not set
/// when there is no device.
Vulkan::Instance* SharedVulkanInstance(std::string* why_not);

/// Turns on the validation layer's synchronization checks (hazards become
/// validation errors). Takes effect only when called before the shared
/// instance is first made: call it from a static initialiser of the test.
void RequestSynchronizationValidation();

/// Destroys the shared instance (everything made from it must be gone).
void ReleaseSharedVulkanInstance();

/// Fails the running test on each validation message the runtime's debug
/// messenger hears after Start.
class ValidationWatch {
public:
    /// Messages from here on belong to the running test.
    void Start();
    /// Adds a failure (with the last message's text) when messages came since
    /// Start, then starts over.
    void ExpectNone(const char* when = "during the test");

private:
    std::uint64_t messages_before_ = 0;
};

class VulkanInstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Vulkan::Instance& Vk() {
        return *instance_;
    }

private:
    Vulkan::Instance* instance_ = nullptr;
    ValidationWatch validation_;
};

} // namespace ks::test
