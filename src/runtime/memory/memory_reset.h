// Puts the memory emulation back to a freshly reserved address space: every
// guest region and direct allocation gone, the pool zeroed, hooks removed,
// counters cleared. For test programs that run many cases in one process.
#pragma once

namespace dovo4::runtime::memory {
void reset_memory_state();
}
