// A Dear ImGui surface over a DGL widget: one ImGui context per widget, the DGL
// events turned into ImGui input, the framework's clipboard, a 16 ms repaint timer
// and the OpenGL2 renderer. Subclasses draw in onImGuiDisplay between the new-frame
// and render steps.
#pragma once

#include "TopLevelWidget.hpp"
#include "Window.hpp"

#include "resources/Resources.h"

#include <imgui.h>
#include "backends/imgui_impl_opengl2.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

START_NAMESPACE_DGL

namespace imguiwidget {

// Monotonic seconds; kept out of line because this header is read after X11's
// macros in some of the framework's translation units.
double monotonicSeconds() noexcept;

// ImGui 1.86 takes keys as indices into KeysDown: printable keys keep their code,
// the framework's special keys (from 0xE000) follow after 256.
inline int keyIndex(uint key) noexcept
{
    if (key < 256)
        return static_cast<int>(key);
    if (key >= kKeyF1 && key <= kKeyPause)
        return 256 + static_cast<int>(key - kKeyF1);
    return -1;
}

inline void mapKeys(ImGuiIO& io) noexcept
{
    io.KeyMap[ImGuiKey_Tab] = '\t';
    io.KeyMap[ImGuiKey_LeftArrow] = keyIndex(kKeyLeft);
    io.KeyMap[ImGuiKey_RightArrow] = keyIndex(kKeyRight);
    io.KeyMap[ImGuiKey_UpArrow] = keyIndex(kKeyUp);
    io.KeyMap[ImGuiKey_DownArrow] = keyIndex(kKeyDown);
    io.KeyMap[ImGuiKey_PageUp] = keyIndex(kKeyPageUp);
    io.KeyMap[ImGuiKey_PageDown] = keyIndex(kKeyPageDown);
    io.KeyMap[ImGuiKey_Home] = keyIndex(kKeyHome);
    io.KeyMap[ImGuiKey_End] = keyIndex(kKeyEnd);
    io.KeyMap[ImGuiKey_Insert] = keyIndex(kKeyInsert);
    io.KeyMap[ImGuiKey_Delete] = kKeyDelete;
    io.KeyMap[ImGuiKey_Backspace] = kKeyBackspace;
    io.KeyMap[ImGuiKey_Space] = ' ';
    io.KeyMap[ImGuiKey_Enter] = '\r';
    io.KeyMap[ImGuiKey_Escape] = kKeyEscape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = '\n';
    io.KeyMap[ImGuiKey_A] = 'a';
    io.KeyMap[ImGuiKey_C] = 'c';
    io.KeyMap[ImGuiKey_V] = 'v';
    io.KeyMap[ImGuiKey_X] = 'x';
    io.KeyMap[ImGuiKey_Y] = 'y';
    io.KeyMap[ImGuiKey_Z] = 'z';
}

} // namespace imguiwidget

template <class BaseWidget>
class ImGuiWidget : public BaseWidget, public IdleCallback {
public:
    static constexpr uint kRepaintIntervalMs = 16;
    static constexpr float kDefaultFontSize = 15.0f;

    explicit ImGuiWidget(Window& window)
        : BaseWidget(window)
    {
        ImGuiContext* const previous = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);

        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendPlatformName = "orva-dgl";
        io.ClipboardUserData = this;
        io.GetClipboardTextFn = &ImGuiWidget::clipboardText;
        io.SetClipboardTextFn = &ImGuiWidget::setClipboardText;
        imguiwidget::mapKeys(io);

        const float scale = static_cast<float>(BaseWidget::getScaleFactor());
        ImGui::GetStyle().ScaleAllSizes(scale);
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(sk::resources::dejaVuSans),
                                       static_cast<int>(sk::resources::dejaVuSansSize),
                                       kDefaultFontSize * scale, &config);

        ImGui_ImplOpenGL2_Init();
        last_ = imguiwidget::monotonicSeconds();
        BaseWidget::addIdleCallback(this, kRepaintIntervalMs);

        ImGui::SetCurrentContext(previous != nullptr ? previous : context_);
    }

    ~ImGuiWidget() override
    {
        BaseWidget::removeIdleCallback(this);
        ImGui::SetCurrentContext(context_);
        ImGui_ImplOpenGL2_Shutdown();
        ImGui::DestroyContext(context_);
    }

    ImGuiWidget(const ImGuiWidget&) = delete;
    ImGuiWidget& operator=(const ImGuiWidget&) = delete;

    ImGuiContext* imguiContext() const noexcept { return context_; }

    // The font atlas changed: its texture is uploaded again at the next frame.
    void fontsChanged()
    {
        ImGuiContext* const previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        ImGui_ImplOpenGL2_DestroyFontsTexture();
        ImGui::SetCurrentContext(previous);
    }

