// FFT cross-correlation of two signals: finds how late one sits against the other
// and at what gain. The instance link and the song listener both measure a vocal
// instance inside a mix with it.
#pragma once

#include "dsp/RealFft.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sk {

struct PeerMatch {
    bool found = false;
    float levelDb = 0.0f;   // the second signal's gain inside the first, 20 log10
    float peak = 0.0f;      // normalised correlation
    std::int32_t lag = 0;   // samples; positive when the first signal is late
};

struct PeerCorrelator {
    // Sizes the transform for window samples and lags up to +-maxLag, clearing all buffers.
    void prepare(unsigned window, unsigned maxLag);

    std::int32_t window = 0;
    std::int32_t maxLag = 0;
    std::int32_t size = 0;
    std::unique_ptr<RealFft> fft;
    std::vector<float> first;
    std::vector<float> second;
    std::vector<float> correlation;
    std::vector<float> firstRe;
    std::vector<float> firstIm;
    std::vector<float> secondRe;
    std::vector<float> secondIm;
};

// Compares the last window samples of first and second. No match (all fields 0)
// when either holds fewer than a window or either is near silent.
PeerMatch crossCorrelationDelay(PeerCorrelator& correlator, const std::vector<float>& first,
                                const std::vector<float>& second, bool interpolate);

} // namespace sk
