// The long-window spectrum of the quiet stretches of a take, fine enough to resolve
// single mains-hum lines, and the prominence of a line in it.
#pragma once

#include <cstdint>
#include <vector>

namespace sk {

// Sums Hann-windowed power spectra of windows that lie wholly in silence (or, when
// silence holds too few, in quiet stretches without vowels or sibilants). The window
// size is the smallest power of two of at least 4096 and 0.34 x rate, halved when
// the full size finds fewer than 3 windows. Returns the number of windows summed
// (at most 40); windowSize receives the size used (the full size when fewer than 3
// windows were found) and spectrum size / 2 + 1 summed bin powers.
int humSpectrum(const float* samples, std::uint64_t count, double rate, const std::vector<std::uint8_t>& frameClasses,
                int hop, int* windowSize, std::vector<double>& spectrum);

// A view on a summed power spectrum; it copies nothing.
struct HumSpectrum {
    double binHz = 1.0;
    int bins = 0;
    const std::vector<double>* power = nullptr;

    // How far (dB) the strongest bin within 1.2 % of frequencyHz stands above the
    // median of the bins 6 to 22 Hz from it; 0 when there are no such bins.
    // refinedHz receives the peak's frequency from a parabola through the log powers,
    // narrow whether both bins two away hold under a quarter of the peak's power.
    float harmonicProminence(double frequencyHz, double* refinedHz, bool* narrow) const;
};

} // namespace sk
