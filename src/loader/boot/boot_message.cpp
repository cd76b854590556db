/*
 * Turns image-check failures into loader outcomes, and loader outcomes into text. The enumerators
 * in the header and the texts here expand from the same boot_messages.def, so the two stay in
 * step. A broken ImageRule first becomes a BootMessage; start-up later asks for that message's
 * string when it gives up.
 */
#include "loader/boot/boot_message.h"

namespace ks::loader {

const char* boot_message_text(BootMessage message) {
    switch (message) {
    case BootMessage::Ok:
        return "";
// Here the list expands to one case per entry, returning its text; undefining the macro frees the
// name for the next inclusion.
#define KS_BOOT_MESSAGE(name, text)                                                                \
    case BootMessage::name:                                                                        \
        return text;
#include "loader/boot/boot_messages.def"
#undef KS_BOOT_MESSAGE
    }
    return "";
}

BootMessage boot_message_for(ImageRule rule) {
    switch (rule) {
    case ImageRule::Ok: return BootMessage::Ok;
    // Rules that share a result cannot be told apart from the message afterwards.
    case ImageRule::ModuleOutsideImage:
    case ImageRule::ModuleInitOutsideModule:
    case ImageRule::ModuleTlsInvalid: return BootMessage::InvalidModule;
    case ImageRule::ExportOutsideModules: return BootMessage::InvalidBinding;
    case ImageRule::ModuleInitUnmapped:
    case ImageRule::ModuleTlsUnmapped: return BootMessage::UnmappedModule;
    case ImageRule::ProcparamUnmapped: return BootMessage::UnmappedProcparam;
    case ImageRule::ExportUnmapped: return BootMessage::UnmappedExport;
    case ImageRule::ExportNotExecutable: return BootMessage::ExportNotExecutable;
    case ImageRule::BindingMismatch: return BootMessage::ExportMismatch;
    case ImageRule::EntryNotExecutable: return BootMessage::EntryNotExecutable;
    case ImageRule::ModuleInitNotExecutable: return BootMessage::InitNotExecutable;
    case ImageRule::InitArrayOutside: return BootMessage::ManifestArrayOutside;
    case ImageRule::InitArrayUnreadable: return BootMessage::ManifestArrayUnreadable;
    case ImageRule::InitArrayEntryNotExecutable: return BootMessage::ManifestEntryNotExecutable;
    case ImageRule::TlsTemplateUnreadable: return BootMessage::TlsTemplateUnreadable;
    case ImageRule::ProcparamUnreadable: return BootMessage::ProcparamUnreadable;
    case ImageRule::ProcparamLibcRecord: return BootMessage::ProcparamLibcRecord;
    case ImageRule::ProcparamHeapSize: return BootMessage::ProcparamHeapSize;
    case ImageRule::ProcparamDelayedAlloc: return BootMessage::ProcparamDelayedAlloc;
    case ImageRule::ProcparamExtendedAlloc: return BootMessage::ProcparamExtendedAlloc;
    case ImageRule::ProcparamInitialSize: return BootMessage::ProcparamInitialSize;
    }
    // Reached by a value with no case above. It maps to a failure, not to Ok, so an unknown rule
    // still stops start-up.
    return BootMessage::InvalidModule;
}

} // namespace ks::loader
