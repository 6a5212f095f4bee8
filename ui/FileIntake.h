// What a drop or a paste offers the DAZA page: one regular local audio file to
// load, or the reason it is refused. Plain decisions, separate from the X11 layers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sk {

namespace prep {
class Job;
}

// wav, wave, flac, aiff, aif, mp3, in any case, after the last '.' of the path.
bool hasAudioExtension(const std::string& path);

// From a file list: the first audio file among the first 64 entries, else the first
// entry; empty for an empty list. Entries that are empty are skipped.
std::string firstDroppedFile(const std::vector<std::string>& paths);

struct FileIntake {
    std::string path;          // a regular local audio file to load; empty when none
    std::string refusedName;   // file name of the refused file (may be empty)
    std::string refusedReason; // why nothing is loaded; empty when nothing was refused

    bool refused() const { return !refusedReason.empty(); }

    // A path that reaches the job must name an existing regular file with an audio
    // extension; anything else is refused with the reader's own words.
    static FileIntake fromPath(const std::string& path);
    // A file list (URIs): the first 64 entries are looked at; the first local audio
    // file wins, else the first local file; non-local entries count as unreadable.
    static FileIntake fromUris(const std::vector<std::string>& uris);
    // Clipboard text: the first line, blanks, tabs and double quotes trimmed. A file:
    // URI or another URL is handled as a one-entry file list; a bare path must be
    // absolute and 5 to 2000 bytes long. Text that is no plausible file gives nothing.
    static FileIntake fromText(std::string_view text);
};

// Shows a refusal on the LOAD card as the job shows a refused file: the job's note
// text, note file name and note counter, under the job's mutex.
void postRefusal(prep::Job& job, const FileIntake& intake);

} // namespace sk
