/*
 * Saves each engine instance's current chain as a text file and keeps file names unique among the
 * instances in the process. A process-wide list, guarded by its own mutex, pairs each claimed name
 * with its owner's address; claimName and releaseNames are its only writers. autosave is the entry
 * point. It folds three change counters into a signature and waits until that signature has stayed
 * still for 2 s, unless final. It then calls updateName to choose and claim a name and path, and
 * makeRecord to build the file text. Finally it compares that text, without its saved-time line,
 * with the last saved text before replacing the file.
 */
#include "engine/ChainStore.h"

#include "engine/ChainSource.h"
#include "engine/Files.h"
#include "engine/Parameters.h"
#include "engine/SettingsFile.h"
#include "engine/SkerraPlugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace sk {

namespace {

struct NameEntry {
    std::string name;
    const void* owner; // compared, never dereferenced
};

struct NameList {
    std::mutex mutex;
    std::vector<NameEntry> entries;
};

NameList& nameList()
{
    static NameList list; // created on first use, kept until the process ends
    return list;
}

// Parameters a saved chain leaves out: bypass, compare, spec_delta, tracking.
bool leftOutOfChain(std::uint32_t index) noexcept { return index == 0 || index == 14 || index == 405 || index == 426; }

// These are the host state keys minus "chain", so the name record itself is never written into a
// chain file.
constexpr const char* kStateKeysSaved[] = {"sets", "reference", "model", "levels", "prep", "suite", "master"};

// Steady-clock nanoseconds do not jump with wall-clock changes; autosave's 2 s and 28 s offsets
// are in these units.
std::int64_t monotonicNow() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The error_code overloads keep filesystem errors from throwing; an error in exists makes the
// answer false.
bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

// Keeps every value on one line. Backslash is doubled so that an escaped newline can be told apart
// from a literal backslash followed by n.
void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
}

// Checks the part before the first dot, upper-cased in ASCII only, against the reserved Windows
// device names: "com3.take" gives "COM3" and is reserved, while "COM10" has five characters and is
// not.
bool isReservedDeviceName(const std::string& name)
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    std::string base;
    for (char c : name) {
        if (c == '.')
            break;
        base += upper(c);
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Trailing spaces and dots go first, then leading ones: " .a b. " becomes "a b".
void trimSpacesAndDots(std::string& s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    std::size_t first = 0;
    while (first < s.size() && (s[first] == ' ' || s[first] == '.'))
        ++first;
    s.erase(0, first);
}

} // namespace

std::string formatChainValue(float x)
{
    // NaN is written as 0.
    if (std::isnan(x))
        return "0";
    // Values below 1e7 in magnitude that lie within 1e-6 of a whole number print as integers
    // (150.0f gives "150"). Others use seven significant digits (0.35f gives "0.35", 2e8f gives
    // "2e+08").
    if (std::fabs(x) < 10000000.0f) {
        const double nearest = std::round(static_cast<double>(x));
        if (std::fabs(static_cast<double>(x) - nearest) <= 0.000001) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(nearest));
            return buffer;
        }
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(x));
    std::string text(buffer);
    // snprintf follows the C locale's decimal separator, so a comma is turned back into a dot to
    // keep files the same in every locale.
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

void ChainStore::releaseNames(const DISTRHO::SkerraPlugin* owner)
{
    NameList& list = nameList();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::erase_if(list.entries, [owner](const NameEntry& e) { return e.owner == owner; });
}

// First drops the owner's own old entries, so claiming again never collides with itself. Then it
// tries wanted, "wanted (2)", "wanted (3)" and so on: if "Vox" belongs to another instance and
// "Vox (2)" is free, the result is "Vox (2)". The loop stops once n reaches 1000.
std::string ChainStore::claimName(const std::string& wanted, const DISTRHO::SkerraPlugin* owner)
{
    NameList& list = nameList();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::erase_if(list.entries, [owner](const NameEntry& e) { return e.owner == owner; });
    std::string candidate = wanted;
    int n = 2;
    auto taken = [&list](const std::string& name) {
        return std::any_of(list.entries.begin(), list.entries.end(), [&name](const NameEntry& e) { return e.name == name; });
    };
    while (taken(candidate)) {
        if (n >= 1000)
            break;
        candidate = wanted + " (" + std::to_string(n) + ")";
        ++n;
    }
    list.entries.push_back({candidate, owner});
    return candidate;
}

