#include "ui/SkerraUI.h"

#include "engine/SkerraPlugin.h"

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
