/*
 * Runs the real program window over a test engine and reads its pixels back to check the header:
 * the status pill in both themes, the theme popup and its saved choice, the wordmark's size steps,
 * and clicks that arrive between frames. The fixture points the settings file at a fresh folder
 * and resets the shared settings state before and after each test, so no test sees another's
 * choice. Clicks come from xdotool run on a side thread while the window keeps drawing, and
 * expected colours come from the same Palette the window uses.
 */
#include "support/EngineHost.h"

#include "src/DistrhoUIInternal.hpp"

#include "HeadlessImGui.h"
#include "engine/store/SettingsFile.h"
#include "ui/FrameClock.h"
#include "ui/Palette.h"
#include "ui/ScreenPixels.h"
#include "ui/StatusPill.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

// A window of the real program over the test's engine, with its own data folder so
// that the settings file is the test's own.
class HeaderWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, giving a private folder for this test's settings.
        char pattern[] = "/tmp/orva-ui-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir_ = pattern;
        // The earlier value is kept so TearDown can put it back.
        previousDataDir_ = std::getenv("ORVA_DATA_DIR") != nullptr ? std::getenv("ORVA_DATA_DIR") : "";
        setenv("ORVA_DATA_DIR", dataDir_.c_str(), 1);
        restartSettings();
        // The clock steps 0.08 on each frame, so animations reach the same state however fast
        // frames are drawn.
        sk::FrameClock::step(0.08);
    }

    void TearDown() override
    {
        sk::FrameClock::release();
        // The variable is restored before the settings reset below, so the next load reads from
        // the earlier folder.
        if (previousDataDir_.empty())
            unsetenv("ORVA_DATA_DIR");
        else
            setenv("ORVA_DATA_DIR", previousDataDir_.c_str(), 1);
        restartSettings();
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing.
        std::filesystem::remove_all(dataDir_, ignored);
    }

    // What a new run of the program starts with: the defaults, and the file read again.
    static void restartSettings()
    {
        // Cleared under the settings mutex; with loaded false the next read goes back to the file.
        const std::lock_guard<std::mutex> lock(sk::SettingsFile::mutex);
        sk::SettingsFile::values = sk::SettingsFile::Values{};
        sk::SettingsFile::loaded = false;
    }

    std::string settingsText() const
    {
        // An absent file reads as an empty string.
        std::ifstream in(dataDir_ + "/settings.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dataDir_;
    std::string previousDataDir_;
};

struct Window {
    // Only the rate and the engine pointer are passed; the other arguments are null or zero.
    explicit Window(void* engine)
        : ui(nullptr, 0, 48000.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, engine)
    {
        ui.setWindowVisible(true);
        // The window is shown and idled, moved onto the screen so its pixels can be grabbed, then
        // idled again to draw there.
        idle(24);
        sk::test::bringOnScreen(ui.getNativeWindowHandle());
        idle(4);
    }

    void idle(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ui.plugin_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }

    // Runs an xdotool command while the window keeps drawing, and a few frames more once
    // it is done: on a busy machine xdotool's start alone can outlast a fixed count of
    // frames drawn meanwhile, and the page would be read before the click was taken.
    void runWhileDrawing(const std::string& command)
    {
        // The clicker thread only sets done; the loop idles the window until then, capped at 5000
        // frames, and six more frames follow so the click's result is drawn.
        std::atomic<bool> done{false};
        std::thread clicker([command, &done] {
            (void)std::system(command.c_str());
            done.store(true);
        });
        for (int i = 0; i < 5000 && !done.load(); ++i)
            idle(1);
        clicker.join();
        idle(6);
    }

    // A press held over a few frames: this ImGui takes the button's state once a frame.
    void click(int x, int y)
    {
        // Holding 0.12 s between press and release spans several 12 ms frames, and the final move
        // to (480, 600) takes the pointer off the clicked control.
        const std::string command = "xdotool mousemove --window " + std::to_string(ui.getNativeWindowHandle()) + " " +
                                    std::to_string(x) + " " + std::to_string(y) +
                                    " mousedown 1 sleep 0.12 mouseup 1 mousemove --window " +
                                    std::to_string(ui.getNativeWindowHandle()) + " 480 600";
        runWhileDrawing(command);
    }

    // A click as quick as xdotool makes it: press and release in one go, usually
    // between two frames.
    void quickClick(int x, int y, int button)
    {
        const std::string command = "xdotool mousemove --window " + std::to_string(ui.getNativeWindowHandle()) + " " +
                                    std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button);
        runWhileDrawing(command);
    }

    // A click and the move away, all sent while the window draws no frame, as when one
    // frame takes long: the next frames find the press, the release and the move
    // waiting together.
    void clickBetweenFrames(int x, int y, int button, int awayX, int awayY)
    {
        const std::string window = std::to_string(ui.getNativeWindowHandle());
        const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                    std::to_string(y) + " click " + std::to_string(button) + " mousemove --window " +
                                    window + " " + std::to_string(awayX) + " " + std::to_string(awayY);
        // The whole command runs while the window idles no frame; after a 60 ms wait the next
        // eight frames find every event queued at once.
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        idle(8);
    }

    sk::test::Screenshot shot() const
    {
        return sk::test::grabWindow(ui.getNativeWindowHandle(), ui.getWidth(), ui.getHeight());
    }

    sk::test::DisplayConnection display; // made first, gone last
    DISTRHO::UIExporter ui;
};

