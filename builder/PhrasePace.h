// How a take is phrased, from its frame classes: how many voiced runs of two frames or
// more come per second of voice, and how long the longer of them are held.
#pragma once

namespace sk {

struct PhrasePace {
    float runsPerSecond = 0.0f; // 0 when the take holds 1 s of voice or less
    float sustainSeconds = 0.0f; // the run at three quarters of the sorted durations
    float runs = 0.0f;
};

} // namespace sk
