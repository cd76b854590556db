// The guest heap report.
#include "runtime/pad/guest_heap_report.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fault_dispatcher.h"

namespace dovo4::runtime::pad {
namespace {

constexpr uint64_t kReportEveryUs = 5'000'000;
constexpr uint32_t kStatsRecordTag = 0x10028;

bool frame_stats_on() {
    const char* value = std::getenv("KS_FRAME_STATS");
    return (value != nullptr && *value != '\0') || std::getenv("DH_FRAME_STATS") != nullptr;
}

// The stub begins with an indirect jump (FF 25). Read without faulting:
// nothing need be mapped there.
bool stub_present() {
    unsigned char bytes[2] = {};
    return ks::platform::SafeReadMemory(kHeapStatsStub, bytes, sizeof bytes) == sizeof bytes && bytes[0] == 0xFF &&
           bytes[1] == 0x25;
}

} // namespace

void report_guest_heap(HeapReport& report, uint64_t now_us) {
    if (!report.settings_read) {
        report.settings_read = true;
        report.enabled = frame_stats_on();
    }
    if (!report.enabled) return;
    if (report.reported_once && now_us - report.last_us < kReportEveryUs) return;
    report.reported_once = true;
    report.last_us = now_us;
    if (!stub_present()) return;
    // The reading game thread already runs on its guest stack, so the record
    // lies in guest memory as the game's function expects.
    alignas(16) uint64_t record[5] = {kStatsRecordTag, 0, 0, 0, 0};
    using StatsFunction = int (*)(void*);
    const int result = reinterpret_cast<StatsFunction>(kHeapStatsStub)(record);
    if (result != 0) {
        if (!report.failure_printed) std::printf("Guest heap: malloc_stats returned %#x\n", static_cast<unsigned>(result));
        report.failure_printed = true;
        return;
    }
    constexpr double kMiB = 1048576.0;
    std::printf("Guest heap: %.1f MB in use (most %.1f), %.1f MB from the system (most %.1f)\n", record[4] / kMiB,
                record[3] / kMiB, record[2] / kMiB, record[1] / kMiB);
}

} // namespace dovo4::runtime::pad
