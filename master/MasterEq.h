// The master chain's tone stage: eight bands (peaks, shelves, a notch), each of
// which may also cut dynamically while its own level stands too far above the
// broadband level. Parameters glide and filters are redesigned once per 32-frame
// sub-block; the sub-block schedule runs across calls, so how a song is cut into
// blocks changes nothing.
#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/StereoBuffer.h"
#include "master/MasterEqBand.h"

#include <cstdint>

namespace sk::master {

class MasterEq {
public:
    static constexpr int kBands = 8;
    static constexpr int kSubBlock = 32;

    void prepare(double sampleRate, int channels);
    // index 0..7; immediate puts the band at its new parameters without a glide.
    void setBand(int index, const MasterEqBand& band, bool immediate) noexcept;
    void process(const StereoBuffer& buffer, int frames) noexcept;
    // Clears filter states, envelopes and dynamic cuts; parameters and designs stay.
    void reset() noexcept;

    // The side-chain filter of a dynamic band: band-pass at a peak's frequency (Q held
    // to 0.7..4), high-pass under a high shelf, low-pass above a low shelf.
    static BiquadCoeffs detectorCoeffs(double rate, std::int32_t type, float frequency, float q) noexcept;

    const MasterEqBand& target(int index) const noexcept { return target_[index]; }
    const MasterEqBand& current(int index) const noexcept { return current_[index]; }
    bool active(int index) const noexcept { return band_[index].active != 0; }
    float dynamicCut(int index) const noexcept { return band_[index].cut; }

    double rate = 48000.0;

private:
    struct BandState {
        std::uint8_t active = 0;
        BiquadSection filter[2];
        BiquadSection detector;
        float envelope = 0.0f;
        float cut = 0.0f;
        float designedGain = 0.0f;
    };

    void designFilter(int index, float gainDb) noexcept;
    void designDetector(int index) noexcept;
    void updateSubBlock() noexcept;
    void runDetector(const StereoBuffer& buffer, int start, int frames) noexcept;

    std::int32_t channels_ = 2;
    float paramFraction_ = 0.0f;
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float cutGrow_ = 0.0f;
    float cutShrink_ = 0.0f;
    MasterEqBand current_[kBands];
    MasterEqBand target_[kBands];
    BandState band_[kBands];
    float broadband_ = 0.0f;
    std::int32_t phase_ = 0;
};

} // namespace sk::master
