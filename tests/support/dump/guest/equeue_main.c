/* The event-queue title: a game's use of kernel event queues on the runtime.
 * It leaves through libc's exit with a status whose bits name the checks
 * that failed (0: all passed):
 *     1  queues: the first two handles of the run, a name too long, a kqueue
 *        with a user event added and triggered through kevent
 *     2  user events: a level and an edge event triggered from a second
 *        thread; the level one stays triggered, the edge one does not
 *     4  a periodic timer of 2 ms delivers its expiries, then is deleted
 *     8  a small high-resolution timer (0.5 ms) delivers one expiry; a
 *        duration pointer that names no memory (unmapped, kernel range)
 *        is refused with EFAULT
 *    16  a regular high-resolution timer (3 ms) delivers one expiry and is
 *        gone afterwards
 *    32  waits with a zero and a short timeout time out
 *    64  the event getters read a delivered event
 *   128  deleting the events and both queues; a deleted queue is unknown */
#include "guest_abi.h"

#include "console_calls.h"

/* libkernel: threads */
int scePthreadCreate(void** thread, const void* attr, void* (*entry)(void*), void* arg,
                     const char* name);
int scePthreadJoin(void* thread, void** value);

/* libkernel: more of the event queues */
struct kernel_timespec {
    long seconds;
    long nanoseconds;
};
int sceKernelDeleteEqueue(long queue);
int sceKernelAddUserEvent(long queue, int id);
int sceKernelAddUserEventEdge(long queue, int id);
int sceKernelTriggerUserEvent(long queue, int id, void* udata);
int sceKernelDeleteUserEvent(long queue, int id);
int sceKernelAddTimerEvent(long queue, int id, unsigned int period_us, void* udata);
int sceKernelDeleteTimerEvent(long queue, int id);
int sceKernelAddHRTimerEvent(long queue, int id, const struct kernel_timespec* duration, void* udata);
int sceKernelDeleteHRTimerEvent(long queue, int id);
unsigned long sceKernelGetEventId(const struct kernel_event* event);
int sceKernelGetEventFilter(const struct kernel_event* event);
long sceKernelGetEventData(const struct kernel_event* event);
unsigned long sceKernelGetEventUserData(const struct kernel_event* event);
int kqueue(void);
int kevent(int kq, const struct kernel_event* changes, unsigned long nchanges,
           struct kernel_event* events, unsigned long nevents, const struct kernel_timespec* timeout);

#define FILTER_HR_TIMER (-15)
#define FILTER_USER (-11)
#define FILTER_TIMER (-7)
#define EV_ADD 0x1
#define NOTE_TRIGGER 0x01000000
#define ERROR_NOT_FOUND ((int)0x80020002)
#define ERROR_BAD_ADDRESS ((int)0x8002000E)
#define ERROR_BAD_QUEUE ((int)0x80020009)
#define ERROR_TIMED_OUT ((int)0x8002003C)
#define ERROR_NAME_TOO_LONG ((int)0x8002003F)

static const unsigned int main_priority = 700;
__attribute__((used)) const struct process_param sce_process_param = {
    sizeof(struct process_param), PROCESS_PARAM_MAGIC, 3, 0x09008001, "Zarvik & Brimbo", "main",
    &main_priority, 0, 0};

static long queue_a, queue_b;
static int level_tag, edge_tag;

static int check_queues(void) {
    if (sceKernelCreateEqueue(&queue_a, "title events") != 0 || queue_a != 0x40000) return 1;
    if (sceKernelCreateEqueue(&queue_b, "title timers") != 0 || queue_b != 0x40001) return 1;
    long unused = 0;
    if (sceKernelCreateEqueue(&unused, "a queue name of thirty-three byte") != ERROR_NAME_TOO_LONG)
        return 1;
    const int kq = kqueue();
    if (kq != 0x40002) return 1;
    const struct kernel_event changes[2] = {
        {5, FILTER_USER, EV_ADD, 0, 0, 0},
        {5, FILTER_USER, 0, NOTE_TRIGGER, 0, 0x5A5A},
    };
    struct kernel_event out[2];
    const struct kernel_timespec poll = {0, 0};
    int failed = kevent(kq, changes, 2, out, 2, &poll) != 1 || out[0].ident != 5 ||
                 out[0].udata != 0x5A5A;
    if (sceKernelDeleteEqueue(kq) != 0) failed = 1;
    return failed ? 1 : 0;
}

static void* trigger_thread(void* arg) {
    (void)arg;
    sceKernelUsleep(2000);
    sceKernelTriggerUserEvent(queue_a, 1, &level_tag);
    sceKernelTriggerUserEvent(queue_a, 2, &edge_tag);
    return 0;
}

