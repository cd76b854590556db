#pragma once
// Installs the semaphore and reader-writer lock libraries in the registry's
// resolver chain with their report lines (once, at start-up).
void runtime_sync_install();
