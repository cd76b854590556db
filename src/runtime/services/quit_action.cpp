// The quit itself: the window thread ends the process when SDL reports the
// window closed; without a window nothing would, so the process ends here.
// The window is there when SDL's video is up (audio output starts SDL's
// events without a window).
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/services/quit_protocol.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::services {

void quit_to_desktop() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event event{};
        event.type = SDL_EVENT_QUIT;
        if (SDL_PushEvent(&event)) return;
    }
    runtime_stop(0);
}

}  // namespace dovo4::runtime::services
