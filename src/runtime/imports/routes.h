#pragma once
// The routes of the game's import table: copy, stub and adapt tables.

#include <span>

#include "runtime/imports/host_functions.h"

namespace dovo4::runtime {

// Address by the row's kind (copy, stub or adapt), or null for no row, kind
// 4 or 5, or a host function that is not installed.
void* dovo4_resolve(const char* key);

void* resolve_copy(const char* key);
void* resolve_stub(const char* key);
void* resolve_adapt(const char* key);

// The stub of a mangled NP toolkit name that has no row of its own.
HostFunction classify_cpp(const char* mangled_name);

// Host function a route table gives a function name, or none.
HostFunction copy_route(const char* function);
HostFunction stub_route(const char* function);
HostFunction adapt_route(const char* function);
bool is_symbol_forward(const char* function);

// The route tables themselves, for checks over all rows.
struct Route {
    const char* function;
    HostFunction host;
};
std::span<const Route> copy_routes();
std::span<const Route> stub_routes();
std::span<const Route> adapt_routes();

} // namespace dovo4::runtime
