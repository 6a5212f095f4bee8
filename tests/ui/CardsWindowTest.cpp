// The six DAZA cards in the real window with the real job: a take made here goes
// through loading, analysis and preparation; the HOW MUCH knob, the LISTEN buttons
// and SAVE are driven with real mouse events; each card is pictured in its states.
#include "support/EngineHost.h"

#include "src/DistrhoUIInternal.hpp"

#include "HeadlessImGui.h"
#include "engine/io/WavWriter.h"
#include "prep/ReportText.h"
#include "prep/TakeFixtures.h"
#include "ui/CardKit.h"
#include "ui/CardText.h"
#include "ui/ClipboardOwner.h"
#include "ui/Palette.h"
#include "ui/PortalStub.h"
#include "ui/ScreenPixels.h"
#include "ui/TempFiles.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::FileSnapshot;
using sk::prep::Job;

FileSnapshot statusOf(Job& job)
{
    const std::lock_guard<std::mutex> lock(job.mutex);
    return job.status;
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CardsWindow {
    explicit CardsWindow(void* engine)
        : ui(nullptr, 0, 48000.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, engine)
    {
        ui.setWindowVisible(true);
        pump(24);
        sk::test::bringOnScreen(ui.getNativeWindowHandle());
        pump(4);
    }

    void pump(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ui.plugin_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }

    // Runs xdotool on the window while the window keeps drawing, then draws `frames`
    // more. Those are counted from the moment xdotool is done: on a busy machine its
    // start alone can outlast the frames drawn meanwhile, and a picture taken then
    // would show the page before its last events.
    void xdotool(const std::string& actions, int frames = 24)
    {
        const std::string command = "xdotool " + actions;
        std::atomic<bool> done{false};
        std::thread runner([command, &done] {
            (void)std::system(command.c_str());
            done.store(true);
        });
        for (int i = 0; i < kHangGuardFrames && !done.load(); ++i)
            pump(1);
        runner.join();
        pump(frames);
    }

    static constexpr int kHangGuardFrames = 5000;

    std::string at(float x, float y) const
    {
        return "mousemove --window " + std::to_string(ui.getNativeWindowHandle()) + " " +
               std::to_string(static_cast<int>(std::lround(x * scale()))) + " " +
               std::to_string(static_cast<int>(std::lround(y * scale())));
    }

    // A press held over a few frames, at page coordinates (logical pixels).
    void click(float x, float y) { xdotool(at(x, y) + " mousedown 1 sleep 0.12 mouseup 1 sleep 0.1 " + at(480, 710), 8); }

    float scale() const { return static_cast<float>(ui.getWidth()) / 960.0f; }

    sk::test::Screenshot shot()
    {
        pump(2);
        return sk::test::grabWindow(ui.getNativeWindowHandle(), ui.getWidth(), ui.getHeight());
    }

    // Saves the whole page and each card on its own; returns the page.
    sk::test::Screenshot picture(const std::string& state)
    {
        const sk::test::Screenshot page = shot();
        const std::string theme = sk::palette().themeIsLight ? "light" : "dark";
        page.save(sk::test::artifactPath("cards", theme + "-" + state + "-page.png"));
        const float s = scale();
        for (const sk::PageCard& card : sk::kPageCards) {
            sk::test::Screenshot crop;
            const int x0 = static_cast<int>((card.x - 6.0f) * s), y0 = static_cast<int>((card.y - 4.0f) * s);
            crop.width = static_cast<int>((card.w + 12.0f) * s);
            crop.height = static_cast<int>((card.h + 14.0f) * s);
            for (int y = 0; y < crop.height; ++y)
                for (int x = 0; x < crop.width; ++x) {
                    const sk::test::Rgb p = page.at(std::min(x0 + x, page.width - 1), std::min(y0 + y, page.height - 1));
                    crop.rgb.insert(crop.rgb.end(), {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                                                     static_cast<unsigned char>(p.b)});
                }
            crop.save(sk::test::artifactPath("cards", theme + "-" + state + "-" + card.id + ".png"));
        }
        return page;
    }

    sk::test::DisplayConnection display; // made first, gone last
    DISTRHO::UIExporter ui;
};

// Pixels of a rectangle (page coordinates) close to a colour.
long pixelsNear(const sk::test::Screenshot& shot, float s, float x0, float y0, float x1, float y1, const ImVec4& colour,
                int tolerance)
{
    const int r = static_cast<int>(std::lround(colour.x * 255.0f)), g = static_cast<int>(std::lround(colour.y * 255.0f)),
              b = static_cast<int>(std::lround(colour.z * 255.0f));
    long count = 0;
    for (int y = static_cast<int>(y0 * s); y < static_cast<int>(y1 * s) && y < shot.height; ++y)
        for (int x = static_cast<int>(x0 * s); x < static_cast<int>(x1 * s) && x < shot.width; ++x) {
            const sk::test::Rgb p = shot.at(x, y);
            if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance)
                ++count;
        }
    return count;
}

