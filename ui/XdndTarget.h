// The X11 drag-and-drop (XDND version 5) receiving side. The framework's window
// does not take part in the protocol, so a small window of our own on a private
// display connection acts as its proxy: the window carries XdndAware and XdndProxy,
// and every message for it arrives here. Everything runs on the thread that calls
// pump(); nothing blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sk {

class XdndTarget {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // A drag entered the window; filesOffered tells whether it carries a file list.
        virtual void dragEntered(bool filesOffered) = 0;
        // The drag left without a drop.
        virtual void dragLeft() = 0;
        // The drop's text/uri-list arrived (empty when the source gave none).
        virtual void dropped(const std::string& uriList) = 0;
    };

    // Opens the display named by DISPLAY and makes `window` accept drops. Returns
    // null when there is no display or the window cannot be marked.
    static std::unique_ptr<XdndTarget> attach(std::uintptr_t window, Listener& listener);

    ~XdndTarget();
    XdndTarget(const XdndTarget&) = delete;
    XdndTarget& operator=(const XdndTarget&) = delete;

    // Serves the messages that have arrived; call once per frame.
    void pump();

    // The proxy window the messages are sent to (for tests).
    std::uintptr_t proxyWindow() const;

private:
    struct Impl;
    explicit XdndTarget(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace sk
