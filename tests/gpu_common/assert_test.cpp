// Assertion and unreachable stops: the logged message, the breakpoint that
// ends the process, and the fault handlers removed on the way.
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process/child_process.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/signal_dispatch.h"
#include "platform/fault_dispatcher.h"

namespace {

using ::testing::HasSubstr;

// Passes only for 1. The expected logs name this function and its message, so renaming it or
// rewording the text means changing those patterns too.
int Fails(int value) {
    ASSERT_MSG(value == 1, "Invalid value {} of {}", value, "widget");
    return value;
}

// Nothing follows the unreachable stop, so for zero and negative values the function relies on the
// macro not to come back.
int NeverHere(int value) {
    if (value > 0) {
        return value;
    }
    UNREACHABLE_MSG("Invalid PM4 type {}", value);
}

// The scope switches failures from ending the process to throwing CheckFailed. The inner scope
// ends first and the later failure still throws, so closing one scope must not turn throwing off
// while another is alive.
TEST(AssertDeathTest, FailedChecksThrowTheirMessageWhileAScopeIsAlive) {
    {
        const Common::CheckFailureScope outer;
        {
            const Common::CheckFailureScope inner;
            EXPECT_THROW(NeverHere(0), Common::CheckFailed);
        }
        // Catches by hand instead of using EXPECT_THROW because the message text is checked as
        // well.
        try {
            Fails(2);
            ADD_FAILURE() << "the failed check did not throw";
        } catch (const Common::CheckFailed& failed) {
            EXPECT_STREQ(failed.what(), "Assertion Failed!\nInvalid value 2 of widget");
        }
    }
    EXPECT_FALSE(Common::CheckFailureScope::Active());
    // With both scopes gone the same call ends the process again. EXPECT_EXIT runs it in a child
    // process, so the signal does not reach the test itself.
    EXPECT_EXIT(Fails(2), ::testing::KilledBySignal(SIGTRAP), "Assertion Failed!");
}

TEST(AssertDeathTest, FailedCheckLogsAndStopsAtBreakpoint) {
    // The text is a regular expression: the brackets are escaped, and the line number is left open
    // so that edits above do not break it. The file name and the function name are fixed.
    EXPECT_EXIT(Fails(2), ::testing::KilledBySignal(SIGTRAP),
                "KS GPU \\[9\\] <Critical> assert_test\\.cpp:[0-9]+ Fails: Assertion Failed!\n"
                "Invalid value 2 of widget");
}

TEST(AssertDeathTest, BareCheckCarriesNoFurtherText) {
    // The failing expression sits directly in the test, so the function named is TestBody, which
    // the test macro generates. With no message, only an empty line follows the headline.
    EXPECT_EXIT(ASSERT(1 + 1 == 3), ::testing::KilledBySignal(SIGTRAP),
                "<Critical> assert_test\\.cpp:[0-9]+ TestBody: Assertion Failed!\n\n");
}

TEST(AssertDeathTest, UnreachableLogsAndStops) {
    EXPECT_EXIT(NeverHere(-3), ::testing::KilledBySignal(SIGTRAP),
                "KS GPU \\[9\\] <Critical> assert_test\\.cpp:[0-9]+ NeverHere: Unreachable code!\n"
                "Invalid PM4 type -3");
}

TEST(AssertDeathTest, DebugMessageForm) {
    // The braces must come out as they went in: this form takes finished text and does not treat
    // it as a format string.
    EXPECT_EXIT(assert_fail_debug_msg("plain text {}"), ::testing::KilledBySignal(SIGTRAP),
                "Assertion Failed!\nplain text \\{\\}");
}

TEST(AssertDeathTest, BoostErrorsEndTheProcess) {
    // Runs one of Boost's two throw_exception forms, with or without a source location. If either
    // really threw, the catch would leave with exit code 7 and the expectation of SIGABRT would
    // fail.
    const auto raise = [](bool with_location) {
        try {
            if (with_location) {
                boost::throw_exception(std::length_error{"full"}, BOOST_CURRENT_LOCATION);
            } else {
                boost::throw_exception(std::out_of_range{"index"});
            }
        } catch (...) {
            std::_Exit(7); // an error that unwinds instead of ending the process
        }
    };
    EXPECT_EXIT(raise(false), ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(raise(true), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(AssertDeathTest, PassingCheckDoesNothing) {
    // A check that holds lets the function go on to its return, so the value comes back.
    EXPECT_EQ(Fails(1), 1);
}

// A GPU-side fault handler that would swallow the breakpoint if it survived.
ks::platform::FaultResult SwallowBreakpoint(ks::platform::FaultContext& ctx, void*) {
    // Claims breakpoints only; other faults are passed on to whichever handler comes next.
    return ctx.code == ks::platform::FaultCode::Breakpoint ? ks::platform::FaultResult::Resume
                                                           : ks::platform::FaultResult::NotHandled;
}

TEST(AssertDeathTest, GpuFaultHandlersCannotSwallowTheStop) {
    // The handler would resume after the breakpoint, so the child would go on to exit with 0.
    // Being killed by SIGTRAP shows that the handler was removed before the breakpoint was hit.
    EXPECT_EXIT(
        {
            ks::platform::InstallFaultDispatcher();
            ks::platform::AddFaultHandler(SwallowBreakpoint, nullptr, ks::platform::kFaultPriorityGpu);
            Fails(0);
            std::exit(0); // reached only if the GPU handler survived the assertion
        },
        ::testing::KilledBySignal(SIGTRAP), "Assertion Failed!");
}

// Only its address matters: it tells apart the two registrations of the same handler function, so
// each can be removed by its own pair of function and context.
int g_gpu_band_tag = 0;

// Accepts whatever it is given, so a later dispatch that returns false shows that this handler is
// no longer registered.
bool AcceptEverything(void*, void*) {
    return true;
}
bool AcceptEverythingToo(void*) {
    return true;
}

// A "debugger" (a handler outside the GPU band) continues past the breakpoint:
// the assertion then returns, with the GPU side's handlers all gone.
TEST(AssertDeathTest, ContinuedAssertionLeavesNoGpuHandlers) {
    // The runtime handler resumes past the breakpoint, which lets assert_fail_impl return and the
    // child inspect what is left. Removing a handler reports whether it was still there: the GPU
    // one must be gone, the runtime one must remain. The child exits with 0 only if these two and
    // the emptied signal dispatch all hold, otherwise with 1.
    EXPECT_EXIT(
        {
            ks::platform::InstallFaultDispatcher();
            ks::platform::AddFaultHandler(SwallowBreakpoint, nullptr,
                                          ks::platform::kFaultPriorityRuntime);
            ks::platform::AddFaultHandler(SwallowBreakpoint, &g_gpu_band_tag,
                                          ks::platform::kFaultPriorityGpu);
            auto* dispatch = Core::SignalDispatch::Instance();
            dispatch->AddAccessViolationHandler(AcceptEverything, 0);
            dispatch->AddHandler(AcceptEverythingToo, 3);
            assert_fail_impl();
            const bool gpu_band_empty =
                !ks::platform::RemoveFaultHandler(SwallowBreakpoint, &g_gpu_band_tag);
            const bool runtime_kept = ks::platform::RemoveFaultHandler(SwallowBreakpoint, nullptr);
            const bool dispatch_empty = dispatch->HandlerCount() == 0 &&
                                        dispatch->AccessViolationHandlerCount() == 0 &&
                                        !dispatch->DispatchAccessViolation(nullptr, nullptr);
            std::exit(gpu_band_empty && runtime_kept && dispatch_empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The child half of the next test, which starts it by name. In an ordinary run it skips itself, as
// the failed check would end the whole test process.
TEST(AssertChild, SilencedAssertion) {
    if (!ks::test::IsChild()) {
        GTEST_SKIP() << "runs only as a child process";
    }
    Fails(5);
}

TEST(AssertThreshold, OffSilencesTheMessageButStillStops) {
    // The variable is set for a fresh process only, so the log level of this one is left alone.
    // The test name in the string must match the child test above.
    const auto child = ks::test::RunSelf("AssertChild.SilencedAssertion", {{"KS_GPU_LOG", "off"}});
    // Both halves are needed: the signal shows that the assertion was reached, so the absent
    // message is not just a check that did not run.
    EXPECT_EQ(child.signal, SIGTRAP);
    EXPECT_EQ(child.err.find("Assertion Failed!"), std::string::npos) << child.err;
}

} // namespace
