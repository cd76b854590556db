#pragma once
// Hands a content profile to the content library.

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/content/app_content.h"

namespace dovo4::runtime::content {

inline void configure_profile(int32_t version, int32_t p1 = 11, int32_t p2 = -22, int32_t p3 = 33,
                              int32_t p4 = 44) {
    const int32_t body[5] = {version, p1, p2, p3, p4};
    ASSERT_TRUE(runtime_content_configure(body));
}

}  // namespace dovo4::runtime::content
