#pragma once
// The registry of code modules the red-zone pass patches: each holds the
// writers for its own bytes and for its trampoline area, and what was moved.

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace ks::loader::red_zone {

// Writes code into memory the caller owns (the image or the trampoline
// area); never changes page protections.
class CodeEmitter : public Xbyak::CodeGenerator {
public:
    CodeEmitter(uint8_t* memory, size_t capacity) : Xbyak::CodeGenerator(capacity, memory) {}
    uint8_t* begin() const { return const_cast<uint8_t*>(getCode()); }
    uint64_t current() const { return reinterpret_cast<uint64_t>(getCurr()); }
};

struct PatchModule {
    PatchModule(uint64_t start, uint64_t size, uint8_t* area, size_t area_size)
        : start(start), end(start + size),
          module_code(reinterpret_cast<uint8_t*>(start), size), trampolines(area, area_size) {}

    std::mutex mutex;
    uint64_t start, end;
    std::unordered_set<uint64_t> relocated; // instructions moved into trampolines
    CodeEmitter module_code;                // jumps and fill at patch sites
    CodeEmitter trampolines;                // its size is the trampoline bytes used
    bool exhausted = false;                 // the trampoline area ran out
};

// Registers [start, start + size) with its trampoline area; a module with
// the same start keeps its first registration.
void RegisterPatchModule(uint64_t start, uint64_t size, uint8_t* area, size_t area_size);

// The module whose [start, end) holds `address`, or null.
PatchModule* GetContainingModule(uint64_t address);

// Drops every registration (a process that loads a second image, tests).
void ForgetPatchModules();

} // namespace ks::loader::red_zone
