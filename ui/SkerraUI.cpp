/*
 * Implements the plugin's editor on DISTRHO's ImGui UI. It sizes the window from the host scale
 * times the stored size step, and keeps palette, style and fonts in line with theme and scale.
 * Each frame it copies the engine's job status, handles dialog results, drops and pastes, then
 * draws one full-window page: header, cards, banner. Scale changes only set fontsRebuild_, which
 * onDisplay acts on before the base class draws. The engine may be null; a fixed message is then
 * drawn.
 */
#include "ui/SkerraUI.h"

#include "engine/SkerraPlugin.h"
#include "resources/Resources.h"
#include "ui/Clipboard.h"
#include "ui/EmblemTexture.h"
#include "ui/FrameClock.h"
#include "ui/HeaderArtwork.h"
#include "ui/Palette.h"
#include "ui/StatusPill.h"
#include "ui/ThemeIcon.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace DISTRHO {

namespace {

// X11 offers no double-click time of its own; ImGui's allowance starts here.
constexpr float kBaseDoubleClickSeconds = 0.3f;
// How long a note stays up after the status's noteCounter changes.
constexpr double kNoteSeconds = 9.0;
// Pointer movement per frame, x and y summed in pixels, above which the pointer counts as moving.
constexpr float kRestingMovement = 0.5f;
// The resting delay before a tooltip: a stationary pointer, then the short delay.
constexpr float kHoverStationaryDelay = 0.15f;
constexpr float kHoverDelayShort = 0.15f;

// True only for a path ending in ".aaxplugin". Only then does uiIdle focus the window and run the
// size keeper.
bool insideAaxBundle(const char* bundlePath)
{
    if (bundlePath == nullptr)
        return false;
    const std::size_t n = std::strlen(bundlePath);
    constexpr const char* kSuffix = ".aaxplugin";
    const std::size_t k = std::strlen(kSuffix);
    return n >= 10 && n >= k && std::strcmp(bundlePath + n - k, kSuffix) == 0;
}

} // namespace

SkerraUI::SkerraUI()
    : UI(0, 0, false)
{
    // The window's context must be current before any style, font or IO call below.
    ImGui::SetCurrentContext(imguiContext());

    hostScale_ = static_cast<float>(getScaleFactor());
    // Example: a host factor of 2 with a step scale of 1.25 gives 2.5. Fonts and kit_ follow it.
    uiScale_ = hostScale_ * sk::WindowSizes::scale(stepInForce());
    fontScale_ = uiScale_;
    kit_.scale = uiScale_;

    // Sizes are reset to defaults and scaled by uiScale_ only when it differs from the host
    // factor.
    if (std::fabs(uiScale_ - hostScale_) > 0.001f) {
        ImGui::GetStyle() = ImGuiStyle();
        ImGui::GetStyle().ScaleAllSizes(uiScale_);
    }
    applyWindowSize();

    // Kept so onDisplay can make this context current when it rebuilds fonts.
    context_ = ImGui::GetCurrentContext();
    loadFonts();
    // Palette first, then the metrics and colours written from it. applyTheme(false) never touches
    // the style.
    applyTheme(false);
    applyStyleMetrics();

    ImGuiIO& io = ImGui::GetIO();
    // ImGui's keyboard navigation is switched off.
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    baseDoubleClickTime_ = kBaseDoubleClickSeconds;
    io.MouseDoubleClickTime = baseDoubleClickTime_;
    page_ = kDazaPage;
}

SkerraUI::~SkerraUI()
{
    // The preview stops with the window.
    if (SkerraPlugin* const e = engine())
        e->prepJob.stop();
}

SkerraPlugin* SkerraUI::engine() const { return static_cast<SkerraPlugin*>(getPluginInstancePointer()); }

sk::WindowSizeStep SkerraUI::stepInForce() const
{
    SkerraPlugin* const e = engine();
    // Without an engine the M step is assumed.
    return e != nullptr ? sk::WindowSizes::fromStored(e->editorValues[kSizeStepSlot].load()) : sk::kStepM;
}

void SkerraUI::applyWindowSize()
{
    const sk::WindowSize size = sk::WindowSizes::sizeAt(uiScale_);
    // The wanted size becomes the minimum, with aspect kept and no automatic scaling; setSize then
    // asks for it.
    setGeometryConstraints(static_cast<uint>(size.width), static_cast<uint>(size.height), true, false, true);
    setSize(static_cast<uint>(size.width), static_cast<uint>(size.height));
}

// ---- theme, fonts and style ----

void SkerraUI::loadFonts()
{
    ImGuiIO& io = ImGui::GetIO();
    // Fonts are baked at uiScale_, so FontGlobalScale stays 1.
    fonts_ = sk::Theme::loadFonts(*io.Fonts, uiScale_);
    io.FontGlobalScale = 1.0f;
    fontScale_ = uiScale_;
    kit_.fontMedium = fonts_.medium;
}

void SkerraUI::applyTheme(bool updateStyle)
{
    const sk::ThemeChoice choice = sk::Theme::read();
    const int softness = choice.softness();
    sk::palette() = sk::Palette::compute(choice.light, softness);
    // The palette is recomputed on every call. The style is rewritten only when asked, and only if
    // the theme or softness differs from what it was last written with.
    if (updateStyle && (static_cast<std::uint8_t>(choice.light) != styleTheme_ || softness != styleSoftness_)) {
        applyStyleMetrics();
        // applyStyleMetrics records the theme itself; the softness is recorded here.
        styleSoftness_ = softness;
    }
}

void SkerraUI::applyStyleMetrics()
{
    ImGuiStyle& style = ImGui::GetStyle();
    // Records which theme the style colours now come from, for applyTheme's comparison.
    styleTheme_ = sk::palette().themeIsLight ? 1 : 0;
    sk::Theme::writeMetrics(style, uiScale_);
    sk::Theme::writeColours(style, sk::palette());
}

