// The contents of the DAZA page's six cards. Each section reads the window's copy
// of the job's status and writes only through the job's requests and the preview
// player's atomics; what a card shows is decided in ui/CardText and ui/WaveLanes.

#include "ui/SkerraUI.h"

#include "engine/io/AudioFile.h"
#include "engine/SkerraPlugin.h"
#include "engine/io/WavWriter.h"
#include "prep/ReportText.h"
#include "ui/CardText.h"
#include "ui/Clipboard.h"
#include "ui/Knob.h"
#include "ui/KnobFace.h"
#include "ui/Palette.h"
#include "ui/WaveLanes.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace DISTRHO {

namespace {

// The cursor kind requested while a knob is hovered or dragged. It lies outside the CursorKind
// names.
constexpr int kCursorUpDown = 6;

const ImVec4& lineColour(sk::LineColour c)
{
    const sk::Palette& pal = sk::palette();
    // warn and good map to their palette colours; textDim, and any other value, gives textDim.
    return c == sk::LineColour::warn ? pal.warn : c == sk::LineColour::good ? pal.good : pal.textDim;
}

void colouredText(const ImVec4& colour, const std::string& text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// The line count of wrapped text is one more than its newlines, so "" counts as 1 and "a\nb" as 2.
int wrappedLines(const std::string& text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The small square close box of the LOAD and ALIGN cards; true on a click.
bool closeBox(const char* id, ImVec2 at, float side, float s)
{
    const sk::Palette& pal = sk::palette();
    ImGui::SetCursorScreenPos(at);
    // The invisible button takes the clicks and hover. The box and cross are drawn over its
    // rectangle afterwards: full strength when hovered, faded otherwise.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    list->AddRectFilled(a, b, sk::toU32(sk::withAlpha(pal.panelRaised, hovered ? 1.0f : 0.55f)), 4.0f * s);
    list->AddRect(a, b, sk::toU32(sk::withAlpha(pal.line, hovered ? 1.0f : 0.6f)), 4.0f * s, 0, 1.0f);
    // The cross runs corner to corner, inset 5.5 logical pixels, so it scales with the box.
    const float inset = 5.5f * s;
    const ImU32 cross = sk::toU32(hovered ? pal.text : pal.textDim);
    list->AddLine(ImVec2(a.x + inset, a.y + inset), ImVec2(b.x - inset, b.y - inset), cross, 1.5f * s);
    list->AddLine(ImVec2(a.x + inset, b.y - inset), ImVec2(b.x - inset, a.y + inset), cross, 1.5f * s);
    return clicked;
}

// Combo colours for the frame only: pushed before BeginCombo, popped right after it.
void pushComboFrame()
{
    const sk::Palette& pal = sk::palette();
    // Pushes one style var and three colours; popComboFrame must pop exactly these counts.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, pal.comboBorder);
    ImGui::PushStyleColor(ImGuiCol_Button, pal.comboButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, pal.comboButtonHover);
}

void popComboFrame()
{
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
}

} // namespace

// ---- 1: LOAD A RAW VOCAL ----

void SkerraUI::drawLoadMenu(SkerraPlugin& e)
{
    if (!ImGui::BeginPopup("##prepmenu"))
        return;
    // The clipboard is read once, when the menu appears, not every frame, since each X11
    // conversion may wait up to its timeout. The path stays in copiedPath_ while the menu is open.
    if (ImGui::IsWindowAppearing())
        copiedPath_ = sk::pasteAudioFilePath();
    if (!copiedPath_.empty()) {
        // The file name is elided to 300 logical pixels so a long name cannot widen the menu.
        const std::string item = "Load  " + sk::elideText(sk::fileNameOf(copiedPath_), 300.0f * uiScale_);
        if (ImGui::MenuItem(item.c_str()))
            e.prepJob.requestLoad(copiedPath_);
    } else {
        ImGui::MenuItem("Load the copied file", nullptr, false, false);
        colouredText(sk::palette().textDim, sk::kLoadCopyHelp);
    }
    // Called inside the popup so that the fade applies to the menu window being built.
    fadeInPopup();
    ImGui::EndPopup();
}

void SkerraUI::drawLoadSection(SkerraPlugin& e)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    drawSectionTitle("1", "LOAD A RAW VOCAL", nullptr);
    const float w = ImGui::GetContentRegionAvail().x;
    bool dragging = false;
    {
        // The drop state is shared with the file-drop handler under its mutex. Only the flag is
        // copied out while the lock is held.
        const std::lock_guard<std::mutex> lock(fileDrop_.state()->mutex);
        dragging = fileDrop_.state()->dragOver;
    }
    const bool busy = status_.busy != 0;
    const bool prepared = status_.prepared != 0;

    if (busy) {
        const std::string label = sk::loadProgressText(status_.stage, status_.progress);
        drawProgressBar(sk::loadProgressFraction(status_.progress), w, label.c_str(), pal.amber);
        // With cancel hidden, a dummy of the button's size keeps the card's height steady.
        if (!sk::loadShowsCancel(prepared, status_.stage))
            ImGui::Dummy(ImVec2(w, 24.0f * s));
        else if (sk::styledButton(kit_, "Cancel##prep", ImVec2(w, 24.0f * s), sk::kButtonQuiet, pal.accent))
            e.prepJob.requestReset();
    } else {
        const char* label = sk::loadButtonLabel(status_.stage, dragging);
        const bool enabled = !fileDialog_.running();
        // The big button is disabled while a file dialog runs, so a second dialog cannot be opened
        // over the first.
        if (sk::bigPageButton(kit_, "##prepload", label, w, 42.0f * s, enabled)) {
            pendingPurpose_ = sk::FileDialog::take;
            // pendingPurpose_ marks this dialog's answer as a take. The dialog starts in the
            // current take's folder, or with an empty folder when no take path is set.
            fileDialog_.open(0, getWindow().getNativeWindowHandle(), sk::folderOf(status_.takePath), std::string());
        }
        // Checked right after the button so that the hover test refers to it. A right-click opens
        // the paste menu.
        if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
            ImGui::OpenPopup("##prepmenu");
        // The tooltip is held back while a file is dragged over the window or while the menu is
        // open.
        if (!dragging && tipsOn_ && hoveredForTooltip() && !ImGui::IsPopupOpen("##prepmenu"))
            ImGui::SetTooltip("%s", sk::kLoadTooltip);
        // Called every frame; it returns at once while the popup is closed.
        drawLoadMenu(e);
    }
    ImGui::Dummy(ImVec2(0.0f, s));

    switch (sk::loadStatusCase(status_, ImGui::GetTime(), noteShownUntil_, fileDialog_.didNotOpen())) {
    case sk::LoadStatus::loadingName:
        colouredText(pal.textDim, sk::elideText(status_.loadingName, w));
        break;
    case sk::LoadStatus::error:
        colouredText(pal.warn, sk::wrapText(status_.error, w));
        break;
    case sk::LoadStatus::note: {
        std::string text;
        if (!status_.noteFileName.empty()) {
            text = sk::wrapText("Not loaded - \"" + sk::elideText(status_.noteFileName, 130.0f * s) +
                                    "\": " + status_.noteText,
                                w);
            // Four or more wrapped lines with the name would crowd the card, so the name is
            // dropped and the note rebuilt without it.
            if (wrappedLines(text) >= 4)
                text.clear();
        }
        if (text.empty())
            text = sk::wrapText("Not loaded - " + status_.noteText, w);
        colouredText(pal.warn, text);
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("Still loaded: %s\n(click to hide this note)", status_.fileName.c_str());
        // Clicking the note zeroes noteShownUntil_, so loadStatusCase stops choosing the note case
        // from the next frame on.
        if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            noteShownUntil_ = 0.0;
        break;
    }
    case sk::LoadStatus::file: {
        // The close box is a square one font height plus 2 logical pixels across, placed at the
        // right end of the name row.
        const float box = 2.0f * s + ImGui::GetFontSize();
        const ImVec2 row = ImGui::GetCursorScreenPos();
        // The name is elided to leave room for the box and an 8-pixel gap. The full name appears
        // as a tooltip only when it was shortened.
        const std::string shown = sk::elideText(status_.fileName, w - box - 8.0f * s);
        ImGui::TextUnformatted(shown.c_str());
        if (shown != status_.fileName && tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("%s", status_.fileName.c_str());
        if (!busy) {
            const ImVec2 next = ImGui::GetCursorScreenPos();
            // The box sits one logical pixel above the row. Afterwards the cursor is restored, so
            // the facts line follows the name instead of the box.
            if (closeBox("##prepclose", ImVec2(row.x + w - box, row.y - s), box, s))
                e.prepJob.requestReset();
            if (tipsOn_ && hoveredForTooltip())
                ImGui::SetTooltip("Unload this file (a saved WAV stays where it is)");
            ImGui::SetCursorScreenPos(next);
        }
        // A file window that did not open shows its hint in place of the file facts.
        if (fileDialog_.didNotOpen()) {
            colouredText(pal.warn, sk::wrapText(sk::kLoadNoFileWindow, w));
        } else if (status_.fileRate > 0.0) {
            colouredText(pal.textDim, sk::fileFactsText(status_.codec, status_.fileRate, status_.fileChannels,
                                                        status_.durationSeconds));
            // The stereo decision is shown only for a prepared take with two or more channels.
            if (prepared && status_.fileChannels >= 2)
                colouredText(pal.textDim, sk::prep::stereoDecisionText(status_.report));
        }
        break;
    }
    case sk::LoadStatus::didNotOpen:
        colouredText(pal.warn, sk::wrapText(sk::kLoadDidNotOpen, w));
        break;
    case sk::LoadStatus::hint:
        colouredText(pal.textDim, sk::wrapText(sk::kLoadHint, w));
        break;
    }
}

// ---- 2: HOW MUCH ----

float SkerraUI::smoothedKnobValue(float p)
{
    sk::AnimationMap& map = kit_.knobDisplayValues;
    // The cache is cleared whole once it passes 800 ids. Knobs cleared this way simply snap to
    // their value the next time they are seen.
    if (map.size() > sk::CardKit::kKnobValueLimit)
        map.clear();
    // Uses the last item's id, so this must be called right after the knob widget is submitted.
    const ImGuiID id = ImGui::GetItemID();
    const double now = ImGui::GetTime();
    const auto found = map.find(id);
    if (found == map.end()) {
        map.emplace(id, std::make_pair(p, now));
        return p;
    }
    auto& [value, seen] = found->second;
    // After a gap of more than 0.25 s, or while the knob is dragged, the shown value jumps to the
    // real one, so the face follows the pointer without lag.
    if (now - seen > 0.25 || ImGui::IsItemActive()) {
        value = p;
        seen = now;
        return p;
    }
    const float dt = std::clamp(ImGui::GetIO().DeltaTime, 0.0f, 0.1f);
    // An exponential approach with a time constant of 1/18.18, about 55 ms. At 60 fps (dt ≈
    // 0.0167) each frame covers about 26 % of the remaining distance. dt is clamped to 0.1 s so a
    // long frame cannot overshoot.
    const float v = value + (p - value) * (1.0f - std::exp(-18.181818f * dt));
    // Within 0.0004 of the target the value snaps to it, so the easing ends.
    value = std::fabs(p - v) < 0.0004f ? p : v;
    seen = now;
    return value;
}

bool SkerraUI::drawAmountKnob(const char* title, const char* tooltip, float& value, float x, float y, float reset)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushID(title);
    const float left = ImGui::GetCursorScreenPos().x;

    // The knob widget's own button and frame colours are made transparent, so only the face drawn
    // by drawKnobFace is visible.
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_Button, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
    // The widget gets 46 logical pixels divided by the font global scale. The 0.01 floor keeps the
    // division finite.
    const float size = 46.0f * s / std::max(ImGui::GetIO().FontGlobalScale, 0.01f);
    float edited = value;
    // The widget edits a copy, so value changes only when the widget reports a change. The range
    // is 0..150 %.
    bool changed = sk::knobFloat(title, edited, 0.0f, 150.0f, 0.68181818f, "%.0f%%", sk::kKnobWiperDot, size,
                                 sk::kKnobNoInput, 10);
    if (changed)
        value = edited;
    ImGui::PopStyleColor(4);

    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const float h = sk::hoverAnimation(kit_.buttonAnimations, ImGui::GetItemID(), hovered || held, 0.09f, 0.16f);
    const float bottom = ImGui::GetItemRectMax().y;
    // The face shows the value as a fraction of 150: 100 % draws at 0.667, and 150 % draws full.
    const float shown = smoothedKnobValue(std::clamp(value / 150.0f, 0.0f, 1.0f));
    // The centre is 23 logical pixels in from the left edge and up from the bottom, with radius
    // 23, so the face fills the 46-pixel knob square.
    sk::drawKnobFace(ImGui::GetWindowDrawList(), ImVec2(left + 23.0f * s, bottom - 23.0f * s), 23.0f * s, shown,
                     false, h, -1.0f, kit_.currentAccent, s);

    if (hovered) {
        // A double-click resets to this knob's own default and counts as a change.
        if (sk::resetOnDoubleClick(value, reset))
            changed = true;
        kit_.requestedCursor = kCursorUpDown;
        if (!held && tipsOn_ && pointerResting_)
            ImGui::SetTooltip("%s", tooltip);
    } else if (held) {
        kit_.requestedCursor = kCursorUpDown;
    }

    const std::string text = sk::knobValueText(value);
    const float tw = ImGui::CalcTextSize(text.c_str()).x;
    // The value text turns amber once it differs from the reset value by more than half a percent.
    const ImVec4& colour = std::fabs(value - reset) > 0.5f ? pal.amber : pal.textDim;
    ImGui::GetWindowDrawList()->AddText(ImVec2(left + 23.0f * s - tw * 0.5f, bottom + s), sk::toU32(colour),
                                        text.c_str());
    ImGui::PopID();
    return changed;
}

void SkerraUI::drawAmountSection(SkerraPlugin& e)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    drawSectionTitle("2", "HOW MUCH", "  (100 % = what ORVA recommends, double-click = reset)");
    const ImVec2 at = ImGui::GetCursorPos();
    // Static, so the table is built once. Each knob's reset value is its double-click default.
    static const struct {
        const char* title;
        const char* tooltip;
        float reset;
    } knobs[5] = {
        {"Clean-up",
         "Noise reduction (learned from the noise in the pauses), mains hum and steady whine,\nclicks between the "
         "phrases, quieter pauses.",
         100.0f},
        {"Level",
         "Evens out the volume: every phrase to the same level, lines that trail off,\nloud and quiet syllables. Also "
         "tames pops and the tallest peaks.",
         100.0f},
        {"De-ess", "Turns down harsh \"s\", \"sh\" and \"t\" sounds, measured against the voice around them.", 100.0f},
        {"De-mud",
         "Boom and mud: corrective EQ against a natural voice, and the low end\nand low mids eased back only where "
         "they build up.",
         100.0f},
        {"De-breath",
         "(2.1) The breaths between the phrases, found by their sound and place: down 8 dB at 100 %, 12 dB at 150 "
         "%\n(75 % is the 6 dB ORVA 2.0 applied). The words around them are never touched.",
         75.0f},
    };
    bool changed = false;
    // Knobs sit 80 logical pixels apart, starting 4 pixels in, so the fifth ends near 370; the
    // loudness group starts at 410.
    for (int k = 0; k < 5; ++k)
        changed |= drawAmountKnob(knobs[k].title, knobs[k].tooltip, amounts_[k], at.x + 4.0f * s + 80.0f * k * s,
                                  at.y + 4.0f * s, knobs[k].reset);

