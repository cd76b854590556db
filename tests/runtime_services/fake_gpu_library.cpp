/*
 * Replaces the GPU library's text input and import lookup with functions steered by global
 * variables. A test sets the window state, the poll answers and the text, then reads back what the
 * window was asked to show. The entries are installed while static variables are initialised, so
 * they are in place before main runs a test. The globals are shared by the whole program, so a
 * test that changes them needs a reset first.
 */
#include "fake_gpu_library.h"

#include <cstdint>
#include <cstring>

#include "runtime/registry/gpu_entries.h"

namespace fake_gpu {

bool window_open = false;
std::vector<int> poll_script;
std::string window_text;
std::string begun_text, begun_title;
int begin_calls = 0;
const char* online_function_key = nullptr;
void online_function() {}

// Leaves online_function_key as it is, so an import key set by a test stays set.
void reset() {
    window_open = false;
    poll_script.clear();
    window_text.clear();
    begun_text.clear();
    begun_title.clear();
    begin_calls = 0;
}

namespace {

int text_input_begin(const char* initial_text, const char* title) {
    ++fake_gpu::begin_calls;
    fake_gpu::begun_text = initial_text ? initial_text : "";
    fake_gpu::begun_title = title ? title : "";
    return fake_gpu::window_open ? 1 : 0;
}

int text_input_poll(char* buffer, uint32_t capacity) {
    if (!fake_gpu::window_open) return 2;
    int status = 0;
    // Each poll uses up one answer: a script of {0, 1} gives 0, then 1, then 0 again.
    if (!fake_gpu::poll_script.empty()) {
        status = fake_gpu::poll_script.front();
        fake_gpu::poll_script.erase(fake_gpu::poll_script.begin());
    }
    // With capacity 0 the subtraction below would wrap round to 4294967295. With capacity 4 and
    // "Hello", three bytes are copied and the fourth becomes the terminator.
    if (capacity > 0) {
        const size_t n = std::min<size_t>(capacity - 1, fake_gpu::window_text.size());
        std::memcpy(buffer, fake_gpu::window_text.data(), n);
        buffer[n] = '\0';
    }
    return status;
}

void* resolve(const char* key) {
    if (!key || !fake_gpu::online_function_key) return nullptr;
    // Only the part before the first '#' counts, so "abc#R#S" is compared as "abc", with length 3.
    const char* hash = std::strchr(key, '#');
    const size_t length = hash ? static_cast<size_t>(hash - key) : std::strlen(key);
    if (std::strlen(fake_gpu::online_function_key) == length &&
        std::strncmp(key, fake_gpu::online_function_key, length) == 0)
        return reinterpret_cast<void*>(&fake_gpu::online_function);
    return nullptr;
}

// The stand-in is the program's GPU library from the start.
const bool installed = [] {
    dovo4::runtime::GpuEntries entries;
    entries.text_input_begin = text_input_begin;
    entries.text_input_poll = text_input_poll;
    entries.resolve = resolve;
    dovo4::runtime::install_gpu_entries(entries);
    return true;
}();

}  // namespace
}  // namespace fake_gpu
