// Fence, event and memory-write packets: EVENT_WRITE (occlusion samples,
// stream-out flush), EVENT_WRITE_EOP, EVENT_WRITE_EOS, RELEASE_MEM, DMA_DATA,
// WRITE_DATA and the constant engine's DUMP_CONST_RAM. Fences land in guest
// memory when the packet is interpreted, before recorded GPU work runs; the
// fences first have the rasterizer bring buffer bytes the GPU wrote back to
// guest memory, so a game that sees the fence reads the work's results. An
// end-of-pipe fence whose bytes are still in flight lands a little later
// (liverpool_deferred_fences.cpp).
#include <cstring>

#include "gpu/common/irq_controller.h"
#include "gpu/core/memory/memory_manager.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"
#include "gpu/video_core/amdgpu/cp_log.h"
#include "gpu/video_core/amdgpu/liverpool.h"
#include "gpu/video_core/amdgpu/pm4_cmds.h"

namespace AmdGpu {
namespace {

constexpr u32 kEventSoVgtStreamoutFlush = 31;
constexpr u32 kEventPixelPipeStatDump = 57;
constexpr u32 kEventIndexZpassDone = 1;
constexpr u32 kOcclusionStep = 0x2FFFFFF;
constexpr u32 kDmaIgnoredDestination = 0x3022C;

} // namespace

bool Liverpool::StoreChecked(u64 address, const void* data, u32 bytes) {
    if (rasterizer != nullptr && rasterizer->TryCpWriteBacking(address, data, bytes)) {
        return true;
    }
    return Core::MemoryManager::Instance()->TryWriteBacking(address, data, bytes);
}

bool Liverpool::InVideoOutLabels(u64 address, u64 bytes) const {
    constexpr u64 kLabelBytes = 16 * sizeof(u64);
    const VideoOutLabelPort* port = vo_port.load(std::memory_order_relaxed);
    const u64 labels = port != nullptr ? reinterpret_cast<u64>(port->labels) : 0;
    return labels != 0 && address >= labels && address - labels <= kLabelBytes &&
           bytes <= kLabelBytes - (address - labels);
}

void Liverpool::WriteGuest(u64 address, const void* data, u32 bytes, const char* what) {
    if (IsLabelWrite(address, bytes)) {
        // A flip packet marking its display buffer busy: the labels are the
        // video-out driver's host memory, read by the game and by label waits.
        const u32* words = static_cast<const u32*>(data);
        u32* label = reinterpret_cast<u32*>(address);
        for (u32 i = 0; i < bytes / 4; ++i) {
            __atomic_store_n(label + i, words[i], __ATOMIC_RELEASE);
        }
        return;
    }
    if (!StoreChecked(address, data, bytes)) {
        CP_LOG_ERROR(Render, "{}: guest range {:#x}+{:#x} is not mapped; write skipped", what,
                  address, bytes);
    }
}

void Liverpool::EventWrite(const u32* p, PM4Header header) {
    const u32 event_type = p[1] & 0x3F;
    const u32 event_index = (p[1] >> 8) & 0xF;
    LOG_DEBUG(Render, "Encountered EventWrite: event_type = {}, event_index = {}", event_type,
              event_index);
    if (event_type == kEventSoVgtStreamoutFlush) {
        regs[Reg::CpStrmoutCntl] |= 1;
        return;
    }
    if (event_type != kEventPixelPipeStatDump || event_index != kEventIndexZpassDone) {
        return;
    }
    if (header.PacketDwords() < 4) {
        CP_LOG_ERROR(Render, "Occlusion sample EVENT_WRITE without its address; skipped");
        return;
    }
    ++stats.zpass_count;
    const u64 address = Value64(p[2], p[3]);
    // One 64-bit result every 16 bytes, one per render backend.
    const u64 sample = occlusion_counter | (u64{1} << 63);
    for (u32 backend = 0; backend < num_render_backends; ++backend) {
        if (!StoreChecked(address + backend * 16, &sample, sizeof(sample))) {
            CP_LOG_ERROR(Render, "Occlusion sample at {:#x} is not mapped; sample skipped", address);
            break;
        }
    }
    if (!settings.occlude_all) {
        occlusion_counter += kOcclusionStep;
    }
}

void Liverpool::EventWriteEop(const u32* p) {
    DrainStreamCopies();
    const u64 address = Address48(p[2], p[3]);
    const u32 interrupt_select = (p[3] >> 24) & 3;
    const u32 data_select = p[3] >> 29;
    if (data_select > 4 || interrupt_select == 3) {
        UNREACHABLE();
    }
    if (interrupt_select == 1) {
        ASSERT(data_select == 0);
    }
    const EopFence fence{address, p[4], p[5], data_select, interrupt_select};
    if (rasterizer != nullptr) {
        rasterizer->OnFence();
        if (rasterizer->StartReadBackGpuWrites()) {
            // The command processor goes on (a flip is prepared meanwhile);
            // the value lands once the bytes did, before any later GPU work.
            deferred_fences.push_back(fence);
            fences_deferred.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    LandEopFence(fence);
}

void Liverpool::LandEopFence(const EopFence& fence) {
    u32 bytes = 0;
    // Timestamps are taken when the fence lands, as the end of the pipe.
    const u64 value = FenceValue(fence.data_select, fence.data_lo, fence.data_hi,
                                 num_render_backends == 16, bytes);
    const u64 address = fence.address;
    if (bytes != 0 && !StoreChecked(address, &value, bytes)) {
        CP_LOG_ERROR(Render_Vulkan, "EventWriteEop: TryWriteBacking failed at {}",
                  reinterpret_cast<void*>(address));
    }
    if (fence.interrupt_select != 0) {
        SignalInterrupt(static_cast<u32>(Platform::InterruptId::GfxEop));
    }
}

void Liverpool::EventWriteEos(const u32* p) {
    DrainStreamCopies();
    if (rasterizer != nullptr) {
        // Like an end-of-pipe fence: the shaders' buffer writes are in guest
        // memory before the value tells the game they are done.
        rasterizer->OnFence();
        rasterizer->ReadBackGpuWrites();
    }
    const u64 address = Address48(p[2], p[3]);
    const u32 command = p[3] >> 29;
    switch (command) {
    case 1: {
        ASSERT((p[4] >> 16) == 1);
        // The GDS word is final only once the GPU finished: after a failed
        // wait nothing is stored.
        if (rasterizer != nullptr && !rasterizer->Finish()) {
            CP_LOG_ERROR(Render, "EVENT_WRITE_EOS: the GPU did not finish; GDS store to {:#x} skipped",
                         address);
        } else if (rasterizer != nullptr) {
            const u32 value = rasterizer->ReadDataFromGds(p[4] & 0xFFFF);
            if (!StoreChecked(address, &value, sizeof(value))) {
                CP_LOG_ERROR(Render, "EVENT_WRITE_EOS: {:#x} is not mapped; store skipped", address);
            }
        }
        break;
    }
    case 2:
        if (!StoreChecked(address, &p[4], sizeof(u32))) {
            CP_LOG_ERROR(Render, "EVENT_WRITE_EOS: {:#x} is not mapped; store skipped", address);
        }
        break;
    default:
        UNREACHABLE_MSG("Unknown command {}", command);
    }
}

void Liverpool::ReleaseMem(const u32* p, u32 pipe) {
    DrainStreamCopies();
    if (rasterizer != nullptr) {
        rasterizer->OnFence();
        rasterizer->ReadBackGpuWrites();
    }
    const u32 interrupt_select = (p[2] >> 24) & 7;
    const u32 data_select = p[2] >> 29;
    const u64 address = Value64(p[3], p[4]);
    if (data_select > 5) {
        UNREACHABLE();
    }
    if (data_select == 5) {
        if (rasterizer != nullptr) {
            rasterizer->CopyBuffer(address, p[5] & 0xFFFF, (p[5] >> 16) * 4, false, true);
        }
    } else {
        u32 bytes = 0;
        const u64 value = FenceValue(data_select, p[5], p[6], num_render_backends == 16, bytes);
        if (bytes != 0 && !StoreChecked(address, &value, bytes)) {
            CP_LOG_ERROR(Render_Vulkan, "ReleaseMem: TryWriteBacking failed at {}",
                      reinterpret_cast<void*>(address));
        }
    }
    switch (interrupt_select) {
    case 0:
        break;
    case 2:
    case 3:
        SignalInterrupt(pipe);
        break;
    default:
        UNREACHABLE();
    }
}

void Liverpool::DmaData(const u32* p) {
    if (p[4] == kDmaIgnoredDestination || rasterizer == nullptr) {
        return;
    }
    ASSERT((p[6] & (1u << 27)) == 0);
    const u32 dst_sel = (p[1] >> 20) & 3;
    const u32 src_sel = (p[1] >> 29) & 3;
    const u32 bytes = p[6] & 0x1FFFFF;
    const bool src_memory = src_sel == 0 || src_sel == 3;
    const bool dst_memory = dst_sel == 0 || dst_sel == 3;
    const u64 src_address = Value64(p[2], p[3]);
    const u64 dst_address = Value64(p[4], p[5]);
    if (src_sel == 2 && dst_sel == 1) {
        rasterizer->FillBuffer(p[4], bytes, p[2], true);
    } else if (src_memory && dst_sel == 1) {
        rasterizer->CopyBuffer(p[4], src_address, bytes, true, false);
    } else if (src_sel == 1 && dst_memory) {
        rasterizer->CopyBuffer(dst_address, p[2], bytes, false, true);
    } else if (src_sel == 2 && dst_memory) {
        rasterizer->FillBuffer(dst_address, bytes, p[2], false);
    } else if (src_memory && dst_memory) {
        rasterizer->CopyBuffer(dst_address, src_address, bytes, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src_sel, dst_sel);
    }
}

void Liverpool::WriteData(const u32* p, PM4Header header) {
    const u32 dst_sel = (p[1] >> 8) & 0xF;
    ASSERT(dst_sel == 2 || dst_sel == 5);
    if ((p[1] & (1u << 16)) != 0) {
        UNREACHABLE();
    }
    StoreWriteData(Value64(p[2], p[3]), {p + 4, header.Count() - 2u});
}

void Liverpool::StoreWriteData(u64 address, std::span<const u32> words) {
    DrainStreamCopies();
    if (rasterizer != nullptr) {
        rasterizer->OnFence();
    }
    DrainStreamCopies();
    WriteGuest(address, words.data(), static_cast<u32>(words.size_bytes()), "WRITE_DATA");
}

void Liverpool::DumpConstRam(const u32* p) {
    DrainStreamCopies();
    const u32 offset = p[1] & 0xFFFF;
    u32 bytes = (p[2] & 0x7FFF) * 4;
    if (offset >= kConstantRamBytes) {
        CP_LOG_WARNING(Render, "DUMP_CONST_RAM at {:#x} lies past constant memory", offset);
        return;
    }
    if (bytes > kConstantRamBytes - offset) {
        CP_LOG_WARNING(Render, "DUMP_CONST_RAM of {} bytes at {:#x} clipped", bytes, offset);
        bytes = kConstantRamBytes - offset;
    }
    WriteGuest(Value64(p[3], p[4]), constants_heap->data() + offset, bytes, "DUMP_CONST_RAM");
}

} // namespace AmdGpu
