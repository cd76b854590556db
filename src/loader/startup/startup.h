#pragma once
// The runtime's start-up, from the bare process to the hand-over of the boot
// image to the loader.

#include <string>
#include <vector>

#include "loader/startup/cpu_check.h"
#include "loader/startup/startup_switches.h"

namespace ks {

struct StartupHooks {
  CpuProbe cpu = HostCpuProbe();
  EnvLookup env;  // empty: the process environment
};

// Runs start-up and returns the process exit code (0 when the loader
// returns normally). Failures that `fail` exit directly with code 1.
int RunStartup(const std::vector<std::string>& args, const StartupHooks& hooks = {});

}  // namespace ks
