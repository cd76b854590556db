#pragma once
// Running code on a stack of its own (guest stacks of the game's threads).

#include <cstdint>

extern "C" {

// Calls entry(arg0, arg1) with the System V convention on the stack whose top
// is `stack_top` (16-byte aligned) and returns the entry's result on the
// caller's own stack.
std::uint64_t ks_call_on_stack(void* stack_top, void* entry, std::uint64_t arg0, std::uint64_t arg1);

}
