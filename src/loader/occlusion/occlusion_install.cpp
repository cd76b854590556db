/*
 * Checks that the image holds the expected function, builds two code stubs in the hook page and
 * overwrites the function's first six bytes with a jump to the first stub. Calls then run from the
 * entry to the host hook, which reaches the game's code through the second stub. The checks come
 * before the first write, and the entry is changed last, once the stubs and the hook's state are
 * ready.
 */
#include "loader/occlusion/occlusion_install.h"

#include <cstdio>
#include <cstring>

#include "loader/occlusion/occlusion_hook.h"
#include "loader/occlusion/occlusion_layout.h"

namespace ks::loader::occlusion {
namespace {

// FF 25 00000000 <address>: jmp qword [rip + 0] with the target after it.
void put_absolute_jump(uint8_t* at, uint64_t target) {
    const uint8_t opcode[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(at, opcode, 6);
    std::memcpy(at + 6, &target, 8);
}

bool failed() {
    std::fprintf(stderr, "[OcclStatic] Failed to hook OcclusionBuffer::Init (0x%zx)\n",
                 static_cast<size_t>(kInitOffset));
    return false;
}

} // namespace

bool runtime_occlusion_static_install(uint8_t* image, uint64_t image_size, uint8_t* hook_page,
                                      size_t hook_page_size, bool disabled) {
    if (!image || !hook_page) return false;
    if (disabled) {
        std::printf("[OcclStatic] KS_ISOLATE_OCCLUSION_STATIC=0: Hi-Z static occlusion isolation "
                    "disabled.\n");
        return false;
    }
    const bool holds_release = kReleaseOffset < image_size;
    std::printf("[OcclStatic] Installing Hi-Z static occlusion texture isolation hooks...\n");
    uint8_t* init = image + kInitOffset;
    const auto& want = kInitPrologue;
    // An image too small to hold the prologue (or the release function) is
    // another build: nothing outside it is read.
    uint8_t got[6] = {};
    const bool holds_prologue = kInitOffset + want.size() <= image_size;
    if (holds_prologue) std::memcpy(got, init, sizeof got);
    // A second installation on the same image stops here too, because its entry then starts with
    // the jump.
    if (!holds_prologue || !holds_release || std::memcmp(got, want.data(), want.size()) != 0) {
        std::fprintf(stderr,
                     "[OcclStatic] Warning: prologue mismatch at %p, expected: %02x %02x %02x "
                     "%02x %02x %02x, got: %02x %02x %02x %02x %02x %02x\n",
                     static_cast<void*>(holds_prologue ? init : nullptr), want[0], want[1], want[2],
                     want[3], want[4], want[5], got[0], got[1], got[2], got[3], got[4], got[5]);
        return failed();
    }
    if (hook_page_size < kHookPageNeeded) {
        std::fprintf(stderr, "[OcclStatic] Error: trampoline buffer exhausted!\n");
        return failed();
    }
    // A relative jump counts from the end of its 5 bytes: a hook page at init + 0x1005 gives
    // 0x1000.
    const int64_t disp = reinterpret_cast<intptr_t>(hook_page) - reinterpret_cast<intptr_t>(init + 5);
    if (disp < INT32_MIN || disp > INT32_MAX) {
        std::fprintf(stderr, "[OcclStatic] Error: relay out of 32-bit jump range!\n");
        return failed();
    }
    put_absolute_jump(hook_page, reinterpret_cast<uint64_t>(&Hook_OcclusionBuffer_Init));
    // The six bytes must be saved before the entry is overwritten. They take bytes 16 to 21 of the
    // page; the jump at 22 to 35 continues at init + 6, the first byte left unchanged.
    std::memcpy(hook_page + 16, init, 6);
    put_absolute_jump(hook_page + 22, reinterpret_cast<uint64_t>(init + 6));
    // The hook must call this saved copy: the patched entry would lead straight back into the
    // hook.
    set_game_functions(reinterpret_cast<GameInit>(hook_page + 16),
                       reinterpret_cast<GameRelease>(image + kReleaseOffset), image, image_size);
    const auto rel = static_cast<int32_t>(disp);
    init[0] = 0xE9;
    std::memcpy(init + 1, &rel, 4);
    // The jump fills 5 of the 6 replaced bytes; a no-op fills the last.
    init[5] = 0x90;
    std::printf("[OcclStatic] Successfully hooked OcclusionBuffer::Init! (trampoline used: %zu / "
                "%zu bytes)\n",
                kHookPageUsed, hook_page_size);
    return true;
}

} // namespace ks::loader::occlusion
