// The drop proxy on its own, with a plain X window as the target and the test drag
// source as the other program.
#include "ui/XdndTarget.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// Keeps each listener callback as a string in call order, so a test can compare the whole sequence
// with one vector.
struct Recorder : sk::XdndTarget::Listener {
    void dragEntered(bool files) override { events.push_back(files ? "enter files" : "enter other"); }
    void dragLeft() override { events.push_back("left"); }
    void dropped(const std::string& uriList) override { events.push_back("dropped " + uriList); }
    std::vector<std::string> events;
};

// Each test gets its own display connection and a mapped 200x200 window. Without a display the
// test is skipped, and TearDown frees nothing because display stays null.
class XdndTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            GTEST_SKIP() << "no X display";
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, 0, 0);
        XMapWindow(display, window);
        // Waits until the server has created and mapped the window before a test attaches to it.
        XSync(display, False);
    }
    void TearDown() override
    {
        if (display != nullptr) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }

    // Runs the source program as a child process, passing it the window id ahead of the test's
    // arguments. The target is pumped while the test waits, so the child's messages are answered.
    // The result is the child's exit code, or -1 if it died by a signal or was still running after
    // 500 polls.
    int drag(sk::XdndTarget& target, std::vector<std::string> args)
    {
        args.insert(args.begin(), {ORVA_XDND_SOURCE, std::to_string(window)});
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            // If execv fails, the child leaves with 127 through _exit and never returns into the
            // test framework.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            target.pump();
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // One more pump takes in what the source sent just before it exited.
                target.pump();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }

    Display* display = nullptr;
    ::Window window = 0;
};

TEST_F(XdndTargetTest, ReportsEnterLeaveAndDrop)
{
    Recorder recorder;
    auto target = sk::XdndTarget::attach(window, recorder);
    ASSERT_TRUE(target);
    EXPECT_NE(target->proxyWindow(), 0u);

    // A drag that leaves reports only enter and left. A drop delivers the list byte for byte, CRLF
    // included. A text/plain drag is reported as other, and its source exits with 2.
    EXPECT_EQ(drag(*target, {"file:///a.wav", "--leave"}), 0);
    EXPECT_EQ(drag(*target, {"file:///a%20b.wav\r\n"}), 0);
    EXPECT_EQ(drag(*target, {"plain words", "--type", "text/plain"}), 2);
    const std::vector<std::string> expected {"enter files", "left", "enter files", "dropped file:///a%20b.wav\r\n",
                                             "enter other", "left"};
    EXPECT_EQ(recorder.events, expected);
}

TEST_F(XdndTargetTest, WindowsThatAreGoneAreNotAttached)
{
    Recorder recorder;
    EXPECT_FALSE(sk::XdndTarget::attach(0, recorder));
    const ::Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    // The destroy must reach the server before attach is tried on that window.
    XSync(display, False);
    EXPECT_FALSE(sk::XdndTarget::attach(gone, recorder));
    // The window's markers leave with the proxy.
    {
        // The target is destroyed at the end of this block, and afterwards XdndAware must no
        // longer be listed on the window.
        auto target = sk::XdndTarget::attach(window, recorder);
        ASSERT_TRUE(target);
    }
    const Atom aware = XInternAtom(display, "XdndAware", False);
    int count = 0;
    Atom* props = XListProperties(display, window, &count);
    bool stillAware = false;
    for (int i = 0; i < count; ++i)
        stillAware = stillAware || props[i] == aware;
    // XListProperties can return null, so the list is freed only when one came back.
    if (props != nullptr)
        XFree(props);
    EXPECT_FALSE(stillAware);
}

} // namespace

} // namespace ORVA_TEST_FILE