// ---- framework events ----

double SkerraUI::frameDeltaSeconds() { return sk::FrameClock::delta(clockLastRead_); }

void SkerraUI::onDisplay()
{
    applyTheme(false);
    // The rebuild asked for by a scale change runs here, before the base class draws. The previous
    // context is put back afterwards.
    if (fontsRebuild_ && context_ != nullptr) {
        fontsRebuild_ = false;
        ImGuiContext* const previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        // Reset to defaults before scaling, so repeated rebuilds do not multiply earlier scaling.
        ImGui::GetStyle() = ImGuiStyle();
        ImGui::GetStyle().ScaleAllSizes(uiScale_);
        applyStyleMetrics();
        loadFonts();
        fontsChanged();
        ImGui::SetCurrentContext(previous);
    }
    UI::onDisplay();
}

bool SkerraUI::onKeyboard(const KeyboardEvent& ev)
{
    // The base class feeds ImGui first, so io.WantTextInput below reflects the current focus.
    UI::onKeyboard(ev);
    ImGui::SetCurrentContext(imguiContext());
    const ImGuiIO& io = ImGui::GetIO();
    // Ctrl+V on the DAZA page outside a text field reads the clipboard here. The event counts as
    // consumed only when a file path came back; the read result goes to takeDroppedAndPastedFiles
    // either way.
    if (ev.press && page_ == kDazaPage && (ev.mod & kModifierControl) != 0 && (ev.key == 'v' || ev.key == 'V') &&
        !io.WantTextInput) {
        pasted_ = sk::readClipboardFile();
        pasteRead_ = true;
        if (!pasted_.path.empty())
            return true;
    }
    // With a text field focused every event is consumed. Otherwise releases are not.
    if (!ev.press || io.WantTextInput)
        return io.WantTextInput;

    const bool command = (ev.mod & (kModifierControl | kModifierSuper)) != 0;
    // Escape with a popup open, F1, and Ctrl or Super with F or K are reported consumed, and
    // repaint the window.
    const bool consumed = (ev.key == kKeyEscape && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) ||
                          ev.key == kKeyF1 ||
                          (command && (ev.key == 'f' || ev.key == 'F' || ev.key == 'k' || ev.key == 'K'));
    if (consumed) {
        repaint();
        return true;
    }
    return false;
}

void SkerraUI::parameterChanged(uint32_t, float) { repaint(); }

// Engine-only state keys never reach the window.
void SkerraUI::stateChanged(const char*, const char*) {}

void SkerraUI::uiIdle()
{
    // The host names the window after its audio client once the window exists; the
    // title carries the maker as well.
    if (!titleSet_) {
        titleSet_ = true;
        // Done once, on the first idle call.
        getWindow().setTitle(DISTRHO_PLUGIN_BRAND ": " DISTRHO_PLUGIN_NAME);
    }
    const bool aax = insideAaxBundle(getBundlePath());
    // A grab request only focuses the window in AAX hosts. Release requests are just cleared.
    if (keyboardGrabRequest_) {
        keyboardGrabRequest_ = false;
        if (aax)
            getWindow().focus();
    }
    if (keyboardReleaseRequest_)
        keyboardReleaseRequest_ = false;
    if (aax)
        keepWindowSize();
    // Each idle tick repaints, so animations and progress move without input.
    repaint();
}

// ---- window size steps ----

void SkerraUI::setWindowSizeStep(int step)
{
    // The keeper watches the new size afresh, unless it is busy restoring.
    keeper_.stepChosen();
    if (SkerraPlugin* const e = engine())
        e->editorValues[kSizeStepSlot].store(static_cast<float>(step));
    // Read back through stepInForce, so the stored value decides the scale.
    const float scale = hostScale_ * sk::WindowSizes::scale(stepInForce());
    // A change under 0.001 counts as none. The fonts stay, but the size is still applied.
    if (std::fabs(scale - uiScale_) > 0.001f) {
        uiScale_ = scale;
        kit_.scale = uiScale_;
        fontsRebuild_ = true;
    }
    applyWindowSize();
    repaint();
}

void SkerraUI::uiScaleFactorChanged(double scale)
{
    // Host scale changes too small to matter, as WindowSizes judges them, are ignored entirely.
    if (!sk::WindowSizes::hostScaleChanges(scale, hostScale_))
        return;
    hostScale_ = static_cast<float>(scale);
    const float next = hostScale_ * sk::WindowSizes::scale(stepInForce());
    // Here the rebuild threshold is 0.01, coarser than the 0.001 used for step changes.
    if (std::fabs(next - uiScale_) >= 0.01f) {
        uiScale_ = next;
        kit_.scale = uiScale_;
        fontsRebuild_ = true;
    }
    applyWindowSize();
    repaint();
}

void SkerraUI::keepWindowSize()
{
    const bool matches = sk::WindowSizes::matches(static_cast<int>(getWidth()), static_cast<int>(getHeight()),
                                                  sk::WindowSizes::sizeAt(uiScale_));
    // The keeper counts mismatching ticks and returns a restore once it gives up.
    const sk::SizeKeeper::Restore restore = keeper_.tick(matches, stepInForce(), uiScale_);
    if (!restore.wanted)
        return;
    // Busy brackets the restore, so a stepChosen during it leaves the keeper's state alone.
    keeper_.setBusy(true);
    if (SkerraPlugin* const e = engine()) {
        // The layout and step go back into the engine's slots, just as a user's choice would.
        e->editorValues[kLayoutSlot].store(static_cast<float>(restore.layout));
        e->editorValues[kSizeStepSlot].store(static_cast<float>(restore.step));
    }
    if (std::fabs(restore.scale - uiScale_) > 0.001f) {
        uiScale_ = restore.scale;
        kit_.scale = uiScale_;
        fontsRebuild_ = true;
    }
    applyWindowSize();
    repaint();
    keeper_.setBusy(false);
}

