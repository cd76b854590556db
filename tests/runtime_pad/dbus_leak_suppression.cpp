// SDL's gamepad start-up opens a D-Bus connection whose buffers libdbus keeps
// past the end of the process; the leak checker cannot trace them.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif
