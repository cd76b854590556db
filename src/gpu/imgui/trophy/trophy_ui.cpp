/*
 * Keeps one trophy pop-up on screen and animates it. AddTrophyToQueue retires the pop-up being
 * shown, resets the shared clock and builds a TrophyUI, whose constructor decodes the icons,
 * registers the layer and starts the sound. Draw then advances the clock once per frame, derives
 * position and opacity from it and retires the pop-up when the time is up. The clock and the
 * owning pointer belong to the file, not to the object, so they are touched only under queueMtx
 * and a replaced pop-up must leave them alone.
 */
#include "gpu/imgui/trophy/trophy_ui.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/imgui/renderer/layer_queue.h"
#include "gpu/shim/log.h"

namespace Libraries::Np::NpTrophy {

namespace {

struct TrophyInfo {
    std::filesystem::path icon_path;
    std::string name;
    // Only a view: the caller's characters must outlive the entry, which holds because
    // AddTrophyToQueue consumes it before returning.
    std::string_view grade;
};

// Not recursive: EndCurrentPopup and the TrophyUI constructor run with it held, so neither may
// lock it or call CurrentClock or CurrentTrophy.
std::mutex queueMtx;
/// The pop-up being shown; it is owned here until it ends, then by the
/// overlay's layer list until that has dropped it.
std::unique_ptr<TrophyUI> current_trophy_ui;
// Holds an entry only inside AddTrophyToQueue, which pushes and pops in the same call.
std::deque<TrophyInfo> trophy_queue;
std::string side = "right";
// The clock below is shared by all pop-ups and touched only under queueMtx.
double trophy_timer = 0.0;
float elapsed_time = 0.0f;
float fade_opacity = 0.0f;
constexpr float animation_duration = 0.5f;
// Includes the slide and the fade: 0.5 s in and 1 s out leave 4.5 s at full opacity.
constexpr double kShowSeconds = 6.0;

/// Hands the pop-up on screen to the layer list (queueMtx held).
void EndCurrentPopup() {
    if (current_trophy_ui) {
        // Ownership moves instead of the object being deleted, because Draw calls this on the
        // pop-up whose method is still running. The pointer is null afterwards.
        ImGui::Overlay::Layers().Retire(std::move(current_trophy_ui));
    }
}

void DrawIcon(const ImGui::RefCountedTexture& icon, float height, float sx, float sy) {
    // Centres the 50-unit icon vertically: at 1080 lines a height of 70 gives 35 - 25 = 10.
    ImGui::SetCursorPosY(height / 2.0f - 25.0f * sy);
    ImGui::Image(ImTextureRef(reinterpret_cast<ImTextureID>(icon.GetTexture().im_id)),
                 {50.0f * sx, 50.0f * sy}, {0, 0}, {1, 1});
}

void DrawGreySquare(float sy) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(
        pos, {pos.x + 50.0f * sy, pos.y + 50.0f * sy},
        ImGui::GetColorU32(ImVec4{0.7f, 0.7f, 0.7f, 0.7f}));
}

} // namespace

ks::resources::Bytes GradeIcon(std::string_view grade) {
    // Only an exact, upper-case single letter matches: "G" is gold, while "g", "Gold" and an empty
    // grade all end at bronze.
    if (grade.size() == 1) {
        switch (grade[0]) {
        case 'P':
            return ks::resources::Get_platinum_png();
        case 'G':
            return ks::resources::Get_gold_png();
        case 'S':
            return ks::resources::Get_silver_png();
        default:
            break;
        }
    }
    return ks::resources::Get_bronze_png();
}

