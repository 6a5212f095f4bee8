// File URIs as desktops hand them over in drags and on the clipboard
// (text/uri-list, x-special/gnome-copied-files): only local files become paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sk {

// The local path of a file: URI, fully percent-decoded. Accepts file:///path and
// file://localhost/path; any other host or scheme, a relative path, a bad escape, a
// raw control byte, an encoded NUL or a path that is not valid UTF-8 gives false. A
// query or fragment is not part of the path.
bool localPathFromUri(std::string_view uri, std::string& path);

// The URIs of a text/uri-list: one per line (CRLF or LF), comment lines starting
// with '#' and blank lines left out, surrounding blanks trimmed.
std::vector<std::string> uriListEntries(std::string_view text);

// The URIs of an x-special/gnome-copied-files text: a first line "copy" or "cut",
// then one URI per line. Anything else gives an empty list.
std::vector<std::string> gnomeCopiedFilesEntries(std::string_view text);

// True when the bytes form valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

} // namespace sk
