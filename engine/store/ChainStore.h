// Keeps each engine instance's current chain (parameters and state texts) saved in a
// file of its own in the data folder's "chains" folder, named after the loaded file,
// the host's track or the time, unique among the instances of the process.
#pragma once

#include "engine/records/ChainRecord.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sk {

class ChainStore {
public:
    // What the store reads and writes of one engine instance.
    struct Owner {
        const void* id;                  // names are owned by it; compared, never dereferenced
        std::mutex& nameMutex;           // guards the four below
        std::string& name;
        std::int32_t& source;            // sk::ChainSource
        const std::string& trackName;
        std::string& path;
        std::function<std::string()> loadedFileName; // the file a chain is named after, empty when none
        const std::atomic<float>* parameterValues;   // kParameterCount of them
        std::function<std::string(const char* key)> stateText;
    };
    // What autosave remembers between its calls.
    struct AutosaveMemo {
        std::int32_t& currentSignature;
        std::int32_t& savedSignature;
        std::int64_t& signatureChangedAt; // monotonic nanoseconds
        std::string& savedChainText;
    };
    // Where the instance stands: a signature of everything a save holds, whether it
    // was activated and whether any parameter changed since it was made, and when
    // (monotonic nanoseconds).
    struct Moment {
        std::int32_t signature;
        bool activated;
        bool parametersChanged;
        std::int64_t now;
    };

    static constexpr const char* kHeader = "ORVA chain 1";
    static constexpr const char* kVersion = "2.6.8";
    static constexpr const char* kExtension = ".orvachain";

    // Saves the chain when it changed and has been still for 2 s (final: whenever it
    // changed). Called by the service thread, and once more by the destructor. False
    // when the file could not be written.
    static bool autosave(const Owner& owner, const AutosaveMemo& memo, const Moment& moment, bool final);
    // Removes every name the instance owns from the process-wide list.
    static void releaseNames(const void* owner);
    // Chooses the chain's name and source and sets the chain path.
    static void updateName(const Owner& owner);
    // The unique name now owned by the instance: wanted, or wanted " (n)", n = 2..999.
    static std::string claimName(const std::string& wanted, const void* owner);
    // A name that is safe as a file name on every system the program runs on.
    static std::string sanitizeFileName(const std::string& name);
    // The file name without folder and extension.
    static std::string fileStem(const std::string& path);
    // The local date and time, with '-' between the time's parts for a file name.
    static std::string timeText(bool forFileName);
    // The data folder's "chains" folder.
    static std::string folder();
    // The file text of the engine's current chain.
    static std::string makeRecord(const Owner& owner);
    static std::string writeText(const ChainRecord& record);
    // The text without its "saved=" line, for comparing two saves.
    static std::string withoutSavedLine(const std::string& text);
};

// A parameter value as a chain file writes it: whole numbers without a fraction.
std::string formatChainValue(float x);

} // namespace sk
