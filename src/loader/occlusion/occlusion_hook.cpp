/*
 * Stands in for the game's occlusion buffer initialiser and moves the storage of its three
 * textures into fixed slots of one process-wide arena. A call makes the arena if there is none,
 * runs the game's own function, then copies each texture's bytes to its slot, releases the old
 * block and rewrites the pointers and descriptors that named it. The game's functions and image
 * range must be set before the first call. Object fields are read through checked accessors, and a
 * field that cannot be read counts as 0.
 */
#include "loader/occlusion/occlusion_hook.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "loader/occlusion/occlusion_layout.h"
#include "runtime/memory/guest_access.h"
#include "runtime/memory/runtime_memory.h"

namespace ks::loader::occlusion {
namespace {

// One instance per process. The mutex covers the setters and the making of the arena; it is not
// held while the game's own function runs.
struct HookState {
    std::mutex mutex;
    uint64_t arena = 0;
    ArenaSource source = runtime_memory_alloc_flexible_page;
    GameInit init = nullptr;
    GameRelease release = nullptr;
    uint64_t image = 0, image_size = 0;
};

HookState& state() {
    static HookState s;
    return s;
}

// Whether [address, address + length) lies in the game's image (its static
// data is not memory the memory emulation maps).
bool in_image(uint64_t address, uint64_t length) {
    // Subtracting first keeps address + length from wrapping near the top of the address space.
    // With no image set both fields are 0, and no access of one byte or more passes.
    const HookState& s = state();
    return address >= s.image && address - s.image <= s.image_size &&
           length <= s.image_size - (address - s.image);
}

// Game memory only inside the image or, where the memory emulation maps it,
// through its checked copies: they read and write as the game's own loads
// and stores do, so a page the GPU side watches is handed back by its fault
// handler first (its GPU bytes read back, the GPU side told of the store).
bool read_checked(uint64_t address, void* to, uint64_t length) {
    if (!in_image(address, length))
        return runtime_memory_is_mapped(address, length) != 0 &&
               runtime_guest_copy_in(to, reinterpret_cast<const void*>(address), length) == 0;
    std::memcpy(to, reinterpret_cast<const void*>(address), length);
    return true;
}
template <class T> bool read_guest(uint64_t address, T* value) {
    return read_checked(address, value, sizeof(T));
}
template <class T> bool write_guest(uint64_t address, const T& value) {
    if (!in_image(address, sizeof(T)))
        return runtime_memory_is_mapped(address, sizeof(T)) != 0 &&
               runtime_guest_copy_out(reinterpret_cast<void*>(address), &value, sizeof(T)) == 0;
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
    return true;
}
template <class T> T read_or_zero(uint64_t address) {
    T value{};
    // Cleared again on failure, whatever the copy left in it, so callers see a null pointer or a
    // zero size.
    if (!read_guest(address, &value)) value = T{};
    return value;
}

// Makes the arena once and returns the same address afterwards. The lock is held through the
// allocation, so two first calls at once cannot make two arenas. On failure the stored address
// stays 0 and the next call tries again.
uint64_t make_arena(HookState& s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.arena) return s.arena;
    const uint64_t arena = s.source ? s.source(kArenaSize) : 0;
    if (!arena) {
        std::fprintf(stderr, "[OcclStatic] Error: failed to allocate 4MB flexible guest memory arena!\n");
        return 0;
    }
    std::memset(reinterpret_cast<void*>(arena), 0, kArenaSize);
    s.arena = arena;
    const auto at = [&](int i) { return reinterpret_cast<void*>(arena + kSlots[i].offset); };
    std::printf("[OcclStatic] Allocated dedicated 4MB static guest arena at %p\n",
                reinterpret_cast<void*>(arena));
    std::printf("[OcclStatic]   Slot 0 (Depth Readback tex0): %p (1024 KiB)\n", at(0));
    std::printf("[OcclStatic]   Slot 1 (Coverage Ping tex1):  %p (512 KiB)\n", at(1));
    std::printf("[OcclStatic]   Slot 2 (Coverage Pong tex2):  %p (512 KiB)\n", at(2));
    return arena;
}

// Bytes of a width x height texture of 32-bit elements, cut to the slot.
uint64_t texture_bytes(uint32_t width, uint32_t height, uint64_t slot_size) {
    // Comparing element counts keeps the multiplication by 4 from wrapping. 512x256 gives 131072
    // elements, so 524288 bytes; 1024x1024 in a 512 KiB slot is cut to 524288 bytes.
    const uint64_t elements = uint64_t{width} * height;
    return elements > slot_size / 4 ? slot_size : elements * 4;
}

void set_base_field(uint64_t word_address, uint64_t base) {
    // Replaces the low 38 bits and keeps the rest of the word. The field counts units of 256
    // bytes: base 0x200100000 is stored as 0x2001000, and the low 8 bits of a base are dropped.
    const uint64_t word = read_or_zero<uint64_t>(word_address);
    write_guest(word_address, (word & ~kBaseFieldMask) | ((base >> 8) & kBaseFieldMask));
}

// Tells move_textures whether the texture's last element lies inside the slot.
struct Moved {
    bool zero_filled;
    uint64_t bytes; // the texture's size before cutting, in bytes (saturated)
};

// Moves one texture's storage into its slot and re-describes it.
Moved move_texture(HookState& s, uint64_t texture, uint64_t view, uint64_t slot,
                   uint64_t slot_size, uint32_t width, uint32_t height) {
    const uint64_t elements = uint64_t{width} * height;
    const uint64_t copied = texture_bytes(width, height, slot_size);
    const uint64_t old = read_or_zero<uint64_t>(texture + kTextureData);
    // A data pointer equal to the slot means the bytes are already in place; releasing it would
    // hand the game a piece of the arena as if it were its own block.
    if (old && old != slot) {
        if (copied && !read_checked(old, reinterpret_cast<void*>(slot), copied)) {
            // Unreadable old storage is not the game's block to give back.
            std::fprintf(stderr, "[OcclStatic] Warning: texture %p data %p not readable; slot cleared\n",
                         reinterpret_cast<void*>(texture), reinterpret_cast<void*>(old));
            std::memset(reinterpret_cast<void*>(slot), 0, copied);
        } else if (s.release) {
            // Released only after the copy, which reads from this block. A texture of zero size
            // has nothing to copy, but its block is still released.
            s.release(old);
        }
    }
    // The slot may still hold bytes of an earlier texture, so the part behind the copy is cleared.
    const bool zero_filled = copied < slot_size;
    if (zero_filled) std::memset(reinterpret_cast<void*>(slot + copied), 0, slot_size - copied);
    write_guest<uint16_t>(texture + kTextureFlags,
                          read_or_zero<uint16_t>(texture + kTextureFlags) | 1);
    write_guest<uint64_t>(texture + kTextureData, slot);
    set_base_field(texture + kTextureDescriptor, slot);
    if (view) set_base_field(view + kViewDescriptor, slot);
    // Saturated so that a product that wraps cannot happen to equal the slot size, which the
    // caller compares it with.
    return {zero_filled, elements > UINT64_MAX / 4 ? UINT64_MAX : elements * 4};
}

void move_textures(HookState& s, uint64_t self, uint64_t arena) {
    const uint64_t tex[3] = {read_or_zero<uint64_t>(self + kTex0),
                             read_or_zero<uint64_t>(self + kTex1),
                             read_or_zero<uint64_t>(self + kTex2)};
    // All three or none: one missing texture leaves the whole object as the game's function built
    // it.
    if (!tex[0] || !tex[1] || !tex[2]) {
        std::fprintf(stderr,
                     "[OcclStatic] Warning: OcclusionBuffer textures not fully populated "
                     "(tex0=%p, tex1=%p, tex2=%p)\n",
                     reinterpret_cast<void*>(tex[0]), reinterpret_cast<void*>(tex[1]),
                     reinterpret_cast<void*>(tex[2]));
        return;
    }
    const uint32_t w0 = read_or_zero<uint32_t>(self + kTex0Width);
    const uint32_t h0 = read_or_zero<uint32_t>(self + kTex0Height);
    const uint32_t w1 = read_or_zero<uint32_t>(self + kTex12Width);
    const uint32_t h1 = read_or_zero<uint32_t>(self + kTex12Height);
    const uint64_t view1 = read_or_zero<uint64_t>(self + kTex1View);
    const uint64_t view2 = read_or_zero<uint64_t>(self + kTex2View);
    uint64_t slot[3];
    for (int i = 0; i < 3; ++i) slot[i] = arena + kSlots[i].offset;

    // View 0 skips the view descriptor; only tex1 and tex2 have a view to rewrite.
    const Moved moved0 = move_texture(s, tex[0], 0, slot[0], kSlots[0].size, w0, h0);
    // The object holds a second pointer to tex0's bytes. It must follow the move, as the old block
    // may just have been released.
    write_guest<uint64_t>(self + kTex0CpuData, slot[0]);
    // Writes the last element only if it lies in the slot: the texture is smaller than 1 MiB or
    // fills it exactly. 512x256 gives index 131071 at byte 524284; 512x512 ends at byte 1048572. A
    // larger texture was cut and is left alone, and a zero width or height would make the index
    // wrap.
    if (w0 && h0 && (moved0.zero_filled || moved0.bytes == kSlots[0].size)) {
        const uint64_t last = uint64_t{w0} * h0 - 1;
        const float minus_one = -1.0f;
        std::memcpy(reinterpret_cast<void*>(slot[0] + last * 4), &minus_one, 4);
    }
    move_texture(s, tex[1], view1, slot[1], kSlots[1].size, w1, h1);
    move_texture(s, tex[2], view2, slot[2], kSlots[2].size, w1, h1);

    const auto p = [](uint64_t a) { return reinterpret_cast<void*>(a); };
    std::printf("[OcclStatic] OcclusionBuffer::Init swapped to static slots:\n");
    std::printf("[OcclStatic]   tex0: %p -> backing %p (Slot 0, %ux%u), cpu_ptr: %p (-1.0f "
                "initialized)\n",
                p(tex[0]), p(slot[0]), w0, h0, p(slot[0]));
    std::printf("[OcclStatic]   tex1: %p (view: %p) -> backing %p (Slot 1, %ux%u)\n", p(tex[1]),
                p(view1), p(slot[1]), w1, h1);
    std::printf("[OcclStatic]   tex2: %p (view: %p) -> backing %p (Slot 2, %ux%u)\n", p(tex[2]),
                p(view2), p(slot[2]), w1, h1);
    std::fflush(stdout);
}

} // namespace

