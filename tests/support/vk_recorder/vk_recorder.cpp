/*
 * Intercepts Vulkan commands by replacing function pointers in the dispatcher with generated
 * hooks, which write a call down as one line of text and then forward it unless the command is
 * dropped. One macro list generates the enum, the entry table and the swap switch, so a Command
 * value is also the index of its entry. The VkRecorder constructor installs hooks, Take drains the
 * lines and the destructor puts the pointers back. Recorders share one static State, whose mutex
 * guards the lines and the entries.
 */
#include "vk_recorder/vk_recorder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace ks::test {

namespace {

// The commands a recorder can take, written once.
#define KS_RECORDABLE_COMMANDS(X)                                                                  \
    X(vkCmdBeginRendering)                                                                         \
    X(vkCmdEndRendering)                                                                           \
    X(vkCmdPipelineBarrier2)                                                                       \
    X(vkCmdCopyBuffer)                                                                             \
    X(vkCmdFillBuffer)                                                                             \
    X(vkCmdUpdateBuffer)                                                                           \
    X(vkCmdCopyImage)                                                                              \
    X(vkCmdCopyBufferToImage)                                                                      \
    X(vkCmdCopyImageToBuffer)                                                                      \
    X(vkCmdResolveImage)                                                                           \
    X(vkCmdClearColorImage)                                                                        \
    X(vkCmdDraw)                                                                                   \
    X(vkCmdDrawIndexed)                                                                            \
    X(vkCmdDrawIndirect)                                                                           \
    X(vkCmdDrawIndexedIndirect)                                                                    \
    X(vkCmdDrawIndirectCount)                                                                      \
    X(vkCmdDrawIndexedIndirectCount)                                                               \
    X(vkCmdBindPipeline)                                                                           \
    X(vkCmdDispatch)                                                                               \
    X(vkCmdPushDescriptorSetKHR)                                                                   \
    X(vkCmdPushConstants)                                                                          \
    X(vkCmdBindVertexBuffers)                                                                      \
    X(vkCmdBindVertexBuffers2)                                                                     \
    X(vkCmdBindIndexBuffer)                                                                        \
    X(vkCmdBindIndexBuffer2KHR)                                                                    \
    X(vkCmdSetVertexInputEXT)                                                                      \
    X(vkCmdDispatchIndirect)                                                                       \
    X(vkCmdSetViewportWithCount)                                                                   \
    X(vkCmdSetScissorWithCount)                                                                    \
    X(vkCmdSetDepthTestEnable)                                                                     \
    X(vkCmdSetDepthWriteEnable)                                                                    \
    X(vkCmdSetDepthCompareOp)                                                                      \
    X(vkCmdSetDepthBoundsTestEnable)                                                               \
    X(vkCmdSetDepthBounds)                                                                         \
    X(vkCmdSetDepthBiasEnable)                                                                     \
    X(vkCmdSetDepthBias)                                                                           \
    X(vkCmdSetStencilTestEnable)                                                                   \
    X(vkCmdSetStencilOp)                                                                           \
    X(vkCmdSetStencilReference)                                                                    \
    X(vkCmdSetStencilWriteMask)                                                                    \
    X(vkCmdSetStencilCompareMask)                                                                  \
    X(vkCmdSetPrimitiveRestartEnable)                                                              \
    X(vkCmdSetRasterizerDiscardEnable)                                                             \
    X(vkCmdSetCullMode)                                                                            \
    X(vkCmdSetFrontFace)                                                                           \
    X(vkCmdSetBlendConstants)                                                                      \
    X(vkCmdSetColorWriteMaskEXT)                                                                   \
    X(vkCmdSetLineWidth)                                                                           \
    X(vkCmdSetAttachmentFeedbackLoopEnableEXT)                                                     \
    X(vkCmdInsertDebugUtilsLabelEXT)                                                               \
    X(vkCmdBeginDebugUtilsLabelEXT)                                                                \
    X(vkCmdEndDebugUtilsLabelEXT)                                                                  \
    X(vkCmdBindDescriptorSets)                                                                     \
    X(vkCmdPushConstants2)                                                                         \
    X(vkCmdPushDescriptorSet2)

// The values follow the order of the list from 0, and Count, coming last, gives the size of the
// entry table.
enum class Command : unsigned {
#define KS_RECORDABLE_ENUM(name) name,
    KS_RECORDABLE_COMMANDS(KS_RECORDABLE_ENUM)
#undef KS_RECORDABLE_ENUM
        Count,
};

// Hook state of one command. original holds the dispatcher's own pointer while active is set; drop
// makes the hook record without forwarding.
struct Entry {
    const char* name;
    bool active = false;
    bool drop = false;
    void* original = nullptr;
};

// Shared by the hooks and the recorder, because a hook is a plain function pointer and has no
// object to reach its recorder through.
struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Built from the same list as Command, so the two cannot get out of step. Only the name is
    // given; the other fields keep their defaults, which mean not hooked.
    Entry entries[static_cast<unsigned>(Command::Count)] = {
#define KS_RECORDABLE_ENTRY(name) {#name},
        KS_RECORDABLE_COMMANDS(KS_RECORDABLE_ENTRY)
#undef KS_RECORDABLE_ENTRY
    };
};