TrophyUI::TrophyUI(const std::filesystem::path& icon_path, const std::string& name_,
                   std::string_view grade_)
    : shown{icon_path, name_, std::string{grade_}} {
    side = "right";
    // The countdown starts here; the other two clock values are reset by AddTrophyToQueue.
    trophy_timer = kShowSeconds;

    if (!icon_path.empty()) {
        // With an error_code the filesystem queries return false instead of throwing, so an
        // unreadable path ends in the warning and Draw falls back to the grade icon.
        std::error_code error;
        if (std::filesystem::exists(icon_path, error) &&
            !std::filesystem::is_directory(icon_path, error)) {
            trophy_icon = ImGui::RefCountedTexture::DecodePngFile(
                icon_path, ImGui::Core::TextureManager::kTrophyIconLimits);
        } else {
            LOG_WARNING(Render_Vulkan, "Could not load trophy icon at {}", icon_path.string());
        }
    }
    const ks::resources::Bytes grade_png = GradeIcon(grade_);
    grade_icon = ImGui::RefCountedTexture::DecodePngTexture({grade_png.begin(), grade_png.end()});

    // The layer is registered before current_trophy_ui points at it. A Draw arriving in between
    // waits for queueMtx, which the creator holds until the pointer is set.
    AddLayer(this);

    // Audio is initialised only if nothing else has done so; a failure costs the sound, not the
    // pop-up.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        audio_device = SDL_OpenAudioDevice(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, nullptr);
        if (audio_device != 0) {
            const ks::resources::Bytes wav = ks::resources::Get_trophy_wav();
            PlayWav({wav.begin(), wav.end()});
        } else {
            LOG_ERROR(Render_Vulkan, "Unable to open audio device for trophy sound playback: {}",
                      SDL_GetError());
        }
    } else {
        LOG_ERROR(Render_Vulkan, "Unable to init SDL Audio for trophy sound: {}", SDL_GetError());
    }
}

TrophyUI::~TrophyUI() {
    if (stream != nullptr) {
        // The stream goes first, while the device it is bound to is still open.
        SDL_DestroyAudioStream(stream);
    }
    if (audio_device != 0) {
        SDL_CloseAudioDevice(audio_device);
    }
    // The layer list dropped this pop-up before destroying it; the icons'
    // textures are destroyed later by the texture manager.
}

void TrophyUI::PlayWav(std::vector<u8> data) {
    // The stream reads the vector in place, so `data` has to live until the WAV is decoded.
    SDL_IOStream* io = SDL_IOFromConstMem(data.data(), data.size());
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // `true` makes SDL close `io` whether or not loading succeeds, so no path here closes it.
    if (io == nullptr || !SDL_LoadWAV_IO(io, true, &spec, &buffer, &length)) {
        LOG_ERROR(Render_Vulkan, "Unable to load trophy wave file data: {}", SDL_GetError());
        return;
    }
    stream = SDL_CreateAudioStream(&spec, &spec);
    if (stream != nullptr && SDL_BindAudioStream(audio_device, stream)) {
        SDL_SetAudioStreamGain(stream, 1.2f);
        SDL_PutAudioStreamData(stream, buffer, static_cast<int>(length));
    } else {
        LOG_ERROR(Render_Vulkan, "Unable to load trophy wave file data: {}", SDL_GetError());
    }
    // SDL has copied the samples into the stream, so the decoded buffer can go at once.
    SDL_free(buffer);
}

void TrophyUI::Finish() {
    RemoveLayer(this);
}

