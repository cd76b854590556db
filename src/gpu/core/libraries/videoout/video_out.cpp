/*
 * Answers the game's video-out calls on top of a single VideoOutDriver. Calls check their
 * arguments, move the game's records through checked copies, and then pass the work to the driver
 * or read and change port state. Flips go in either directly through the driver or through a
 * one-shot handler on the GPU flip interrupt. The driver's present thread completes them later and
 * updates the status records, labels and event queues that other calls here expose. CreateDriver
 * has to run before the calls that use the driver.
 */
#include "gpu/core/libraries/videoout/video_out.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "gpu/common/irq_controller.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::VideoOut {

// Null until CreateDriver runs. StopPresentThread and the flip interrupt handler test for that;
// the other users dereference it directly.
std::unique_ptr<VideoOutDriver> driver;

namespace {

// A bit of the application's sfo_attribute. Without it HDR is neither reported as a capability nor
// switched on by an output mode.
constexpr u32 kHdrAttributeBit = 1u << 29;

// Stricter than GetPort: a port that exists but is not open counts as an invalid handle. Calls
// that use GetPort directly do not make this check themselves.
VideoOutPort* OpenPort(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    return port != nullptr && port->is_open ? port : nullptr;
}

// The game's event record, read through the checked copy: false for a null
// record or one that cannot be read.
bool ReadEvent(const Kernel::OrbisKernelEvent* event, Kernel::OrbisKernelEvent& copy) {
    return event != nullptr && dovo4::runtime::guest_load(event, copy);
}

// The getters below check the filter before they read ident or data, since the same record type
// can carry events from other sources.
bool IsVideoOutEvent(const Kernel::OrbisKernelEvent& event) {
    return event.filter == Kernel::OrbisKernelEvent::VideoOut;
}

// Registers the event in two places: the queue gets the entry, and the port's list gets the queue
// handle, which is how the present thread finds the queues to trigger. The flip flag picks the
// list and has to agree with ident.
s32 AddEvent(s64 queue_handle, s32 handle, void* udata, u64 ident, bool flip) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    auto queue = Kernel::GetEqueue(queue_handle);
    if (!queue) {
        return kErrorInvalidEventQueue;
    }
    Kernel::EqueueEvent entry;
    entry.event = {.ident = ident,
                   .filter = Kernel::OrbisKernelEvent::VideoOut,
                   .flags = Kernel::kEvAdd,
                   .udata = reinterpret_cast<u64>(udata)};
    entry.owner = port;
    // Held over both steps so that the present thread, which walks the lists under this lock, sees
    // either both or neither. The queue is entered with label_mutex already held, the same order
    // as when events are triggered.
    std::scoped_lock lock{port->label_mutex};
    queue->AddEvent(entry);
    (flip ? port->flip_events : port->vblank_events).push_back(queue_handle);
    return 0;
}

// Undoes AddEvent under the same lock. A queue that is not in the port's list is no error; the
// call still returns 0.
s32 DeleteEvent(s64 queue_handle, s32 handle, u64 ident, bool flip) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    auto queue = Kernel::GetEqueue(queue_handle);
    if (!queue) {
        return kErrorInvalidEventQueue;
    }
    std::scoped_lock lock{port->label_mutex};
    queue->RemoveEvent(ident, Kernel::OrbisKernelEvent::VideoOut);
    std::vector<s64>& list = flip ? port->flip_events : port->vblank_events;
    if (const auto it = std::find(list.begin(), list.end(), queue_handle); it != list.end()) {
        list.erase(it);
    }
    return 0;
}

} // namespace

void CreateDriver(const VideoOutSettings& settings, AmdGpu::LiverpoolInterface& liverpool,
                  Vulkan::PresenterInterface& presenter) {
    // The old driver goes first. Assigning alone would construct the new one while the old one
    // still existed, with both using the presenter and the GPU interface at once.
    driver.reset();
    driver = std::make_unique<VideoOutDriver>(settings, liverpool, presenter);
}

// Ends the thread but keeps the driver object, so later calls still find a driver to work on.
void StopPresentThread() {
    if (driver) {
        driver->StopPresentThread();
    }
}

// Only names the format for the log; an unlisted value yields "Unknown" and is not refused.
std::string_view GetPixelFormatString(u32 format) {
    switch (format) {
    case 0x80000000:
        return "A8R8G8B8Srgb";
    case 0x80002200:
        return "A8B8G8R8Srgb";
    case 0x88000000:
        return "A2R10G10B10Srgb";
    case 0x88060000:
        return "A2R10G10B10";
    case 0x88740000:
        return "A2R10G10B10Bt2020Pq";
    case 0xC1060000:
        return "A16R16G16B16Float";
    default:
        return "Unknown";
    }
}

