// Dynamic-rendering passes and the dynamic-state commit, read back as the
// exact command sequence recorded on the test device.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/video_core/renderer_vulkan/vk_instance.h"
#include "gpu/video_core/renderer_vulkan/vk_scheduler.h"
#include "vk_recorder/vk_recorder.h"
#include "vulkan_instance/vulkan_instance_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Vulkan::DynamicState;
using Vulkan::RenderState;

// The number is turned into a handle without any view behind it. That is enough for the equality
// table, which compares handles and records nothing; a state holding such views must not reach a
// command buffer, which is why the device tests ask for TwoTargets(false).
VkImageView FakeView(uint64_t value) {
    return reinterpret_cast<VkImageView>(value);
}

/// Two colour targets and a depth target; the device tests pass null views
/// (attachments the pass ignores), the equality table real-looking ones.
RenderState TwoTargets(bool with_views = true) {
    RenderState state{};
    state.width = 64;
    state.height = 32;
    state.num_layers = 1;
    state.num_color_attachments = 2;
    if (with_views) {
        state.color_attachments[0].image_view = FakeView(0x10);
        state.color_attachments[1].image_view = FakeView(0x20);
        state.depth_attachment.image_view = FakeView(0x30);
    }
    // The depth and stencil values fill just the first 8 of the 16 bytes of the clear value. The
    // other 8 stay zero from the initialisation of the state, and one row of the equality table
    // changes exactly those to show that they are compared as well.
    state.depth_attachment.clear_value.depthStencil = {0.5f, 3};
    state.has_depth_attachment = 1;
    return state;
}

TEST(RenderStateEquality, ComparesOnlyWhatThePassUses) {
    struct Case {
        const char* what;
        std::function<void(RenderState&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"unchanged", [](RenderState&) {}, true},
        {"colour entry past the count",
         [](RenderState& s) {
             // The count is 2, so entries 2 and 7 lie past the used ones. They may hold leftovers
             // from an earlier pass, and a comparison that looked at them would restart a pass
             // that has not changed.
             s.color_attachments[2].image_view = FakeView(0x99);
             s.color_attachments[7].clear = 1;
         },
         true},
        {"last 8 bytes of the depth clear value",
         [](RenderState& s) {
             s.depth_attachment.clear_value.color.uint32[3] = 1;
         },
         false},
        {"last bytes of a used colour clear value",
         [](RenderState& s) {
             s.color_attachments[1].clear_value.color.uint32[3] = 1;
         },
         false},
        {"clear flag of a used colour entry",
         [](RenderState& s) {
             s.color_attachments[0].clear = 1;
         },
         false},
        {"stencil load op",
         [](RenderState& s) {
             // No stencil attachment is set in this state, and the load op still has to make the
             // two states differ: the comparison does not leave the field out when the attachment
             // is missing.
             s.stencil_load_op = 1;
         },
         false},
        {"layer count",
         [](RenderState& s) {
             s.num_layers = 2;
         },
         false},
        {"colour count",
         [](RenderState& s) {
             s.num_color_attachments = 1;
         },
         false},
    };
    for (const Case& c : cases) {
        // Each row starts from a new state and is compared with another new one, so the change of
        // one row cannot leak into the next. The "unchanged" row is the control, showing that two
        // separately built states are equal.
        RenderState changed = TwoTargets();
        c.change(changed);
        EXPECT_EQ(changed == TwoTargets(), c.equal) << c.what;
    }
}

class RenderingTest : public ks::test::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // A skip in the base SetUp returns from that function alone and not from this one. Without
        // the check a scheduler would be built on an instance that does not exist.
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Vulkan::Scheduler>(Vk());
    }
    void TearDown() override {
        // TearDown also runs after a skip, when no scheduler was made. Otherwise the recorded work
        // is finished first, and the scheduler goes before the base TearDown, because it was built
        // on the instance that the base class looks after.
        if (scheduler) {
            EXPECT_TRUE(scheduler->Finish());
            scheduler.reset();
        }
        VulkanInstanceTest::TearDown();
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
};

