// Submission, the submission lock, frame ends and the flip calls.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "gpu/common/irq_controller.h"
#include "gpu/common/settings.h"
#include "gpu/core/libraries/gnmdriver/compute_queues.h"
#include "gpu/core/libraries/gnmdriver/default_state.h"
#include "gpu/core/libraries/gnmdriver/flip_request.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/submission_lock.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/front/perf_stats.h"
#include "gpu/shim/kernel/kernel_functions.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::GnmDriver {
namespace {

constexpr u32 kMaxBufferBytes = 0x3FFFFC; // 2^20 - 1 dwords

// Guarded by m_submit_lock, like send_init_packet below.
u32 sdk_version = 0;
// True once the current frame's init block has been sent; false makes the next PerformSubmit send
// it first.
bool send_init_packet = false;
// Written under m_wait_idle; read without it on the fast path of
// WaitGpuIdle, whose callers hold m_submit_lock, as every frame end that
// raises it does.
std::atomic<bool> submission_lock{false};
// Where both mutexes are needed, m_submit_lock is taken first. ResetSubmissionLock takes only this
// one, so the idle interrupt can release a submitter that sleeps while holding m_submit_lock.
std::mutex m_wait_idle;
std::condition_variable cv_lock;
std::mutex m_submit_lock;

// The span counts whole dwords, so leftover bytes are dropped: 10 bytes become 2 dwords.
AmdGpu::CommandSpan Span(const void* address, u32 size_in_bytes) {
    return {reinterpret_cast<u64>(address), size_in_bytes / 4};
}

// A buffer outside the memory the game mapped is refused: the command
// processor would run whatever words lie there.
bool OutsideGuestMemory(const char* what, u32 i, const void* address, u32 size_in_bytes) {
    // Sizes below 4 are tested as one dword, so that a CCB of size 0 still has its address
    // checked.
    if (liverpool->IsGameCommandMemory(reinterpret_cast<u64>(address),
                                       std::max<u32>(size_in_bytes, 4))) {
        return false;
    }
    LOG_ERROR(Lib_GnmDriver, "{}[{}] ({}, {} bytes) does not lie in memory the game mapped",
              what, i, fmt::ptr(address), size_in_bytes);
    return true;
}

// A submission's lists as the game gave them, copied out of its arrays
// before anything is checked or queued: an array another thread changes or
// unmaps meanwhile cannot change what was checked. Absent CCB arrays stay
// empty.
struct SubmitLists {
    u32 count = 0;
    std::vector<const u32*> dcb_addrs;
    std::vector<u32> dcb_sizes;
    std::vector<const u32*> ccb_addrs;
    std::vector<u32> ccb_sizes;
};

// Copies count entries of a game array, a piece at a time: a count beyond
// the array the game mapped fails where its memory ends instead of asking
// for host memory for all of it. False (with a line) when the array cannot
// be read.
template <typename T>
bool CopyArrayIn(const char* what, const T* array, u32 count, std::vector<T>& out) {
    // In entries, not bytes: a count of 2500 is copied as 1024, 1024 and 452. A count of 0 reads
    // nothing and succeeds.
    constexpr u32 kPiece = 1024;
    out.clear();
    for (u32 done = 0; done < count;) {
        const u32 part = std::min(count - done, kPiece);
        // Grows before data() is taken, because a resize may move the storage.
        out.resize(done + part);
        const void* from = reinterpret_cast<const u8*>(array) + u64{done} * sizeof(T);
        if (runtime_guest_copy_in(out.data() + done, from, part * sizeof(T)) != 0) {
            LOG_ERROR(Lib_GnmDriver, "{} ({}, {} entries) is not readable memory", what,
                      fmt::ptr(array), count);
            return false;
        }
        done += part;
    }
    return true;
}

// The game's arrays into `lists`; the CCB arrays only when given.
bool CopyLists(u32 count, const u32* const dcb_gpu_addrs[], const u32* dcb_sizes,
               const u32* const ccb_gpu_addrs[], const u32* ccb_sizes, SubmitLists& lists) {
    // Stops at the first unreadable array. After success the DCB vectors hold count entries each,
    // and a CCB vector holds either count entries or none, which the later indexing relies on.
    lists.count = count;
    return CopyArrayIn("dcbGpuAddrs", dcb_gpu_addrs, count, lists.dcb_addrs) &&
           CopyArrayIn("dcbSizesInBytes", dcb_sizes, count, lists.dcb_sizes) &&
           (ccb_gpu_addrs == nullptr ||
            CopyArrayIn("ccbGpuAddrs", ccb_gpu_addrs, count, lists.ccb_addrs)) &&
           (ccb_sizes == nullptr || CopyArrayIn("ccbSizesInBytes", ccb_sizes, count, lists.ccb_sizes));
}

// The CCB of entry i, or an empty span.
AmdGpu::CommandSpan Ccb(const SubmitLists& lists, u32 i) {
    // The empty() tests come first so that an array the game left out is not indexed. Addresses
    // given without sizes count as no CCB.
    const bool present =
        !lists.ccb_addrs.empty() && !lists.ccb_sizes.empty() && lists.ccb_addrs[i] != nullptr;
    return present ? Span(lists.ccb_addrs[i], lists.ccb_sizes[i]) : AmdGpu::CommandSpan{};
}

// The per-entry checks of every submit path; logs and returns false on the first fault.
bool CheckEntries(const SubmitLists& lists) {
    // Works only on the copied lists. With a count of 0 there is nothing to fault and the result
    // is true.
    for (u32 i = 0; i < lists.count; ++i) {
        const u32 dcb_size = lists.dcb_sizes[i];
        if (dcb_size == 0 || lists.dcb_addrs[i] == nullptr) {
            LOG_ERROR(Lib_GnmDriver, "Submitting a null DCB {}", i);
            return false;
        }
        if (dcb_size > kMaxBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      dcb_size);
            return false;
        }
        // Applies even where the CCB address is null, so an oversized entry is refused although it
        // would not be submitted.
        if (!lists.ccb_sizes.empty() && lists.ccb_sizes[i] > kMaxBufferBytes) {
            LOG_ERROR(Lib_GnmDriver, "ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                      lists.ccb_sizes[i]);
            return false;
        }
        if (OutsideGuestMemory("dcbGpuAddrs", i, lists.dcb_addrs[i], dcb_size)) {
            return false;
        }
        // An absent CCB yields an empty span and skips the memory check, which also keeps the CCB
        // vectors from being indexed when empty.
        const AmdGpu::CommandSpan ccb = Ccb(lists, i);
        if (ccb.address != 0 &&
            OutsideGuestMemory("ccbGpuAddrs", i, lists.ccb_addrs[i], lists.ccb_sizes[i])) {
            return false;
        }
    }
    return true;
}

// Only this combination is an error. The reverse, addresses without sizes, passes and leads to
// empty CCBs.
bool CcbSizesWithoutAddresses(const void* ccb_gpu_addrs, const void* ccb_sizes) {
    if (ccb_sizes != nullptr && ccb_gpu_addrs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL");
        return true;
    }
    return false;
}

// Called with m_submit_lock held. With flip_in_last the last draw buffer carries a flip.
void PerformSubmit(const SubmitLists& lists, bool flip_in_last = false) {
    // The first submission of a frame is preceded by the init block, even when the list itself is
    // empty. The block's size is already in dwords, so it does not go through Span.
    if (!send_init_packet) {
        const std::span<const u32> block =
            FrameInitBlock(sdk_version, [] { return Kernel::sceKernelIsNeoMode() != 0; });
        liverpool->SubmitGfx({reinterpret_cast<u64>(block.data()), static_cast<u32>(block.size())},
                             {});
        send_init_packet = true;
    }
    for (u32 i = 0; i < lists.count; ++i) {
        const AmdGpu::CommandSpan dcb = Span(lists.dcb_addrs[i], lists.dcb_sizes[i]);
        // Of three buffers only the one at index 2 carries the flip; it is also the one the caller
        // patched.
        if (flip_in_last && i + 1 == lists.count) {
            liverpool->SubmitGfxWithFlip(dcb, Ccb(lists, i));
        } else {
            liverpool->SubmitGfx(dcb, Ccb(lists, i));
        }
    }
}

// Frame end with m_submit_lock held: raise the lock while work is pending,
// tell the command processor, optionally wait for the frame to run.
void EndFrame() {
    {
        // Raised before SubmitDone, so an idle interrupt that follows finds it up and clears it.
        // Raised afterwards, it could come after that reset and stay up. With no work pending it
        // stays down and the next submission does not wait.
        std::scoped_lock lock{m_wait_idle};
        if (liverpool->GetQueuedWork().Any()) submission_lock = true;
    }
    liverpool->SubmitDone();
    // The caller still holds m_submit_lock, so other submitters stay out until this frame has run.
    if (EmulatorSettingsImpl::GetInstance().IsSyncSubmit()) WaitGpuIdle();
    send_init_packet = false;
}

} // namespace