void set_game_functions(GameInit init, GameRelease release, const uint8_t* image,
                        uint64_t image_size) {
    HookState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.init = init;
    s.release = release;
    // Without an image the range is empty, so read_checked and write_guest then accept mapped
    // memory only.
    s.image = image ? reinterpret_cast<uint64_t>(image) : 0;
    s.image_size = image ? image_size : 0;
}

void reset_hook_state(ArenaSource source) {
    HookState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Forgets the arena without giving its memory back, so the next hook call makes a new one. The
    // game's functions and the image range stay set.
    s.arena = 0;
    s.source = source;
}

uint64_t hook_arena() {
    HookState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.arena;
}

extern "C" uint64_t Hook_OcclusionBuffer_Init(uint64_t self, uint32_t a, uint32_t b, uint64_t c,
                                               uint64_t d, uint32_t e) {
    HookState& s = state();
    // A failed allocation does not stop the game: its own function still runs, its result is
    // returned, and the textures stay where it put them.
    const uint64_t arena = make_arena(s);
    const uint64_t result = s.init(self, a, b, c, d, e);
    // The move needs the texture pointers and sizes as the game's function leaves them, so it can
    // only follow that call.
    if (arena && self) move_textures(s, self, arena);
    return result;
}

} // namespace ks::loader::occlusion