    ImGui::SetCursorPos(ImVec2(at.x + 410.0f * s, at.y + 4.0f * s));
    ImGui::BeginGroup();
    colouredText(pal.textDim, "Loudness of the result");
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 170.0f * s));
    // The combo shows the list entry within 0.5 LUFS of the target, or the standard entry when
    // none matches.
    const int shown = sk::loudnessChoiceFor(targetLufs_);
    pushComboFrame();
    const bool open = ImGui::BeginCombo("##preptarget", sk::kLoudnessList[shown].label);
    popComboFrame();
    if (open) {
        for (int i = 0; i < sk::kLoudnessChoices; ++i)
            if (ImGui::Selectable(sk::kLoudnessList[i].label, i == shown)) {
                // Picking an entry stores its exact loudness, so the entry shown afterwards is the
                // one picked.
                targetLufs_ = sk::kLoudnessList[i].lufs;
                changed = true;
            }
        fadeInPopup();
        ImGui::EndCombo();
    }
    ImGui::PushFont(fonts_.small != nullptr ? fonts_.small : ImGui::GetFont());
    colouredText(pal.textDim, sk::peakNoteText(targetLufs_));
    ImGui::PopFont();
    ImGui::EndGroup();

    if (changed)
        amountsPending_ = true;
    // Changes reach the job only once the left button is up. A knob drag therefore sends one
    // request when released, not one per frame.
    if (amountsPending_ && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        float values[6];
        sk::pageValuesFromAmounts(amounts_, targetLufs_, values);
        e.prepJob.applyPageSettings(values);
        amountsPending_ = false;
    }
}

