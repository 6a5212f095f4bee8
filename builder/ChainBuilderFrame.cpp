/*
 * Runs a chain build as a fixed sequence of stage functions that all work on one ChainBuildState.
 * build fills that state through startBuild, then calls each entry of the static stage table in
 * order, so every stage sees the state as earlier stages left it. A stop callback is polled before
 * each stage and can abandon the build. The last stage moves the working audio into the caller's
 * RenderedTake, and the helpers above it turn the rate and the take's frame classes into a
 * per-block voice mask.
 */
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/ChainIntent.h"

#include "dsp/DenormalGuard.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sk {

std::int32_t ChainBuilder::buildBlockLength(double rate) noexcept
{
    // A hundredth of the rate, truncated: 48000 Hz gives 480 samples, 44100 gives 441.
    const double b = std::trunc(0.01 * rate);
    // Rates under 6500 Hz, and NaN (which fails the comparison), fall back to 64; the cap keeps
    // the cast inside int32.
    return b > 64.0 ? static_cast<std::int32_t>(std::min(b, 1.0e9)) : 64;
}

void ChainBuilder::buildVoiceMask(const TakeAnalysis& take, std::uint64_t count, std::int32_t blockLength,
                                  std::vector<std::uint8_t>& mask)
{
    const std::int64_t b = std::max<std::int32_t>(blockLength, 1);
    // One entry per block plus one, so 48000 samples at 480 per block give 101 entries.
    const std::uint64_t entries = count / static_cast<std::uint64_t>(b) + 1;
    mask.assign(entries, 0);
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    if (frames == 0)
        return;
    const std::int64_t hop = std::max<std::int32_t>(take.hop, 1);
    const std::int64_t length = take.frameLength;
    for (std::uint64_t k = 0; k < entries; ++k) {
        // Frame j is centred at j*hop + length/2; adding hop/2 rounds, picking the frame nearest
        // the block centre. With b=480, length 1024, hop 256, block 1 gives 336, so frame 1.
        const std::int64_t centre = static_cast<std::int64_t>(k) * b + b / 2 - length / 2 + hop / 2;
        // Negative centres and centres past the end map to the first or last frame.
        const std::int64_t j = std::clamp<std::int64_t>(centre / hop, 0, frames - 1);
        mask[k] = isVoiceClass(take.frameClasses[static_cast<std::size_t>(j)]) ? 1 : 0;
    }
}

const std::vector<ChainBuilder::BuildStageEntry>& ChainBuilder::buildStages()
{
    // Built once on first use; build runs the entries in vector order.
    static const std::vector<BuildStageEntry> stages = {
        {1, "set-up", &ChainBuilder::stageSetUp},
        {2, "hum notches", &ChainBuilder::stageHumNotches},
        {3, "de-clip", &ChainBuilder::stageDeClip},
        {4, "input loudness", &ChainBuilder::stageInputLoudness},
        {5, "spectral", &ChainBuilder::stageSpectral},
        {6, "tone fit", &ChainBuilder::stageToneFit},
        {7, "front end", &ChainBuilder::stageFrontEnd},
        {8, "plosive guard", &ChainBuilder::stagePlosiveGuard},
        {9, "corrective EQ", &ChainBuilder::stageCorrectiveEq},
        {10, "tone hold", &ChainBuilder::stageToneHold},
        {11, "low-mid bank", &ChainBuilder::stageLowMidBank},
        {12, "compressor 1", &ChainBuilder::stageCompressor1},
        {13, "compressor 2", &ChainBuilder::stageCompressor2},
        {14, "tone EQ", &ChainBuilder::stageToneEq},
        {15, "de-esser", &ChainBuilder::stageDeEsser},
        {16, "sibilance bank", &ChainBuilder::stageSibilanceBank},
        {17, "saturation and output level", &ChainBuilder::stageSaturationOutput},
        {18, "breaths", &ChainBuilder::stageBreaths},
        {19, "space", &ChainBuilder::stageSpace},
        {20, "effect levels", &ChainBuilder::stageEffectLevels},
        {21, "hand-back", &ChainBuilder::stageHandBack},
    };
    return stages;
}

void ChainBuilder::startBuild(ChainBuildState& state, ChainSettings& settings, const TakeAnalysis& take,
                              const float* samples, std::uint64_t count, double rate, double tempo, std::int32_t style,
                              const ReferenceProfile* reference, const float* curveOffsets, RenderedTake* rendered,
                              const ChainIntent* intent, float carriedLevel)
{
    state.settings = &settings;
    state.take = &take;
    state.samples = samples;
    // A null sample pointer forces the count to zero.
    state.count = samples != nullptr ? count : 0;
    state.rate = rate;
    state.tempo = tempo;
    state.style = style;
    // style stays raw while row is clamped, so an out-of-range style picks the first or last table
    // row.
    state.row = std::clamp(style, 0, kVocalStyleCount - 1);
    state.vocalStyle = &kVocalStyles[static_cast<std::size_t>(state.row)];
    state.reference = reference != nullptr && reference->isValid() ? reference : nullptr;
    state.curveOffsets = curveOffsets;
    state.rendered = rendered;
    // Without an intent the three fields keep ChainBuildState's initial values.
    if (intent != nullptr) {
        state.intentTone = std::clamp(intent->tone, -1.0f, 1.0f);
        state.intentDensity = std::clamp(intent->density, -1.0f, 1.0f);
        state.intentDistance = std::clamp(intent->distance, -1.0f, 1.0f);
    }
    state.carriedLevel = carriedLevel;
    state.blockLength = buildBlockLength(rate);
}

ChainSettings* ChainBuilder::build(ChainSettings& settings, const TakeAnalysis& take, const float* samples,
                                   std::uint64_t count, double rate, double tempo, std::int32_t style,
                                   const ReferenceProfile* reference, const float* curveOffsets,
                                   RenderedTake* rendered, const ChainIntent* intent, float carriedLevel,
                                   const StopCheck* stop)
{
    DenormalGuard guard;
    ChainBuildState state;
    startBuild(state, settings, take, samples, count, rate, tempo, style, reference, curveOffsets, rendered, intent,
               carriedLevel);
    // A stage that has started always finishes; on stop, null is returned and settings keep
    // whatever earlier stages wrote.
    for (const BuildStageEntry& stage : buildStages()) {
        if (stop != nullptr && *stop && (*stop)())
            return nullptr;
        stage.run(state);
    }
    return &settings;
}

void ChainBuilder::stageHandBack(ChainBuildState& state)
{
    if (state.rendered == nullptr)
        return;
    // Leaves state.working moved-from; as the last stage nothing later reads it.
    state.rendered->samples = std::move(state.working);
    state.rendered->sampleRate = state.rate;
}

} // namespace sk
