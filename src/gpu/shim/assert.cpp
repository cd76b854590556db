#include "gpu/shim/assert.h"

#include <cstdlib>

#include <boost/throw_exception.hpp>

#include "gpu/shim/signal_dispatch.h"
#include "platform/fault_dispatcher.h"

void assert_fail_impl() {
    // From here on the GPU side handles no fault: the breakpoint below must
    // reach the runtime's crash report, not a handler of ours.
    Core::SignalDispatch::Instance()->ClearHandlers();
    ks::platform::ClearFaultHandlers(ks::platform::kFaultPriorityGpu,
                                     ks::platform::kFaultPriorityRecovery - 1);
    asm volatile("int3");
}

void unreachable_impl() {
    assert_fail_impl();
    std::abort();
}

void assert_fail_debug_msg(std::string_view message) {
    if (Common::Log::ShouldLog(Common::Log::Class::Debug, Common::Log::Level::Critical)) {
        Common::Log::Log(Common::Log::Class::Debug, Common::Log::Level::Critical, __FILE__,
                         __LINE__, __func__, "Assertion Failed!\n{}", message);
    }
    assert_fail_impl();
}

#ifdef BOOST_NO_EXCEPTIONS
namespace boost {
// Boost's error hooks end the process: the GPU side does not unwind through Boost.
void throw_exception(const std::exception&) {
    std::abort();
}
void throw_exception(const std::exception&, const boost::source_location&) {
    std::abort();
}
} // namespace boost
#endif