// ---- 3: LISTEN ----

void SkerraUI::drawListenSection(SkerraPlugin& e)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    sk::prep::Job& job = e.prepJob;
    drawSectionTitle("3", "LISTEN",
                     "  top: the original at the same loudness, with the level ride ORVA applied (green) - bottom: "
                     "prepared");
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + w, p0.y + 128.0f * s);
    const double length = status_.durationSeconds;
    // entries is the smallest of the column count and both peak lists, so every index into the
    // peak lists stays in range.
    const int entries = std::min({shownResult_.columns, static_cast<int>(shownResult_.originalPeak.size()),
                                  static_cast<int>(shownResult_.preparedPeak.size())});
    const bool ready = status_.prepared != 0 && entries > 0 && length > 0.0;

    // The width is kept at least 1 because ImGui asserts on a zero-sized invisible button.
    ImGui::InvisibleButton("##prepwave", ImVec2(std::max(w, 1.0f), 128.0f * s));
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    ImDrawList* const list = ImGui::GetWindowDrawList();
    sk::fillVerticalGradient(list, p0, p1, sk::mix(pal.bgDeep, pal.shade, 0.35f), pal.bgDeep, 6.0f * s);
    list->AddRect(p0, p1, sk::toU32(sk::withAlpha(pal.line, 0.7f)), 6.0f * s, 0, 1.0f);
    // The line at 64 logical pixels splits the box: the original lane above, the prepared lane
    // below.
    list->AddLine(ImVec2(p0.x + 1.0f, p0.y + 64.0f * s), ImVec2(p1.x - 1.0f, p0.y + 64.0f * s),
                  sk::toU32(sk::withAlpha(pal.line, 0.55f)), 1.0f);

    if (ready) {
        // The 2-pixel inset clip keeps the wave columns and the ride line inside the rounded
        // frame.
        list->PushClipRect(ImVec2(p0.x + 2.0f, p0.y + 2.0f), ImVec2(p1.x - 2.0f, p1.y - 2.0f), true);
        const int columns = sk::WaveLanes::pixelColumns(w, s);
        const float xs = p0.x + 4.0f * s;
        // Lane centres are at 32 and 96 logical pixels, and the 28-pixel half-height leaves 4
        // pixels free at each lane's edges.
        const float yt = p0.y + 32.0f * s, yb = p0.y + 96.0f * s, half = 28.0f * s;
        list->AddLine(ImVec2(xs, yt), ImVec2(xs + columns, yt), sk::toU32(sk::withAlpha(pal.textDim, 0.22f)), 1.0f);
        list->AddLine(ImVec2(xs, yb), ImVec2(xs + columns, yb), sk::toU32(sk::withAlpha(pal.amber, 0.22f)), 1.0f);
        const ImU32 top = sk::toU32(sk::withAlpha(pal.textDim, 0.62f));
        const ImU32 bottom = sk::toU32(sk::withAlpha(pal.amber, 0.88f));
        // One screen pixel per column. Each column draws the peak of its range of entries,
        // mirrored around the lane centre; heights under half a pixel are skipped.
        for (int j = 0; j < columns; ++j) {
            const sk::WaveLanes::Range range = sk::WaveLanes::columnRange(j, columns, entries);
            const float x = xs + static_cast<float>(j);
            const float d0 = sk::WaveLanes::columnHeight(shownResult_.originalPeak, range, half);
            if (d0 >= 0.5f)
                list->AddRectFilled(ImVec2(x, yt - d0), ImVec2(x + 1.0f, yt + d0), top);
            const float d1 = sk::WaveLanes::columnHeight(shownResult_.preparedPeak, range, half);
            if (d1 >= 0.5f)
                list->AddRectFilled(ImVec2(x, yb - d1), ImVec2(x + 1.0f, yb + d1), bottom);
        }
        const int rideEntries = std::min(entries, static_cast<int>(shownResult_.rideDb.size()));
        if (rideEntries > 0) {
            // The ride line samples every second column and is drawn as offsets above the original
            // lane's centre.
            for (int k = 0; k < columns; k += 2) {
                const float r = sk::WaveLanes::rideValue(shownResult_.rideDb,
                                                         sk::WaveLanes::rideRange(k, columns, rideEntries));
                list->PathLineTo(ImVec2(xs + static_cast<float>(k), yt - sk::WaveLanes::rideOffset(r, s)));
            }
            if (list->_Path.Size >= 2) {
                // PathStroke clears the path, so the points are copied first and restored for the
                // second stroke. The result is a dark 2.6-pixel underlay, then the green 1.3-pixel
                // line.
                ImVector<ImVec2> points = list->_Path;
                list->PathStroke(IM_COL32(0, 0, 0, 128), 0, 2.6f * s);
                list->_Path = points;
                list->PathStroke(sk::toU32(sk::withAlpha(pal.good, 0.95f)), 0, 1.3f * s);
            } else {
                // Fewer than two points make no line. The path is cleared so it cannot carry into
                // a later path.
                list->PathClear();
            }
        }
        // The playhead is drawn while playing, and dimmer when stopped past the start. The dot
        // marks the lane being heard, the top lane for source 1.
        if (playing_ || playPosition_ > 0.0) {
            const float x = xs + sk::WaveLanes::playheadFraction(playPosition_, length) * static_cast<float>(columns);
            list->AddLine(ImVec2(x, p0.y + 3.0f), ImVec2(x, p1.y - 3.0f),
                          sk::toU32(sk::withAlpha(pal.text, playing_ ? 0.95f : 0.5f)), 1.5f * s);
            if (playing_)
                list->AddCircleFilled(ImVec2(x, playSource_ == 1 ? yt : yb), 3.5f * s, sk::toU32(pal.text), 12);
        }
        list->PopClipRect();
        ImFont* const small = fonts_.small != nullptr ? fonts_.small : ImGui::GetFont();
        list->AddText(small, small->FontSize, ImVec2(p0.x + 8.0f * s, p0.y + 4.0f * s), sk::toU32(pal.textDim),
                      "ORIGINAL");
        list->AddText(small, small->FontSize, ImVec2(p0.x + 8.0f * s, p0.y + 68.0f * s),
                      sk::toU32(sk::withAlpha(pal.amber, 0.85f)), "PREPARED");

        const ImGuiIO& io = ImGui::GetIO();
        // A click, or any horizontal movement while held, seeks. Audio that is playing seeks in
        // place; a stopped player starts from that time with replaySource's choice.
        if (held && (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || io.MouseDelta.x != 0.0f)) {
            const double t = sk::WaveLanes::seekTime(io.MousePos.x, xs, columns, length);
            if (playing_)
                job.seek(std::max(t, 0.0));
            else
                job.playFrom(sk::replaySource(playSource_), t);
        }
        if (hovered && !held && tipsOn_ && pointerResting_)
            ImGui::SetTooltip("Click anywhere to listen from there");
    } else {
        const char* message = sk::listenMessage(status_.busy != 0, status_.stage);
        const ImVec2 size = ImGui::CalcTextSize(message);
        // The message is centred on the lane divider, on a filled backdrop 10 logical pixels wider
        // than the text on each side.
        const float xc = (p0.x + p1.x) * 0.5f, yc = p0.y + 64.0f * s;
        list->AddRectFilled(ImVec2(xc - size.x * 0.5f - 10.0f * s, yc - size.y),
                            ImVec2(xc + size.x * 0.5f + 10.0f * s, yc + size.y),
                            sk::toU32(sk::mix(pal.bgDeep, pal.shade, 0.2f)), 4.0f * s);
        list->AddText(ImVec2(xc - size.x * 0.5f, yc - size.y * 0.5f), sk::toU32(pal.textDim), message);
        if (hovered)
            kit_.requestedCursor = sk::kCursorArrow;
    }

    ImGui::Dummy(ImVec2(0.0f, 2.0f * s));
    if (!ready)
        ImGui::BeginDisabled();
    const bool playingPrepared = playing_ && playSource_ != 1;
    const bool playingOriginal = playing_ && playSource_ == 1;
    // The text before ## changes with the play state, while the id after it stays fixed.
    if (sk::styledButton(kit_, playingPrepared ? "PLAYING PREPARED##pp" : "PLAY PREPARED##pp",
                         ImVec2(150.0f * s, 30.0f * s), playingPrepared ? sk::kButtonPrimaryLit : sk::kButtonPrimary,
                         pal.accent)) {
        // Source 0 is the prepared take and source 1 the original, the same numbering playSource_
        // uses.
        job.play(0);
    }
    ImGui::SameLine(0.0f, 8.0f * s);
    if (sk::styledButton(kit_, playingOriginal ? "PLAYING ORIGINAL##po" : "PLAY ORIGINAL##po",
                         ImVec2(150.0f * s, 30.0f * s), playingOriginal ? sk::kButtonGlow : sk::kButtonQuiet,
                         pal.warn)) {
        job.play(1);
    }
    if (tipsOn_ && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && pointerResting_)
        ImGui::SetTooltip("The untouched recording, played at the same loudness as the prepared one");
    ImGui::SameLine(0.0f, 8.0f * s);
    if (sk::styledButton(kit_, "STOP##ps", ImVec2(70.0f * s, 30.0f * s), sk::kButtonQuiet, pal.accent))
        job.stop();
    ImGui::SameLine(0.0f, 8.0f * s);
    if (sk::styledButton(kit_, "FROM START##pz", ImVec2(96.0f * s, 30.0f * s), sk::kButtonQuiet, pal.accent)) {
        if (playing_)
            job.seek(0.0);
        else
            job.playFrom(sk::replaySource(playSource_), 0.0);
    }
    if (ready) {
        ImGui::SameLine(0.0f, 14.0f * s);
        ImGui::AlignTextToFramePadding();
        const std::string at = sk::minutesText(playPosition_), total = sk::minutesText(length);
        ImGui::Text("%s / %s", at.c_str(), total.c_str());
        ImGui::SameLine(0.0f, 14.0f * s);
        // The sound warning replaces the speaker hint once playback has stalled for more than 0.8
        // s. A negative stall start means no stall is running.
        if (playing_ && stall_.start >= 0.0 && ImGui::GetTime() - stall_.start > 0.8) {
            ImGui::PushFont(fonts_.small != nullptr ? fonts_.small : ImGui::GetFont());
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, s));
            ImGui::BeginGroup();
            colouredText(pal.warn, "No sound? The sound output is not running.");
            colouredText(pal.warn, "Close ORVA Daza and open it again.");
            ImGui::EndGroup();
            ImGui::PopStyleVar();
            ImGui::PopFont();
        } else {
            ImGui::AlignTextToFramePadding();
            colouredText(pal.textDim, "Plays through your speakers or headphones.");
        }
    }
    if (!ready)
        ImGui::EndDisabled();
}

