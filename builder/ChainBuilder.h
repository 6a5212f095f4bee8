// The chain builder's operations: the routines that render and measure a mono take
// for its stages, the compressor calibrations, the make-up matcher and the envelope
// statistics of the second compressor. Every operation works on what it is handed
// and keeps nothing between calls; none of them fails.
#pragma once

#include "builder/BandBankTrace.h"
#include "builder/DecimatedEnvelopes.h"
#include "builder/DeEsserMeasures.h"
#include "builder/GainRamp.h"
#include "builder/LevelProfile.h"
#include "builder/PhrasePace.h"
#include "builder/RoomEstimate.h"
#include "builder/SpectralMapStats.h"
#include "chain/BandBankProfile.h"
#include "chain/ButterworthFilter.h"
#include "dsp/CompressorStage.h"
#include "dsp/TakeAnalysis.h"
#include "engine/records/ChainSettings.h"
#include "engine/records/ReferenceProfile.h"
#include "engine/records/VocalStyle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sk {

struct ChainBuildState;
struct ChainIntent;
struct RenderedTake;
struct ToneCurveMiss;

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

    // Tone fit, plosive guard fit, dynamic tone bands and tone hold.

    // Fits the six shaping slots of the tone EQ (Low .. Air) so that the take's tone
    // follows the style's curve plus the offsets (24 third-octave values, may be null),
    // or the reference's curve where it was measured (reference may be null), then the
    // three resonance notches. Writes floats 21-67 (not each slot's threshold), 77-100,
    // 169, 171 and 175-177; reads 15 and 172.
    static void fitToneEq(const TakeAnalysis& take, const VocalStyle& style, const ReferenceProfile* reference,
                          ChainSettings& settings, const float* offsets);
    // Split (10) and detector (466) frequencies from the voice's lowest f0, the threshold
    // (11) just above the vowels' low band against the mids, the range (12) and the burst
    // count (178). key is measured in place of the signal when it is as long.
    static void fitPlosiveGuard(const TakeAnalysis& take, const std::vector<float>& signal,
                                const std::vector<float>& key, double sampleRate, float f0Floor,
                                ChainSettings& settings);
    // Makes the Low (1), Mud (3) or Presence (5) slot dynamic from its band level against
    // the broadband level over the vowel blocks of B samples that the mask marks: its
    // threshold and amount (0 with fewer than 100 blocks); Presence also writes float 179.
    static void measureBandLevels(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                  std::int32_t blockLength, const std::vector<std::uint8_t>& blockMask, int slot,
                                  float depthScale, ChainSettings& settings);
    // The tone hold's balance, reach and unevenness (floats 677-680); SK_HOLD_REACH, when
    // set, replaces a measured reach.
    static void fitToneHold(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                            ChainSettings& settings);

    // Band banks, de-esser fit, high-bank measures and upper sibilance.

    // The segments of the high bank's own sibilance detector, handed to its spread fit.
    using HighBandsResult = BandTraceSegments;

    // What one de-esser trial replays, bound once by the de-esser fit: per sample of the
    // take the detector level (dB), the sibilance weight and the two split parts, and
    // where the trial writes. settings: floats 120 (ratio) and 121 (range) are read.
    struct DeEsserTrialInputs {
        double sampleRate = 48000.0;
        const ChainSettings* settings = nullptr;
        const std::vector<float>* take = nullptr; // only its length is read
        const std::vector<float>* levels = nullptr;
        const std::vector<float>* weights = nullptr;
        std::int32_t lookahead = 0;
        std::vector<float>* gains = nullptr; // the last lookahead gains keep their values
        const TakeAnalysis* analysis = nullptr;
        const std::vector<float>* low = nullptr;
        const std::vector<float>* high = nullptr;
        float* vowelP90Reduction = nullptr;
        float* vowelWeightedReduction = nullptr;
        float* essVsVoice = nullptr; // -99 unless measure is set
        bool measure = false;
        EssOverVoice essOverVoice;
    };

    // The sibilance excess (dB) that the trial de-esser leaves at the threshold.
    static float evaluateDeEsser(const DeEsserTrialInputs& in, float thresholdDb);

    // Calibrates the thresholds and ranges of bandCount 8-float band slots so that each
    // band meets its vowel spread target (curve A) and its sibilant level target (curve
    // B), then leaves signal processed by the calibrated bank. Target arrays may be null
    // (that curve stays off); segments may be null (found on the fit's own trace). label
    // names the bank in diagnostics only.
    static void fitBandSpread(const TakeAnalysis& take, std::vector<float>& signal, double sampleRate,
                              std::int32_t blockLength, float* bandSlots, int bandCount,
                              const BandBankProfile& profile, const float* spreadTargets,
                              const float* rangeLimitsA, const float* sTargetFloors, const float* rangeLimitsB,
                              float& vowelReduction, float& sibilantReduction, const char* label,
                              const HighBandsResult* segments, const float* sOffsets);

    // Places and calibrates the first de-esser (settings floats 117-122, 159, 161, 162,
    // 167, 467, 468) and de-esses signal in place, aligned with the take.
    static void fitDeEsser(const TakeAnalysis& take, std::vector<float>& signal, double sampleRate,
                           std::int32_t blockLength, float excessTarget, float rangeFloor, ChainSettings& settings);

    // The 10 ms sibilant and voiced segments of a take by the high bank's detector.
    static void measureHighBands(HighBandsResult& out, const TakeAnalysis& take, const std::vector<float>& signal,
                                 double sampleRate);
    // The sample-level histogram of the voiced take into floats 181-220; count is not read.
    static void measureLevelHistogram(const TakeAnalysis& take, const std::vector<float>& signal, std::int64_t count,
                                      ChainSettings& settings);
    // Places the second de-esser (floats 229-232) and measures its band against the whole
    // signal in esses (float 235, weights 288-311).
    static void fitUpperSibilance(const TakeAnalysis& take, const std::vector<float>& signal, double sampleRate,
                                  ChainSettings& settings);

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

    // Breaths, space choice and effect send calibration.

    // What one breath trial replays, bound once by the breath stage. settings supplies
    // the trim (2), expander (3, 4), rider (6-9) and both compressors (101-105,
    // 109-114); lowCut is that record's low-cut slot (frequency at [2], slope at [5]),
    // the record's own slot when null; mask is the breath mask of the first measurement.
    struct BreathTrialInputs {
        const std::vector<float>* take = nullptr;
        const TakeAnalysis* analysis = nullptr;
        double sampleRate = 48000.0;
        const ChainSettings* settings = nullptr;
        const float* lowCut = nullptr;
        float expanderRangeDb = 0.0f;
        std::int32_t blockLength = 480;
        const std::vector<std::uint8_t>* mask = nullptr;
    };

    // Where the louder breaths of a signal with the take's timing sit against its voice:
    // returns breath level - voice level (dB), -99 when under 20 voiced frames or too few
    // breath frames count. Every output is set on entry (-99, count 0) and may be null.
    // mask: null is not used, an empty one is filled with the counted breath frames, a
    // filled one chooses the breath frames.
    static float measureBreaths(const TakeAnalysis& take, const std::vector<float>& signal, float* voiceLevel,
                                float* breathLevel, std::uint64_t* breathFrames, std::vector<std::uint8_t>* mask);
    // The take with its breath frames turned down by depthDb, through trim, low cut,
    // expander, rider (its look-ahead taken out again) and both compressors, measured by
    // measureBreaths on the bound mask. The rendered copy keeps the take's length.
    static float breathTrial(const BreathTrialInputs& in, float depthDb);
    // The trial's render alone: the processed copy of the take (empty without inputs).
    static std::vector<float> renderBreathTrial(const BreathTrialInputs& in, float depthDb);
    // Per block of blockLength samples (at least 1): the trim ramp in 32-sample steps,
    // then the low cut, one channel.
    static void runTrimAndLowCut(std::vector<float>& x, std::int32_t blockLength, GainRamp& trim,
                                 ButterworthFilter& lowCut) noexcept;
    static PhrasePace measurePhrasePace(const TakeAnalysis& take);
    // Fits reverb and echo (floats 129-133, 137-141, 144) to the take's pace, the tempo,
    // the voice fundamental and the loud sibilants (467), and shifts the wanted send
    // levels (LU against the dry voice; -99 or lower = none; either may be null). A style
    // without sends, or a take of fewer than 6 voiced runs, changes nothing.
    static void chooseSpace(const TakeAnalysis& take, const VocalStyle& style, double tempoBpm,
                            ChainSettings& settings, float* reverbLevel, float* delayLevel);
    // Integrated loudness (LUFS) of the wet return of the reverb (or the echo) set up from
    // the settings and fed the signal at a send of 0 dB; -100 when nothing measures.
    static float calibrateFxLevels(const ChainSettings& settings, const std::vector<float>& signal,
                                   double sampleRate, double tempoBpm, bool reverb);
    // The calibration's render alone: the wet return on two channels, as long as the
    // signal (both empty when the rate is unusable).
    static void renderFxReturn(const ChainSettings& settings, const std::vector<float>& signal, double sampleRate,
                               double tempoBpm, bool reverb, std::vector<float>& left, std::vector<float>& right);

    // Chain builder frame and front end.

    // Asked before each stage and pass of a build; true stops it.
    using StopCheck = std::function<bool()>;

    // Fills settings for one analysed take (valid), one style and optionally a reference
    // (counted only when valid), rendering a working copy of the take stage after stage
    // through the chain's own units. curveOffsets (24 dB values), rendered and intent may
    // be null; carriedLevel deepens the expander on a rebuild. Returns &settings, or null
    // when stop asked for an end before a stage (settings then half filled).
    static ChainSettings* build(ChainSettings& settings, const TakeAnalysis& take, const float* samples,
                                std::uint64_t count, double rate, double tempo, std::int32_t style,
                                const ReferenceProfile* reference, const float* curveOffsets, RenderedTake* rendered,
                                const ChainIntent* intent, float carriedLevel, const StopCheck* stop = nullptr);
    // The state of a build before its first stage: the arguments as build reads them
    // (style row, valid reference only, intent held to -1..1) and the block length.
    static void startBuild(ChainBuildState& state, ChainSettings& settings, const TakeAnalysis& take,
                           const float* samples, std::uint64_t count, double rate, double tempo, std::int32_t style,
                           const ReferenceProfile* reference, const float* curveOffsets, RenderedTake* rendered,
                           const ChainIntent* intent, float carriedLevel);
    // max(64, trunc(0.01 x rate)) samples.
    static std::int32_t buildBlockLength(double rate) noexcept;
    // One byte per block of blockLength samples (floor(count / blockLength) + 1): 1 when
    // the analysis frame nearest the block's centre is voice.
    static void buildVoiceMask(const TakeAnalysis& take, std::uint64_t count, std::int32_t blockLength,
                               std::vector<std::uint8_t>& mask);
    // The builder's stages in their order, each on the state of one call; a stage checks
    // its own condition.
    using BuildStage = void (*)(ChainBuildState&);
    struct BuildStageEntry {
        int number;
        const char* name;
        BuildStage run;
    };
    static const std::vector<BuildStageEntry>& buildStages();
    // Stages 1-8 and the hand-back (21).
    static void stageSetUp(ChainBuildState& state);
    static void stageHumNotches(ChainBuildState& state);
    static void stageDeClip(ChainBuildState& state);
    static void stageInputLoudness(ChainBuildState& state);
    static void stageSpectral(ChainBuildState& state);
    static void stageToneFit(ChainBuildState& state);
    static void stageFrontEnd(ChainBuildState& state);
    static void stagePlosiveGuard(ChainBuildState& state);
    // Stages 9-20.
    static void stageCorrectiveEq(ChainBuildState& state);
    static void stageToneHold(ChainBuildState& state);
    static void stageLowMidBank(ChainBuildState& state);
    static void stageCompressor1(ChainBuildState& state);
    static void stageCompressor2(ChainBuildState& state);
    static void stageToneEq(ChainBuildState& state);
    static void stageDeEsser(ChainBuildState& state);
    static void stageSibilanceBank(ChainBuildState& state);
    static void stageSaturationOutput(ChainBuildState& state);
    static void stageBreaths(ChainBuildState& state);
    static void stageSpace(ChainBuildState& state);
    static void stageEffectLevels(ChainBuildState& state);
    static void stageHandBack(ChainBuildState& state);

    // Driver, tone loop and scorecard.

    // Builds out for one analysed take, style and optional reference, then rebuilds while
    // the rendered tone misses the target, up to passLimit builds (below 1: 3), and
    // scores the kept chain. intent and stop may be null. Returns &out, or null when stop
    // ended the build or a sample of the take is not finite (out untouched either way).
    static ChainSettings* buildWithToneLoop(ChainSettings& out, const TakeAnalysis& take, const float* samples,
                                            std::size_t count, double rate, double tempoBpm, int style,
                                            const ReferenceProfile* reference, int passLimit,
                                            const ChainIntent* intent, const StopCheck* stop = nullptr);
    // Re-analyses the render on the input's frames, notches rings the chain made (floats
    // 77-100, 171) and measures the tone miss per centre against the style's curve, the
    // reference's where it was measured, plus the intent offsets (may be null). Returns
    // the weighted miss in dB, 0 within the dead band, for a render under 4 s or one
    // whose analysis is not valid.
    static float toneLoop(const TakeAnalysis& input, const RenderedTake& rendered, double rate, int style,
                          const ReferenceProfile* reference, ChainSettings& settings, ToneCurveMiss& miss,
                          const float* intentOffsets);
    // The nine scorecard measures of the input and of the render into floats 600-618,
    // when the render is as long as the input and the input lasts at least 2 s.
    static void writeScorecard(const TakeAnalysis& take, const float* samples, std::size_t count,
                               const RenderedTake& rendered, double rate, int style,
                               const ReferenceProfile* reference, ChainSettings& out);
};

} // namespace sk
