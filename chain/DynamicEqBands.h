// Equaliser bands whose static shape (bell, shelf or notch) is cut further while
// the band's region stands out from the whole signal: each band compares the
// envelope of its own region with the broadband envelope of the same mono signal
// and, past its threshold, cuts by a 4:1 soft-kneed amount up to its range.
//
// Three chain units share every rule and differ only in their band count:
// CorrectiveEq (6 bands), ToneEq (3) and DynamicBand (1).
#pragma once

#include "chain/BandDescriptor.h"
#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"

#include <cstdint>

namespace sk {

template <int Bands>
class DynamicEqBands {
public:
    static constexpr int kBands = Bands;

    struct BandRecord {
        int type = kEqBell; // 1 low shelf, 2 high shelf, 5 notch, anything else bell
        float frequency = 1000.0f;
        float gain = 0.0f;
        float q = 1.0f;
        bool on = false;
        float range = 0.0f;
        float threshold = 0.0f;
    };

    // Meters: the present dynamic cut, copied at every control tick, and the
    // largest cut since the owner last cleared peakCut.
    float currentCut[Bands] = {};
    float peakCut[Bands] = {};

    double rate = 48000.0;
    int channels = 2;
    float glideCoefficient = 0.0f; // per 32-frame tick, 40 ms
    float attackPole = 0.0f;       // envelopes, 2 ms
    float releasePole = 0.0f;      // envelopes, 50 ms
    float cutAttack = 0.0f;        // per sample, 6 ms
    float cutRelease = 0.0f;       // per sample, 110 ms

    BandRecord applied[Bands];
    BandRecord desired[Bands];
    bool active[Bands] = {};

    void prepare(double sampleRate, int channelCount);
    void reset() noexcept;
    // band outside 0..Bands-1 is ignored. force (or a new type) applies the shape at
    // once; otherwise gain, frequency and Q glide at the control ticks.
    void setBand(int band, const BandDescriptor& descriptor, bool force) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;

    // Frames since the last control tick, 0..31; carries from block to block.
    int controlPhase() const noexcept { return phase_; }

private:
    void controlTick() noexcept;
    void designBand(int band, float gain) noexcept;
    void designDetector(int band) noexcept;
    void detectPiece(const StereoBuffer& buffer, int start, int count) noexcept;

    BiquadSection filters_[Bands][2]; // [band][channel]
    BiquadSection detectors_[Bands];
    float envelopes_[Bands] = {};
    float cuts_[Bands] = {};
    float designedGains_[Bands] = {};
    bool notchTail_[Bands] = {};
    float broadband_ = 0.0f;
    int phase_ = 0;
};

extern template class DynamicEqBands<6>;
extern template class DynamicEqBands<3>;
extern template class DynamicEqBands<1>;

// After the plosive guard: Low, Mud, Box and three resonance notches.
using CorrectiveEq = DynamicEqBands<6>;
// After the second dynamic band: Body, Presence, Air.
using ToneEq = DynamicEqBands<3>;
// One band, before the first compressor and after the second.
using DynamicBand = DynamicEqBands<1>;

} // namespace sk
