/*
 * Builds the main thread's static TLS image and control block and makes them reachable through a
 * platform TLS slot. The image description has to be stored with runtime_set_main_tls before
 * runtime_thread_attach_main copies from it. The slot is claimed once for the process, while the
 * control block pointer and name are thread-local, so a thread that was not attached here reads
 * null and "host".
 */
#include "runtime/registry/main_thread_tls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <xmmintrin.h>

#include "platform/thread_pointer.h"

namespace {

struct MainTls {
    const void* template_address = nullptr;
    uint64_t filesz = 0, memsz = 0, align = 16;
};

MainTls g_tls;
uint64_t g_dtv[3];               // stays zero: module TLS is found through __tls_get_addr
std::once_flag g_slot_once;
uint32_t g_slot = ks::platform::kTlsSlotCount;

constexpr uint64_t kTcbSize = 256;

thread_local void* t_tcb = nullptr;
thread_local const char* t_name = nullptr;

// Both control registers belong to the calling thread, so this has to run on the thread that will
// execute game code.
void set_guest_fp_state() {
    _mm_setcsr(0x9FC0);
    const uint16_t cw = 0x37F;
    asm volatile("fldcw %0" : : "m"(cw));
}

} // namespace

uint32_t runtime_thread_tcb_offset() {
    std::call_once(g_slot_once, [] { g_slot = ks::platform::TlsSlotAlloc(); });
    if (g_slot >= ks::platform::kTlsSlotCount) {
        std::fprintf(stderr, "STOP: no TEB TLS slot below 64 (got %lu)\n",
                     static_cast<unsigned long>(g_slot));
        std::exit(21);
    }
    return ks::platform::TlsSlotOffset(g_slot);
}

void runtime_set_main_tls(const void* template_address, uint64_t filesz, uint64_t memsz,
                          uint64_t align) {
    // The rounding in the attach step masks with align - 1, so zero is replaced by 16 and other
    // values must be powers of two.
    g_tls = {template_address, filesz, memsz, align == 0 ? 16 : align};
}

void runtime_thread_attach_main() {
    // The block is aligned to the image's own alignment when that exceeds 64.
    const uint64_t align = g_tls.align > 64 ? g_tls.align : 64;
    // A memsz of 100 with alignment 16 gives an image of 112 bytes; with the 256 for the control
    // block, the size then rounds up to 384.
    const uint64_t image = (g_tls.memsz + g_tls.align - 1) & ~(g_tls.align - 1);
    const uint64_t size = (image + kTcbSize + 63) & ~uint64_t{63};
    // The size is rounded again because aligned_alloc expects a multiple of the alignment.
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(align, (size + align - 1) & ~(align - 1)));
    if (!block) {
        std::fputs("Cannot allocate guest TLS\n", stderr);
        std::exit(1);
    }
    std::memset(block, 0, image + kTcbSize);
    // The image sits right below the tcb: the game reaches it at negative
    // offsets from its thread pointer.
    if (g_tls.filesz != 0) std::memcpy(block, g_tls.template_address, g_tls.filesz);
    auto* tcb = reinterpret_cast<uint64_t*>(block + image);
    // The first word points to itself, as the x86-64 TLS convention requires, so code can load the
    // thread pointer from offset 0.
    tcb[0] = reinterpret_cast<uint64_t>(tcb);
    tcb[1] = reinterpret_cast<uint64_t>(g_dtv);
    tcb[2] = 0;
    // Called for its side effect: it claims g_slot, which the next step uses.
    runtime_thread_tcb_offset();
    if (!ks::platform::TlsSetValue(g_slot, tcb)) {
        std::fprintf(stderr, "STOP: TlsSetValue failed (%lu)\n", 0ul);
        std::exit(21);
    }
    set_guest_fp_state();
    t_tcb = tcb;
    t_name = "main";
}

const char* runtime_thread_name() { return t_name ? t_name : "host"; }

void* runtime_thread_tcb() { return t_tcb; }
