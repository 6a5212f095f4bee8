#include "support/EngineHost.h"

#include "src/DistrhoUIInternal.hpp"

#include "HeadlessImGui.h"
#include "ui/CardKit.h"
#include "ui/FrameClock.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/ScreenPixels.h"
#include "ui/WindowSizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

using Clock = std::chrono::steady_clock;

struct OpenWindow {
    explicit OpenWindow(void* engine, int frames = 40)
        : ui(nullptr, 0, 48000.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, engine)
    {
        ui.setWindowVisible(true);
        idle(frames);
    }

    void idle(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ui.plugin_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    long brightPixels() const
    {
        return sk::test::countBrightPixels(ui.getNativeWindowHandle(), ui.getWidth(), ui.getHeight());
    }

    sk::test::Screenshot shot()
    {
        sk::test::bringOnScreen(ui.getNativeWindowHandle());
        idle(6);
        return sk::test::grabWindow(ui.getNativeWindowHandle(), ui.getWidth(), ui.getHeight());
    }

    sk::test::DisplayConnection display; // made first, gone last
    DISTRHO::UIExporter ui;
};

// The palette the window draws with: the theme stored in the settings.
sk::Palette currentPalette()
{
    const sk::ThemeChoice choice = sk::Theme::read();
    return sk::Palette::compute(choice.light, choice.softness());
}

sk::test::Rgb rgb(const ImVec4& c)
{
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

::testing::AssertionResult near(sk::test::Rgb got, sk::test::Rgb want, int tolerance)
{
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << got.r << ", " << got.g << ", " << got.b << ") vs wanted ("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

// The card body's colour at a height inside a card (its vertical gradient).
sk::test::Rgb cardBody(const sk::Palette& p, const sk::PageCard& card, float y)
{
    const float t = (y - card.y) / card.h;
    return rgb(sk::mix(sk::mix(p.panel, p.panelRaised, 0.3f), sk::mix(p.panel, p.bgDeep, 0.1f), t));
}

// Every frame one step long while a test runs, so that pictures are repeatable.
struct SteppedClock {
    explicit SteppedClock(double step) { sk::FrameClock::step(step); }
    ~SteppedClock() { sk::FrameClock::release(); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;
};

int px(float logical, float s) { return static_cast<int>(std::lround(logical * s)); }

// Checks of one picture of the page at a UI scale: background, card bodies and
// frames, accents by stage, and a title set in the body font.
void checkPage(const sk::test::Screenshot& shot, float s, int stage)
{
    const sk::Palette p = currentPalette();
    ASSERT_FALSE(shot.empty()) << "no picture";

    // Between the first two cards, clear of both shadows: the window background.
    EXPECT_TRUE(near(shot.at(px(334.0f, s), px(150.0f, s)), rgb(p.bgDeep), 2)) << "background";
    // Below the cards.
    EXPECT_TRUE(near(shot.at(px(480.0f, s), px(715.0f, s)), rgb(p.bgDeep), 2)) << "background under the cards";

    for (int c = 0; c < sk::kCardCount; ++c) {
        const sk::PageCard& card = sk::kPageCards[c];
        SCOPED_TRACE(card.id);
        // Inside, near the bottom right corner where no section draws yet.
        const float y = card.y + card.h - 14.0f;
        EXPECT_TRUE(near(shot.at(px(card.x + card.w - 24.0f, s), px(y, s)), cardBody(p, card, y), 3)) << "card body";
        // The top line shows the accent green only when the rule says so.
        const sk::test::Rgb top = shot.at(px(card.x + card.w * 0.5f, s), px(card.y + 1.5f, s));
        const bool green = top.g > top.r + 25 && top.g > top.b + 10;
        EXPECT_EQ(green, sk::cardAccentShown(c, stage, false))
            << "accent line (" << top.r << ", " << top.g << ", " << top.b << ")";
        // The frame's border just inside the left edge is lighter than the page.
        const sk::test::Rgb edge = shot.at(px(card.x, s), px(card.y + card.h * 0.5f, s));
        EXPECT_GT(edge.r + edge.g + edge.b, 3 * rgb(p.bgDeep).r + 30) << "border";
    }
}

// Where the first card's title ends in the picture, against where the body font
// (Barlow Medium at 15 px times the scale) ends it.
void checkTitleFont(const sk::test::Screenshot& shot, float s)
{
    float fontSize = 0.0f, titleWidth = 0.0f, wordmarkWidth = 0.0f;
    {
        sk::test::HeadlessImGui fonts(s);
        ImGui::NewFrame();
        fontSize = ImGui::GetFontSize();
        titleWidth = ImGui::CalcTextSize("LOAD A RAW VOCAL").x;
        ImGui::PushFont(fonts.fonts.display);
        wordmarkWidth = ImGui::CalcTextSize("ORVA").x;
        ImGui::PopFont();
        ImGui::EndFrame();
    }
    // The wordmark box fits "ORVA" in the display face (Anton) with 22 px to spare: its
    // red border ends there ("DAZA", also red, starts 10 px further on).
    const float boxRight = 16.0f * s + wordmarkWidth + 22.0f * s;
    int red = -1;
    const int row = px(28.0f, s);
    for (int x = px(16.0f, s); x < static_cast<int>(boxRight + 6.0f * s); ++x) {
        const sk::test::Rgb p = shot.at(x, row);
        if (p.r > p.g + 50 && p.r > p.b + 40)
            red = x;
    }
    EXPECT_NEAR(red, boxRight, 2.0f) << "wordmark box, display font " << 27.0f * s;
    const sk::PageCard& card = sk::kPageCards[sk::kCardLoad];
    const float left = card.x * s + 12.0f * s + fontSize + 8.0f * s;
    const float top = card.y * s + 10.0f * s;
    const int found = shot.rightmostDifferent(static_cast<int>(left), static_cast<int>(top),
                                              static_cast<int>((card.x + card.w - 14.0f) * s),
                                              static_cast<int>(top + fontSize),
                                              cardBody(currentPalette(), card, card.y + 18.0f), 70);
    EXPECT_NEAR(found, left + titleWidth, 2.5f) << "title end, font size " << fontSize;
}

TEST(Window, OpensAtTheBaseSize)
{
    sk::test::EngineHost host;
    OpenWindow window(host.exporter->getInstancePointer());
    EXPECT_EQ(window.ui.getWidth(), 960u);
    EXPECT_EQ(window.ui.getHeight(), 724u);
}

TEST(Window, ShowsTheUnreachableMessageOnlyWithoutAnEngine)
{
    const sk::Palette p = currentPalette();
    sk::test::Screenshot withEngine;
    {
        sk::test::EngineHost host;
        OpenWindow window(host.exporter->getInstancePointer());
        withEngine = window.shot();
    }
    OpenWindow orphan(nullptr);
    const sk::test::Screenshot withoutEngine = orphan.shot();
    ASSERT_FALSE(withEngine.empty()) << "no X display";
    ASSERT_FALSE(withoutEngine.empty());
    withoutEngine.save(sk::test::artifactPath("window", "unreachable.png"));

    // The message is a line of light text at the top; no card is drawn under it.
    const long message = withoutEngine.countBright(0, 0, 960, 40);
    RecordProperty("bright_message", std::to_string(message));
    EXPECT_GT(message, 200);
    EXPECT_EQ(withoutEngine.countBright(0, 40, 960, 724), 0);
    EXPECT_TRUE(near(withoutEngine.at(300, 200), rgb(p.bgDeep), 2));
    // With the engine the page is drawn instead.
    EXPECT_TRUE(near(withEngine.at(300, 200), cardBody(p, sk::kPageCards[sk::kCardLoad], 200.0f), 3));
}

TEST(Window, ClosingStopsThePreview)
{
    sk::test::EngineHost host;
    host.engine().prepJob.playing.store(1);
    { OpenWindow window(host.exporter->getInstancePointer()); }
    EXPECT_EQ(host.engine().prepJob.playing.load(), 0);
}

TEST(Window, SizeStepsFromTheEngine)
{
    const SteppedClock clock(0.05);
    const struct {
        float stored;
        const char* name;
        unsigned width, height;
        bool picture;
    } table[] = {
        {1.0f, "S", 816, 615, true}, {0.0f, "M", 960, 724, true}, {2.0f, "L", 1152, 869, true},
        {7.0f, "M-from-7", 960, 724, false}, {-1.0f, "M-from-minus-1", 960, 724, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        sk::test::EngineHost host;
        host.engine().editorValues[11].store(row.stored);
        OpenWindow window(host.exporter->getInstancePointer(), row.picture ? 25 : 8);
        EXPECT_EQ(window.ui.getWidth(), row.width);
        EXPECT_EQ(window.ui.getHeight(), row.height);
        if (!row.picture)
            continue;
        const sk::test::Screenshot shot = window.shot();
        shot.save(sk::test::artifactPath("window", std::string("step-") + row.name + ".png"));
        const float s = sk::WindowSizes::scale(sk::WindowSizes::fromStored(row.stored));
        checkPage(shot, s, 0);
        checkTitleFont(shot, s);
        // The stored step is the window's, not changed by opening it.
        EXPECT_EQ(host.engine().editorValues[11].load(), row.stored);
    }
}

TEST(Window, HostScaleChanges)
{
    sk::test::EngineHost host;
    host.engine().editorValues[11].store(1.0f); // S
    OpenWindow window(host.exporter->getInstancePointer(), 10);
    window.ui.notifyScaleFactorChanged(1.005);
    window.idle(10);
    EXPECT_EQ(window.ui.getWidth(), 816u);
    window.ui.notifyScaleFactorChanged(1.2); // S at 1.2: 1.02
    window.idle(20);
    EXPECT_EQ(window.ui.getWidth(), 979u);
    EXPECT_EQ(window.ui.getHeight(), 738u);
    const sk::test::Screenshot shot = window.shot();
    checkPage(shot, 1.02f, 0);
    checkTitleFont(shot, 1.02f);
}

TEST(Window, KeysItConsumes)
{
    using namespace DGL_NAMESPACE;
    sk::test::EngineHost host;
    OpenWindow window(host.exporter->getInstancePointer(), 5);
    const struct {
        const char* name;
        bool special;
        uint key;
        uint16_t mods;
        bool handled;
    } table[] = {
        {"F1", true, kKeyF1, 0, true},
        {"Ctrl+K", false, 'k', kModifierControl, true},
        {"Super+F", false, 'f', kModifierSuper, true},
        {"Ctrl+Z", false, 'z', kModifierControl, false},
        {"Ctrl+Y", false, 'y', kModifierControl, false},
        {"Ctrl+Shift+Z", false, 'z', kModifierControl | kModifierShift, false},
        {"Esc without a popup", false, kKeyEscape, 0, false},
        {"plain k", false, 'k', 0, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(window.ui.handlePluginKeyboardVST(true, row.special, row.key, 0, row.mods), row.handled) << row.name;
        window.ui.handlePluginKeyboardVST(false, row.special, row.key, 0, row.mods);
    }
}

TEST(Window, DrawsWhileTheWorkerIsBusy)
{
    sk::test::EngineHost host;
    sk::prep::Job& job = host.engine().prepJob;
    OpenWindow window(host.exporter->getInstancePointer(), 5);

    // A worker that publishes under the job's mutex in short turns and works without
    // it in between, as the real one does. It stays busy until the window has drawn
    // its frames and been pictured, so a window that waited for the work to end would
    // draw only once the worker gave up: that bound is counted in turns (each one at
    // least 3 ms long), far more than a loaded machine needs for the frames.
    constexpr int kPreparedAfterTurns = 100;
    constexpr int kGiveUpAfterTurns = 20000;
    std::atomic<bool> stop{false};
    std::atomic<bool> prepared{false};
    std::atomic<bool> gaveUp{false};
    std::thread worker([&] {
        for (int turn = 0; !stop.load(); ++turn) {
            if (turn == kGiveUpAfterTurns) {
                const std::lock_guard<std::mutex> lock(job.mutex);
                job.status.busy = 0;
                gaveUp.store(true);
                break;
            }
            const bool done = turn >= kPreparedAfterTurns;
            {
                const std::lock_guard<std::mutex> lock(job.mutex);
                job.status.busy = 1;
                job.status.stage = done ? sk::prep::kStagePrepared : sk::prep::kStagePreparing;
                job.status.generation = done ? 2 : 1;
            }
            prepared.store(done);
            job.progress.store(std::min(static_cast<float>(turn) / (2.0f * kPreparedAfterTurns), 1.0f));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    // How long a frame took is a figure of the machine's load as much as of the code;
    // it is kept with the results, not judged.
    double slowest = 0.0;
    int frames = 0;
    while ((!prepared.load() || frames < 40) && !gaveUp.load()) {
        const auto t0 = Clock::now();
        window.ui.plugin_idle();
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    window.idle(5);
    const sk::test::Screenshot shot = window.shot();
    const bool stillBusy = !gaveUp.load();
    stop.store(true);
    worker.join();

    RecordProperty("slowest_frame_ms", std::to_string(slowest * 1000.0));
    EXPECT_TRUE(stillBusy) << "the window drew its " << frames << " frames only once the worker gave up";
    // The worker is still busy, yet the page shows what it published: the cards of a
    // prepared take light up.
    checkPage(shot, 1.0f, sk::prep::kStagePrepared);
}

} // namespace

} // namespace ORVA_TEST_FILE
