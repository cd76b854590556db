// The GPU library's entry points: plain functions with unmangled names, each
// under a ksgpu_ name and a dhgpu_ alias that is the very same function.
//
// Start-up order (the runtime's):
//   dhgpu_register_kernel();          // kernel service thread, event queues
//   dhgpu_init(&config);              // window, Gnm driver, video out -> 0
//   dhgpu_resolve("NID#lib#mod");     // per import, after the libraries registered
//   dhgpu_patch_image(base, size);    // records the image range only
// From then on the fault handler offers access violations to
// dhgpu_handle_fault first.
#pragma once

#include <cstdint>

extern "C" {

/// The start record, filled by the runtime and read once by dhgpu_init.
struct KsGpuConfig {
    const char* title;    ///< null: "Zarvik & Brimbo"
    const char* title_id; ///< null: "CUSA55501"
    const char* user_dir; ///< may be null
    std::uint32_t sdk_version;
    std::uint32_t attribute; ///< param.sfo ATTRIBUTE
    std::uint32_t width;     ///< 0: 1280
    std::uint32_t height;    ///< 0: 720
};

// X(result, name, parameters): every entry point, declared under both names.
#define KS_GPU_ENTRY_POINTS(X)                                                                     \
    X(void, register_kernel, ())                                                                   \
    X(int, init, (const KsGpuConfig* config))                                                      \
    X(std::uint32_t, symbol_count, ())                                                             \
    X(void*, resolve, (const char* import_name))                                                   \
    X(void, patch_image, (std::uint64_t image_base, std::uint64_t image_size))                     \
    X(int, handle_fault, (void* exception_information, void* fault_address))                      \
    X(void, dump_guest_writes, (void* exception_information))                                      \
    X(int, text_input_begin, (const char* initial_text, const char* title))                        \
    X(int, text_input_poll, (char* buffer, std::uint32_t capacity))                                \
    X(int, overlay_captures_input, ())                                                             \
    X(void, mouse_take, (double* dx, double* dy, std::int32_t* wheel_up, std::int32_t* wheel_down)) \
    X(int, mouse_captured, ())                                                                     \
    X(int, mouse_look_enable, (int flag))                                                          \
    X(void, wait_idle, ())                                                                         \
    X(void, drain_stream_copies, ())                                                               \
    X(void, trophy_unlock, (std::uint32_t trophy_number))

#define KS_GPU_DECLARE_ENTRY(result, name, parameters)                                            \
    result ksgpu_##name parameters;                                                                \
    result dhgpu_##name parameters;
KS_GPU_ENTRY_POINTS(KS_GPU_DECLARE_ENTRY)
#undef KS_GPU_DECLARE_ENTRY

} // extern "C"

/// Defines the dhgpu_ alias of an entry point defined in the same file.
#define KS_GPU_DH_ALIAS(name)                                                                      \
    extern "C" decltype(ksgpu_##name) dhgpu_##name __attribute__((alias("ksgpu_" #name)))
