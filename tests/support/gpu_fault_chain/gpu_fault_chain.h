#pragma once

// Installs the runtime's fault route to the GPU side as the program does at
// start: the host fault dispatcher offers access violations to the GPU
// library's fault entry, which asks the handlers of Core::SignalDispatch,
// then to the thread's armed recovery point. Idempotent; stays for the rest
// of the process.

namespace ks::test {

void InstallGpuFaultChain();

} // namespace ks::test