TEST_F(RenderingTest, EqualPassesBeginOnce) {
    ks::test::VkRecorder recorder{{"vkCmdBeginRendering", "vkCmdEndRendering"}};
    scheduler->BeginRendering(TwoTargets(false));
    scheduler->BeginRendering(TwoTargets(false));
    // One begin is recorded for two equal calls, so the second found its pass already active. The
    // zeros are load ops: the clear flags were never set, and 0 is VK_ATTACHMENT_LOAD_OP_LOAD. The
    // counters below agree, with two calls and one restart.
    EXPECT_THAT(
        recorder.Take(),
        ElementsAre("vkCmdBeginRendering(area=64x32 layers=1 colors=[0 0] depth=0 stencil=-)"));
    const auto& stats = scheduler->GetRenderPassStats();
    EXPECT_EQ(stats.calls, 2u);
    EXPECT_EQ(stats.restarts, 1u);
    EXPECT_EQ(stats.interrupted, 1u);

    // A changed pass ends the active one first.
    RenderState cleared = TwoTargets(false);
    // The clear flag is the single difference from the active pass. It is enough to end that pass
    // and begin a new one, whose second colour load op is now 1, VK_ATTACHMENT_LOAD_OP_CLEAR.
    cleared.color_attachments[1].clear = 1;
    scheduler->BeginRendering(cleared);
    EXPECT_THAT(
        recorder.Take(),
        ElementsAre("vkCmdEndRendering()",
                    "vkCmdBeginRendering(area=64x32 layers=1 colors=[0 1] depth=0 stencil=-)"));

    scheduler->EndRendering();
    // The second call finds no active pass and must record nothing, since Vulkan does not allow
    // vkCmdEndRendering outside a pass. That lets callers end rendering without asking first.
    scheduler->EndRendering();
    EXPECT_THAT(recorder.Take(), ElementsAre("vkCmdEndRendering()"));
    EXPECT_FALSE(scheduler->IsRendering());
}

TEST_F(RenderingTest, StencilOnlyPass) {
    ks::test::VkRecorder recorder{"vkCmdBeginRendering"};
    // The colour count and the depth flag stay 0, which the recorder prints as an empty list and a
    // dash. The stencil load op is printed as 1, the value of VK_ATTACHMENT_LOAD_OP_CLEAR, so it
    // reached the command without help from a depth attachment.
    RenderState state{};
    state.width = 16;
    state.height = 16;
    state.num_layers = 1;
    state.has_stencil_attachment = 1;
    state.stencil_load_op = static_cast<u8>(VK_ATTACHMENT_LOAD_OP_CLEAR);
    scheduler->BeginRendering(state);
    EXPECT_THAT(
        recorder.Take(),
        ElementsAre("vkCmdBeginRendering(area=16x16 layers=1 colors=[] depth=- stencil=1)"));
}

TEST_F(RenderingTest, SubmissionEndsThePass) {
    scheduler->BeginRendering(TwoTargets(false));
    // A command buffer cannot be ended inside a rendering pass, so the flush has to close the pass
    // itself. The caller begins a new one in the next session.
    scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    EXPECT_FALSE(scheduler->IsRendering());
}

class DynamicStateCommitTest : public RenderingTest {
protected:
    void SetUp() override {
        RenderingTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        recorder = std::make_unique<ks::test::VkRecorder>(
            std::initializer_list<const char*>{"vkCmdSetViewportWithCount",
                                               "vkCmdSetScissorWithCount",
                                               "vkCmdSetDepthTestEnable",
                                               "vkCmdSetDepthWriteEnable",
                                               "vkCmdSetDepthCompareOp",
                                               "vkCmdSetDepthBoundsTestEnable",
                                               "vkCmdSetDepthBounds",
                                               "vkCmdSetDepthBiasEnable",
                                               "vkCmdSetDepthBias",
                                               "vkCmdSetStencilTestEnable",
                                               "vkCmdSetStencilOp",
                                               "vkCmdSetStencilReference",
                                               "vkCmdSetStencilWriteMask",
                                               "vkCmdSetStencilCompareMask",
                                               "vkCmdSetPrimitiveRestartEnable",
                                               "vkCmdSetRasterizerDiscardEnable",
                                               "vkCmdSetCullMode",
                                               "vkCmdSetFrontFace",
                                               "vkCmdSetBlendConstants",
                                               "vkCmdSetColorWriteMaskEXT",
                                               "vkCmdSetLineWidth",
                                               "vkCmdSetAttachmentFeedbackLoopEnableEXT"});
        // What the device lacks is claimed and dropped.
        if (!Vk().IsDepthBoundsSupported()) {
            // With the command dropped, the tests can claim full support in `support` and still
            // run on a device that lacks the feature. The recorder notes the call for the
            // comparison but does not pass it on.
            recorder->Drop("vkCmdSetDepthBoundsTestEnable");
            recorder->Drop("vkCmdSetDepthBounds");
        }
        if (!Vk().IsDynamicColorWriteMaskEnabled()) {
            recorder->Drop("vkCmdSetColorWriteMaskEXT");
        }
        if (!Vk().IsAttachmentFeedbackLoopLayoutSupported()) {
            recorder->Drop("vkCmdSetAttachmentFeedbackLoopEnableEXT");
        }
    }
    void TearDown() override {
        // The recorder goes before the scheduler, so that the Finish in the base TearDown runs
        // without it.
        recorder.reset();
        RenderingTest::TearDown();
    }

