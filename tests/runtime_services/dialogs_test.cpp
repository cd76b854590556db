// Common dialogs: each goes initialised -> opened (finished at once) ->
// terminated, with the errors of calls out of order.
#include <gtest/gtest.h>

#include "runtime/services/services.h"

namespace dovo4::runtime::services {
namespace {

// The four entry points of one dialog as plain function pointers. Each dialog is a separate set of
// template instantiations, so this table lets a single loop drive them all.
struct DialogCalls {
    const char* name;
    int32_t (*initialize)();
    int32_t (*open)(const void*);
    int32_t (*update_status)();
    int32_t (*terminate)();
};

// The dialog is fixed at compile time by D. The name is what the loop later expects to find in the
// printed line.
template <Dialog D>
DialogCalls calls(const char* name) {
    return {name, &dialog_initialize<D>, &dialog_open<D>, &dialog_update_status<D>,
            &dialog_terminate<D>};
}

TEST(CommonDialogs, StatesAndErrors) {
    // Dialog state outlives a test, so it is cleared first: the loop begins by expecting status 0.
    reset_dialogs();
    const DialogCalls dialogs[] = {calls<Dialog::Message>("MsgDialog"),
                                   calls<Dialog::SaveData>("SaveDataDialog"),
                                   calls<Dialog::NpProfile>("NpProfileDialog"),
                                   calls<Dialog::NpCommerce>("NpCommerceDialog")};
    for (const DialogCalls& d : dialogs) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.update_status(), 0);
        EXPECT_EQ(d.open(nullptr), kDialogNotInitialized);
        EXPECT_EQ(d.terminate(), kDialogNotInitialized);
        EXPECT_EQ(d.initialize(), 0);
        EXPECT_EQ(d.update_status(), 1);
        EXPECT_EQ(d.initialize(), kDialogAlreadyInitialized);
        ::testing::internal::CaptureStdout();
        // Once initialised, the dialog accepts a null parameter record.
        EXPECT_EQ(d.open(nullptr), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("Runtime: ") + d.name +
                      " opened; completed immediately (no dialog UI yet)\n");
        // The status goes straight from 1 to 3, because open has already finished the dialog.
        EXPECT_EQ(d.update_status(), 3);
        EXPECT_EQ(d.terminate(), 0);
        EXPECT_EQ(d.update_status(), 0);
    }
    // Starting from 5 shows that the call really writes 0.
    int32_t result = 5;
    EXPECT_EQ(profile_dialog_result(&result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(profile_dialog_result(nullptr), 0);
}

TEST(CommonDialogs, EachDialogKeepsItsOwnState) {
    reset_dialogs();
    ASSERT_EQ(dialog_initialize<Dialog::Message>(), 0);
    // Message is initialised at this point, yet SaveData still refuses to open.
    EXPECT_EQ(dialog_open<Dialog::SaveData>(nullptr), kDialogNotInitialized);
    EXPECT_EQ(dialog_update_status<Dialog::NpCommerce>(), 0);
    reset_dialogs();
}

}  // namespace
}  // namespace dovo4::runtime::services
