// The file dialogs through the desktop's real portal with its GTK chooser, driven by
// xdotool. Runs only where a session bus with the portal is set up for it
// (ORVA_REAL_PORTAL=1, see tests/CMakeLists.txt).
#include "ui/FileDialog.h"

#include "ui/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace ORVA_TEST_FILE {

namespace {

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof(buf), p) != nullptr)
            out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The chooser's window id once it is shown; empty when it never appears. The seconds
// here and below only tell a hang from a busy machine: each wait ends at its state.
std::string waitForWindow(const std::string& title, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const std::string id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
        if (!id.empty())
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

bool waitForResult(sk::FileDialog& dialog, int& mode, std::string& path, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (dialog.takeResult(mode, path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class RealPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* on = std::getenv("ORVA_REAL_PORTAL");
        if (on == nullptr || std::string(on) != "1")
            GTEST_SKIP() << "needs the desktop portal on a session bus";
    }
};

TEST_F(RealPortal, OpenSaveCancelAndClose)
{
    sk::test::TempFiles files;
    // xdotool types lower-case letters beyond ASCII reliably on the test server.
    const std::string wav = files.file("Takes 2024/été take.wav");
    const std::string folder = files.root() + "/Takes 2024";

    // Open: the path is typed into the chooser's location field. xdotool types a letter
    // the keyboard lacks (é) by mapping it onto a spare key for the one press and
    // mapping it back at once; the chooser reads the keyboard's map from the server
    // only when it handles the press, and on a busy machine found it mapped back and
    // dropped the letter. A keyboard that has é keeps its map the whole time.
    sk::FileDialog dialog;
    ASSERT_TRUE(dialog.open(0, 0, folder, ""));
    std::string window = waitForWindow("Load a raw vocal recording", 60);
    ASSERT_FALSE(window.empty()) << "the chooser did not appear";
    ASSERT_EQ(run("setxkbmap fr && echo set"), "set");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run("xdotool windowfocus --sync " + window + " key ctrl+l sleep 0.3 type --delay 5 '" + wav + "'");
    run("xdotool sleep 0.3 key Return");
    int mode = -1;
    std::string path;
    ASSERT_TRUE(waitForResult(dialog, mode, path, 60));
    run("setxkbmap us");
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(path, wav);
    EXPECT_FALSE(dialog.didNotOpen());

    // Save: the suggested name in the given folder is accepted as it is.
    ASSERT_TRUE(dialog.open(1, 0, folder, "Été take prepared.wav"));
    window = waitForWindow("Save the prepared vocal", 60);
    ASSERT_FALSE(window.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run("xdotool windowfocus --sync " + window + " key Return");
    ASSERT_TRUE(waitForResult(dialog, mode, path, 60));
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(path, folder + "/Été take prepared.wav");

    // Cancel.
    ASSERT_TRUE(dialog.open(0, 0, folder, ""));
    window = waitForWindow("Load a raw vocal recording", 60);
    ASSERT_FALSE(window.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The first Escape may only leave the chooser's search or location field.
    run("xdotool windowfocus --sync " + window + " key Escape sleep 0.3 key Escape sleep 0.3 key Escape");
    path.assign(1, 'x'); // marks the result as not yet taken
    ASSERT_TRUE(waitForResult(dialog, mode, path, 60));
    EXPECT_EQ(path, "");
    EXPECT_FALSE(dialog.didNotOpen());

    // The owner goes away while the chooser is open: the chooser closes.
    {
        sk::FileDialog doomed;
        ASSERT_TRUE(doomed.open(0, 0, folder, ""));
        ASSERT_FALSE(waitForWindow("Load a raw vocal recording", 60).empty());
    }
    // How soon it closes is the machine's as much as the program's: it is recorded, and
    // the bound only tells a chooser left open from a slow one.
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!(closed = waitForWindow("Load a raw vocal recording", 0).empty()) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto closeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("close_ms", std::to_string(closeMs));
    EXPECT_TRUE(closed) << "the chooser stayed open after its owner went away";
}

} // namespace

} // namespace ORVA_TEST_FILE
