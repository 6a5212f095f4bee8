/*
 * Receives X11 XDND drag-and-drop for the framework's window through a separate display connection
 * and a hidden 1×1 proxy window. attach marks the target as XDND-aware and names the proxy in
 * XdndProxy, so sources send their messages to the proxy, which this connection owns. pump must be
 * called repeatedly: it drains queued events, answers enter, position, leave and drop, and on a
 * drop requests the text/uri-list selection and passes the text to the Listener. A drop whose data
 * does not arrive within two seconds is reported as empty and finished as refused.
 */
#include "ui/XdndTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>

namespace sk {

namespace {

constexpr long kXdndVersion = 5;
// How long a drop waits for the source to hand over its data.
constexpr auto kDataTimeout = std::chrono::seconds(2);

} // namespace

struct XdndTarget::Impl {
    Display* display = nullptr;
    ::Window target = 0; // the framework's window
    ::Window proxy = 0;  // ours, receives the messages
    Listener* listener = nullptr;

    Atom aware = 0, proxyAtom = 0, enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0,
         selection = 0, typeList = 0, uriList = 0, actionCopy = 0, actionLink = 0, dataProperty = 0;

    ::Window source = 0;     // source of the drag in progress
    // Set on enter when the source offers text/uri-list. It decides every status reply and whether
    // a drop is fetched.
    bool filesOffered = false;
    // True from a fetched drop until the selection arrives or the timeout ends it.
    bool waitingForData = false;
    std::chrono::steady_clock::time_point dataRequested;

    ~Impl()
    {
        // An Impl whose display never opened has nothing to release.
        if (display == nullptr)
            return;
        // The framework's window may already be gone; an error here must not end
        // the program.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        if (target != 0) {
            XDeleteProperty(display, target, aware);
            XDeleteProperty(display, target, proxyAtom);
        }
        if (proxy != 0)
            XDestroyWindow(display, proxy);
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
    }

    void sendToSource(Atom type, long l1, long l2, long l3, long l4)
    {
        // Every XDND message names this side's target window in word 0. Sending with an empty
        // event mask delivers the event to the client that created the source window.
        XEvent reply {};
        reply.xclient.type = ClientMessage;
        reply.xclient.display = display;
        reply.xclient.window = source;
        reply.xclient.message_type = type;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = static_cast<long>(target);
        reply.xclient.data.l[1] = l1;
        reply.xclient.data.l[2] = l2;
        reply.xclient.data.l[3] = l3;
        reply.xclient.data.l[4] = l4;
        XSendEvent(display, source, False, NoEventMask, &reply);
        XFlush(display);
    }

    bool offersUriList(const XClientMessageEvent& ev)
    {
        // With bit 0 of word 1 clear, the source's up to three types sit in words 2 to 4.
        if ((ev.data.l[1] & 1) == 0) {
            for (int i = 2; i <= 4; ++i)
                if (static_cast<Atom>(ev.data.l[i]) == uriList)
                    return true;
            return false;
        }
        // More than three types: the source lists them on its window.
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        // Reads up to 1024 atoms of the source's type list. A failed read or a format other than
        // 32 counts as no files.
        if (XGetWindowProperty(display, source, typeList, 0, 1024, False, XA_ATOM, &actual, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count && !found; ++i)
                found = atoms[i] == uriList;
        }
        if (data != nullptr)
            XFree(data);
        return found;
    }

    void finishDrop(bool accepted)
    {
        // The finished message reports acceptance and, when accepted, the copy action. The state
        // is reset even when there is no source to tell.
        if (source != 0)
            sendToSource(finished, accepted ? 1 : 0, accepted ? static_cast<long>(actionCopy) : 0, 0, 0);
        waitingForData = false;
        filesOffered = false;
        source = 0;
    }

    void handleClient(const XClientMessageEvent& ev)
    {
        // XDND client messages all use 32-bit format; anything else is ignored.
        if (ev.format != 32)
            return;
        if (ev.message_type == enter) {
            source = static_cast<::Window>(ev.data.l[0]);
            // The top byte of word 1 is the source's protocol version, and sources below version 2
            // are treated as offering no files.
            filesOffered = ((ev.data.l[1] >> 24) & 0xFF) >= 2 && offersUriList(ev);
            waitingForData = false;
            listener->dragEntered(filesOffered);
        } else if (ev.message_type == position) {
            // Messages from any window other than the entered source are dropped, so a stale drag
            // cannot change the state.
            if (static_cast<::Window>(ev.data.l[0]) != source)
                return;
            // Files are copied; a link is answered as asked. Other drags get none.
            const Atom asked = static_cast<Atom>(ev.data.l[4]);
            const Atom action = !filesOffered ? None : (asked == actionLink ? actionLink : actionCopy);
            // Word 1 bit 0 accepts the drag. Words 2 and 3 are zero, an empty rectangle, so the
            // source sends a position for every move.
            sendToSource(status, filesOffered ? 1 : 0, 0, 0, static_cast<long>(action));
        } else if (ev.message_type == leave) {
            if (static_cast<::Window>(ev.data.l[0]) != source)
                return;
            filesOffered = false;
            source = 0;
            listener->dragLeft();
        } else if (ev.message_type == drop) {
            if (static_cast<::Window>(ev.data.l[0]) != source)
                return;
            // A drop with no files still reaches the listener, with empty text, and is finished as
            // refused.
            if (!filesOffered) {
                listener->dropped(std::string());
                finishDrop(false);
                return;
            }
            // Asks the selection owner to write its uri-list into dataProperty on the proxy, using
            // the drop's timestamp from word 2. The reply arrives as a SelectionNotify handled by
            // handleSelection.
            XConvertSelection(display, selection, uriList, dataProperty, proxy, static_cast<Time>(ev.data.l[2]));
            XFlush(display);
            waitingForData = true;
            dataRequested = std::chrono::steady_clock::now();
        }
    }

