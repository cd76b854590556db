// Every call of the GPU library that writes results into game memory or reads
// a record or list the game gives (its event queues, video out, the Gnm
// driver), one row each, run as the CPU side's table is (guest_writes_kit.h):
// the memory unusable before the call, then taken away and given back by
// another thread while the calls run; each answer the call's own code for a
// bad address (for the event getters, which answer no code, the zeros of a
// null record) or its whole result. The calls run on the stand-in command
// processor and presenter, with video out's port open and the flip calls
// the Gnm driver uses installed as the library's registration installs
// them.
// The packet writers (sceGnmDraw*, the setters, the markers) are not here:
// see packet_writer_crash_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu/core/libraries/gnmdriver/flip_request.h"
#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/core/libraries/videoout/video_out.h"
#include "gpu/shim/equeue/equeue_functions.h"
#include "gpu/shim/equeue/equeue_table.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu_front/fake_liverpool.h"
#include "gpu_front/fake_presenter.h"
#include "guest_writes_kit.h"
#include "runtime/clock/guest_errno.h"

namespace ks::test {
namespace {

namespace k = Libraries::Kernel;
namespace vo = Libraries::VideoOut;
namespace gnm = Libraries::GnmDriver;

// The calls answer a signed 32-bit code, which the rows widen to int64_t. Each expected code is
// kept at that width, so the two compare as plain numbers.
constexpr int64_t kVideoOutAddress = vo::kErrorInvalidAddress;
constexpr int64_t kWorkloadNull = 3;
// The cast to int32_t comes before the widening, so the constant sign-extends as a call's s32
// answer does: 0x80000001 becomes -2147483647. Without it the constant would be the positive
// 2147483649 and match no answer.
constexpr int64_t kMipStatsBuffer = static_cast<int32_t>(0x80000001u);
constexpr int64_t kSubmitArgument = gnm::kGnmErrorInvalidArgument;
// Cast for the same reason as kMipStatsBuffer: the top bit is set, so the answer is negative once
// widened.
constexpr int64_t kReadPointer = static_cast<int32_t>(0x80D17004u);
// The packet header's count field is 3, which means 5 dwords in all. The label write therefore
// takes bytes 0 to 19, and the flip NOP follows at byte 20.
constexpr u32 kFlipWritten = 0xC0033700;  // the video-out label write that starts a patched packet
// The count field here is 0x39, or 57, which means 59 dwords. With the 5 of the label write that
// makes 64, the whole room the game reserves.
constexpr u32 kPlainFlipNop = 0xC0391000;
// Command buffers of the game's that stay mapped: a draw buffer, a constant
// buffer, and a draw buffer ending in a flip packet.
constexpr uint64_t kDrawBuffer = kStableAddress;
constexpr uint64_t kConstantBuffer = kStableAddress + 0x1000;
// The flip packet is written at offset 0 of this buffer. It is also the buffer's end, because the
// packet's 64 dwords are exactly kBufferBytes.
constexpr uint64_t kFlipBuffer = kStableAddress + 0x2000;
constexpr u32 kBufferBytes = 256;

// The fields hold different values, none of them the 0 that a null record gives, so a getter that
// reads the wrong field or no record at all fails its row.
k::OrbisKernelEvent UserEvent() {
    k::OrbisKernelEvent event{};
    event.ident = 5;
    event.filter = k::OrbisKernelEvent::User;
    event.data = 0x1234;
    event.udata = 0x77;
    return event;
}

// A queue holding user event 5, triggered with user data 0x77.
k::SceKernelEqueue TriggeredQueue() {
    // A 0 answer means the queue could not be created. On success the caller owns the queue and
    // must delete it.
    k::SceKernelEqueue queue = 0;
    if (k::sceKernelCreateEqueue(&queue, "row") != 0) return 0;
    k::sceKernelAddUserEvent(queue, 5);
    // The trigger leaves one event pending, so a wait with a zero timeout finds it at once and
    // answers a count of 1.
    k::sceKernelTriggerUserEvent(queue, 5, reinterpret_cast<void*>(0x77));
    return queue;
}

// The 64 dwords the game reserves for a flip, as it writes them.
void WriteFlipRequest(unsigned char* at) {
    // The filler is not zero, so bytes the driver has not yet written can be told from patched
    // ones. Dword 5 holds 0x5A5A5A5A until the patch puts the flip NOP's header there.
    std::array<u32, gnm::kFlipPacketDwords> packet;
    packet.fill(0x5A5A5A5A);
    packet[0] = gnm::kPrepareFlipHeader;
    packet[1] = gnm::kFlipKindPlain;
    std::memcpy(at, packet.data(), sizeof packet);
}

// The packet as the driver leaves it: the label write, then the flip NOP
// with its marker.
bool FlipPatched(const unsigned char* packet) {
    // Offsets are in bytes: the label write's header and second dword at 0 and 4, then the NOP's
    // header at 20, the sixth dword, and its marker at 24. Both packets must be there, so a
    // half-made patch fails.
    return read_at<u32>(packet) == kFlipWritten && read_at<u32>(packet, 4) == 0x500 &&
           read_at<u32>(packet, 20) == kPlainFlipNop && read_at<u32>(packet, 24) == gnm::kFlipMarker;
}

// A status record: what the port holds, read again into host memory.
template <typename Record>
Row StatusRow(const char* import, size_t bytes, s32 (*get)(s32, Record*)) {
    // Handle 1 is the port SetUp opens. The call's s32 answer widens to int64_t with its sign, as
    // the expected code does.
    return Row{import, bytes, kVideoOutAddress,
               [get](char* slot) { return int64_t{get(1, reinterpret_cast<Record*>(slot))}; },
               [get, bytes](int64_t result, const unsigned char* landed) {
                   // The second read goes to a host record that cannot fault, and the bytes that
                   // landed in the slot must equal it. The port's state must therefore stay the
                   // same between the two reads. Just the row's own byte count is compared, which
                   // may be set apart from sizeof(Record), as for the resolution status.
                   Record now{};
                   return result == 0 && get(1, &now) == 0 && std::memcmp(landed, &now, bytes) == 0;
               }};
}

// Copies bytes instead of assigning through a cast pointer, so the slot needs no particular
// alignment. T must be trivially copyable.
template <typename T>
void Put(unsigned char* slot, const T& value) {
    std::memcpy(slot, &value, sizeof value);
}

// Makes the function that fills a row's slot before the call. The value is captured by copy, so it
// may outlive the table builder's locals. T sets how many bytes are written, so the argument's
// type must match the row's size: u32{0} fills 4 bytes, uint64_t{0x700800000} fills 8.
template <typename T>
std::function<void(unsigned char*)> Holding(T value) {
    return [value](unsigned char* slot) { Put(slot, value); };
}

// Sets up the global driver state that the rows need and takes it down after each test. The row
// builders are members because some checks look at what gpu_ was given, so their rows hold this
// and must not outlive the fixture.
class GpuWrites : public GuestWritesBase {
protected:
    void SetUp() override {
        GuestWritesBase::SetUp();
        // A fatal assertion in the base's SetUp returns from that function alone. Without this
        // check the set-up would go on and write to memory that may not be mapped.
        if (HasFatalFailure()) return;
        gnm::liverpool = std::make_unique<FakeLiverpool>();
        gpu_ = static_cast<FakeLiverpool*>(gnm::liverpool.get());
        gnm::InitDriverState(0x4000000);
        vo::CreateDriver(vo::VideoOutSettings{1920, 1080, 0, 0, 0, false, 2}, *gpu_, presenter_);
        gnm::SetVideoOutFlipCalls({&vo::sceVideoOutSubmitEopFlip, &vo::GetBufferLabelBase});
        // The rows pass handle 1 as a literal, so any other answer has to stop the test here.
        ASSERT_EQ(vo::sceVideoOutOpen(255, 0, 0, nullptr), 1);
        // Slot 0 holds a display buffer the flips name.
        void* const buffers[1] = {reinterpret_cast<void*>(0x700000000)};
        const vo::BufferAttribute attribute = Attribute();
        // This registration must answer index 0. The rows that register more buffers rely on it
        // being taken and expect 1 to 3.
        ASSERT_EQ(vo::sceVideoOutRegisterBuffers(1, 0, buffers, 1, &attribute), 0);
        // kDrawBuffer is the first address of the stable range, so this clears the draw, constant
        // and flip buffers together.
        std::memset(reinterpret_cast<void*>(kDrawBuffer), 0, kStableBytes);
    }
    void TearDown() override {
        // Video out goes first because it was made with a reference to the GPU, and the flip calls
        // are cleared before the GPU goes too. GoogleTest runs TearDown even when SetUp stopped
        // early, and resetting an empty pointer does nothing.
        vo::driver.reset();
        gnm::SetVideoOutFlipCalls({});
        gnm::liverpool.reset();
        GuestWritesBase::TearDown();
    }

