// The runtime's network module: offline, so it has nothing to do; the
// network rows of the services table answer the game.
#include "runtime/services/network_module.h"

void runtime_net_configure(const char*, const char*, const char*, const char*) {}
int runtime_net_enabled() { return 0; }
const char* runtime_net_symbol(const char*) { return nullptr; }
void* runtime_net_resolve(const char*) { return nullptr; }
