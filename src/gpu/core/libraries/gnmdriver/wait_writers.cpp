// Wait packets (memory value, memory semaphore, a finished flip) and debug
// markers as marked NOPs. Each writer needs exactly its size and writes all
// of it; anything else writes nothing and returns -1.
#include <algorithm>
#include <cstring>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/pm4_words.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/shim/log.h"

namespace Libraries::GnmDriver {
namespace {

constexpr u32 kOpWaitRegMem = 0x3C;
constexpr u32 kOpMemSemaphore = 0x39;
constexpr u32 kWaitMemorySpace = 0x10;
constexpr u32 kCompareEqual = 0x3;
constexpr u32 kPollInterval = 0xA;
// Addresses from here up are waited on as memory; lower ones are taken as 16-bit register offsets.
constexpr u64 kFirstMemoryAddress = 0x10000;
constexpr u32 kSemaphoreWait = 0xE0000000;
constexpr u32 kSemaphoreSignalType = 0x100000;
constexpr u32 kNumDisplayBuffers = 16;
constexpr u32 kLabelsAnswer = 16;

constexpr u32 kMarkerPush = 0x68750001;
constexpr u32 kMarkerPop = 0x68750002;
constexpr u32 kMarkerSet = 0x68750003;
constexpr u32 kMarkerPushColor = 0x6875000E;

// A NOP over `dwords` words with its body zeroed.
void ZeroNop(u32* cmd, u32 dwords) {
    // The length counts the header, so the fill clears dwords - 1 words and no stale data stays in
    // the command buffer.
    cmd[0] = Pm4NopCovering(dwords);
    std::fill_n(cmd + 1, dwords - 1, 0u);
}

// Writes seven words: the header and the six body words it announces. The address goes low half
// first, and the caller has already aligned it and set the memory-space bit in control.
void WaitRegMem(u32* cmd, u32 control, u64 address, u32 reference, u32 mask) {
    cmd[0] = Pm4Type3(kOpWaitRegMem, 6);
    cmd[1] = control;
    cmd[2] = static_cast<u32>(address);
    cmd[3] = static_cast<u32>(address >> 32);
    cmd[4] = reference;
    cmd[5] = mask;
    cmd[6] = kPollInterval;
}

// Body dwords of a string marker: the code, the name with its zero byte and
// `extra` bytes after it, padded as the tools that read markers expect.
u32 MarkerCount(size_t length, size_t extra) {
    // A name of 5 characters with no extra gives 13 / 4 = 3 plus 17 / 4 = 4 rounded down to even,
    // so 7 body words and a packet of 9. An empty name gives 2 + 2 = 4, a packet of 6.
    return static_cast<u32>((length + 8 + extra) / 4 + (((length + 12 + extra) / 4) & ~size_t{1}));
}

s32 WriteStringMarker(u32* cmd, u32 size, const char* name, u32 code) {
    if (cmd == nullptr || name == nullptr) return kRejected;
    const size_t length = std::strlen(name);
    const u32 count = MarkerCount(length, 0);
    // The two words on top of the count are the header and the marker code. The size must match
    // the one computed from the name, so a caller has to use the same formula.
    if (size != count + 2) return kRejected;
    cmd[0] = Pm4Type3(kOpNop, count + 1);
    cmd[1] = code;
    auto* bytes = reinterpret_cast<u8*>(cmd + 2);
    std::memset(bytes, 0, count * 4);
    // Copied without its zero byte: the cleared body behind it supplies that.
    std::memcpy(bytes, name, length);
    return 0;
}

} // namespace

// Fills 14 words as a 4-word NOP, the 7-word wait and a 3-word NOP, so the wait starts at word 4.
s32 sceGnmComputeWaitOnAddress(u32* cmd, u32 size, uintptr_t address, u32 mask, u32 cmp_func,
                               u32 reference) {
    if (cmd == nullptr || size != 14) return kRejected;
    const bool memory = address >= kFirstMemoryAddress;
    // 0x12347 is memory and waits on the aligned 0x12344; 0x2C10 is a register offset, kept as it
    // is with the memory-space bit clear.
    const u64 where = memory ? (address & ~uintptr_t{3}) : (address & 0xFFFF);
    ZeroNop(cmd, 4);
    WaitRegMem(cmd + 4, (cmp_func & 7) | (memory ? kWaitMemorySpace : 0), where, reference, mask);
    ZeroNop(cmd + 11, 3);
    return 0;
}

// Fills 10 words: a 4-word NOP, the 3-word semaphore packet and a 3-word NOP. Behaviour may only
// be 0 or 1, and is checked before the first write.
s32 sceGnmComputeWaitSemaphore(u32* cmd, u32 size, uintptr_t sem_address, u32 behaviour) {
    if (cmd == nullptr || size != 10) return kRejected;
    if (behaviour > 1) {
        LOG_ERROR(Lib_GnmDriver, "Unknown semaphore behaviour {}", behaviour);
        return kRejected;
    }
    ZeroNop(cmd, 4);
    cmd[4] = Pm4Type3(kOpMemSemaphore, 2);
    cmd[5] = static_cast<u32>(sem_address);
    // The flags share this word with the upper address half: for 0x1234567890 it becomes
    // 0xE0000012, or 0xE0100012 with behaviour 1.
    cmd[6] = static_cast<u32>(u64{sem_address} >> 32) + kSemaphoreWait +
             (behaviour == 1 ? kSemaphoreSignalType : 0);
    ZeroNop(cmd + 7, 3);
    return 0;
}

// Makes the GPU wait until the buffer's label reads 0, which the present thread writes once
// another buffer has replaced it on the screen.
s32 sceGnmInsertWaitFlipDone(u32* cmd, u32 size, s32 vo_handle, u32 buf_idx) {
    if (cmd == nullptr || size != 7) return kRejected;
    if (buf_idx >= kNumDisplayBuffers) {
        LOG_ERROR(Lib_GnmDriver, "Display buffer index {} is not below {}", buf_idx,
                  kNumDisplayBuffers);
        return kRejected;
    }
    const auto label_address = GetVideoOutFlipCalls().get_buffer_label_address;
    uintptr_t labels = 0;
    // The call is null until video out installs it, and its success value is the label count 16,
    // not 0.
    if (label_address == nullptr || label_address(vo_handle, &labels) != kLabelsAnswer) {
        LOG_ERROR(Lib_GnmDriver, "sceVideoOutGetBufferLabelAddress call failed");
        return kRejected;
    }
    // Labels are 8 bytes apart, so buffer 3 is waited on at labels + 24. The wait compares 32
    // bits.
    WaitRegMem(cmd, kWaitMemorySpace | kCompareEqual, (labels + 8 * buf_idx) & ~uintptr_t{3}, 0,
               0xFFFFFFFF);
    return 0;
}

s32 sceGnmInsertPushMarker(u32* cmd, u32 size, const char* name) {
    return WriteStringMarker(cmd, size, name, kMarkerPush);
}

s32 sceGnmInsertSetMarker(u32* cmd, u32 size, const char* name) {
    return WriteStringMarker(cmd, size, name, kMarkerSet);
}

s32 sceGnmInsertPushColorMarker(u32* cmd, u32 size, const char* name, u32 color) {
    if (cmd == nullptr || name == nullptr) return kRejected;
    const size_t length = std::strlen(name);
    // The four extra bytes make room for the colour behind the name.
    const u32 count = MarkerCount(length, 4);
    if (size != count + 2) return kRejected;
    cmd[0] = Pm4Type3(kOpNop, count + 1);
    cmd[1] = kMarkerPushColor;
    auto* bytes = reinterpret_cast<u8*>(cmd + 2);
    std::memset(bytes, 0, count * 4);
    std::memcpy(bytes, name, length);
    // Packet byte L + 17: after the name's zero byte and eight spare bytes.
    std::memcpy(bytes + length + 9, &color, sizeof(color));
    return 0;
}

// Six words, the same size as a string marker with an empty name: header, code and four zero
// words.
s32 sceGnmInsertPopMarker(u32* cmd, u32 size) {
    if (cmd == nullptr || size != 6) return kRejected;
    cmd[0] = Pm4NopCovering(6);
    cmd[1] = kMarkerPop;
    std::fill_n(cmd + 2, 4, 0u);
    return 0;
}

s32 sceGnmInsertDingDongMarker(u32* cmd, u32 size) {
    if (cmd == nullptr || size != 4) return kRejected;
    ZeroNop(cmd, 4);
    return 0;
}

} // namespace Libraries::GnmDriver
