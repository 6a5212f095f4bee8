#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The damaged files kept from fuzzing the reader (tests/data/damaged): each once kept the decoding
// library busy for ever, and each must be refused at once with the reader's message.
namespace sk::test {

inline std::vector<std::string> damagedFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORVA_TEST_DATA_DIR) + "/damaged"))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The refusal a damaged file gets: the WAV reader's message for a damaged file, except where the
// structure is sound and its stated format is not (a 64 Hz rate, after a data chunk of size 0).
inline std::string damagedFileRefusal(const std::string& path)
{
    if (std::filesystem::path(path).filename() == "rifx-data0-list-3c53f80a.wav")
        return "Unsupported sample rate or channel count.";
    return "Could not read this WAV file (unsupported encoding or damaged).";
}

} // namespace sk::test
