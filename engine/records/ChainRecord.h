// Everything one saved-chain file holds, built for one save and then discarded.
#pragma once

#include "engine/records/TextPair.h"

#include <string>
#include <vector>

namespace sk {

struct ChainParameter {
    std::string symbol;
    float value = 0.0f;
};

struct ChainRecord {
    std::string name;
    std::string savedTime;
    std::string version;
    std::string sourceWord;
    std::string trackName;
    std::vector<ChainParameter> parameters;
    std::vector<TextPair> states;
};

} // namespace sk