sk::test::Rgb rgb(const ImVec4& c)
{
    // Each channel is clamped to 0..1, scaled to 255 and rounded, as a pixel of that colour reads
    // back.
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

::testing::AssertionResult near(sk::test::Rgb got, sk::test::Rgb want, int tolerance)
{
    // Every channel must lie within the tolerance of the wanted one; the failure message prints
    // both colours.
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << got.r << ", " << got.g << ", " << got.b << ") vs wanted ("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

// Measures text in the default font of a fresh headless ImGui, the width the pill's text is
// expected to take.
float bodyTextWidth(const char* text)
{
    sk::test::HeadlessImGui fonts(1.0f);
    ImGui::NewFrame();
    const float width = ImGui::CalcTextSize(text).x;
    ImGui::EndFrame();
    return width;
}

// The LIGHT button of the theme popup, which the window keeps inside itself.
constexpr int kThemeButtonX = 843, kThemeButtonY = 32;
// Coordinates at the 960-wide size, which the tests make sure of before clicking them; the LIGHT
// button exists only while the popup is open.
constexpr int kLightButtonX = 895, kLightButtonY = 91;

TEST_F(HeaderWindow, PillFollowsTheJobInBothThemes)
{
    sk::test::EngineHost host;
    sk::prep::Job& job = host.engine().prepJob;
    const struct {
        const char* name;
        int stage;
        bool busy, saving, playing;
        int source;
    } rows[] = {
        {"no-file", 0, false, false, false, 0},   {"loading", 1, true, false, false, 0},
        {"analysing", 2, true, false, false, 0},  {"preparing", 3, true, false, false, 0},
        {"prepared", 4, false, false, false, 0},  {"playing-prepared", 4, false, false, true, 0},
        {"playing-original", 4, false, false, true, 1}, {"cant-prepare", 5, false, false, false, 0},
        {"aligning", 6, true, false, false, 0},   {"saving", 4, false, true, false, 0},
    };
    // Each theme is chosen before its window opens, and the expected palette is computed from the
    // same stored choice and softness.
    for (const bool light : {false, true}) {
        sk::Theme::chooseTheme(light);
        const sk::ThemeChoice choice = sk::Theme::read();
        const sk::Palette palette = sk::Palette::compute(choice.light, choice.softness());
        Window window(host.exporter->getInstancePointer());
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (light ? " light" : " dark"));
            {
                // The stage and flags are set under the job's mutex; playing and source are
                // atomics and are stored outside it.
                const std::lock_guard<std::mutex> lock(job.mutex);
                job.status.stage = row.stage;
                job.status.busy = row.busy;
                job.status.saving = row.saving;
            }
            job.playing.store(row.playing ? 1 : 0);
            job.source.store(row.source);
            // Four frames let the window draw the new status before it is grabbed.
            window.idle(4);
            const sk::test::Screenshot shot = window.shot();
            ASSERT_FALSE(shot.empty());
            shot.save(sk::test::artifactPath("header", std::string(row.name) + (light ? "-light" : "-dark") + ".png"));

            const sk::StatusPill pill = sk::StatusPill::of(row.stage, row.busy, row.saving, row.playing, row.source);
            const float textWidth = bodyTextWidth(pill.text);
            // The pill ends at x = 944 and is 38 units wider than its text; for text 60 wide it
            // spans 846 to 944, the text starts at 872 and should end near 932.
            const float left = 944.0f - 38.0f - textWidth;
            const float right = 944.0f;
            const ImVec4 colour = palette.*pill.colour;
            // The fill is the panel colour mixed 18% toward the status colour, sampled 7 pixels
            // inside the right end on row 31.
            const sk::test::Rgb fill = rgb(sk::mix(palette.panel, colour, 0.18f));
            EXPECT_TRUE(near(shot.at(static_cast<int>(right) - 7, 31), fill, 3)) << "pill fill";
            // The rightmost pixel in rows 25 to 37 that differs from the fill by more than 40
            // marks where the text ends.
            const int textEnd = shot.rightmostDifferent(static_cast<int>(left + 26.0f), 25, static_cast<int>(right - 4.0f),
                                                        37, fill, 40);
            EXPECT_NEAR(textEnd, left + 26.0f + textWidth, 2.5f) << pill.text;
            // A pulsing dot changes from frame to frame, so only a steady lit dot is checked, 14
            // units right of the pill's left edge.
            if (pill.lit && !pill.pulsing) {
                EXPECT_TRUE(near(shot.at(static_cast<int>(left + 14.0f), 31), rgb(colour), 6)) << "dot";
            }
            // The page behind follows the theme.
            EXPECT_TRUE(near(shot.at(334, 150), rgb(palette.bgDeep), 2)) << "background";
        }
        const std::lock_guard<std::mutex> lock(job.mutex);
        // The status is reset before the next theme and playing after both, so the engine is left
        // idle.
        job.status = sk::prep::FileSnapshot{};
    }
    job.playing.store(0);
}