class ThemeRestore {
public:
    ThemeRestore() : light_(sk::Theme::read().light) {}
    ~ThemeRestore() { sk::Theme::chooseTheme(light_); }

private:
    bool light_;
};

// A raw vocal take: two spoken sentences with pauses over a quiet hiss, 48 kHz mono.
bool writeRawTake(const std::string& path, int repeats)
{
    const std::vector<float>& speech = takefix::speechWithPauses(48000.0);
    if (speech.empty())
        return false;
    sk::AudioBuffer take;
    take.sampleRate = 48000.0;
    take.channels = 1;
    // Long enough that the window sees the job at work.
    for (int k = 0; k < repeats; ++k)
        take.planes[0].insert(take.planes[0].end(), speech.begin(), speech.end());
    for (float& v : take.planes[0])
        v *= 0.8f;
    takefix::add(take.planes[0], takefix::whiteNoise(take.planes[0].size(), -62.0f, 7));
    std::string error;
    return sk::writeWavFile(path, take, 24, error);
}

// Where the cards' controls sit on the page at scale 1 (logical pixels).
constexpr float kLevelKnobX = 456.0f, kLevelKnobY = 148.0f;
constexpr float kPlayPreparedX = 103.0f, kPlayOriginalX = 261.0f, kStopX = 376.0f, kButtonsY = 420.0f;
// The wave area's pixel columns start at 32 and are 896 wide at scale 1.
constexpr float kWaveMiddleX = 32.0f + 448.0f, kWaveY = 330.0f, kFromStartX = 470.0f;
constexpr float kSaveX = 754.0f, kSaveY = 618.0f;

