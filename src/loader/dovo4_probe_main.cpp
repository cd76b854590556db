// dovo4-probe: runs the prepared game.

#include <string>
#include <vector>

#include "loader/startup/startup.h"
#include "runtime/crash/crash_report.h"

int main(int argc, char** argv) {
  // First of all: a fault anywhere in start-up gets the crash report too.
  dovo4::runtime::crash::install_fault_handling();
  return ks::RunStartup(std::vector<std::string>(argv, argv + argc));
}
