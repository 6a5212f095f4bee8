// Where the name of an instance's saved chain came from.
#pragma once

#include <cstdint>
#include <string_view>

namespace sk {

enum ChainSource : std::int32_t {
    kChainSourceNone = 0,
    kChainSourceFile = 1,
    kChainSourceTrack = 2,
    kChainSourceTime = 3,
    kChainSourceUser = 4,
};

// "file", "track", "time", "user", or "none" for any other value.
inline const char* chainSourceWord(std::int32_t source) noexcept
{
    switch (source) {
    case kChainSourceFile: return "file";
    case kChainSourceTrack: return "track";
    case kChainSourceTime: return "time";
    case kChainSourceUser: return "user";
    default: return "none";
    }
}

// The source a word names; kChainSourceNone for a word that names none.
inline std::int32_t chainSourceFromWord(std::string_view word) noexcept
{
    if (word == "file")
        return kChainSourceFile;
    if (word == "track")
        return kChainSourceTrack;
    if (word == "time")
        return kChainSourceTime;
    if (word == "user")
        return kChainSourceUser;
    return kChainSourceNone;
}

} // namespace sk
