#pragma once
// Installs the thread and mutex libraries in the registry; called once at
// start-up, before imports are resolved.
void runtime_kernel_install();