void TrophyUI::Draw() {
    std::unique_lock lock{queueMtx};
    if (current_trophy_ui.get() != this) {
        return; // replaced; the layer list drops it at the next frame
    }
    const ImGuiIO& io = ImGui::GetIO();
    const float w = io.DisplaySize.x;
    const float h = io.DisplaySize.y;
    const float sx = w / 1920.0f;
    const float sy = h / 1080.0f;
    const float window_w = std::min(350.0f * sx, w);
    const float window_h = std::min(70.0f * sy, h);

    elapsed_time += io.DeltaTime;
    const float progress = std::min(1.0f, elapsed_time / animation_duration);
    // The window starts just outside the right edge. At 1920x1080 it slides from x = 1920 to 1920
    // - 350 - 20 = 1550; after 0.25 s progress is 0.5 and x is 1735.
    const ImVec2 start{w, 50.0f * sy};
    const ImVec2 target{w - window_w - 20.0f * sx, 50.0f * sy};
    const ImVec2 pos{start.x + progress * (target.x - start.x),
                     start.y + progress * (target.y - start.y)};

    trophy_timer -= io.DeltaTime;
    // In the last second the remaining time is itself the opacity, so 0.4 s left gives 0.4. Before
    // that, opacity rises with the slide. The clamp below catches a timer that has passed zero.
    const float opacity = trophy_timer <= 1.0 ? static_cast<float>(trophy_timer) : progress;
    fade_opacity = std::clamp(opacity, 0.0f, 1.0f);

    ImGui::SetNextWindowPos(pos, ImGuiCond_Always, {0.0f, 0.0f});
    ImGui::SetNextWindowSize({window_w, window_h});
    ImGui::SetNextWindowCollapsed(false);
    ImGui::GetCurrentContext()->NavCursorVisible = true;
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, fade_opacity);
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
        ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("Trophy Window", nullptr, kFlags)) {
        if (grade_icon) {
            DrawIcon(grade_icon, window_h, sx, sy);
            ImGui::SameLine();
        } else {
            // The square goes straight to the draw list without moving the cursor, so the indent
            // makes room for the text; the image above advances the cursor and needs SameLine.
            DrawGreySquare(sy);
            ImGui::Indent(60);
        }
        const float wrap_x = window_w - 60.0f * sx;
        const float wrap_width = wrap_x - ImGui::GetCursorPosX();
        // The name is measured at the largest scale first. With a wrap width of 220, a 200-wide
        // name keeps 1.2 and is centred, 300 drops to 1.1 and 500 to 0.95, both starting near the
        // top.
        ImGui::SetWindowFontScale(1.2f * sy);
        const float name_width = ImGui::CalcTextSize(shown.name.c_str()).x;
        if (name_width > wrap_width) {
            ImGui::SetCursorPosY(5.0f * sy);
            ImGui::SetWindowFontScale((name_width > 2.0f * wrap_width ? 0.95f : 1.1f) * sy);
        } else {
            const std::string text = "Trophy earned!\n" + shown.name;
            const float text_height = ImGui::CalcTextSize(text.c_str()).y;
            ImGui::SetCursorPosY((window_h - text_height) / 2.0f);
        }
        ImGui::PushTextWrapPos(wrap_x);
        ImGui::TextWrapped("Trophy earned!\n%s", shown.name.c_str());
        ImGui::PopTextWrapPos();
        ImGui::SameLine(wrap_x);
        // The right-hand slot prefers the trophy's own icon, then repeats the grade icon, then the
        // square.
        if (trophy_icon) {
            DrawIcon(trophy_icon, window_h, sx, sy);
        } else if (grade_icon) {
            DrawIcon(grade_icon, window_h, sx, sy);
        } else {
            DrawGreySquare(sy);
        }
    }
    // End and PopStyleVar run even when Begin returns false, as ImGui requires.
    ImGui::End();
    ImGui::PopStyleVar();

    // Comes last, after ImGui's stacks are balanced, since the pop-up no longer owns its place
    // once retired.
    if (trophy_timer <= 0.0) {
        EndCurrentPopup();
    }
}

void AddTrophyToQueue(const std::filesystem::path& icon_path, const std::string& name,
                      std::string_view grade) {
    std::scoped_lock lock{queueMtx};
    EndCurrentPopup();
    trophy_queue.push_back({icon_path, name, grade});
    // Reset before the new pop-up exists, so its first frame starts at the edge and transparent.
    elapsed_time = 0.0f;
    fade_opacity = 0.0f;
    const TrophyInfo next = std::move(trophy_queue.front());
    trophy_queue.pop_front();
    current_trophy_ui = std::make_unique<TrophyUI>(next.icon_path, next.name, next.grade);
}

PopupClock CurrentClock() {
    std::scoped_lock lock{queueMtx};
    return {trophy_timer, elapsed_time, fade_opacity};
}

std::optional<ShownTrophy> CurrentTrophy() {
    std::scoped_lock lock{queueMtx};
    if (!current_trophy_ui) {
        return std::nullopt;
    }
    ShownTrophy shown = current_trophy_ui->Shown();
    // The stored record is built without the sound flag, so the copy gets it from the live stream.
    shown.sound = current_trophy_ui->Playing();
    return shown;
}

} // namespace Libraries::Np::NpTrophy
