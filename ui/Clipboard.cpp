/*
 * Reads files from the X11 CLIPBOARD selection on a display connection of its own, with an
 * unmapped 1x1 window that receives the owner's answers. Each request goes through Impl::convert,
 * which asks the owner to write the selection into a property on that window and waits for
 * SelectionNotify; fetch then reads and deletes the property. types() asks for TARGETS once and
 * caches the result in the object, so one X11Clipboard serves one paste. clipboardFileIntake
 * prefers file lists over text, and readClipboardFile falls back to ImGui's text clipboard when no
 * X11 answer comes.
 */
#include "ui/Clipboard.h"

#include "ui/FileUri.h"

#include <imgui.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <poll.h>

namespace sk {

namespace {

// The owner answers a conversion within a few milliseconds; a program that does not
// answer at all must not freeze the window for long.
constexpr int kAnswerTimeoutMs = 300;

constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
// Text targets in order of preference. The first one offered that also reads wins.
constexpr const char* kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};

bool offers(const std::vector<std::string>& types, const char* type)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

} // namespace

struct X11Clipboard::Impl {
    Display* display = nullptr;
    ::Window window = 0;
    // Atoms are interned once in open(). property is the name under which owners store converted
    // data on this window.
    Atom clipboard = 0, targets = 0, property = 0, incr = 0;
    // Set on the first types() call even when that call fails, so a failed TARGETS request is not
    // repeated on this object.
    bool typesRead = false;
    std::vector<std::string> types;

    ~Impl()
    {
        if (display == nullptr)
            return;
        if (window != 0)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // Asks the owner to convert the clipboard to `target`; the bytes land in our
    // property. False when no owner answers in time or the owner refuses.
    bool convert(Atom target, Atom& type, int& format, std::string& bytes)
    {
        // Without an owner no SelectionNotify would ever arrive, so the wait is skipped.
        if (XGetSelectionOwner(display, clipboard) == None)
            return false;
        // Deleting the property first keeps leftovers from an earlier conversion from being read
        // as this answer.
        XDeleteProperty(display, window, property);
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
        for (;;) {
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                // Other events on this connection are taken off the queue and dropped while
                // waiting.
                if (ev.type != SelectionNotify || ev.xselection.selection != clipboard)
                    continue;
                // A None property is the owner's refusal to convert.
                if (ev.xselection.property == None)
                    return false;
                return fetch(type, format, bytes);
            }
            // This is the time left before the 300 ms deadline. poll sleeps on the connection's
            // socket for at most that long, so an owner that never answers costs one deadline per
            // request.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd {ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    bool fetch(Atom& type, int& format, std::string& bytes)
    {
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so up to 16 MiB is read at once. Passing True
        // deletes the property after reading.
        const bool ok = XGetWindowProperty(display, window, property, 0, 1 << 22, True, AnyPropertyType, &type, &format,
                                           &count, &after, &data) == Success;
        // Data handed over in pieces (INCR) is far larger than any file list.
        if (ok && data != nullptr && type != incr) {
            // Xlib hands 32-bit items back as longs, so each takes sizeof(long) bytes. 8- and
            // 16-bit items take format/8 bytes each.
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            bytes.assign(reinterpret_cast<const char*>(data), count * unit);
        }
        if (data != nullptr)
            XFree(data);
        // An INCR transfer and a missing property (type None) both count as failure.
        return ok && type != incr && type != None;
    }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

X11Clipboard::~X11Clipboard() = default;

std::unique_ptr<X11Clipboard> X11Clipboard::open()
{
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(nullptr);
    // Without a display the Impl is destroyed with a null display, and its destructor returns
    // early.
    if (impl->display == nullptr)
        return nullptr;
    Display* d = impl->display;
    // The window is never mapped here. It serves only as the requestor that owners write into.
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->property = XInternAtom(d, "ORVA_CLIPBOARD", False);
    impl->incr = XInternAtom(d, "INCR", False);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

bool X11Clipboard::hasOwner() const { return XGetSelectionOwner(impl_->display, impl_->clipboard) != None; }

std::vector<std::string> X11Clipboard::types()
{
    if (impl_->typesRead)
        return impl_->types;
    impl_->typesRead = true;
    std::vector<std::string>& out = impl_->types;
    Atom type = 0;
    int format = 0;
    std::string bytes;
    // TARGETS must arrive as 32-bit atoms. Anything else leaves the cached list empty.
    if (!impl_->convert(impl_->targets, type, format, bytes) || format != 32)
        return out;
    const std::size_t count = bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < count; ++i) {
        long value = 0;
        // Each atom is stored as a long. Copying it out avoids unaligned reads from the string's
        // bytes.
        bytes.copy(reinterpret_cast<char*>(&value), sizeof(long), i * sizeof(long));
        char* name = XGetAtomName(impl_->display, static_cast<Atom>(value));
        if (name != nullptr) {
            out.emplace_back(name);
            XFree(name);
        }
    }
    return out;
}

bool X11Clipboard::read(const std::string& type, std::string& data)
{
    data.clear();
    Atom actual = 0;
    int format = 0;
    // Only 8-bit data is accepted, and data is cleared on failure, so callers never see partial
    // bytes.
    if (!impl_->convert(XInternAtom(impl_->display, type.c_str(), False), actual, format, data) || format != 8) {
        data.clear();
        return false;
    }
    return true;
}

FileIntake clipboardFileIntake(ClipboardSource& source)
{
    const std::vector<std::string> types = source.types();
    std::string data;
    // A uri-list that reads but yields no entries falls through to the GNOME list, then to the
    // text types.
    if (offers(types, kUriList) && source.read(kUriList, data)) {
        const std::vector<std::string> uris = uriListEntries(data);
        if (!uris.empty())
            return FileIntake::fromUris(uris);
    }
    if (offers(types, kGnomeFiles) && source.read(kGnomeFiles, data)) {
        const std::vector<std::string> uris = gnomeCopiedFilesEntries(data);
        if (!uris.empty())
            return FileIntake::fromUris(uris);
    }
    for (const char* textType : kTextTypes)
        if (offers(types, textType) && source.read(textType, data))
            return FileIntake::fromText(data);
    return {};
}

FileIntake readClipboardFile()
{
    // When nothing answers on the display (no owner, or the owner is this window,
    // which cannot answer while we wait), the framework's text clipboard serves.
    if (std::unique_ptr<X11Clipboard> clipboard = X11Clipboard::open()) {
        // When the display has no owner, nothing is returned; the ImGui clipboard is not asked.
        if (!clipboard->hasOwner())
            return {};
        // An empty target list falls through to ImGui's text clipboard below.
        if (!clipboard->types().empty())
            return clipboardFileIntake(*clipboard);
    }
    // Without an ImGui context there is no framework clipboard to ask.
    if (ImGui::GetCurrentContext() == nullptr)
        return {};
    const char* text = ImGui::GetClipboardText();
    return text != nullptr ? FileIntake::fromText(text) : FileIntake {};
}

std::string pasteAudioFilePath() { return readClipboardFile().path; }

} // namespace sk