// A tooltip needs the item hovered and the pointer rested (see updateRestingTimer).
bool SkerraUI::hoveredForTooltip() const { return ImGui::IsItemHovered() && pointerResting_; }

void SkerraUI::drawWindowSizeButton(const char* id, ImVec2 a, ImVec2 b)
{
    ImGui::SetCursorScreenPos(a);
    // Both mouse buttons are registered so left and right clicks can be told apart below.
    ImGui::InvisibleButton(id, ImVec2(b.x - a.x, b.y - a.y),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    if (ImGui::IsItemHovered()) {
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip("Window size %s\nClick: S, M, L, XL in turn; right-click: M",
                              sk::WindowSizes::name(stepInForce()));
        kit_.requestedCursor = sk::kCursorHand;
    }
    // A left click moves to the next step; a right click returns to M.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
        setWindowSizeStep(sk::WindowSizes::next(stepInForce()));
    else if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
        setWindowSizeStep(sk::kStepM);
}

// ---- the frame road ----

void SkerraUI::onImGuiDisplay()
{
    ImGuiIO& io = ImGui::GetIO();

    // Text-input edges hand the keyboard focus over.
    if (io.WantTextInput != textInputActive_) {
        keyboardGrabRequest_ = io.WantTextInput;
        keyboardReleaseRequest_ = !io.WantTextInput;
        textInputActive_ = io.WantTextInput;
    }

    // Rewrites the style when the stored theme or softness differs from what the style was written
    // with.
    applyTheme(true);
    // Tries once. A failed decode or upload is not retried.
    loadEmblemTexture();

    // Frame time is clamped to 0.5 s and smoothed, 10 % new per frame. The double-click allowance
    // widens by twice the smoothed time: at about 0.033 s per frame it becomes 0.3 + 0.067 ≈ 0.37
    // s.
    const float frameTime = std::clamp(io.DeltaTime, 0.0f, 0.5f);
    smoothedFrameTime_ = 0.9f * smoothedFrameTime_ + 0.1f * frameTime;
    io.MouseDoubleClickTime = baseDoubleClickTime_ + 2.0f * smoothedFrameTime_;

    SkerraPlugin* const e = engine();
    if (e != nullptr) {
        // Status first: the timers read status_, and the stall check reads the copied player
        // state.
        copyJobStatus(*e);
        updateNoteAndStallTimers();
        handleFileDialogResult(*e);
        takeDroppedAndPastedFiles(*e);
    }

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(getWidth()), static_cast<float>(getHeight())));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // One borderless full-window ImGui window holds the whole page.
    ImGui::Begin("ORVA", nullptr, flags);
    if (e == nullptr) {
        // Without an engine only the fixed message shows; End must still be called.
        ImGui::TextWrapped("%s", kUnreachableText);
        ImGui::End();
        return;
    }
    drawPrepPage(*e);
    ImGui::End();
    applyCursor();
}

void SkerraUI::copyJobStatus(SkerraPlugin& e)
{
    const sk::prep::Job& job = e.prepJob;
    // Copied once per frame; drawing reads these copies, not the job.
    status_ = job.statusWithProgress();
    const sk::prep::Job::PlayerView player = job.playerView();
    playing_ = player.playing;
    playSource_ = player.source;
    playPosition_ = player.position;
}

void SkerraUI::updateNoteAndStallTimers()
{
    const double now = ImGui::GetTime();
    // The first counter value is only recorded, so a note counted before the window opened does
    // not show.
    if (!noteCounterSeen_) {
        noteCounterSeen_ = true;
        noteCounter_ = status_.noteCounter;
    } else if (status_.noteCounter != noteCounter_) {
        noteCounter_ = status_.noteCounter;
        noteShownUntil_ = now + kNoteSeconds;
    }
    stall_.update(playing_, playPosition_, now);
}

// ---- file dialogs, drops and pastes ----

void SkerraUI::handleFileDialogResult(SkerraPlugin& e)
{
    int mode = 0;
    std::string path;
    // Nothing to do until the dialog has a result.
    if (!fileDialog_.takeResult(mode, path))
        return;
    const sk::FileDialog::Kind purpose = pendingPurpose_;
    // Taken and reset, so each result uses the purpose set for it only once.
    pendingPurpose_ = sk::FileDialog::take;
    // An empty open result with no portal falls back to the framework's file browser. Its purpose
    // waits in browserPurpose_ until uiFileBrowserSelected.
    if (path.empty() && mode == 0 && fileDialog_.lastHadNoPortal()) {
        // No desktop file chooser: the framework's own browser picks the file to open.
        FileBrowserOptions options;
        options.title = "Load a raw vocal recording";
        if (openFileBrowser(options)) {
            browserPurpose_ = purpose;
            fileDialog_.setDidNotOpen(false);
        }
        return;
    }
    // Every other result, including cancels and saves, goes to toRequest with its mode and path.
    sk::FileDialog::toRequest(mode, path, purpose, dazaSaveBits_, shownGeneration_, e.prepJob);
}

void SkerraUI::uiFileBrowserSelected(const char* filename)
{
    const std::int32_t purpose = browserPurpose_;
    // Cleared before use, so a later selection without a new browser is ignored.
    browserPurpose_ = -1;
    SkerraPlugin* const e = engine();
    if (e == nullptr || filename == nullptr || purpose < 0)
        return;
    sk::FileDialog::toRequest(0, filename, static_cast<sk::FileDialog::Kind>(purpose), dazaSaveBits_,
                              shownGeneration_, e->prepJob);
}

