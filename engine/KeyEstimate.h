// The key of a captured take: tonic, major or minor, the singer's tuning and the
// chroma of its stable notes.
#pragma once

#include <array>
#include <cstdint>

namespace sk {

struct KeyEstimate {
    std::int32_t tonic = 0; // 0 = C .. 11 = B
    std::int32_t mode = 1;  // 1 major, 2 minor
    float confidence = 0.0f;
    float tuningCents = 0.0f; // offset from A = 440 Hz tuning, -50..50
    std::array<float, 12> chroma{};
    float seconds = 0.0f; // voiced seconds analysed
};

struct KeyChoice {
    std::int32_t tonic = 0;
    std::int32_t mode = 1; // 1 major, 2 minor
    float confidence = 0.0f;
};

// Picks the key from the 24 candidate scores in the order (C major, C minor, C# major,
// ... B minor): the first of equal best scores wins; the confidence weighs the best
// score and its lead over the runner-up.
KeyChoice chooseKey(const double scores[24]) noexcept;

// Estimates the key of a mono take at its rate. Too few voiced or stable frames leave
// the defaults (with the seconds and, when measured, the tuning set).
KeyEstimate detectKey(const float* samples, std::int64_t count, double rate);

} // namespace sk
