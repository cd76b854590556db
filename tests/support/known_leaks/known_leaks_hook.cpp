// The leak checker's list for test programs that start SDL (audio, gamepads,
// video) without a kit that already carries the list.
#include "known_leaks/known_leaks.h"

#if defined(__SANITIZE_ADDRESS__)
KS_TEST_KNOWN_LEAKS_HOOK
#endif
