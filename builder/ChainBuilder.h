// The chain builder's operations: the routines that render and measure a mono take
// for its stages, the compressor calibrations, the make-up matcher and the envelope
// statistics of the second compressor. Every operation works on what it is handed
// and keeps nothing between calls; none of them fails.
#pragma once

#include "builder/DecimatedEnvelopes.h"
#include "builder/GainRamp.h"
#include "builder/LevelProfile.h"
#include "builder/RoomEstimate.h"
#include "builder/SpectralMapStats.h"
#include "dsp/CompressorStage.h"
#include "dsp/TakeAnalysis.h"
#include "engine/ChainSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sk {

class ChainBuilder {
public:
    // What a loudness-drop probe reads at each call, through pointers, so that one
    // capture serves while the builder changes the values between calls: the settings
    // (compressor floats and the level terms 313 and 316), comp 2's threshold T (comp 1
    // reads float 101), the level value v and the scale k.
    struct CompressorProbe {
        const ChainSettings* settings = nullptr;
        const float* threshold = nullptr;
        const float* level = nullptr;
        const float* scale = nullptr;
    };

    // What the make-up matcher reads: the settings (float 128, the output gain g0) and
    // the target loudness in LUFS.
    struct MakeupCapture {
        const ChainSettings* settings = nullptr;
        const float* target = nullptr;
    };

    // Render and measure routines.

    // Per sixth-octave bin the median of the mean make-up over the bin and its three
    // neighbours each side; below 0.3 dB gives 0, above 3 dB gives 3.
    static void smoothMakeupBins(const float sums[52], std::int32_t frames, float out[52]) noexcept;
    // In place, in chunks of `chunk` samples (at least 1) and 32-sample pieces within each.
    static void applyGainRamp(std::vector<float>& x, std::int32_t chunk, GainRamp& ramp) noexcept;

    // Compressor calibrations.

    // A band's level against the broadband level (dB) over the vowel blocks of B
    // samples that the mask marks: their p-th percentile, with the 24-bin spread of
    // the block values around it in weights; the fallback and Gaussian weights with
    // fewer than 100 such blocks.
    static float measureBandEnvelope(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                     std::int32_t blockLength, const std::vector<std::uint8_t>& blockMask,
                                     float frequencyHz, float q, float percent, float fallbackLevel,
                                     float weights[24]);
    // Histogram of levels around x: bin clamp(floor(v - x + 12), 0, 23), as shares.
    static void levelSpreadWeights(const std::vector<float>& levels, float x, float weights[24]) noexcept;
    // key may be null; its energies are then 0.
    static void decimateEnvelopes(DecimatedEnvelopes& out, const std::vector<float>& signal,
                                  const std::vector<float>* key, double sampleRate);
    // The 95th percentile and the mean of the per-block mean reduction (dB) over the
    // blocks the mask marks; both 0 when none is marked. The compressor's settings are
    // used as they stand and its state carries on.
    static void simulateCompressorDecimated(const DecimatedEnvelopes& envelopes, std::int32_t blockLength,
                                            const std::vector<std::uint8_t>& blockMask, CompressorStage& compressor,
                                            float& p95, float& mean) noexcept;
    static void simulateCompressor(const std::vector<float>& signal, std::int32_t blockLength,
                                   const std::vector<std::uint8_t>& blockMask, CompressorStage& compressor,
                                   float& p95, float& mean) noexcept;
    // How far (LU, 0..30) the voice loudness falls from the reference R when a copy of
    // the take goes through the compressor at the probe's trial threshold.
    static float comp1LoudnessDrop(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                   std::int32_t blockLength, const CompressorProbe& probe, float reference);
    static float comp1LoudnessDropFromLevel(const TakeAnalysis& take, const std::vector<float>& signal,
                                            double sampleRate, std::int32_t blockLength, const CompressorProbe& probe,
                                            float reference);
    static float comp2LoudnessDrop(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                   std::int32_t blockLength, const CompressorProbe& probe, float reference);
    static float comp2LoudnessDropFromLevel(const TakeAnalysis& take, const std::vector<float>& signal,
                                            double sampleRate, std::int32_t blockLength, const CompressorProbe& probe,
                                            float reference);

    // Make-up matcher.

    // Integrated loudness of the profile after a gain and a peak limiter at the ceiling.
    static float levelAfterGain(const LevelProfile& profile, float gainDb, float ceilingDb);
    // The change to the output gain, within +-12 dB, that brings the profile to the target.
    static float matchMakeupGain(const MakeupCapture& capture, const LevelProfile& profile);

    // Second compressor's envelope statistics: the mean reduction (dB) over the chunks
    // the voice flags mark, and the spread of the 400 ms loudness of the voice after the
    // reduction (6.0 when too few windows can be measured).
    static void comp2EnvelopeStats(const TakeAnalysis& take, const DecimatedEnvelopes& envelopes, double sampleRate,
                                   std::int32_t chunkLength, const std::vector<std::uint8_t>& voiceFlags,
                                   CompressorStage& compressor, float& meanReduction, float& spread);

    // Spectral stage: resonance map, room fit and mouth clicks.

    // The per-band resonance map of sustained vowels (floats 541-592), the pause-noise
    // levels (489-540), the map and noise switches (478, 482), the map threshold (479),
    // the vowel-breath flatness threshold (488) and the click count (676). Reads float
    // 473, the voice fundamental. A take of fewer than 8 transform hops, or an analysis
    // without frames, leaves the settings alone and the record at its defaults.
    static void mapResonances(SpectralMapStats& out, const float* samples, std::uint64_t count, double rate,
                              const TakeAnalysis& take, ChainSettings& settings);
    // Decay time, tail level and consistency of the room at the phrase ends; the
    // defaults when the take is under 2 s, too quiet over its floor or has no ends.
    static RoomEstimate fitRoom(RoomEstimate& out, const float* samples, std::uint64_t count, double rate,
                                const TakeAnalysis& take);
    // The mouth clicks in the quiet passages (hop and the following hops under
    // ceilingDb). SK_CLICK_DUMP set: one line per clicking hop on standard error.
    static int findMouthClicks(const float* samples, std::uint64_t count, double rate, float ceilingDb);
    // The builder's spectral stage: the voice fundamental (473), the map and the room,
    // and from them the clean-up amounts, the de-click depth (675) and the unit switch
    // (472). Returns 1 when the room reduction engaged.
    static int mapSpectrum(const TakeAnalysis& take, const float* samples, std::size_t count, double rate, int style,
                           ChainSettings& settings);
};

} // namespace sk
