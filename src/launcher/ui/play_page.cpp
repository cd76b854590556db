// The Play page: preset cards with the matched preset's badge, the game
// folder's state, LAUNCH GAME / STOP GAME and the console log.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/play_text.h"
#include "launcher/ui_theme/setting_rows.h"
#include "launcher/ui_theme/ui_theme.h"
#include "platform/memory.h"

// The text editor state behind Dear ImGui's text fields (the console view's
// selection lives there).
namespace ImStb {
#include <imstb_textedit.h>
}

namespace ks {
namespace {

constexpr const char* kConsoleViewId = "##ConsoleLogBuffer";

// The name Dear ImGui gives the console view's own window (a child of the
// current one, as every child window is named).
std::string ConsoleViewWindowName() {
    char id[9];
    std::snprintf(id, sizeof id, "%08X", ImGui::GetID(kConsoleViewId));
    return std::string(ImGui::GetCurrentWindow()->Name) + "/" + kConsoleViewId + "_" + id;
}

constexpr ImU32 kLineGrey = IM_COL32(56, 56, 56, 255);
constexpr ImU32 kCyan = IM_COL32(0, 210, 255, 255);
// A scroll target past the end of any console (clamped to it). FLT_MAX
// would mean "no target", and the target must stay within int range.
constexpr float kScrollToEnd = 1.0e9f;

ScreenRect ToRect(ImVec2 lo, ImVec2 hi) { return {lo.x, lo.y, hi.x, hi.y}; }

ImFont* FontOrCurrent(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// Appends `text` (lines that each end in a line break) to `shown`, each line
// broken before it would run past `wrap` pixels in `font` at `size`: after
// a space or punctuation where there is one, else between two characters.
void AppendWrapped(std::string* shown, std::string_view text, ImFont* font, float size, float wrap) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (line_end == nullptr) line_end = end;
        const char* s = p;
        // One pass over the line: the wrap position is its end when it fits.
        for (const char* cut; (cut = font->CalcWordWrapPosition(size, s, line_end, wrap)) < line_end;) {
            if (cut <= s) {  // not even one character fits: take one whole
                unsigned int c = 0;
                cut = s + ImTextCharFromUtf8(&c, s, line_end);
            }
            shown->append(s, cut);
            shown->push_back('\n');
            // The blanks at a break are not shown at the start of the next
            // row (Copy keeps them).
            s = cut;
            while (s < line_end && (*s == ' ' || *s == '\t')) ++s;
        }
        shown->append(s, line_end);
        shown->push_back('\n');
        p = line_end + 1;
    }
}

// Rows (line breaks) in `text` from `offset` on, over `bytes` bytes.
size_t RowsIn(const std::string& text, size_t offset, size_t bytes) {
    return static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(offset),
                                          text.begin() + static_cast<std::ptrdiff_t>(offset + bytes), '\n'));
}

// The console's text as it was broken before a new width: where its rows
// and lines stand.
struct BrokenText {
    const std::string& text;
    const std::deque<size_t>& line_bytes;  // the shown bytes of each line
    uint64_t first;                        // the number of its first line
};

