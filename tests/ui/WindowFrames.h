// Drawing a test window's frames and waiting on it. The window does not draw at every
// idle call: it draws when the expose it asked for comes back through the X server.
// So a test counts the frames actually drawn instead of idle calls and pauses.
#pragma once

#include "ui/FrameClock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace sk::test {

// Draws `count` frames of the window (a DISTRHO::UIExporter), each waited for; false
// when one does not come within 10 s (a window that is not shown draws none).
template <class Exporter>
bool drawFrames(Exporter& ui, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned long before = sk::FrameClock::framesDrawn();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            ui.plugin_idle();
            if (sk::FrameClock::framesDrawn() != before)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Keeps the window drawing until `done()` holds, at most `seconds`; whether it held.
// Short pauses between the frames leave the processor to what is waited for.
template <class Exporter, class Done>
bool drawUntil(Exporter& ui, Done&& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        drawFrames(ui, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs a shell command (xdotool's pointer and keys, usually) while the window keeps
// drawing, until the command has ended.
template <class Exporter>
void drawWhileRunning(Exporter& ui, const std::string& command)
{
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        (void)std::system(command.c_str());
        ended.store(true);
    });
    drawUntil(ui, [&] { return ended.load(); }, 60.0);
    runner.join();
}

} // namespace sk::test
