// dovo4-probe: runs the prepared game.

#include <string>
#include <vector>

#include "loader/startup/startup.h"

int main(int argc, char** argv) {
  return ks::RunStartup(std::vector<std::string>(argv, argv + argc));
}
