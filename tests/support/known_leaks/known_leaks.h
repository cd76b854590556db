// Libraries that keep allocations past the end of a test process that the
// leak checker cannot trace to their owners: the session bus library that
// SDL's video and gamepad start-up load, Xlib's input-method records made
// when SDL starts text input, SDL's own per-thread caches of threads it did
// not create (its stack is not traceable past its allocator, so the whole
// library is listed), the software Vulkan driver with its LLVM, the Vulkan
// loader and the validation layer.
//
// known_leaks_hook.cpp hands both lists to the sanitizers; every test
// program links it (ks_add_test).
#pragma once

#define KS_TEST_KNOWN_LEAKS                                                                        \
    "leak:libdbus-1.so\n"                                                                          \
    "leak:libX11.so\n"                                                                             \
    "leak:libSDL3.so\n"                                                                            \
    "leak:libvulkan_lvp.so\n"                                                                      \
    "leak:libLLVM\n"                                                                               \
    "leak:libVkLayer_khronos_validation.so\n"                                                      \
    "leak:libvulkan.so\n"

// The thread checker's counterpart: the validation layer's own threads and
// locks are not instrumented, so what it reports inside the layer (a layer
// thread still unlocking while the device's objects are destroyed) is the
// layer's, not the code under test's. The same holds for the software
// driver: its queue thread destroys a timeline wait's lock while the waiting
// thread leaves its condition wait, both inside the driver.
#define KS_TEST_KNOWN_RACES                                                                        \
    "called_from_lib:libVkLayer_khronos_validation.so\n"                                          \
    "race:libVkLayer_khronos_validation.so\n"                                                     \
    "race:libvulkan_lvp.so\n"
