// "guest offset 0x..", "module+0x.." or "0x..".
#include "runtime/crash/address_description.h"

#include <atomic>

#include "platform/host_modules.h"

namespace dovo4::runtime::crash {
namespace {

constexpr size_t kMaxDescription = 324;
std::atomic<uint64_t> guest_base{0};
std::atomic<bool> guest_loaded{false};

} // namespace

void set_guest_image(uint64_t base, uint64_t /*size*/) {
    guest_base.store(base, std::memory_order_relaxed);
    guest_loaded.store(true, std::memory_order_release);
    // Libraries loaded during start-up are known before the game runs.
    ks::platform::SnapshotHostModules();
}

void describe_address(uint64_t address, ReportText& out) {
    // Built in a buffer of its own so that the length cap applies to this description alone, not
    // to text already in out.
    ReportText d;
    const uint64_t base = guest_base.load(std::memory_order_relaxed);
    const ks::platform::SnapshotRange* module = nullptr;
    // The comparison with base must come first, because the unsigned subtraction would wrap for
    // lower addresses. With base 0x400000, address 0x401234 becomes "guest offset 0x1234".
    if (guest_loaded.load(std::memory_order_acquire) && address >= base &&
        address - base <= kGuestOffsetReach) {
        d.text("guest offset 0x").hex(address - base);
    } else if (address != 0 && (module = ks::platform::FindSnapshotModule(address)) != nullptr) {
        // Address 0 skips the module lookup and is printed as "0x0".
        d.text(module->name).text("+0x").hex(address - module->base);
    } else {
        d.pointer(address);
    }
    out.text(d.c_str(), d.size() < kMaxDescription ? d.size() : kMaxDescription);
}

} // namespace dovo4::runtime::crash