// Constructed on first use, so it does not depend on the initialisation order of other globals.
State& Recorder() {
    static State state;
    return state;
}

// Load ops print as their numeric values and the area's offset is left out. A 64x32 pass with one
// cleared and one loaded colour attachment, cleared depth and no stencil gives "area=64x32
// layers=1 colors=[1 0] depth=1 stencil=-".
std::string Format(const VkRenderingInfo* info) {
    std::string text = fmt::format("area={}x{} layers={} colors=[", info->renderArea.extent.width,
                                   info->renderArea.extent.height, info->layerCount);
    for (uint32_t i = 0; i < info->colorAttachmentCount; ++i) {
        text += fmt::format("{}{}", i != 0 ? " " : "",
                            static_cast<int>(info->pColorAttachments[i].loadOp));
    }
    text += "]";
    // An absent attachment prints "-", since 0 is already the value of the load op that keeps the
    // contents.
    const auto aspect = [&](const char* label, const VkRenderingAttachmentInfo* attachment) {
        if (attachment == nullptr) {
            text += fmt::format(" {}=-", label);
        } else {
            text += fmt::format(" {}={}", label, static_cast<int>(attachment->loadOp));
        }
    };
    aspect("depth", info->pDepthAttachment);
    aspect("stencil", info->pStencilAttachment);
    return text;
}

// Source before ">", destination after it, each as stage:access in hexadecimal: 1, 2, 4, 8 gives
// "0x1:0x2>0x4:0x8".
std::string Masks(uint64_t src_stage, uint64_t src_access, uint64_t dst_stage,
                  uint64_t dst_access) {
    return fmt::format("{:#x}:{:#x}>{:#x}:{:#x}", src_stage, src_access, dst_stage, dst_access);
}

// Lists global barriers first, then buffer and image barriers, separated by spaces. An info
// without barriers gives an empty string. Image and buffer handles are not printed, nor are
// subresource ranges and queue families.
std::string Format(const VkDependencyInfo* info) {
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < info->memoryBarrierCount; ++i) {
        const VkMemoryBarrier2& b = info->pMemoryBarriers[i];
        // In the format string the doubled braces print as literal ones and the inner pair is the
        // placeholder, giving "mem{...}".
        parts.push_back(fmt::format(
            "mem{{{}}}", Masks(b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask)));
    }
    for (uint32_t i = 0; i < info->bufferMemoryBarrierCount; ++i) {
        const VkBufferMemoryBarrier2& b = info->pBufferMemoryBarriers[i];
        parts.push_back(
            fmt::format("buf{{{}+{} {}}}", b.offset, b.size,
                        Masks(b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask)));
    }
    for (uint32_t i = 0; i < info->imageMemoryBarrierCount; ++i) {
        const VkImageMemoryBarrier2& b = info->pImageMemoryBarriers[i];
        // The layouts print as numbers, old before new: a change from undefined to general starts
        // "img{0>1 ".
        parts.push_back(fmt::format(
            "img{{{}>{} {}}}", static_cast<int>(b.oldLayout), static_cast<int>(b.newLayout),
            Masks(b.srcStageMask, b.srcAccessMask, b.dstStageMask, b.dstAccessMask)));
    }
    return fmt::format("{}", fmt::join(parts, " "));
}

// Fixed to three decimals, so a colour such as 0.1f prints as 0.100 without float noise.
std::string Format(const VkDebugUtilsLabelEXT* label) {
    return fmt::format("\"{}\" {:.3f} {:.3f} {:.3f} {:.3f}", label->pLabelName, label->color[0],
                       label->color[1], label->color[2], label->color[3]);
}

