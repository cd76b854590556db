/* The hostile-pointer title: every pointer-taking import of the CPU-side
 * libraries called with pointers a careless or broken game hands over: null,
 * unmapped (0x1000), read-only (the title's own code) and kernel-range
 * (0xFFFF800000001000) ones. A null pointer gets the code the library names
 * for a missing argument; the others get the library's bad-address code. The
 * runtime must answer every call without a crash.
 *
 * It leaves through libc's exit: 0 when every check passed, else
 * (line << 8) | 1 with the source line of the first failed check (the
 * runtime prints the whole value, the process exit status is 1). */
#include "guest_abi.h"

#include "console_calls.h"

void _start(const unsigned long* arguments, void (*process_finalizer)(void));

/* The hostile pointers. Out pointers are also tried read-only. */
#define UNMAPPED ((void*)0x1000ul)
/* A canonical address in the upper half of the x86-64 space: bits 47 to 63 are all set. An
   ordinary program's access to it ends in a fault, so a library has to refuse it before following
   it. */
#define KERNEL_RANGE ((void*)0xFFFF800000001000ul)
/* Pointers for arguments the library writes through: unmapped, the title's own code and
   kernel-range. _start fills the three slots before it runs the first check; until then they are
   null, and null gets a different code from many of these calls. */
static void* bad_out[3];
/* Pointers for arguments that are mainly read. The title's code is missing from this list because
   reading it works, so a call could rightly accept it as input. */
static void* const bad_in[2] = {UNMAPPED, KERNEL_RANGE};

/* Zero means that no check has failed. Source lines count from 1, so a real line can't be mistaken
   for it. */
static int first_failed_line;

/* Keeps the first mismatch and ignores later ones, but does not stop the run, so one failure
   doesn't prevent the remaining calls from being made. Both values arrive widened to long: an int
   code such as 0x80020016 is negative and sign-extends the same way on both sides, so the
   comparison holds. */
static void check(int line, long got, long want) {
    if (got != want && first_failed_line == 0) first_failed_line = line;
}
/* Evaluates the call exactly once. EACH below evaluates its call anew for each pointer and reports
   the line where the macro is used, so a failure tells which check broke but not which pointer of
   the list did it. Its list must be a real array, since the length comes from sizeof. */
#define CHECK(call, want) check(__LINE__, (long)(call), (long)(want))
/* `call` once with each pointer of `list` in `p`. */
#define EACH(list, p, call, want)                                                    \
    for (unsigned i_ = 0; i_ < sizeof list / sizeof list[0]; ++i_) {                 \
        void* p = list[i_];                                                          \
        check(__LINE__, (long)(call), (long)(want));                                 \
    }

/* libkernel: the guest errno of the POSIX forms */
int* __error(void);
/* A POSIX result as one number: 0 for success, the errno for -1, else -999. */
static long posix(long result) { return result == 0 ? 0 : result == -1 ? *__error() : -999; }

/* The library's codes are 0x80020000 plus the errno: 0x16 is 22, EINVAL, and 0x0E is 14, EFAULT.
   The plain numbers below are the same two errors without that base. */
#define KERNEL_INVAL ((int)0x80020016)
#define KERNEL_FAULT ((int)0x8002000E)
#define EFAULT 14
#define EINVAL 22

/* ---- clocks, sleeps, time of day, signals, sysctl, one-time calls ---- */
struct timespec {
    long seconds, nanoseconds;
};
int sceKernelClockGettime(int id, struct timespec* out);
/* The POSIX forms here return -1 and leave the reason in the guest errno, so their checks go
   through posix(). The sceKernel forms return their code directly and are compared as they are. */
int clock_gettime(int id, struct timespec* out);
int nanosleep(const struct timespec* request, struct timespec* remaining);
int gettimeofday(void* time, void* zone);
int sceKernelGettimeofday(void* time);
long time(long* out);
int sigprocmask(int how, const void* set, void* old_set);
int sigfillset(void* set);
int getrusage(int who, void* usage);
int scePthreadOnce(int* control, void (*function)(void));
int sceKernelIsStack(void* address, void** start, void** end);

/* Gives scePthreadOnce a valid function, so that the control pointer is the only thing wrong with
   the call. */
static void once_function(void) {}

/* Puts one hostile pointer at a time into a call whose other arguments are acceptable, so the
   expected code can only be about that pointer. The other check functions follow the same pattern. */
static void check_clocks(void) {
    struct timespec t;
    CHECK(sceKernelClockGettime(0, 0), KERNEL_INVAL);
    EACH(bad_out, p, sceKernelClockGettime(0, p), KERNEL_FAULT);
    CHECK(posix(clock_gettime(0, 0)), EINVAL);
    EACH(bad_out, p, posix(clock_gettime(4, p)), EFAULT);

    /* A request of zero length asks for no sleep, so the call has no time left to report. A bad
       pointer for the remaining time must be refused all the same. */
    const struct timespec none = {0, 0};
    CHECK(posix(nanosleep(0, &t)), EINVAL);
    EACH(bad_in, p, posix(nanosleep(p, &t)), EFAULT);
    EACH(bad_out, p, posix(nanosleep(&none, p)), EFAULT);

    /* Scratch memory of 144 bytes that serves as the valid argument, whether the call wants a
       time, a zone or a signal set, while the other argument is hostile. */
    long buffer[18];
    CHECK(sceKernelGettimeofday(0), KERNEL_INVAL);
    EACH(bad_out, p, sceKernelGettimeofday(p), KERNEL_FAULT);
    /* Both arguments of the POSIX form are optional, so two nulls succeed, whereas
       sceKernelGettimeofday above treats a null as a missing argument. */
    CHECK(posix(gettimeofday(0, 0)), 0);
    EACH(bad_out, p, posix(gettimeofday(p, buffer)), EFAULT);
    EACH(bad_out, p, posix(gettimeofday(buffer, p)), EFAULT);
    /* A null is allowed here because the time is also the return value. The comparison turns a
       value that changes on each run into a fixed 1; a failure result of -1 would give 0. */
    CHECK(time(0) > 0, 1);
    EACH(bad_out, p, posix(time(p)), EFAULT);

    /* With no new set and no place for the old one there is nothing to do, and that counts as
       success. */
    CHECK(posix(sigprocmask(1, 0, 0)), 0);
    EACH(bad_in, p, posix(sigprocmask(1, p, buffer)), EFAULT);
    EACH(bad_out, p, posix(sigprocmask(1, buffer, p)), EFAULT);
    CHECK(posix(sigfillset(0)), EINVAL);
    EACH(bad_out, p, posix(sigfillset(p)), EFAULT);
    CHECK(posix(getrusage(0, 0)), EINVAL);
    EACH(bad_out, p, posix(getrusage(0, p)), EFAULT);

    void* stack_start = 0;
    /* Despite its sceKernel name this call is expected to answer with the plain errno, not with
       the 0x8002 form. The start and end pointers are tried separately, each with a valid partner. */
    EACH(bad_out, p, sceKernelIsStack(&t, p, &stack_start), EFAULT);
    EACH(bad_out, p, sceKernelIsStack(&t, &stack_start, p), EFAULT);
    CHECK(scePthreadOnce(0, once_function), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadOnce(p, once_function), KERNEL_FAULT);
}