// Only bus type 0 with index 0 can be opened. The user and the parameter block are ignored, and
// the result is whatever the driver's Open answers.
s32 sceVideoOutOpen(s32 /*user_id*/, s32 bus_type, s32 index, const void* /*param*/) {
    LOG_INFO(Lib_VideoOut, "called");
    if (bus_type != 0) {
        LOG_ERROR(Lib_VideoOut, "Bus type {} is not the main output", bus_type);
        return kErrorInvalidValue;
    }
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return kErrorInvalidValue;
    }
    return driver->Open();
}

// Returns 0 for any handle; what the driver makes of a bad one is not reported to the game.
s32 sceVideoOutClose(s32 handle) {
    driver->Close(handle);
    return 0;
}

void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, u32 pixel_format, u32 tiling_mode,
                                   u32 aspect_ratio, u32 width, u32 height, u32 pitch_in_pixel) {
    LOG_INFO(Lib_VideoOut,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             GetPixelFormatString(pixel_format), tiling_mode, aspect_ratio, width, height,
             pitch_in_pixel);
    if (attribute == nullptr) {
        return;
    }
    // Built locally from zeroes and stored in one piece, so fields not set below reach the game as
    // 0 instead of keeping what was in its memory.
    BufferAttribute record{};
    record.pixel_format = static_cast<s32>(pixel_format);
    record.tiling_mode = static_cast<s32>(tiling_mode);
    record.aspect_ratio = static_cast<s32>(aspect_ratio);
    record.width = width;
    record.height = height;
    record.pitch_in_pixel = pitch_in_pixel;
    // The call answers nothing: a record that names no writable memory is
    // left alone with a line.
    if (!dovo4::runtime::guest_store(attribute, record)) {
        LOG_ERROR(Lib_VideoOut, "Buffer attribute at {} is not writable memory", fmt::ptr(attribute));
    }
}

// Bad pointers are reported before a bad handle: the memory checks run first, and the port is
// looked up only once both copies have succeeded.
s32 sceVideoOutRegisterBuffers(s32 handle, s32 start_index, void* const* addresses,
                               s32 buffer_num, const BufferAttribute* attribute) {
    if (addresses == nullptr || attribute == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Addresses are null");
        return kErrorInvalidAddress;
    }
    // The game's attribute and address list are taken whole before anything
    // is registered: a list that cannot be read registers nothing. A count
    // outside 0..16 is the driver's to refuse; none of the list is needed.
    BufferAttribute record;
    std::array<void*, kMaxDisplayBuffers> listed{};
    // The cast turns a negative count into a huge one: -1 becomes 0xFFFFFFFF, fails the limit of
    // 16 and skips the copy, while the driver still receives the original -1. A count of 3 copies
    // 24 bytes and leaves the other 13 entries null.
    const u32 count = static_cast<u32>(buffer_num);
    if (!dovo4::runtime::guest_load(attribute, record) ||
        (count <= kMaxDisplayBuffers &&
         runtime_guest_copy_in(listed.data(), addresses, count * sizeof(void*)) != 0)) {
        LOG_ERROR(Lib_VideoOut, "Addresses or attribute are not readable memory");
        return kErrorInvalidAddress;
    }
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return kErrorInvalidHandle;
    }
    return driver->RegisterBuffers(port, start_index, listed.data(), buffer_num, &record);
}

s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attribute_index) {
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return kErrorInvalidHandle;
    }
    return driver->UnregisterBuffers(port, attribute_index);
}

// The handle is checked before the attribute here, the reverse of sceVideoOutRegisterBuffers. The
// driver works on the local copy, not on the game's memory.
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attribute_index,
                                           const BufferAttribute* attribute) {
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return kErrorInvalidHandle;
    }
    BufferAttribute record;
    if (attribute == nullptr || !dovo4::runtime::guest_load(attribute, record)) {
        return kErrorInvalidAddress;
    }
    return driver->ChangeBufferAttribute(port, attribute_index, &record);
}

