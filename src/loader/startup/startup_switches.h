#pragma once
// Start-up's environment switches, read once into a plain record.

#include <functional>

namespace ks {

enum class Sse4aMode {
  Auto,   // patch only when the host lacks SSE4a
  Off,    // KS_PATCH_SSE4A=0
  Force,  // KS_PATCH_SSE4A=1
};

struct StartupSwitches {
#define KS_STARTUP_SWITCH(field, var, fallback, test) bool field = false;
#include "loader/startup/startup_switches.def"
#undef KS_STARTUP_SWITCH
  Sse4aMode sse4a = Sse4aMode::Auto;
};

// Returns the value of a variable, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// Reads every switch through `env` (the process environment by default).
// A fallback variable is consulted only when the main one is not set.
StartupSwitches ReadStartupSwitches(const EnvLookup& env = {});

}  // namespace ks