void SkerraUI::takeDroppedAndPastedFiles(SkerraPlugin& e)
{
    // Registered each frame with the current native handle. Pumping delivers pending drop events
    // before take reads them.
    fileDrop_.registerWindow(getWindow().getNativeWindowHandle());
    fileDrop_.pumpEvents();

    const sk::FileIntake dropped = sk::FileDrop::take(*fileDrop_.state());
    if (!dropped.path.empty()) {
        // A dropped file switches to the DAZA page and loads. A refused drop posts its reason to
        // the job.
        page_ = kDazaPage;
        e.prepJob.requestLoad(dropped.path);
    } else if (dropped.refused()) {
        sk::postRefusal(e.prepJob, dropped);
    }

    const ImGuiIO& io = ImGui::GetIO();
    // Only a plain Ctrl counts; Ctrl with Shift, Alt or Super is left alone.
    const bool ctrlOnly = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
    const bool chord = page_ == kDazaPage && !io.WantTextInput && ctrlOnly &&
                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_V], false);
    // This ImGui keeps key state, not key events: a press and release that arrive
    // between two frames never show as pressed, so the key handler's paste counts too.
    if (chord || pasteRead_) {
        // One read of the clipboard per paste: the key event may already have made it.
        const sk::FileIntake pasted = pasteRead_ ? pasted_ : sk::readClipboardFile();
        if (!pasted.path.empty())
            e.prepJob.requestLoad(pasted.path);
        else if (pasted.refused())
            sk::postRefusal(e.prepJob, pasted);
    }
    // Cleared each frame, so a key-handler read is used at most once.
    pasteRead_ = false;
    pasted_ = sk::FileIntake {};
}

// ---- cursor ----

void SkerraUI::applyCursor()
{
    // A cursor a widget asked for this frame wins. Otherwise text fields get the caret, hovered or
    // active items the hand, and everything else the arrow.
    int cursor = kit_.requestedCursor;
    if (cursor < 0) {
        if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput)
            cursor = sk::kCursorCaret;
        else if (ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive())
            cursor = sk::kCursorHand;
        else
            cursor = sk::kCursorArrow;
    }
    // Reset, so next frame's widgets must ask again.
    kit_.requestedCursor = -1;
    // The native cursor is set only when it changes.
    if (cursor != appliedCursor_) {
        appliedCursor_ = cursor;
        setCursor(static_cast<MouseCursor>(cursor));
    }
}

// ---- the DAZA page ----

void SkerraUI::drawPrepPage(SkerraPlugin& e)
{
    page_ = kDazaPage;
    updateRestingTimer();
    drawHeader();
    drawCards(e);
    drawBanner();
}

void SkerraUI::updateRestingTimer()
{
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiIO& io = ImGui::GetIO();
    const float movement = std::fabs(io.MouseDelta.x) + std::fabs(io.MouseDelta.y);
    // A change of hovered item, or movement over empty space, restarts the rest and clears
    // pointerResting_.
    const ImGuiID previous = g.HoveredIdPreviousFrame;
    if (previous != restedItem_ || (previous == 0 && movement > kRestingMovement)) {
        restedItem_ = previous;
        pointerResting_ = false;
        restingTime_ = 0.0f;
    }
    // Movement resets the count; stillness adds the frame time. After 0.15 + 0.15 = 0.3 s the
    // pointer rests. Moving within the same item restarts the count but keeps pointerResting_ once
    // set.
    restingTime_ = movement > kRestingMovement ? 0.0f : restingTime_ + io.DeltaTime;
    if (restingTime_ >= kHoverStationaryDelay + kHoverDelayShort)
        pointerResting_ = true;
}

// ---- header and banner ----

void SkerraUI::loadEmblemTexture()
{
    if (emblemTexture_ != 0 || emblemTried_)
        return;
    sk::RgbaPixels pixels;
    int size = 0;
    if (!sk::EmblemTexture::decodeSquare(sk::resources::emblemPng, sk::resources::emblemPngSize, pixels, size)) {
        emblemTried_ = true;
        return;
    }
    // The pixels move to the uploader; a zero id means the upload failed.
    emblemTexture_ = sk::uploadMipmappedTexture(std::move(pixels), size);
    if (emblemTexture_ == 0)
        emblemTried_ = true;
}

float SkerraUI::fadeInFactor(const std::string& name)
{
    const double now = ImGui::GetTime();
    // Past 200 names the map is cleared, which restarts every fade.
    if (fadeIns_.size() > 200)
        fadeIns_.clear();
    auto& [start, lastSeen] = fadeIns_[name];
    // A name unseen for over 0.5 s restarts its fade. At 0.625 per second the factor reaches 1
    // after 1.6 s.
    if (lastSeen == 0.0 || now - lastSeen > 0.5)
        start = now;
    lastSeen = now;
    return static_cast<float>(std::min((now - start) * 0.625, 1.0));
}