// ---- 4: WHAT IT DID ----

void SkerraUI::drawReportSection(SkerraPlugin&)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    drawSectionTitle("4", "WHAT IT DID", nullptr);
    if (status_.prepared == 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, pal.textDim);
        ImGui::TextWrapped("%s", sk::prep::kReportPlaceholder);
        ImGui::PopStyleColor();
        return;
    }
    const sk::prep::ReportText words = sk::prep::wordReport(status_.report);
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 2.0f * s));

    ImGui::BeginGroup();
    const float left = ImGui::GetCursorScreenPos().x;
    // Columns at fixed distances from the table's left edge (SameLine's offset would
    // count the group's indent twice).
    const auto cell = [&](float column, const ImVec4& colour, const std::string& text) {
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(left + column, ImGui::GetCursorScreenPos().y));
        colouredText(colour, text);
    };
    // An empty first cell starts the header row, so "before" and "after" can be placed beside it.
    ImGui::TextUnformatted("");
    cell(106.0f * s, pal.textDim, "before");
    cell(184.0f * s, pal.textDim, "after");
    for (const sk::prep::ReportText::Row& row : words.rows) {
        colouredText(pal.amber, row.label);
        cell(106.0f * s, pal.textDim, row.before);
        cell(184.0f * s, row.improved ? pal.good : pal.text, row.after);
    }
    ImGui::EndGroup();
    const float tableBottom = ImGui::GetCursorPosY();

    // The notes column starts 272 logical pixels right of the table (258 plus a 14 gap). It gets
    // the remaining width less 16, at least 1.
    const float column = std::max(w - 258.0f * s - 16.0f * s, 1.0f);
    ImGui::SetCursorPos(ImVec2(at.x + 258.0f * s + 14.0f * s, at.y));
    ImGui::PushFont(fonts_.small != nullptr ? fonts_.small : ImGui::GetFont());
    ImGui::BeginGroup();
    for (const std::string& note : words.notes)
        colouredText(pal.warn, sk::wrapText(note, column));
    for (const sk::prep::ReportText::Line& line : words.lines)
        drawReportLine(line.stage.c_str(), line.text, column);
    // An aligned take gets an extra Align line built from the lead's name and the largest shift.
    if (status_.aligned != 0)
        drawReportLine("Align", sk::prep::alignLineText(status_.leadFileName, status_.alignResult.maxShiftMs), column);
    ImGui::EndGroup();
    ImGui::PopFont();
    // The card scrolls over whichever column is longer.
    if (ImGui::GetCursorPosY() < tableBottom)
        ImGui::SetCursorPosY(tableBottom);
    ImGui::PopStyleVar();
}

