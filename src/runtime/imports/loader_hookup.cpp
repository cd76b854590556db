/*
 * Connects the loader's boot sequence to import resolution, the import trap and the crash report.
 * The resolver and trap routine are set at once, while the image's details are passed on later, in
 * the step before binding.
 */
#include "runtime/imports/loader_hookup.h"

#include <string>

#include "runtime/crash/address_description.h"
#include "runtime/crash/crash_report.h"
#include "runtime/imports/import_trap.h"
#include "runtime/imports/resolve_chain.h"

namespace dovo4::runtime {

void use_import_resolution(ks::loader::BootSequence& sequence,
                           const std::atomic<bool>* entered) {
    crash::install_fault_handling();
    sequence.binder.resolve = dovo4_loader_resolve;
    sequence.binder.unresolved = reinterpret_cast<void*>(&unresolved);
    // Copied before the member is replaced below; calling the member from the new step would make
    // it call itself.
    auto earlier = sequence.before_binding;
    auto fail = sequence.fail;
    sequence.before_binding = [earlier, fail, entered](ks::loader::BootSession& session) {
        const ks::loader::BootImage& image = session.image();
        const auto base = reinterpret_cast<uint64_t>(image.image);
        crash::set_guest_image(base, image.image_size);
        ImportTrapContext context;
        context.import_count = image.names.size();
        // Holds the image by reference, so the image must outlive the trap context.
        context.import_name = [&image](uint64_t index) { return image.import_name(index); };
        context.image_base = base;
        for (const ks::loader::BootModule& module : image.modules)
            context.modules.push_back({module.base, module.size});
        context.entered = entered;
        context.fail = fail;
        set_import_trap_context(std::move(context));
        if (earlier) earlier(session);
    };
}

} // namespace dovo4::runtime
