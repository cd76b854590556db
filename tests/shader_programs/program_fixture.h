// Shared pieces of the program tests: a buffer resource read from user
// data and a compile stand-in that counts and fills the Info as a translation would.
#pragma once

#include <span>
#include <vector>

#include "gpu/video_core/renderer_vulkan/programs/program_cache.h"
#include "shader_records/descriptors.h"
#include "shader_records/guest_memory.h"
#include "shader_records/program_words.h"

namespace ks::test {

/// A buffer resource whose descriptor is user-data words first..first+3.
Shader::BufferResource UserDataBuffer(u16 first, bool formatted = false);

/// Compiles nothing: counts, gives each module a distinct handle and lets
/// `fill` add the resources a translation would find.
struct CountingCompiler {
    u32 calls = 0;
    bool fail = false;
    /// The failure is one that may pass (memory ran out).
    bool fail_may_pass = false;
    std::function<void(Shader::Info&)> fill;

    Vulkan::CompileFn Fn();
};

} // namespace ks::test