void InitDriverState(u32 version) {
    static std::once_flag handler_once;
    // The driver state can be initialised again, but the idle handler must be registered just
    // once.
    std::call_once(handler_once, [] {
        Common::Singleton<Platform::IrqController>::Instance()->Register(
            Platform::InterruptId::GpuIdle,
            [](Platform::InterruptId id) { ResetSubmissionLock(static_cast<u32>(id)); }, nullptr);
    });
    // Takes both mutexes together, so neither a submission nor an idle interrupt sees the state
    // half reset.
    std::scoped_lock lock{m_submit_lock, m_wait_idle};
    sdk_version = version;
    send_init_packet = false;
    submission_lock = false;
    ResetComputeOffsets();
}

void ResetSubmissionLock(u32 /*interrupt_id*/) {
    // Clearing the flag under the mutex keeps a waiter from missing the wake-up between testing
    // the flag and going to sleep.
    std::scoped_lock lock{m_wait_idle};
    submission_lock = false;
    cv_lock.notify_all();
}

void WaitGpuIdle() {
    if (!submission_lock.load(std::memory_order_acquire)) return;
    std::unique_lock lock{m_wait_idle};
    // The idle interrupt may have cleared the flag since the first test; such a call is not
    // counted as a wait.
    if (!submission_lock) return;
    VideoCore::g_perf_stats.submit_lock_waits.fetch_add(1, std::memory_order_relaxed);
    const u64 start = Kernel::sceKernelReadTsc();
    // Sleeping releases m_wait_idle, which lets ResetSubmissionLock in. The predicate sends
    // spurious wake-ups back to sleep.
    cv_lock.wait(lock, [] { return !submission_lock; });
    VideoCore::g_perf_stats.submit_lock_wait_ticks.fetch_add(Kernel::sceKernelReadTsc() - start,
                                                             std::memory_order_relaxed);
}

