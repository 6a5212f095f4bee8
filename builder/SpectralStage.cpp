#include "builder/ChainBuilder.h"

#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

int ChainBuilder::mapSpectrum(const TakeAnalysis& take, const float* samples, std::size_t count, double rate, int style,
                              ChainSettings& settings)
{
    const auto& row = kStyleBreathTargets[static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1))];
    settings[473] = take.f0Median > 50.0f ? take.f0Median : 150.0f;

    SpectralMapStats map;
    mapResonances(map, samples, count, rate, take, settings);
    RoomEstimate room;
    fitRoom(room, samples, count, rate, take);
    settings[596] = room.t60Seconds;
    settings[597] = room.tailDb;

    const float quiet = map.quietDb;
    const float voice = map.vowelLevelDb;
    const float snr = voice <= -100.0f || quiet <= -100.0f ? 99.0f : voice - quiet;
    settings[598] = snr;
    settings[599] = static_cast<float>(take.breathEvents);
    settings[475] = row[1];
    settings[476] = 150.0f;
    settings[477] = 8000.0f;

    float resonance = 0.0f;
    const float threshold = settings[479];
    if (settings[478] > 0.5f && map.mapMaxDb > threshold) {
        resonance = std::clamp((map.mapMaxDb - threshold) / threshold, 0.0f, 1.0f) * row[0];
        if (resonance < 1.0f)
            resonance = 0.0f;
    }
    settings[474] = resonance;
    settings[481] = std::min(quiet + 6.0f, voice - 25.0f);

    float noise = 0.0f;
    if (snr < 58.0f && quiet > -95.0f && settings[482] > 0.5f) {
        noise = std::clamp(34.8f - 0.6f * snr, 0.0f, row[2]);
        if (noise < 2.0f)
            noise = 0.0f;
    }
    settings[480] = noise;

    settings[483] = 0.0f;
    settings[484] = 0.0f;
    settings[485] = 0.5f;
    const bool roomEngaged = room.t60Seconds >= 0.45f && room.tailDb > -24.0f && room.tailDb <= -6.0f &&
                             room.offsetCount >= 4.0f && room.decaySpread <= 0.8f;
    if (roomEngaged) {
        const double t60 = std::min(static_cast<double>(room.t60Seconds), 3.0);
        settings[484] = static_cast<float>(
            std::clamp(std::pow(10.0, room.tailDb / 10.0) * 1.5 * std::exp(0.69078 / t60), 0.0, 0.3));
        settings[483] = std::clamp(0.5f * room.tailDb + 18.0f, 6.0f, row[4]);
        settings[485] = std::clamp(room.t60Seconds, 0.25f, 3.0f);
    }

    settings[486] = 0.0f;
    settings[487] = take.voiceLevel - 9.0f;
    const bool declick = map.mouthClicks >= 3;
    settings[675] = declick ? 18.0f : 0.0f;
    settings[472] = declick || roomEngaged || noise > 0.0f || resonance > 0.0f ? 1.0f : 0.0f;
    return roomEngaged ? 1 : 0;
}

} // namespace sk