// Replaces control bytes, DEL and \/:*?"<>| with '_', then trims spaces and dots at both ends.
std::string ChainStore::sanitizeFileName(const std::string& name)
{
    std::string s = name;
    for (char& c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    }
    trimSpacesAndDots(s);
    // Cuts the name to 80 bytes. If the cut leaves a byte of 0x80 or above at the end, it drops
    // the trailing run of UTF-8 continuation bytes and then the lead byte before them. It trims
    // trailing spaces and dots again after the cut.
    if (s.size() > 80) {
        s.resize(80);
        if (static_cast<unsigned char>(s.back()) >= 0x80) {
            while (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80 && static_cast<unsigned char>(s.back()) <= 0xBF)
                s.pop_back();
            if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
                s.pop_back();
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
            s.pop_back();
    }
    // Runs after trimming, so "CON." first becomes "CON" and then "_CON"; a name left empty
    // becomes "chain".
    if (isReservedDeviceName(s))
        s = "_" + s;
    if (s.empty())
        s = "chain";
    return s;
}

// Splits only on '/'. A dot at position 0 is kept, so ".take" stays as it is, while
// "/a/take.v2.wav" gives "take.v2".
std::string ChainStore::fileStem(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// localtime_r is the POSIX reentrant form, so concurrent callers do not share one result buffer.
std::string ChainStore::timeText(bool forFileName)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer,
                  forFileName ? "%04d-%02d-%02d %02d-%02d-%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::string ChainStore::folder() { return dataFolder() + "/chains"; }

// Writes a header line, then name, saved, plugin and source lines, then a track line only when
// there is a track name. These are followed by "[parameters]" symbol=value lines and "[state]"
// key=text lines. Only the name, the track and the state texts are escaped.
std::string ChainStore::writeText(const ChainRecord& record)
{
    std::string out;
    out.reserve(16384);
    out += kHeader;
    out += "\nname=";
    appendEscaped(out, record.name);
    out += "\nsaved=" + record.savedTime;
    out += "\nplugin=" + record.version;
    out += "\nsource=" + record.sourceWord;
    out += '\n';
    if (!record.trackName.empty()) {
        out += "track=";
        appendEscaped(out, record.trackName);
        out += '\n';
    }
    out += "[parameters]\n";
    for (const ChainParameter& p : record.parameters) {
        out += p.symbol;
        out += '=';
        out += formatChainValue(p.value);
        out += '\n';
    }
    out += "[state]\n";
    for (const TextPair& state : record.states) {
        out += state.key;
        out += '=';
        appendEscaped(out, state.text);
        out += '\n';
    }
    return out;
}

// Removes only the first "saved=" line, from the newline before it up to the next newline, so the
// lines on either side stay joined by one newline. If the saved line is the last line, the text
// ends where it began.
std::string ChainStore::withoutSavedLine(const std::string& text)
{
    const std::size_t start = text.find("\nsaved=");
    if (start == std::string::npos)
        return text;
    const std::size_t end = text.find('\n', start + 1);
    if (end == std::string::npos)
        return text.substr(0, start);
    return text.substr(0, start) + text.substr(end);
}

// Name, source and track are copied together under chainNameMutex. Parameters are then read one
// atomic load at a time without that lock, leaving out four indices. State keys with empty text
// are left out, and the time is stamped last.
std::string ChainStore::makeRecord(const DISTRHO::SkerraPlugin& engine)
{
    ChainRecord record;
    {
        std::lock_guard<std::mutex> lock(engine.chainNameMutex);
        record.name = engine.chainName;
        record.sourceWord = chainSourceWord(engine.chainSource);
        record.trackName = engine.trackName;
    }
    record.version = kVersion;
    record.parameters.reserve(kParameterCount);
    for (std::uint32_t i = 0; i < kParameterCount; ++i) {
        if (leftOutOfChain(i))
            continue;
        char symbol[64];
        parameterSymbol(i, symbol, sizeof symbol);
        record.parameters.push_back({symbol, engine.paramValues[i].load()});
    }
    for (const char* key : kStateKeysSaved) {
        const DISTRHO::String text = engine.stateText(key);
        if (text.length() > 0)
            record.states.push_back({key, std::string(text.buffer(), text.length())});
    }
    record.savedTime = timeText(false);
    return writeText(record);
}

void ChainStore::updateName(DISTRHO::SkerraPlugin& engine)
{
    // The prep job's lock is released before chainNameMutex is taken, so the two are never held
    // together.
    std::string fileCandidate;
    {
        std::lock_guard<std::mutex> lock(engine.prepJob.mutex);
        if (engine.prepJob.status.stage != 0 && !engine.prepJob.status.fileName.empty())
            fileCandidate = fileStem(engine.prepJob.status.fileName);
    }
    // The MASTER file engine's status arrives with mastering; until then only the DAZA
    // job can name the chain after a file.

    std::string wanted;
    std::int32_t source = kChainSourceNone;
    {
        // Preference order: a name the user gave, then the prep job's file while its stage is
        // nonzero, then the host track name, then an earlier time-based name, then a new
        // time-based name. With no user name and no file, track "Lead" gives wanted "Lead" and
        // source track.
        std::lock_guard<std::mutex> lock(engine.chainNameMutex);
        if (engine.chainSource == kChainSourceUser && !engine.chainName.empty()) {
            wanted = engine.chainName;
            source = kChainSourceUser;
        } else if (!fileCandidate.empty()) {
            wanted = fileCandidate;
            source = kChainSourceFile;
        } else if (!engine.trackName.empty()) {
            wanted = engine.trackName;
            source = kChainSourceTrack;
        } else if (engine.chainSource == kChainSourceTime && !engine.chainName.empty()) {
            wanted = engine.chainName;
            source = kChainSourceTime;
        } else {
            wanted = "ORVA " + timeText(true);
            source = kChainSourceTime;
        }
    }

    // Claiming happens outside chainNameMutex, so the name list's mutex is never taken while that
    // lock is held.
    const std::string claimed = claimName(sanitizeFileName(wanted), &engine);
    const std::string path = folder() + "/" + claimed + kExtension;

    std::lock_guard<std::mutex> lock(engine.chainNameMutex);
    if (claimed != engine.chainName || source != engine.chainSource) {
        engine.chainName = claimed;
        engine.chainSource = source;
    }
    // The path is set on every call, even when name and source are unchanged.
    engine.chainPath = path;
}

void ChainStore::autosave(DISTRHO::SkerraPlugin& engine, bool final)
{
    // Unsigned arithmetic wraps instead of overflowing. Because 1, 1000003 and 7919 are all odd, a
    // change in any one counter alone, by less than 2^32, always changes the signature.
    const std::int32_t signature = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(engine.paramChangeCounter.load()) +
        static_cast<std::uint32_t>(engine.settingsGeneration.load()) * 1000003u +
        static_cast<std::uint32_t>(engine.masterResultCounter.load()) * 7919u);
    const std::int64_t now = monotonicNow();
    // The 2 s of stillness is measured from the last time the signature changed.
    if (signature != engine.currentSignature) {
        engine.currentSignature = signature;
        engine.signatureChangedAt = now;
    }

    bool autosaveOn = false;
    {
        std::lock_guard<std::mutex> lock(SettingsFile::mutex);
        // The settings file is reloaded under its mutex on each call, so turning autosave on or
        // off takes effect at the next call.
        SettingsFile::load();
        autosaveOn = SettingsFile::values.autosave;
    }
    // Nothing is saved before activation, or while paramChangeCounter is still 0.
    if (!autosaveOn || engine.activated.load() == 0 || engine.paramChangeCounter.load() == 0)
        return;
    if (signature == engine.savedSignature)
        return;
    if (!final && now - engine.signatureChangedAt < 2000000000)
        return;

    updateName(engine);
    const std::string text = makeRecord(engine);
    const std::string comparison = withoutSavedLine(text);

    std::string path;
    {
        std::lock_guard<std::mutex> lock(engine.chainNameMutex);
        path = engine.chainPath;
    }

    // On the first save after loading, the last-saved text is taken from the file on disk, so an
    // unchanged chain is not rewritten.
    if (engine.savedChainText.empty() && isRegularFile(path)) {
        std::string onDisk;
        if (readWholeFile(path, onDisk))
            engine.savedChainText = withoutSavedLine(onDisk);
    }
    // When the texts match and the file exists, the chain is marked saved without writing.
    if (comparison == engine.savedChainText && isRegularFile(path)) {
        engine.savedSignature = signature;
        return;
    }

    (void)createFolders(folder());
    // The comparison text and the signature are recorded only when the write succeeds, so a failed
    // write leaves the chain unsaved and due to be tried again.
    if (atomicReplaceFile(path, text)) {
        engine.savedChainText = comparison;
        engine.savedSignature = signature;
    } else {
        // Try again 30 s after a failure unless the chain changes meanwhile.
        engine.signatureChangedAt = now + 28000000000LL;
        engine.setStatus("Could not save this chain: the data folder cannot be written to.");
    }
}

} // namespace sk