void SkerraUI::drawReportLine(const char* name, const std::string& text, float column)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    const float x = ImGui::GetCursorScreenPos().x;
    colouredText(pal.amber, name);
    ImGui::SameLine();
    // The text starts 46 logical pixels right of the name and wraps in the remaining column width.
    ImGui::SetCursorScreenPos(ImVec2(x + 46.0f * s, ImGui::GetCursorScreenPos().y));
    colouredText(sk::mix(pal.text, pal.textDim, 0.25f), sk::wrapText(text, column - 46.0f * s));
    ImGui::Dummy(ImVec2(0.0f, 2.0f * s));
}

// ---- 5: ALIGN TO LEAD ----

void SkerraUI::drawAlignSection(SkerraPlugin& e)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 2.0f * s));
    drawSectionTitle("5", "ALIGN TO LEAD", "doubles, harmonies, ad-libs");
    const float w = ImGui::GetContentRegionAvail().x;
    const bool hasLead = status_.leadLoaded != 0;
    const bool reading = status_.leadLoading != 0;

    const ImVec2 buttonAt = ImGui::GetCursorScreenPos();
    const float buttonH = 24.0f * s;
    // The click opens the file dialog only when none is running and no lead is being read;
    // otherwise the click is ignored.
    if (sk::styledButton(kit_, sk::leadButtonLabel(reading, hasLead), ImVec2(118.0f * s, buttonH),
                         hasLead ? sk::kButtonQuiet : sk::kButtonPrimary, pal.accent) &&
        !fileDialog_.running() && !reading) {
        pendingPurpose_ = sk::FileDialog::lead;
        // The dialog starts in the lead's folder once a lead is loaded, otherwise in the take's
        // folder.
        fileDialog_.open(0, getWindow().getNativeWindowHandle(),
                         sk::folderOf(hasLead ? status_.leadPath : status_.takePath), std::string());
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        ImGui::OpenPopup("##leadmenu");
    if (tipsOn_ && hoveredForTooltip() && !ImGui::IsPopupOpen("##leadmenu"))
        ImGui::SetTooltip("%s", sk::kLeadTooltip);
    if (ImGui::BeginPopup("##leadmenu")) {
        // As in the load menu, the clipboard is read only when the menu appears.
        if (ImGui::IsWindowAppearing())
            copiedPath_ = sk::pasteAudioFilePath();
        if (!copiedPath_.empty()) {
            const std::string item = "Lead:  " + sk::elideText(sk::fileNameOf(copiedPath_), 300.0f * s);
            if (ImGui::MenuItem(item.c_str()))
                e.prepJob.requestLead(copiedPath_);
        } else {
            ImGui::MenuItem(sk::kLeadNothingCopied, nullptr, false, false);
        }
        fadeInPopup();
        ImGui::EndPopup();
    }

    const float f = ImGui::GetFontSize();
    const float box = 2.0f * s + f;
    ImGui::SameLine(0.0f, 8.0f * s);
    const ImVec2 textAt = ImGui::GetCursorScreenPos();
    if (hasLead) {
        // The text is centred vertically on the button row. With a 24-pixel button and an f-high
        // font, it sits (24s − f)/2 below the button's top.
        ImGui::SetCursorScreenPos(ImVec2(textAt.x, buttonAt.y + (buttonH - f) * 0.5f));
        // Elided to the width left after the 118-pixel button, both gaps and the close box.
        ImGui::TextUnformatted(sk::elideText(status_.leadFileName, w - 118.0f * s - 8.0f * s - 6.0f * s - box).c_str());
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("%s", status_.leadPath.c_str());
        ImGui::SameLine(0.0f, 6.0f * s);
        const ImVec2 boxAt(ImGui::GetCursorScreenPos().x, buttonAt.y + (buttonH - box) * 0.5f);
        // Clearing requests an empty lead path, and the click is ignored while a lead is being
        // read.
        if (closeBox("##leadclear", boxAt, box, s) && !reading)
            e.prepJob.requestLead(std::string());
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("No lead: takes are prepared as they are (the loaded one is done again)");
    } else {
        ImGui::SetCursorScreenPos(ImVec2(textAt.x, buttonAt.y + (buttonH - f) * 0.5f));
        colouredText(pal.textDim, sk::wrapText(reading ? "Reading the lead..." : "No lead: takes keep their timing.",
                                               w - 118.0f * s - 8.0f * s));
    }
    // The cursor returns to the card's left edge, below whichever is taller: the button or the
    // wrapped text.
    ImGui::SetCursorScreenPos(ImVec2(buttonAt.x, std::max(buttonAt.y + buttonH, ImGui::GetCursorScreenPos().y)));
    ImGui::Dummy(ImVec2(0.0f, 2.0f * s));

    const sk::StatusLine line = sk::alignStatusLine(status_);
    ImGui::PushFont(fonts_.small != nullptr ? fonts_.small : ImGui::GetFont());
    const std::string shown = sk::elideText(line.text, w);
    colouredText(lineColour(line.colour), shown);
    if (tipsOn_ && hoveredForTooltip()) {
        // The tooltip shows the aligned take's details when there are any. Otherwise it shows the
        // full line, and only when the line was elided.
        const std::string detail = sk::alignDetailText(status_, sk::wrapText(line.text, 420.0f * s));
        if (!detail.empty())
            ImGui::SetTooltip("%s", detail.c_str());
        else if (shown != line.text)
            ImGui::SetTooltip("%s", sk::wrapText(line.text, 420.0f * s).c_str());
    }
    ImGui::PopFont();
    ImGui::PopStyleVar();
}

