// The program's window: one object per window, drawn with Dear ImGui. It reaches
// the engine through the framework's direct-access pointer and never waits for a
// worker.
#pragma once

#include "DistrhoUI.hpp"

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

private:
    SkerraPlugin* engine() const;
    void drawPrepPage(SkerraPlugin& engine);

    float hostScale_ = 1.0f;
    float uiScale_ = 1.0f;
    int page_ = kDazaPage;
    bool titleSet_ = false;
};

} // namespace DISTRHO
