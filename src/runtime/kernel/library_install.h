#pragma once
// Installs the libraries of this folder (mutex, thread, time, semaphore,
// read-write lock, kernel, real-time clock) in the registry; called once at
// start-up, before imports are resolved.
void runtime_kernel_install();
