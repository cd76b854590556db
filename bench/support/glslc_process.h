// The reference several benchmarks compare shader compilation with: glslc
// compiling a GLSL compute shader as a whole process, timed per iteration.
#pragma once

#include <string_view>

#include <benchmark/benchmark.h>

namespace ks::bench {

/// Writes `source` to a temporary folder (named after `tag`) and runs glslc
/// on it once per iteration; skips with an error when glslc is missing or
/// fails. Register the benchmark with UseRealTime().
void TimeGlslcProcess(benchmark::State& state, std::string_view source, std::string_view tag);

} // namespace ks::bench
