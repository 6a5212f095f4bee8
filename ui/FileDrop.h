// Files dropped onto the window. The drop layer leaves the dropped file in a shared
// State that the frame takes once per frame.
#pragma once

#include "ui/FileIntake.h"
#include "ui/XdndTarget.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sk {

class FileDrop {
public:
    struct State {
        std::mutex mutex;
        bool dragOver = false; // a drag that offers files is over the window
        std::string path;      // the last dropped file not yet taken
        // A dropped file that cannot be loaded, waiting for the frame to show it.
        std::string refusedName;
        std::string refusedReason;
    };

    FileDrop();
    ~FileDrop();
    FileDrop(const FileDrop&) = delete;
    FileDrop& operator=(const FileDrop&) = delete;

    // Makes the window accept drops; does its work once and is never retried.
    void registerWindow(std::uintptr_t nativeWindow);
    // Serves the drag protocol; call once per frame.
    void pumpEvents();

    const std::shared_ptr<State>& state() const { return state_; }
    bool registered() const { return target_ != nullptr; }
    std::uintptr_t proxyWindow() const { return target_ ? target_->proxyWindow() : 0; }

    // Moves a waiting drop (a file or a refusal) out of the State.
    static FileIntake take(State& state);
    // What the drop layer reports, applied to a State.
    static void dragEntered(State& state, bool filesOffered);
    static void dragLeft(State& state);
    static void dropped(State& state, const std::string& uriList);

private:
    class Receiver;

    std::shared_ptr<State> state_;
    bool registrationAttempted_ = false;
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<XdndTarget> target_;
};

} // namespace sk
