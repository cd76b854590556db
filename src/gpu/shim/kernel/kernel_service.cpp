#include "gpu/shim/kernel/kernel_service.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include <boost/system/error_code.hpp>

#include "gpu/common/thread.h"
#include "gpu/shim/log.h"

namespace Libraries::Kernel {
namespace {

struct ServiceState {
    boost::asio::io_context context;
    std::mutex request_mutex;
    std::condition_variable_any request_cv;
    unsigned pending_requests = 0; // guarded by request_mutex
    std::mutex thread_mutex;       // serialises start and stop
    std::jthread thread;
};

// Kept through process exit: detached code may still arm timers then.
ServiceState& State() {
    static ServiceState* state = new ServiceState;
    return *state;
}

void ServiceLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("ks:kernel_service");
    ServiceState& state = State();
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock{state.request_mutex};
            if (!state.request_cv.wait(lock, stop, [&] { return state.pending_requests != 0; })) {
                return;
            }
            // Taken before the run: a request that arrives during or after it
            // stays pending and brings the thread back for another run.
            state.pending_requests = 0;
        }
        state.context.restart();
        boost::system::error_code error;
        state.context.run(error);
        if (error) {
            LOG_CRITICAL(Lib_Kernel, "Kernel service stopped: {}", error.message());
            std::fflush(stdout);
            std::abort();
        }
    }
}

} // namespace

boost::asio::io_context& GetIoContext() {
    return State().context;
}

void StartKernelService() {
    ServiceState& state = State();
    std::scoped_lock lock{state.thread_mutex};
    if (state.thread.joinable()) {
        state.thread.request_stop();
        state.thread.join();
    }
    state.thread = std::jthread{ServiceLoop};
}

void StopKernelService() {
    ServiceState& state = State();
    std::scoped_lock lock{state.thread_mutex};
    if (state.thread.joinable()) {
        state.thread.request_stop();
        state.thread.join();
    }
}

void KernelSignalRequest() {
    ServiceState& state = State();
    {
        std::scoped_lock lock{state.request_mutex};
        ++state.pending_requests;
    }
    state.request_cv.notify_one();
}

} // namespace Libraries::Kernel
