// Faulting guest loads inside gather routines: the handler and its log.
#pragma once

namespace Shader::Srt {

/// Adds the handler to Core::SignalDispatch at priority 1 (once per process).
void InstallWalkerFaultHandler();

/// Logs the faults recorded since the last call, one warning each.
void LogWalkerFaults();

/// The handler: (host fault context, fault address) -> handled.
bool SrtWalkerSignalHandler(void* context, void* fault_address);

} // namespace Shader::Srt
