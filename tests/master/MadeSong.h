// A short song made with sox synth and an espeak-ng voice for the mastering tests:
// kick and hi-hat, a sawtooth bass, a two-note pad (one note per side) and a
// spoken line, mixed by sox, then cut into three 4 s sections at -12, 0 and -6 dB
// so that the song has a loudness range. Empty when sox or espeak-ng is missing.
#pragma once

#include <cmath>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace songfix {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    double rate = 48000.0;
    std::size_t frames() const { return left.size(); }
};

namespace detail {

// Pieces appended in order (a plain append keeps g++ 12's -Wrestrict quiet).
inline std::string join(std::initializer_list<std::string_view> pieces)
{
    std::string out;
    for (const std::string_view p : pieces)
        out.append(p);
    return out;
}

inline bool run(const std::string& command) { return std::system(join({command, " >/dev/null 2>&1"}).c_str()) == 0; }

inline Stereo readRawStereo(const std::filesystem::path& path, double rate)
{
    Stereo out;
    out.rate = rate;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return out;
    in.seekg(0, std::ios::end);
    std::vector<float> interleaved(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(interleaved.data()),
            static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        out.left.push_back(interleaved[i]);
        out.right.push_back(interleaved[i + 1]);
    }
    return out;
}

// Renders the parts at rate into dir; false when a tool is missing or fails.
inline bool makeParts(const std::filesystem::path& dir, int rate)
{
    const std::string r = std::to_string(rate);
    const auto at = [&dir](const char* name) { return join({"'", (dir / name).string(), "'"}); };
    const std::string synth = join({"sox -n -r ", r, " -c 2 "});
    return run(join({synth, at("kick.wav"), " synth 0.2 sine 150:45 fade q 0.002 0.2 0.15 pad 0 0.3 repeat 23"})) &&
           run(join({synth, at("hat.wav"),
                     " synth 0.05 whitenoise vol 0.5 fade q 0.001 0.05 0.04 highpass 5000 remix 1v0.4 1v1.0"
                     " pad 0.25 0.2 repeat 23"})) &&
           run(join({synth, at("bass.wav"), " synth 12 sawtooth 55 lowpass 300"})) &&
           run(join({synth, at("pad.wav"), " synth 12 sine 220 sine 330"})) &&
           run(join({"espeak-ng -w ", at("v0.wav"), " 'The night is young and the city lights are calling us home'"})) &&
           run(join({"sox ", at("v0.wav"), " -r ", r, " -c 2 ", at("voice.wav"), " pad 4 0"}));
}

inline Stereo render(int rate, const std::string& mix, bool sections)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     join({"orva-song-", std::to_string(::getpid()), "-", std::to_string(rate)});
    std::filesystem::create_directories(dir);
    Stereo song;
    const auto raw = dir / "song.raw";
    if (makeParts(dir, rate) &&
        run(join({"cd '", dir.string(), "' && sox -m ", mix, " -t raw -e floating-point -b 32 -c 2 '", raw.string(),
                  "' trim 0 12"})))
        song = readRawStereo(raw, rate);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (sections) {
        const auto section = static_cast<std::size_t>(4.0 * rate);
        for (std::size_t i = 0; i < song.frames(); ++i) {
            const float g = i < section ? 0.25f : (i < 2 * section ? 1.0f : 0.5f);
            song.left[i] *= g;
            song.right[i] *= g;
        }
    }
    return song;
}

} // namespace detail

// The whole song at rate, 12 s.
inline const Stereo& madeSong(int rate)
{
    static std::map<int, Stereo> cache;
    if (auto it = cache.find(rate); it != cache.end())
        return it->second;
    return cache[rate] = detail::render(
               rate, "-v 0.4 kick.wav -v 0.15 hat.wav -v 0.15 bass.wav -v 0.1 pad.wav -v 0.35 voice.wav", true);
}

// Kick and hi-hat alone at rate, 12 s, peaks near -6 dBFS.
inline const Stereo& madeDrums(int rate)
{
    static std::map<int, Stereo> cache;
    if (auto it = cache.find(rate); it != cache.end())
        return it->second;
    return cache[rate] = detail::render(rate, "-v 0.4 kick.wav -v 0.15 hat.wav", false);
}

// A song made here, the same to the bit on every run (the sox parts' noise is not):
// a kick on the beat, a bass line, noise hi-hats and a pad one note per side, in
// sections of 3 s whose levels move over 15 dB, at rate for `seconds`.
inline Stereo synthSong(double rate, double seconds)
{
    Stereo s;
    s.rate = rate;
    const auto n = static_cast<std::size_t>(seconds * rate);
    s.left.resize(n);
    s.right.resize(n);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    constexpr double pi = 3.14159265358979;
    const float sectionDb[] = {-12.0f, -3.0f, -8.0f, 0.0f, -15.0f, -2.0f, -6.0f};
    const float bassHz[] = {55.0f, 65.4f, 49.0f, 73.4f};
    float hat = 0.0f;
    float hatLow = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const auto level = static_cast<float>(
            std::pow(10.0, sectionDb[static_cast<std::size_t>(t / 3.0) % std::size(sectionDb)] / 20.0));
        const double beat = std::fmod(t, 0.5);
        const float kick =
            beat < 0.18 ? static_cast<float>(0.9 * std::exp(-beat * 18.0) *
                                             std::sin(2.0 * pi * (45.0 + 90.0 * std::exp(-beat * 30.0)) * beat))
                        : 0.0f;
        const double f = bassHz[static_cast<std::size_t>(t / 2.0) % 4];
        const auto bass = static_cast<float>(0.25 * std::sin(2.0 * pi * f * t) + 0.08 * std::sin(4.0 * pi * f * t));
        if (i % static_cast<std::size_t>(rate / 4.0) == 0)
            hat = 0.2f;
        hat *= 0.9993f;
        const float white = g(rng);
        hatLow += 0.3f * (white - hatLow);
        const float hiss = hat * (white - hatLow);
        const auto padL = static_cast<float>(0.12 * std::sin(2.0 * pi * 220.0 * t) * (0.6 + 0.4 * std::sin(0.3 * t)));
        const auto padR = static_cast<float>(0.12 * std::sin(2.0 * pi * 330.0 * t) * (0.6 + 0.4 * std::cos(0.2 * t)));
        s.left[i] = level * (kick + bass + 0.7f * hiss + padL + 0.01f * g(rng));
        s.right[i] = level * (kick + bass + hiss + padR + 0.01f * g(rng));
    }
    return s;
}

} // namespace songfix
