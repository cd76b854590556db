// Common dialogs: each opens and completes at once (there is no dialog UI).
#include <cstdio>

#include "runtime/memory/guest_access.h"
#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

constexpr int32_t kStatusInitialized = 1;
constexpr int32_t kStatusFinished = 3;

// status is 0 until initialization, 1 after it and 3 once opened; terminating returns both numbers
// to 0.
struct DialogState {
    const char* name;
    int32_t initialized;
    int32_t status;
};

// The rows must stand in the order of the Dialog enumerators, since dialog() uses the enumerator's
// value as the index.
DialogState dialogs[] = {
    {"CommonDialog", 0, 0},   {"MsgDialog", 0, 0},        {"SaveDataDialog", 0, 0},
    {"NpProfileDialog", 0, 0}, {"NpCommerceDialog", 0, 0}, {"ImeDialog", 0, 0},
};

DialogState& dialog(Dialog d) { return dialogs[static_cast<int>(d)]; }

}  // namespace

// A second call without a terminate between is refused and leaves the status alone, so a finished
// dialog stays finished.
template <Dialog D>
int32_t dialog_initialize() {
    DialogState& s = dialog(D);
    if (s.initialized) return kDialogAlreadyInitialized;
    s.initialized = 1;
    s.status = kStatusInitialized;
    return 0;
}

// Sets the finished status before returning, so the game's next status poll already sees 3 and its
// wait loop ends. The parameters are not read.
template <Dialog D>
int32_t dialog_open(const void*) {
    DialogState& s = dialog(D);
    if (!s.initialized) return kDialogNotInitialized;
    std::printf("Runtime: %s opened; completed immediately (no dialog UI yet)\n", s.name);
    s.status = kStatusFinished;
    return 0;
}

// Needs no initialization: before it, and after terminate, the answer is 0.
template <Dialog D>
int32_t dialog_update_status() {
    return dialog(D).status;
}

template <Dialog D>
int32_t dialog_terminate() {
    DialogState& s = dialog(D);
    if (!s.initialized) return kDialogNotInitialized;
    s.initialized = 0;
    s.status = 0;
    return 0;
}

#define KS_DIALOG_FUNCTIONS(d)                          \
    template int32_t dialog_initialize<d>();            \
    template int32_t dialog_open<d>(const void*);       \
    template int32_t dialog_update_status<d>();         \
    template int32_t dialog_terminate<d>();
// The templates are defined in this source file, so other files can link only to the
// instantiations made here. A further dialog needs its own line.
KS_DIALOG_FUNCTIONS(Dialog::Message)
KS_DIALOG_FUNCTIONS(Dialog::SaveData)
KS_DIALOG_FUNCTIONS(Dialog::NpProfile)
KS_DIALOG_FUNCTIONS(Dialog::NpCommerce)
#undef KS_DIALOG_FUNCTIONS

int32_t profile_dialog_result(int32_t* result) {
    // A failed store is ignored; the call reports success either way.
    if (result) guest_store(result, int32_t{0});
    return 0;
}

void reset_dialogs() {
    for (DialogState& s : dialogs) s.initialized = s.status = 0;
}

}  // namespace dovo4::runtime::services
