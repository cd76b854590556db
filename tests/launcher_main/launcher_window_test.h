// Runs the launcher's start-up and frame loop in this process under a private
// X server, from a fresh working folder that holds "game".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL3/SDL_events.h>

#include "launcher/main/launcher_app.h"
#include "temp_dir/temp_dir.h"
#include "xvfb/xvfb.h"

namespace ks {

// Asks the launcher's frame loop to end, as closing its window would (from
// any thread).
inline void PushQuitEvent() {
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
}

class LauncherWindowTest : public ::testing::Test {
protected:
    explicit LauncherWindowTest(const char* folder_name) : folder_{folder_name} {}

    void SetUp() override {
        if (!test::StartPrivateXvfb()) GTEST_SKIP() << "no Xvfb";
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
        // The window's pixels go to X without OpenGL in between.
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        hooks_.ui.show_intel_hint = [] { return false; };
        // As if the program lay in the working folder.
        hooks_.executable_path = [] {
            return (std::filesystem::current_path() / "launcher").string();
        };
        std::filesystem::create_directory(folder_.path() / "game");
    }

    int Run(std::vector<std::string> args = {}) {
        std::vector<char*> argv;
        std::string program = "launcher";
        argv.push_back(program.data());
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return RunLauncher(static_cast<int>(argv.size() - 1), argv.data(), hooks_);
    }

    testing::TempWorkingDir folder_;
    LauncherRunHooks hooks_;
};

} // namespace ks
