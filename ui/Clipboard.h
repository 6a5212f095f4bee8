// Files on the clipboard. A paste reads the clipboard once and prefers, in order, a
// text/uri-list, an x-special/gnome-copied-files list and plain text; a file list
// wins over text even when its file cannot be loaded.
#pragma once

#include "ui/FileIntake.h"

#include <memory>
#include <string>
#include <vector>

namespace sk {

// One read of the clipboard: which types it offers and the bytes of one of them.
class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    virtual std::vector<std::string> types() = 0;
    virtual bool read(const std::string& type, std::string& data) = 0;
};

// The X11 CLIPBOARD selection, read on a private display connection of its own.
class X11Clipboard : public ClipboardSource {
public:
    // Null when there is no display.
    static std::unique_ptr<X11Clipboard> open();
    ~X11Clipboard() override;

    bool hasOwner() const;

    std::vector<std::string> types() override;
    bool read(const std::string& type, std::string& data) override;

private:
    struct Impl;
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The file the clipboard offers, or why it is refused; nothing for other content.
FileIntake clipboardFileIntake(ClipboardSource& source);

// The system clipboard; without a display, ImGui's text clipboard.
FileIntake readClipboardFile();

// An audio-file path from the clipboard, or empty.
std::string pasteAudioFilePath();

} // namespace sk