// Queues a flip for the present thread and returns without waiting for it to be shown. Index -1 is
// accepted and needs no registered slot.
s32 sceVideoOutSubmitFlip(s32 handle, s32 buffer_index, s32 flip_mode, s64 flip_arg) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return kErrorInvalidHandle;
    }
    // Another mode is only logged; the mode is not passed on to the driver.
    if (flip_mode != 1) {
        LOG_WARNING(Lib_VideoOut, "flipmode = {}", flip_mode);
    }
    // The range check comes first so that the slot lookup below sees only 0 to 15.
    if (buffer_index < -1 || buffer_index >= static_cast<s32>(kMaxDisplayBuffers)) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", buffer_index);
        return kErrorInvalidIndex;
    }
    if (buffer_index != -1 && !driver->IsSlotRegistered(port, buffer_index)) {
        LOG_ERROR(Lib_VideoOut, "Slot in bufferIndex = {} is not registered", buffer_index);
        return kErrorInvalidIndex;
    }
    LOG_DEBUG(Lib_VideoOut, "bufferIndex = {}, flipMode = {}, flipArg = {}", buffer_index,
              flip_mode, flip_arg);
    // A false answer is reported to the game as a full queue.
    if (!driver->SubmitFlip(port, buffer_index, flip_arg, false)) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return kErrorFlipQueueFull;
    }
    return 0;
}

s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    // Read by the timed present loop, which treats a negative rate as 0 and takes requests when
    // the vblank count divides by rate + 1: rate 1 means every second vblank. A force_flip_rate of
    // 0 or more in the settings overrides it.
    port->flip_rate = rate;
    return 0;
}

s32 sceVideoOutIsFlipPending(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    std::scoped_lock lock{port->flip_mutex};
    // The number of flips still pending, not a yes or no. The present thread lowers it under the
    // same lock once a flip has been presented.
    return port->flip_status.flip_pending_num;
}

namespace {

// Copies one of a port's status records to the game under the lock that
// guards it.
template <typename Record>
s32 CopyPortStatus(s32 handle, Record* status, std::mutex VideoOutPort::*lock_member,
                   const Record VideoOutPort::*record) {
    // A null record is reported before an invalid handle.
    if (status == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Status record is null");
        return kErrorInvalidAddress;
    }
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return kErrorInvalidHandle;
    }
    // The record is copied under the lock and stored to the game after it is released, so the
    // access to game memory never holds up the present thread, which updates the record under that
    // lock.
    Record copy;
    {
        std::scoped_lock lock{port->*lock_member};
        copy = port->*record;
    }
    return dovo4::runtime::guest_store(status, copy) ? 0 : kErrorInvalidAddress;
}

} // namespace

s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    // The mutex passed here must be the one Flip holds while it updates this record.
    return CopyPortStatus(handle, status, &VideoOutPort::flip_mutex, &VideoOutPort::flip_status);
}

s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    // The vblank record is guarded by label_mutex, not flip_mutex: PublishVblankTick updates it
    // together with triggering the vblank events.
    return CopyPortStatus(handle, status, &VideoOutPort::label_mutex,
                          &VideoOutPort::vblank_status);
}

s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(Lib_VideoOut, "called");
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return kErrorInvalidHandle;
    }
    if (status == nullptr) {
        return kErrorInvalidAddress;
    }
    const SceVideoOutResolutionStatus& resolution = port->resolution;
    // Copies kResolutionStatusBytes, not the size of the host structure, so the amount written to
    // the game follows that constant.
    if (runtime_guest_copy_out(status, &resolution, kResolutionStatusBytes) != 0) {
        return kErrorInvalidAddress;
    }
    // Shared by all calls in the process. The exchange lets only the first caller print, even when
    // several threads ask at once.
    static std::atomic<bool> printed{false};
    if (!printed.exchange(true)) {
        std::printf("[VideoOut] sceVideoOutGetResolutionStatus: display %ux%u (pane %ux%u)\n",
                    static_cast<u32>(resolution.full_width),
                    static_cast<u32>(resolution.full_height),
                    static_cast<u32>(resolution.pane_width),
                    static_cast<u32>(resolution.pane_height));
        std::fflush(stdout);
    }
    return 0;
}

// HDR is reported only if the presenter supports it and the application's attribute asks for it.
// The handle plays no part.
s32 sceVideoOutGetDeviceCapabilityInfo(s32 /*handle*/, SceVideoOutDeviceCapabilityInfo* info) {
    if (info == nullptr) {
        return kErrorInvalidAddress;
    }
    SceVideoOutDeviceCapabilityInfo answer{};
    if (driver->Presenter().IsHdrSupported() &&
        (driver->Settings().sfo_attribute & kHdrAttributeBit) != 0) {
        answer.capability |= kCapabilityHdr;
    }
    // Only the capability field is stored; the rest of the game's record stays as it was.
    return dovo4::runtime::guest_store(&info->capability, answer.capability) ? 0
                                                                             : kErrorInvalidAddress;
}

