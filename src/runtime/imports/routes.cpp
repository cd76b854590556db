// Copy, stub and adapt routes of the game's import table.
#include "runtime/imports/routes.h"

#include <cstring>
#include <string>

#include "runtime/imports/import_table.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

// Shared by the three tables below, which is why it is undefined only after the last of them.
#define KS_ROUTE(function, host) {function, HostFunction::host},
constexpr Route kCopyRoutes[] = {
#include "runtime/imports/tables/copy_routes.inc"
};
constexpr Route kStubRoutes[] = {
#include "runtime/imports/tables/stub_routes.inc"
};
constexpr Route kAdaptRoutes[] = {
#include "runtime/imports/tables/adapt_routes.inc"
};
#undef KS_ROUTE

// Functions that resolve_copy looks up in the library chain under the game's key, in place of a
// host function.
constexpr const char* kSymbolForward[] = {
#define KS_SYMBOL_FORWARD(function) function,
#include "runtime/imports/tables/symbol_forward.inc"
#undef KS_SYMBOL_FORWARD
};

constexpr Route kCppStubs[] = {
#define KS_CPP_STUB(text, host) {text, HostFunction::host},
#include "runtime/imports/tables/cpp_stubs.inc"
#undef KS_CPP_STUB
};

struct Toolkit {
    const char* mangled;
    HostFunction host;
};
constexpr Toolkit kToolkit[] = {
#define KS_TOOLKIT(mangled, host) {mangled, HostFunction::host},
#include "runtime/imports/tables/toolkit_fixed.inc"
#undef KS_TOOLKIT
};

// The first row with exactly this name wins, so a second row for the same name has no effect. The
// array reference lets N follow the table's length.
template <size_t N>
HostFunction find_route(const Route (&table)[N], const char* function) {
    for (const Route& route : table)
        if (std::strcmp(route.function, function) == 0) return route.host;
    return HostFunction::none;
}

// The fixed toolkit NIDs, derived from their mangled names once.
HostFunction toolkit_fixed(const char* key) {
    // Computed on the first call and kept. Entry i belongs to kToolkit[i], which the loop below
    // relies on.
    static const auto nids = [] {
        std::array<std::string, std::size(kToolkit)> out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = ks::compute_nid(kToolkit[i].mangled);
        return out;
    }();
    for (size_t i = 0; i < nids.size(); ++i)
        if (same_nid(nids[i].c_str(), key)) return kToolkit[i].host;
    return HostFunction::none;
}

// The value none equals Count, one past the last real function, so it is answered here and not
// passed on as a slot.
void* address_of(HostFunction function) {
    return function == HostFunction::none ? nullptr : host_function(function);
}

} // namespace

std::span<const Route> copy_routes() { return kCopyRoutes; }
std::span<const Route> stub_routes() { return kStubRoutes; }
std::span<const Route> adapt_routes() { return kAdaptRoutes; }

HostFunction copy_route(const char* function) { return find_route(kCopyRoutes, function); }
HostFunction stub_route(const char* function) { return find_route(kStubRoutes, function); }
HostFunction adapt_route(const char* function) { return find_route(kAdaptRoutes, function); }

bool is_symbol_forward(const char* function) {
    for (const char* name : kSymbolForward)
        if (std::strcmp(name, function) == 0) return true;
    return false;
}

// Searches for each table text anywhere inside the name and takes the first that occurs, so a more
// specific text must stand above a shorter one it contains. A name that matches nothing gets
// stub_zero.
HostFunction classify_cpp(const char* mangled_name) {
    for (const Route& stub : kCppStubs)
        if (std::strstr(mangled_name, stub.function)) return stub.host;
    return HostFunction::stub_zero;
}

// The forward list is checked before the copy table. For a name on that list the library chain's
// answer is final, even when it is null.
void* resolve_copy(const char* key) {
    const ImportRow* row = find_import(key);
    if (!row) return nullptr;
    if (is_symbol_forward(row->function)) return runtime_resolve(key, false);
    return address_of(copy_route(row->function));
}

void* resolve_stub(const char* key) {
    // Tested here because toolkit_fixed compares the key before find_import, with its own null
    // check, is reached.
    if (!key) return nullptr;
    // The fixed NIDs need no import row and override one that exists. If such a host function is
    // not installed the result is null, with no further search.
    if (const HostFunction fixed = toolkit_fixed(key); fixed != HostFunction::none)
        return address_of(fixed);
    const ImportRow* row = find_import(key);
    if (!row) return nullptr;
    if (const HostFunction stub = stub_route(row->function); stub != HostFunction::none)
        return address_of(stub);
    // Only C++ names, which begin with "_Z" in the Itanium mangling, go on to the text search. A
    // plain C name without a stub route ends as null and does not get stub_zero.
    if (std::strncmp(row->function, "_Z", 2) != 0) return nullptr;
    return address_of(classify_cpp(row->function));
}

void* resolve_adapt(const char* key) {
    const ImportRow* row = find_import(key);
    if (!row) return nullptr;
    return address_of(adapt_route(row->function));
}

// Picks the resolver by the row's kind. Each resolver looks the key up again and lands on the same
// row, as the search order is fixed.
void* dovo4_resolve(const char* key) {
    const ImportRow* row = find_import(key);
    if (!row) return nullptr;
    switch (row->kind) {
    case ImportKind::Copy: return resolve_copy(key);
    case ImportKind::Stub: return resolve_stub(key);
    case ImportKind::AdaptAlt:
    case ImportKind::Adapt: return resolve_adapt(key);
    // Null here sends dovo4_loader_resolve on to its later steps.
    case ImportKind::Library:
    case ImportKind::Unrouted: return nullptr;
    }
    return nullptr;
}

} // namespace dovo4::runtime
