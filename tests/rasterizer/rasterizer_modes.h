// The rasterizer's modes the GPU tables run every cell in: the skip caches
// off, on and verifying (0, 1, 2) by synchronous and offloaded buffer
// read-backs (1, 2).
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "gpu/shim/types.h"

namespace ks::test {

struct RasterizerMode {
    const char* name;
    s32 skip_caches;
    s32 readbacks;
};

inline constexpr RasterizerMode kRasterizerModes[] = {
    {"SkipCaches0Readbacks1", 0, 1}, {"SkipCaches0Readbacks2", 0, 2},
    {"SkipCaches1Readbacks1", 1, 1}, {"SkipCaches1Readbacks2", 1, 2},
    {"SkipCaches2Readbacks1", 2, 1}, {"SkipCaches2Readbacks2", 2, 2},
};

inline std::string RasterizerModeName(const ::testing::TestParamInfo<RasterizerMode>& info) {
    return info.param.name;
}

} // namespace ks::test
