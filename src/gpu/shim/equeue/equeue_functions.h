// The game's kernel event-queue functions. Handles are looked up by their
// low 32 bits; results are 0 or 0x80020000 plus a FreeBSD error number,
// except posix_kevent (−1 with the guest errno) and the event getters.
#pragma once

#include "gpu/shim/equeue/kernel_event.h"

namespace Libraries::Kernel {

using SceKernelEqueue = s64;

s32 sceKernelCreateEqueue(SceKernelEqueue* out, const char* name);
s32 sceKernelDeleteEqueue(SceKernelEqueue handle);
/// Waits for up to num events; timeout in microseconds (null: none, 0: poll).
s32 sceKernelWaitEqueue(SceKernelEqueue handle, OrbisKernelEvent* out, int num, int* count,
                        const u32* timeout);

s32 sceKernelAddUserEvent(SceKernelEqueue handle, int id);
s32 sceKernelAddUserEventEdge(SceKernelEqueue handle, int id);
s32 sceKernelTriggerUserEvent(SceKernelEqueue handle, int id, void* udata);
s32 sceKernelDeleteUserEvent(SceKernelEqueue handle, int id);

/// A periodic timer of period / 1000 whole milliseconds.
s32 sceKernelAddTimerEvent(SceKernelEqueue handle, int id, u32 period_us, void* udata);
s32 sceKernelDeleteTimerEvent(SceKernelEqueue handle, int id);
/// A one-shot timer; below 1.2 ms a small timer that the waiters poll.
s32 sceKernelAddHRTimerEvent(SceKernelEqueue handle, int id, const OrbisKernelTimespec* duration,
                             void* udata);
s32 sceKernelDeleteHRTimerEvent(SceKernelEqueue handle, int id);

/// Field getters; 0 for a null record.
u64 sceKernelGetEventId(const OrbisKernelEvent* event);
int sceKernelGetEventFilter(const OrbisKernelEvent* event);
s64 sceKernelGetEventData(const OrbisKernelEvent* event);
u64 sceKernelGetEventUserData(const OrbisKernelEvent* event);

/// FreeBSD kqueue(2) and kevent(2): a new queue named "kqueue<handle>", and
/// a change list applied in order followed by a wait. Failures set the guest
/// errno and return −1; changes before a failing one stay applied.
int posix_kqueue();
int posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges, OrbisKernelEvent* events,
                 u64 nevents, const OrbisKernelTimespec* timeout);

/// The microsecond wait of a kevent timeout: negative is 0, too long is
/// 0xFFFFFFFF.
u32 KeventTimeoutMicroseconds(const OrbisKernelTimespec& timeout);

} // namespace Libraries::Kernel