// Fallback for arguments without an overload of their own. Enums and numbers print as decimal
// values, flags included; other handles and pointers print as "*", which keeps values that differ
// from run to run out of the lines.
template <typename T>
std::string Format(T value) {
    if constexpr (std::is_enum_v<T>) {
        return fmt::format("{}", static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return fmt::format("{}", value);
    } else {
        return "*";
    }
}

// Reads exactly four floats, the length of the blend constant array that has decayed to this
// pointer.
inline std::string Format(const float* values) {
    // Only the blend constants pass floats by pointer.
    return fmt::format("{} {} {} {}", values[0], values[1], values[2], values[3]);
}

/// Buffers by handle value, "null" for none.
std::string Format(VkBuffer buffer) {
    return buffer == VK_NULL_HANDLE ? std::string{"null"}
                                    : fmt::format("{:#x}", reinterpret_cast<uintptr_t>(buffer));
}

// General case, one text per argument in call order; without arguments the list is empty and the
// line reads "vkCmdEndRendering()". The Format overloads have to be declared above this template:
// argument-dependent lookup searches the global namespace of the Vulkan types, not this one, so a
// later overload would be missed and the fallback used.
template <typename... Args>
std::vector<std::string> FormatArgs(Args... args) {
    return {Format(args)...};
}

/// Pushed descriptors: per write "binding:type:" and its infos ("null" for a
/// null descriptor, "offset+range" for a buffer, "v<layout>" for a view,
/// "s" for a sampler).
std::vector<std::string> FormatArgs(VkPipelineBindPoint point, VkPipelineLayout, uint32_t set,
                                    uint32_t count, const VkWriteDescriptorSet* writes) {
    // The pipeline layout is left out, so the texts are the bind point, the set and then one per
    // write.
    std::vector<std::string> texts{Format(point), Format(set)};
    for (uint32_t w = 0; w < count; ++w) {
        const VkWriteDescriptorSet& write = writes[w];
        std::vector<std::string> infos;
        for (uint32_t i = 0; i < write.descriptorCount; ++i) {
            // These two types carry their infos in pBufferInfo; the other types are read through
            // pImageInfo.
            if (write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ||
                write.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
                const VkDescriptorBufferInfo& info = write.pBufferInfo[i];
                infos.push_back(info.buffer == VK_NULL_HANDLE
                                    ? std::string{"null"}
                                    : fmt::format("{}+{}", info.offset, info.range));
            } else {
                const VkDescriptorImageInfo& info = write.pImageInfo[i];
                // The sampler is tested first, so an info holding both a sampler and a view prints
                // as "s" and its layout is not shown.
                infos.push_back(info.sampler != VK_NULL_HANDLE ? std::string{"s"}
                                : info.imageView != VK_NULL_HANDLE
                                    ? fmt::format("v{}", static_cast<int>(info.imageLayout))
                                    : std::string{"null"});
            }
        }
        // A storage buffer (type 7) at binding 2 with offset 256 and range 64 prints as
        // "2:7:256+64". Array elements follow the second colon, separated by spaces.
        texts.push_back(fmt::format("{}:{}:{}", write.dstBinding,
                                    static_cast<int>(write.descriptorType), fmt::join(infos, " ")));
    }
    return texts;
}

/// Push constants: stages, offset, size, then the bytes as 32-bit words in hexadecimal.
std::vector<std::string> FormatArgs(VkPipelineLayout, VkShaderStageFlags stages, uint32_t offset,
                                    uint32_t size, const void* values) {
    std::vector<std::string> texts{Format(stages), Format(offset), Format(size)};
    const auto* bytes = static_cast<const uint8_t*>(values);
    // Takes whole words only: a size of 12 gives three words, and bytes left after the last full
    // word are not printed. A pushed 1.0f shows as 0x3f800000.
    for (uint32_t at = 0; at + 4 <= size; at += 4) {
        uint32_t word;
        // Copied because the caller's pointer is untyped and need not be aligned for a 32-bit
        // read.
        std::memcpy(&word, bytes + at, 4);
        texts.push_back(fmt::format("{:#x}", word));
    }
    return texts;
}

/// Buffer copies: source, destination, then the regions as
/// "[source offset>destination offset:size ...]".
std::vector<std::string> FormatArgs(VkBuffer source, VkBuffer destination, uint32_t count,
                                    const VkBufferCopy* regions) {
    // Regions are joined with spaces inside brackets, leaving the comma to separate arguments. 64
    // bytes from offset 0 to 256 print as "[0>256:64]".
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < count; ++i) {
        parts.push_back(
            fmt::format("{}>{}:{}", regions[i].srcOffset, regions[i].dstOffset, regions[i].size));
    }
    return {Format(source), Format(destination), fmt::format("[{}]", fmt::join(parts, " "))};
}

