// The record that describes one fitted vocal chain: 683 floats addressed by index.
// It travels as a raw block (host state, saved chains, the vocal chain's copy), so
// the layout and the defaults written by the constructor are a stored format.
#pragma once

#include <array>
#include <cstddef>

namespace sk {

struct ChainSettings {
    static constexpr std::size_t kCount = 683;

    // Indices of the blocks that several subsystems address by name.
    static constexpr std::size_t kValid = 0;
    static constexpr std::size_t kInputTrim = 2;
    static constexpr std::size_t kExpander = 3;
    static constexpr std::size_t kRider = 6;
    static constexpr std::size_t kPlosive = 10;
    static constexpr std::size_t kToneSlots = 13;      // eight 8-float slots: Low Cut .. High Cut
    static constexpr std::size_t kNotchSlots = 77;     // three 8-float resonance notch slots
    static constexpr std::size_t kSlotSize = 8;
    static constexpr std::size_t kCompressor1 = 101;
    static constexpr std::size_t kCompressor2 = 109;
    static constexpr std::size_t kDeEsser1 = 117;
    static constexpr std::size_t kSaturation = 123;
    static constexpr std::size_t kReverb = 129;
    static constexpr std::size_t kEcho = 137;
    static constexpr std::size_t kTempo = 149;
    static constexpr std::size_t kVocalPreset = 174;
    static constexpr std::size_t kLevelHistogram = 181; // 40 bins
    static constexpr std::size_t kLowMidBand = 221;
    static constexpr std::size_t kPresenceBand = 225;
    static constexpr std::size_t kDeEsser2 = 229;
    static constexpr std::size_t kFxPreset = 236;
    static constexpr std::size_t kHumNotches = 324;
    static constexpr std::size_t kLowBandBank = 351;   // six 8-float slots
    static constexpr std::size_t kHighBandBank = 399;  // eight 8-float slots
    static constexpr std::size_t kPlosiveSplit = 466;
    static constexpr std::size_t kSpectralCleanup = 472;
    static constexpr std::size_t kScorecardMeasured = 600;
    static constexpr std::size_t kIntent = 619;
    static constexpr std::size_t kToneHold = 677;
    static constexpr std::size_t kDeClipThreshold = 681;

    std::array<float, kCount> values;

    ChainSettings() noexcept { writeDefaults(values.data()); }

    // Fills a raw record of kCount floats with the defaults.
    static void writeDefaults(float* record) noexcept;

    // Completes a record that an older format wrote with only floatsGiven floats: the
    // fields that format lacked are derived from the ones it carried. Records of 313
    // floats or more are left alone.
    void sanitize(int floatsGiven, double sampleRate);

    bool isValid() const noexcept { return values[kValid] > 0.5f; }

    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
    float* data() noexcept { return values.data(); }
    const float* data() const noexcept { return values.data(); }
};

static_assert(sizeof(ChainSettings) == ChainSettings::kCount * sizeof(float));

} // namespace sk
