// The process's gather-routine code buffer: one shared-memory section mapped
// read-write (to append) and read-execute (to run). Routines are appended on
// the thread that translates and restores shaders and never removed.
#include <atomic>
#include <cstring>
#include <mutex>

#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shader_recompiler/srt_walker/walk_description.h"
#include "gpu/shader_recompiler/srt_walker/walker_faults.h"
#include "gpu/shim/log.h"
#include "platform/memory.h"

namespace Shader::Srt {

namespace {

class CodeBuffer {
public:
    CodeBuffer() {
        using namespace ks::platform;
        MemStatus status = create_section("ks-srt-walkers", CODE_BUFFER_SIZE, &section);
        void* rw = nullptr;
        void* rx = nullptr;
        if (status) {
            status = map_view(section, 0, CODE_BUFFER_SIZE, nullptr, kAccessReadWrite, &rw);
        }
        if (status) {
            status = map_view(section, 0, CODE_BUFFER_SIZE, nullptr, kAccessRead | kAccessExecute,
                              &rx);
        }
        if (!status) {
            LOG_ERROR(Render_Recompiler, "No gather-routine code buffer: {}",
                      describe(status, "code buffer"));
            return;
        }
        writable = static_cast<u8*>(rw);
        executable = static_cast<u8*>(rx);
    }

    /// The executable address of the appended code, or 0 when it does not fit.
    u64 Append(std::span<const u8> code) {
        std::scoped_lock lock{mutex};
        if (writable == nullptr || code.size() > CODE_BUFFER_SIZE - used) {
            return 0;
        }
        std::memcpy(writable + used, code.data(), code.size());
        const u64 address = reinterpret_cast<u64>(executable + used);
        used += code.size();
        // The handler reads the region without the lock.
        region_end.store(reinterpret_cast<u64>(executable + used), std::memory_order_release);
        return address;
    }

    size_t Remaining() {
        std::scoped_lock lock{mutex};
        return writable == nullptr ? 0 : CODE_BUFFER_SIZE - used;
    }

    u64 Begin() const { return reinterpret_cast<u64>(executable); }
    u64 End() const { return region_end.load(std::memory_order_acquire); }

private:
    ks::platform::Section section{};
    u8* writable = nullptr;
    u8* executable = nullptr;
    size_t used = 0;
    std::atomic<u64> region_end{0};
    std::mutex mutex;
};

CodeBuffer& Buffer() {
    // Kept for the life of the process: routines may run until the end.
    static CodeBuffer* const buffer = new CodeBuffer;
    return *buffer;
}

} // namespace

std::pair<u64, u64> WalkerRegion() {
    const CodeBuffer& buffer = Buffer();
    const u64 end = buffer.End();
    return {end == 0 ? 0 : buffer.Begin(), end};
}

std::optional<WalkerRoutine> RegisterWalkerCode(std::span<const u8> description,
                                                u32 flattened_bufsize_dw) {
    if (const std::string_view error = ValidateWalk(description, flattened_bufsize_dw);
        !error.empty()) {
        LOG_ERROR(Render_Recompiler, "Gather routine description rejected: {}", error);
        return std::nullopt;
    }
    CodeBuffer& buffer = Buffer();
    // Each description byte yields a few instructions at most.
    const size_t bound = std::min(description.size() * 48 + 64, buffer.Remaining());
    const std::vector<u8> code = GenerateWalkerCode(description, bound);
    const u64 address = code.empty() ? 0 : buffer.Append(code);
    if (address == 0) {
        LOG_ERROR(Render_Recompiler, "Gather routine code buffer is full");
        return std::nullopt;
    }
    InstallWalkerFaultHandler();
    return WalkerRoutine{address, code.size()};
}

void RunWalker(u64 address, const u32* user_data, u32* flattened_ud) {
    using Routine = void (*)(const u32*, u32*);
    reinterpret_cast<Routine>(address)(user_data, flattened_ud);
    LogWalkerFaults();
}

} // namespace Shader::Srt
