// The timer an event entry owns: a steady timer on the kernel service's
// io_context. Private to the event queues (it brings in Asio).
#pragma once

#include <boost/asio/steady_timer.hpp>

#include "gpu/shim/kernel/kernel_service.h"

namespace Libraries::Kernel {

struct EqueueTimer {
    boost::asio::steady_timer timer{GetIoContext()};
};

} // namespace Libraries::Kernel
