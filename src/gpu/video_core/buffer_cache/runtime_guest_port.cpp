// The buffer cache's port in the running program: guest memory through
// Core::MemoryManager, the command processor through AmdGpu::Liverpool.
#include "gpu/core/memory/memory_manager.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/buffer_cache/guest_port.h"

namespace VideoCore {

namespace {

// Both pointers are borrowed. A null liverpool means there is no separate command processor: each
// thread then counts as it, and work handed over runs at once on the caller's thread.
class RuntimeGuestPort final : public GuestPort {
public:
    explicit RuntimeGuestPort(AmdGpu::Liverpool* liverpool_)
        : memory{Core::MemoryManager::Instance()}, liverpool{liverpool_} {}

    void Read(u64 address, void* destination, u64 size) override {
        memory->CopySparseMemory(address, destination, size);
    }
    bool Write(u64 address, const void* source, u64 size) override {
        return memory->TryWriteBacking(address, source, size);
    }
    // The host pointer is written in both outcomes, as null when the manager resolved nothing. The
    // size is forced to 0 in that case, so a nonzero result comes only with a non-null pointer.
    u64 Resolve(u64 address, u64 size, const u8** host) override {
        void* pointer = nullptr;
        const u64 backed = memory->ClampRangeAndResolve(address, size, &pointer);
        *host = static_cast<const u8*>(pointer);
        return pointer != nullptr ? backed : 0;
    }
    bool OnCommandProcessor() const override {
        return liverpool == nullptr || liverpool->IsProcessorThread();
    }
    void RunOnCommandProcessor(Common::UniqueFunction<void> fn) override {
        if (liverpool == nullptr) {
            fn();
            return;
        }
        liverpool->SendCommand<true>(std::move(fn));
    }
    // Reduces the manager's result to zero or nonzero. The value itself is not kept here, and
    // ResumeCopyScope passes none back.
    bool SuspendCopyScope() override {
        return Core::MemoryManager::SuspendTlsGuestCopyScope() != 0;
    }
    void ResumeCopyScope() override {
        Core::MemoryManager::ResumeTlsGuestCopyScope();
    }

private:
    Core::MemoryManager* memory;
    AmdGpu::Liverpool* liverpool;
};

} // namespace

std::unique_ptr<GuestPort> MakeRuntimeGuestPort(AmdGpu::Liverpool* liverpool) {
    return std::make_unique<RuntimeGuestPort>(liverpool);
}

} // namespace VideoCore