void SkerraUI::drawHeaderBand(ImDrawList* list, ImVec2 o, float w, bool withArtwork)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    // A 56·s band graded from 70 % to 40 % of the way from bgDeep to panel.
    sk::fillVerticalGradient(list, o, ImVec2(o.x + w, o.y + 56.0f * s), sk::mix(pal.bgDeep, pal.panel, 0.7f),
                             sk::mix(pal.bgDeep, pal.panel, 0.4f), 0.0f);
    // The lower edge fades in over the first sixth of the width and out over the last.
    const ImVec4 edge = sk::brighter(pal.line, 1.25f);
    const float width = std::max(w, 1.0f);
    const float styleAlpha = ImGui::GetStyle().Alpha;
    // Four stops make three quads of a 1-pixel line. Alpha is 6·min(t, 1 − t), capped at 1.
    const float stops[4] = {0.0f, 1.0f / 6.0f, 5.0f / 6.0f, 1.0f};
    const float y = o.y + 56.0f * s;
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    // 18 indices and 8 vertices, exactly what the loops below write.
    list->PrimReserve(18, 8);
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (const float t : stops) {
        const float alpha = std::min(1.0f, 6.0f * std::min(t, 1.0f - t)) * styleAlpha;
        const ImU32 col = sk::toU32(ImVec4(edge.x, edge.y, edge.z, alpha));
        list->PrimWriteVtx(ImVec2(o.x + t * width, y), uv, col);
        list->PrimWriteVtx(ImVec2(o.x + t * width, y + 1.0f), uv, col);
    }
    for (int i = 0; i < 3; ++i) {
        const auto a = static_cast<ImDrawIdx>(base + 2 * i);
        // Each quad joins stop i's vertices (a, a + 1) with stop i + 1's (a + 2, a + 3).
        const ImDrawIdx quad[6] = {a, static_cast<ImDrawIdx>(a + 2), static_cast<ImDrawIdx>(a + 3),
                                   a, static_cast<ImDrawIdx>(a + 3), static_cast<ImDrawIdx>(a + 1)};
        for (const ImDrawIdx index : quad)
            list->PrimWriteIdx(index);
    }
    if (withArtwork)
        sk::drawHeaderArtwork(list, ImVec2(o.x + 18.0f * s, o.y + 53.0f * s), 150.0f * s, 4.2f * s, sk::kMarkerRed,
                              "header", fadeInFactor("header"), true, s);
}

void SkerraUI::drawStatusPill(ImDrawList* list, ImVec2 a, ImVec2 b, const char* text, ImVec2 textSize,
                              const ImVec4& k, bool pulsing, bool lit)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    const float h = b.y - a.y;
    // Rounding of half the height makes both ends fully round.
    list->AddRectFilled(a, b, sk::toU32(sk::mix(pal.panel, k, 0.18f)), h * 0.5f);
    list->AddRect(a, b, sk::toU32(sk::withAlpha(k, 0.85f)), h * 0.5f, 0, s);
    const ImVec2 dot(a.x + 14.0f * s, a.y + h * 0.5f);
    // The dot's brightness for the lit and pulsing state at this time. The halo is drawn only when
    // lit.
    const float v = sk::StatusPill::dotStrength(lit, pulsing, ImGui::GetTime());
    if (lit)
        list->AddCircleFilled(dot, 6.5f * s, sk::toU32(ImVec4(k.x, k.y, k.z, 0.22f * v * k.w)), 20);
    list->AddCircleFilled(dot, 3.6f * s, sk::toU32(ImVec4(k.x, k.y, k.z, v * k.w)), 16);
    list->AddText(ImVec2(a.x + 26.0f * s, a.y + (h - textSize.y) * 0.5f), sk::toU32(sk::mix(k, pal.text, 0.12f)), text);
}

void SkerraUI::drawMakerLogo(ImDrawList* list, ImVec2 c, float size, bool turning)
{
    logoAngle_ = sk::turnEmblem(logoAngle_, ImGui::GetIO().DeltaTime, turning);
    const float half = size * 0.5f;
    const float ca = std::cos(logoAngle_), sa = std::sin(logoAngle_);
    // Rotates each corner offset by logoAngle_ around c.
    auto corner = [&](float x, float y) { return ImVec2(c.x + x * ca - y * sa, c.y + x * sa + y * ca); };
    // The texture id is widened to ImTextureID through uintptr_t. Alpha 140 draws the emblem
    // partly transparent.
    list->AddImageQuad(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(emblemTexture_)), corner(-half, -half),
                       corner(half, -half), corner(half, half), corner(-half, half), ImVec2(0, 0), ImVec2(1, 0),
                       ImVec2(1, 1), ImVec2(0, 1), IM_COL32(255, 255, 255, 140));
}

