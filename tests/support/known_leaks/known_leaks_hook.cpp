// Hands the lists of known_leaks.h to the sanitizers. Linked into every test
// program as an object of its own (ks_add_test). The definitions are strong:
// the sanitizer runtimes carry weak empty defaults, and clang links its
// runtimes statically, where a weak definition of ours could lose to theirs.
#include "known_leaks/known_leaks.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return KS_TEST_KNOWN_LEAKS;
}
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return KS_TEST_KNOWN_RACES;
}
#endif