// Commands with arrays: each element as "buffer+offset", with ":size/stride"
// for the second form; vertex input as "b<binding> s<stride> r<rate>
// d<divisor>" and "l<location> b<binding> f<format> o<offset>".
std::vector<std::string> FormatArgs(uint32_t first, uint32_t count, const VkBuffer* buffers,
                                    const VkDeviceSize* offsets) {
    // Element i belongs to binding first + i; only first is printed, so the position in the list
    // gives the binding.
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < count; ++i) {
        parts.push_back(fmt::format("{}+{}", Format(buffers[i]), offsets[i]));
    }
    return {Format(first), fmt::format("[{}]", fmt::join(parts, " "))};
}

std::vector<std::string> FormatArgs(uint32_t first, uint32_t count, const VkBuffer* buffers,
                                    const VkDeviceSize* offsets, const VkDeviceSize* sizes,
                                    const VkDeviceSize* strides) {
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < count; ++i) {
        // Vulkan lets the sizes and strides arrays be null. Such values print as 0, so a buffer at
        // offset 16 without either array ends in "+16:0/0".
        parts.push_back(fmt::format("{}+{}:{}/{}", Format(buffers[i]), offsets[i],
                                    sizes ? sizes[i] : 0, strides ? strides[i] : 0));
    }
    return {Format(first), fmt::format("[{}]", fmt::join(parts, " "))};
}

std::vector<std::string> FormatArgs(uint32_t binding_count,
                                    const VkVertexInputBindingDescription2EXT* bindings,
                                    uint32_t attribute_count,
                                    const VkVertexInputAttributeDescription2EXT* attributes) {
    // Both lists keep the caller's order and either may be empty, giving "[]". A per-vertex
    // binding 0 with stride 16 and divisor 1 prints as "b0 s16 r0 d1".
    std::vector<std::string> b;
    for (uint32_t i = 0; i < binding_count; ++i) {
        b.push_back(fmt::format("b{} s{} r{} d{}", bindings[i].binding, bindings[i].stride,
                                static_cast<int>(bindings[i].inputRate), bindings[i].divisor));
    }
    std::vector<std::string> a;
    for (uint32_t i = 0; i < attribute_count; ++i) {
        a.push_back(fmt::format("l{} b{} f{} o{}", attributes[i].location, attributes[i].binding,
                                static_cast<int>(attributes[i].format), attributes[i].offset));
    }
    return {fmt::format("[{}]", fmt::join(b, ", ")), fmt::format("[{}]", fmt::join(a, ", "))};
}

/// The info-record forms print as their older commands do, with the stage
/// flags in place of the bind point.
std::vector<std::string> FormatArgs(const VkPushConstantsInfo* info) {
    // Unpacks the record for the overload above, so both forms of the command share one text
    // format. The pNext chain is not shown.
    return FormatArgs(info->layout, info->stageFlags, info->offset, info->size, info->pValues);
}

std::vector<std::string> FormatArgs(const VkPushDescriptorSetInfo* info) {
    // The bind point passed here is only a filler to reach the shared overload; its text at index
    // 0 is replaced by the stage flags below.
    std::vector<std::string> texts =
        FormatArgs(VK_PIPELINE_BIND_POINT_GRAPHICS, info->layout, info->set,
                   info->descriptorWriteCount, info->pDescriptorWrites);
    texts[0] = Format(info->stageFlags);
    return texts;
}

// Left undefined, so listing a command whose type does not match the specialisation below stops
// the build instead of installing a wrong hook.
template <typename Pfn>
struct HookOf;

// Splits a command's function type into the command buffer and the rest, so a hook has exactly the
// signature and calling convention of the pointer it replaces. The FormatArgs overloads must come
// before this point to be found from Call.
template <typename... Args>
struct HookOf<void(VKAPI_PTR*)(VkCommandBuffer, Args...)> {
    using Pfn = void(VKAPI_PTR*)(VkCommandBuffer, Args...);

