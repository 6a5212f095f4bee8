/*
 * Runs a desktop portal file chooser on a detached thread and hands its outcome back to polling
 * code. The FileDialog and the thread share one State through shared_ptr, and its mutex guards
 * every field. open starts the thread; running and takeResult poll done; the destructor and
 * release drop the dialog's reference. Either may drop it while the thread is still running,
 * because the thread's Request keeps the State alive. toRequest turns a taken result into a load,
 * lead or save request on a prep::Job.
 */
#include "ui/FileDialog.h"

#include "prep/Job.h"
#include "ui/FileUri.h"

#include <cstdio>
#include <thread>

namespace sk {

namespace {

std::string parentWindowOf(std::uintptr_t owner)
{
    // Owner 0 means no parent window. Otherwise, for example, 0x1a becomes "x11:1a".
    if (owner == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof(text), "x11:%lx", static_cast<unsigned long>(owner));
    return text;
}

} // namespace

FileDialog::~FileDialog()
{
    if (state_) {
        // The dialog thread sees the request within 100 ms and asks the chooser to
        // close; its result is dropped.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->closeRequested = true;
    }
    // The thread holds its own reference through its Request, so the State outlives this reset.
    state_.reset();
}

bool FileDialog::running() const
{
    if (!state_)
        return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->done;
}

bool FileDialog::open(int mode, std::uintptr_t owner, const std::string& initialFolder,
                      const std::string& suggestedName)
{
    // Only one chooser may be pending at a time.
    if (running())
        return false;
    try {
        state_ = std::make_shared<State>();
        state_->mode = mode;
        Request request;
        request.state = state_;
        request.mode = mode;
        request.owner = owner;
        request.initialFolder = initialFolder;
        request.suggestedName = suggestedName;
        // Nothing joins the detached thread; it reports completion only by setting done.
        std::thread(&FileDialog::run, std::move(request)).detach();
    } catch (...) {
        state_.reset();
        didNotOpen_ = true;
        return false;
    }
    return true;
}

bool FileDialog::takeResult(int& mode, std::string& path)
{
    if (!state_)
        return false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->done)
            return false;
        mode = state_->mode;
        path = state_->path;
        didNotOpen_ = state_->failed;
        lastNoPortal_ = state_->noPortal;
    }
    // Dropping the state makes running false and lets the next open proceed.
    state_.reset();
    return true;
}

// Unlike the destructor, this does not ask the chooser to close; the thread finishes on its own
// and its result goes unread.
void FileDialog::release() { state_.reset(); }

PortalRequest FileDialog::portalRequest(const Request& request)
{
    PortalRequest out;
    // Any nonzero mode is a save.
    out.save = request.mode != 0;
    out.parentWindow = parentWindowOf(request.owner);
    out.folder = request.initialFolder;
    if (out.save) {
        out.title = "Save the prepared vocal";
        out.filters = {{"WAV audio (*.wav)", {"*.wav", "*.WAV"}}};
        if (!request.suggestedName.empty() && request.suggestedName.size() <= kLongestName)
            out.name = request.suggestedName;
    } else {
        // Globs are matched with case on this desktop, so both cases are listed.
        out.title = "Load a raw vocal recording";
        out.filters = {{"Audio files (*.wav;*.mp3;*.flac;*.aif;*.aiff)",
                        {"*.wav", "*.wave", "*.mp3", "*.flac", "*.aif", "*.aiff", "*.WAV", "*.WAVE", "*.MP3", "*.FLAC",
                         "*.AIF", "*.AIFF"}},
                       {"All files (*.*)", {"*"}}};
    }
    return out;
}

std::string FileDialog::forceWavExtension(const std::string& path)
{
    // A dot counts only after the last slash or backslash, so "a.b/take" becomes "a.b/take.wav".
    // "Take.WAV" is kept, and "x.mp3" becomes "x.mp3.wav".
    const std::size_t dot = path.find_last_of('.');
    const std::size_t separator = path.find_last_of("\\/");
    if (dot != std::string::npos && (separator == std::string::npos || separator < dot)) {
        std::string ext = path.substr(dot + 1);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (ext == "wav" || ext == "wave")
            return path;
    }
    return path + ".wav";
}

void FileDialog::toRequest(int mode, const std::string& path, Kind purpose, std::int32_t saveBits,
                           std::int32_t shownGeneration, prep::Job& job)
{
    // An empty path means cancelled, failed, or a URI with no local path, so no request is made.
    if (path.empty())
        return;
    if (mode != 0)
        job.requestSave(forceWavExtension(path), saveBits, shownGeneration);
    else if (purpose == lead)
        job.requestLead(path);
    else
        job.requestLoad(path);
}

void FileDialog::run(Request request)
{
    State& state = *request.state;
    std::string path;
    bool failed = false;
    bool noPortal = false;
    try {
        // Polled by choosePortalFile so a pending chooser can be abandoned.
        const auto closeRequested = [&state] {
            std::lock_guard<std::mutex> lock(state.mutex);
            return state.closeRequested;
        };
        std::string uri;
        PortalOutcome outcome = PortalOutcome::closed;
        if (!closeRequested()) {
            PortalRequest asked = portalRequest(request);
            outcome = choosePortalFile(asked, uri, closeRequested);
            // The retry happens only on a plain failure, not when no portal exists or the dialog
            // was closed.
            if (outcome == PortalOutcome::failed && !closeRequested()) {
                // A bad folder or name can stop the chooser: once more without them.
                asked.parentWindow.clear();
                asked.folder.clear();
                asked.name.clear();
                outcome = choosePortalFile(asked, uri, closeRequested);
            }
        }
        const bool closing = closeRequested();
        if (outcome == PortalOutcome::chosen && !closing) {
            if (!localPathFromUri(uri, path))
                path.clear();
        }
        // Once a close was requested, outcomes are not reported as failures.
        failed = !closing && (outcome == PortalOutcome::failed || outcome == PortalOutcome::noPortal);
        noPortal = !closing && outcome == PortalOutcome::noPortal;
    } catch (...) {
        path.clear();
        failed = true;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    // closeRequested is checked again under the lock, so a close that arrives after the check
    // above still discards the path.
    state.path = state.closeRequested ? std::string() : path;
    state.failed = failed;
    state.noPortal = noPortal;
    // done is set last, under the same lock, so takeResult sees all fields together.
    state.done = true;
}

} // namespace sk
