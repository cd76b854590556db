#include "gpu/shim/window/window_sdl.h"

#include <cmath>
#include <utility>

#include <SDL3/SDL.h>

#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Frontend {
namespace {

// Removes the last UTF-8 character (never more than the text holds).
void PopUtf8Character(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80) {
            return;
        }
    }
}

} // namespace

WindowSDL::WindowSDL(s32 width, s32 height, const std::string& title) {
    ASSERT_MSG(SDL_InitSubSystem(SDL_INIT_VIDEO), "SDL video initialisation failed: {}",
               SDL_GetError());
    window = SDL_CreateWindow(title.c_str(), width, height, SDL_WINDOW_RESIZABLE);
    ASSERT_MSG(window != nullptr, "SDL window creation failed: {}", SDL_GetError());
    SDL_ShowWindow(window);
}

WindowSDL::~WindowSDL() {
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowSDL::PollEvents() {
    bool open = true;
    {
        std::scoped_lock lock{input_mutex};
        if (text_input_requested) {
            text_input_requested = false;
            text_input_active = SDL_StartTextInput(window);
        }
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        open = HandleEvent(event) && open;
    }
    return open;
}

bool WindowSDL::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        return false;
    case SDL_EVENT_MOUSE_MOTION: {
        std::scoped_lock lock{input_mutex};
        mouse.dx += event.motion.xrel;
        mouse.dy += event.motion.yrel;
        break;
    }
    case SDL_EVENT_MOUSE_WHEEL: {
        std::scoped_lock lock{input_mutex};
        if (event.wheel.y > 0) {
            mouse.wheel_up += static_cast<s32>(std::trunc(event.wheel.y));
        } else if (event.wheel.y < 0) {
            mouse.wheel_down += static_cast<s32>(std::trunc(-event.wheel.y));
        }
        break;
    }
    case SDL_EVENT_TEXT_INPUT: {
        std::scoped_lock lock{input_mutex};
        if (text_status == TextInputStatus::Editing && event.text.text != nullptr) {
            text += event.text.text;
        }
        break;
    }
    case SDL_EVENT_KEY_DOWN:
        HandleKey(event.key.key);
        break;
    default:
        break;
    }
    return true;
}

void WindowSDL::HandleKey(u32 key) {
    std::scoped_lock lock{input_mutex};
    if (text_status != TextInputStatus::Editing) {
        return;
    }
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        text_status = TextInputStatus::Accepted;
        break;
    case SDLK_ESCAPE:
        text_status = TextInputStatus::Cancelled;
        break;
    case SDLK_BACKSPACE:
        PopUtf8Character(text);
        return;
    default:
        return;
    }
    if (text_input_active) {
        SDL_StopTextInput(window);
        text_input_active = false;
    }
}

void WindowSDL::BeginTextInput(const std::string& initial_text, const std::string& title) {
    std::scoped_lock lock{input_mutex};
    text = initial_text;
    text_title = title;
    text_status = TextInputStatus::Editing;
    text_input_requested = true;
}

TextInputStatus WindowSDL::PollTextInput(std::string& out) {
    std::scoped_lock lock{input_mutex};
    out = text;
    return text_status;
}

MouseTake WindowSDL::TakeMouse() {
    std::scoped_lock lock{input_mutex};
    return std::exchange(mouse, MouseTake{});
}

bool WindowSDL::IsMouseCaptured() const {
    std::scoped_lock lock{input_mutex};
    return mouse_captured;
}

} // namespace Frontend
