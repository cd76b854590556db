#include "fake_renderdoc/fake_renderdoc.h"

#include <dlfcn.h>

#include <filesystem>
#include <sstream>

namespace ks::test {

std::string FakeRenderDocFolder() {
    return std::filesystem::path(KS_FAKE_RENDERDOC).parent_path().string();
}

std::string BareRenderDocFolder() {
    return std::filesystem::path(KS_BARE_RENDERDOC).parent_path().string();
}

bool PreloadFakeRenderDoc() {
    // The handle is never closed, so the library stays loaded for later lookups.
    return dlopen(KS_FAKE_RENDERDOC, RTLD_NOW) != nullptr;
}

bool PreloadBareRenderDoc() {
    return dlopen(KS_BARE_RENDERDOC, RTLD_NOW) != nullptr;
}

std::vector<std::string> FakeRenderDocCalls() {
    // RTLD_NOLOAD finds a library already in the process and never loads one, so asking for the
    // calls has no side effect.
    void* module = dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return {};
    const auto calls = reinterpret_cast<const char* (*)()>(dlsym(module, "ks_fake_renderdoc_calls"));
    std::vector<std::string> lines;
    if (calls == nullptr) return lines;
    std::istringstream text{calls()};
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

} // namespace ks::test