// Gives the base in host memory, without the checked store that the game's call needs. The labels
// belong to the port, so the address must not outlive the driver that owns it.
s32 GetBufferLabelBase(s32 handle, uintptr_t* base) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    *base = reinterpret_cast<uintptr_t>(port->labels.data());
    return static_cast<s32>(kMaxDisplayBuffers);
}

s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_address) {
    if (label_address == nullptr) {
        return kErrorInvalidAddress;
    }
    uintptr_t base = 0;
    const s32 result = GetBufferLabelBase(handle, &base);
    // Success is the label count 16, so anything else is an error code and is passed through
    // unchanged.
    if (result != static_cast<s32>(kMaxDisplayBuffers)) {
        return result;
    }
    return dovo4::runtime::guest_store(label_address, u64{base}) ? result : kErrorInvalidAddress;
}

// Waits for a tick that comes after the call: entered at count 120, it returns once the count is
// 121 or more. When the present thread is driven by flips, ticks come only with flips, so the wait
// then lasts until the next one.
s32 sceVideoOutWaitVblank(s32 handle) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    std::unique_lock lock{port->label_mutex};
    const u64 count = port->vblank_status.count;
    // The condition guards against spurious wakeups. The count is read and waited on under one
    // lock, so a tick in between cannot be missed.
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    return 0;
}

s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* udata) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    // The ident and the flag go together: true selects the flip list, and the matching delete call
    // must pass the same pair.
    return AddEvent(queue, handle, udata, kEventFlip, true);
}

s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* udata) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    return AddEvent(queue, handle, udata, kEventVblank, false);
}

s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, kEventFlip, true);
}

s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle) {
    return DeleteEvent(queue, handle, kEventVblank, false);
}

s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* event) {
    Kernel::OrbisKernelEvent record;
    if (!ReadEvent(event, record)) {
        return kErrorInvalidAddress;
    }
    if (!IsVideoOutEvent(record)) {
        return kErrorInvalidEvent;
    }
    // Only the low 16 bits of ident count. Two idents, 0x07 and 0x63, give the same id 1, so the
    // mapping cannot be reversed.
    switch (record.ident & 0xFFFF) {
    case 0x06:
        return 0;
    case 0x07:
        return 1;
    case 0x59:
        return 2;
    case 0x51:
        return 8;
    case 0x58:
        return 12;
    case 0x63:
        return 1;
    default:
        return kErrorInvalidEvent;
    }
}

s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* event, s64* data) {
    Kernel::OrbisKernelEvent record;
    if (data == nullptr || !ReadEvent(event, record)) {
        return kErrorInvalidAddress;
    }
    if (!IsVideoOutEvent(record)) {
        return kErrorInvalidEvent;
    }
    // Undoes the packing (value << 16) | ident done when the event is triggered: value 5 with
    // ident 0x06 arrives as 0x50006 and gives 5 again. The low 48 bits of a value survive the
    // trip; the unsigned shift fills the top with zeroes.
    const s64 value = static_cast<s64>(static_cast<u64>(record.data) >> 16);
    return dovo4::runtime::guest_store(data, value) ? 0 : kErrorInvalidAddress;
}

s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* event) {
    Kernel::OrbisKernelEvent record;
    if (!ReadEvent(event, record)) {
        return kErrorInvalidAddress;
    }
    return IsVideoOutEvent(record) ? 0 : kErrorInvalidEvent;
}

s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma) {
    if (settings == nullptr) {
        return kErrorInvalidAddress;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. The limits 0.1 and 2.0 themselves are accepted.
    if (!(gamma >= 0.1f && gamma <= 2.0f)) {
        return kErrorInvalidValue;
    }
    return dovo4::runtime::guest_store(&settings->gamma, gamma) ? 0 : kErrorInvalidAddress;
}

// Reads only the gamma field, and does so before the handle check, so a bad pointer is reported
// first. The value goes to the presenter, not to the port.
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    f32 gamma = 0;
    if (settings == nullptr || !dovo4::runtime::guest_load(&settings->gamma, gamma)) {
        return kErrorInvalidAddress;
    }
    if (driver->GetPort(handle) == nullptr) {
        return kErrorInvalidHandle;
    }
    driver->Presenter().SetGamma(gamma);
    return 0;
}

