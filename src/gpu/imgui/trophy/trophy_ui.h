// The trophy pop-up: an overlay layer that slides in from the right edge with
// the grade icon, "Trophy earned!", the trophy's name and its own icon, plays
// the unlock sound and fades out after six seconds. A new unlock replaces the
// pop-up on screen at once.
//
//   Libraries::Np::NpTrophy::AddTrophyToQueue(icon_path, "Lucky Shot", "B");
//
// An ended pop-up is handed to the overlay's layer list and destroyed at the
// next frame, once the list has dropped it, so no Draw of it can still run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL3/SDL_audio.h>

#include "gpu/imgui/renderer/imgui_layer.h"
#include "gpu/imgui/renderer/texture_manager.h"
#include "gpu/imgui/trophy/trophy_resources.h"

namespace Libraries::Np::NpTrophy {

/// The trophy on screen, if any.
struct ShownTrophy {
    std::filesystem::path icon_path;
    std::string name;
    std::string grade;
    bool sound = false; ///< the unlock sound was started
};

class TrophyUI final : public ImGui::Layer {
public:
    /// Called with queueMtx held; `grade` is read only here.
    TrophyUI(const std::filesystem::path& icon_path, const std::string& name,
             std::string_view grade);
    ~TrophyUI() override;
    TrophyUI(const TrophyUI&) = delete;
    TrophyUI& operator=(const TrophyUI&) = delete;

    void Draw() override;
    /// Plays the WAV bytes on the pop-up's audio device.
    void PlayWav(std::vector<u8> data);
    /// Unregisters the pop-up from the layer list.
    void Finish();

    const ShownTrophy& Shown() const {
        return shown;
    }
    /// What a test may read.
    bool Playing() const {
        return stream != nullptr;
    }
    SDL_AudioDeviceID Device() const {
        return audio_device;
    }
    const ImGui::RefCountedTexture& TrophyIcon() const {
        return trophy_icon;
    }

private:
    ShownTrophy shown;
    ImGui::RefCountedTexture trophy_icon;
    ImGui::RefCountedTexture grade_icon;
    SDL_AudioStream* stream = nullptr;
    SDL_AudioDeviceID audio_device = 0;
};

/// Ends the pop-up on screen, if any, and shows this trophy's at once.
void AddTrophyToQueue(const std::filesystem::path& icon_path, const std::string& name,
                      std::string_view grade);

/// The built-in icon of a grade: "P" platinum, "G" gold, "S" silver, any
/// other single character or any other length bronze.
ks::resources::Bytes GradeIcon(std::string_view grade);

/// The pop-up's clock, shared by every pop-up (read under queueMtx).
struct PopupClock {
    double trophy_timer = 0.0;
    float elapsed_time = 0.0f;
    float fade_opacity = 0.0f;
};
PopupClock CurrentClock();
std::optional<ShownTrophy> CurrentTrophy();

} // namespace Libraries::Np::NpTrophy
