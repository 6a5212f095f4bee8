// The builder's last stages: the breath reduction searched with trial renders, the
// space taken from the style and fitted to the take, and the effect sends that put the
// reverb and the echo at their wanted levels against the rendered voice.
#include "builder/BuilderStageRender.h"
#include "builder/ChainBuilder.h"
#include "builder/ChainBuildState.h"
#include "builder/SendCalibration.h"
#include "dsp/ChainModel.h"

#include <algorithm>
#include <cmath>

namespace sk {

// The first measurement, on the working take, gives the distance d and fills the breath mask.
// Every trial then renders the post-spectral copy and is measured on that same mask, so each trial
// counts the same frames. Without a post-spectral copy the breath settings are left as they stand.
void ChainBuilder::stageBreaths(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    if (state.postSpectral.empty())
        return;
    // w is the row's fourth breath target: how many dB the louder breaths should sit under the
    // voice.
    const float w = kStyleBreathTargets[static_cast<std::size_t>(state.row)][3];
    std::vector<std::uint8_t> mask;
    float breathLevel = -99.0f, voiceLevel = -99.0f;
    std::uint64_t frames = 0;
    const float d = measureBreaths(*state.take, state.working, &voiceLevel, &breathLevel, &frames, &mask);

    BreathTrialInputs in;
    in.take = &state.postSpectral;
    in.analysis = state.take;
    in.sampleRate = state.rate;
    in.settings = &s;
    in.lowCut = s.data() + ChainSettings::kLowCutOn;
    // The expander range is 0.85 × the two compressors' summed make-up (a negative sum counts as
    // 0), plus the set range, held to 0..24. Example: make-ups 4 and 2 with range 6 give 0.85 × 6
    // + 6 = 11.1 dB.
    in.expanderRangeDb =
        std::clamp(0.85f * std::max(0.0f, s[ChainSettings::kComp2Makeup] + s[ChainSettings::kComp1Makeup]) +
                       s[ChainSettings::kExpanderRange],
                   0.0f, 24.0f);
    in.blockLength = state.blockLength;
    in.mask = &mask;
    const float reduction = searchBreathReduction(d, w, [&](float x) { return breathTrial(in, x); });

    // A reduction under 1 dB is dropped to 0. Any depth left switches the spectral clean-up on as
    // well.
    s[ChainSettings::kBreathDepth] = reduction >= 1.0f ? reduction : 0.0f;
    if (s[ChainSettings::kBreathDepth] > 0.0f)
        s[ChainSettings::kSpectralCleanup] = 1.0f;
}

// The style's stage values are copied first, so chooseSpace fits from them and may replace them.
// The short delay is held off with a send of -100. The wanted reverb and echo levels are seeded
// from the style before they are shifted.
void ChainBuilder::stageSpace(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const float* p = state.vocalStyle->stage;
    s[ChainSettings::kReverbSize] = p[47];
    s[ChainSettings::kReverbDecay] = p[27];
    s[ChainSettings::kReverbPreDelay] = p[28];
    s[ChainSettings::kReverbHighPass] = p[29];
    s[ChainSettings::kReverbLowPass] = p[30];
    s[ChainSettings::kReverbDamping] = p[31];
    s[ChainSettings::kReverbDucking] = p[33];
    s[ChainSettings::kEchoNoteLeft] = p[34];
    s[ChainSettings::kEchoNoteRight] = p[35];
    s[ChainSettings::kEchoFreeTime] = p[36];
    s[ChainSettings::kEchoFeedback] = p[37];
    s[ChainSettings::kEchoCrossFeed] = p[38];
    s[ChainSettings::kEchoInputBalance] = p[39];
    s[ChainSettings::kEchoHighPass] = p[40];
    s[ChainSettings::kEchoLowPass] = p[41];
    s[ChainSettings::kEchoDucking] = p[43];
    s[ChainSettings::kShortDelaySend] = -100.0f;
    s[ChainSettings::kShortDelayWidth] = 1.0f;
    // These wanted levels are LU against the dry voice, and -99 or lower means no send. They are
    // stored in the state, not in the settings, for the effect-level stage.
    state.reverbLevel = p[32];
    state.echoLevel = p[42];
    chooseSpace(*state.take, *state.vocalStyle, state.tempo, s, &state.reverbLevel, &state.echoLevel);
    const float i2 = state.intentDistance;
    // The distance intent moves both wanted levels, for example i2 = 0.5 adds 1.5 LU to the reverb
    // and 1 LU to the echo. A level at -99 or below stays off.
    if (i2 != 0.0f) {
        if (state.reverbLevel > -99.0f)
            state.reverbLevel += 3.0f * i2;
        if (state.echoLevel > -99.0f)
            state.echoLevel += 2.0f * i2;
    }
}

// Every measure here uses at most the first 25 s of the working take. At 48 kHz that is 1,200,000
// samples; a shorter take is used whole. Each wet return is rendered at a 0 dB send, so
// sendForLevel can turn the wanted level into a send. Example: wanted -12, dry -20 and wet -26
// give a send of -6 dB, held to -60..12.
void ChainBuilder::stageEffectLevels(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const std::vector<float>& w = state.working;
    const double most = std::trunc(25.0 * state.rate);
    // A rate that is not positive gives most <= 0 and so an empty measure.
    const std::size_t n = std::min<std::size_t>(w.size(), most > 0.0 ? static_cast<std::size_t>(most) : 0);
    const std::vector<float> x(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
    const float li = measureIntegratedLoudness(x.data(), nullptr, static_cast<std::int64_t>(n), state.rate);
    s[ChainSettings::kSpaceReferenceLevel] = li;
    s[ChainSettings::kReverbLevel] = calibrateFxLevels(s, x, state.rate, state.tempo, true);
    s[ChainSettings::kEchoLevel] = calibrateFxLevels(s, x, state.rate, state.tempo, false);
    // The two send-level measures read only the effect settings, not the signal.
    s[ChainSettings::kReverbSendLevel] = measurePlateSendLevel(
        s[ChainSettings::kReverbSize], s[ChainSettings::kReverbDecay], s[ChainSettings::kReverbPreDelay],
        s[ChainSettings::kReverbHighPass], s[ChainSettings::kReverbLowPass], s[ChainSettings::kReverbDamping]);
    s[ChainSettings::kEchoSendLevel] =
        measureEchoSendLevel(s[ChainSettings::kEchoFeedback], s[ChainSettings::kEchoCrossFeed],
                             s[ChainSettings::kEchoHighPass], s[ChainSettings::kEchoLowPass]);
    s[ChainSettings::kReverbSend] = sendForLevel(state.reverbLevel, li, s[ChainSettings::kReverbLevel]);
    s[ChainSettings::kEchoSend] = sendForLevel(state.echoLevel, li, s[ChainSettings::kEchoLevel]);
    // Space is on when either send is above -99; sendForLevel gives -100 for a level that is off.
    s[ChainSettings::kSpaceOn] =
        s[ChainSettings::kReverbSend] > -99.0f || s[ChainSettings::kEchoSend] > -99.0f ? 1.0f : 0.0f;
}

} // namespace sk
