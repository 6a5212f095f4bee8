/*
 * Decides what a drop or a paste yields. fromText and fromUris reduce their input to candidate
 * paths, firstDroppedFile picks one, and fromPath makes the final checks on the file itself. The
 * result is either a path or a refusal carrying one of the fixed user messages. hasAudioExtension
 * gates both the choice among dropped files and that final check, and postRefusal hands a refusal
 * to the job so it can be shown.
 */
#include "ui/FileIntake.h"

#include "engine/io/AudioFile.h"
#include "prep/Job.h"
#include "ui/FileUri.h"

#include <mutex>
#include <sys/stat.h>

namespace sk {

namespace {

constexpr const char* kCannotOpen = "Could not open the file.";
constexpr const char* kNotSupported = "This file type is not supported. Export the vocal as WAV, MP3, FLAC or AIFF.";
constexpr const char* kNotAudio = "Not a recognised audio file. Use WAV, MP3, FLAC or AIFF.";

// Takes the text after the last '/', or all of it when there is none; "/a/b.wav" gives "b.wav".
std::string nameOf(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only ASCII letters are lower-cased. A path without '.' gives an empty extension, which matches
// no known type.
std::string lowerExtension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Picks the more helpful message: these types get kNotSupported, and any other extension gets
// kNotAudio.
bool isKnownUnsupported(const std::string& ext)
{
    for (const char* known : {"m4a", "aac", "mp4", "ogg", "opus", "wma"})
        if (ext == known)
            return true;
    return false;
}

FileIntake refusal(std::string name, const char* reason)
{
    FileIntake out;
    out.refusedName = std::move(name);
    out.refusedReason = reason;
    return out;
}

// A URL of another scheme (http, smb, sftp, ...): letters, digits, '+', '-', '.'
// before "://".
bool looksLikeUrl(std::string_view text)
{
    const std::size_t sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return false;
    for (std::size_t i = 0; i < sep; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

std::string uriName(std::string_view uri)
{
    uri = uri.substr(0, uri.find_first_of("?#"));
    while (!uri.empty() && uri.back() == '/')
        uri.remove_suffix(1);
    return nameOf(uri);
}

} // namespace

bool hasAudioExtension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    if (path.empty() || dot == std::string::npos)
        return false;
    // "/dir/Take.WAV" is lower-cased to "wav" and accepted.
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* audio : {"wav", "wave", "flac", "aiff", "aif", "mp3"})
        if (ext == audio)
            return true;
    return false;
}

std::string firstDroppedFile(const std::vector<std::string>& paths)
{
    std::string fallback;
    // Only the first 64 entries are looked at. The first non-empty entry is kept as the fallback
    // while the scan goes on for an audio one, so {"", "/a.txt", "/b.mp3"} gives "/b.mp3" and
    // {"/a.txt", "/c.doc"} gives "/a.txt".
    const std::size_t count = paths.size() < 64 ? paths.size() : 64;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& path = paths[i];
        if (path.empty())
            continue;
        if (fallback.empty())
            fallback = path;
        if (hasAudioExtension(path))
            return path;
    }
    return fallback;
}

FileIntake FileIntake::fromPath(const std::string& path)
{
    const std::string name = fileNameOf(path);
    struct stat info {};
    // Existence is checked before type. A relative path, a missing file or a directory is refused
    // as unopenable even when it has an audio extension. stat follows symlinks, so a link to a
    // regular file passes.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refusal(name, kCannotOpen);
    // This is an existing regular file of the wrong type: "/x/song.ogg" gets kNotSupported and
    // "/x/notes.txt" gets kNotAudio.
    if (!hasAudioExtension(path))
        return refusal(name, isKnownUnsupported(lowerExtension(path)) ? kNotSupported : kNotAudio);
    FileIntake out;
    out.path = path;
    return out;
}

FileIntake FileIntake::fromUris(const std::vector<std::string>& uris)
{
    // An empty list is neither a file nor a refusal, so the caller changes nothing.
    if (uris.empty())
        return {};
    std::vector<std::string> paths;
    const std::size_t count = uris.size() < 64 ? uris.size() : 64;
    for (std::size_t i = 0; i < count; ++i) {
        std::string path;
        // URIs that are not local files are dropped here, so they can never be chosen.
        if (localPathFromUri(uris[i], path))
            paths.push_back(std::move(path));
    }
    const std::string chosen = firstDroppedFile(paths);
    // When there is no local file at all, the refusal is named after the first URI as given, even
    // a remote one.
    if (chosen.empty())
        return refusal(uriName(uris.front()), kCannotOpen);
    // The chosen path still goes through every fromPath check, so a dropped text file comes back
    // refused.
    return fromPath(chosen);
}

FileIntake FileIntake::fromText(std::string_view text)
{
    // Only the first line counts, and blanks, tabs and quotes around it are then trimmed off.
    text = text.substr(0, text.find_first_of("\r\n"));
    const auto isTrim = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
    while (!text.empty() && isTrim(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && isTrim(text.front()))
        text.remove_prefix(1);

    // Only the all-lower and all-upper prefixes are taken as file URIs here.
    if (text.size() >= 5 && (text.substr(0, 5) == "file:" || text.substr(0, 5) == "FILE:"))
        return fromUris({std::string(text)});
    // Any other URL gives a refusal named after its last segment rather than silence.
    if (looksLikeUrl(text))
        return refusal(uriName(text), kCannotOpen);
    // Text that is shorter than 5 bytes, longer than 2000 bytes or not absolute is taken as no
    // file, and nothing is shown.
    if (text.size() < 5 || text.size() > 2000 || text.front() != '/')
        return {};
    const std::string path(text);
    // An audio extension goes straight to fromPath, so a missing "/x/a.wav" is refused as
    // unopenable.
    if (hasAudioExtension(path))
        return fromPath(path);
    // A path to an existing file of another kind is refused aloud; other text is no
    // file at all and is left alone.
    struct stat info {};
    // "/etc/hosts" exists and is regular, so fromPath refuses it as not audio; "/no such thing"
    // gives nothing.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return fromPath(path);
    return {};
}

void postRefusal(prep::Job& job, const FileIntake& intake)
{
    // A plain file or an empty intake posts nothing.
    if (!intake.refused())
        return;
    job.postNote(intake.refusedReason, intake.refusedName);
}

} // namespace sk
