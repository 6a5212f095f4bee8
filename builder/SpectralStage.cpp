/*
 * Turns the take's spectral map, room fit and levels into the spectral clean-up settings: the
 * resonance, noise and room depths, the quiet and voice levels, declicking and the clean-up
 * switch. The resonance, noise and room depths are capped by the chosen style's row of targets,
 * and the resonance and noise depths are zeroed when too small. Returns 1 when the room stage
 * engages, else 0.
 */
#include "builder/ChainBuilder.h"

#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

int ChainBuilder::mapSpectrum(const TakeAnalysis& take, const float* samples, std::size_t count, double rate, int style,
                              ChainSettings& settings)
{
    // A style out of range is clamped to the first or last row.
    const auto& row = kStyleBreathTargets[static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1))];
    // Must be set before mapResonances, which configures its envelope from this value. A median of
    // 50 Hz or less falls back to 150 Hz.
    settings[ChainSettings::kCleanupVoiceF0] = take.f0Median > 50.0f ? take.f0Median : 150.0f;

    SpectralMapStats map;
    mapResonances(map, samples, count, rate, take, settings);
    RoomEstimate room;
    fitRoom(room, samples, count, rate, take);
    settings[ChainSettings::kRoomT60] = room.t60Seconds;
    settings[ChainSettings::kRoomTail] = room.tailDb;

    const float quiet = map.quietDb;
    const float voice = map.vowelLevelDb;
    // A level at or under -100 dB means the map had too few hops (its defaults are -120 dB), and
    // the SNR then reads 99.
    const float snr = voice <= -100.0f || quiet <= -100.0f ? 99.0f : voice - quiet;
    settings[ChainSettings::kSignalToNoise] = snr;
    settings[ChainSettings::kBreathEvents] = static_cast<float>(take.breathEvents);
    settings[ChainSettings::kResonanceOffset] = row[1];
    settings[ChainSettings::kResonanceLowHz] = 150.0f;
    settings[ChainSettings::kResonanceHighHz] = 8000.0f;

    float resonance = 0.0f;
    const float threshold = settings[ChainSettings::kResonanceThreshold];
    if (settings[ChainSettings::kResonanceMapOn] > 0.5f && map.mapMaxDb > threshold) {
        // The depth grows with how far the map's peak tops the threshold, measured relative to the
        // threshold. A 4 dB threshold and a 6 dB peak give half of row[0]. Results under 1 dB are
        // dropped.
        resonance = std::clamp((map.mapMaxDb - threshold) / threshold, 0.0f, 1.0f) * row[0];
        if (resonance < 1.0f)
            resonance = 0.0f;
    }
    settings[ChainSettings::kResonanceDepth] = resonance;
    settings[ChainSettings::kQuietLevel] = std::min(quiet + 6.0f, voice - 25.0f);

    float noise = 0.0f;
    if (snr < 58.0f && quiet > -95.0f && settings[ChainSettings::kNoiseProfileOn] > 0.5f) {
        // Noise reduction shrinks as the SNR rises. An SNR of 40 gives 10.8 dB before the style
        // cap, and above an SNR of about 54.7 the value falls under the 2 dB floor.
        noise = std::clamp(34.8f - 0.6f * snr, 0.0f, row[2]);
        if (noise < 2.0f)
            noise = 0.0f;
    }
    settings[ChainSettings::kNoiseDepth] = noise;

    settings[ChainSettings::kRoomDepth] = 0.0f;
    settings[ChainSettings::kRoomMix] = 0.0f;
    settings[ChainSettings::kRoomDecay] = 0.5f;
    const bool roomEngaged = room.t60Seconds >= 0.45f && room.tailDb > -24.0f && room.tailDb <= -6.0f &&
                             room.offsetCount >= 4.0f && room.decaySpread <= 0.8f;
    if (roomEngaged) {
        const double t60 = std::min(static_cast<double>(room.t60Seconds), 3.0);
        settings[ChainSettings::kRoomMix] = static_cast<float>(
            std::clamp(std::pow(10.0, room.tailDb / 10.0) * 1.5 * std::exp(0.69078 / t60), 0.0, 0.3));
        // A tail of -12 dB gives 12 dB of depth, held between 6 dB and the style's row[4].
        settings[ChainSettings::kRoomDepth] = std::clamp(0.5f * room.tailDb + 18.0f, 6.0f, row[4]);
        settings[ChainSettings::kRoomDecay] = std::clamp(room.t60Seconds, 0.25f, 3.0f);
    }

    settings[ChainSettings::kBreathDepth] = 0.0f;
    settings[ChainSettings::kVoiceLevel] = take.voiceLevel - 9.0f;
    const bool declick = map.mouthClicks >= 3;
    settings[ChainSettings::kClickDepth] = declick ? 18.0f : 0.0f;
    // Clean-up runs when any one of its four parts is active.
    settings[ChainSettings::kSpectralCleanup] =
        declick || roomEngaged || noise > 0.0f || resonance > 0.0f ? 1.0f : 0.0f;
    return roomEngaged ? 1 : 0;
}

} // namespace sk
