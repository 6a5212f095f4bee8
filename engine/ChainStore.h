// Keeps each engine instance's current chain (parameters and state texts) saved in a
// file of its own in the data folder's "chains" folder, named after the loaded file,
// the host's track or the time, unique among the instances of the process.
#pragma once

#include "engine/ChainRecord.h"

#include <string>

namespace DISTRHO {
class SkerraPlugin;
}

namespace sk {

class ChainStore {
public:
    static constexpr const char* kHeader = "ORVA chain 1";
    static constexpr const char* kVersion = "2.6.8";
    static constexpr const char* kExtension = ".orvachain";

    // Saves the chain when it changed and has been still for 2 s (final: whenever it
    // changed). Called by the service thread, and once more by the destructor.
    static void autosave(DISTRHO::SkerraPlugin& engine, bool final);
    // Removes every name the instance owns from the process-wide list.
    static void releaseNames(const DISTRHO::SkerraPlugin* owner);
    // Chooses the chain's name and source and sets the chain path.
    static void updateName(DISTRHO::SkerraPlugin& engine);
    // The unique name now owned by the instance: wanted, or wanted " (n)", n = 2..999.
    static std::string claimName(const std::string& wanted, const DISTRHO::SkerraPlugin* owner);
    // A name that is safe as a file name on every system the program runs on.
    static std::string sanitizeFileName(const std::string& name);
    // The file name without folder and extension.
    static std::string fileStem(const std::string& path);
    // The local date and time, with '-' between the time's parts for a file name.
    static std::string timeText(bool forFileName);
    // The data folder's "chains" folder.
    static std::string folder();
    // The file text of the engine's current chain.
    static std::string makeRecord(const DISTRHO::SkerraPlugin& engine);
    static std::string writeText(const ChainRecord& record);
    // The text without its "saved=" line, for comparing two saves.
    static std::string withoutSavedLine(const std::string& text);
};

// A parameter value as a chain file writes it: whole numbers without a fraction.
std::string formatChainValue(float x);

} // namespace sk