TEST(CardsWindow, ATakeGoesThroughTheCardsFromLoadToSave)
{
    sk::test::TempFiles files;
    const std::string take = files.root() + "/vocal take.wav";
    if (!writeRawTake(take, 5))
        GTEST_SKIP() << "espeak-ng or sox is missing: no spoken take to load";
    const std::string original = bytesOf(take);
    ThemeRestore restoreTheme;
    sk::test::EngineHost host;
    Job& job = host.engine().prepJob;
    CardsWindow window(&host.engine());

    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "LIGHT" : "DARK");
        sk::Theme::chooseTheme(light);
        window.pump(3);
        if (!light)
            window.picture("empty");

        // Load, and follow the stages the cards show frame by frame.
        const std::int32_t generation = statusOf(job).generation;
        const auto started = std::chrono::steady_clock::now();
        job.requestLoad(take);
        std::vector<std::int32_t> stages;
        bool pictured = false;
        for (int frame = 0; frame < 1500; ++frame) {
            window.pump(1);
            const FileSnapshot s = statusOf(job);
            if (stages.empty() || stages.back() != s.stage)
                stages.push_back(s.stage);
            if (s.busy != 0 && !pictured) {
                window.picture("working");
                pictured = true;
            }
            if (s.busy == 0 && s.prepared != 0 && s.generation != generation)
                break;
        }
        ASSERT_EQ(stages.back(), sk::prep::kStagePrepared);
        EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end())) << "stages in the order of the road";
        std::ostringstream seen;
        for (const std::int32_t st : stages)
            seen << st << " ";
        std::printf("stages seen by the window: %s(%.2f s)\n", seen.str().c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        window.pump(6);
        window.picture("prepared");

        const sk::test::Screenshot page = window.shot();
        const float s = window.scale();
        const sk::Palette& pal = sk::palette();
        // LISTEN: the prepared lane is drawn in amber under the original's lane.
        EXPECT_GT(pixelsNear(page, s, 32, 340, 930, 380, sk::mix(pal.bgDeep, pal.amber, 0.88f), 40), 200)
            << "the prepared lane";
        // WHAT IT DID: each correction line's text stands to the right of its name.
        if (!light) {
            EXPECT_GT(page.countBright(static_cast<int>(350 * s), static_cast<int>(530 * s),
                                       static_cast<int>(550 * s), static_cast<int>(600 * s), 3 * 120),
                      40)
                << "the correction lines' texts";
        }
        // SAVE is enabled: its label is bright.
        EXPECT_GT(page.countBright(static_cast<int>(600 * s), static_cast<int>(600 * s), static_cast<int>(900 * s),
                                   static_cast<int>(636 * s), light ? 3 * 200 : 3 * 160),
                  20);
    }

    // WHAT IT DID for this take: the table and the correction lines of its report.
    const FileSnapshot prepared = statusOf(job);
    const sk::prep::ReportText words = sk::prep::wordReport(prepared.report);
    ASSERT_GE(words.rows.size(), 3u);
    EXPECT_EQ(words.rows.front().label, "Loudness");
    EXPECT_EQ(words.rows.back().label, "Highest peak");
    ASSERT_EQ(words.lines.size(), 4u);
    EXPECT_EQ(words.lines[0].stage, "Clean");
    EXPECT_EQ(words.lines[0].text.rfind("low cut ", 0), 0u) << words.lines[0].text;
    for (const auto& row : words.rows)
        std::printf("  %-16s %-14s %s\n", row.label.c_str(), row.before.c_str(), row.after.c_str());
    for (const auto& line : words.lines)
        std::printf("  %-7s %s\n", line.stage.c_str(), line.text.c_str());
    const sk::prep::Report& report = prepared.report;
    EXPECT_NEAR(report.after.loudnessLufs, report.targetLufs, 1.0f);

    // HOW MUCH: a drag sends nothing while the button is held, then once on release.
    const std::int32_t before = prepared.generation;
    window.xdotool(window.at(kLevelKnobX, kLevelKnobY) + " mousedown 1 sleep 0.1 mousemove_relative -- 0 30 sleep 0.1 "
                                                         "mousemove_relative -- 0 30 sleep 0.1 mousemove_relative -- 0 "
                                                         "28");
    window.pump(10);
    EXPECT_FLOAT_EQ(job.pageSettings().level, 1.0f) << "sent while the mouse button is still down";
    EXPECT_EQ(statusOf(job).generation, before);
    window.xdotool("mouseup 1 sleep 0.1 " + window.at(480, 710));
    const float level = job.pageSettings().level;
    EXPECT_LT(level, 0.7f) << "a drag of 88 pixels down lowers Level by 60 %";
    EXPECT_GT(level, 0.3f);
    bool again = false;
    for (int frame = 0; frame < 1500 && !again; ++frame) {
        window.pump(1);
        const FileSnapshot s = statusOf(job);
        again = s.busy == 0 && s.prepared != 0 && s.generation != before;
    }
    EXPECT_TRUE(again) << "the take is prepared again with the new Level";
    EXPECT_NEAR(statusOf(job).settingsUsed.level, level, 1e-6f);

    // LISTEN: the buttons drive the preview player.
    window.click(kPlayPreparedX, kButtonsY);
    EXPECT_EQ(job.playing.load(), 1);
    EXPECT_EQ(job.source.load(), 0);
    window.picture("playing");
    window.click(kPlayOriginalX, kButtonsY);
    EXPECT_EQ(job.playing.load(), 1);
    EXPECT_EQ(job.source.load(), 1);
    window.click(kStopX, kButtonsY);
    EXPECT_EQ(job.playing.load(), 0);
    // A click in the waveform while stopped plays the source last used from there.
    const double length = statusOf(job).durationSeconds;
    job.seekRequest.exchange(-1.0);
    window.click(kWaveMiddleX, kWaveY);
    EXPECT_EQ(job.playing.load(), 1);
    EXPECT_EQ(job.source.load(), 1) << "the original stays the original";
    EXPECT_NEAR(job.seekRequest.load(), 0.5 * length, 0.01 * length);
    window.click(kStopX, kButtonsY);
    job.source.exchange(0);
    window.pump(2);
    window.click(kFromStartX, kButtonsY);
    EXPECT_EQ(job.playing.load(), 1) << "FROM START while stopped plays";
    EXPECT_EQ(job.source.load(), 0);
    EXPECT_EQ(job.seekRequest.load(), 0.0);
    window.click(kStopX, kButtonsY);

    // SAVE writes next to the original; the original is untouched.
    window.click(kSaveX, kSaveY);
    bool saved = false;
    for (int frame = 0; frame < 600 && !saved; ++frame) {
        window.pump(1);
        saved = !statusOf(job).savedPath.empty() || !statusOf(job).saveError.empty();
    }
    const FileSnapshot after = statusOf(job);
    EXPECT_EQ(after.saveError, "");
    EXPECT_EQ(after.savedPath, files.root() + "/vocal take (ORVA Daza).wav");
    EXPECT_TRUE(std::filesystem::exists(files.root() + "/vocal take (ORVA Daza).wav"));
    EXPECT_EQ(bytesOf(take), original) << "the original changed";
    window.pump(4);
    window.picture("saved");
    sk::Theme::chooseTheme(false);
    window.pump(4);
    window.picture("saved");

    // A save over the loaded take is refused by the job, and SAVE shows why in warn.
    job.requestSave(take, 24, after.generation);
    bool refused = false;
    for (int frame = 0; frame < 600 && !refused; ++frame) {
        window.pump(1);
        refused = !statusOf(job).saveError.empty();
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(bytesOf(take), original);
    window.pump(3);
    window.picture("save-refused");
    EXPECT_GT(pixelsNear(window.shot(), window.scale(), 576, 646, 940, 684, sk::palette().warn, 40), 20);
}

