// Video out's registration: the driver over the process-wide command
// processor and presenter, then its 30 rows in the HLE symbol table.
#include "gpu/video_out_registration.h"

#include "gpu/common/settings.h"
#include "gpu/core/libraries/gnmdriver/video_out_flip.h"
#include "gpu/core/libraries/videoout/video_out.h"
#include "gpu/elf_info.h"
#include "gpu/shim/front/gpu_objects.h"
#include "gpu/shim/log.h"

namespace Libraries::VideoOut {

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    if (!GnmDriver::liverpool || !GnmDriver::presenter) {
        LOG_CRITICAL(Lib_VideoOut, "Video out needs the command processor and the presenter");
        return;
    }
    VideoOutSettings settings;
    settings.sfo_attribute = Common::ElfInfo::Instance().Attribute();
    CreateDriver(settings, *GnmDriver::liverpool, *GnmDriver::presenter);
    // At exit the present thread stops before the presenter goes.
    GnmDriver::SetPresentThreadStop(&StopPresentThread);
    // The Gnm driver's submit-and-flip hands its flips over through these.
    GnmDriver::SetVideoOutFlipCalls({&sceVideoOutSubmitEopFlip, &GetBufferLabelBase});
    for (const VideoOutExport& row : VideoOutExports()) {
        sym->AddFunction(row.symbol, "libSceVideoOut", "libSceVideoOut", row.function);
    }
}

} // namespace Libraries::VideoOut
