// What the user asked of a chain beyond its style: tone (darker .. brighter), density
// (looser .. denser) and distance (closer .. further), each -1..1; all 0 for a plain build.
#pragma once

namespace sk {

struct ChainIntent {
    float tone = 0.0f;
    float density = 0.0f;
    float distance = 0.0f;
};

} // namespace sk