static int check_user_events(void) {
    if (sceKernelAddUserEvent(queue_a, 1) != 0 || sceKernelAddUserEventEdge(queue_a, 2) != 0) return 2;
    void* thread = 0;
    if (scePthreadCreate(&thread, 0, trigger_thread, 0, "trigger") != 0) return 2;
    int seen_level = 0, seen_edge = 0, failed = 0;
    while (!(seen_level && seen_edge) && !failed) {
        struct kernel_event out[4];
        int count = 0;
        if (sceKernelWaitEqueue(queue_a, out, 4, &count, 0) != 0 || count < 1) failed = 1;
        for (int i = 0; i < count; ++i) {
            if (out[i].ident == 1 && out[i].udata == (unsigned long)&level_tag) seen_level = 1;
            if (out[i].ident == 2 && out[i].udata == (unsigned long)&edge_tag) seen_edge = 1;
        }
    }
    if (scePthreadJoin(thread, 0) != 0) failed = 1;
    /* Both were delivered; only the level event is still there. */
    struct kernel_event out[4];
    int count = 0;
    const unsigned int zero = 0;
    if (sceKernelWaitEqueue(queue_a, out, 4, &count, &zero) != 0 || count != 1 || out[0].ident != 1)
        failed = 1;
    return failed ? 2 : 0;
}

static int check_periodic_timer(void) {
    if (sceKernelAddTimerEvent(queue_b, 7, 2000, 0) != 0) return 4;
    long expiries = 0;
    int failed = 0;
    while (expiries < 3 && !failed) {
        struct kernel_event out[2];
        int count = 0;
        if (sceKernelWaitEqueue(queue_b, out, 2, &count, 0) != 0 || count != 1 || out[0].ident != 7 ||
            out[0].filter != FILTER_TIMER || out[0].data < 1)
            failed = 1;
        expiries += out[0].data;
    }
    if (sceKernelDeleteTimerEvent(queue_b, 7) != 0) failed = 1;
    return failed ? 4 : 0;
}

static int check_hr_timers(void) {
    int status = 0;
    struct kernel_event out[2];
    int count = 0;
    const struct kernel_timespec small = {0, 500000}, regular = {0, 3000000};
    const unsigned int one_second = 1000000;
    if (sceKernelAddHRTimerEvent(queue_b, 8, &small, 0) != 0 ||
        sceKernelWaitEqueue(queue_b, out, 2, &count, &one_second) != 0 || count != 1 ||
        out[0].ident != 8 || out[0].filter != FILTER_HR_TIMER || out[0].data != 1)
        status |= 8;
    const struct kernel_timespec* const nowhere[] = {
        (const struct kernel_timespec*)0x1000,
        (const struct kernel_timespec*)0xFFFF800000001000ul,
    };
    for (int i = 0; i < 2; ++i)
        if (sceKernelAddHRTimerEvent(queue_b, 10, nowhere[i], 0) != ERROR_BAD_ADDRESS) status |= 8;
    if (sceKernelAddHRTimerEvent(queue_b, 9, &regular, 0) != 0 ||
        sceKernelWaitEqueue(queue_b, out, 2, &count, 0) != 0 || count != 1 || out[0].ident != 9 ||
        out[0].filter != FILTER_HR_TIMER || out[0].data != 1 ||
        sceKernelDeleteHRTimerEvent(queue_b, 9) != ERROR_NOT_FOUND)
        status |= 16;
    return status;
}

static int check_timeouts(void) {
    struct kernel_event out[1];
    int count = -1;
    const unsigned int zero = 0, two_ms = 2000;
    if (sceKernelWaitEqueue(queue_b, out, 1, &count, &zero) != ERROR_TIMED_OUT || count != 0) return 32;
    if (sceKernelWaitEqueue(queue_b, out, 1, &count, &two_ms) != ERROR_TIMED_OUT || count != 0) return 32;
    return 0;
}

static int check_getters(void) {
    struct kernel_event out[1];
    int count = 0;
    if (sceKernelTriggerUserEvent(queue_a, 1, &level_tag) != 0 ||
        sceKernelWaitEqueue(queue_a, out, 1, &count, 0) != 0 || count != 1)
        return 64;
    return sceKernelGetEventId(out) == 1 && sceKernelGetEventFilter(out) == FILTER_USER &&
                   sceKernelGetEventData(out) == 0 &&
                   sceKernelGetEventUserData(out) == (unsigned long)&level_tag
               ? 0
               : 64;
}

static int check_deletes(void) {
    int failed = sceKernelDeleteUserEvent(queue_a, 1) != 0 || sceKernelDeleteUserEvent(queue_a, 2) != 0 ||
                 sceKernelDeleteUserEvent(queue_a, 2) != ERROR_NOT_FOUND;
    if (sceKernelDeleteEqueue(queue_a) != 0 || sceKernelDeleteEqueue(queue_b) != 0) failed = 1;
    if (sceKernelDeleteEqueue(queue_a) != ERROR_BAD_QUEUE ||
        sceKernelAddUserEvent(queue_b, 1) != ERROR_BAD_QUEUE)
        failed = 1;
    return failed ? 128 : 0;
}

void _start(const unsigned long* arguments, void (*process_finalizer)(void)) {
    (void)arguments;
    (void)process_finalizer;
    _init_env();
    int status = check_queues();
    if (status == 0) {
        status |= check_user_events();
        status |= check_periodic_timer();
        status |= check_hr_timers();
        status |= check_timeouts();
        status |= check_getters();
        status |= check_deletes();
    }
    exit(status);
}
