// "guest offset 0x..", "module+0x.. (symbol+0x..)" or "0x..".
#include "runtime/crash/address_description.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace dovo4::runtime::crash {
namespace {

constexpr size_t kMaxDescription = 324;
std::atomic<uint64_t> guest_base{0};
std::atomic<bool> guest_loaded{false};

const char* file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

void set_guest_image(uint64_t base, uint64_t /*size*/) {
    guest_base.store(base, std::memory_order_relaxed);
    guest_loaded.store(true, std::memory_order_release);
}

void describe_address(uint64_t address, ReportText& out) {
    ReportText d;
    const uint64_t base = guest_base.load(std::memory_order_relaxed);
    Dl_info info{};
    if (guest_loaded.load(std::memory_order_acquire) && address >= base &&
        address - base <= kGuestOffsetReach) {
        d.text("guest offset 0x").hex(address - base);
    } else if (address != 0 && dladdr(reinterpret_cast<void*>(address), &info) != 0 &&
               info.dli_fname && info.dli_fbase) {
        d.text(file_name(info.dli_fname))
            .text("+0x")
            .hex(address - reinterpret_cast<uint64_t>(info.dli_fbase));
        if (info.dli_sname && info.dli_saddr)
            d.text(" (")
                .text(info.dli_sname)
                .text("+0x")
                .hex(address - reinterpret_cast<uint64_t>(info.dli_saddr))
                .text(")");
    } else {
        d.pointer(address);
    }
    out.text(d.c_str(), d.size() < kMaxDescription ? d.size() : kMaxDescription);
}

} // namespace dovo4::runtime::crash
