// The three intent knobs as fractions: tone (darker .. brighter), density (lighter ..
// denser) and distance (closer .. farther), each -1..1 where used.
#pragma once

namespace sk {

struct ChainIntent {
    float tone = 0.0f;
    float density = 0.0f;
    float distance = 0.0f;
};

} // namespace sk
