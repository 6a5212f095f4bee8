// The program's window: one object per window, drawn with Dear ImGui. It reaches
// the engine through the framework's direct-access pointer and never waits for a
// worker: each frame it copies what the DAZA job published and draws the page.
#pragma once

#include "DistrhoUI.hpp"

#include "prep/FileSnapshot.h"
#include "prep/ResultSnapshot.h"
#include "ui/CardKit.h"
#include "ui/FileDialog.h"
#include "ui/FileDrop.h"
#include "ui/FileIntake.h"
#include "ui/PlaybackStall.h"
#include "ui/SizeKeeper.h"
#include "ui/Theme.h"
#include "ui/WindowSizes.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace DISTRHO {

class SkerraPlugin;

class SkerraUI : public UI {
public:
    static constexpr int kBaseWidth = sk::WindowSizes::kBaseWidth;
    static constexpr int kBaseHeight = sk::WindowSizes::kBaseHeight;
    static constexpr int kDazaPage = 3;
    // Slots of the engine's editor values that the window keeps there.
    static constexpr std::size_t kLayoutSlot = 0;
    static constexpr std::size_t kSizeStepSlot = 11;
    static constexpr const char* kUnreachableText =
        "ORVA's engine is not reachable from this window. Close and reopen the plugin window.";

    SkerraUI();
    ~SkerraUI() override;

    SkerraUI(const SkerraUI&) = delete;
    SkerraUI& operator=(const SkerraUI&) = delete;

    void setWindowSizeStep(int step);

protected:
    void onDisplay() override;
    bool onKeyboard(const KeyboardEvent& ev) override;
    void onImGuiDisplay() override;
    double frameDeltaSeconds() override;
    void parameterChanged(uint32_t index, float value) override;
    void stateChanged(const char* key, const char* value) override;
    void uiIdle() override;
    void uiScaleFactorChanged(double scale) override;
    void uiFileBrowserSelected(const char* filename) override;

private:
    SkerraPlugin* engine() const;
    sk::WindowSizeStep stepInForce() const;
    void applyWindowSize();

    void loadFonts();
    void applyTheme(bool updateStyle);
    void applyStyleMetrics();

    // Frame road steps that reach the engine.
    void copyJobStatus(SkerraPlugin& engine);
    void updateNoteAndStallTimers();
    // Files coming in: dialog results, drops and pastes become the DAZA job's requests.
    void handleFileDialogResult(SkerraPlugin& engine);
    void takeDroppedAndPastedFiles(SkerraPlugin& engine);
    void applyCursor();

    void drawPrepPage(SkerraPlugin& engine);
    void updateRestingTimer();
    void drawHeader();
    void drawHeaderBand(ImDrawList* list, ImVec2 origin, float width, bool withArtwork);
    float fadeInFactor(const std::string& name);
    void drawStatusPill(ImDrawList* list, ImVec2 a, ImVec2 b, const char* text, ImVec2 textSize,
                        const ImVec4& colour, bool pulsing, bool lit);
    void drawMakerLogo(ImDrawList* list, ImVec2 centre, float size, bool turning);
    void drawThemeButton(float x, float y, float height);
    void drawThemePopup(ImVec2 position, ImVec2 pivot);
    void drawBanner();
    void loadEmblemTexture();
    void drawCards(SkerraPlugin& engine);
    using Section = void (SkerraUI::*)(SkerraPlugin&);
    void drawCard(SkerraPlugin& engine, int card, Section section, const ImVec4* accent, bool accentShown);
    void drawLoadSection(SkerraPlugin& engine);
    void drawAmountSection(SkerraPlugin& engine);
    void drawListenSection(SkerraPlugin& engine);
    void drawReportSection(SkerraPlugin& engine);
    void drawAlignSection(SkerraPlugin& engine);
    void drawSaveSection(SkerraPlugin& engine);
    // Card parts (ui/DazaCards.cpp).
    void drawLoadMenu(SkerraPlugin& engine);
    bool drawAmountKnob(const char* title, const char* tooltip, float& value, float x, float y, float reset);
    float smoothedKnobValue(float position);
    void drawReportLine(const char* name, const std::string& text, float column);

    void drawSectionTitle(const char* number, const char* title, const char* subtitle);
    void drawProgressBar(float fraction, float width, const char* label, const ImVec4& fill);
    void drawWindowSizeButton(const char* id, ImVec2 a, ImVec2 b);
    void keepWindowSize();
    void fadeInPopup();
    bool hoveredForTooltip() const;

    // Keyboard focus hand-over for text fields.
    bool textInputActive_ = false;
    bool keyboardGrabRequest_ = false;
    bool keyboardReleaseRequest_ = false;
    sk::SizeKeeper keeper_;
    // Double-click allowance.
    float baseDoubleClickTime_ = 0.3f;
    float smoothedFrameTime_ = 1.0f / 60.0f;
    std::map<std::string, std::pair<double, double>> fadeIns_;
    bool tipsOn_ = true;
    bool pointerResting_ = false;
    ImGuiID restedItem_ = 0;
    float restingTime_ = 0.0f;
    float hostScale_ = 1.0f;
    float uiScale_ = 1.0f;
    float fontScale_ = 1.0f;
    ImGuiContext* context_ = nullptr;
    std::uint8_t styleTheme_ = 0;
    std::int32_t styleSoftness_ = -1;
    std::int32_t page_ = kDazaPage;
    float cardOffsetX_ = 0.0f;
    bool fontsRebuild_ = false;
    sk::WindowFonts fonts_;
    unsigned int emblemTexture_ = 0;
    bool emblemTried_ = false;
    float logoAngle_ = 0.0f;
    std::int32_t appliedCursor_ = -1;
    sk::prep::FileSnapshot status_;
    bool playing_ = false;
    std::int32_t playSource_ = 0;
    double playPosition_ = 0.0;
    sk::prep::ResultSnapshot shownResult_;
    std::int32_t shownGeneration_ = -1;
    // HOW MUCH: clean-up, level, de-ess, de-mud, de-breath in percent; target LUFS.
    float amounts_[5] = {100.0f, 100.0f, 100.0f, 100.0f, 75.0f};
    float targetLufs_ = -18.0f;
    bool amountsPending_ = false;
    sk::PlaybackStall stall_;
    bool noteCounterSeen_ = false;
    std::int32_t noteCounter_ = 0;
    double noteShownUntil_ = 0.0;
    std::int32_t dazaSaveBits_ = 24;
    // The file the clipboard offered when a copied-file menu opened.
    std::string copiedPath_;
    sk::FileDialog fileDialog_;
    sk::FileDrop fileDrop_;
    sk::FileDialog::Kind pendingPurpose_ = sk::FileDialog::take;
    // What the window's own file browser is open for (it stands in when the desktop
    // has no file chooser); -1 when it is closed.
    std::int32_t browserPurpose_ = -1;
    // The clipboard read by the Ctrl+V key event, used by the same paste in the frame.
    bool pasteRead_ = false;
    sk::FileIntake pasted_;
    sk::CardKit kit_;
    double clockLastRead_ = -1.0;
    bool titleSet_ = false;
};

} // namespace DISTRHO