TEST(CardsWindow, AFileThatCannotBePreparedShowsItsError)
{
    sk::test::TempFiles files;
    const std::string broken = files.file("broken.wav");
    ThemeRestore restoreTheme;
    sk::test::EngineHost host;
    Job& job = host.engine().prepJob;
    CardsWindow window(&host.engine());
    job.requestLoad(broken);
    bool failed = false;
    for (int frame = 0; frame < 600 && !failed; ++frame) {
        window.pump(1);
        failed = statusOf(job).stage == sk::prep::kStageCantPrepare && statusOf(job).busy == 0;
    }
    ASSERT_TRUE(failed);
    for (const bool light : {false, true}) {
        sk::Theme::chooseTheme(light);
        window.pump(4);
        window.picture("error");
        const sk::test::Screenshot page = window.shot();
        // The LOAD card shows the job's error in the warning colour.
        EXPECT_GT(pixelsNear(page, window.scale(), 16, 140, 328, 218, sk::palette().warn, 40), 20);
    }
}

// The widest line of a text in the window's body font at scale 1, and the padding a
// tooltip or popup puts on each side of it.
float widestLine(const std::string& text)
{
    sk::test::HeadlessImGui fonts(1.0f);
    ImGui::NewFrame();
    float widest = 0.0f;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        widest = std::max(widest, ImGui::CalcTextSize(text.substr(start, end - start).c_str()).x);
        start = end + 1;
    }
    ImGui::EndFrame();
    return widest;
}

float popupPadding()
{
    ImGuiStyle style;
    sk::Theme::writeMetrics(style, 1.0f);
    return style.WindowPadding.x;
}

