// A command processor under test: quiet settings (no core reservation, no
// spinning), a spy rasterizer that logs every call as text, and a recorder of
// the interrupts the processor raises.
#pragma once

#include <atomic>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/common/irq_controller.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "pm4/pm4_builder.h"

namespace ks::test {

AmdGpu::Liverpool::Settings QuietSettings();

class SpyRasterizer final : public AmdGpu::RasterizerInterface {
public:
    void Draw(bool is_indexed, u32 index_offset) override;
    void DrawIndirect(bool is_indexed, u64 arg_base, u32 arg_offset, u32 stride, u32 max_count,
                      u64 count_address, u32 base_vertex_reg, u32 start_instance_reg) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 arg_base, u32 arg_offset, u32 arg_size) override;
    void FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 destination, u64 source, u32 bytes, bool dst_gds, bool src_gds) override;
    u32 ReadDataFromGds(u32 gds_offset) override;
    bool TryCpWriteBacking(u64 address, const void* data, u32 bytes) override;
    void OnFence() override;
    void ReadBackGpuWrites() override;
    bool StartReadBackGpuWrites() override;
    void LandGpuWrites() override;
    void OnSubmit() override;
    void OnIdle() override {
        idles.fetch_add(1);
    }
    void Flush() override;
    bool Finish() override;
    void BeginPacketRun() override {}
    void EndPacketRun() override {}
    void DropCopyHoldForCommands() override {}
    void ScopeMarkerBegin(std::string_view text, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) override;

    /// The calls so far, minus OnFence/OnSubmit/Flush bookkeeping when asked.
    std::vector<std::string> Calls(bool with_bookkeeping = false) const;
    void Clear();
    u32 gds_value = 0;
    /// OnIdle calls (kept apart from the call list).
    std::atomic<u32> idles{0};
    /// What Finish answers (false: the wait failed).
    bool finish_result = true;
    /// Runs inside ReadBackGpuWrites (what guest memory holds at that point).
    std::function<void()> on_read_back;
    /// StartReadBackGpuWrites reports bytes in flight instead of reading back.
    bool defer_read_back = false;
    /// Runs inside LandGpuWrites.
    std::function<void()> on_land;
    /// Runs inside TryCpWriteBacking, before the processor stores the bytes.
    std::function<void(u64 address)> on_cp_write;
    /// Adds an entry of the test's own (ordering against the calls).
    void Note(std::string entry) {
        Add(std::move(entry), true);
    }

private:
    void Add(std::string call, bool bookkeeping = false);
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, bool>> calls;
};

class IrqRecorder {
public:
    IrqRecorder();
    ~IrqRecorder();
    /// Interrupts seen, without the idle interrupt 9 unless asked.
    std::vector<u32> Seen(bool with_idle = false) const;
    u32 Count(u32 id) const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::vector<u32> seen;
};

/// Submits one graphics buffer and waits until the processor is idle.
void RunGfx(AmdGpu::Liverpool& gpu, const Pm4Builder& dcb, const Pm4Builder* ccb = nullptr);

} // namespace ks::test
