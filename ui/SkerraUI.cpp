#include "ui/SkerraUI.h"

#include "engine/SkerraPlugin.h"
#include "ui/Clipboard.h"

#include <cmath>

namespace DISTRHO {

SkerraUI::SkerraUI()
    : UI(0, 0, false)
{
    hostScale_ = static_cast<float>(getScaleFactor());
    uiScale_ = hostScale_;
    const auto width = static_cast<uint>(std::lround(kBaseWidth * uiScale_));
    const auto height = static_cast<uint>(std::lround(kBaseHeight * uiScale_));
    setGeometryConstraints(width, height, true, false, true);
    setSize(width, height);
    ImGui::SetCurrentContext(imguiContext());
    ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    page_ = kDazaPage;
}

SkerraUI::~SkerraUI()
{
    // The preview stops with the window.
    if (SkerraPlugin* const e = engine())
        e->prepJob.playing.exchange(0);
}

SkerraPlugin* SkerraUI::engine() const { return static_cast<SkerraPlugin*>(getPluginInstancePointer()); }

void SkerraUI::onImGuiDisplay()
{
    SkerraPlugin* const e = engine();

    if (e != nullptr) {
        {
            // The result generation the page shows; a save request carries it.
            std::lock_guard<std::mutex> lock(e->prepJob.mutex);
            shownGeneration_ = e->prepJob.status.generation;
        }
        handleFileDialogResult(*e);
        takeDroppedAndPastedFiles(*e);
    }

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(getWidth()), static_cast<float>(getHeight())));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("ORVA", nullptr, flags);
    if (e == nullptr) {
        ImGui::TextWrapped("ORVA' engine is not reachable from this window. Close and reopen the plugin window.");
        ImGui::End();
        return;
    }
    drawPrepPage(*e);
    ImGui::End();
}

void SkerraUI::handleFileDialogResult(SkerraPlugin& e)
{
    int mode = 0;
    std::string path;
    if (!fileDialog_.takeResult(mode, path))
        return;
    const sk::FileDialog::Kind purpose = pendingPurpose_;
    pendingPurpose_ = sk::FileDialog::take;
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
    sk::FileDialog::toRequest(mode, path, purpose, dazaSaveBits_, shownGeneration_, e.prepJob);
}

void SkerraUI::uiFileBrowserSelected(const char* filename)
{
    const std::int32_t purpose = browserPurpose_;
    browserPurpose_ = -1;
    SkerraPlugin* const e = engine();
    if (e == nullptr || filename == nullptr || purpose < 0)
        return;
    sk::FileDialog::toRequest(0, filename, static_cast<sk::FileDialog::Kind>(purpose), dazaSaveBits_,
                              shownGeneration_, e->prepJob);
}

void SkerraUI::takeDroppedAndPastedFiles(SkerraPlugin& e)
{
    fileDrop_.registerWindow(getWindow().getNativeWindowHandle());
    fileDrop_.pumpEvents();

    const sk::FileIntake dropped = sk::FileDrop::take(*fileDrop_.state());
    if (!dropped.path.empty()) {
        page_ = kDazaPage;
        e.prepJob.requestLoad(dropped.path);
    } else if (dropped.refused()) {
        sk::postRefusal(e.prepJob, dropped);
    }

    const ImGuiIO& io = ImGui::GetIO();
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
    pasteRead_ = false;
    pasted_ = sk::FileIntake {};
}

bool SkerraUI::onKeyboard(const KeyboardEvent& ev)
{
    UI::onKeyboard(ev);
    const bool wantsText = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
    if (ev.press && page_ == kDazaPage && (ev.mod & kModifierControl) != 0 && (ev.key == 'v' || ev.key == 'V') &&
        !wantsText) {
        pasted_ = sk::readClipboardFile();
        pasteRead_ = true;
        if (!pasted_.path.empty())
            return true;
    }
    return wantsText;
}

void SkerraUI::drawPrepPage(SkerraPlugin&)
{
    page_ = kDazaPage;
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
        getWindow().setTitle(DISTRHO_PLUGIN_BRAND ": " DISTRHO_PLUGIN_NAME);
    }
    repaint();
}

UI* createUI() { return new SkerraUI(); }

} // namespace DISTRHO
