// A Dear ImGui context without a window or GL: fonts built on the CPU, input fed by
// the test, one window filling the display. Drives widget logic frame by frame.
#pragma once

#include "ui/Theme.h"

#include <imgui.h>

#include <utility>

namespace sk::test {

class HeadlessImGui {
public:
    explicit HeadlessImGui(float uiScale = 1.0f)
        : previous_(ImGui::GetCurrentContext())
    {
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        fonts = Theme::loadFonts(*io.Fonts, uiScale);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui()
    {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame: the input as set, then the widget code inside a full-size window.
    template <class Draw>
    void frame(Draw&& draw, float deltaSeconds = 1.0f / 60.0f)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = deltaSeconds;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("test", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollWithMouse);
        std::forward<Draw>(draw)();
        ImGui::End();
        ImGui::EndFrame();
    }

    void mouse(float x, float y, bool down = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
    }
    void wheel(float steps) { ImGui::GetIO().MouseWheel = steps; }

    WindowFonts fonts;

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
};

} // namespace sk::test
