// Made takes for the analysis tests: espeak-ng speech with pauses, noise, tones.
#pragma once

#include "engine/io/AudioBuffer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace takefix {

// Two spoken sentences resampled to rate, each framed by 0.8 s pauses of digital
// silence, peak-normalised to 0.5. Empty when espeak-ng or sox is missing.
inline const std::vector<float>& speechWithPauses(double rate)
{
    // Cache of finished takes keyed by the rate truncated to an integer, so 44100.0 and 44100.7
    // share one entry; entries are never erased and std::map nodes do not move, so each returned
    // reference stays valid for the whole test run.
    static std::map<int, std::vector<float>> cache;
    const int key = static_cast<int>(rate);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // The entry is created before synthesis, so when either tool fails the empty vector stays
    // cached and later calls at that rate return it at once without running the tools again.
    std::vector<float>& out = cache[key];
    // The process id in the directory name keeps test processes that run side by side from writing
    // into the same files.
    const auto dir = std::filesystem::temp_directory_path() / ("orva-take-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.raw";
    const std::string say = "espeak-ng -w '" + wav.string()
        + "' 'Every morning the baker sells warm bread to the people of the town.' >/dev/null 2>&1";
    const std::string conv = "sox '" + wav.string() + "' -t raw -e floating-point -b 32 -c 1 -r "
        + std::to_string(key) + " '" + raw.string() + "' >/dev/null 2>&1";
    std::vector<float> voice;
    // The && skips sox when espeak-ng exits non-zero; each command must exit 0 before the raw file
    // is read.
    if (std::system(say.c_str()) == 0 && std::system(conv.c_str()) == 0) {
        std::ifstream in(raw, std::ios::binary);
        in.seekg(0, std::ios::end);
        // The raw file holds headerless 32-bit mono floats at rate key, so its byte size divided
        // by four is the sample count.
        voice.resize(static_cast<std::size_t>(in.tellg()) / sizeof(float));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(voice.data()), static_cast<std::streamsize>(voice.size() * sizeof(float)));
    }
    std::error_code ec;
    // This error_code overload reports a failed cleanup through ec instead of throwing.
    std::filesystem::remove_all(dir, ec);
    if (voice.empty())
        return out;
    float peak = 0.0f;
    for (const float v : voice)
        peak = std::max(peak, std::fabs(v));
    // At 48000 Hz each pause is 38400 samples.
    const auto pause = static_cast<std::size_t>(0.8 * rate);
    // The layout is pause, voice, pause, voice, pause: three pauses in all, with each voice sample
    // scaled so the loudest sits at 0.5.
    for (int k = 0; k < 2; ++k) {
        out.insert(out.end(), pause, 0.0f);
        for (const float v : voice)
            out.push_back(v * 0.5f / peak);
    }
    out.insert(out.end(), pause, 0.0f);
    return out;
}

// Gaussian white noise with the given RMS level in dBFS.
inline std::vector<float> whiteNoise(std::size_t n, float levelDb, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    // The dBFS level becomes the standard deviation, which is the RMS of zero-mean noise; -20 dBFS
    // gives 0.1.
    std::normal_distribution<float> dist(0.0f, std::pow(10.0f, levelDb / 20.0f));
    std::vector<float> out(n);
    for (auto& v : out)
        v = dist(gen);
    return out;
}

inline void add(std::vector<float>& to, const std::vector<float>& what)
{
    // Only the shorter length is summed: to never grows, and any tail of what beyond it is
    // dropped.
    for (std::size_t i = 0; i < to.size() && i < what.size(); ++i)
        to[i] += what[i];
}

inline std::vector<float> sine(std::size_t n, double rate, double freq, double amplitude, double phase = 0.0)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate + phase));
    return out;
}

inline sk::AudioBuffer mono(const std::vector<float>& x, double rate)
{
    sk::AudioBuffer b;
    b.sampleRate = rate;
    b.channels = 1;
    // Only plane 0 is filled; stereo fills both planes from two separate vectors.
    b.planes[0] = x;
    return b;
}

inline sk::AudioBuffer stereo(const std::vector<float>& l, const std::vector<float>& r, double rate)
{
    sk::AudioBuffer b;
    b.sampleRate = rate;
    b.channels = 2;
    b.planes[0] = l;
    b.planes[1] = r;
    return b;
}

} // namespace takefix
