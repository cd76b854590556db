// How the buffer cache reaches guest memory and the command processor. The
// runtime's port reads through Core::MemoryManager (unbacked bytes read as
// zero), leaves the guest-copy scope around uploads, and posts work to the
// command-processor thread with AmdGpu::Liverpool's waiting SendCommand.
// Tests give the cache a port over plain host memory.
#pragma once

#include <memory>

#include "gpu/common/unique_function.h"
#include "gpu/shim/types.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {

class GuestPort {
public:
    virtual ~GuestPort() = default;

    /// Copies guest bytes; unmapped or unbacked bytes read as zero.
    virtual void Read(u64 address, void* destination, u64 size) = 0;
    /// Writes guest bytes (readbacks); false, and nothing written, unless
    /// the whole range is backed.
    virtual bool Write(u64 address, const void* source, u64 size) = 0;
    /// Host address of the bytes from address on and how many are contiguous
    /// there (0 when none): the copy lane reads guest memory through it.
    virtual u64 Resolve(u64 address, u64 size, const u8** host) = 0;

    virtual bool OnCommandProcessor() const = 0;
    /// Runs fn on the command-processor thread and returns once it ran
    /// (inline when called there).
    virtual void RunOnCommandProcessor(Common::UniqueFunction<void> fn) = 0;

    /// Leaves the calling thread's guest-copy scope (true when it was in one)
    /// and enters it again.
    virtual bool SuspendCopyScope() = 0;
    virtual void ResumeCopyScope() = 0;
};

/// The runtime's port: Core::MemoryManager and the command processor.
std::unique_ptr<GuestPort> MakeRuntimeGuestPort(AmdGpu::Liverpool* liverpool);

/// Leaves the copy scope for its lifetime.
class CopyScopeRelease {
public:
    explicit CopyScopeRelease(GuestPort& port_) : port{port_}, held{port_.SuspendCopyScope()} {}
    ~CopyScopeRelease() {
        if (held) {
            port.ResumeCopyScope();
        }
    }
    CopyScopeRelease(const CopyScopeRelease&) = delete;
    CopyScopeRelease& operator=(const CopyScopeRelease&) = delete;

private:
    GuestPort& port;
    bool held;
};

} // namespace VideoCore
