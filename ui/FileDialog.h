// The window's file dialogs. Each dialog runs on a short-lived thread of its own so
// the window never waits for one; the window collects the result once per frame.
// At most one dialog is open at a time.
#pragma once

#include "ui/PortalFileChooser.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace sk {

namespace prep {
class Job;
}

class FileDialog {
public:
    // What an open dialog's file is for; kept by the window while the dialog runs.
    enum Kind : std::int32_t { take = 0, lead = 2 };

    struct State {
        std::mutex mutex;
        bool done = false;           // the thread has finished; mode, path and failed hold its result
        bool failed = false;         // the dialog could not be shown, or the thread body failed
        bool closeRequested = false; // the owner is gone: close the dialog, drop any chosen path
        std::int32_t mode = 0;       // 0 open, 1 save
        std::string path;            // the chosen file; empty after a cancel, a failure or a close
        bool noPortal = false;       // no desktop file chooser answered at all
    };

    // The dialog thread's own record, moved into the thread.
    struct Request {
        std::shared_ptr<State> state;
        std::int32_t mode = 0;
        std::uintptr_t owner = 0;
        std::string initialFolder;
        std::string suggestedName;
    };

    FileDialog() = default;
    ~FileDialog();
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // Starts one dialog (mode 0 open, 1 save) for the X11 window `owner` (0 = none).
    // False when a dialog is still open or its thread could not be started.
    bool open(int mode, std::uintptr_t owner, const std::string& initialFolder, const std::string& suggestedName);
    // True once, when the pending dialog has finished; hands over mode and path.
    bool takeResult(int& mode, std::string& path);
    // True once, with takeResult, when the last dialog found no desktop file chooser.
    bool lastHadNoPortal() const { return lastNoPortal_; }
    // Drops the pending dialog without looking at it.
    void release();

    bool didNotOpen() const { return didNotOpen_; }
    // The window's own file browser stood in for a dialog that did not open.
    void setDidNotOpen(bool value) { didNotOpen_ = value; }
    // A dialog is open (its State exists and is not done).
    bool running() const;

    // The dialog thread's body.
    static void run(Request request);
    // What is asked of the desktop's file chooser for a request.
    static PortalRequest portalRequest(const Request& request);

    // A save always writes WAV: ".wav" is appended unless the name already ends in
    // .wav or .wave (any case). The user's text is never cut.
    static std::string forceWavExtension(const std::string& path);
    // Turns a finished dialog into the DAZA job's request: a save, a lead or a take.
    // An empty path makes none.
    static void toRequest(int mode, const std::string& path, Kind purpose, std::int32_t saveBits,
                          std::int32_t shownGeneration, prep::Job& job);

    static constexpr std::size_t kLongestName = 32766;

private:
    std::shared_ptr<State> state_;
    bool didNotOpen_ = false;
    bool lastNoPortal_ = false;
};

} // namespace sk