// Fills the record with 0xFF except for its first four bytes, which hold its size. A size below
// four has no room for that field, and nothing is written.
void sceVideoOutModeSetAny_(void* mode, u32 size) {
    if (mode == nullptr || size < sizeof(u32)) {
        return;
    }
    // In pieces from a small buffer: the size is the game's.
    std::array<u8, 256> filled;
    filled.fill(0xFF);
    std::memcpy(filled.data(), &size, sizeof(size));
    // A size of 600 goes out as 256, 256 and 88 bytes. If a piece fails, the ones before it stay
    // written.
    for (u32 done = 0; done < size;) {
        const u32 part = std::min<u32>(size - done, filled.size());
        if (runtime_guest_copy_out(static_cast<u8*>(mode) + done, filled.data(), part) != 0) {
            LOG_ERROR(Lib_VideoOut, "Mode record at {} is not writable memory", fmt::ptr(mode));
            return;
        }
        // Wipes the size from the buffer after the first piece; otherwise it would show up again
        // at byte 256 and at the start of each later piece.
        if (done == 0) filled.fill(0xFF);
        done += part;
    }
}

s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const void* mode,
                                    const void* /*options*/, u32 /*unknown0*/, u32 /*unknown1*/) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    if (reserved != 0) {
        return kErrorInvalidValue;
    }
    // Of the whole mode record only this one byte is read; the options and the last two arguments
    // are ignored.
    u8 color = 0;
    if (mode == nullptr ||
        !dovo4::runtime::guest_load(static_cast<const u8*>(mode) + kModeColorOffset, color)) {
        return kErrorInvalidAddress;
    }
    if (color == kModeColorAny) {
        port->is_hdr = false;
        return 0;
    }
    if (color == kModeColorHdr) {
        // Without the application's attribute the call still returns 0 but leaves is_hdr as it
        // was. The flag takes effect at the next flip, and only if the presenter supports HDR.
        if ((driver->Settings().sfo_attribute & kHdrAttributeBit) != 0) {
            port->is_hdr = true;
        }
        return 0;
    }
    return kErrorInvalidValue;
}

s32 sceVideoOutSetWindowModeMargins(s32 /*handle*/, s32 top, s32 bottom) {
    LOG_ERROR(Lib_VideoOut, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

// Arms a flip that completes when the GPU raises its flip interrupt; the call itself returns at
// once. Unlike sceVideoOutSubmitFlip it takes no index -1, which as an unsigned value is far above
// 15.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 /*flip_mode*/, s64 flip_arg,
                             void** /*unused*/) {
    VideoOutPort* port = driver->GetPort(handle);
    if (port == nullptr) {
        return kErrorInvalidHandle;
    }
    const s32 index = static_cast<s32>(buffer_index);
    if (buffer_index >= kMaxDisplayBuffers || !driver->IsSlotRegistered(port, index)) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {} for a GPU flip", buffer_index);
        return kErrorInvalidIndex;
    }
    // Everything is captured by value, since the handler runs after this call has returned. It
    // keeps the handle instead of the port pointer, which would dangle if the driver were replaced
    // in the meantime.
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOnce(
        Platform::InterruptId::GfxFlip, [handle, index, flip_arg](Platform::InterruptId irq) {
            // An unexpected interrupt is only logged; the flip is still completed below.
            if (irq != Platform::InterruptId::GfxFlip) {
                LOG_ERROR(Lib_VideoOut, "Flip handler called for interrupt {}",
                          static_cast<u32>(irq));
            }
            // The port is looked up again: a driver built since has its own.
            if (driver) {
                driver->CompleteEopFlip(driver->GetPort(handle), index, flip_arg);
            }
        });
    return 0;
}

std::span<const VideoOutExport> VideoOutExports() {
    // Static, so the returned span stays valid after the call. Each row of the .def file becomes a
    // symbol name and an untyped function address, so whoever calls through it must restore the
    // right signature.
    static const VideoOutExport rows[] = {
#define KS_VIDEO_OUT_EXPORT(symbol, function) {symbol, reinterpret_cast<const void*>(&function)},
#include "gpu/core/libraries/videoout/video_out_exports.def"
#undef KS_VIDEO_OUT_EXPORT
    };
    return rows;
}

} // namespace Libraries::VideoOut
