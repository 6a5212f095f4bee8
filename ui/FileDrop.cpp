/*
 * Bridges the X11 drag-and-drop layer to a mutex-guarded State that the frame reads.
 * registerWindow builds a Receiver that forwards the XdndTarget callbacks to the static
 * dragEntered, dragLeft and dropped functions, and pumpEvents must be called every frame to serve
 * the protocol. take moves any waiting drop out. The Receiver and the FileDrop hold the same State
 * through shared_ptr, so whoever holds state() sees what the drop layer writes.
 */
#include "ui/FileDrop.h"

#include "ui/FileUri.h"

namespace sk {

// Listener handed to XdndTarget; its own shared_ptr keeps the State alive for as long as the
// receiver exists.
class FileDrop::Receiver : public XdndTarget::Listener {
public:
    explicit Receiver(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }
    void dragEntered(bool filesOffered) override { FileDrop::dragEntered(*state_, filesOffered); }
    void dragLeft() override { FileDrop::dragLeft(*state_); }
    void dropped(const std::string& uriList) override { FileDrop::dropped(*state_, uriList); }

private:
    std::shared_ptr<State> state_;
};

FileDrop::FileDrop()
    : state_(std::make_shared<State>())
{
}

FileDrop::~FileDrop()
{
    // The proxy goes first: it still refers to the receiver.
    target_.reset();
    receiver_.reset();
}

void FileDrop::registerWindow(std::uintptr_t nativeWindow)
{
    // A zero window returns before the flag is set, so a later call with a real window still
    // registers. Once an attempt is made, a failed attach (null target_) is never retried and
    // registered() stays false.
    if (nativeWindow == 0 || registrationAttempted_)
        return;
    registrationAttempted_ = true;
    // The receiver must exist before attach, which is given a reference to it.
    receiver_ = std::make_unique<Receiver>(state_);
    target_ = XdndTarget::attach(nativeWindow, *receiver_);
}

void FileDrop::pumpEvents()
{
    if (target_)
        target_->pump();
}

FileIntake FileDrop::take(State& state)
{
    FileIntake out;
    std::lock_guard<std::mutex> lock(state.mutex);
    out.path = std::move(state.path);
    out.refusedName = std::move(state.refusedName);
    out.refusedReason = std::move(state.refusedReason);
    // A moved-from string is valid but unspecified, so these clears make sure the next take finds
    // nothing until a new drop arrives.
    state.path.clear();
    state.refusedName.clear();
    state.refusedReason.clear();
    return out;
}

void FileDrop::dragEntered(State& state, bool filesOffered)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only a drag that offers files sets dragOver; any other drag entering clears it.
    state.dragOver = filesOffered;
}

void FileDrop::dragLeft(State& state)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.dragOver = false;
}

void FileDrop::dropped(State& state, const std::string& uriList)
{
    // The file checks run here, on the UI thread that pumps the drag protocol.
    const FileIntake intake = FileIntake::fromUris(uriListEntries(uriList));
    // The intake is built before the lock is taken, so the file checks never hold the mutex
    // against take.
    std::lock_guard<std::mutex> lock(state.mutex);
    // Every drop clears dragOver; a drop with neither a file nor a refusal changes nothing else
    // and leaves an earlier waiting drop in place.
    state.dragOver = false;
    // A later drop replaces one the frame has not taken yet, a file or a refusal.
    if (!intake.path.empty()) {
        state.path = intake.path;
        state.refusedName.clear();
        state.refusedReason.clear();
    } else if (intake.refused()) {
        state.path.clear();
        state.refusedName = intake.refusedName;
        state.refusedReason = intake.refusedReason;
    }
}

} // namespace sk
