// A key and its text.
#pragma once

#include <string>

namespace sk {

struct TextPair {
    std::string key;
    std::string text;

    bool operator==(const TextPair&) const = default;
};

} // namespace sk
