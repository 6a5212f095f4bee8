// The desktop portal's file chooser (org.freedesktop.portal.FileChooser) over the
// session bus, run to its end on the calling thread on a private connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sk {

struct PortalFilter {
    std::string name;
    std::vector<std::string> globs;
};

struct PortalRequest {
    bool save = false;
    std::string parentWindow; // "x11:<hex id>", or empty
    std::string title;
    std::vector<PortalFilter> filters; // the first is the current one
    std::string folder;                // empty = none
    std::string name;                  // suggested file name (save only); empty = none
};

enum class PortalOutcome {
    chosen,    // uri holds the chosen file
    cancelled, // the dialog ended without a file
    failed,    // the portal refused the call with an error
    noPortal,  // no session bus, or nothing on it serves the file chooser
    closed,    // closeRequested became true; the dialog was asked to close
};

// Polls closeRequested every 100 ms while the dialog is open.
PortalOutcome choosePortalFile(const PortalRequest& request, std::string& uri,
                               const std::function<bool()>& closeRequested);

} // namespace sk