// The scroll position in `now` that shows at the view's top the row that
// `scroll_y` showed in `before` (rows `row_height` apart): the same line,
// and within it the same row while it still has that many. Negative when
// that line is not shown any more, or `scroll_y` lay past the text.
float KeptPlace(float scroll_y, float row_height, const BrokenText& before, const BrokenText& now) {
    if (row_height <= 0.0f) return -1.0f;
    const auto top_row = static_cast<size_t>(scroll_y / row_height);
    const float within = scroll_y - static_cast<float>(top_row) * row_height;
    size_t row = 0, offset = 0;
    for (size_t i = 0; i < before.line_bytes.size(); ++i) {
        const size_t rows = RowsIn(before.text, offset, before.line_bytes[i]);
        if (row + rows > top_row) {
            const uint64_t line = before.first + i;
            const size_t row_in_line = top_row - row;
            if (line < now.first) return 0.0f;  // dropped since: the oldest line shown
            size_t now_row = 0, now_offset = 0;
            const uint64_t index = line - now.first;
            if (index >= now.line_bytes.size()) return -1.0f;
            for (uint64_t j = 0; j < index; ++j) {
                now_row += RowsIn(now.text, now_offset, now.line_bytes[j]);
                now_offset += now.line_bytes[j];
            }
            const size_t line_rows = std::max<size_t>(1, RowsIn(now.text, now_offset, now.line_bytes[index]));
            // A row the line no longer has: its last one, from its top.
            if (row_in_line >= line_rows) return static_cast<float>(now_row + line_rows - 1) * row_height;
            return static_cast<float>(now_row + row_in_line) * row_height + within;
        }
        row += rows;
        offset += before.line_bytes[i];
    }
    return -1.0f;
}

ImVec4 ToneColour(GameStateTone tone) {
    switch (tone) {
    case GameStateTone::Green: return UITheme::ColorGreen();
    case GameStateTone::Orange: return UITheme::ColorOrange();
    case GameStateTone::Red: break;
    }
    return UITheme::ColorRed();
}

}  // namespace

void LauncherUI::DrawPresetBadge(const std::string& matched) {
    const float s = scale_;
    const bool match = !matched.empty();
    const std::string text = PresetBadgeText(matched);
    ImFont* font = FontOrCurrent(LauncherFonts::Small);
    const float font_size = LauncherFonts::Small ? font->LegacySize : ImGui::GetFontSize();
    const ImVec2 text_size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.c_str());
    const ImVec2 size{text_size.x + 2.0f * 10.0f * s, 22.0f * s};
    const float remaining = ImGui::GetContentRegionAvail().x;
    if (remaining > size.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + remaining - size.x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 lo{at.x, at.y - 1.0f * s};
    const ImVec2 hi{lo.x + size.x, lo.y + size.y};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(lo, hi, match ? IM_COL32(22, 42, 48, 255) : IM_COL32(56, 36, 8, 255));
    draw->AddRect(lo, hi, match ? IM_COL32(0, 210, 255, 180) : IM_COL32(255, 140, 0, 255));
    draw->AddText(font, font_size, {lo.x + 10.0f * s, lo.y + (size.y - text_size.y) / 2.0f},
                  match ? kCyan : IM_COL32(255, 175, 64, 255), text.c_str());
    ImGui::Dummy({size.x, text_size.y});
    play_rects_.badge = ToRect(lo, hi);
    if (!match && ImGui::IsMouseHoveringRect(lo, hi))
        ImGui::SetTooltip("Graphics, Patches, or Manual Command settings differ from the quick presets "
                          "(click any preset card to restore defaults)");
}

