// The thread and mutex import tables: whole keys only, and reachable through
// the registry once installed.
#include <gtest/gtest.h>

#include <string>

#include "runtime/kernel/guest_mutex.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/library_install.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

// Checks how an import key leads to a host function, first in the thread and mutex tables and then
// through the runtime's registry. A key is the NID computed from a symbol name with a code suffix
// such as "#p#J" appended. The first test calls each table's resolver directly and compares the
// returned address with that of the expected function, or with null for a key the table must
// refuse. The second installs the tables and asks the registry for one function from each.
std::string Key(const char* symbol, const char* codes) { return ks::compute_nid(symbol) + codes; }

TEST(ImportTables, WholeKeysSelectTheHostFunction) {
    struct Case {
        void* (*resolve)(const char*);
        const char* symbol;
        const char* codes;
        void* expected;
    };
    // The refused rows each change one thing in a key that works elsewhere in the list: the
    // suffix, its presence, or the table asked. A resolver that matched on the NID alone would
    // pass the positive rows and fail these.
    const Case cases[] = {
        {runtime_thread_resolve, "scePthreadCreate", "#p#J", reinterpret_cast<void*>(&thread_create)},
        {runtime_thread_resolve, "pthread_create", "#I#J", reinterpret_cast<void*>(&posix_create)},
        {runtime_thread_resolve, "pthread_exit", "#I#J", reinterpret_cast<void*>(&thread_exit)},
        {runtime_thread_resolve, "__error", "#p#J", reinterpret_cast<void*>(&thread_errno_location)},
        {runtime_thread_resolve, "scePthreadAttrSetguardsize", "#p#J", reinterpret_cast<void*>(&attr_set_guardsize)},
        {runtime_thread_resolve, "scePthreadCreate", "#I#J", nullptr},  // wrong codes
        {runtime_thread_resolve, "scePthreadCreate", "", nullptr},      // NID alone
        {runtime_thread_resolve, "scePthreadMutexLock", "#p#J", nullptr},
        {runtime_mutex_resolve, "scePthreadMutexLock", "#p#J", reinterpret_cast<void*>(&mutex_lock)},
        {runtime_mutex_resolve, "pthread_mutex_lock", "#I#J", reinterpret_cast<void*>(&posix_mutex_lock)},
        {runtime_mutex_resolve, "pthread_cond_timedwait", "#I#J", reinterpret_cast<void*>(&posix_cond_timedwait)},
        {runtime_mutex_resolve, "scePthreadMutexattrSetprotocol", "#p#J", reinterpret_cast<void*>(&mutexattr_setprotocol)},
        {runtime_mutex_resolve, "pthread_mutex_lock", "#p#J", nullptr},
    };
    // The string built by Key lives until the end of the full expression, so the pointer from
    // c_str() is valid during the call but must not be kept.
    for (const Case& c : cases)
        EXPECT_EQ(c.resolve(Key(c.symbol, c.codes).c_str()), c.expected) << c.symbol << c.codes;
    EXPECT_EQ(runtime_thread_resolve(nullptr), nullptr);
}

TEST(ImportTables, InstalledInTheRegistryChain) {
    // Both calls come before the first lookup, because runtime_resolve is expected to find the
    // functions only after installation.
    runtime_start(1);  // resolution on
    runtime_kernel_install();
    EXPECT_EQ(runtime_resolve(Key("scePthreadJoin", "#p#J").c_str(), false),
              reinterpret_cast<void*>(&thread_join));
    EXPECT_EQ(runtime_resolve(Key("scePthreadCondSignal", "#p#J").c_str(), false),
              reinterpret_cast<void*>(&cond_signal));
}

}  // namespace
}  // namespace dovo4::runtime