    // Index gives commands with the same signature separate hooks. vkCmdDrawIndirect and
    // vkCmdDrawIndexedIndirect share one function type, and without it the hook could not tell
    // which entry it stands for.
    template <unsigned Index>
    static void VKAPI_PTR Call(VkCommandBuffer cmd, Args... args) {
        State& state = Recorder();
        // Stays null for a dropped command, which is then recorded but not passed on.
        Pfn forward = nullptr;
        {
            // Held for the entry and the line only. The forwarded call runs after its release, so
            // the driver does not execute under the recorder's mutex.
            std::scoped_lock lock{state.mutex};
            Entry& entry = state.entries[Index];
            // The text is made during the call because the arrays behind the pointers need not
            // outlive it.
            std::vector<std::string> texts = FormatArgs(args...);
            state.lines.push_back(fmt::format("{}({})", entry.name, fmt::join(texts, ", ")));
            if (!entry.drop) {
                forward = reinterpret_cast<Pfn>(entry.original);
            }
        }
        if (forward != nullptr) {
            forward(cmd, args...);
        }
    }
};

/// Swaps one dispatcher entry (in = true) or puts the original back.
void Swap(Command command, bool in) {
    // Reads and writes the shared entry without locking; the constructor and destructor call it
    // with the mutex held. Locking here as well would deadlock, as std::mutex is not recursive.
    auto& d = Vulkan::Dispatcher();
    Entry& entry = Recorder().entries[static_cast<unsigned>(command)];
    switch (command) {
// Each dispatcher member has its own function type, so a case per command is generated rather than
// looping over the table. Swapping in must happen once per swap out: a second time would save the
// hook as its own original, and forwarding would then recurse without end.
#define KS_RECORDABLE_SWAP(name)                                                                   \
    case Command::name:                                                                            \
        if (in) {                                                                                  \
            entry.original = reinterpret_cast<void*>(d.name);                                      \
            d.name = &HookOf<PFN_##name>::Call<static_cast<unsigned>(Command::name)>;              \
        } else {                                                                                   \
            d.name = reinterpret_cast<PFN_##name>(entry.original);                                 \
        }                                                                                          \
        break;
        KS_RECORDABLE_COMMANDS(KS_RECORDABLE_SWAP)
#undef KS_RECORDABLE_SWAP
    case Command::Count:
        break;
    }
}

// Compares whole names including the "vkCmd" prefix and returns null for one outside the list. It
// takes no lock, so callers hold the mutex.
Entry* Find(std::string_view name) {
    for (Entry& entry : Recorder().entries) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

// Starts with no lines and hooks only the commands named; calls to others go straight to the
// driver and leave no line.
VkRecorder::VkRecorder(std::initializer_list<const char*> commands) {
    State& state = Recorder();
    std::scoped_lock lock{state.mutex};
    state.lines.clear();
    for (const char* name : commands) {
        Entry* entry = Find(name);
        // Catches a name outside the list and one already hooked, such as a duplicate in commands.
        // Aborting stops the test at once instead of letting it run with a command that goes
        // unrecorded.
        if (entry == nullptr || entry->active) {
            fmt::print(stderr, "VkRecorder: {} cannot be recorded\n", name);
            std::abort();
        }
        entry->active = true;
        // Dropping is chosen anew for each recording, so Drop takes effect only when called after
        // construction.
        entry->drop = false;
        // The entry's distance from the start of the table equals its Command value.
        Swap(static_cast<Command>(entry - state.entries), true);
    }
}

// Works from the active flags rather than a list of its own, so it restores whatever is hooked in
// the shared state. Lines not taken by then are discarded.
VkRecorder::~VkRecorder() {
    State& state = Recorder();
    std::scoped_lock lock{state.mutex};
    for (Entry& entry : state.entries) {
        if (entry.active) {
            // Has to precede the reset below, which clears the saved pointer this call writes
            // back.
            Swap(static_cast<Command>(&entry - state.entries), false);
            // Keeps the name, which Find needs for later recorders, and returns the other fields
            // to their defaults.
            entry = Entry{entry.name};
        }
    }
    state.lines.clear();
}

// Later calls of the command are still written down but do not reach the driver, until the
// recorder is destroyed. A name outside the list is ignored, unlike in the constructor.
void VkRecorder::Drop(std::string_view command) {
    State& state = Recorder();
    std::scoped_lock lock{state.mutex};
    if (Entry* entry = Find(command)) {
        entry->drop = true;
    }
}

std::vector<std::string> VkRecorder::Take() {
    State& state = Recorder();
    std::scoped_lock lock{state.mutex};
    // Moves the lines out and leaves an empty list, so the next call returns only commands
    // recorded since this one. The hooks stay installed.
    return std::exchange(state.lines, {});
}

} // namespace ks::test
