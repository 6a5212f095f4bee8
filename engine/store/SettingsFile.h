#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace sk {

// The process-wide user settings kept in settings.txt in the data folder. Every user locks mutex,
// calls load, reads or changes values, calls save after a change and unlocks; load and save do
// not lock by themselves.
struct SettingsFile {
    struct Values {
        bool autosave = true;
        bool welcomed = false;
        bool tips = true;
        bool lightTheme = false;
        int32_t lightSoftness = 60;
        int32_t darkSoftness = 0;
    };

    static Values values;
    static bool loaded;
    static std::mutex mutex;

    static std::string path();
    // Reads the file the first time in the process; a missing file leaves the values as they are.
    static void load();
    // Writes all six values; false leaves the old file as it was.
    static bool save();
};

} // namespace sk