TEST_F(HeaderWindow, ThemeChoiceIsSavedSharedAndRestored)
{
    sk::test::EngineHost host;
    // Expected palettes: dark at softness 0 and light at 60, the values each theme resets to.
    const sk::Palette dark = sk::Palette::compute(false, 0);
    const sk::Palette light = sk::Palette::compute(true, 60);
    {
        Window first(host.exporter->getInstancePointer());
        Window second(host.exporter->getInstancePointer());
        // The second window lies over the lower part of the first only.
        sk::test::moveWindow(first.ui.getNativeWindowHandle(), 0, 0);
        sk::test::moveWindow(second.ui.getNativeWindowHandle(), 0, 300);
        first.idle(4);
        second.idle(4);
        // Opening the popup while the dark theme is already chosen leaves the page dark.
        first.click(kThemeButtonX, kThemeButtonY);
        const sk::test::Screenshot darkPopup = first.shot();
        darkPopup.save(sk::test::artifactPath("header", "theme-popup-dark.png"));
        EXPECT_TRUE(near(darkPopup.at(334, 150), rgb(dark.bgDeep), 2));
        // Picking DARK again changes nothing and writes no file.
        EXPECT_FALSE(std::filesystem::exists(dataDir_ + "/settings.txt"));

        // Choosing LIGHT in one window repaints the other once it idles and writes the choice into
        // the settings file, which must start with its header line.
        first.click(kLightButtonX, kLightButtonY);
        second.idle(5);
        const sk::test::Screenshot lightPopup = first.shot();
        lightPopup.save(sk::test::artifactPath("header", "theme-popup-light.png"));
        EXPECT_TRUE(near(lightPopup.at(334, 150), rgb(light.bgDeep), 2)) << "the window that chose";
        EXPECT_TRUE(near(second.shot().at(334, 150), rgb(light.bgDeep), 2)) << "the other window";
        EXPECT_NE(settingsText().find("colortheme=light\n"), std::string::npos) << settingsText();
        EXPECT_EQ(settingsText().rfind("ORVA settings 1\n", 0), 0u);
    }

    // A new run reads the choice back.
    restartSettings();
    {
        // With the state reset as at a new run, a new window reads the light choice back from the
        // file.
        Window again(host.exporter->getInstancePointer());
        EXPECT_TRUE(near(again.shot().at(334, 150), rgb(light.bgDeep), 2));
    }
}

