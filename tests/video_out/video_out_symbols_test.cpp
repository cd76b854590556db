// After registration every display-library import of the game resolves
// through the GPU library's symbol table.
#include <cstring>
#include <set>

#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/elf_info.h"
#include "gpu/gpu_library.h"
#include "gpu/hle_symbols.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/video_out_registration.h"
#include "runtime/imports/import_table.h"
#include "video_out_kit.h"

namespace ks::test {
namespace {

// Registers the display library over a fake command processor and presenter placed in the
// process-wide slots, then checks that the symbol table answers the game's display imports. It
// goes on to call the driver directly and through the Gnm driver's table of flip calls, and
// finally empties the globals again.
TEST(VideoOutSymbols, EveryImportOfTheDisplayLibraryResolves) {
    auto gpu = std::make_unique<FakeLiverpool>();
    auto presenter = std::make_unique<FakePresenter>();
    // Ownership moves to the global below; this pointer stays valid until that presenter is reset.
    FakePresenter* presenter_view = presenter.get();
    Libraries::GnmDriver::liverpool = std::move(gpu);
    Libraries::GnmDriver::presenter = std::move(presenter);
    Core::Loader::HleSymbols().Clear();
    Libraries::VideoOut::RegisterLib(&Core::Loader::HleSymbols());
    EXPECT_EQ(dhgpu_symbol_count(), 30u);
    std::set<void*> answers;
    std::size_t rows = 0;
    for (std::size_t i = 0; i < dovo4::runtime::import_count(); ++i) {
        const auto& row = dovo4::runtime::import_row(i);
        if (std::strcmp(row.module, "libSceVideoOut.prx") != 0) continue;
        ++rows;
        void* const answer = dhgpu_resolve(dovo4::runtime::import_game_key(i).c_str());
        EXPECT_NE(answer, nullptr) << row.function;
        answers.insert(answer);
    }
    EXPECT_EQ(rows, 13u);
    // A null answer enters the set too, so this check alone would let one pass; two imports
    // sharing a function would leave 12 answers for 13 rows.
    EXPECT_EQ(answers.size(), rows) << "each import its own function";
    // The registered driver runs over the process-wide objects.
    EXPECT_EQ(Libraries::VideoOut::sceVideoOutOpen(0, 0, 0, nullptr), 1);
    SceVideoOutColorSettings settings{1.5f};
    EXPECT_EQ(Libraries::VideoOut::sceVideoOutAdjustColor(1, &settings), 0);
    EXPECT_EQ(presenter_view->Gamma(), 1.5f);
    // The Gnm driver's submit-and-flip reaches this driver.
    const auto& flips = Libraries::GnmDriver::GetVideoOutFlipCalls();
    EXPECT_EQ(flips.submit_eop_flip, &Libraries::VideoOut::sceVideoOutSubmitEopFlip);
    uintptr_t labels = 0;
    ASSERT_NE(flips.get_buffer_label_address, nullptr);
    EXPECT_EQ(flips.get_buffer_label_address(1, &labels), 16);
    EXPECT_NE(labels, 0u);
    // The driver runs over the two globals, so it is destroyed before them, and the table of calls
    // into it is emptied first.
    Libraries::GnmDriver::SetVideoOutFlipCalls({});
    Libraries::VideoOut::driver.reset();
    Libraries::GnmDriver::liverpool.reset();
    Libraries::GnmDriver::presenter.reset();
    Core::Loader::HleSymbols().Clear();
}

} // namespace
} // namespace ks::test