/* ---- the real-time clock library ---- */
#define RTC_POINTER ((int)0x80B50002)
int sceRtcGetCurrentClockLocalTime(void* out);

/* This library has one code for both cases, so null and the bad addresses expect the same answer. */
static void check_rtc(void) {
    CHECK(sceRtcGetCurrentClockLocalTime(0), RTC_POINTER);
    EACH(bad_out, p, sceRtcGetCurrentClockLocalTime(p), RTC_POINTER);
}

/* ---- threads, thread attributes, keys ---- */
int scePthreadAttrInit(void** attr);
/* These calls take the address of a variable that holds a handle. The hostile value is that
   address, not the handle stored there. */
int scePthreadAttrDestroy(void** attr);
int scePthreadAttrGet(void* thread, void** attr);
int scePthreadAttrGetaffinity(void** attr, unsigned long* mask);
/* The scheduling-parameter calls answer with plain numbers. */
int scePthreadAttrGetschedparam(void** attr, int* policy, int* param);
int scePthreadAttrSetschedparam(void** attr, const int* param);
int scePthreadGetschedparam(void* thread, int* policy, int* param);
int scePthreadSetschedparam(void* thread, int policy, const int* param);
int scePthreadAttrSetstacksize(void** attr, unsigned long size);
int scePthreadCreate(void** thread, void** attr, void* (*entry)(void*), void* arg, const char* name);
int scePthreadJoin(void* thread, void** value);
void* scePthreadSelf(void);
int scePthreadGetprio(void* thread, int* priority);
int scePthreadGetaffinity(void* thread, unsigned long* mask);
int scePthreadRename(void* thread, const char* name);
int scePthreadKeyCreate(unsigned* key, void (*destructor)(void*));
/* Unlike the clock calls, the pthread forms return the errno itself, so their checks compare with
   EINVAL and EFAULT directly and don't pass through posix(). */
int pthread_attr_init(void** attr);
int pthread_attr_destroy(void** attr);
int pthread_attr_setschedparam(void** attr, const int* param);
int pthread_create(void** thread, void** attr, void* (*entry)(void*), void* arg);
int pthread_join(void* thread, void** value);

/* Returns at once, so joining a thread that runs it can't block for long. */
static void* quiet_thread(void* arg) { return arg; }

/* Works from one live attribute and from threads that are really created, because a bad out
   pointer can only be told from a bad object when the object is good. The order matters: the
   attribute is initialised first, used by the queries and by one thread creation, and destroyed
   last. */
