#pragma once
// Installs the kernel libraries of this folder (mutex, thread) in the
// registry; called once at start-up, before imports are resolved.
void runtime_kernel_install();