    /// Values every command accepts without extra device features.
    static void MakeValid(DynamicState& state) {
        const VkViewport viewport{0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, {64, 64}};
        state.SetViewports(&viewport, 1);
        state.SetScissors(&scissor, 1);
        state.SetLineWidth(1.0f);
        state.SetColorWriteMasks({0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf, 0xf});
    }

    void Commit(DynamicState& state) {
        // The state is committed with the `support` of the fixture and not with what the device
        // reports, so a test can play a device with or without a feature. The commands go into the
        // buffer that the scheduler has open, hence nothing needs to be submitted to read them
        // back.
        state.Commit(support, scheduler->CommandBuffer());
    }

    Vulkan::DynamicStateSupport support{true, true, true};
    std::unique_ptr<ks::test::VkRecorder> recorder;
};

TEST_F(DynamicStateCommitTest, WritesOnlyChangedStatesWhoseConditionsHold) {
    struct Step {
        std::function<void(DynamicState&)> change;
        std::vector<std::string> commands;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"depth compare op waits for the depth test",
         {{[](DynamicState& s) {
               // The change is remembered but not written while the depth test is off. Turning the
               // test on in the next step writes the enable and the op that was held back, where 1
               // is VK_COMPARE_OP_LESS. Setting the same op again in the third step is no change,
               // so no command follows.
               s.SetDepthCompareOp(VK_COMPARE_OP_LESS);
           },
           {}},
          {[](DynamicState& s) {
               s.SetDepthTestEnabled(true);
           },
           {"vkCmdSetDepthTestEnable(1)", "vkCmdSetDepthCompareOp(1)"}},
          {[](DynamicState& s) {
               s.SetDepthCompareOp(VK_COMPARE_OP_LESS);
           },
           {}}}},
        {"depth bias waits for its enable",
         {{[](DynamicState& s) {
               s.SetDepthBias(1.5f, 0.0f, 2.0f);
           },
           {}},
          {[](DynamicState& s) {
               s.SetDepthBiasEnabled(true);
           },
           {"vkCmdSetDepthBiasEnable(1)", "vkCmdSetDepthBias(1.5, 0, 2)"}}}},
        {"depth bounds wait for their test",
         {{[](DynamicState& s) {
               s.SetDepthBounds(0.25f, 0.75f);
           },
           {}},
          {[](DynamicState& s) {
               s.SetDepthBoundsTestEnabled(true);
           },
           {"vkCmdSetDepthBoundsTestEnable(1)", "vkCmdSetDepthBounds(0.25, 0.75)"}}}},
        {"stencil faces merge when both changed to one value",
         {{[](DynamicState& s) {
               s.SetStencilReferences(7, 7);
           },
           {}},
          {[](DynamicState& s) {
               // All four stencil states come out here and not just the reference: the full commit
               // before the steps left them pending because the stencil test was off. The first
               // argument is the face mask, 1 for front and 2 for back, so 3 means that one
               // command serves both faces.
               s.SetStencilTestEnabled(true);
           },
           {"vkCmdSetStencilTestEnable(1)", "vkCmdSetStencilOp(3, 0, 0, 0, 0)",
            "vkCmdSetStencilReference(3, 7)", "vkCmdSetStencilWriteMask(3, 0)",
            "vkCmdSetStencilCompareMask(3, 0)"}},
          {[](DynamicState& s) {
               s.SetStencilReferences(8, 9);
           },
           {"vkCmdSetStencilReference(1, 8)", "vkCmdSetStencilReference(2, 9)"}},
          {[](DynamicState& s) {
               // Both faces now want 9, yet the back face already has it from the step before.
               // Just the front face changed, from 8 to 9, so the command carries mask 1. Equal
               // values are merged into mask 3 only if both faces have to be written.
               s.SetStencilReferences(9, 9);
           },
           {"vkCmdSetStencilReference(1, 9)"}},
          {[](DynamicState& s) {
               s.SetStencilWriteMasks(0xff, 0x0f);
               s.SetStencilCompareMasks(0x3, 0x3);
               // The op is set last but written first: the commands follow the order of Commit and
               // not that of the setters. The two faces differ in their last value, 4 against 5,
               // which splits the ops in two. The compare masks are equal and both new, so they
               // share one command.
               s.SetStencilOps({1, 2, 3, 4}, {1, 2, 3, 5});
           },
           {"vkCmdSetStencilOp(1, 1, 2, 3, 4)", "vkCmdSetStencilOp(2, 1, 2, 3, 5)",
            "vkCmdSetStencilWriteMask(1, 255)", "vkCmdSetStencilWriteMask(2, 15)",
            "vkCmdSetStencilCompareMask(3, 3)"}}}},
        {"states without conditions",
         {{[](DynamicState& s) {
               s.SetCullMode(VK_CULL_MODE_BACK_BIT);
               s.SetFrontFace(VK_FRONT_FACE_CLOCKWISE);
               s.SetBlendConstants({0.5f, 0.25f, 0.0f, 1.0f});
               // Primitive restart is set last here and still expected first, again because Commit
               // has an order of its own. None of these four states waits for an enable, so all
               // are written at once.
               s.SetPrimitiveRestartEnabled(true);
           },
           {"vkCmdSetPrimitiveRestartEnable(1)", "vkCmdSetCullMode(2)", "vkCmdSetFrontFace(1)",
            "vkCmdSetBlendConstants(0.5 0.25 0 1)"}},
          {[](DynamicState& s) {
               s.SetCullMode(VK_CULL_MODE_BACK_BIT);
           },
           {}}}},
        {"feedback loop aspects",
         {{[](DynamicState& s) {
               s.SetAttachmentFeedbackLoopEnabled(VK_IMAGE_ASPECT_COLOR_BIT);
           },
           {"vkCmdSetAttachmentFeedbackLoopEnableEXT(1)"}}}},
    };
    for (const Case& c : cases) {
        DynamicState state;
        MakeValid(state);
        // The first commit writes whatever may be written and Take throws the record away, so each
        // step sees its own changes. What stays pending after it are the states whose test or
        // enable is still off. The steps of a case share one state and build on each other.
        state.MarkAllDirty();
        Commit(state);
        recorder->Take();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].change(state);
            Commit(state);
            EXPECT_THAT(recorder->Take(), ElementsAreArray(c.steps[i].commands))
                << c.what << ", step " << i;
        }
    }
}

