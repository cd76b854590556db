// The interrupt controller: persistent and one-shot handlers, their order,
// and the id checks.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "gpu/common/irq_controller.h"
#include "gpu/common/singleton.h"

namespace {

using Platform::InterruptId;
using ::testing::ElementsAre;

// One signal uses up a single one-shot handler, the oldest for that id. Two are waiting here, so
// the first signal runs only one of them and the third finds none.
TEST(IrqController, OneShotHandlersRunOnePerSignalInRegistrationOrder) {
    Platform::IrqController irq;
    std::vector<std::string> log;
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId) { log.push_back("first"); });
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId) { log.push_back("second"); });
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_THAT(log, ElementsAre("first"));
    irq.Signal(InterruptId::GfxFlip);
    irq.Signal(InterruptId::GfxFlip); // nothing left
    EXPECT_THAT(log, ElementsAre("first", "second"));
}

TEST(IrqController, PersistentBeforeOneShotAndUntilUnregistered) {
    Platform::IrqController irq;
    std::vector<std::string> log;
    // An owner is known by its address alone; the values of these integers do not matter.
    int owner_a = 0;
    int owner_b = 0;
    irq.Register(InterruptId::GfxEop, [&](InterruptId id) { log.push_back("a" + std::to_string(static_cast<u32>(id))); },
                 &owner_a);
    // Registered between the two persistent handlers, yet expected last: persistent handlers run
    // first whatever the order of registration. The "a64" in the log also shows that a handler
    // receives the number of the signaled id.
    irq.RegisterOnce(InterruptId::GfxEop, [&](InterruptId) { log.push_back("once"); });
    irq.Register(InterruptId::GfxEop, [&](InterruptId) { log.push_back("b"); }, &owner_b);
    irq.Signal(InterruptId::GfxEop);
    EXPECT_THAT(log, ElementsAre("a64", "b", "once"));
    log.clear();
    irq.Unregister(InterruptId::GfxEop, &owner_a);
    // This address was never registered as an owner. The call must neither fail nor remove the
    // handler of owner_b.
    irq.Unregister(InterruptId::GfxEop, &log); // unknown owner: ignored
    irq.Signal(InterruptId::GfxEop);
    EXPECT_THAT(log, ElementsAre("b"));
}

TEST(IrqController, IdsAreIndependent) {
    Platform::IrqController irq;
    int idle = 0;
    int owner = 0;
    irq.Register(InterruptId::GpuIdle, [&](InterruptId) { ++idle; }, &owner);
    // The same owner on another id is allowed.
    irq.Register(static_cast<InterruptId>(0), [&](InterruptId) { idle += 10; }, &owner);
    irq.Signal(static_cast<InterruptId>(5)); // nobody registered: nothing happens
    irq.Signal(InterruptId::GpuIdle);
    EXPECT_EQ(idle, 1);
    irq.Signal(static_cast<InterruptId>(0));
    EXPECT_EQ(idle, 11);
}

TEST(IrqController, HandlerMaySignalAnotherId) {
    Platform::IrqController irq;
    int owner = 0;
    int idle = 0;
    irq.Register(InterruptId::GpuIdle, [&](InterruptId) { ++idle; }, &owner);
    // The inner signal is sent while the outer one is still being delivered. One plain lock held
    // for all ids during the handler call would hang here.
    irq.RegisterOnce(InterruptId::GfxEop, [&](InterruptId) { irq.Signal(InterruptId::GpuIdle); });
    irq.Signal(InterruptId::GfxEop);
    EXPECT_EQ(idle, 1);
}

TEST(IrqControllerDeathTest, InvalidIdsAndDuplicateOwners) {
    struct Case {
        // Each call is stored as a function, so nothing happens until the child process of the
        // death test runs it.
        std::function<void(Platform::IrqController&)> call;
        const char* message;
    };
    int owner = 0;
    // One above 64, the highest valid id, so the range check is tested right at its edge.
    const auto bad = static_cast<InterruptId>(65);
    const Case cases[] = {
        {[&](auto& irq) { irq.Register(bad, [](InterruptId) {}, &owner); }, "Invalid IRQ number"},
        {[&](auto& irq) { irq.RegisterOnce(bad, [](InterruptId) {}); }, "Invalid IRQ number"},
        {[&](auto& irq) { irq.Unregister(bad, &owner); }, "Invalid IRQ number"},
        {[&](auto& irq) { irq.Signal(bad); }, "Unexpected IRQ signaled"},
        {[&](auto& irq) {
             // The first registration is valid. The second has the same id and the same owner, and
             // that pair may exist only once.
             irq.Register(InterruptId::GfxEop, [](InterruptId) {}, &owner);
             irq.Register(InterruptId::GfxEop, [](InterruptId) {}, &owner);
         },
         "The handler is already registered!"},
    };
    for (const auto& c : cases) {
        // The block runs in a child process, so the trap ends only that child and the loop goes
        // on. The controller is made inside the block, which gives each case a fresh one.
        EXPECT_EXIT(
            {
                Platform::IrqController irq;
                c.call(irq);
            },
            ::testing::KilledBySignal(SIGTRAP), std::string("Assertion Failed!\n") + c.message);
    }
    // 64 is valid.
    Platform::IrqController irq;
    irq.Register(InterruptId::GfxEop, [](InterruptId) {}, &owner);
    irq.Signal(InterruptId::GfxEop);
}

TEST(IrqController, ProcessWideInstance) {
    auto* a = Common::Singleton<Platform::IrqController>::Instance();
    EXPECT_EQ(a, Common::Singleton<Platform::IrqController>::Instance());
}

// Runs in a fresh process: an exit handler registered before the controller
// exists runs after the exit-time destructors, as late as a thread that still
// signals at exit could.
TEST(IrqControllerChild, SignalsAfterExitDestructors) {
    // In a normal run the test skips itself, because it ends the whole process on purpose.
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs as a child of SurvivesProcessExit";
    }
    // Static, so that both lambdas reach it without a capture. A plain bool has no destructor and
    // can still be read late in the exit.
    static bool handled = false;
    // Exit handlers run in reverse order of registration. This one must be registered before
    // Instance() creates the controller below, so that it runs after any destructor registered
    // along with it.
    std::atexit([] {
        auto* irq = Common::Singleton<Platform::IrqController>::Existing();
        if (irq == nullptr) {
            std::_Exit(3);
        }
        irq->Signal(InterruptId::GpuIdle);
        // Ends the process from inside the exit handler, so this code replaces the 5 passed to
        // std::exit. The parent would see 5 only if this handler never got to run.
        std::_Exit(handled ? 0 : 4);
    });
    Common::Singleton<Platform::IrqController>::Instance()->Register(
        InterruptId::GpuIdle, [](InterruptId) { handled = true; }, &handled);
    std::exit(5);
}

TEST(IrqController, SurvivesProcessExit) {
    const auto child = ks::test::RunSelf("IrqControllerChild.SignalsAfterExitDestructors");
    // A crash while signaling would show up as a signal and not as an exit code, so it is checked
    // first.
    EXPECT_EQ(child.signal, 0) << child.err;
    EXPECT_EQ(child.exit_code, 0) << "3: destroyed at exit; 4: its handler was lost";
}

} // namespace
