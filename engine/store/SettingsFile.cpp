/*
 * Holds the program settings as process-wide static values, read once from settings.txt in the
 * data folder and written back whole. load parses key=value lines and leaves the current values
 * for keys that are missing or unknown; save writes a header and all six keys. The statics have no
 * lock of their own, and mutex is there for callers to hold.
 */
#include "engine/store/SettingsFile.h"

#include "engine/io/Files.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace sk {

SettingsFile::Values SettingsFile::values;
bool SettingsFile::loaded = false;
std::mutex SettingsFile::mutex;

namespace {

// Examples: " 42x" gives 42, "-5" gives 0, "250" gives 100, and "" gives 0. Capping at 1000 on
// each digit keeps v bounded for any length.
int32_t softness(std::string_view rest)
{
    // Like the C library's decimal reading: leading blanks and a sign, digits up to the first other
    // character, no digits giving 0; clamped here long before it could overflow.
    size_t i = 0;
    // Skips space and '\t' through '\r', the C locale's whitespace.
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
        negative = rest[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        v = std::min<long long>(v * 10 + (rest[i] - '0'), 1000);
    if (negative)
        v = -v;
    return static_cast<int32_t>(std::clamp<long long>(v, 0, 100));
}

bool startsWith(std::string_view line, std::string_view key, std::string_view& rest)
{
    // substr clamps, so a line shorter than the key simply fails to match.
    if (line.substr(0, key.size()) != key)
        return false;
    rest = line.substr(key.size());
    return true;
}

} // namespace

std::string SettingsFile::path() { return dataFolder() + "/settings.txt"; }

void SettingsFile::load()
{
    if (loaded)
        return;
    // The flag is set before reading, so a missing or unreadable file is not tried again and the
    // values stay as they were.
    loaded = true;
    std::string text;
    if (!readWholeFile(path(), text))
        return;
    std::string_view all(text);
    while (!all.empty()) {
        const size_t lf = all.find('\n');
        std::string_view line = all.substr(0, lf);
        // Lines split on LF with a trailing CR removed. The header line matches no key, and a key
        // that repeats takes its last value.
        all = lf == std::string_view::npos ? std::string_view() : all.substr(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view rest;
        if (startsWith(line, "autosave=", rest))
            values.autosave = rest != "0";
        else if (startsWith(line, "welcomed=", rest))
            values.welcomed = rest != "0";
        else if (startsWith(line, "tips=", rest))
            values.tips = rest != "0";
        else if (startsWith(line, "colortheme=", rest))
            values.lightTheme = rest == "light";
        else if (startsWith(line, "light_softness=", rest))
            values.lightSoftness = softness(rest);
        else if (startsWith(line, "dark_softness=", rest))
            values.darkSoftness = softness(rest);
    }
}

bool SettingsFile::save()
{
    // The folder result is ignored, and only the file write decides what save returns.
    createFolders(dataFolder());
    std::string text = "ORVA settings 1\n";
    text += std::string("autosave=") + (values.autosave ? "1" : "0") + "\n";
    text += std::string("welcomed=") + (values.welcomed ? "1" : "0") + "\n";
    text += std::string("tips=") + (values.tips ? "1" : "0") + "\n";
    text += std::string("colortheme=") + (values.lightTheme ? "light" : "dark") + "\n";
    text += "light_softness=" + std::to_string(values.lightSoftness) + "\n";
    text += "dark_softness=" + std::to_string(values.darkSoftness) + "\n";
    return atomicReplaceFile(path(), text);
}

} // namespace sk
