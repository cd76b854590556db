#pragma once
// Installs the kernel table, the time library and the real-time clock
// library in the registry's resolver chain (once, at start-up).
void runtime_clock_install();