void SkerraUI::drawHeader()
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();

    drawHeaderBand(list, o, static_cast<float>(getWidth()), true);
    sk::drawHeaderArtwork(list, ImVec2(o.x + 18.0f * s, o.y + 53.0f * s), 150.0f * s, 4.2f * s, sk::kMarkerRed,
                          "header", fadeInFactor("header"), true, s);

    // The display font, else the headline font, else the current font.
    ImFont* const wordmarkFont = fonts_.display != nullptr ? fonts_.display : fonts_.headline;
    if (wordmarkFont != nullptr)
        ImGui::PushFont(wordmarkFont);
    const ImVec2 wordSize = ImGui::CalcTextSize("ORVA");
    const ImVec2 a(o.x + 16.0f * s, o.y + 12.0f * s);
    const ImVec2 b(a.x + wordSize.x + 22.0f * s, a.y + 32.0f * s);
    sk::drawWordmarkBox(list, a, b, ImVec2(a.x + 11.0f * s, a.y + 0.5f * (33.0f * s - wordSize.y)), "ORVA", s);
    const ImVec2 modeSize = ImGui::CalcTextSize("DAZA");
    list->AddText(ImVec2(b.x + 10.0f * s, a.y + 0.5f * (33.0f * s - modeSize.y)), sk::toU32(sk::kMarkerRed), "DAZA");
    if (wordmarkFont != nullptr)
        ImGui::PopFont();
    // The wordmark box is also the window size button, placed over the same rectangle.
    drawWindowSizeButton("orva", a, b);

    const float mottoX = (b.x + 10.0f * s + modeSize.x - o.x) + 14.0f * s;
    ImFont* const small = fonts_.small != nullptr ? fonts_.small : ImGui::GetFont();
    list->AddText(small, small->FontSize, ImVec2(o.x + mottoX, o.y + 17.0f * s), sk::toU32(pal.textDim),
                  "RAW VOCAL IN");
    list->AddText(small, small->FontSize, ImVec2(o.x + mottoX, o.y + 31.0f * s), sk::toU32(pal.textDim),
                  "MIX-READY WAV OUT");

    const sk::StatusPill pill = sk::StatusPill::of(status_.stage, status_.busy != 0, status_.saving != 0, playing_,
                                                   playSource_);
    const ImVec2 textSize = ImGui::CalcTextSize(pill.text);
    const float pillWidth = 38.0f * s + textSize.x;
    // The pill is right-aligned to x = 944·s. Its width is 38·s for dot and padding plus the text.
    // The theme button sits 32·s and the logo 100·s left of it.
    const ImVec2 pa(o.x + 944.0f * s - pillWidth, o.y + 18.0f * s);
    drawStatusPill(list, pa, ImVec2(pa.x + pillWidth, pa.y + 26.0f * s), pill.text, textSize, pal.*pill.colour,
                   pill.pulsing, pill.lit);

    drawThemeButton(944.0f * s - pillWidth - 32.0f * s, 19.0f * s, 26.0f * s);

    // The logo shows only once its texture has loaded. It turns while the job is busy or saving.
    if (emblemTexture_ != 0) {
        const float x = 944.0f * s - pillWidth - 100.0f * s;
        drawMakerLogo(list, ImVec2(o.x + x + 30.0f * s, o.y + 31.0f * s), 60.0f * s,
                      status_.saving != 0 || status_.busy != 0);
        ImGui::SetCursorScreenPos(ImVec2(o.x + x, o.y + s));
        ImGui::InvisibleButton("##logo", ImVec2(60.0f * s, 60.0f * s));
        if (tipsOn_ && hoveredForTooltip()) {
            ImGui::SetTooltip("Ostrevane");
            // The logo button does nothing when clicked, so the arrow replaces the hand while its
            // tip shows.
            kit_.requestedCursor = sk::kCursorArrow;
        }
    }
}

void SkerraUI::drawThemeButton(float x, float y, float h)
{
    const float s = uiScale_;
    const bool light = sk::palette().themeIsLight;
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f * s, 5.0f * s));
    // The button's label is empty; the icon is painted over its rectangle afterwards.
    const bool clicked = sk::styledButton(kit_, "##theme", ImVec2(26.0f * s, h), sk::kButtonQuiet, sk::palette().accent);
    ImGui::PopStyleVar();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const bool hovered = ImGui::IsItemHovered();
    sk::drawThemeIcon(ImGui::GetWindowDrawList(), ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), 6.0f * s, light,
                      hovered, s);
    if (tipsOn_ && hoveredForTooltip())
        ImGui::SetTooltip(light ? "Theme: LIGHT - click for DARK / LIGHT and the SOFTNESS slider\n(remembered on this "
                                  "computer)"
                                : "Theme: DARK - click for DARK / LIGHT and the SOFTNESS slider\n(remembered on this "
                                  "computer)");
    if (clicked)
        ImGui::OpenPopup("##themepop");
    // Called every frame; BeginPopup inside draws only while the popup is open.
    drawThemePopup(ImVec2(a.x, b.y + 4.0f * s), ImVec2(0.0f, 0.0f));
}

