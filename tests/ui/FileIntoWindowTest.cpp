// Files reaching the open window: dragged from another program and pasted with
// Ctrl+V, up to the DAZA job's load request or the refusal note.
#include "support/EngineHost.h"

#include "src/DistrhoUIInternal.hpp"

#include "ui/ClipboardOwner.h"
#include "ui/ScreenPixels.h"
#include "ui/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// Expected note texts; they must equal what the program writes into the job status.
constexpr const char* kNotAudio = "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF.";
constexpr const char* kCannotOpen = "Could not open the file.";

// An open window of the program over the given engine; only the rate and the engine pointer are
// passed, the other arguments are null or zero.
struct Window {
    explicit Window(void* engine)
        : ui(nullptr, 0, 48000.0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, engine)
    {
        ui.setWindowVisible(true);
        // Thirty idle frames give the window time to appear before a test talks to it.
        pump(30);
    }
    // Each frame runs the window's idle step, where it handles its events, then sleeps 16 ms.
    void pump(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            ui.plugin_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    // Runs a program while the window keeps answering; returns its exit status.
    int runWhilePumping(std::vector<std::string> args)
    {
        // The child replaces itself with the program; if that fails it exits with 127 so the
        // parent reads a failure status.
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        // Polls up to 600 times, idling the window between polls so the child, which talks to the
        // window, is answered while it runs. On exit five more frames let the window finish what
        // arrived; a run ended by a signal, or one that outlasts the polls and is killed and
        // reaped, gives -1.
        for (int i = 0; i < 600; ++i) {
            ui.plugin_idle();
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pump(5);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // The native window handle in decimal, as the helper programs take it on their command line.
    std::string id() const { return std::to_string(ui.getNativeWindowHandle()); }

    sk::test::DisplayConnection display; // made first, gone last
    DISTRHO::UIExporter ui;
};

// The job's worker takes a load request at once, so a load shows as the path the
// request stored.
struct JobView {
    std::string takePath, noteText, noteFileName;
    std::int32_t noteCounter;
};

// Copies the fields under the job's mutex so the worker cannot change them mid-read.
JobView view(sk::test::EngineHost& host)
{
    auto& job = host.engine().prepJob;
    std::lock_guard<std::mutex> lock(job.mutex);
    return {job.takePath, job.status.noteText, job.status.noteFileName, job.status.noteCounter};
}

TEST(FileIntoWindow, DraggedFilesLoadAndOthersAreRefused)
{
    sk::test::TempFiles files;
    const std::string wav = files.file("Vocals/lead take ü.wav");
    const std::string pdf = files.file("lyrics.pdf");
    sk::test::EngineHost host;
    Window window(host.exporter->getInstancePointer());

    // A drag that offers no files is turned down.
    EXPECT_EQ(window.runWhilePumping({ORVA_XDND_SOURCE, window.id(), "hello", "--type", "text/plain"}), 2);
    EXPECT_EQ(view(host).takePath, "");

    // A drag that only passes over the window leaves nothing behind.
    EXPECT_EQ(window.runWhilePumping({ORVA_XDND_SOURCE, window.id(), sk::test::fileUri(wav), "--leave"}), 0);
    EXPECT_EQ(view(host).takePath, "");

    // The pdf is refused: nothing loads, the note names the file, and the counter shows one
    // refusal.
    EXPECT_EQ(window.runWhilePumping({ORVA_XDND_SOURCE, window.id(), sk::test::fileUri(pdf) + "\r\n"}), 0);
    JobView v = view(host);
    EXPECT_EQ(v.takePath, "");
    EXPECT_EQ(v.noteText, kNotAudio);
    EXPECT_EQ(v.noteFileName, "lyrics.pdf");
    EXPECT_EQ(v.noteCounter, 1);

    // A remote URI gives the open failure, and the counter moves on to 2.
    EXPECT_EQ(window.runWhilePumping({ORVA_XDND_SOURCE, window.id(), "https://example.com/take.wav\r\n"}), 0);
    v = view(host);
    EXPECT_EQ(v.takePath, "");
    EXPECT_EQ(v.noteText, kCannotOpen);
    EXPECT_EQ(v.noteCounter, 2);

    // With a pdf before a wav in one list, the wav loads.
    EXPECT_EQ(window.runWhilePumping({ORVA_XDND_SOURCE, window.id(),
                                      sk::test::fileUri(pdf) + "\r\n" + sk::test::fileUri(wav) + "\r\n"}), 0);
    v = view(host);
    EXPECT_EQ(v.takePath, wav);
}

TEST(FileIntoWindow, CtrlVLoadsTheCopiedFile)
{
    sk::test::TempFiles files;
    const std::string wav = files.file("Takes/ärger mit leerzeichen.wav");
    const std::string flac = files.file("Takes/second take.flac");
    const std::string pdf = files.file("Takes/notes.pdf");
    sk::test::EngineHost host;
    Window window(host.exporter->getInstancePointer());
    // Focuses the window, then sends Ctrl+V with any held modifiers cleared, pumping frames after
    // each step so the window takes the focus and the key and can fetch the clipboard.
    const auto pressCtrlV = [&] {
        EXPECT_EQ(window.runWhilePumping({"xdotool", "windowfocus", window.id()}), 0);
        window.pump(5);
        EXPECT_EQ(window.runWhilePumping({"xdotool", "key", "--clearmodifiers", "ctrl+v"}), 0);
        window.pump(10);
    };

    {
        // The owner serves the clipboard only while it lives, so each paste happens inside its own
        // block.
        sk::test::ClipboardOwner owner("text/uri-list", sk::test::fileUri(wav) + "\r\n");
        pressCtrlV();
        const JobView v = view(host);
        EXPECT_EQ(v.takePath, wav);
    }
    {
        // A plain text path is accepted as well as a URI list.
        sk::test::ClipboardOwner owner("UTF8_STRING", flac);
        pressCtrlV();
        const JobView v = view(host);
        EXPECT_EQ(v.takePath, flac);
    }
    {
        // A refused paste keeps the loaded flac and sets the note.
        sk::test::ClipboardOwner owner("text/uri-list", sk::test::fileUri(pdf));
        pressCtrlV();
        const JobView v = view(host);
        EXPECT_EQ(v.takePath, flac) << "no new load";
        EXPECT_EQ(v.noteText, kNotAudio);
        EXPECT_EQ(v.noteFileName, "notes.pdf");
    }
    {
        // Text that names no file loads nothing and says nothing.
        sk::test::ClipboardOwner owner("UTF8_STRING", "just some words");
        // The counter is read before the paste so the check shows no new note was added.
        const std::int32_t notes = view(host).noteCounter;
        pressCtrlV();
        EXPECT_EQ(view(host).takePath, flac);
        EXPECT_EQ(view(host).noteCounter, notes);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