void LauncherUI::DrawPresetCard(const PresetCardText& card, bool active, float width, float height,
                                ScreenRect* rect) {
    const float s = scale_;
    const ImVec2 lo = ImGui::GetCursorScreenPos();
    const ImVec2 hi{lo.x + width, lo.y + height};
    *rect = ToRect(lo, hi);
    if (ImGui::InvisibleButton(card.id, {width, height}, ImGuiButtonFlags_EnableNav)) {
        config_.ApplyPreset(card.id);
        UpdateManualCommandFromConfig();
        SaveConfig();
        Log(card.applied_log);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (active) {
        draw->AddRectFilled(lo, hi, IM_COL32(32, 39, 44, 255));
        draw->AddRect(lo, hi, kCyan);
    } else if (ImGui::IsItemHovered()) {
        draw->AddRectFilled(lo, hi, IM_COL32(38, 38, 38, 255));
        draw->AddRect(lo, hi, IM_COL32(78, 78, 78, 255));
    } else {
        draw->AddRectFilled(lo, hi, IM_COL32(33, 33, 33, 255));
        draw->AddRect(lo, hi, kLineGrey);
    }
    ImFont* title_font = FontOrCurrent(LauncherFonts::Regular);
    const float title_size = LauncherFonts::Regular ? title_font->LegacySize : ImGui::GetFontSize();
    draw->AddText(title_font, title_size, {lo.x + 14.0f * s, lo.y + 12.0f * s}, active ? kCyan : IM_COL32_WHITE,
                  card.title);
    draw->AddText(FontOrCurrent(LauncherFonts::Small), 14.0f * s, {lo.x + 14.0f * s, lo.y + 36.0f * s},
                  IM_COL32(160, 160, 160, 255), card.description, nullptr, width - 24.0f * s);
    DrawFocusMark(lo, hi);
}

void LauncherUI::RenderPlayTab() {
    const float s = scale_;
    // Taken once, before any click of this frame.
    const std::string matched = config_.DetectMatchingPreset();

    BeginSectionPanel("PlayPresetsPanel", nullptr, nullptr);
    {
        ScopedFont font(LauncherFonts::Regular);
        ImGui::TextColored(UITheme::TextPrimary(), "PRESETS");
    }
    ImGui::SameLine();
    DrawPresetBadge(matched);
    ImGui::Dummy({0.0f, 2.0f * s});
    const ImVec2 line_at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(line_at, {line_at.x + ImGui::GetContentRegionAvail().x, line_at.y},
                                        kLineGrey);
    ImGui::Dummy({0.0f, 6.0f * s});
    const float gap = 12.0f * s;
    const float card_width = (ImGui::GetContentRegionAvail().x - 3.0f * gap) / 4.0f;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine(0.0f, gap);
        DrawPresetCard(kPresetCards[i], matched == kPresetCards[i].id, card_width, 86.0f * s,
                       &play_rects_.cards[i]);
    }
    EndSectionPanel();
    ImGui::Dummy({0.0f, 8.0f * s});

    {
        ScopedFont font(LauncherFonts::Small);
        const GameStateText state = DescribeGameState(CheckGameIntegrity(config_.game_path, false));
        // The text keeps left of "Change Game...": a long path is wrapped
        // there, and the folder's state goes on a line of its own when it no
        // longer fits beside the path, so it is seen at any path length.
        const float button_x = ImGui::GetWindowWidth() - 120.0f * s - 20.0f * s;
        const float text_right = button_x - 8.0f * s;
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, ImGui::GetStyle().ItemSpacing.y});
        ImGui::BeginGroup();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(UITheme::TextMuted(), "Target Game: ");
        ImGui::SameLine();
        const float path_x = ImGui::GetCursorPosX();
        ImGui::PushTextWrapPos(text_right);
        ImGui::TextColored(UITheme::TextPrimary(), "%s", config_.game_path.c_str());
        const float path_width = ImGui::CalcTextSize(config_.game_path.c_str()).x;
        const float state_width = ImGui::CalcTextSize(state.text.c_str()).x;
        if (path_x + path_width + 8.0f * s + state_width <= text_right) {
            ImGui::SameLine(0.0f, 8.0f * s);
        } else {
            ImGui::SetCursorPosX(path_x);
        }
        ImGui::TextColored(ToneColour(state.tone), "%s", state.text.c_str());
        play_rects_.state = ToRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        ImGui::PopStyleVar();
        ImGui::SameLine(button_x);
        if (ImGui::Button("Change Game...", {120.0f * s, 24.0f * s})) OpenPage(LauncherTab::GameSetup, true);
        play_rects_.change_game = ToRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }

    ImGui::Dummy({0.0f, 8.0f * s});
    DrawActionButton();
    ImGui::Dummy({0.0f, 10.0f * s});
    DrawConsolePanel();
}

