/*
 * Converts the 13 MASTER parameter values to Prefs, hashes Prefs with 32-bit FNV-1a, and checks
 * stored MasterSettings against Prefs. settingsMatchPrefs takes the loudness and ceiling from the
 * preset table unless the target is Custom. It then compares the two targets, the seven switches
 * and the three amounts at fixed settings indices.
 */
#include "master/PrefsMatch.h"

#include "master/TargetPreset.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sk::master {

namespace {

// Indices into MasterSettings of the values that settingsMatchPrefs compares.
constexpr std::size_t kTargetLufs = 1, kCeilingDbtp = 2, kToneOn = 4, kDynamicsOn = 53, kLowMonoOn = 71, kWidthOn = 73,
                      kGlueOn = 75, kLimiterOn = 80, kDeHarshOn = 90, kToneAmount = 91, kDynamicsAmount = 92,
                      kGlueAmount = 93;

struct Fnv {
    std::uint32_t h = 2166136261u;
    void byte(std::uint8_t b) { h = (h ^ b) * 16777619u; }
    void word(std::uint32_t w)
    {
        // Feeds the low byte first, so the hash does not depend on the host's byte order.
        for (int i = 0; i < 4; ++i)
            byte(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    // Hashes the float's bit pattern, so 0.0 and -0.0 give different hashes.
    void real(float f) { word(std::bit_cast<std::uint32_t>(f)); }
};

} // namespace

Prefs prefsFromParameters(const MasterParameters& v)
{
    Prefs p;
    // Rounds to the nearest choice, so 2.6 becomes 3; the value is not clamped here.
    p.target = static_cast<std::int32_t>(std::lround(v[0]));
    p.loudness = v[1];
    p.ceiling = v[2];
    p.tone = v[3] > 0.5f;
    // Percent to fraction: 75 becomes 0.75.
    p.toneAmount = v[4] * 0.01f;
    p.dynamics = v[5] > 0.5f;
    p.dynamicsAmount = v[6] * 0.01f;
    p.lowMono = v[7] > 0.5f;
    p.width = v[8] > 0.5f;
    p.deHarsh = v[9] > 0.5f;
    p.glue = v[10] > 0.5f;
    p.glueAmount = v[11] * 0.01f;
    p.limiter = v[12] > 0.5f;
    return p;
}

std::int32_t hashMasterSettings(const Prefs& p)
{
    Fnv f;
    f.word(static_cast<std::uint32_t>(p.target));
    f.real(p.loudness);
    f.real(p.ceiling);
    for (const bool on : {p.tone, p.dynamics, p.lowMono, p.width, p.deHarsh, p.glue, p.limiter})
        f.byte(on ? 1 : 0);
    // Pads the hashed bytes to 32: three words of 4 bytes, 7 switch bytes, this byte, then three
    // more words.
    f.byte(0);
    f.real(p.toneAmount);
    f.real(p.dynamicsAmount);
    f.real(p.glueAmount);
    // Setting the low bit keeps the result from ever being 0.
    return static_cast<std::int32_t>(f.h | 1u);
}

bool settingsMatchPrefs(const MasterSettings& s, const Prefs& p)
{
    float lufs = p.loudness;
    float ceiling = p.ceiling;
    if (p.target != kCustomTargetChoice) {
        // An out-of-range target reads the nearest preset row.
        const TargetPreset& row = kTargetPresets[std::clamp(p.target, 0, kTargetPresetCount - 1)];
        lufs = row.loudnessLufs;
        ceiling = row.ceilingDbtp;
    }
    // The comparison is negated so that a NaN in the settings fails the match.
    if (!(std::fabs(s[kTargetLufs] - lufs) < 0.01f) || !(std::fabs(s[kCeilingDbtp] - ceiling) < 0.01f))
        return false;
    const struct {
        std::size_t field;
        bool on;
    } switches[] = {{kToneOn, p.tone},     {kDynamicsOn, p.dynamics}, {kLowMonoOn, p.lowMono}, {kWidthOn, p.width},
                    {kDeHarshOn, p.deHarsh}, {kGlueOn, p.glue},       {kLimiterOn, p.limiter}};
    for (const auto& sw : switches)
        if ((s[sw.field] > 0.5f) != sw.on)
            return false;
    const auto near = [&](std::size_t field, float amount) {
        // The preference is clamped to 0..1.5 before comparing, so an amount of 2.0 matches a
        // stored 1.5.
        return std::fabs(s[field] - std::clamp(amount, 0.0f, 1.5f)) < 0.005f;
    };
    return near(kToneAmount, p.toneAmount) && near(kDynamicsAmount, p.dynamicsAmount) && near(kGlueAmount, p.glueAmount);
}

} // namespace sk::master