TEST_F(HeaderWindow, WordmarkCyclesTheSizeSteps)
{
    sk::test::EngineHost host;
    // Slot 11 of editorValues holds the size step; it starts at 2.0, and the window opens 1152
    // wide.
    std::atomic<float>& stored = host.engine().editorValues[11];
    stored.store(2.0f); // L
    Window window(host.exporter->getInstancePointer());
    ASSERT_EQ(window.ui.getWidth(), 1152u);
    // Each click hits the wordmark where it is at the current size: (40, 28) at 960 wide, scaled
    // by 1.2 to (48, 34) at 1152 and by 1.4 to (56, 39) at 1344. A left click here goes from 2.0
    // to 3.0, and the right click below goes back to 0.0.
    window.quickClick(48, 34, 1); // the wordmark at 1.2
    EXPECT_EQ(stored.load(), 3.0f);
    EXPECT_EQ(window.ui.getWidth(), 1344u);
    EXPECT_EQ(window.ui.getHeight(), 1014u);
    window.quickClick(56, 39, 3); // right click at 1.4: back to M
    EXPECT_EQ(stored.load(), 0.0f);
    EXPECT_EQ(window.ui.getWidth(), 960u);
    window.quickClick(40, 28, 1);
    EXPECT_EQ(stored.load(), 2.0f) << "M to L";
    // A left click away from the wordmark leaves the step at 2.0.
    window.quickClick(300, 300, 1);
    EXPECT_EQ(stored.load(), 2.0f) << "a click elsewhere";
}

TEST_F(HeaderWindow, ClicksThatArriveBetweenTwoFramesKeepTheirPlace)
{
    sk::test::EngineHost host;
    std::atomic<float>& stored = host.engine().editorValues[11];
    Window window(host.exporter->getInstancePointer());
    // The pointer has left before the window draws again: the wordmark acts on the
    // press where it was made; the theme button, an ordinary button, on a release over it.
    const struct {
        const char* what;
        int x, y, button;
        float stepAfter;
    } rows[] = {
        {"wordmark, left: M to L", 40, 28, 1, 2.0f},
        {"wordmark at 1.2, right: back to M", 48, 34, 3, 0.0f},
        {"wordmark, left again: M to L", 40, 28, 1, 2.0f},
    };
    // Each row's click and move away are queued together; the step that follows shows the press
    // was taken where it was made.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        window.clickBetweenFrames(row.x, row.y, row.button, 300, 600);
        EXPECT_EQ(stored.load(), row.stepAfter);
    }
    // A right click at the 1.2 position brings the window back to 960 wide, where the theme
    // button's coordinates hold.
    window.clickBetweenFrames(48, 34, 3, 300, 600);
    ASSERT_EQ(window.ui.getWidth(), 960u);

    // The theme button acts on a release over it; only if this queued click opened the popup can
    // the LIGHT click that follows change the theme.
    window.clickBetweenFrames(kThemeButtonX, kThemeButtonY, 1, 300, 600);
    window.click(kLightButtonX, kLightButtonY);
    EXPECT_TRUE(sk::Theme::read().light) << "the theme popup did not open";
}

TEST_F(HeaderWindow, SoftnessIsStoredPerTheme)
{
    sk::Theme::chooseTheme(true);
    // Values are clamped to 0..100, and the file is written only when the second argument is true.
    sk::Theme::setSoftness(150, false);
    EXPECT_EQ(sk::Theme::read().lightSoftness, 100);
    EXPECT_EQ(settingsText().find("light_softness=100"), std::string::npos) << "written only on release";
    sk::Theme::setSoftness(35, true);
    EXPECT_NE(settingsText().find("light_softness=35\n"), std::string::npos);
    // Reset restores the current theme's default, 60 for light.
    sk::Theme::resetSoftness();
    EXPECT_EQ(sk::Theme::read().lightSoftness, 60);
    EXPECT_NE(settingsText().find("light_softness=60\n"), std::string::npos);

    sk::Theme::chooseTheme(false);
    // Softness belongs to the chosen theme: dark is clamped at 0, takes 40, and resets to 0 while
    // light stays at 60.
    sk::Theme::setSoftness(-20, true);
    EXPECT_EQ(sk::Theme::read().darkSoftness, 0);
    sk::Theme::setSoftness(40, true);
    EXPECT_EQ(sk::Theme::read().softness(), 40);
    sk::Theme::resetSoftness();
    EXPECT_EQ(sk::Theme::read().darkSoftness, 0);
    EXPECT_EQ(sk::Theme::read().lightSoftness, 60);
    EXPECT_NE(settingsText().find("colortheme=dark\n"), std::string::npos);
}

} // namespace

} // namespace ORVA_TEST_FILE
