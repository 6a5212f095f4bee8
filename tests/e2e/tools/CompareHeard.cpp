// Compares what was recorded from the program's outputs with a saved take: finds where
// the recording starts in the take, the gain it was played at, and how far the two
// differ once that gain is applied. Fades at the ends of the recording are left out.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::vector<float> readRecordingLeft(const char* path)
{
    std::vector<float> left;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return left;
    float frame[2];
    while (std::fread(frame, sizeof(float), 2, f) == 2)
        left.push_back(frame[0]);
    std::fclose(f);
    return left;
}

std::vector<float> readTakeFirstChannel(const char* path, double& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    std::vector<float> out;
    if (file == nullptr)
        return out;
    std::vector<float> all(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    out.resize(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = all[i * static_cast<std::size_t>(info.channels)];
    rate = info.samplerate;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDING.f32 TAKE.wav\n", argv[0]);
        return 2;
    }
    const std::vector<float> heard = readRecordingLeft(argv[1]);
    double rate = 0.0;
    const std::vector<float> take = readTakeFirstChannel(argv[2], rate);
    const std::size_t edge = static_cast<std::size_t>(0.05 * rate); // fades and the first blocks
    if (heard.size() < 4 * edge + 8192 || take.size() < heard.size() || rate <= 0.0) {
        std::fprintf(stderr, "recording or take too short\n");
        return 1;
    }

    // Where the recording starts in the take: a loud stretch of the recording matched
    // against every start within the take's first seconds.
    const std::size_t probe = 8192;
    std::size_t probeAt = edge;
    double probeEnergy = 0.0;
    for (std::size_t at = edge; at + probe < heard.size() - edge; at += probe / 2) {
        double e = 0.0;
        for (std::size_t i = 0; i < probe; ++i)
            e += static_cast<double>(heard[at + i]) * heard[at + i];
        if (e > probeEnergy) {
            probeEnergy = e;
            probeAt = at;
        }
    }
    const std::size_t latest = std::min(take.size() - probe, static_cast<std::size_t>(6.0 * rate) + probeAt);
    std::size_t bestStart = 0;
    double bestScore = -1.0;
    for (std::size_t s = probeAt; s <= latest; ++s) {
        double dot = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < probe; ++i) {
            dot += static_cast<double>(heard[probeAt + i]) * take[s + i];
            energy += static_cast<double>(take[s + i]) * take[s + i];
        }
        const double score = energy > 0.0 ? dot * dot / energy : 0.0;
        if (dot > 0.0 && score > bestScore) {
            bestScore = score;
            bestStart = s - probeAt;
        }
    }

    // Gain and difference over the recording without its edges.
    double dot = 0.0, energyTake = 0.0, energyHeard = 0.0;
    const std::size_t end = std::min(heard.size() - edge, take.size() - bestStart);
    for (std::size_t i = edge; i < end; ++i) {
        dot += static_cast<double>(heard[i]) * take[bestStart + i];
        energyTake += static_cast<double>(take[bestStart + i]) * take[bestStart + i];
        energyHeard += static_cast<double>(heard[i]) * heard[i];
    }
    const double gain = energyTake > 0.0 ? dot / energyTake : 0.0;
    double residual = 0.0;
    for (std::size_t i = edge; i < end; ++i) {
        const double d = heard[i] - gain * take[bestStart + i];
        residual += d * d;
    }
    const double residualDb = 10.0 * std::log10((residual + 1e-30) / (energyHeard + 1e-30));
    const double gainDb = 20.0 * std::log10(std::max(gain, 1e-12));
    std::printf("heard from %.3f s of the take at %+.2f dB; difference %.1f dB below the signal\n",
                static_cast<double>(bestStart) / rate, gainDb, -residualDb);
    return residualDb < -40.0 && gainDb <= 0.01 && gainDb > -24.0 ? 0 : 1;
}
