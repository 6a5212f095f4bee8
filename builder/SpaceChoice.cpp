// The builder's space choice: the pace of the phrasing turns the style's reverb and echo
// into a space that suits the take (short, bright and slapping for fast clipped lines,
// long and dark for held phrases), and nudges the wanted send levels.
#include "builder/ChainBuilder.h"
#include "dsp/FrameClass.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Stage parameters of a style row that the space choice reads.
constexpr int kStyleReverbDecay = 27;
constexpr int kStyleReverbHighPass = 29;
constexpr int kStyleReverbLowPass = 30;
constexpr int kStyleReverbLevel = 32;
constexpr int kStyleEchoLowPass = 41;
constexpr int kStyleEchoLevel = 42;

constexpr std::size_t kSibilanceLevel = 467;

bool isRunClass(std::uint8_t c) noexcept
{
    return c == classByte(FrameClass::voiced) || c == classByte(FrameClass::sibilant);
}

} // namespace

PhrasePace ChainBuilder::measurePhrasePace(const TakeAnalysis& take)
{
    const double frameSeconds = static_cast<double>(take.hop) / std::max(take.sampleRate, 1.0);
    std::vector<float> durations;
    std::size_t run = 0;
    auto close = [&]() {
        if (run >= 2)
            durations.push_back(static_cast<float>(static_cast<double>(run) * frameSeconds));
        run = 0;
    };
    for (std::uint8_t c : take.frameClasses) {
        if (isRunClass(c))
            ++run;
        else
            close();
    }
    close();

    PhrasePace pace;
    const std::size_t n = durations.size();
    pace.runs = static_cast<float>(n);
    if (n > 0) {
        const std::size_t k = std::min(n - 1, static_cast<std::size_t>(0.75 * static_cast<double>(n)));
        std::nth_element(durations.begin(), durations.begin() + static_cast<std::ptrdiff_t>(k), durations.end());
        pace.sustainSeconds = durations[k];
    }
    if (take.voiceSeconds > 1.0f)
        pace.runsPerSecond = static_cast<float>(static_cast<double>(n) / static_cast<double>(take.voiceSeconds));
    return pace;
}

void ChainBuilder::chooseSpace(const TakeAnalysis& take, const VocalStyle& style, double tempoBpm,
                               ChainSettings& settings, float* reverbLevel, float* delayLevel)
{
    if (style.stage[kStyleReverbLevel] <= -99.0f && style.stage[kStyleEchoLevel] <= -99.0f)
        return;
    const PhrasePace pace = measurePhrasePace(take);
    if (pace.runs < 6.0f)
        return;

    const float a = std::clamp((0.9f - pace.sustainSeconds) / 0.7f, 0.0f, 1.0f);
    const float b = std::clamp((pace.runsPerSecond - 1.0f) / 4.0f, 0.0f, 1.0f);
    const float d = std::clamp((a + b) / 2.0f, 0.0f, 1.0f);
    const float e = 1.0f - d;
    const bool shortStyle = style.stage[kStyleReverbDecay] < 1.0f;
    ChainSettings& s = settings;

    s[ChainSettings::kReverbDecay] = (shortStyle ? 0.65f : 1.3f) * (1.0f + e);
    if (shortStyle)
        s[ChainSettings::kReverbSize] = d > 0.6f ? 0.62f : 0.85f;
    else
        s[ChainSettings::kReverbSize] = d > 0.6f ? 0.9f : (d > 0.3f ? 1.05f : 1.3f);
    s[ChainSettings::kReverbPreDelay] = shortStyle ? 14.0f * d + 16.0f : 22.0f * e + 22.0f;

    float g = s[kSibilanceLevel];
    if (g <= -90.0f)
        g = -8.0f;
    const float darken = g > -6.0f ? 0.75f : (g < -12.0f ? 1.2f : 1.0f);
    s[ChainSettings::kReverbLowPass] = std::clamp(darken * style.stage[kStyleReverbLowPass], 4500.0f, 11000.0f);
    s[ChainSettings::kReverbHighPass] =
        std::clamp(std::max(1.3f * take.f0Median, style.stage[kStyleReverbHighPass]), 200.0f, 600.0f);

    // Written so that a tempo that is not a number leaves the echo as it stands.
    if (tempoBpm > 40.0 && tempoBpm < 240.0) {
        if (shortStyle && d > 0.75f) {
            s[ChainSettings::kEchoFreeTime] = 25.0f * e + 95.0f;
            s[ChainSettings::kEchoNoteLeft] = s[ChainSettings::kEchoNoteRight] = 0.5f;
            s[ChainSettings::kEchoFeedback] = 0.1f;
            s[ChainSettings::kEchoCrossFeed] = 0.0f;
        } else {
            s[ChainSettings::kEchoFreeTime] = 0.0f;
            float note = d > 0.55f ? 0.5f : (d > 0.3f ? 0.75f : 1.0f);
            // Under a beat longer than 0.8 s the note steps down one size, so the echo keeps up.
            if (60.0 / tempoBpm > 0.8)
                note = note == 1.0f ? 0.75f : (note == 0.75f ? 0.5f : note);
            s[ChainSettings::kEchoNoteLeft] = s[ChainSettings::kEchoNoteRight] = note;
            s[ChainSettings::kEchoFeedback] = shortStyle ? 0.1f * e + 0.15f : 0.16f * e + 0.22f;
            s[ChainSettings::kEchoCrossFeed] = shortStyle ? 0.25f : 0.5f;
        }
    }
    s[ChainSettings::kEchoLowPass] =
        std::clamp((g > -6.0f ? 0.8f : 1.0f) * style.stage[kStyleEchoLowPass], 3000.0f, 9000.0f);

    const float r = 1.5f - 3.0f * d;
    for (float* level : {reverbLevel, delayLevel})
        if (level != nullptr && *level > -99.0f)
            *level = std::clamp(*level + r, -45.0f, -12.0f);
}

} // namespace sk