protected:
    // Draws one frame; called with this widget's context current.
    virtual void onImGuiDisplay() = 0;

    // Seconds since the previous frame; overridable so that tests can drive time.
    virtual double frameDeltaSeconds()
    {
        const double now = imguiwidget::monotonicSeconds();
        const double delta = now - last_;
        last_ = now;
        return delta;
    }

    void onDisplay() override
    {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(BaseWidget::getWidth()), static_cast<float>(BaseWidget::getHeight()));
        io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        const double delta = frameDeltaSeconds();
        io.DeltaTime = delta > 1e-6 ? static_cast<float>(delta) : 1e-6f;

        takePointerEvents(io);

        ImGui_ImplOpenGL2_NewFrame();
        ImGui::NewFrame();
        onImGuiDisplay();
        ImGui::Render();
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    }

    bool onKeyboard(const Widget::KeyboardEvent& ev) override
    {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        setModifiers(io, ev.mod);
        switch (ev.key) {
        case kKeyShiftL: case kKeyShiftR: io.KeyShift = ev.press; break;
        case kKeyControlL: case kKeyControlR: io.KeyCtrl = ev.press; break;
        case kKeyAltL: case kKeyAltR: io.KeyAlt = ev.press; break;
        case kKeySuperL: case kKeySuperR: io.KeySuper = ev.press; break;
        default: break;
        }
        const uint key = (ev.key >= 'A' && ev.key <= 'Z') ? ev.key + ('a' - 'A') : ev.key;
        const int index = imguiwidget::keyIndex(key);
        if (index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)))
            io.KeysDown[index] = ev.press;
        return io.WantCaptureKeyboard;
    }

    bool onCharacterInput(const Widget::CharacterInputEvent& ev) override
    {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        // Control characters arrive for chords such as Ctrl+V; they are keys, not text.
        if (ev.character < 0x20 || ev.character == 0x7F)
            return false;
        io.AddInputCharactersUTF8(ev.string);
        return io.WantTextInput;
    }

    bool onMouse(const Widget::MouseEvent& ev) override
    {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        setModifiers(io, ev.mod);
        int button = -1;
        switch (ev.button) {
        case kMouseButtonLeft: button = 0; break;
        case kMouseButtonRight: button = 1; break;
        case kMouseButtonMiddle: button = 2; break;
        default: break;
        }
        queuePointerEvent(ev.pos.getX(), ev.pos.getY(), button, ev.press);
        if (button < 0)
            return false;
        return io.WantCaptureMouse;
    }

    bool onMotion(const Widget::MotionEvent& ev) override
    {
        queuePointerEvent(ev.pos.getX(), ev.pos.getY(), -1, false);
        return false;
    }

    bool onScroll(const Widget::ScrollEvent& ev) override
    {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.MouseWheel += static_cast<float>(ev.delta.getY());
        io.MouseWheelH += static_cast<float>(ev.delta.getX());
        return io.WantCaptureMouse;
    }

    void idleCallback() override { BaseWidget::repaint(); }

private:
    static void setModifiers(ImGuiIO& io, uint mod) noexcept
    {
        io.KeyCtrl = (mod & kModifierControl) != 0;
        io.KeyShift = (mod & kModifierShift) != 0;
        io.KeyAlt = (mod & kModifierAlt) != 0;
        io.KeySuper = (mod & kModifierSuper) != 0;
    }

    static const char* clipboardText(void* userData)
    {
        auto* const self = static_cast<ImGuiWidget*>(userData);
        std::size_t size = 0;
        const void* const data = self->BaseWidget::getClipboard(size);
        self->clipboard_.assign(data != nullptr ? static_cast<const char*>(data) : "", data != nullptr ? size : 0);
        // The offer may carry its own terminator; ImGui wants the text without it.
        while (!self->clipboard_.empty() && self->clipboard_.back() == '\0')
            self->clipboard_.pop_back();
        return self->clipboard_.c_str();
    }

    static void setClipboardText(void* userData, const char* text)
    {
        auto* const self = static_cast<ImGuiWidget*>(userData);
        self->BaseWidget::setClipboard("text/plain", text, std::strlen(text) + 1);
    }

    // This ImGui reads the pointer's place and buttons once a frame. When a frame is
    // slow (a large window on a software renderer, a loaded machine), a press, its
    // release and the move away can all arrive before the next one; read as one state,
    // the press would be seen where the pointer went afterwards, or not at all. So the
    // pointer's events wait here and each frame takes them in order up to the second
    // change of one button, or up to a move after a button changed; the rest is left
    // for the next frame.
    struct PointerEvent {
        float x, y;
        int button; // -1: a move
        bool down;
    };

    void queuePointerEvent(double x, double y, int button, bool down)
    {
        const PointerEvent event{static_cast<float>(x), static_cast<float>(y), button, down};
        // Moves in a row only need their last place.
        if (button < 0 && !pointerEvents_.empty() && pointerEvents_.back().button < 0)
            pointerEvents_.back() = event;
        else
            pointerEvents_.push_back(event);
    }

    void takePointerEvents(ImGuiIO& io)
    {
        unsigned changed = 0;
        std::size_t taken = 0;
        for (; taken < pointerEvents_.size(); ++taken) {
            const PointerEvent& e = pointerEvents_[taken];
            const bool moves = e.x != io.MousePos.x || e.y != io.MousePos.y;
            if (e.button < 0 ? changed != 0 : (changed & (1u << e.button)) != 0 || (changed != 0 && moves))
                break;
            io.MousePos = ImVec2(e.x, e.y);
            if (e.button >= 0) {
                io.MouseDown[e.button] = e.down;
                changed |= 1u << e.button;
            }
        }
        pointerEvents_.erase(pointerEvents_.begin(), pointerEvents_.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    ImGuiContext* context_ = nullptr;
    double last_ = 0.0;
    std::vector<PointerEvent> pointerEvents_;
    std::string clipboard_;
};

END_NAMESPACE_DGL
