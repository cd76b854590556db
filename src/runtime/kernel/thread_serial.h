// A number for the calling host thread that no other thread of the process
// has had or will have: what the runtime's holder records compare. A thread's
// address-based handles (pthread_self, a thread-local's address) are given
// again to the next thread the host makes, so a thread that exits holding a
// lock would pass it on to a stranger.
#pragma once

#include <cstdint>

namespace dovo4::runtime {

uint64_t host_thread_serial();

}  // namespace dovo4::runtime