void SkerraUI::drawThemePopup(ImVec2 position, ImVec2 pivot)
{
    const float s = uiScale_;
    // Positioned only when the popup appears, just below the button.
    ImGui::SetNextWindowPos(position, ImGuiCond_Appearing, pivot);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f * s, 10.0f * s));
    if (ImGui::BeginPopup("##themepop")) {
        const sk::Palette& pal = sk::palette();
        const bool light = pal.themeIsLight;
        ImFont* const small = fonts_.small != nullptr ? fonts_.small : ImGui::GetFont();
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, pal.textDim);
        ImGui::TextUnformatted("THEME");
        ImGui::PopStyleColor();
        ImGui::PopFont();

        const struct {
            const char* label;
            const char* word;
            bool light;
        } choices[2] = {{"      DARK##tmd", "DARK", false}, {"      LIGHT##tml", "LIGHT", true}};
        const float blanks = ImGui::CalcTextSize("      ").x;
        for (int i = 0; i < 2; ++i) {
            if (i == 1)
                ImGui::SameLine(0.0f, 8.0f * s);
            const bool current = choices[i].light == light;
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f * s, 5.0f * s));
            const bool clicked = sk::styledButton(kit_, choices[i].label, ImVec2(100.0f * s, 26.0f * s),
                                                  current ? sk::kButtonPrimaryLit : sk::kButtonQuiet, pal.accent);
            ImGui::PopStyleVar();
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            const bool hovered = ImGui::IsItemHovered();
            // With the label centred, the word itself begins at (a.x + b.x + blanks − word)/2. The
            // icon goes 10·s left of that.
            const float iconX = (a.x + b.x + blanks - ImGui::CalcTextSize(choices[i].word).x) * 0.5f - 10.0f * s;
            ImDrawList* const list = ImGui::GetWindowDrawList();
            sk::drawThemeIcon(list, ImVec2(iconX, (a.y + b.y) * 0.5f), 5.5f * s, choices[i].light, current || hovered, s);
            if (current) {
                char name[32];
                // Each tab's underline fades in under its own name, built from its ImGui ID.
                std::snprintf(name, sizeof(name), "tab%u", static_cast<unsigned>(ImGui::GetItemID()));
                sk::drawHeaderArtwork(list, ImVec2(a.x + 7.0f * s, b.y - 3.2f * s),
                                      std::max(b.x - a.x - 14.0f * s, 10.0f * s), 2.4f * s, sk::kMarkerRed, name,
                                      fadeInFactor(name), false, s);
            }
            // Clicking the current theme does nothing. A new choice is stored, and palette and
            // style follow at once.
            if (clicked && !current) {
                sk::Theme::chooseTheme(choices[i].light);
                applyTheme(true);
            }
        }

        ImGui::Dummy(ImVec2(0.0f, 4.0f * s));
        // Read again after the buttons, so a theme switched this frame already shows in the texts
        // below.
        const sk::Palette& now = sk::palette();
        ImGui::PushFont(small);
        ImGui::PushStyleColor(ImGuiCol_Text, now.textDim);
        ImGui::TextUnformatted(now.themeIsLight ? "SOFTNESS  (white ... gray)" : "SOFTNESS  (black ... charcoal)");
        ImGui::PopStyleColor();
        ImGui::PopFont();

        const float frameHeight = ImGui::GetFrameHeight();
        // Read fresh from the stored choice each frame, so the slider always shows the stored
        // softness.
        int softness = sk::Theme::read().softness();
        ImGui::SetNextItemWidth(156.0f * s);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
        ImGui::PushStyleColor(ImGuiCol_Border, now.comboBorder);
        const bool changed = ImGui::SliderInt("##themesoft", &softness, 0, 100, "%d %%");
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        if (changed) {
            // Applied with false on each change, and once more with true when the edit ends.
            sk::Theme::setSoftness(softness, false);
            applyTheme(true);
        }
        if (ImGui::IsItemDeactivatedAfterEdit())
            sk::Theme::setSoftness(softness, true);
        if (tipsOn_ && hoveredForTooltip())
            ImGui::SetTooltip(now.themeIsLight ? "Softness of the LIGHT theme: to the right the white cards turn a "
                                                 "calmer light gray\n(Ctrl+click to type a value; remembered on this "
                                                 "computer)"
                                               : "Softness of the DARK theme: to the right the black and gray turn a "
                                                 "little lighter\n(Ctrl+click to type a value; remembered on this "
                                                 "computer)");

        ImGui::SameLine(0.0f, 8.0f * s);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f * s, 4.0f * s));
        // RESET takes the slider's frame height so the two line up.
        if (ImGui::Button("RESET##tsr", ImVec2(44.0f * s, frameHeight))) {
            sk::Theme::resetSoftness();
            applyTheme(true);
        }
        ImGui::PopStyleVar();
        if (tipsOn_ && hoveredForTooltip()) {
            if (sk::palette().themeIsLight)
                ImGui::SetTooltip("Back to the LIGHT theme's own softness (60 %%)");
            else
                ImGui::SetTooltip("Back to the DARK theme's own softness (0 %%)");
        }

        fadeInPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
}

void SkerraUI::drawBanner()
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    ImDrawList* const list = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos();
    list->AddLine(ImVec2(o.x + 16.0f * s, o.y + 694.0f * s), ImVec2(o.x + 944.0f * s, o.y + 694.0f * s),
                  sk::toU32(sk::withAlpha(pal.line, 0.7f)), 1.0f);
    ImFont* const small = fonts_.small != nullptr ? fonts_.small : ImGui::GetFont();
    const float size = small->FontSize;
    list->AddText(small, size, ImVec2(o.x + 18.0f * s, o.y + 701.0f * s), sk::toU32(pal.textDim),
                  "WAV, MP3, FLAC or AIFF in  -  a clean, even, mix-ready WAV out. The original is never changed.");
    const char* const version = "ORVA Daza 1.0.0";
    const float width = small->CalcTextSizeA(size, FLT_MAX, 0.0f, version).x;
    list->AddText(small, size, ImVec2(o.x + 942.0f * s - width, o.y + 701.0f * s),
                  sk::toU32(sk::withAlpha(pal.textDim, 0.8f)), version);
}

void SkerraUI::drawCards(SkerraPlugin& e)
{
    sk::prep::Job& job = e.prepJob;
    // While amounts are pending, the edited values are kept. Otherwise they are refreshed from the
    // job each frame as percentages: 0.35 becomes 35.
    if (!amountsPending_) {
        const sk::prep::PageSettings settings = job.pageSettings();
        amounts_[0] = settings.cleanUp * 100.0f;
        amounts_[1] = settings.level * 100.0f;
        amounts_[2] = settings.deEss * 100.0f;
        amounts_[3] = settings.deMud * 100.0f;
        amounts_[4] = settings.deBreath * 100.0f;
        targetLufs_ = settings.targetLufs;
    }
    // Copies the result only when the job's generation is newer than the one shown.
    job.copyResultIfNewer(shownGeneration_, shownResult_);

    const sk::Palette& pal = sk::palette();
    const bool hasLead = status_.leadLoaded != 0;
    // One member function per card, in kPageCards order; the count must equal kCardCount.
    const Section sections[sk::kCardCount] = {
        &SkerraUI::drawLoadSection,   &SkerraUI::drawAmountSection, &SkerraUI::drawListenSection,
        &SkerraUI::drawReportSection, &SkerraUI::drawAlignSection,  &SkerraUI::drawSaveSection,
    };
    for (int card = 0; card < sk::kCardCount; ++card)
        drawCard(e, card, sections[card], &pal.accent, sk::cardAccentShown(card, status_.stage, hasLead));
}

