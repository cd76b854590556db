#include "platform/jump_buffer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern "C" [[noreturn]] void ks_longjmp_switch(KsJmpBuf* buf, int value);

extern "C" [[noreturn]] void ks_longjmp(KsJmpBuf* buf, int value) {
#if defined(__SANITIZE_ADDRESS__)
  // The frames being skipped leave their poisoned red zones behind.
  __asan_handle_no_return();
#endif
  ks_longjmp_switch(buf, value);
}