// ---- 6: SAVE ----

void SkerraUI::drawSaveSection(SkerraPlugin& e)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f * s, 3.0f * s));
    drawSectionTitle("6", "SAVE", nullptr);
    const float w = ImGui::GetContentRegionAvail().x;
    const bool able = sk::canSave(status_);

    if (sk::bigPageButton(kit_, "##prepsave", status_.saving != 0 ? "SAVING..." : "SAVE MIX-READY WAV", w, 32.0f * s,
                          able)) {
        // The save goes next to the take with kSaveSuffix, in the chosen bit depth, and carries
        // the status generation it was requested from.
        e.prepJob.requestSave(sk::makeOutputPath(status_.takePath, sk::kSaveSuffix), dazaSaveBits_,
                              status_.generation);
    }
    // AllowWhenDisabled lets the tooltip explain why a disabled button cannot save.
    if (tipsOn_ && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && pointerResting_)
        ImGui::SetTooltip("%s", sk::saveTooltip(status_));

    const float half = (w - 8.0f * s) * 0.5f;
    if (!able)
        ImGui::BeginDisabled();
    if (sk::styledButton(kit_, "Save as...", ImVec2(half, 22.0f * s), sk::kButtonQuiet, pal.accent) &&
        !fileDialog_.running()) {
        // Opened with 1, not the 0 the load buttons pass, starting in the take's folder with the
        // default output name filled in.
        fileDialog_.open(1, getWindow().getNativeWindowHandle(), sk::folderOf(status_.takePath),
                         sk::fileNameOf(sk::makeOutputPath(status_.takePath, sk::kSaveSuffix)));
    }
    if (!able)
        ImGui::EndDisabled();
    ImGui::SameLine(0.0f, 8.0f * s);
    ImGui::SetNextItemWidth(half);
    pushComboFrame();
    const bool open = ImGui::BeginCombo("##prepbits", sk::saveBitsLabel(dazaSaveBits_));
    popComboFrame();
    if (open) {
        // The depths are offered in kSaveBitsList's order: 24, 32, then 16 bits.
        for (const std::int32_t bits : sk::kSaveBitsList)
            if (ImGui::Selectable(sk::saveBitsLabel(bits), bits == dazaSaveBits_))
                dazaSaveBits_ = bits;
        fadeInPopup();
        ImGui::EndCombo();
    }

    ImGui::PushFont(fonts_.small != nullptr ? fonts_.small : ImGui::GetFont());
    // A save error outranks the saved name, and the saved name outranks the hint.
    if (!status_.saveError.empty()) {
        colouredText(pal.warn, sk::wrapText(status_.saveError, w));
    } else if (!status_.savedPath.empty()) {
        colouredText(pal.good, sk::elideText("Saved: " + sk::fileNameOf(status_.savedPath), w));
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("%s", status_.savedPath.c_str());
    } else {
        colouredText(pal.textDim, sk::elideText(sk::kSaveHint, w));
    }
    ImGui::PopFont();
    ImGui::PopStyleVar();
}

} // namespace DISTRHO
