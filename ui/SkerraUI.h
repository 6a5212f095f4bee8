// The program's window: one object per window, drawn with Dear ImGui. It reaches
// the engine through the framework's direct-access pointer and never waits for a
// worker.
#pragma once

#include "DistrhoUI.hpp"

#include "ui/FileDialog.h"
#include "ui/FileDrop.h"
#include "ui/FileIntake.h"

#include <cstdint>
#include <string>

namespace DISTRHO {

class SkerraPlugin;

class SkerraUI : public UI {
public:
    static constexpr int kBaseWidth = 960;
    static constexpr int kBaseHeight = 724;
    static constexpr int kDazaPage = 3;

    SkerraUI();
    ~SkerraUI() override;

    SkerraUI(const SkerraUI&) = delete;
    SkerraUI& operator=(const SkerraUI&) = delete;

protected:
    void onImGuiDisplay() override;
    void parameterChanged(uint32_t index, float value) override;
    void stateChanged(const char* key, const char* value) override;
    void uiIdle() override;
    bool onKeyboard(const KeyboardEvent& ev) override;
    void uiFileBrowserSelected(const char* filename) override;

private:
    SkerraPlugin* engine() const;
    void drawPrepPage(SkerraPlugin& engine);

    // Files coming in: dialog results, drops and pastes become the DAZA job's requests.
    void handleFileDialogResult(SkerraPlugin& engine);
    void takeDroppedAndPastedFiles(SkerraPlugin& engine);

    float hostScale_ = 1.0f;
    float uiScale_ = 1.0f;
    int page_ = kDazaPage;
    bool titleSet_ = false;

    sk::FileDialog fileDialog_;
    sk::FileDrop fileDrop_;
    sk::FileDialog::Kind pendingPurpose_ = sk::FileDialog::take;
    // What the window's own file browser is open for (it stands in when the desktop
    // has no file chooser); -1 when it is closed.
    std::int32_t browserPurpose_ = -1;
    std::int32_t dazaSaveBits_ = 24;
    std::int32_t shownGeneration_ = 0;
    // The clipboard read by the Ctrl+V key event, used by the same paste in the frame.
    bool pasteRead_ = false;
    sk::FileIntake pasted_;
};

} // namespace DISTRHO
