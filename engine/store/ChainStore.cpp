/*
 * Builds a chain file's text from one engine instance's name, parameters and state texts, gives it
 * a file name unique within the process, and writes it when autosave finds the chain changed and
 * settled. autosave drives the whole path: it tracks when the signature last changed and checks
 * the settings flag. It then calls updateName, which picks, sanitises and claims a name, and
 * makeRecord, which calls writeText. Finally it compares the text without its saved line against
 * the last saved text before replacing the file. Owner's name, source, trackName and path are
 * touched only under nameMutex, while the name list has a mutex of its own.
 */
#include "engine/store/ChainStore.h"

#include "engine/records/ChainSource.h"
#include "engine/io/Files.h"
#include "engine/params/Parameters.h"
#include "engine/store/SettingsFile.h"

#include <algorithm>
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

// A single list is shared by every instance in the process, and it is read and changed only under
// its mutex.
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

// State texts are written in this key order, and a key whose text is empty is left out.
constexpr const char* kStateKeysSaved[] = {"sets", "reference", "model", "levels", "prep", "suite", "master"};

// The error_code overloads keep a filesystem error from throwing.
bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

// Escapes newline, carriage return and backslash so each value stays on its own line; every other
// character, '=' included, passes through unchanged.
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

// Only the part before the first dot is tested, in ASCII upper case: "con.txt" and "Com3" match,
// while "COM0" and "CONSOLE" do not.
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
    if (std::isnan(x))
        return "0";
    // Below 10^7 in magnitude, a value within 1e-6 of a whole number prints as that integer, so
    // 2.0f gives "2" and 0.5f gives "0.5"; larger values use %.7g, for example "1.234568e+07".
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
    // Under a locale whose decimal separator is a comma, the text still gets a dot.
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

void ChainStore::releaseNames(const void* owner)
{
    NameList& list = nameList();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::erase_if(list.entries, [owner](const NameEntry& e) { return e.owner == owner; });
}

std::string ChainStore::claimName(const std::string& wanted, const void* owner)
{
    NameList& list = nameList();
    std::lock_guard<std::mutex> lock(list.mutex);
    // A claim first drops the owner's earlier names, so an instance that asks again for its
    // current name gets it back without a suffix.
    std::erase_if(list.entries, [owner](const NameEntry& e) { return e.owner == owner; });
    std::string candidate = wanted;
    int n = 2;
    auto taken = [&list](const std::string& name) {
        return std::any_of(list.entries.begin(), list.entries.end(), [&name](const NameEntry& e) { return e.name == name; });
    };
    // Suffixes start at " (2)". Once n reaches 1000, the last candidate, "wanted (999)", is stored
    // and returned as it stands.
    while (taken(candidate)) {
        if (n >= 1000)
            break;
        candidate = wanted + " (" + std::to_string(n) + ")";
        ++n;
    }
    list.entries.push_back({candidate, owner});
    return candidate;
}