TEST_F(DynamicStateCommitTest, MissingDeviceStatesAreSkippedOrKept) {
    support = {
        .depth_bounds = false, .dynamic_color_write_mask = false, .dynamic_feedback_loop = false};
    DynamicState state;
    MakeValid(state);
    state.MarkAllDirty();
    Commit(state);
    recorder->Take();
    // The masks were due in this commit and could not be written, which counts as one skip. The
    // changed masks further down make the count 2. So the counter goes up with each commit that
    // had masks to write, and not once per device.
    EXPECT_EQ(state.color_write_mask_skips, 1u);

    state.SetColorWriteMasks({0x1, 0, 0, 0, 0, 0, 0, 0});
    state.SetDepthBoundsTestEnabled(true);
    state.SetDepthBounds(0.0f, 0.5f);
    state.SetAttachmentFeedbackLoopEnabled(VK_IMAGE_ASPECT_COLOR_BIT);
    Commit(state);
    EXPECT_THAT(recorder->Take(), IsEmpty());
    EXPECT_EQ(state.color_write_mask_skips, 2u);
    // Depth bounds and masks are lowered without a command; the feedback
    // loop waits for a device that has it.
    using Vulkan::DynamicFlag;
    EXPECT_FALSE(state.IsDirty(DynamicFlag::DepthBoundsTestEnable));
    EXPECT_FALSE(state.IsDirty(DynamicFlag::DepthBounds));
    EXPECT_FALSE(state.IsDirty(DynamicFlag::ColorWriteMasks));
    EXPECT_TRUE(state.IsDirty(DynamicFlag::AttachmentFeedbackLoop));
}

TEST_F(DynamicStateCommitTest, SubmissionWritesEveryStateAgain) {
    // This is the state of the scheduler and not a local one, since a flush has to reach it. It
    // needs no MarkAllDirty because a new state begins with everything pending; the four enables
    // are on so that the states depending on them are written as well.
    DynamicState& state = scheduler->GetDynamicState();
    MakeValid(state);
    state.SetDepthTestEnabled(true);
    state.SetDepthBiasEnabled(true);
    state.SetDepthBoundsTestEnabled(true);
    state.SetStencilTestEnabled(true);
    Commit(state);
    const std::vector<std::string> first = recorder->Take();
    // That is one command for each of the 22 names the recorder was given. Both stencil faces hold
    // equal values, so each stencil state needs a single command. A state added to Commit changes
    // this number and also needs its command in the recorder's list.
    EXPECT_EQ(first.size(), 22u);
    Commit(state);
    EXPECT_THAT(recorder->Take(), IsEmpty());

    const u64 epoch = state.epoch;
    scheduler->Flush(Vulkan::Scheduler::FlushReason::SubmitDone);
    EXPECT_EQ(state.epoch, epoch + 1);
    Commit(state);
    // A new command buffer takes over no dynamic state from the one before it, so the whole set
    // has to be written again. The same values are expected in the same order although no setter
    // was called in between.
    EXPECT_THAT(recorder->Take(), ElementsAreArray(first));
}

} // namespace