// The caller must keep the returned lock for as long as it submits; dropping it lets other
// submissions and frame ends in at once.
std::unique_lock<std::mutex> EnterSubmission() {
    std::unique_lock lock{m_submit_lock};
    WaitGpuIdle();
    return lock;
}

int sceGnmAreSubmitsAllowed() {
    // A momentary answer taken without a mutex: the flag may change before the game acts on it.
    return submission_lock.load(std::memory_order_acquire) ? 0 : 1;
}

s32 sceGnmSubmitCommandBuffers(u32 count, const u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes,
                               const u32* ccb_gpu_addrs[], u32* ccb_sizes_in_bytes) {
    return sceGnmSubmitCommandBuffersForWorkload(0, count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                 ccb_gpu_addrs, ccb_sizes_in_bytes);
}

s32 sceGnmSubmitCommandBuffersForWorkload(u32 /*workload*/, u32 count, const u32* dcb_gpu_addrs[],
                                          u32* dcb_sizes_in_bytes, const u32* ccb_gpu_addrs[],
                                          u32* ccb_sizes_in_bytes) {
    LOG_DEBUG(Lib_GnmDriver, "called");
    if (dcb_gpu_addrs == nullptr || dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs and dcbSizesInBytes must not be NULL");
        return kGnmErrorInvalidArgument;
    }
    SubmitLists lists;
    // Copying and checking happen before the lock is taken, so a bad call returns without waiting
    // for the GPU and without sending anything. The arrays are copied first because the checks
    // read only the copies.
    if (CcbSizesWithoutAddresses(ccb_gpu_addrs, ccb_sizes_in_bytes) ||
        !CopyLists(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes,
                   lists) ||
        !CheckEntries(lists)) {
        return kGnmErrorInvalidArgument;
    }
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    PerformSubmit(lists);
    return 0;
}

s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes,
                                      u32* ccb_gpu_addrs[], u32* ccb_sizes_in_bytes, u32 vo_handle,
                                      u32 buf_idx, u32 flip_mode, s64 flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(0, count, dcb_gpu_addrs,
                                                        dcb_sizes_in_bytes, ccb_gpu_addrs,
                                                        ccb_sizes_in_bytes, vo_handle, buf_idx,
                                                        flip_mode, flip_arg);
}

