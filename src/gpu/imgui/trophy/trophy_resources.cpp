/*
 * Gives access to the pop-up's embedded image and sound bytes through one generated getter per
 * resource.
 */
#include "gpu/imgui/trophy/trophy_resources.h"

// KS_RESOURCE(gold_png) declares ks_resource_gold_png_start and _end with unmangled C names and
// defines Get_gold_png, whose span runs from start up to, not including, end.
#define KS_RESOURCE(name)                                                                          \
    extern "C" const std::uint8_t ks_resource_##name##_start[];                                    \
    extern "C" const std::uint8_t ks_resource_##name##_end[];                                      \
    namespace ks::resources {                                                                      \
    Bytes Get_##name() {                                                                           \
        return {ks_resource_##name##_start, ks_resource_##name##_end};                             \
    }                                                                                              \
    }

KS_RESOURCE(platinum_png)
KS_RESOURCE(gold_png)
KS_RESOURCE(silver_png)
KS_RESOURCE(bronze_png)
KS_RESOURCE(trophy_wav)
