/*
 * Answers imports with fixed results while counting the calls and, on request, tracing them. One
 * .def list is expanded into enumerators, names and functions, so a stub's enumerator is its index
 * in both the name and the counter array. Apart from stub_free, the stubs pass through note_call
 * before they answer. The counters are relaxed atomics: they are plain statistics and order no
 * other data.
 */
#include "runtime/services/offline_stubs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/clock/guest_errno.h"
#include "runtime/imports/trace_switches.h"
#include "runtime/memory/guest_access.h"

namespace dovo4::runtime::services {
namespace {

enum class Stub {
#define KS_OFFLINE_STUB(name, type, result, guest_errno) name,
#include "runtime/services/offline_stubs.def"
#undef KS_OFFLINE_STUB
    // Stubs written by hand follow the generated ones, here and in kStubNames, in the same order;
    // otherwise counts and trace lines would carry the wrong name.
    stub_void,
    savedlg_getresult,
    Count
};

const char* const kStubNames[] = {
#define KS_OFFLINE_STUB(name, type, result, guest_errno) #name,
#include "runtime/services/offline_stubs.def"
#undef KS_OFFLINE_STUB
    "stub_void",
    "savedlg_getresult",
};

std::atomic<uint64_t> calls[static_cast<size_t>(Stub::Count)];
// Also counts calls past the limit, which print nothing; stub_trace_lines therefore caps it.
std::atomic<uint64_t> trace_lines{0};

// Counts the call and prints its trace line while the budget lasts.
void note_call(Stub stub, void* return_address) {
    calls[static_cast<size_t>(stub)].fetch_add(1, std::memory_order_relaxed);
    if (!trace_stub_on()) return;
    // fetch_add returns the value before the addition, so 0 to 1999 print and the 2001st call is
    // the first to be dropped, even with several threads.
    if (trace_lines.fetch_add(1, std::memory_order_relaxed) >= kStubTraceLimit) return;
    std::fprintf(stderr, "KS stub %s from guest %p\n", kStubNames[static_cast<size_t>(stub)],
                 return_address);
}

constexpr size_t kSaveDialogResultSize = 72;

}  // namespace

// The return address is taken in the stub itself, where it points into the caller; taken inside
// note_call it would point into the stub. The guest's errno is set only for a nonzero guest_errno,
// so other stubs leave it alone.
#define KS_OFFLINE_STUB(name, type, result, guest_errno)                  \
    type name() {                                                         \
        note_call(Stub::name, __builtin_return_address(0));               \
        if (guest_errno) set_guest_errno(guest_errno);                    \
        return (type)(result);                                            \
    }
#include "runtime/services/offline_stubs.def"
#undef KS_OFFLINE_STUB

void stub_void() { note_call(Stub::stub_void, __builtin_return_address(0)); }

void stub_free() {}

// Fills a 72-byte record with zeros except for a 32-bit 1 at offset 4. The call is counted even
// when the pointer is null.
int32_t savedlg_getresult(void* result) {
    note_call(Stub::savedlg_getresult, __builtin_return_address(0));
    if (!result) return kSaveDialogInvalidArgument;
    uint8_t record[kSaveDialogResultSize] = {};
    const uint32_t one = 1;
    std::memcpy(record + 4, &one, sizeof one);
    return runtime_guest_copy_out(result, record, sizeof record) == 0 ? 0 : kSaveDialogInvalidArgument;
}

// Searches by name; an unknown name gives 0, just like a stub not yet called.
uint64_t stub_calls(const char* name) {
    for (size_t i = 0; i < static_cast<size_t>(Stub::Count); ++i)
        if (std::strcmp(kStubNames[i], name) == 0) return calls[i].load(std::memory_order_relaxed);
    return 0;
}

uint64_t stub_trace_lines() {
    const uint64_t lines = trace_lines.load(std::memory_order_relaxed);
    return lines < kStubTraceLimit ? lines : kStubTraceLimit;
}

}  // namespace dovo4::runtime::services
