// SDL's gamepad start-up opens a D-Bus connection whose buffers libdbus keeps
// past the end of the process; the leak checker cannot trace them.
#include "known_leaks/known_leaks.h"

#if defined(__SANITIZE_ADDRESS__)
KS_TEST_KNOWN_LEAKS_HOOK
#endif