s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32 /*workload*/, u32 count,
                                                 u32* dcb_gpu_addrs[], u32* dcb_sizes_in_bytes,
                                                 u32* ccb_gpu_addrs[], u32* ccb_sizes_in_bytes,
                                                 u32 vo_handle, u32 buf_idx, u32 flip_mode,
                                                 s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", buf_idx);
    // Has to be refused before the last entry is looked up, as count - 1 would wrap to 0xFFFFFFFF.
    if (count == 0) {
        LOG_ERROR(Lib_GnmDriver, "A flip needs a command buffer to carry it");
        return kGnmErrorInvalidArgument;
    }
    if (dcb_gpu_addrs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbGpuAddrs must not be NULL");
        return kGnmErrorInvalidArgument;
    }
    if (dcb_sizes_in_bytes == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "dcbSizesInBytes must not be NULL");
        return kGnmErrorInvalidArgument;
    }
    SubmitLists lists;
    if (CcbSizesWithoutAddresses(ccb_gpu_addrs, ccb_sizes_in_bytes) ||
        !CopyLists(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes,
                   lists) ||
        !CheckEntries(lists)) {
        return kGnmErrorInvalidArgument;
    }
    // Taken from the copied list, whose entries have just been found non-null and inside game
    // memory. The const is cast away because the flip request is patched into the buffer itself.
    u32* last_dcb = const_cast<u32*>(lists.dcb_addrs[count - 1]);
    const u32 last_dwords = lists.dcb_sizes[count - 1] / 4;

    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    VideoCore::g_perf_stats.submit_and_flip_calls.fetch_add(1, std::memory_order_relaxed);
    // Patched under the lock and before anything is queued, so a refused flip returns its error
    // with no buffer of this call submitted.
    const s32 result = PatchFlipRequest(last_dcb, last_dwords, static_cast<s32>(vo_handle), buf_idx,
                                        flip_mode, flip_arg);
    if (result != 0) return result;
    PerformSubmit(lists, true);
    return 0;
}

s32 sceGnmSubmitDone() {
    LOG_DEBUG(Lib_GnmDriver, "called");
    std::scoped_lock lock{m_submit_lock};
    // Waits out the previous frame's lock before EndFrame may raise it for this one.
    WaitGpuIdle();
    EndFrame();
    VideoCore::g_perf_stats.submit_done_calls.fetch_add(1, std::memory_order_relaxed);
    VideoCore::DebugStateInstance().IncFrame();
    return 0;
}

s32 sceGnmRequestFlipAndSubmitDone(u32* cmdbuf, u32 size_in_bytes, u32 vo_handle, u32 buf_idx,
                                   u32 flip_mode, s64 flip_arg) {
    return sceGnmRequestFlipAndSubmitDoneForWorkload(0, cmdbuf, size_in_bytes, vo_handle, buf_idx,
                                                     flip_mode, flip_arg);
}

s32 sceGnmRequestFlipAndSubmitDoneForWorkload(u64 /*workload*/, u32* cmdbuf, u32 size_in_bytes,
                                              u32 vo_handle, u32 buf_idx, u32 flip_mode,
                                              s64 flip_arg) {
    LOG_DEBUG(Lib_GnmDriver, "called [buf = {}]", buf_idx);
    // The packet takes 64 dwords, so fewer than 256 bytes are refused. A larger buffer is
    // accepted, but only its first 256 bytes are checked and submitted.
    if (cmdbuf == nullptr || size_in_bytes < kFlipPacketDwords * 4) return kGnmErrorBufferTooSmall;
    if (OutsideGuestMemory("cmdbuf", 0, cmdbuf, kFlipPacketDwords * 4)) {
        return kGnmErrorInvalidArgument;
    }
    std::scoped_lock lock{m_submit_lock};
    WaitGpuIdle();
    // The game's 64 dwords begin a plain flip packet in a copy; a refused
    // flip leaves them as they were.
    FlipPacket original;
    if (!ReadFlipPacket(cmdbuf, original)) return kGnmErrorInvalidArgument;
    FlipPacket packet = original;
    packet[0] = kPrepareFlipHeader;
    packet[1] = kFlipKindPlain;
    const s32 result = PlaceFlipPacket(cmdbuf, packet, original, static_cast<s32>(vo_handle),
                                       buf_idx, flip_mode, flip_arg);
    if (result != 0) return result;
    // Only the flip packet is submitted, directly and not through PerformSubmit, so no init block
    // goes ahead of it.
    liverpool->SubmitGfxWithFlip(Span(cmdbuf, kFlipPacketDwords * 4), {});
    // Still under the same lock, so no other submission can slip in between the flip and the end
    // of its frame.
    EndFrame();
    return 0;
}

} // namespace Libraries::GnmDriver
