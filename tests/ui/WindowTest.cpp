#include "support/EngineHost.h"

#include "src/DistrhoUIInternal.hpp"

#include "ui/ScreenPixels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

struct OpenWindow {
    explicit OpenWindow(void* engine)
        : ui(nullptr, 0, 48000.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, engine)
    {
        ui.setWindowVisible(true);
        for (int i = 0; i < 40; ++i) {
            ui.plugin_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    long brightPixels() const
    {
        return sk::test::countBrightPixels(ui.getNativeWindowHandle(), ui.getWidth(), ui.getHeight());
    }

    DISTRHO::UIExporter ui;
};

TEST(Window, OpensAtTheBaseSize)
{
    sk::test::EngineHost host;
    OpenWindow window(host.exporter->getInstancePointer());
    EXPECT_EQ(window.ui.getWidth(), 960u);
    EXPECT_EQ(window.ui.getHeight(), 724u);
}

TEST(Window, ShowsTheUnreachableMessageOnlyWithoutAnEngine)
{
    long withEngine = 0;
    {
        sk::test::EngineHost host;
        OpenWindow window(host.exporter->getInstancePointer());
        withEngine = window.brightPixels();
    }
    OpenWindow orphan(nullptr);
    const long withoutEngine = orphan.brightPixels();
    RecordProperty("bright_with_engine", std::to_string(withEngine));
    RecordProperty("bright_without_engine", std::to_string(withoutEngine));
    ASSERT_GE(withEngine, 0) << "no X display";
    // The page is still empty at this stage; the message is a line of light text.
    EXPECT_EQ(withEngine, 0);
    EXPECT_GT(withoutEngine, 200);
}

TEST(Window, ClosingStopsThePreview)
{
    sk::test::EngineHost host;
    host.engine().prepJob.playing.store(1);
    { OpenWindow window(host.exporter->getInstancePointer()); }
    EXPECT_EQ(host.engine().prepJob.playing.load(), 0);
}

} // namespace