std::string ChainStore::sanitizeFileName(const std::string& name)
{
    std::string s = name;
    for (char& c : s) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the nine characters in the list become '_'; bytes above 0x7F are
        // kept, so UTF-8 names survive.
        if (byte < 0x20 || byte == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    }
    trimSpacesAndDots(s);
    if (s.size() > 80) {
        s.resize(80);
        // Cutting at 80 bytes can split a UTF-8 character. When the last kept byte is non-ASCII,
        // the whole last multi-byte character is dropped, continuation bytes (0x80-0xBF) and then
        // its lead byte, whether or not it was cut.
        if (static_cast<unsigned char>(s.back()) >= 0x80) {
            while (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80 && static_cast<unsigned char>(s.back()) <= 0xBF)
                s.pop_back();
            if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
                s.pop_back();
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
            s.pop_back();
    }
    // Checked after trimming, so "nul." becomes "nul" and then "_nul".
    if (isReservedDeviceName(s))
        s = "_" + s;
    // A name with nothing left, such as "...", becomes "chain".
    if (s.empty())
        s = "chain";
    return s;
}

std::string ChainStore::fileStem(const std::string& path)
{
    // Only '/' counts as a separator. The dot > 0 test keeps a name that starts with its only dot,
    // like ".orvachain", whole.
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string ChainStore::timeText(bool forFileName)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // The file-name form uses '-' because sanitizeFileName would turn ':' into '_'.
    std::snprintf(buffer, sizeof buffer,
                  forFileName ? "%04d-%02d-%02d %02d-%02d-%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::string ChainStore::folder() { return dataFolder() + "/chains"; }

// Writes the header, then the name, saved, plugin and source lines, an optional track line, then
// symbol=value under [parameters] and key=text under [state]. Only the name, track and state texts
// are escaped.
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

// Removes the first "\nsaved=" line up to, but not including, its newline, so "A\nsaved=x\nB"
// becomes "A\nB".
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

std::string ChainStore::makeRecord(const Owner& owner)
{
    ChainRecord record;
    {
        std::lock_guard<std::mutex> lock(owner.nameMutex);
        record.name = owner.name;
        record.sourceWord = chainSourceWord(owner.source);
        record.trackName = owner.trackName;
    }
    record.version = kVersion;
    record.parameters.reserve(kParameterCount);
    for (std::uint32_t i = 0; i < kParameterCount; ++i) {
        if (leftOutOfChain(i))
            continue;
        char symbol[64];
        parameterSymbol(i, symbol, sizeof symbol);
        record.parameters.push_back({symbol, owner.parameterValues[i].load()});
    }
    for (const char* key : kStateKeysSaved) {
        std::string text = owner.stateText(key);
        if (!text.empty())
            record.states.push_back({key, std::move(text)});
    }
    record.savedTime = timeText(false);
    return writeText(record);
}

void ChainStore::updateName(const Owner& owner)
{
    std::string fileCandidate;
    // loadedFileName is called before nameMutex is taken.
    if (const std::string loaded = owner.loadedFileName(); !loaded.empty())
        fileCandidate = fileStem(loaded);

    std::string wanted;
    std::int32_t source = kChainSourceNone;
    {
        std::lock_guard<std::mutex> lock(owner.nameMutex);
        // Order of choice: a user-given name, the loaded file's stem, the track name, an earlier
        // time name, and last a new time name. A time name, once made, is kept, so it does not
        // change with every save.
        if (owner.source == kChainSourceUser && !owner.name.empty()) {
            wanted = owner.name;
            source = kChainSourceUser;
        } else if (!fileCandidate.empty()) {
            wanted = fileCandidate;
            source = kChainSourceFile;
        } else if (!owner.trackName.empty()) {
            wanted = owner.trackName;
            source = kChainSourceTrack;
        } else if (owner.source == kChainSourceTime && !owner.name.empty()) {
            wanted = owner.name;
            source = kChainSourceTime;
        } else {
            wanted = "ORVA " + timeText(true);
            source = kChainSourceTime;
        }
    }

    // The name is claimed under the list's mutex only, with owner.id as its owner.
    const std::string claimed = claimName(sanitizeFileName(wanted), owner.id);
    const std::string path = folder() + "/" + claimed + kExtension;

    std::lock_guard<std::mutex> lock(owner.nameMutex);
    // The path is set on every call, while name and source change only when they differ.
    if (claimed != owner.name || source != owner.source) {
        owner.name = claimed;
        owner.source = source;
    }
    owner.path = path;
}

bool ChainStore::autosave(const Owner& owner, const AutosaveMemo& memo, const Moment& moment, bool final)
{
    const std::int32_t signature = moment.signature;
    const std::int64_t now = moment.now;
    // Records the moment of the latest signature change even when autosave is off.
    if (signature != memo.currentSignature) {
        memo.currentSignature = signature;
        memo.signatureChangedAt = now;
    }

    bool autosaveOn = false;
    {
        // load reads the file only on its first call; after that it uses values as they stand.
        std::lock_guard<std::mutex> lock(SettingsFile::mutex);
        SettingsFile::load();
        autosaveOn = SettingsFile::values.autosave;
    }
    // Returns true here because nothing has to be written.
    if (!autosaveOn || !moment.activated || !moment.parametersChanged)
        return true;
    if (signature == memo.savedSignature)
        return true;
    // 2000000000 ns is the 2 s a chain must stay unchanged before a non-final save.
    if (!final && now - memo.signatureChangedAt < 2000000000)
        return true;

    updateName(owner);
    const std::string text = makeRecord(owner);
    const std::string comparison = withoutSavedLine(text);

    std::string path;
    {
        std::lock_guard<std::mutex> lock(owner.nameMutex);
        path = owner.path;
    }

    // On the first save against an existing file, the file's text is loaded so an unchanged chain
    // is not rewritten.
    if (memo.savedChainText.empty() && isRegularFile(path)) {
        std::string onDisk;
        if (readWholeFile(path, onDisk))
            memo.savedChainText = withoutSavedLine(onDisk);
    }
    // When the text matches and the file exists, the chain is marked saved without writing.
    if (comparison == memo.savedChainText && isRegularFile(path)) {
        memo.savedSignature = signature;
        return true;
    }

    (void)createFolders(folder());
    if (atomicReplaceFile(path, text)) {
        memo.savedChainText = comparison;
        memo.savedSignature = signature;
        return true;
    }
    // Try again 30 s after a failure unless the chain changes meanwhile.
    memo.signatureChangedAt = now + 28000000000LL;
    return false;
}

} // namespace sk
