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

void ChainBuilder::stageBreaths(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    if (state.postSpectral.empty())
        return;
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
    in.lowCut = s.data() + 13;
    in.expanderRangeDb = std::clamp(0.85f * std::max(0.0f, s[115] + s[106]) + s[5], 0.0f, 24.0f);
    in.blockLength = state.blockLength;
    in.mask = &mask;
    const float reduction = searchBreathReduction(d, w, [&](float x) { return breathTrial(in, x); });

    s[486] = reduction >= 1.0f ? reduction : 0.0f;
    if (s[486] > 0.0f)
        s[472] = 1.0f;
}

void ChainBuilder::stageSpace(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const float* p = state.vocalStyle->stage;
    s[129] = p[47];
    s[130] = p[27];
    s[131] = p[28];
    s[132] = p[29];
    s[133] = p[30];
    s[134] = p[31];
    s[136] = p[33];
    s[137] = p[34];
    s[138] = p[35];
    s[139] = p[36];
    s[140] = p[37];
    s[141] = p[38];
    s[142] = p[39];
    s[143] = p[40];
    s[144] = p[41];
    s[146] = p[43];
    s[147] = -100.0f;
    s[148] = 1.0f;
    state.reverbLevel = p[32];
    state.echoLevel = p[42];
    chooseSpace(*state.take, *state.vocalStyle, state.tempo, s, &state.reverbLevel, &state.echoLevel);
    const float i2 = state.intentDistance;
    if (i2 != 0.0f) {
        if (state.reverbLevel > -99.0f)
            state.reverbLevel += 3.0f * i2;
        if (state.echoLevel > -99.0f)
            state.echoLevel += 2.0f * i2;
    }
}

void ChainBuilder::stageEffectLevels(ChainBuildState& state)
{
    ChainSettings& s = *state.settings;
    const std::vector<float>& w = state.working;
    const double most = std::trunc(25.0 * state.rate);
    const std::size_t n = std::min<std::size_t>(w.size(), most > 0.0 ? static_cast<std::size_t>(most) : 0);
    const std::vector<float> x(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
    const float li = measureIntegratedLoudness(x.data(), nullptr, static_cast<std::int64_t>(n), state.rate);
    s[150] = li;
    s[151] = calibrateFxLevels(s, x, state.rate, state.tempo, true);
    s[153] = calibrateFxLevels(s, x, state.rate, state.tempo, false);
    s[152] = measurePlateSendLevel(s[129], s[130], s[131], s[132], s[133], s[134]);
    s[154] = measureEchoSendLevel(s[140], s[141], s[143], s[144]);
    s[135] = sendForLevel(state.reverbLevel, li, s[151]);
    s[145] = sendForLevel(state.echoLevel, li, s[153]);
    s[469] = s[135] > -99.0f || s[145] > -99.0f ? 1.0f : 0.0f;
}

} // namespace sk