    // A record for a 1920 by 1080 buffer, the size the port is created with. The library's own
    // setter fills it, so every field the setter writes is set as a game would have it.
    static vo::BufferAttribute Attribute() {
        vo::BufferAttribute attribute{};
        vo::sceVideoOutSetBufferAttribute(&attribute, 0x80000000, 1, 0, 1920, 1080, 1920);
        return attribute;
    }
    // The last submission's draw (or constant) buffer, as the stand-in took it.
    AmdGpu::CommandSpan LastDraw() const {
        // With nothing submitted the answer is an empty span, so a check on it fails by
        // comparison. Calling back() on an empty list would be undefined.
        const auto submissions = gpu_->Submissions();
        return submissions.empty() ? AmdGpu::CommandSpan{} : submissions.back().dcb;
    }
    AmdGpu::CommandSpan LastConstant() const {
        const auto submissions = gpu_->Submissions();
        return submissions.empty() ? AmdGpu::CommandSpan{} : submissions.back().ccb;
    }

    // Each builder makes a fresh table when called. The rows' lambdas make the library calls
    // later, when the checks run them.
    std::vector<Row> EventQueueRows();
    std::vector<Row> VideoOutRows();
    std::vector<Row> GnmRows();

    FakeLiverpool* gpu_ = nullptr;
    // A member, so it is destroyed after TearDown has reset the driver that refers to it.
    FakePresenter presenter_;
};

std::vector<Row> GpuWrites::EventQueueRows() {
    const auto success = [](int64_t result) { return result == 0; };
    // The event getters have different return types, which the auto parameter takes in, and the
    // answer is widened to int64_t. The expected bad answer is 0, the field of a null record.
    const auto getter = [](const char* import, auto get, int64_t expected) {
        return Row{import, sizeof(k::OrbisKernelEvent), 0,
                   [get](char* slot) { return static_cast<int64_t>(get(reinterpret_cast<k::OrbisKernelEvent*>(slot))); },
                   [expected](int64_t result, const unsigned char*) { return result == expected; }, nullptr,
                   Holding(UserEvent()), true};
    };
    // A row gives, in order, its name, the slot's size in bytes, the answer for a bad address, the
    // call, and the check for a whole result. After these come the optional parts: what to release
    // after a success, how to fill the slot beforehand, and true where the slot is purely the
    // call's input.
    return {
        {"sceKernelCreateEqueue (handle)", 8, kKernelFault,
         [](char* slot) { return int64_t{k::sceKernelCreateEqueue(reinterpret_cast<k::SceKernelEqueue*>(slot), "row")}; },
         [=](int64_t result, const unsigned char* landed) {
             // The call's answer is just a status, so the handle is read from the bytes that
             // landed. Its lower bound of 0x40000 keeps a zero or small leftover from passing as a
             // handle. The release step reads the same bytes to delete the queue.
             return success(result) && read_at<int64_t>(landed) >= 0x40000;
         },
         [](int64_t, const unsigned char* landed) { k::sceKernelDeleteEqueue(read_at<int64_t>(landed)); }},
        {"sceKernelWaitEqueue (events)", sizeof(k::OrbisKernelEvent), kKernelFault,
         [](char* slot) {
             // The queue is made inside the call, so each run has its own pending event and does
             // not depend on whether an earlier run consumed one.
             const k::SceKernelEqueue queue = TriggeredQueue();
             int count = 0;
             // A zero timeout makes the wait a poll: it returns at once even if no event is there,
             // so the row cannot hang.
             const u32 poll = 0;
             const int64_t result =
                 k::sceKernelWaitEqueue(queue, reinterpret_cast<k::OrbisKernelEvent*>(slot), 1, &count, &poll);
             k::sceKernelDeleteEqueue(queue);
             // Folds status and count into one answer: the count on success, otherwise the error
             // code. A wait that succeeds without an event gives 0, which the check for 1 refuses.
             return result == 0 ? count : result;
         },
         [](int64_t result, const unsigned char* landed) {
             // The event's ident is at byte 0 and its user data at byte 24, the first and last
             // fields. Checking both shows the record arrived from end to end.
             return result == 1 && read_at<uint64_t>(landed) == 5 && read_at<uint64_t>(landed, 24) == 0x77;
         }},
        {"sceKernelWaitEqueue (count)", 4, kKernelFault,
         [](char* slot) {
             const k::SceKernelEqueue queue = TriggeredQueue();
             // The event goes to host memory here, so the count is the one pointer that can fault.
             k::OrbisKernelEvent event{};
             const u32 poll = 0;
             const int64_t result = k::sceKernelWaitEqueue(queue, &event, 1, reinterpret_cast<int*>(slot), &poll);
             k::sceKernelDeleteEqueue(queue);
             // If the wait answers 0 but did not bring event 5, the row gives -1, which the check
             // for 0 refuses. The count in the slot is checked apart from this.
             return result == 0 && event.ident != 5 ? -1 : result;
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int32_t>(landed) == 1; }},
        {"sceKernelWaitEqueue (timeout)", 4, kKernelFault,
         [](char* slot) {
             const k::SceKernelEqueue queue = TriggeredQueue();
             k::OrbisKernelEvent event{};
             int count = 0;
             // The slot is the timeout, filled with 0, so a whole read of it makes this a poll and
             // the pending event gives a count of 1.
             const int64_t result =
                 k::sceKernelWaitEqueue(queue, &event, 1, &count, reinterpret_cast<const u32*>(slot));
             k::sceKernelDeleteEqueue(queue);
             return result == 0 ? count : result;
         },
         [](int64_t result, const unsigned char*) { return result == 1; }, nullptr, Holding(u32{0}), true},
        {"sceKernelAddHRTimerEvent (duration)", sizeof(k::OrbisKernelTimespec), kKernelFault,
         [](char* slot) {
             k::SceKernelEqueue queue = 0;
             // A failed creation answers -1, which is not success, so the row fails instead of
             // using handle 0.
             if (k::sceKernelCreateEqueue(&queue, "row") != 0) return int64_t{-1};
             // The duration in the slot is 0 seconds and 500000 nanoseconds, half a millisecond.
             // The row tests that the timer is accepted. It does not wait for it to fire, and
             // deletes the queue straight after.
             const int64_t result = k::sceKernelAddHRTimerEvent(
                 queue, 3, reinterpret_cast<const k::OrbisKernelTimespec*>(slot), nullptr);
             k::sceKernelDeleteEqueue(queue);
             return result;
         },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr,
         Holding(k::OrbisKernelTimespec{0, 500000}), true},
        getter("sceKernelGetEventId (event)", &k::sceKernelGetEventId, 5),
        getter("sceKernelGetEventFilter (event)", &k::sceKernelGetEventFilter, k::OrbisKernelEvent::User),
        getter("sceKernelGetEventData (event)", &k::sceKernelGetEventData, 0x1234),
        getter("sceKernelGetEventUserData (event)", &k::sceKernelGetEventUserData, 0x77),
        {"kevent (events)", sizeof(k::OrbisKernelEvent), kPosixFault,
         [](char* slot) {
             const k::SceKernelEqueue queue = TriggeredQueue();
             const k::OrbisKernelTimespec poll{};
             // kevent answers the number of events itself, so 1 is the whole result and no count
             // has to be folded in. The change list is null with length 0, so the call just
             // collects.
             const int64_t result = posix(k::posix_kevent(static_cast<int>(queue), nullptr, 0,
                                                          reinterpret_cast<k::OrbisKernelEvent*>(slot), 1, &poll));
             k::sceKernelDeleteEqueue(queue);
             return result;
         },
         [](int64_t result, const unsigned char* landed) {
             return result == 1 && read_at<uint64_t>(landed) == 5 && read_at<uint64_t>(landed, 24) == 0x77;
         }},
        // A user event added (EV_ADD) under id 9: then there to delete.
        {"kevent (changes)", sizeof(k::OrbisKernelEvent), kPosixFault,
         [](char* slot) {
             k::SceKernelEqueue queue = 0;
             if (k::sceKernelCreateEqueue(&queue, "row") != 0) return int64_t{-1};
             // One change goes in and no event list is given, so success is 0, not a count.
             int64_t result = posix(k::posix_kevent(static_cast<int>(queue),
                                                    reinterpret_cast<const k::OrbisKernelEvent*>(slot), 1, nullptr,
                                                    0, nullptr));
             // The delete succeeds if the change was really taken in under id 9. An add that
             // answered 0 without registering the event would turn into -1 here.
             if (result == 0 && k::sceKernelDeleteUserEvent(queue, 9) != 0) result = -1;
             k::sceKernelDeleteEqueue(queue);
             return result;
         },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr,
         [](unsigned char* slot) {
             k::OrbisKernelEvent change{};
             change.ident = 9;
             change.filter = k::OrbisKernelEvent::User;
             change.flags = k::kEvAdd;
             Put(slot, change);
         },
         true},
        {"kevent (timeout)", sizeof(k::OrbisKernelTimespec), kPosixFault,
         [](char* slot) {
             const k::SceKernelEqueue queue = TriggeredQueue();
             k::OrbisKernelEvent event{};
             // The events go to host memory and the slot holds a zero timespec, so the answer of 1
             // depends on the timeout being read whole.
             const int64_t result = posix(k::posix_kevent(static_cast<int>(queue), nullptr, 0, &event, 1,
                                                          reinterpret_cast<const k::OrbisKernelTimespec*>(slot)));
             k::sceKernelDeleteEqueue(queue);
             return result;
         },
         [](int64_t result, const unsigned char*) { return result == 1; }, nullptr,
         Holding(k::OrbisKernelTimespec{0, 0}), true},
    };
}

std::vector<Row> GpuWrites::VideoOutRows() {
    const auto success = [](int64_t result) { return result == 0; };
    // Builds a video out event as the event calls expect it, with the filter set. The rows vary
    // ident and data to choose the answer they expect.
    const auto video_out_event = [](u64 ident, s64 data) {
        k::OrbisKernelEvent event{};
        event.ident = ident;
        event.filter = k::OrbisKernelEvent::VideoOut;
        event.data = data;
        return event;
    };
    // The two calls that answer nothing end their rows with a further true. Their lambdas give a
    // fixed 0, so the result alone says nothing about them.
    return {
        {"sceVideoOutSetBufferAttribute (attribute)", sizeof(vo::BufferAttribute), 0,
         [](char* slot) {
             // The size is 1280 by 720, unlike the 1920 by 1080 of Attribute(), so a record from
             // elsewhere in the test cannot pass for this one.
             vo::sceVideoOutSetBufferAttribute(reinterpret_cast<vo::BufferAttribute*>(slot), 0x80000000, 1, 0, 1280,
                                               720, 1280);
             return int64_t{0};
         },
         [](int64_t, const unsigned char* landed) {
             // With no answer to go by, the record itself is the proof. The option and reserved
             // fields must be 0 too, so bytes that the call left alone would show.
             const auto record = read_at<vo::BufferAttribute>(landed);
             return static_cast<u32>(record.pixel_format) == 0x80000000 && record.tiling_mode == 1 &&
                    record.width == 1280 && record.height == 720 && record.pitch_in_pixel == 1280 &&
                    record.option == 0 && record.reserved0 == 0 && record.reserved1 == 0;
         },
         nullptr, nullptr, false, true},
        {"sceVideoOutRegisterBuffers (addresses)", sizeof(void*), kVideoOutAddress,
         [](char* slot) {
             // The attribute is a good host record, so a fault can come from the address list
             // alone. The buffer goes to slot 1, since slot 0 is held by SetUp's. The release step
             // unregisters the answered index, which frees slot 1 for the next run.
             const vo::BufferAttribute attribute = Attribute();
             return int64_t{vo::sceVideoOutRegisterBuffers(1, 1, reinterpret_cast<void* const*>(slot), 1, &attribute)};
         },
         [](int64_t result, const unsigned char*) { return result >= 1 && result <= 3; },
         [](int64_t result, const unsigned char*) { vo::sceVideoOutUnregisterBuffers(1, static_cast<s32>(result)); },
         Holding(uint64_t{0x700800000}), true},
        {"sceVideoOutRegisterBuffers (attribute)", sizeof(vo::BufferAttribute), kVideoOutAddress,
         [](char* slot) {
             // The mirror of the row above: the address list is in host memory and the attribute
             // is in the slot.
             void* const buffers[1] = {reinterpret_cast<void*>(0x700800000)};
             return int64_t{vo::sceVideoOutRegisterBuffers(1, 1, buffers, 1,
                                                           reinterpret_cast<const vo::BufferAttribute*>(slot))};
         },
         [](int64_t result, const unsigned char*) { return result >= 1 && result <= 3; },
         [](int64_t result, const unsigned char*) { vo::sceVideoOutUnregisterBuffers(1, static_cast<s32>(result)); },
         Holding(Attribute()), true},
        {"sceVideoOutSubmitChangeBufferAttribute (attribute)", sizeof(vo::BufferAttribute), kVideoOutAddress,
         [](char* slot) {
             // Index 0 is the one SetUp's registration answered. The new attribute equals the
             // registered one, so the port is left as the other rows expect it.
             return int64_t{vo::sceVideoOutSubmitChangeBufferAttribute(
                 1, 0, reinterpret_cast<const vo::BufferAttribute*>(slot))};
         },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr, Holding(Attribute()), true},
        StatusRow("sceVideoOutGetFlipStatus", sizeof(vo::FlipStatus), &vo::sceVideoOutGetFlipStatus),
        StatusRow("sceVideoOutGetVblankStatus", sizeof(vo::SceVideoOutVblankStatus), &vo::sceVideoOutGetVblankStatus),
        StatusRow("sceVideoOutGetResolutionStatus", vo::kResolutionStatusBytes, &vo::sceVideoOutGetResolutionStatus),
        StatusRow("sceVideoOutGetDeviceCapabilityInfo", sizeof(vo::SceVideoOutDeviceCapabilityInfo),
                  &vo::sceVideoOutGetDeviceCapabilityInfo),
        {"sceVideoOutGetBufferLabelAddress (address)", 8, kVideoOutAddress,
         [](char* slot) { return int64_t{vo::sceVideoOutGetBufferLabelAddress(1, reinterpret_cast<u64*>(slot))}; },
         [](int64_t result, const unsigned char* landed) {
             // Success is 16 here, not 0, so the check asks for that number. It then compares the
             // landed address with the label base that video out gives the Gnm driver.
             uintptr_t base = 0;
             return result == 16 && vo::GetBufferLabelBase(1, &base) == 16 && read_at<u64>(landed) == base;
         }},
        {"sceVideoOutGetEventId (event)", sizeof(k::OrbisKernelEvent), kVideoOutAddress,
         [](char* slot) {
             // An event with ident 7 has to be answered as event id 1. That is neither 0 nor the
             // error code, so it shows the record was read.
             return int64_t{vo::sceVideoOutGetEventId(reinterpret_cast<const k::OrbisKernelEvent*>(slot))};
         },
         [](int64_t result, const unsigned char*) { return result == 1; }, nullptr,
         Holding(video_out_event(7, 0)), true},
        {"sceVideoOutGetEventData (event)", sizeof(k::OrbisKernelEvent), kVideoOutAddress,
         [](char* slot) {
             s64 data = 0;
             const s32 result =
                 vo::sceVideoOutGetEventData(reinterpret_cast<const k::OrbisKernelEvent*>(slot), &data);
             // Gives the data on success and the error code otherwise. The event's data is
             // 0x50006, and the value expected is the part above the low 16 bits: 0x50006 >> 16 is
             // 5.
             return result == 0 ? data : int64_t{result};
         },
         [](int64_t result, const unsigned char*) { return result == 5; }, nullptr,
         Holding(video_out_event(6, 0x50006)), true},
        {"sceVideoOutGetEventData (data)", 8, kVideoOutAddress,
         [=](char* slot) {
             // The same event as in the row above, now in host memory, so the output pointer is
             // what can fault.
             const k::OrbisKernelEvent event = video_out_event(6, 0x50006);
             return int64_t{vo::sceVideoOutGetEventData(&event, reinterpret_cast<s64*>(slot))};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<int64_t>(landed) == 5; }},
        {"sceVideoOutGetEventCount (event)", sizeof(k::OrbisKernelEvent), kVideoOutAddress,
         [](char* slot) {
             // The event's data is 0, so the count it holds is 0, and that is also the whole
             // answer.
             return int64_t{vo::sceVideoOutGetEventCount(reinterpret_cast<const k::OrbisKernelEvent*>(slot))};
         },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr,
         Holding(video_out_event(6, 0)), true},
        {"sceVideoOutColorSettingsSetGamma (settings)", sizeof(vo::SceVideoOutColorSettings), kVideoOutAddress,
         [](char* slot) {
             // The slot receives the settings. Gamma is their first float, so the check reads 1.5
             // from offset 0.
             return int64_t{
                 vo::sceVideoOutColorSettingsSetGamma(reinterpret_cast<vo::SceVideoOutColorSettings*>(slot), 1.5f)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<f32>(landed) == 1.5f; }},
        {"sceVideoOutAdjustColor (settings)", sizeof(vo::SceVideoOutColorSettings), kVideoOutAddress,
         [](char* slot) {
             // The slot is input here and holds a gamma of 1.25. Nothing lands in it, so the
             // answer of 0 is the whole check.
             return int64_t{vo::sceVideoOutAdjustColor(1, reinterpret_cast<const vo::SceVideoOutColorSettings*>(slot))};
         },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr,
         Holding(vo::SceVideoOutColorSettings{1.25f}), true},
        {"sceVideoOutModeSetAny_ (mode)", 64, 0,
         [](char* slot) {
             // The second argument is the record's size in bytes, and it must equal the row's slot
             // size.
             vo::sceVideoOutModeSetAny_(slot, 64);
             return int64_t{0};
         },
         [](int64_t, const unsigned char* landed) {
             // The first dword must hold the size, 64, and the other 60 bytes must be 0xFF.
             // Together they cover the whole slot, so a partial write is noticed.
             return read_at<u32>(landed) == 64 && all_bytes(landed + 4, 60, 0xFF);
         },
         nullptr, nullptr, false, true},
        {"sceVideoOutConfigureOutputMode_ (mode)", 16, kVideoOutAddress,
         [](char* slot) { return int64_t{vo::sceVideoOutConfigureOutputMode_(1, 0, slot, nullptr, 0, 0)}; },
         [=](int64_t result, const unsigned char*) { return success(result); }, nullptr,
         [](unsigned char* slot) { std::memset(slot, 0xFF, 16); }, true},
    };
}

std::vector<Row> GpuWrites::GnmRows() {
    const auto success = [](int64_t result) { return result == 0; };
    const auto submitted_draw = [this](int64_t result, const unsigned char*) {
        return result == 0 && LastDraw().address == kDrawBuffer && LastDraw().dwords == kBufferBytes / 4;
    };
    // The rows give the constant buffer a size of 64 bytes, which is 16 dwords.
    const auto submitted_constant = [this](int64_t result, const unsigned char*) {
        return result == 0 && LastConstant().address == kConstantBuffer && LastConstant().dwords == 16;
    };
    // Besides the queued address, the packet in kFlipBuffer must be patched. It is read in place,
    // because the slot of these rows holds an argument and not the packet.
    const auto submitted_flip = [this](int64_t result, const unsigned char*) {
        return result == 0 && LastDraw().address == kFlipBuffer &&
               FlipPatched(reinterpret_cast<const unsigned char*>(kFlipBuffer));
    };
    // Each submit-and-flip patches the packet at the end of kFlipBuffer: the
    // game writes it again before each.
    const auto flip_request_again = [] { WriteFlipRequest(reinterpret_cast<unsigned char*>(kFlipBuffer)); };
    // Typed pointers, so that Holding(draw) stores a full 8-byte address in the slot, as an entry
    // of the game's address array.
    const auto* const draw = reinterpret_cast<const u32*>(kDrawBuffer);
    const auto* const constant = reinterpret_cast<const u32*>(kConstantBuffer);
    auto* const flip = reinterpret_cast<u32*>(kFlipBuffer);
    return {
        {"sceGnmBeginWorkload (workload)", 8, kWorkloadNull,
         [](char* slot) { return int64_t{gnm::sceGnmBeginWorkload(0, reinterpret_cast<u64*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint64_t>(landed) == 1; }},
        {"sceGnmCreateWorkloadStream (stream)", 4, kWorkloadNull,
         [](char* slot) { return int64_t{gnm::sceGnmCreateWorkloadStream("row", reinterpret_cast<u32*>(slot))}; },
         [=](int64_t result, const unsigned char* landed) { return success(result) && read_at<uint32_t>(landed) == 1; }},
        {"sceGnmSetupMipStatsReport (buffer)", 0x1040, kMipStatsBuffer,
         [](char* slot) { return int64_t{gnm::sceGnmSetupMipStatsReport(slot, 0x1040, 1, 1, 0)}; },
         [=](int64_t result, const unsigned char* landed) {
             // The first dword is 0x40 and the remaining 0x103C bytes are zero, which accounts for
             // the whole 0x1040-byte buffer.
             return success(result) && read_at<u32>(landed) == 0x40 && all_bytes(landed + 4, 0x1040 - 4, 0);
         }},
        {"sceGnmGetEqEventType (event)", sizeof(k::OrbisKernelEvent), 0,
         [](char* slot) { return int64_t{gnm::sceGnmGetEqEventType(reinterpret_cast<const k::OrbisKernelEvent*>(slot))}; },
         [](int64_t result, const unsigned char*) { return result == 64; }, nullptr,
         [](unsigned char* slot) {
             // The answer expected for this record is 64. The filter is the graphics one, unlike
             // the user and video out events of the other tables.
             k::OrbisKernelEvent event{};
             event.ident = 64;
             event.filter = k::OrbisKernelEvent::GraphicsCore;
             event.data = 64;
             Put(slot, event);
         },
         true},
        {"sceGnmMapComputeQueue (read pointer)", 4, kReadPointer,
         [](char* slot) {
             // Pipe 0 and queue 0 are mapped in each run, with the slot as the place for the read
             // pointer.
             return int64_t{gnm::sceGnmMapComputeQueue(0, 0, reinterpret_cast<const u32*>(0x10000), 0x1000,
                                                       reinterpret_cast<u32*>(slot))};
         },
         [](int64_t result, const unsigned char* landed) {
             // The answer is a queue id from 1 up to the maximum, not a status, and the read
             // pointer must have been set to 0. The release step unmaps that id, so the next run
             // can map the same pipe and queue again.
             return result >= 1 && result <= AmdGpu::kMaxComputeQueues && read_at<u32>(landed) == 0;
         },
         [](int64_t result, const unsigned char*) { gnm::sceGnmUnmapComputeQueue(static_cast<u32>(result)); }},
        // Submission: every array the game gives, taken whole before the
        // buffers are checked and queued.
        {"sceGnmSubmitCommandBuffers (draw buffer addresses)", 8, kSubmitArgument,
         [](char* slot) {
             // The sizes are in host memory, so the address array is what can fault. The two null
             // arguments mean there are no constant buffers.
             u32 sizes[1] = {kBufferBytes};
             return int64_t{gnm::sceGnmSubmitCommandBuffers(1, reinterpret_cast<const u32**>(slot), sizes, nullptr,
                                                            nullptr)};
         },
         submitted_draw, nullptr, Holding(draw), true},
        {"sceGnmSubmitCommandBuffers (draw buffer sizes)", 4, kSubmitArgument,
         [=](char* slot) {
             const u32* addresses[1] = {draw};
             return int64_t{
                 gnm::sceGnmSubmitCommandBuffers(1, addresses, reinterpret_cast<u32*>(slot), nullptr, nullptr)};
         },
         submitted_draw, nullptr, Holding(kBufferBytes), true},
        {"sceGnmSubmitCommandBuffers (constant buffer addresses)", 8, kSubmitArgument,
         [=](char* slot) {
             const u32* addresses[1] = {draw};
             u32 sizes[1] = {kBufferBytes};
             // In bytes: 64 of them are the 16 dwords that submitted_constant looks for.
             u32 constant_sizes[1] = {64};
             return int64_t{gnm::sceGnmSubmitCommandBuffers(1, addresses, sizes, reinterpret_cast<const u32**>(slot),
                                                            constant_sizes)};
         },
         submitted_constant, nullptr, Holding(constant), true},
        {"sceGnmSubmitCommandBuffers (constant buffer sizes)", 4, kSubmitArgument,
         [=](char* slot) {
             // The other three arrays are good, which leaves the constant sizes in the slot as the
             // one that can fault.
             const u32* addresses[1] = {draw};
             const u32* constant_addresses[1] = {constant};
             u32 sizes[1] = {kBufferBytes};
             return int64_t{gnm::sceGnmSubmitCommandBuffers(1, addresses, sizes, constant_addresses,
                                                            reinterpret_cast<u32*>(slot))};
         },
         submitted_constant, nullptr, Holding(u32{64}), true},
        {"sceGnmSubmitCommandBuffersForWorkload (draw buffer addresses)", 8, kSubmitArgument,
         [](char* slot) {
             u32 sizes[1] = {kBufferBytes};
             // The same submission through the workload form, which takes a workload id first,
             // here 1.
             return int64_t{gnm::sceGnmSubmitCommandBuffersForWorkload(1, 1, reinterpret_cast<const u32**>(slot),
                                                                       sizes, nullptr, nullptr)};
         },
         submitted_draw, nullptr, Holding(draw), true},
        {"sceGnmSubmitAndFlipCommandBuffers (draw buffer addresses)", 8, kSubmitArgument,
         [=](char* slot) {
             // Must come before the submit. A run that succeeded has replaced the request header
             // with the label write, and the driver would find no request to patch the next time.
             flip_request_again();
             u32 sizes[1] = {kBufferBytes};
             // The last four arguments describe the flip: port handle 1, buffer slot 0, flip mode
             // 1 and flip argument 0. Slot 0 holds SetUp's display buffer, so video out accepts
             // it.
             return int64_t{gnm::sceGnmSubmitAndFlipCommandBuffers(1, reinterpret_cast<u32**>(slot), sizes, nullptr,
                                                                   nullptr, 1, 0, 1, 0)};
         },
         submitted_flip, nullptr, Holding(flip), true},
        {"sceGnmSubmitAndFlipCommandBuffers (draw buffer sizes)", 4, kSubmitArgument,
         [=](char* slot) {
             flip_request_again();
             u32* addresses[1] = {flip};
             return int64_t{gnm::sceGnmSubmitAndFlipCommandBuffers(1, addresses, reinterpret_cast<u32*>(slot),
                                                                   nullptr, nullptr, 1, 0, 1, 0)};
         },
         submitted_flip, nullptr, Holding(kBufferBytes), true},
        {"sceGnmSubmitAndFlipCommandBuffers (constant buffer sizes)", 4, kSubmitArgument,
         [=](char* slot) {
             flip_request_again();
             u32* addresses[1] = {flip};
             // The flip calls take pointers to writable buffers, so the const is cast away from
             // the shared constant buffer pointer.
             u32* constant_addresses[1] = {const_cast<u32*>(constant)};
             u32 sizes[1] = {kBufferBytes};
             // Goes through the workload form, so workload 1 comes before the buffer count of 1.
             return int64_t{gnm::sceGnmSubmitAndFlipCommandBuffersForWorkload(
                 1, 1, addresses, sizes, constant_addresses, reinterpret_cast<u32*>(slot), 1, 0, 1, 0)};
         },
         [=](int64_t result, const unsigned char* landed) {
             // One submission has to carry both parts: the patched flip as its draw buffer, and
             // the constant buffer beside it.
             return submitted_flip(result, landed) && LastConstant().address == kConstantBuffer;
         },
         nullptr, Holding(u32{64}), true},
        // The flip packet itself, at the end of a draw buffer in the page.
        {"sceGnmSubmitAndFlipCommandBuffers (flip packet)", 256, kSubmitArgument,
         [](char* slot) {
             // The slot is the draw buffer itself, and its 256 bytes are just the flip packet. The
             // call reads the request there and writes the patch over it, so the row fills the
             // slot but is not marked as input.
             u32* addresses[1] = {reinterpret_cast<u32*>(slot)};
             u32 sizes[1] = {256};
             return int64_t{gnm::sceGnmSubmitAndFlipCommandBuffers(1, addresses, sizes, nullptr, nullptr, 1, 0, 1, 0)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && FlipPatched(landed); }, nullptr,
         WriteFlipRequest},
        {"sceGnmRequestFlipAndSubmitDone (command buffer)", 256, kSubmitArgument,
         [](char* slot) {
             // No request is written beforehand: this call puts the patched packet in the buffer
             // itself, whatever the slot held.
             return int64_t{gnm::sceGnmRequestFlipAndSubmitDone(reinterpret_cast<u32*>(slot), 256, 1, 0, 1, 0)};
         },
         [=](int64_t result, const unsigned char* landed) { return success(result) && FlipPatched(landed); }},
    };
}

TEST_F(GpuWrites, EveryCallAnswersABadPointerWithItsCode) {
    CheckBadBeforeTheCall(EventQueueRows());
    CheckBadBeforeTheCall(VideoOutRows());
    CheckBadBeforeTheCall(GnmRows());
}

TEST_F(GpuWrites, EveryCallMadeBadMidCallAnswersWholeOrWithItsCode) {
    std::vector<Row> rows = EventQueueRows();
    // The three tables become one list for a single check. The video out and Gnm rows are copied
    // in after the event queue ones.
    for (std::vector<Row> more : {VideoOutRows(), GnmRows()}) rows.insert(rows.end(), more.begin(), more.end());
    CheckBadMidCall(rows);
}

// A refused flip (slot 1 holds no display buffer) leaves the game's packet as
// it was, and video out holds no flip for it.
TEST_F(GpuWrites, ARefusedFlipLeavesThePacketAsItWas) {
    // The page is reached by two addresses. The test writes and compares through the alias, while
    // the calls below are given the guest address of the same bytes.
    unsigned char* const packet = page_.Alias() + kSlot;
    WriteFlipRequest(packet);
    std::array<unsigned char, 256> before;
    std::memcpy(before.data(), packet, before.size());
    u32* addresses[1] = {reinterpret_cast<u32*>(page_.Guest() + kSlot)};
    u32 sizes[1] = {256};
    // The second of the four flip arguments names slot 1, and SetUp filled just slot 0. The answer
    // is video out's own code, passed on by the Gnm driver.
    EXPECT_EQ(gnm::sceGnmSubmitAndFlipCommandBuffers(1, addresses, sizes, nullptr, nullptr, 1, 1, 1, 0),
              vo::kErrorInvalidIndex);
    EXPECT_EQ(std::memcmp(packet, before.data(), before.size()), 0);
    // The same packet serves again, since the first refusal left it whole. This call writes its
    // packet without needing a request, so here too the buffer must be unchanged after a refusal.
    EXPECT_EQ(gnm::sceGnmRequestFlipAndSubmitDone(addresses[0], 256, 1, 1, 1, 0), vo::kErrorInvalidIndex);
    EXPECT_EQ(std::memcmp(packet, before.data(), before.size()), 0);
    EXPECT_TRUE(gpu_->Submissions().empty());
}

} // namespace
} // namespace ks::test
