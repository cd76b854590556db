#pragma once
// Hooks the system services library may install to end the process when the
// game opens a given file or finishes a save. Without one they do nothing.

using RuntimeQuitOnOpen = void (*)(const char* guest_path);
using RuntimeQuitOnSaveDone = void (*)();

void runtime_set_quit_hooks(RuntimeQuitOnOpen on_open, RuntimeQuitOnSaveDone on_save_done);
void runtime_quit_on_open(const char* guest_path);
void runtime_quit_on_save_done();
