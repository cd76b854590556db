/*
 * Drives one BootSession from loading to game entry and ends start-up with the message of the
 * first step that fails. Patching has to precede protection, which leaves the segments only the
 * access of their flags.
 */
#include "loader/boot/boot_sequence.h"

#include <cstdlib>

#include "runtime/registry/registry.h"

namespace ks::loader {
namespace {

void* resolve_through_registry(const char* name, bool is_data) {
    return runtime_resolve(name, is_data);
}

} // namespace

void boot_and_enter(const BootSequence& sequence) {
    auto check = [&](BootMessage message) {
        if (message == BootMessage::Ok) return;
        sequence.fail(boot_message_text(message));
        std::abort(); // fail does not return
    };
    // Static, so the image records last as long as the process.
    static BootSession session;
    check(session.load(sequence.path, sequence.strict_imports));
    check(session.allocate_near_areas());
    if (sequence.before_binding) sequence.before_binding(session);
    ImportBinder binder = sequence.binder;
    if (!binder.resolve) binder.resolve = resolve_through_registry;
    check(session.bind_imports(binder));
    if (sequence.patch_steps) sequence.patch_steps(session);
    session.redirect_tcb_loads();
    check(session.protect_and_start_modules());
    check(session.enter(sequence.entered));
    // enter_game has no Ok result, so check has already ended start-up.
    std::abort();
}

} // namespace ks::loader