void SkerraUI::drawCard(SkerraPlugin& e, int card, Section section, const ImVec4* accent, bool accentShown)
{
    const sk::PageCard& c = sk::kPageCards[card];
    const float s = uiScale_;
    // Card positions are unscaled units, shifted by cardOffsetX_, then multiplied by the scale.
    ImGui::SetCursorPos(ImVec2((c.x + cardOffsetX_) * s, c.y * s));
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + c.w * s, p0.y + c.h * s);
    // Drawn on the parent before the child opens, so the frame lies under the card's content.
    sk::drawCardFrame(ImGui::GetWindowDrawList(), p0, p1, ImGui::GetStyle().ChildRounding, s, accent, accentShown);

    // The card's accent is set for its widgets and restored afterwards, so later cards start from
    // the previous one.
    const ImVec4 savedAccent = kit_.currentAccent;
    kit_.currentAccent = accent != nullptr ? *accent : sk::palette().textDim;
    // A transparent child background lets drawCardFrame's fill show through.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const ImGuiWindowFlags flags =
        c.scrolls ? ImGuiWindowFlags_None : (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::BeginChild(c.id, ImVec2(c.w * s, c.h * s), true, flags);
    (this->*section)(e);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    kit_.currentAccent = savedAccent;
}

// ---- kit pieces that use the window's state ----

void SkerraUI::drawSectionTitle(const char* number, const char* title, const char* subtitle)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    const float f = ImGui::GetFontSize();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* const list = ImGui::GetWindowDrawList();
    // A square badge 1.12 font heights wide, centred on the line's text box and tinted 30 % toward
    // the card's accent.
    const ImVec2 centre(at.x + f * 0.5f, at.y + f * 0.5f);
    const float half = 0.56f * f;
    const ImVec2 a(centre.x - half, centre.y - half), b(centre.x + half, centre.y + half);
    list->AddRectFilled(a, b, sk::toU32(sk::mix(pal.panelRaised, kit_.currentAccent, 0.3f)), 4.0f * s);
    list->AddRect(a, b, sk::toU32(sk::withAlpha(kit_.currentAccent, 0.6f)), 4.0f * s, 0, 1.0f);
    const ImVec2 numberSize = ImGui::CalcTextSize(number);
    list->AddText(ImVec2(centre.x - numberSize.x * 0.5f, centre.y - numberSize.y * 0.5f), sk::toU32(pal.text), number);
    // The rule under the title runs to the content region's right edge.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    list->AddLine(ImVec2(at.x, at.y + f + 4.0f * s), ImVec2(right, at.y + f + 4.0f * s),
                  sk::toU32(sk::withAlpha(pal.line, 0.55f)), 1.0f);

    // Reserves the badge's square, so the title text follows it on the same line.
    ImGui::Dummy(ImVec2(f, f));
    ImGui::SameLine(0.0f, 8.0f * s);
    ImGui::TextUnformatted(title);
    if (subtitle != nullptr) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, pal.textDim);
        ImGui::TextUnformatted(subtitle);
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0.0f, 2.0f * s));
}

void SkerraUI::drawProgressBar(float fraction, float width, const char* label, const ImVec4& fill)
{
    const sk::Palette& pal = sk::palette();
    const float s = uiScale_;
    const float h = 46.0f * s;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + width, a.y + h);
    ImDrawList* const list = ImGui::GetWindowDrawList();
    sk::fillVerticalGradient(list, a, b, sk::mix(pal.bgDeep, pal.shade, 0.35f), pal.bgDeep, 6.0f * s);
    list->AddRect(a, b, sk::toU32(sk::withAlpha(pal.line, 0.7f)), 6.0f * s, 0, 1.0f);

    // A fill width of zero or less skips the fill and its stripes.
    const float fillWidth = sk::progressFillWidth(fraction, width, s);
    if (fillWidth > 0.0f) {
        const float end = a.x + fillWidth;
        sk::fillVerticalGradient(list, a, ImVec2(end, b.y), sk::mix(pal.panelRaised, fill, 0.34f),
                                 sk::mix(pal.panelRaised, fill, 0.24f), 6.0f * s);
        list->AddRectFilled(ImVec2(end - 2.5f * s, a.y + 3.0f * s), ImVec2(end - 0.5f * s, b.y - 3.0f * s),
                            sk::toU32(sk::withAlpha(fill, 0.85f)), s);
        // Stripes are clipped to the filled part: slanted bands 18·s apart, moving 22·s per second
        // and wrapping every step.
        list->PushClipRect(a, ImVec2(end, b.y), true);
        const float step = 18.0f * s;
        const float travel = std::fmod(static_cast<float>(ImGui::GetTime()) * 22.0f * s, step);
        const ImU32 stripe = sk::toU32(ImVec4(1.0f, 1.0f, 1.0f, 0.045f));
        // Starting h to the left lets the slanted stripes enter at the edge without a gap.
        for (float x = a.x - h + travel; x < end; x += step)
            list->AddQuadFilled(ImVec2(x, b.y), ImVec2(x + 7.0f * s, b.y), ImVec2(x + h + 7.0f * s, a.y),
                                ImVec2(x + h, a.y), stripe);
        list->PopClipRect();
    }
    const ImVec2 size = ImGui::CalcTextSize(label);
    const ImVec2 at(a.x + (width - size.x) * 0.5f, a.y + (h - size.y) * 0.5f);
    // A dark copy 1 px down and right, drawn first, shadows the centred label.
    list->AddText(ImVec2(at.x + 1.0f, at.y + 1.0f), IM_COL32(0, 0, 0, 110), label);
    list->AddText(at, sk::toU32(pal.text), label);
    // Claims the bar's space in the layout, since all of it was drawn directly.
    ImGui::Dummy(ImVec2(width, h));
}

void SkerraUI::fadeInPopup() { sk::fadeInPopup(kit_.popupFadeIns); }

// The framework calls this to create the window.
UI* createUI() { return new SkerraUI(); }

} // namespace DISTRHO
