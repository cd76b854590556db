// Workload bookkeeping (arguments checked, nothing recorded) and the queries
// with real answers. What they store for the game goes through the checked
// copies: memory that cannot be written answers as a null pointer does.
#include <algorithm>
#include <array>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/shim/log.h"
#include "runtime/memory/guest_access.h"

namespace Libraries::GnmDriver {
namespace {

constexpr u32 kNumWorkloadStreams = 16;
constexpr u64 kLastWorkload = 0x0FFFFFFFFFFFFFFF;
constexpr s32 kWorkloadNullPointer = 3;
constexpr s32 kWorkloadBadStream = 1;
constexpr s32 kWorkloadBadHandle = 2;

constexpr u64 kTessFactorRingAddress = 0x7F0000000;
constexpr u32 kOffChipTessBufferSize = 0x800000;

constexpr s32 kMipStatsBadBuffer = static_cast<s32>(0x80000001);
constexpr s32 kMipStatsBadSize = static_cast<s32>(0x80000002);
constexpr u32 kMipStatsHeader = 0x40;
constexpr u32 kMipStatsMinSize = 0x1040;
constexpr u32 kMipStatsGranule = 0x800;
constexpr u64 kGpuAddressLimit = u64{1} << 40;

} // namespace

s32 sceGnmBeginWorkload(u32 stream, u64* workload) {
    if (workload == nullptr) return kWorkloadNullPointer;
    const bool known = stream < kNumWorkloadStreams;
    if (!dovo4::runtime::guest_store(workload, u64{known ? 1u : 0u})) return kWorkloadNullPointer;
    return known ? 0 : kWorkloadBadStream;
}

s32 sceGnmEndWorkload(u64 workload) {
    return workload >= 1 && workload <= kLastWorkload ? 0 : kWorkloadBadHandle;
}

s32 sceGnmCreateWorkloadStream(const char* name, u32* stream) {
    if (name == nullptr || stream == nullptr) return kWorkloadNullPointer;
    return dovo4::runtime::guest_store(stream, u32{1}) ? 0 : kWorkloadNullPointer;
}

u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    return kTessFactorRingAddress;
}

u32 sceGnmGetOffChipTessellationBufferSize() {
    return kOffChipTessBufferSize;
}

s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64 /*unused*/, s32 logical_cu_mask) {
    LOG_INFO(Lib_GnmDriver, "called, logical_cu_mask: {}", logical_cu_mask);
    return logical_cu_mask;
}

s32 sceGnmSetupMipStatsReport(void* output_buffer, u32 size_in_bytes, u8 intervals,
                              u8 num_reports, u32 force_reset) {
    LOG_DEBUG(Lib_GnmDriver,
              "(STUBBED) output_buffer = {}, size_in_bytes = {:#x}, intervals = {}, "
              "num_reports = {}, force_reset = {}",
              output_buffer, size_in_bytes, intervals, num_reports, force_reset);
    const auto address = reinterpret_cast<uintptr_t>(output_buffer);
    if (address == 0 || (address & 63) != 0 || address >= kGpuAddressLimit) {
        return kMipStatsBadBuffer;
    }
    if (size_in_bytes < kMipStatsMinSize || size_in_bytes % kMipStatsGranule != kMipStatsHeader) {
        return kMipStatsBadSize;
    }
    // Past the end of the 40-bit range the buffer cannot be a GPU buffer either.
    if (size_in_bytes > kGpuAddressLimit - address) return kMipStatsBadBuffer;
    // Zeros in pieces from a small buffer (the size is the game's), the
    // header last: a buffer that cannot be written answers as a bad one.
    static constexpr std::array<u8, 4096> kZeros{};
    auto* const out = static_cast<u8*>(output_buffer);
    for (u32 done = 0; done < size_in_bytes;) {
        const u32 part = std::min<u32>(size_in_bytes - done, kZeros.size());
        if (runtime_guest_copy_out(out + done, kZeros.data(), part) != 0) return kMipStatsBadBuffer;
        done += part;
    }
    return dovo4::runtime::guest_store(output_buffer, kMipStatsHeader) ? 0 : kMipStatsBadBuffer;
}

} // namespace Libraries::GnmDriver
