// Libraries that keep allocations past the end of a test process that the
// leak checker cannot trace to their owners: the session bus library that
// SDL's video and gamepad start-up load, Xlib's input-method records made
// when SDL starts text input, SDL's own per-thread caches of threads it did
// not create (its stack is not traceable past its allocator, so the whole
// library is listed), the software Vulkan driver with its LLVM, the Vulkan
// loader and the validation layer.
//
// Test kits that may end up in one program together define the leak
// checker's hook weakly, each with this same list, so that whichever the
// linker keeps covers them all:
//
//   #if defined(__SANITIZE_ADDRESS__)
//   KS_TEST_KNOWN_LEAKS_HOOK
//   #endif
#pragma once

#define KS_TEST_KNOWN_LEAKS                                                                        \
    "leak:libdbus-1.so\n"                                                                          \
    "leak:libX11.so\n"                                                                             \
    "leak:libSDL3.so\n"                                                                            \
    "leak:libvulkan_lvp.so\n"                                                                      \
    "leak:libLLVM\n"                                                                               \
    "leak:libVkLayer_khronos_validation.so\n"                                                      \
    "leak:libvulkan.so\n"

#define KS_TEST_KNOWN_LEAKS_HOOK                                                                   \
    extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {                   \
        return KS_TEST_KNOWN_LEAKS;                                                                \
    }

// The thread checker's counterpart: the validation layer's own threads and
// locks are not instrumented, so what it reports inside the layer (a layer
// thread still unlocking while the device's objects are destroyed) is the
// layer's, not the code under test's. The same holds for the software
// driver: its queue thread destroys a timeline wait's lock while the waiting
// thread leaves its condition wait, both inside the driver. Defined weakly by
// the GPU test bench:
//
//   #if defined(__SANITIZE_THREAD__)
//   KS_TEST_KNOWN_RACES_HOOK
//   #endif
#define KS_TEST_KNOWN_RACES                                                                        \
    "called_from_lib:libVkLayer_khronos_validation.so\n"                                          \
    "race:libVkLayer_khronos_validation.so\n"                                                     \
    "race:libvulkan_lvp.so\n"

#define KS_TEST_KNOWN_RACES_HOOK                                                                   \
    extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {                   \
        return KS_TEST_KNOWN_RACES;                                                                \
    }
