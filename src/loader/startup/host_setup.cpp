#include "loader/startup/host_setup.h"

#include <cstdio>
#include <unistd.h>
#include <xmmintrin.h>

#include "platform/fault_dispatcher.h"

namespace ks {

void SetGuestFloatingPointState() {
  _mm_setcsr(kGuestMxcsr);
  const unsigned short cw = kGuestFpuControl;
  __asm__ volatile("fldcw %0" : : "m"(cw));
}

size_t PrepareHostProcess() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  SetGuestFloatingPointState();
  // A console program on Linux already has its terminal, and the kernel's
  // timers are fine-grained without a timer-period request. The main
  // thread's stack grows on demand; the game itself runs on its own stack.
  const long page = sysconf(_SC_PAGESIZE);
  platform::InstallFaultDispatcher();
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace ks