void LauncherUI::DrawActionButton() {
    const float s = scale_;
    const bool running = process_manager_.IsRunning();
    ScopedFont font(LauncherFonts::Button);
    if (running) {
        ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorRed());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4{1.0f, 0.42f, 0.38f, 1.0f});
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4{0.85f, 0.2f, 0.2f, 1.0f});
        ImGui::PushStyleColor(ImGuiCol_Border, UITheme::ColorRed());
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{1.0f, 1.0f, 1.0f, 1.0f});
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, UITheme::ColorOrange());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UITheme::ColorOrangeHover());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4{0.88f, 0.48f, 0.0f, 1.0f});
        ImGui::PushStyleColor(ImGuiCol_Border, UITheme::ColorOrange());
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.0f, 0.0f, 0.0f, 1.0f});
    }
    // One identifier for both faces: the keyboard's focus stays on it.
    const bool clicked = ImGui::Button(running ? "STOP GAME###GameAction" : "LAUNCH GAME###GameAction",
                                       {ImGui::GetContentRegionAvail().x, 54.0f * s});
    play_rects_.action = ToRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopStyleColor(5);
    if (!clicked) return;
    if (running) process_manager_.Terminate();
    else LaunchGame();
}

void LauncherUI::SyncConsoleText(float wrap) {
    // Lines are counted as the process manager counts them, by every line
    // ever appended: a trim can bring the log's size back to what it was
    // while every line changed.
    std::lock_guard lock(process_manager_.log_mutex_);
    const std::vector<std::string>& logs = process_manager_.logs_;
    const uint64_t end = process_manager_.appended_lines_;
    const uint64_t first = end - logs.size();
    // New lines make the view follow to its end; a new width alone does not.
    const bool grew = end != last_log_count_;
    // The text before a new width, while the view the user scrolled up must
    // find its row in the text broken anew.
    std::string old_text;
    std::deque<size_t> old_bytes;
    uint64_t old_first = 0;
    const ImGuiWindow* shown_view = nullptr;
    if (wrap != console_wrap_width_) {
        shown_view = console_at_end_ ? nullptr : ImGui::FindWindowByName(ConsoleViewWindowName().c_str());
        if (shown_view != nullptr) {
            old_first = last_log_count_ - shown_line_bytes_.size();
            old_text.swap(flat_log_text_);
            old_bytes.swap(shown_line_bytes_);
        }
        // Every line is broken anew at the new width.
        flat_log_text_.clear();
        shown_line_bytes_.clear();
        last_log_count_ = first;
        console_wrap_width_ = wrap;
    }
    // The lines the log has dropped (a trim, a Clear) leave the text.
    size_t dropped_bytes = 0;
    while (!shown_line_bytes_.empty() && last_log_count_ - shown_line_bytes_.size() < first) {
        dropped_bytes += shown_line_bytes_.front();
        shown_line_bytes_.pop_front();
    }
    if (dropped_bytes > 0) {
        // The view keeps showing the rows it showed: its place moves up by
        // the dropped rows (it still follows new lines to the end unless the
        // user works in it).
        const auto rows = std::count(flat_log_text_.begin(),
                                     flat_log_text_.begin() + static_cast<std::ptrdiff_t>(dropped_bytes), '\n');
        if (ImGuiWindow* shown = ImGui::FindWindowByName(ConsoleViewWindowName().c_str())) {
            const float dropped = static_cast<float>(rows) * shown->FontRefSize;
            ImGui::SetScrollY(shown, std::max(0.0f, shown->Scroll.y - dropped));
            if (console_place_target_ >= 0.0f) console_place_target_ = std::max(0.0f, console_place_target_ - dropped);
        }
        flat_log_text_.erase(0, dropped_bytes);
        // Memory a flood took goes back once the text is far smaller.
        if (flat_log_text_.capacity() > 2 * flat_log_text_.size() + (size_t{1} << 20)) flat_log_text_.shrink_to_fit();
    }
    if (last_log_count_ < first) last_log_count_ = first;
    // Only the new lines are escaped, cut and broken.
    std::string line_text;
    for (uint64_t line = last_log_count_; line < end; ++line) {
        line_text.clear();
        AppendShownConsoleLine(&line_text, logs[static_cast<size_t>(line - first)]);
        const size_t before = flat_log_text_.size();
        AppendWrapped(&flat_log_text_, line_text, ImGui::GetFont(), ImGui::GetFontSize(), wrap);
        shown_line_bytes_.push_back(flat_log_text_.size() - before);
    }
    last_log_count_ = end;
    if (shown_view != nullptr) {
        // A place asked for and not yet shown (the view was too small to be
        // drawn, or is still on its way there) is the place in the old
        // text; the view's own scroll is that of a text it no longer holds.
        const float old_place = console_place_target_ >= 0.0f ? console_place_target_ : shown_view->Scroll.y;
        console_place_target_ = KeptPlace(old_place, shown_view->FontRefSize,
                                          {old_text, old_bytes, old_first},
                                          {flat_log_text_, shown_line_bytes_, last_log_count_ - shown_line_bytes_.size()});
        console_place_frame_ = ImGui::GetFrameCount();
        std::string().swap(old_text);
    }
    // A selection in the view stays on the text it was made on: it moves
    // back by the dropped bytes and ends within the text (the view reads
    // the text between its ends).
    ImGuiInputTextState* view = ImGui::GetInputTextState(ImGui::GetID(kConsoleViewId));
    if (view != nullptr && (dropped_bytes > 0 || flat_log_text_.size() < static_cast<size_t>(view->TextLen))) {
        const auto moved = [&](int at) {
            const size_t kept = static_cast<size_t>(at) > dropped_bytes ? static_cast<size_t>(at) - dropped_bytes : 0;
            return static_cast<int>(std::min(kept, flat_log_text_.size()));
        };
        view->Stb->select_start = moved(view->Stb->select_start);
        view->Stb->select_end = moved(view->Stb->select_end);
        view->Stb->cursor = moved(view->Stb->cursor);
        view->TextLen = static_cast<int>(flat_log_text_.size());
    }
    if (grew) {
        should_scroll_bottom_ = true;
        scroll_request_frame_ = ImGui::GetFrameCount();
        console_place_target_ = -1.0f;
    }
}

