// The two video-out calls a GPU flip needs. Video out's registration installs
// its sceVideoOutSubmitEopFlip and its label query (what
// sceVideoOutGetBufferLabelAddress answers, given into host memory) here;
// until then every handle names no port (0x8029000B).
#pragma once

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

struct VideoOutFlipCalls {
    /// Registers the one-shot flip for the flip interrupt; 0 or a video-out error.
    s32 (*submit_eop_flip)(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                           void** unused) = nullptr;
    /// The host address of the port's 16 buffer labels; 16 on success.
    s32 (*get_buffer_label_address)(s32 handle, uintptr_t* out) = nullptr;
};

void SetVideoOutFlipCalls(const VideoOutFlipCalls& calls);
const VideoOutFlipCalls& GetVideoOutFlipCalls();

} // namespace Libraries::GnmDriver