static void check_threads(void) {
    void* attr = 0;
    CHECK(scePthreadAttrInit(&attr), 0);
    CHECK(scePthreadAttrInit(0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadAttrInit(p), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadAttrDestroy(p), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadAttrGet(scePthreadSelf(), p), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadAttrSetstacksize(p, 0x10000), KERNEL_FAULT);
    CHECK(scePthreadAttrGetaffinity(&attr, 0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadAttrGetaffinity(&attr, p), KERNEL_FAULT);
    int policy = 0, param = 0;
    /* A null parameter pointer is a missing argument, EINVAL, while an unusable one is EFAULT. The
       policy and parameter pointers are then made bad in turn, so a runtime that tests just one of
       them is caught. */
    CHECK(scePthreadAttrGetschedparam(&attr, &policy, 0), EINVAL);
    EACH(bad_out, p, scePthreadAttrGetschedparam(&attr, p, &param), EFAULT);
    EACH(bad_out, p, scePthreadAttrGetschedparam(&attr, &policy, p), EFAULT);
    CHECK(scePthreadAttrSetschedparam(&attr, 0), EINVAL);
    EACH(bad_in, p, scePthreadAttrSetschedparam(&attr, p), EFAULT);

    void* thread = 0;
    CHECK(scePthreadCreate(0, 0, quiet_thread, 0, "x"), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadCreate(p, 0, quiet_thread, 0, "x"), KERNEL_FAULT);
    /* Here the place for the new thread is valid and the attribute is the bad pointer; the next
       check does the same with the name. Both are inputs, hence the shorter list. */
    EACH(bad_in, p, scePthreadCreate(&thread, p, quiet_thread, 0, "x"), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadCreate(&thread, 0, quiet_thread, 0, p), KERNEL_FAULT);
    CHECK(scePthreadCreate(&thread, &attr, quiet_thread, 0, "quiet"), 0);
    /* A join refused for its result pointer must not use the thread up: the same thread is joined
       again right after, without a result pointer, and that has to succeed. The POSIX pair below
       relies on the same rule. */
    EACH(bad_out, p, scePthreadJoin(thread, p), KERNEL_FAULT);
    CHECK(scePthreadJoin(thread, 0), 0);
    EACH(bad_out, p, pthread_create(p, 0, quiet_thread, 0), EFAULT);
    CHECK(pthread_create(&thread, 0, quiet_thread, 0), 0);
    EACH(bad_out, p, pthread_join(thread, p), EFAULT);
    CHECK(pthread_join(thread, 0), 0);

    /* The calls on an existing thread use the running one, which is sure to be alive, so none of
       the errors can come from a stale thread handle. */
    void* self = scePthreadSelf();
    CHECK(scePthreadGetprio(self, 0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadGetprio(self, p), KERNEL_FAULT);
    CHECK(scePthreadGetaffinity(self, 0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadGetaffinity(self, p), KERNEL_FAULT);
    CHECK(scePthreadGetschedparam(self, &policy, 0), EINVAL);
    EACH(bad_out, p, scePthreadGetschedparam(self, p, &param), EFAULT);
    EACH(bad_out, p, scePthreadGetschedparam(self, &policy, p), EFAULT);
    EACH(bad_in, p, scePthreadSetschedparam(self, 1, p), EFAULT);
    CHECK(scePthreadRename(self, 0), KERNEL_INVAL);
    EACH(bad_in, p, scePthreadRename(self, p), KERNEL_FAULT);
    CHECK(scePthreadKeyCreate(0, 0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadKeyCreate(p, 0), KERNEL_FAULT);

    /* The POSIX attribute goes through the same steps on its own variable. It has to survive the
       refused calls, since the destroy at the end expects 0. */
    void* posix_attr = 0;
    CHECK(pthread_attr_init(0), EINVAL);
    EACH(bad_out, p, pthread_attr_init(p), EFAULT);
    CHECK(pthread_attr_init(&posix_attr), 0);
    EACH(bad_in, p, pthread_attr_setschedparam(&posix_attr, p), EFAULT);
    EACH(bad_in, p, pthread_attr_destroy(p), EFAULT);
    CHECK(pthread_attr_destroy(&posix_attr), 0);
    CHECK(scePthreadAttrDestroy(&attr), 0);
}

/* ---- mutexes and condition variables ---- */
int scePthreadMutexattrInit(void** attr);
int scePthreadMutexattrSettype(void** attr, int type);
int scePthreadMutexattrSetprotocol(void** attr, int protocol);
int scePthreadMutexattrDestroy(void** attr);
int scePthreadMutexInit(void** mutex, void** attr, const char* name);
int scePthreadMutexLock(void** mutex);
int scePthreadMutexTrylock(void** mutex);
int scePthreadMutexTimedlock(void** mutex, unsigned int microseconds);
int scePthreadMutexUnlock(void** mutex);
int scePthreadMutexDestroy(void** mutex);
int pthread_mutexattr_init(void** attr);
int pthread_mutexattr_settype(void** attr, int type);
int pthread_mutexattr_destroy(void** attr);
int pthread_mutex_init(void** mutex, void** attr);
int pthread_mutex_lock(void** mutex);
int pthread_mutex_trylock(void** mutex);
int pthread_mutex_unlock(void** mutex);
int pthread_mutex_destroy(void** mutex);
int scePthreadCondInit(void** cond, const void* attr, const char* name);
int scePthreadCondWait(void** cond, void** mutex);
int scePthreadCondTimedwait(void** cond, void** mutex, unsigned int microseconds);
int scePthreadCondSignal(void** cond);
int scePthreadCondBroadcast(void** cond);
int scePthreadCondDestroy(void** cond);
int pthread_cond_init(void** cond, const void* attr);
int pthread_cond_wait(void** cond, void** mutex);
/* This is the timed form that reads its limit through a pointer, so it has an extra pointer to
   test. The scePthread timed calls take a plain count of microseconds. */
int pthread_cond_timedwait(void** cond, void** mutex, const struct timespec* deadline);
int pthread_cond_signal(void** cond);
int pthread_cond_broadcast(void** cond);
int pthread_cond_destroy(void** cond);

/* Goes through mutex attributes, mutexes and condition variables, each in its scePthread and its
   POSIX form, and ends with a mutex whose memory disappears. The refused calls come before the
   valid initialisation, so they must not depend on an existing object. */
static void check_mutexes(void) {
    CHECK(scePthreadMutexattrInit(0), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadMutexattrInit(p), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadMutexattrSettype(p, 2), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadMutexattrSetprotocol(p, 0), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexattrDestroy(p), KERNEL_FAULT);
    CHECK(pthread_mutexattr_init(0), EINVAL);
    EACH(bad_out, p, pthread_mutexattr_init(p), EFAULT);
    EACH(bad_in, p, pthread_mutexattr_settype(p, 2), EFAULT);
    EACH(bad_out, p, pthread_mutexattr_destroy(p), EFAULT);

    /* Serves first as the good target of an initialisation whose attribute is bad. It becomes a
       working mutex only with the successful call further down. */
    void* mutex = 0;
    CHECK(scePthreadMutexInit(0, 0, "m"), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadMutexInit(p, 0, "m"), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadMutexInit(&mutex, p, "m"), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexLock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexTrylock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexTimedlock(p, 100), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexUnlock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadMutexDestroy(p), KERNEL_FAULT);
    CHECK(pthread_mutex_init(0, 0), EINVAL);
    EACH(bad_out, p, pthread_mutex_init(p, 0), EFAULT);
    EACH(bad_out, p, pthread_mutex_lock(p), EFAULT);
    EACH(bad_out, p, pthread_mutex_trylock(p), EFAULT);
    EACH(bad_out, p, pthread_mutex_unlock(p), EFAULT);
    EACH(bad_out, p, pthread_mutex_destroy(p), EFAULT);

    /* No successful init call receives this variable, so it enters the waits as a null handle. The
       destroy at the end is nevertheless expected to return 0 for it. */
    void* cond = 0;
    CHECK(scePthreadMutexInit(&mutex, 0, "m"), 0);
    /* Waiting on a condition requires that the caller holds the mutex. Locking it first leaves the
       hostile pointer as the only fault in the wait checks. */
    CHECK(scePthreadMutexLock(&mutex), 0);
    CHECK(scePthreadCondInit(0, 0, "c"), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadCondInit(p, 0, "c"), KERNEL_FAULT);
    /* The pointer has to be refused before the thread goes to sleep: no other thread of this title
       would signal it, so an untimed wait that was accepted could hang the run. A refused wait
       must also leave the mutex locked, as the unlock below expects 0. */
    EACH(bad_out, p, scePthreadCondWait(p, &mutex), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadCondWait(&cond, p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadCondTimedwait(p, &mutex, 100), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadCondSignal(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadCondBroadcast(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadCondDestroy(p), KERNEL_FAULT);
    CHECK(pthread_cond_init(0, 0), EINVAL);
    EACH(bad_out, p, pthread_cond_init(p, 0), EFAULT);
    EACH(bad_out, p, pthread_cond_wait(p, &mutex), EFAULT);
    EACH(bad_in, p, pthread_cond_timedwait(&cond, &mutex, p), EFAULT);
    EACH(bad_out, p, pthread_cond_signal(p), EFAULT);
    EACH(bad_out, p, pthread_cond_broadcast(p), EFAULT);
    EACH(bad_out, p, pthread_cond_destroy(p), EFAULT);
    CHECK(scePthreadMutexUnlock(&mutex), 0);
    CHECK(scePthreadCondDestroy(&cond), 0);
    CHECK(scePthreadMutexDestroy(&mutex), 0);

    /* A mutex in memory the game unmaps after using it: the next call finds
     * the memory gone (the check of a variable used before is not kept
     * across a change of the mappings). */
    void* flexible = 0;
    /* One block of 0x4000 bytes, readable and writable, whose first bytes serve as the mutex
       variable. */
    CHECK(sceKernelMapNamedFlexibleMemory(&flexible, 0x4000, 3, 0, "mutexes"), 0);
    void** gone = (void**)flexible;
    CHECK(scePthreadMutexInit(gone, 0, "gone"), 0);
    CHECK(scePthreadMutexLock(gone), 0);
    CHECK(scePthreadMutexUnlock(gone), 0);
    /* Removes the memory while the mutex in it is still initialised. Both calls after this must
       report a bad address; answering from remembered state, with success or with an ownership
       error, would fail the check. */
    CHECK(sceKernelMunmap(flexible, 0x4000), 0);
    CHECK(scePthreadMutexLock(gone), KERNEL_FAULT);
    CHECK(scePthreadMutexUnlock(gone), KERNEL_FAULT);
}

/* ---- reader-writer locks, kernel semaphores, event flags, POSIX
 * semaphores, condition attributes ---- */
int scePthreadRwlockInit(void** lock, const void* attr, const char* name);
int scePthreadRwlockDestroy(void** lock);
int scePthreadRwlockRdlock(void** lock);
int scePthreadRwlockWrlock(void** lock);
int scePthreadRwlockTryrdlock(void** lock);
int scePthreadRwlockTrywrlock(void** lock);
int scePthreadRwlockUnlock(void** lock);
int sceKernelCreateSema(unsigned* id, const char* name, unsigned attribute, int initial, int maximum,
                        const void* option);
int sceKernelWaitSema(unsigned id, int need, unsigned* timeout_us);
int sceKernelDeleteSema(unsigned id);
/* Event flags, POSIX semaphores and condition attributes answer with plain
 * numbers. */
int sceKernelCreateEventFlag(void** flag, const char* name, unsigned attribute, unsigned long pattern,
                             const void* option);
int sceKernelWaitEventFlag(void* flag, unsigned long bits, unsigned mode, unsigned long* result,
                           unsigned* timeout_us);
int sceKernelDeleteEventFlag(void* flag);
int sem_init(void* sem, int shared, unsigned value);
int sem_destroy(void* sem);
int sem_wait(void* sem);
int sem_timedwait(void* sem, const struct timespec* deadline);
int sem_post(void* sem);
int scePthreadCondattrInit(void** attr);
int scePthreadCondattrDestroy(void** attr);

/* Covers the remaining synchronisation objects. The reader-writer locks and kernel semaphores use
   the 0x8002 codes, while the event flags, POSIX semaphores and condition attributes use the bare
   errno, so the expected constants change halfway through. */
static void check_sync(void) {
    void* lock = 0;
    const long attr_value = 0;
    CHECK(scePthreadRwlockInit(0, 0, "l"), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadRwlockInit(p, 0, "l"), KERNEL_FAULT);
    EACH(bad_in, p, scePthreadRwlockInit(&lock, p, "l"), KERNEL_FAULT);
    /* The attribute pointer is readable here, but what it points to is a zero and not an
       attribute. That makes it an invalid argument and not a bad address, unlike the line above. */
    CHECK(scePthreadRwlockInit(&lock, &attr_value, "l"), KERNEL_INVAL);
    EACH(bad_out, p, scePthreadRwlockDestroy(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadRwlockRdlock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadRwlockWrlock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadRwlockTryrdlock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadRwlockTrywrlock(p), KERNEL_FAULT);
    EACH(bad_out, p, scePthreadRwlockUnlock(p), KERNEL_FAULT);
    CHECK(scePthreadRwlockInit(&lock, 0, "l"), 0);
    CHECK(scePthreadRwlockDestroy(&lock), 0);

    unsigned sema = 0;
    CHECK(sceKernelCreateSema(0, "s", 0, 0, 1, 0), KERNEL_INVAL);
    EACH(bad_out, p, sceKernelCreateSema(p, "s", 0, 0, 1, 0), KERNEL_FAULT);
    EACH(bad_in, p, sceKernelCreateSema(&sema, p, 0, 0, 1, 0), KERNEL_FAULT);
    /* The count starts at 0, so a wait for 1 can't be met and would block. The bad timeout pointer
       must therefore be refused before the wait begins. */
    CHECK(sceKernelCreateSema(&sema, "s", 0, 0, 1, 0), 0);
    EACH(bad_out, p, sceKernelWaitSema(sema, 1, p), KERNEL_FAULT);
    CHECK(sceKernelDeleteSema(sema), 0);

    void* flag = 0;
    unsigned long pattern = 0;
    unsigned timeout = 10;
    CHECK(sceKernelCreateEventFlag(0, "f", 0, 1, 0), EINVAL);
    EACH(bad_out, p, sceKernelCreateEventFlag(p, "f", 0, 1, 0), EFAULT);
    /* The flag starts with pattern 1, which the waits below depend on. */
    CHECK(sceKernelCreateEventFlag(&flag, "f", 0, 1, 0), 0);
    /* Bit 1 is already set, so this wait could finish at once and only the result pointer stands
       in the way. The next check asks for bit 2, and 1 & 2 is 0, so that one would really have to
       wait and needs its timeout. */
    EACH(bad_out, p, sceKernelWaitEventFlag(flag, 1, 1, p, &timeout), EFAULT);
    EACH(bad_in, p, sceKernelWaitEventFlag(flag, 2, 1, &pattern, p), EFAULT);
    /* The refused waits must have left the flag intact: bit 1 is still set, 1 & 1 is 1, and the
       wait succeeds at once and reports the pattern 1. */
    CHECK(sceKernelWaitEventFlag(flag, 1, 1, &pattern, &timeout), 0);
    CHECK(pattern, 1);
    CHECK(sceKernelDeleteEventFlag(flag), 0);

    CHECK(sem_init(0, 0, 1), EINVAL);
    EACH(bad_out, p, sem_init(p, 0, 1), EFAULT);
    EACH(bad_out, p, sem_destroy(p), EFAULT);
    EACH(bad_in, p, sem_wait(p), EFAULT);
    EACH(bad_in, p, sem_post(p), EFAULT);
    long sem = 0;
    /* The count starts at 1, so the timed wait below could take it without looking at the clock.
       The bad deadline must be refused even so. */
    CHECK(sem_init(&sem, 0, 1), 0);
    EACH(bad_in, p, sem_timedwait(&sem, p), EFAULT);
    CHECK(sem_destroy(&sem), 0);

    void* condattr = 0;
    CHECK(scePthreadCondattrInit(0), EINVAL);
    EACH(bad_out, p, scePthreadCondattrInit(p), EFAULT);
    EACH(bad_out, p, scePthreadCondattrDestroy(p), EFAULT);
    CHECK(scePthreadCondattrInit(&condattr), 0);
    CHECK(scePthreadCondattrDestroy(&condattr), 0);
}

/* ---- audio output ---- */
#define AUDIO_POINTER ((int)0x80260004)
int sceAudioOutInit(void);
int sceAudioOutOpen(int user, int type, int index, unsigned frames, unsigned rate, unsigned format);
int sceAudioOutOutput(int handle, const void* buffer);
int sceAudioOutOutputs(const void* entries, unsigned count);
int sceAudioOutSetVolume(int handle, unsigned channels, const int* volumes);
int sceAudioOutGetPortState(int handle, void* state);

/* One code covers null and bad addresses in this library. A real port is opened first, so that an
   error can't be put down to an invalid handle. */
static void check_audio(void) {
    CHECK(sceAudioOutInit(), 0);
    const int port = sceAudioOutOpen(255, 0, 0, 256, 48000, 0);
    CHECK(port > 0, 1);
    EACH(bad_in, p, sceAudioOutOutput(port, p), AUDIO_POINTER);
    /* One entry of an output list: two 4-byte fields, then the buffer pointer at offset 8. The
       entry itself is readable and only the buffer it names is not. */
    struct {
        unsigned handle, reserved;
        const void* buffer;
    } entry = {(unsigned)port, 0, UNMAPPED};
    EACH(bad_in, p, sceAudioOutOutputs(p, 1), AUDIO_POINTER);
    /* The list pointer passes here, so the call has to test the pointer inside the entry as well. */
    CHECK(sceAudioOutOutputs(&entry, 1), AUDIO_POINTER);
    CHECK(sceAudioOutSetVolume(port, 1, 0), AUDIO_POINTER);
    EACH(bad_in, p, sceAudioOutSetVolume(port, 1, p), AUDIO_POINTER);
    CHECK(sceAudioOutGetPortState(port, 0), AUDIO_POINTER);
    EACH(bad_out, p, sceAudioOutGetPortState(port, p), AUDIO_POINTER);
}

/* ---- user and system services, PlayGo, NP ---- */
#define USER_INVALID ((int)0x80960005)
#define SYSTEM_INVALID ((int)0x80A10003)
#define PLAYGO_POINTER ((int)0x80B2000A)
#define NP_INVALID ((int)0x80550003)
int sceUserServiceGetInitialUser(int* user);
int sceUserServiceGetUserName(int user, char* name, size_t size);
int sceSystemServiceParamGetInt(int id, int* value);
int sceSystemServiceGetStatus(void* status);
int scePlayGoOpen(int* handle, const void* parameters);
int scePlayGoGetLocus(int handle, const unsigned short* ids, unsigned count, signed char* loci);
int sceNpGetState(int user, int* state);
int sceNpPollAsync(int request, int* result);
int sceNpCmpNpId(const void* a, const void* b);
int sceSaveDataDialogGetResult(void* result);
#define SAVE_DIALOG_INVALID ((int)0x80B8000D)

/* Mixes refused calls with valid ones on the same user and the same PlayGo handle. The valid calls
   show that the other arguments are fine and that the pointer alone caused the refusal. */
static void check_services(void) {
    char name[32];
    CHECK(sceUserServiceGetInitialUser(0), USER_INVALID);
    EACH(bad_out, p, sceUserServiceGetInitialUser(p), USER_INVALID);
    EACH(bad_out, p, sceUserServiceGetUserName(1, p, 32), USER_INVALID);
    CHECK(sceUserServiceGetUserName(1, name, sizeof name), 0);
    CHECK(sceSystemServiceParamGetInt(1, 0), SYSTEM_INVALID);
    EACH(bad_out, p, sceSystemServiceParamGetInt(1, p), SYSTEM_INVALID);
    EACH(bad_out, p, sceSystemServiceGetStatus(p), SYSTEM_INVALID);

    int playgo = 0;
    const unsigned short ids[1] = {0};
    signed char loci[1];
    EACH(bad_out, p, scePlayGoOpen(p, 0), PLAYGO_POINTER);
    /* The refused opens come first; this one must still succeed, and its handle is used for both
       locus checks. A null for the parameters is accepted. */
    CHECK(scePlayGoOpen(&playgo, 0), 0);
    /* One identifier is read and one locus is written. The first check spoils the input and the
       second the output, so each side is tested with a good partner. */
    EACH(bad_in, p, scePlayGoGetLocus(playgo, p, 1, loci), PLAYGO_POINTER);
    EACH(bad_out, p, scePlayGoGetLocus(playgo, ids, 1, p), PLAYGO_POINTER);

    CHECK(sceNpGetState(1, 0), NP_INVALID);
    EACH(bad_out, p, sceNpGetState(1, p), NP_INVALID);
    EACH(bad_out, p, sceNpPollAsync(1, p), NP_INVALID);
    const unsigned char np_id[36] = {0};
    /* The comparison reads both identifiers, so the bad pointer is tried on each side in turn. */
    EACH(bad_in, p, sceNpCmpNpId(p, np_id), NP_INVALID);
    EACH(bad_in, p, sceNpCmpNpId(np_id, p), NP_INVALID);
    CHECK(sceSaveDataDialogGetResult(0), SAVE_DIALOG_INVALID);
    EACH(bad_out, p, sceSaveDataDialogGetResult(p), SAVE_DIALOG_INVALID);
}

/* ---- pad ---- */
#define PAD_INVALID ((int)0x80920001)
int scePadInit(void);
int scePadOpen(int user, int type, int index, const void* parameters);
int scePadReadState(int handle, void* data);
int scePadGetControllerInformation(int handle, void* info);
int scePadSetVibration(int handle, const void* vibration);
int scePadClose(int handle);

/* Opens a pad so that the handle is valid throughout. State and information are written to the
   title and get the longer list, vibration is read from it and gets the shorter one. The handle
   must still close normally after all the refusals. */
static void check_pad(void) {
    CHECK(scePadInit(), 0);
    const int pad = scePadOpen(1, 0, 0, 0);
    CHECK(pad > 0, 1);
    CHECK(scePadReadState(pad, 0), PAD_INVALID);
    EACH(bad_out, p, scePadReadState(pad, p), PAD_INVALID);
    EACH(bad_out, p, scePadGetControllerInformation(pad, p), PAD_INVALID);
    EACH(bad_in, p, scePadSetVibration(pad, p), PAD_INVALID);
    CHECK(scePadClose(pad), 0);
}

/* ---- Ajm: contexts, instances, job builders and batches ---- */
#define AJM_PARAMETER ((int)0x80930005)
#define AJM_MALFORMED ((int)0x80930011)
int sceAjmInitialize(long reserved, unsigned* context);
int sceAjmInstanceCreate(unsigned context, unsigned codec, unsigned long flags, unsigned* instance);
int sceAjmBatchStartBuffer(unsigned context, void* batch, size_t size, int priority, void* error,
                           unsigned* batch_id);
/* The builders answer a position they cannot write with null. */
void* sceAjmBatchJobControlBufferRa(void* position, unsigned instance, unsigned long flags, void* control,
                                    size_t control_size, void* sideband, size_t sideband_size,
                                    void* return_address);
/* Describes one piece of memory in the lists given to the run builder: an 8-byte address, then the
   size and a reserved field of 4 bytes each, 16 bytes in all. */
struct ajm_buffer {
    void* address;
    unsigned size, reserved;
};
void* sceAjmBatchJobRunSplitBufferRa(void* position, unsigned instance, unsigned long flags,
                                     const struct ajm_buffer* inputs, size_t input_count,
                                     const struct ajm_buffer* outputs, size_t output_count, void* sideband,
                                     size_t sideband_size, void* return_address);

static unsigned long chunk(unsigned tag, unsigned value, unsigned size) {
    /* Packs a chunk header into one word: the tag in bits 0 to 5, the value in bits 6 to 31 and
       the size in the upper half. So chunk(17, 0, 64) is 0x4000000011 and chunk(0, 1, 56) is
       0x3800000040. The masks keep an oversized tag or value out of its neighbour's bits. */
    return (unsigned long)(tag & 0x3F) | (unsigned long)(value & 0x3FFFFFF) << 6 | (unsigned long)size << 32;
}

/* A batch of one run job: input, run flags, output, sideband; its length. */
static size_t run_job(unsigned long* batch, void* input, void* output, void* sideband) {
    /* The job size leaves out this header itself: eight words are 64 bytes, and the seven that
       follow are 56. */
    batch[0] = chunk(0, 1, 56);
    /* Each buffer takes two words, a header with its size and then its address. The sizes 64, 64
       and 16 match the arrays that check_ajm passes, so only a replaced address can make the job
       bad. */
    batch[1] = chunk(1, 0, 64);
    batch[2] = (unsigned long)input;
    batch[3] = 4; /* run flags */
    batch[4] = chunk(17, 0, 64);
    batch[5] = (unsigned long)output;
    batch[6] = chunk(18, 0, 16);
    batch[7] = (unsigned long)sideband;
    return 8 * sizeof batch[0];
}

/* Tests three layers in turn: the pointers of the calls themselves, the builders that write a
   batch, and the addresses stored inside a batch that is otherwise well formed. */
static void check_ajm(void) {
    unsigned context = 0;
    CHECK(sceAjmInitialize(0, 0), AJM_PARAMETER);
    EACH(bad_out, p, sceAjmInitialize(0, p), AJM_PARAMETER);
    CHECK(sceAjmInitialize(0, &context), 0);
    EACH(bad_out, p, sceAjmInstanceCreate(context, 1, 1, p), AJM_PARAMETER);

    static unsigned long batch[8];
    static unsigned char samples[64], pcm[64], sideband[16];
    unsigned long error[4];
    unsigned id = 0;
    EACH(bad_in, p, sceAjmBatchStartBuffer(context, p, 16, 0, error, &id), AJM_MALFORMED);
    /* The builder returns the position after the job it wrote, or null when it can't write, so the
       expected value 0 is a null pointer and not a success code. */
    EACH(bad_out, p, sceAjmBatchJobControlBufferRa(p, 1, 0, samples, 8, sideband, 16, 0), 0);
    const struct ajm_buffer buffers[1] = {{samples, 64, 0}};
    EACH(bad_out, p, sceAjmBatchJobRunSplitBufferRa(p, 1, 0, buffers, 1, buffers, 1, sideband, 16, 0), 0);
    /* The position is now good, but the list of inputs, and in the next check the list of outputs,
       can't be read. The builder has to test those before copying from them. */
    EACH(bad_in, p, sceAjmBatchJobRunSplitBufferRa(batch, 1, 0, p, 1, buffers, 1, sideband, 16, 0), 0);
    EACH(bad_in, p, sceAjmBatchJobRunSplitBufferRa(batch, 1, 0, buffers, 1, p, 1, sideband, 16, 0), 0);
    /* The counterpart of the refusals: with usable arguments the builder must return a position.
       The comparison reduces that unknown address to 1. */
    CHECK(sceAjmBatchJobControlBufferRa(batch, 1, 0, samples, 8, sideband, 16, 0) != 0, 1);
    /* A job whose input, output or sideband names no usable memory (the
     * title's code is readable, so it is a fine input). */
    EACH(bad_in, p, sceAjmBatchStartBuffer(context, batch, run_job(batch, p, pcm, sideband), 0, error, &id),
         AJM_MALFORMED);
    /* run_job is an argument of the call, so it has filled the batch by the time the call starts,
       and it fills it anew for each pointer. Output and sideband are written to, so here the
       title's read-only code must be refused too. */
    EACH(bad_out, p, sceAjmBatchStartBuffer(context, batch, run_job(batch, samples, p, sideband), 0, error, &id),
         AJM_MALFORMED);
    EACH(bad_out, p, sceAjmBatchStartBuffer(context, batch, run_job(batch, samples, pcm, p), 0, error, &id),
         AJM_MALFORMED);
}

/* ---- the NP toolkit's trophy calls ---- */
void* toolkit_parameters(void* self, void* callback) __asm__(
    "_ZN3sce7Toolkit2NP10ParametersC1EPFvRKNS1_5EventEERNS1_9NpTitleIdEPvmPNS1_19AllocImplementationE");
/* The asm labels bind plain C names to mangled C++ symbols, which lets C code call them. The
   constructor above therefore takes its object as an explicit first argument, and references are
   passed as pointers. */
int toolkit_init(void* parameters, int flag) __asm__("_ZN3sce7Toolkit2NP9Interface4initERNS1_10ParametersEb");
int toolkit_trophy_unlock(const void* request, int async) __asm__(
    "_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb");

static void check_toolkit(void) {
    /* An unreadable request unlocks nothing and answers 0, as a null one. */
    CHECK(toolkit_trophy_unlock(0, 0), 0);
    EACH(bad_in, p, toolkit_trophy_unlock(p, 0), 0);
    /* A request whose start is readable but whose trophy id (+0x30) lies on
     * the unmapped page after it. */
    void* pages = 0;
    /* Two 0x4000 halves are mapped together and the second is then removed, which leaves a
       readable page that is sure to be followed by an unmapped one. */
    CHECK(sceKernelMapNamedFlexibleMemory(&pages, 0x8000, 3, 0, "request"), 0);
    unsigned char* second = (unsigned char*)pages + 0x4000;
    CHECK(sceKernelMunmap(second, 0x4000), 0);
    /* The request starts 0x10 bytes before the end of the readable half. Its field at +0x30 lies
       at 0x3FF0 + 0x30 = 0x4020 from the start of the block, 0x20 bytes into the hole, so testing
       only the first bytes of a request isn't enough. */
    CHECK(toolkit_trophy_unlock(second - 0x10, 0), 0);
    /* The second half is already gone, so only the first 0x4000 bytes are left to unmap. */
    CHECK(sceKernelMunmap(pages, 0x4000), 0);
    /* The parameters object is written and the callback read only through
     * usable memory. */
    EACH(bad_out, p, toolkit_parameters(p, 0) == p, 1);
    EACH(bad_in, p, toolkit_init(p, 0), 0);
}

/* ---- memory: direct and flexible memory, batches, queries ---- */

/* Every pointer of the memory calls is the game's: the offset and address
 * they return, the address hint they read, a batch's entries and its count
 * of entries done. A bad one gets the bad-address code, and the call then
 * made nothing: no block allocated, nothing mapped. */
static void check_memory(void) {
    /* The size of the pool is the upper end of the search range, so the allocations below may use
       any part of it. */
    const unsigned long pool = sceKernelGetDirectMemorySize();
    EACH(bad_out, p, sceKernelAllocateDirectMemory(0, (long)pool, 0x4000, 0x4000, 0, p), KERNEL_FAULT);
    /* Starts at -1, which is no valid offset, so a call that reports success without storing a
       result leads to failures further on. */
    long offset = -1;
    CHECK(sceKernelAllocateDirectMemory(0, (long)pool, 0x4000, 0x4000, 0, &offset), 0);
    EACH(bad_out, p, sceKernelMapDirectMemory(p, 0x4000, 0x33, 0, offset, 0), KERNEL_FAULT);
    EACH(bad_out, p, sceKernelMapNamedFlexibleMemory(p, 0x4000, 3, 0, "bad"), KERNEL_FAULT);
    int processed = -1;
    EACH(bad_in, p, sceKernelBatchMap(p, 1, &processed), KERNEL_FAULT);
    /* The entry needs the address of the page, which isn't known until the mapping below has been
       made, so its start is filled in afterwards. */
    struct batch_entry entry = {0, offset, 0x4000, 0x33, 0, 0, 0};
    void* mapped = 0;
    CHECK(sceKernelMapDirectMemory(&mapped, 0x4000, 0x33, 0, offset, 0), 0);
    entry.start = (unsigned long)mapped;
    entry.operation = 2; /* protect: read-only */
    entry.prot = 0x11;
    /* The entry itself is valid and would make the page read-only; only the place for the count is
       bad. If the call changed the protection before refusing, the store below would fault. It is
       volatile so that the compiler keeps it although nothing reads the value. */
    EACH(bad_out, p, sceKernelBatchMap(&entry, 1, p), KERNEL_FAULT);
    /* The refused batches changed nothing: the page is still writable. */
    *(volatile int*)mapped = 1;
    /* The size passed to the query is that of this array. The good call after the refused ones
       shows that the mapped address and the size are acceptable. */
    char info[72];
    EACH(bad_out, p, sceKernelVirtualQuery(mapped, 0, p, sizeof info), KERNEL_FAULT);
    CHECK(sceKernelVirtualQuery(mapped, 0, info, sizeof info), 0);
    /* The mapping goes first and the direct memory behind it afterwards, so no live mapping refers
       to a released block. */
    CHECK(sceKernelMunmap(mapped, 0x4000), 0);
    /* Nothing else of the pool was taken: the block is the only one. */
    CHECK(sceKernelReleaseDirectMemory(offset, 0x4000), 0);
    long again = -1;
    /* The same request on the same range must find the same offset again, which shows that the
       release really gave the block back. */
    CHECK(sceKernelAllocateDirectMemory(0, (long)pool, 0x4000, 0x4000, 0, &again), 0);
    CHECK(again, offset);
    CHECK(sceKernelReleaseDirectMemory(again, 0x4000), 0);
}

/* ---- files: reads, writes, records and listings into game memory ---- */
long sceKernelPread(int fd, void* buffer, unsigned long bytes, long offset);
long sceKernelPwrite(int fd, const void* buffer, unsigned long bytes, long offset);
int sceKernelStat(const char* path, void* record);
int sceKernelFstat(int fd, void* record);
int sceKernelGetdirentries(int fd, void* buffer, int bytes, long* base);

/* Creates its own file, so the reads and writes have a valid descriptor and known contents, and
   then opens the folder for the listing calls. The path of an open is a pointer as well and is
   tried first. */
static void check_files(void) {
    EACH(bad_in, p, sceKernelOpen((const char*)p, 0, 0), KERNEL_FAULT);
    const int out = sceKernelOpen("/temp0/pointers.bin", 0x602, 0666); /* read-write, create, truncate */
    CHECK(out >= 0, 1);
    /* The text has 25 characters and the rest of the 32 bytes is zero. The write must report the
       whole array, 32, and not the length of the string. */
    static const char bytes[32] = "the hostile-pointer title";
    CHECK(sceKernelWrite(out, bytes, sizeof bytes), sizeof bytes);
    EACH(bad_in, p, sceKernelWrite(out, p, 16), KERNEL_FAULT);
    EACH(bad_in, p, sceKernelPwrite(out, p, 16, 0), KERNEL_FAULT);
    /* The write above left the file position at 32, the end of the file, so a read from there has
       nothing to deliver. The bad buffer must still be reported, where a plain end of file would
       give 0. The next check reads at offset 0, where data exists. */
    EACH(bad_out, p, sceKernelRead(out, p, 16), KERNEL_FAULT);
    EACH(bad_out, p, sceKernelPread(out, p, 16, 0), KERNEL_FAULT);
    EACH(bad_out, p, sceKernelFstat(out, p), KERNEL_FAULT);
    EACH(bad_out, p, sceKernelStat("/temp0/pointers.bin", p), KERNEL_FAULT);
    sceKernelClose(out);
    const int dir = sceKernelOpen("/temp0", 0x20000, 0); /* a folder */
    CHECK(dir >= 0, 1);
    long base = 0;
    char listing[1024];
    /* The call writes to two places, the listing and the base position. Each is made bad while the
       other is good, so testing the buffer alone isn't enough. */
    EACH(bad_out, p, sceKernelGetdirentries(dir, p, sizeof listing, &base), KERNEL_FAULT);
    EACH(bad_out, p, sceKernelGetdirentries(dir, listing, sizeof listing, (long*)p), KERNEL_FAULT);
    sceKernelClose(dir);
}

/* Has static storage because the process parameters below hold its address and not its value. */
static const unsigned int main_priority = 700;
/* No code here refers to this object, so the attribute is what keeps the compiler from dropping
   it. Its first field is its own size. */
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

/* Runs the groups one after another in a single pass and ends in exit, so it never returns to
   whatever started it. */
void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    /* Must come before the first check. The second slot is the address of this very function,
       which lies in the title's code and so can be read but not written. */
    bad_out[0] = UNMAPPED;
    bad_out[1] = (void*)_start;
    bad_out[2] = KERNEL_RANGE;
    check_clocks();
    check_rtc();
    check_threads();
    check_mutexes();
    check_sync();
    check_audio();
    check_services();
    check_pad();
    check_ajm();
    check_toolkit();
    check_files();
    check_memory();
    exit(first_failed_line ? (first_failed_line << 8) | 1 : 0);
}