// How wide the tooltip or popup in the rows from y0 down is: its longest row of
// background colour, and the border on either side; 0 when there is none.
int boxWidthBelow(const sk::test::Screenshot& shot, int y0, const sk::test::Rgb& background)
{
    int longest = 0;
    for (int y = y0; y < std::min(shot.height, y0 + 120); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width; ++x) {
            const sk::test::Rgb p = shot.at(x, y);
            const bool inside = std::abs(p.r - background.r) <= 3 && std::abs(p.g - background.g) <= 3 &&
                                std::abs(p.b - background.b) <= 3;
            run = inside ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest == 0 ? 0 : longest + 2;
}

// Where the LOAD and lead buttons sit, and the first rows below them (scale 1).
constexpr float kLoadButtonX = 172.0f, kLoadButtonY = 118.0f, kBelowLoadButton = 142.0f;
constexpr float kLeadButtonX = 637.0f, kLeadButtonY = 503.0f, kBelowLeadButton = 520.0f;

// The six texts that send the user to copy a file in the file manager, each where
// it shows, in both themes: the tooltips and right-click menus of the LOAD and lead
// buttons as wide as their text, and the notes of a file window that did not open.
TEST(CardsWindow, CopyAFileTextsShowWhereTheyBelong)
{
    ThemeRestore restoreTheme;
    sk::test::EngineHost host;
    Job& job = host.engine().prepJob;
    // Text that is no file: the right-click menus find nothing to load.
    sk::test::ClipboardOwner clipboard("UTF8_STRING", "not a file");
    CardsWindow window(&host.engine());
    ASSERT_EQ(window.scale(), 1.0f);
    const float pad = popupPadding();
    const std::string parked = window.at(480, 710);

    const struct {
        const char* state;
        float x, y, below;
        bool rightClick;
        std::string text;
        float extra; // what a menu item may add beside its label
    } rows[] = {
        {"load-tooltip", kLoadButtonX, kLoadButtonY, kBelowLoadButton, false, sk::kLoadTooltip, 0.0f},
        {"load-menu", kLoadButtonX, kLoadButtonY, kBelowLoadButton, true, sk::kLoadCopyHelp, 0.0f},
        {"lead-tooltip", kLeadButtonX, kLeadButtonY, kBelowLeadButton, false, sk::kLeadTooltip, 0.0f},
        {"lead-menu", kLeadButtonX, kLeadButtonY, kBelowLeadButton, true, sk::kLeadNothingCopied, 30.0f},
    };
    for (const bool light : {false, true}) {
        sk::Theme::chooseTheme(light);
        window.xdotool(parked, 4);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.state) + (light ? " light" : " dark"));
            if (row.rightClick)
                window.xdotool(window.at(row.x, row.y) + " click 3", 30);
            else
                window.xdotool(window.at(row.x, row.y), 60); // resting long enough for the tooltip
            // Judged on the picture that is kept, so that a failure shows what was measured.
            const sk::test::Screenshot after = window.picture(row.state);
            const float want = widestLine(row.text) + 2.0f * pad;
            const ImVec4& bg = sk::palette().popupBg;
            const sk::test::Rgb background{static_cast<int>(std::lround(bg.x * 255.0f)),
                                           static_cast<int>(std::lround(bg.y * 255.0f)),
                                           static_cast<int>(std::lround(bg.z * 255.0f))};
            const int got = boxWidthBelow(after, static_cast<int>(row.below), background);
            EXPECT_GE(got, want - 3.0f) << row.text;
            EXPECT_LE(got, want + 3.0f + row.extra) << row.text;
            // Away again; a click on the empty page closes a menu.
            window.xdotool(parked + (row.rightClick ? " click 1" : ""), 8);
        }
    }

    // A file window that did not open: the hint, and later the note under a loaded file.
    if (sk::test::privateSessionBus().empty())
        GTEST_SKIP() << "no dbus-daemon: no stand-in file window";
    sk::test::PortalStub portal(sk::test::PortalStub::Behaviour::fail, "");
    ASSERT_TRUE(portal.ready());
    sk::Theme::chooseTheme(false);
    window.click(kLoadButtonX, kLoadButtonY);
    auto noteShown = [&window] {
        return pixelsNear(window.shot(), window.scale(), 16, 140, 328, 218, sk::palette().warn, 40) > 20;
    };
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        window.pump(3);
        shown = noteShown();
    }
    ASSERT_TRUE(shown) << "no did-not-open note";
    EXPECT_GE(portal.calls().size(), 1u);
    for (const bool light : {false, true}) {
        sk::Theme::chooseTheme(light);
        window.pump(4);
        window.picture("file-window-did-not-open");
        EXPECT_TRUE(noteShown()) << (light ? "light" : "dark");
    }

    sk::test::TempFiles files;
    const std::string take = files.root() + "/take.wav";
    if (!writeRawTake(take, 1))
        GTEST_SKIP() << "espeak-ng or sox is missing: no take to load";
    job.requestLoad(take);
    bool loaded = false;
    for (int frame = 0; frame < 1500 && !loaded; ++frame) {
        window.pump(1);
        const FileSnapshot s = statusOf(job);
        loaded = s.busy == 0 && s.prepared != 0;
    }
    ASSERT_TRUE(loaded);
    for (const bool light : {false, true}) {
        sk::Theme::chooseTheme(light);
        window.pump(4);
        window.picture("no-file-window");
        EXPECT_TRUE(noteShown()) << (light ? "light" : "dark");
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