bool LauncherUI::ConsoleSettling() const {
    // A view with no room to be drawn cannot get anywhere until the window
    // changes, which draws a frame anyway.
    return current_tab_ == LauncherTab::Play && console_view_drawn_ && !console_interacting_ &&
           (should_scroll_bottom_ || console_place_target_ >= 0.0f);
}

void LauncherUI::ClearConsole() {
    process_manager_.ClearLogs();
    // The memory goes back, not only the text.
    std::string().swap(flat_log_text_);
    std::deque<size_t>().swap(shown_line_bytes_);
    console_place_target_ = -1.0f;
    platform::release_free_heap();
}

void LauncherUI::DrawConsolePanel() {
    const float s = scale_;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UITheme::BgCard());
    ImGui::PushStyleColor(ImGuiCol_Border, UITheme::BorderDim());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::BeginChild("LogPanel", {0.0f, ImGui::GetContentRegionAvail().y},
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding |
                          ImGuiChildFlags_NavFlattened,
                      ImGuiWindowFlags_NoScrollbar);

    const float header_height = 34.0f * s;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, UITheme::BgCardSub());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14.0f * s, 0.0f});
    ImGui::BeginChild("LogHeader", {0.0f, header_height}, ImGuiChildFlags_NavFlattened, ImGuiWindowFlags_NoScrollbar);
    const float header_width = ImGui::GetWindowWidth();
    {
        ScopedFont font(LauncherFonts::Small);
        ImGui::SetCursorPos({14.0f * s, (header_height - 20.0f * s) / 2.0f});
        ImGui::TextColored(UITheme::TextMuted(), "CONSOLE LOG");
    }
    const ImVec2 button{60.0f * s, 24.0f * s};
    const float button_y = (header_height - button.y) / 2.0f;
    {
        // The small font with a thin frame, so the label fits the 24-unit
        // button instead of being cut at its bottom edge.
        ScopedFont font(LauncherFonts::Small);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f * s, 2.0f * s});
        ImGui::SetCursorPos({header_width - 2.0f * button.x - 8.0f * s - 14.0f * s, button_y});
        // The lines as the runtime wrote them, without the view's breaks.
        if (ImGui::Button("Copy", button) && !flat_log_text_.empty()) ImGui::SetClipboardText(ConsoleCopyText().c_str());
        play_rects_.copy = ToRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::SetCursorPos({header_width - button.x - 14.0f * s, button_y});
        if (ImGui::Button("Clear", button)) ClearConsole();
        play_rects_.clear = ToRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    // The text view follows the header without a gap.
    ImGui::SetCursorPosY(header_height);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    {
        ScopedFont font(LauncherFonts::Small);
        // Long lines are broken at the view's width (less its padding and
        // scroll bar), so that nothing runs out of sight at the right.
        const float wrap = std::max(50.0f * s, ImGui::GetContentRegionAvail().x - 2.0f * 14.0f -
                                                   ImGui::GetStyle().ScrollbarSize - 2.0f * s);
        SyncConsoleText(wrap);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, UITheme::BgConsole());
        ImGui::PushStyleColor(ImGuiCol_Text, UITheme::TextPrimary());
        ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, IM_COL32(0, 120, 215, 200));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {14.0f, 8.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        // Read-only: the widget never writes into the text.
        ImGui::InputTextMultiline(kConsoleViewId, flat_log_text_.data(), flat_log_text_.size() + 1,
                                  {-FLT_MIN, -FLT_MIN}, ImGuiInputTextFlags_ReadOnly);
        const bool interacting = ImGui::IsItemActive();
        const int frame = ImGui::GetFrameCount();
        // The view as drawn in this frame. A window smaller than the page
        // leaves the panel no room for it: it is not drawn, and what it
        // held (its size, its place, whether it stood at its end) is kept
        // for the frame that draws it again.
        ImGuiWindow* view = ImGui::FindWindowByName(ConsoleViewWindowName().c_str());
        if (view != nullptr && view->LastFrameActive != frame) view = nullptr;
        console_view_drawn_ = view != nullptr;
        // A view that stood at its end stays there when its size changes (a
        // smaller one would otherwise show its first rows); one scrolled up
        // keeps its top row (kept above when the lines were broken anew).
        if (view != nullptr && console_view_width_ > 0.0f && console_at_end_ &&
            (view->Size.x != console_view_width_ || view->Size.y != console_view_height_)) {
            should_scroll_bottom_ = true;
            scroll_request_frame_ = frame;
        }
        if (auto_scroll_log_ && should_scroll_bottom_ && !interacting && view != nullptr) {
            // The view's scroll limit is the one of the text it held in the
            // frame before: the request is settled only by a later frame
            // that shows the end of the text it was made for.
            if (frame > scroll_request_frame_ && view->Scroll.y >= view->ScrollMax.y)
                should_scroll_bottom_ = false;
            else
                ImGui::SetScrollY(view, kScrollToEnd);
        } else if (console_place_target_ >= 0.0f && !interacting && view != nullptr) {
            // The same for the place: settled by a later frame that shows
            // it (or the nearest the text allows).
            if (frame > console_place_frame_ &&
                std::abs(view->Scroll.y - std::min(console_place_target_, view->ScrollMax.y)) < 0.5f)
                console_place_target_ = -1.0f;
            else
                ImGui::SetScrollY(view, console_place_target_);
        }
        if (view != nullptr) {
            console_view_width_ = view->Size.x;
            console_view_height_ = view->Size.y;
            console_at_end_ = should_scroll_bottom_ || (console_place_target_ < 0.0f && view->Scroll.y >= view->ScrollMax.y);
        }
        console_interacting_ = interacting;
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(3);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
}

}  // namespace ks
