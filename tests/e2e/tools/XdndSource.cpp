// A minimal X11 drag source (XDND version 5) for tests: drags data of one type onto
// a window and drops it, as a file manager does.
//
//   orva_xdnd_source WINDOW DATA [--type TYPE] [--leave]
//
// WINDOW is the target's X window id (decimal or 0x hex). DATA is offered as TYPE
// (text/uri-list by default). --leave moves over the window and leaves without a drop.
// Prints what the target answered; exits 0 when the drop was accepted and finished
// (or, with --leave, when the target answered), 2 when it was refused, 1 on errors.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>

namespace {

// The display connection is opened once in main before any helper runs, and every helper below
// reads it from here.
Display* display = nullptr;
// The unmapped 1x1 window created in main: it owns XdndSelection, and send puts its id in the
// first long of every message.
Window source = 0;

// How long a silent target is waited for: the answer ends the wait, so this only tells
// a hang from a target that is slow on a busy machine.
constexpr int kAnswerGuardMs = 30000;

// Gives back the next event, or false once timeoutMs has gone by with none. Events already queued
// are taken before any poll. Otherwise it polls the connection for the time that is left and
// loops, since a wake-up may bring only part of an event.
bool nextEvent(XEvent& ev, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (XPending(display) > 0) {
            XNextEvent(display, &ev);
            return true;
        }
        // Recomputed on each pass, so wake-ups that bring no whole event never stretch the wait
        // past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
}

// Reads one 32-bit XA_WINDOW value and gives 0 when the property is missing, of another type or of
// another format; the returned data is freed whenever the server gave any.
Window windowProperty(Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = 0;
    if (XGetWindowProperty(display, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && count == 1 && format == 32)
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return out;
}

// Gives the first atom of XdndAware, the version the target speaks, or -1 when the window has no
// such property.
long awareVersion(Window w, Atom aware)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long out = -1;
    if (XGetWindowProperty(display, w, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32)
        out = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return out;
}

// The message names `target` as the window under the drag but is delivered to `to`, which may be a
// proxy; with NoEventMask it goes to the client that made that window. The flush sends it at once.
void send(Window to, Window target, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = display;
    ev.xclient.window = target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(source);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &ev);
    XFlush(display);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WINDOW DATA [--type TYPE] [--leave]\n", argv[0]);
        return 1;
    }
    // Base 0 takes decimal, 0x hex and leading-zero octal; text that is no number gives window 0.
    const Window target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const std::string data = argv[2];
    std::string typeName = "text/uri-list";
    bool leaveOnly = false;
    // Unknown arguments are ignored, and so is a --type that has no value after it.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc)
            typeName = argv[++i];
        else if (std::strcmp(argv[i], "--leave") == 0)
            leaveOnly = true;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Atom aware = XInternAtom(display, "XdndAware", False);
    const Atom proxyAtom = XInternAtom(display, "XdndProxy", False);
    const Atom enter = XInternAtom(display, "XdndEnter", False);
    const Atom position = XInternAtom(display, "XdndPosition", False);
    const Atom status = XInternAtom(display, "XdndStatus", False);
    const Atom leave = XInternAtom(display, "XdndLeave", False);
    const Atom drop = XInternAtom(display, "XdndDrop", False);
    const Atom finished = XInternAtom(display, "XdndFinished", False);
    const Atom selection = XInternAtom(display, "XdndSelection", False);
    const Atom copy = XInternAtom(display, "XdndActionCopy", False);
    const Atom type = XInternAtom(display, typeName.c_str(), False);

    // The window is never mapped. Owning the selection makes the target's conversion requests come
    // back to this client as SelectionRequest events.
    source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, source, CurrentTime);

    const long version = awareVersion(target, aware);
    if (version < 0) {
        std::printf("not aware\n");
        return 2;
    }
    // Messages go to the proxy when the target names one that names itself.
    Window to = target;
    const Window proxy = windowProperty(target, proxyAtom);
    // A proxy counts only when its own XdndProxy names itself; otherwise messages go to the
    // target.
    if (proxy != 0 && windowProperty(proxy, proxyAtom) == proxy)
        to = proxy;
    // Speaks the lower of the target's version and 5.
    const long useVersion = version < 5 ? version : 5;

    // The version sits in the top byte of l1 (5 gives 0x05000000); bit 0 left clear says the types
    // are listed in l2 to l4, and only l2 is used.
    send(to, target, enter, useVersion << 24, static_cast<long>(type), 0, 0);
    // Root coordinates packed as x << 16 | y: (100, 100) gives 0x00640064; the action asked for is
    // copy.
    send(to, target, position, 0, (100L << 16) | 100L, CurrentTime, static_cast<long>(copy));

    XEvent ev;
    bool accepted = false;
    bool answered = false;
    // Events other than XdndStatus are dropped; the wait ends on the first status or after 30 s
    // without any event.
    while (!answered && nextEvent(ev, kAnswerGuardMs)) {
        if (ev.type == ClientMessage && ev.xclient.message_type == status) {
            answered = true;
            // Bit 0 of l1 is the target's accept flag; l4 holds the action it will take, 0 meaning
            // none.
            accepted = (ev.xclient.data.l[1] & 1) != 0;
            char* action = ev.xclient.data.l[4] != 0 ? XGetAtomName(display, static_cast<Atom>(ev.xclient.data.l[4])) : nullptr;
            std::printf("status accept=%d action=%s\n", accepted ? 1 : 0, action != nullptr ? action : "none");
            if (action != nullptr)
                XFree(action);
        }
    }
    if (!answered) {
        std::printf("no status\n");
        return 1;
    }
    if (leaveOnly || !accepted) {
        send(to, target, leave, 0, 0, 0, 0);
        // XSync makes the server take the leave before the program exits.
        XSync(display, False);
        return leaveOnly ? 0 : 2;
    }
    // The drop's time goes in l2, as the position's went in l3.
    send(to, target, drop, 0, CurrentTime, 0, 0);
    while (nextEvent(ev, kAnswerGuardMs)) {
        // Every conversion request is answered, however many come, until XdndFinished arrives.
        if (ev.type == SelectionRequest) {
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            // Property None tells the requestor the conversion failed; only the offered type gets
            // the data.
            reply.xselection.property = None;
            if (req.target == type) {
                // The data is stored as 8-bit items in the property the requestor named, with no
                // trailing NUL.
                XChangeProperty(display, req.requestor, req.property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.xselection.property = req.property;
            }
            XSendEvent(display, req.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
            // Bit 0 of l1 says whether the target took the drop.
            const bool ok = (ev.xclient.data.l[1] & 1) != 0;
            std::printf("finished accept=%d\n", ok ? 1 : 0);
            return ok ? 0 : 2;
        }
    }
    // No event came for 30 s after the drop, or no XdndFinished among those that came.
    std::printf("no finish\n");
    return 1;
}
