// The GPU library's kernel service thread "ks:kernel_service": one Asio
// io_context on which the event queues arm their timers.
//
//   boost::asio::steady_timer timer{Libraries::Kernel::GetIoContext()};
//   timer.expires_after(delay);
//   timer.async_wait(handler);
//   Libraries::Kernel::KernelSignalRequest();  // after every arm
//
// The thread sleeps until a request arrives, then runs the context until it
// has no work left. Requests are taken before each run, so a timer armed
// while a run ends is never lost: its request causes another run.
#pragma once

#include <boost/asio/io_context.hpp>

namespace Libraries::Kernel {

/// The service context (created on first use, lives for the process).
boost::asio::io_context& GetIoContext();

/// Starts the service thread; a running one is stopped and joined first.
void StartKernelService();
/// Stops and joins the service thread (nothing when none runs).
void StopKernelService();
/// Wakes the service thread to run the context; call after arming a timer.
void KernelSignalRequest();

} // namespace Libraries::Kernel