    void handleSelection(const XSelectionEvent& ev)
    {
        // Selection events with no pending drop are ignored, for example those arriving after the
        // timeout has already finished the drop.
        if (!waitingForData || ev.selection != selection)
            return;
        std::string text;
        if (ev.property != None) {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Reads up to 1 << 20 32-bit units and deletes the property as it reads. Only 8-bit
            // data is taken as text. A None property, meaning the conversion was refused, leaves
            // the text empty.
            if (XGetWindowProperty(display, proxy, dataProperty, 0, 1 << 20, True, AnyPropertyType, &actual, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr && format == 8)
                text.assign(reinterpret_cast<const char*>(data), count);
            if (data != nullptr)
                XFree(data);
        }
        listener->dropped(text);
        // The drop counts as accepted only when some text arrived.
        finishDrop(!text.empty());
    }
};

XdndTarget::XdndTarget(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

XdndTarget::~XdndTarget() = default;

std::unique_ptr<XdndTarget> XdndTarget::attach(std::uintptr_t window, Listener& listener)
{
    // A zero window id or a display that cannot be opened gives nullptr and no drop support.
    if (window == 0)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    if (impl->display == nullptr)
        return nullptr;
    Display* d = impl->display;
    impl->listener = &listener;
    impl->target = static_cast<::Window>(window);
    impl->aware = XInternAtom(d, "XdndAware", False);
    impl->proxyAtom = XInternAtom(d, "XdndProxy", False);
    impl->enter = XInternAtom(d, "XdndEnter", False);
    impl->position = XInternAtom(d, "XdndPosition", False);
    impl->status = XInternAtom(d, "XdndStatus", False);
    impl->leave = XInternAtom(d, "XdndLeave", False);
    impl->drop = XInternAtom(d, "XdndDrop", False);
    impl->finished = XInternAtom(d, "XdndFinished", False);
    impl->selection = XInternAtom(d, "XdndSelection", False);
    impl->typeList = XInternAtom(d, "XdndTypeList", False);
    impl->uriList = XInternAtom(d, "text/uri-list", False);
    impl->actionCopy = XInternAtom(d, "XdndActionCopy", False);
    impl->actionLink = XInternAtom(d, "XdndActionLink", False);
    impl->dataProperty = XInternAtom(d, "ORVA_DROP_DATA", False);

    // A window id that is no longer valid must not end the program.
    static bool failed;
    failed = false;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        failed = true;
        return 0;
    });
    // Messages sent to a window with no event mask go to the client that created
    // it, that is, to this connection.
    impl->proxy = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    if (impl->proxy == 0) {
        XSetErrorHandler(previous);
        return nullptr;
    }
    const long version = kXdndVersion;
    const long proxyId = static_cast<long>(impl->proxy);
    // The proxy points XdndProxy at itself and carries XdndAware, as a proxy must. The target gets
    // the same pair so that sources find the proxy.
    XChangeProperty(d, impl->proxy, impl->proxyAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&proxyId), 1);
    XChangeProperty(d, impl->proxy, impl->aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XChangeProperty(d, impl->target, impl->proxyAtom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&proxyId), 1);
    XChangeProperty(d, impl->target, impl->aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // XSync makes errors from the property writes arrive before the handler is restored. On
    // failure impl is destroyed, which deletes the properties and the proxy and closes the
    // display.
    XSync(d, False);
    XSetErrorHandler(previous);
    if (failed)
        return nullptr;
    return std::unique_ptr<XdndTarget>(new XdndTarget(std::move(impl)));
}

void XdndTarget::pump()
{
    Impl& s = *impl_;
    // Only events already queued are handled, so pump never blocks waiting for the X server.
    while (XPending(s.display) > 0) {
        XEvent ev;
        XNextEvent(s.display, &ev);
        if (ev.type == ClientMessage)
            s.handleClient(ev.xclient);
        else if (ev.type == SelectionNotify)
            s.handleSelection(ev.xselection);
    }
    // After two seconds without data the listener gets empty text and the source is told the drop
    // was refused.
    if (s.waitingForData && std::chrono::steady_clock::now() - s.dataRequested > kDataTimeout) {
        s.listener->dropped(std::string());
        s.finishDrop(false);
    }
}

std::uintptr_t XdndTarget::proxyWindow() const { return static_cast<std::uintptr_t>(impl_->proxy); }

} // namespace sk
