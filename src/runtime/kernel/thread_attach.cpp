// The game's thread pointer: each attached thread's static TLS block with its
// guest_tcb, published in the thread-pointer slot; adoption of host threads
// that reach the emulation without a record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "platform/thread_pointer.h"
#include "platform/threads.h"
#include "runtime/kernel/guest_threads.h"
#include "runtime/kernel/thread_record.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
namespace {

struct MainTls {
    const void* template_address = nullptr;
    uint64_t filesz = 0, memsz = 0, align = 16;
};
MainTls main_tls;
std::mutex main_tls_lock;  // set once at start-up; read by every attaching thread

// Word 1 of every guest_tcb points here; module TLS is found through
// __tls_get_addr, so the table stays zero.
uint64_t dtv[3];

constexpr uint64_t kTcbSize = 256;
constexpr uint64_t kBlockAlign = 64;
// Far beyond any real TLS image; larger values come from a damaged image.
constexpr uint64_t kMaxImage = uint64_t{1} << 30;
constexpr uint64_t kMaxAlign = uint64_t{1} << 20;

std::once_flag slot_once;
uint32_t tls_slot = ks::platform::kTlsSlotCount;

thread_local ThreadRecord* current = nullptr;
thread_local int32_t guest_errno = 0;

uint64_t round_up(uint64_t value, uint64_t align) { return (value + align - 1) / align * align; }

uint64_t power_of_two_at_least(uint64_t value) {
    uint64_t p = 1;
    while (p < value) p <<= 1;
    return p;
}

void set_guest_fp_state() {
    // Flush-to-zero and denormals-are-zero, exceptions masked, round to nearest.
    const uint32_t mxcsr = 0x9FC0;
    const uint16_t x87 = 0x37F;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    asm volatile("fldcw %0" : : "m"(x87));
}

}  // namespace

ThreadRecord* current_record() { return current; }

void attach_thread(ThreadRecord* record) {
    MainTls tls;
    {
        std::lock_guard lock(main_tls_lock);
        tls = main_tls;
    }
    if (tls.memsz > kMaxImage || tls.align > kMaxAlign) {
        runtime_stop_with(1, "Cannot allocate guest TLS\n");
    }
    // The image sits right below the guest_tcb: the game reaches it at negative
    // offsets from its thread pointer. Images aligned beyond 64 bytes get a
    // block aligned to their own alignment.
    const uint64_t align = tls.align > kBlockAlign ? power_of_two_at_least(tls.align) : kBlockAlign;
    const uint64_t image = round_up(tls.memsz, tls.align);
    const uint64_t size = round_up(image + kTcbSize, align);
    // A template claiming more file bytes than the image holds is cut to the image.
    const uint64_t copy = tls.filesz < tls.memsz ? tls.filesz : tls.memsz;
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(align, size));
    if (!block) {
        runtime_stop_with(1, "Cannot allocate guest TLS\n");
    }
    std::memset(block, 0, image + kTcbSize);
    if (copy != 0 && tls.template_address) std::memcpy(block, tls.template_address, copy);
    auto* tcb = reinterpret_cast<uint64_t*>(block + image);
    tcb[0] = reinterpret_cast<uint64_t>(tcb);
    tcb[1] = reinterpret_cast<uint64_t>(dtv);
    tcb[2] = reinterpret_cast<uint64_t>(record);
    record->tls_block = block;

    runtime_thread_tcb_offset();
    if (!ks::platform::TlsSetValue(tls_slot, tcb)) {
        runtime_stop_with(21, "STOP: TlsSetValue failed (%lu)\n", static_cast<unsigned long>(errno));
    }
    set_guest_fp_state();
    current = record;
    // Published last: creators poll it to know the thread can run guest code.
    record->tcb.store(tcb, std::memory_order_release);
}

}  // namespace dovo4::runtime

using namespace dovo4::runtime;

uint32_t runtime_thread_tcb_offset() {
    std::call_once(slot_once, [] { tls_slot = ks::platform::TlsSlotAlloc(); });
    if (tls_slot >= ks::platform::kTlsSlotCount) {
        runtime_stop_with(21, "STOP: no TEB TLS slot below 64 (got %lu)\n",
                          static_cast<unsigned long>(tls_slot));
    }
    return ks::platform::TlsSlotOffset(tls_slot);
}

void runtime_set_main_tls(const void* template_address, uint64_t filesz, uint64_t memsz,
                          uint64_t align) {
    std::lock_guard lock(main_tls_lock);
    main_tls = {template_address, filesz, memsz, align == 0 ? 16 : align};
}

void* runtime_thread_current() {
    if (current) return current;
    ThreadRecord* record = new_thread_record();
    if (!record) {
        runtime_stop_with(1, "Cannot allocate guest thread\n");
    }
    record->attr = default_thread_attr();
    record->host = pthread_self();
    record->host_owned.store(1);
    set_record_name(record, "host");
    attach_thread(record);
    publish_thread(record);
    return record;
}

void runtime_thread_attach_main() {
    auto* record = static_cast<ThreadRecord*>(runtime_thread_current());
    set_record_name(record, "main");
}

const char* runtime_thread_name() { return current ? current->name : "host"; }

void* runtime_thread_tcb() { return current ? current->tcb.load(std::memory_order_relaxed) : nullptr; }

int32_t* runtime_errno() { return &guest_errno; }

bool runtime_thread_guest_stack(uint64_t* base, uint64_t* size) {
    if (!current || current->guest_stack_base == 0) return false;
    if (base) *base = current->guest_stack_base;
    if (size) *size = current->guest_stack_size;
    return true;
}

void runtime_thread_set_guest_stack(uint64_t base, uint64_t size) {
    auto* record = static_cast<ThreadRecord*>(runtime_thread_current());
    record->guest_stack_base = base;
    record->guest_stack_size = size;
}

namespace dovo4::runtime {

ThreadHandle thread_self() { return runtime_thread_current(); }

int32_t* thread_errno_location() { return &guest_errno; }

}  // namespace dovo4::runtime
