// A library named like RenderDoc's that lacks its entry point.
extern "C" __attribute__((visibility("default"))) const char* ks_fake_renderdoc_calls() {
    return "";
}
