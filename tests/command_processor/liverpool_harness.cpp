/*
 * Turns rasterizer calls and raised interrupts into lists that a test can compare after a run.
 * Logged spy calls go through Add, and Calls returns a copy made under the same lock, so a test
 * can poll the log while the processor is still appending to it. IrqRecorder does the same for
 * interrupts, through handlers it keeps registered for its own lifetime. The order in a test is to
 * bind the spy and construct the recorder, call RunGfx, then compare.
 */
#include "liverpool_harness.h"

#include <fmt/format.h>

namespace ks::test {
namespace {
constexpr u32 kRecordedIds[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 64};
}

AmdGpu::Liverpool::Settings QuietSettings() {
    AmdGpu::Liverpool::Settings settings;
    settings.core_reserve = false;
    settings.cp_spin_us = 0;
    return settings;
}

// The flag is stored beside the text instead of filtering here, so one log can be read with or
// without bookkeeping. The lock ends with this call, and the spy's hooks run after it, so a hook
// may call Note without deadlocking.
void SpyRasterizer::Add(std::string call, bool bookkeeping) {
    std::scoped_lock lock{mutex};
    calls.emplace_back(std::move(call), bookkeeping);
}

void SpyRasterizer::Draw(bool is_indexed, u32 index_offset) {
    Add(fmt::format("Draw({}, {})", is_indexed, index_offset));
}
void SpyRasterizer::DrawIndirect(bool is_indexed, u64 arg_base, u32 arg_offset, u32 stride,
                                 u32 max_count, u64 count_address, u32 base_vertex_reg,
                                 u32 start_instance_reg) {
    Add(fmt::format("DrawIndirect({}, {:#x}, {}, {}, {}, {:#x}, {:#x}, {:#x})", is_indexed,
                    arg_base, arg_offset, stride, max_count, count_address, base_vertex_reg,
                    start_instance_reg));
}
void SpyRasterizer::DispatchDirect() {
    Add("DispatchDirect()");
}
void SpyRasterizer::DispatchIndirect(u64 arg_base, u32 arg_offset, u32 arg_size) {
    Add(fmt::format("DispatchIndirect({:#x}, {}, {})", arg_base, arg_offset, arg_size));
}
void SpyRasterizer::FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) {
    Add(fmt::format("FillBuffer({:#x}, {}, {:#x}, {})", address, bytes, value, is_gds));
}
void SpyRasterizer::CopyBuffer(u64 destination, u64 source, u32 bytes, bool dst_gds,
                               bool src_gds) {
    Add(fmt::format("CopyBuffer({:#x}, {:#x}, {}, {}, {})", destination, source, bytes, dst_gds,
                    src_gds));
}
u32 SpyRasterizer::ReadDataFromGds(u32 gds_offset) {
    Add(fmt::format("ReadDataFromGds({:#x})", gds_offset));
    return gds_value;
}
// Ignores the data and answers false, which leaves the store to the processor; only the address
// and size are logged.
bool SpyRasterizer::TryCpWriteBacking(u64 address, const void*, u32 bytes) {
    Add(fmt::format("TryCpWriteBacking({:#x}, {})", address, bytes), true);
    if (on_cp_write) {
        on_cp_write(address);
    }
    return false;
}
void SpyRasterizer::OnFence() {
    Add("OnFence()", true);
}
void SpyRasterizer::ReadBackGpuWrites() {
    Add("ReadBackGpuWrites()", true);
    if (on_read_back) {
        on_read_back();
    }
}
// Without defer_read_back the whole read-back happens here: the log shows ReadBackGpuWrites() and
// on_read_back runs. StartReadBackGpuWrites() appears only in the deferred case.
bool SpyRasterizer::StartReadBackGpuWrites() {
    if (!defer_read_back) {
        ReadBackGpuWrites();
        return false;
    }
    Add("StartReadBackGpuWrites()", true);
    return true;
}
void SpyRasterizer::LandGpuWrites() {
    Add("LandGpuWrites()", true);
    if (on_land) {
        on_land();
    }
}
void SpyRasterizer::OnSubmit() {
    Add("OnSubmit()", true);
}
void SpyRasterizer::Flush() {
    Add("Flush()", true);
}
bool SpyRasterizer::Finish() {
    Add("Finish()", true);
    return finish_result;
}
void SpyRasterizer::ScopeMarkerBegin(std::string_view text, bool from_guest) {
    Add(fmt::format("ScopeMarkerBegin({}, {})", text, from_guest));
}
void SpyRasterizer::ScopeMarkerEnd(bool from_guest) {
    Add(fmt::format("ScopeMarkerEnd({})", from_guest));
}
void SpyRasterizer::ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) {
    Add(fmt::format("ScopedMarkerInsertColor({}, {:#x}, {})", text, color, from_guest));
}

std::vector<std::string> SpyRasterizer::Calls(bool with_bookkeeping) const {
    std::scoped_lock lock{mutex};
    std::vector<std::string> out;
    for (const auto& [call, bookkeeping] : calls) {
        if (with_bookkeeping || !bookkeeping) {
            out.push_back(call);
        }
    }
    return out;
}

void SpyRasterizer::Clear() {
    std::scoped_lock lock{mutex};
    calls.clear();
}

// The object's address is both the handler's target and the key for unregistering, so it must not
// change while the handlers are registered. Ids missing from kRecordedIds, 7 for example, are not
// recorded.
IrqRecorder::IrqRecorder() {
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    for (const u32 id : kRecordedIds) {
        irq->Register(
            static_cast<Platform::InterruptId>(id),
            [this](Platform::InterruptId raised) {
                std::scoped_lock lock{mutex};
                seen.push_back(static_cast<u32>(raised));
            },
            this);
    }
}

// Walks the same id list with the same key as the constructor, so no handler is left pointing at a
// destroyed recorder.
IrqRecorder::~IrqRecorder() {
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    for (const u32 id : kRecordedIds) {
        irq->Unregister(static_cast<Platform::InterruptId>(id), this);
    }
}

std::vector<u32> IrqRecorder::Seen(bool with_idle) const {
    std::scoped_lock lock{mutex};
    std::vector<u32> out;
    for (const u32 id : seen) {
        if (with_idle || id != 9) {
            out.push_back(id);
        }
    }
    return out;
}

// Counts over the unfiltered list, so Count(9) includes the idle interrupts that Seen() drops by
// default.
u32 IrqRecorder::Count(u32 id) const {
    std::scoped_lock lock{mutex};
    return static_cast<u32>(std::count(seen.begin(), seen.end(), id));
}

void IrqRecorder::Clear() {
    std::scoped_lock lock{mutex};
    seen.clear();
}

// A null ccb becomes an empty span. Since this returns only after the idle wait, callers can pass
// a temporary builder, which lives until the call ends.
void RunGfx(AmdGpu::Liverpool& gpu, const Pm4Builder& dcb, const Pm4Builder* ccb) {
    gpu.SubmitGfx(dcb.Span(), ccb != nullptr ? ccb->Span() : AmdGpu::CommandSpan{});
    gpu.WaitGpuIdle();
}

} // namespace ks::test
