#include "builder/ChainBuilder.h"

#include "builder/RankSelect.h"
#include "chain/SpectralCleanup.h"
#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"
#include "dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk {

namespace {

constexpr int kBands = SpectralCleanup::kSixthOctaveBands;
constexpr int kCells = 128;
constexpr std::size_t kFirstMapBand = 10; // 150 Hz
constexpr std::size_t kLastMapBand = 43;  // 8 kHz
constexpr std::size_t kNoiseLevels = 489;
constexpr std::size_t kResonanceMap = 541;

// Level of a mean square; -300 dB below 1e-30.
float meanSquareDb(double sum, int n) noexcept
{
    const double m = sum / n;
    return m < 1e-30 ? -300.0f : static_cast<float>(10.0 * std::log10(m));
}

} // namespace

void ChainBuilder::mapResonances(SpectralMapStats& out, const float* samples, std::uint64_t count, double rate,
                                 const TakeAnalysis& take, ChainSettings& settings)
{
    out = SpectralMapStats{};
    if (samples == nullptr || take.frameClasses.empty() || take.hop < 1)
        return;
    SpectralCleanup unit;
    unit.prepare(rate, 1);
    const int n = unit.fftSize;
    const int hop = unit.hop;
    const int bins = unit.bins;
    const double binHz = unit.binHz;
    if (count < static_cast<std::uint64_t>(n))
        return;
    const std::uint64_t hopCount = (count - static_cast<std::uint64_t>(n)) / static_cast<std::uint64_t>(hop) + 1;
    if (hopCount < 8)
        return;
    unit.configureEnvelope(settings[ChainSettings::kCleanupVoiceF0]);
    const int flatLow = std::max(1, static_cast<int>(std::lround(300.0 / binHz)));
    const int flatHigh =
        std::min(static_cast<int>(std::lround(std::min(0.45 * rate, 8000.0) / binHz)), bins - 1);

    // The class of the analysis frame each hop's centre falls in.
    const auto frames = static_cast<std::int64_t>(take.frameClasses.size());
    const auto hops = static_cast<std::size_t>(hopCount);
    std::vector<std::int64_t> frameOf(hops);
    for (std::size_t h = 0; h < hops; ++h) {
        const std::int64_t k =
            (static_cast<std::int64_t>(h) * hop + n / 2 + take.hop / 2 - take.frameLength / 2) / take.hop;
        frameOf[h] = std::clamp<std::int64_t>(k, 0, frames - 1);
    }
    const auto classOf = [&](std::int64_t frame) { return take.frameClasses[static_cast<std::size_t>(frame)]; };

    std::vector<float> high(samples, samples + count);
    BiquadSection highPass;
    highPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, std::min(1000.0, 0.4995 * rate), 0.7071, 0.0);
    highPass.process(high.data(), high.size());

    // First pass: plain levels of every hop.
    const auto voiced = classByte(FrameClass::voiced);
    const auto sibilant = classByte(FrameClass::sibilant);
    const auto breath = classByte(FrameClass::breath);
    std::vector<float> level(hops);
    std::vector<float> highLevel(hops);
    std::vector<float> crest(hops);
    std::vector<float> levels;
    std::vector<float> highLevels;
    std::vector<float> vowelLevels;
    for (std::size_t h = 0; h < hops; ++h) {
        const float* x = samples + h * static_cast<std::size_t>(hop);
        const float* y = high.data() + h * static_cast<std::size_t>(hop);
        double sum = 0.0;
        double highSum = 0.0;
        float peak = 0.0f;
        for (int i = 0; i < n; ++i) {
            sum += static_cast<double>(x[i]) * x[i];
            highSum += static_cast<double>(y[i]) * y[i];
            peak = std::max(peak, std::fabs(x[i]));
        }
        level[h] = meanSquareDb(sum, n);
        highLevel[h] = meanSquareDb(highSum, n);
        crest[h] = static_cast<float>(20.0 * std::log10(static_cast<double>(peak) + 1e-12)) - level[h];
        if (level[h] > -110.0f)
            levels.push_back(level[h]);
        if (highLevel[h] > -110.0f)
            highLevels.push_back(highLevel[h]);
        if (classOf(frameOf[h]) == voiced)
            vowelLevels.push_back(level[h]);
    }
    if (levels.size() >= 8)
        out.quietDb = percentileOf(levels, 3);
    if (vowelLevels.size() >= 8)
        out.vowelLevelDb = percentileOf(vowelLevels, 50);
    float noiseCeiling = highLevels.size() >= 8 ? percentileOf(highLevels, 1) + 6.0f : -114.0f;
    if (!(out.quietDb < out.vowelLevelDb - 12.0f))
        noiseCeiling = -200.0f;

    // Second pass: transform the vowel, pause-noise and breath hops.
    const auto b = static_cast<std::size_t>(bins);
    RealFft fft(n);
    std::vector<float> window(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n)));
    std::vector<float> frame(static_cast<std::size_t>(n));
    std::vector<float> re(b);
    std::vector<float> im(b);
    std::vector<float> power(b);
    std::vector<float> envelope(b);
    std::vector<float> baseline(b);
    std::vector<double> pausePower(b, 0.0);
    std::vector<double> pauseDb(b, 0.0);
    std::vector<double> pauseDbSquared(b, 0.0);
    std::vector<double> vowelPower(b, 0.0);
    std::vector<std::uint16_t> histogram(b * kCells, 0);
    std::vector<float> vowelFlatness;
    std::vector<float> breathFlatness;
    const int flatCount = std::max(1, flatHigh - flatLow + 1);
    for (std::size_t h = 0; h < hops; ++h) {
        const std::int64_t k = frameOf[h];
        const std::uint8_t c = classOf(k);
        const bool vowel =
            c == voiced && k > 0 && k < frames - 1 && classOf(k - 1) == voiced && classOf(k + 1) == voiced;
        bool pause = false;
        bool breathHop = false;
        if (!vowel) {
            if (c == voiced || c == sibilant)
                continue;
            pause = level[h] > -110.0f && highLevel[h] > -110.0f && highLevel[h] <= noiseCeiling && crest[h] < 18.0f;
            breathHop = !pause && c == breath;
            if (!pause && !breathHop)
                continue;
        }
        const float* x = samples + h * static_cast<std::size_t>(hop);
        for (int i = 0; i < n; ++i)
            frame[static_cast<std::size_t>(i)] = x[i] * window[static_cast<std::size_t>(i)];
        fft.forward(frame.data(), re.data(), im.data());
        for (std::size_t j = 0; j < b; ++j)
            power[j] = re[j] * re[j] + im[j] * im[j];

        if (pause) {
            for (std::size_t j = 0; j < b; ++j) {
                const double l = 10.0 * std::log10(std::max(static_cast<double>(power[j]), 1e-30));
                pausePower[j] += power[j];
                pauseDb[j] += l;
                pauseDbSquared[j] += l * l;
            }
            ++out.pauseFrames;
            continue;
        }
        double logSum = 0.0;
        double sum = 0.0;
        for (int j = flatLow; j <= flatHigh; ++j) {
            logSum += std::log(static_cast<double>(power[static_cast<std::size_t>(j)]) + 1e-24);
            sum += power[static_cast<std::size_t>(j)];
        }
        const auto flatness = static_cast<float>(std::exp(logSum / flatCount) / (sum / flatCount + 1e-24));
        if (breathHop) {
            breathFlatness.push_back(flatness);
            ++out.breathFrames;
            continue;
        }
        vowelFlatness.push_back(flatness);
        for (std::size_t j = 0; j < b; ++j)
            vowelPower[j] += power[j];
        unit.estimateEnvelope(power.data(), envelope.data(), baseline.data());
        for (std::size_t j = 1; j < b; ++j) {
            const long cell = std::clamp(std::lround(4.0 * (envelope[j] - baseline[j]) + 32.0), 0L, kCells - 1L);
            std::uint16_t& counter = histogram[j * kCells + static_cast<std::size_t>(cell)];
            if (counter < 65535)
                ++counter;
        }
        ++out.vowelFrames;
    }

    // How far each bin's envelope stands above its baseline in the upper 60 % of vowels.
    std::vector<float> excess(b, 0.0f);
    if (out.vowelFrames > 0) {
        const auto needed = static_cast<std::uint64_t>(std::floor(0.4 * out.vowelFrames));
        for (std::size_t j = 1; j < b; ++j) {
            std::uint64_t sum = 0;
            excess[j] = 24.0f;
            for (int cell = 0; cell < kCells; ++cell) {
                sum += histogram[j * kCells + static_cast<std::size_t>(cell)];
                if (sum > needed) {
                    excess[j] = std::max(0.0f, 0.25f * static_cast<float>(cell) - 8.0f);
                    break;
                }
            }
        }
    }

    std::array<float, kBands> centre{};
    for (int k = 0; k < kBands; ++k) {
        centre[static_cast<std::size_t>(k)] = 50.0f * std::exp2(static_cast<float>(k) / 6.0f);
        const float fc = centre[static_cast<std::size_t>(k)];
        const int lo = std::max(1, static_cast<int>(std::lround(fc * std::exp2(-1.0f / 12.0f) / binHz)));
        const int top = static_cast<int>(std::lround(fc * std::exp2(1.0f / 12.0f) / binHz));
        const int hi = std::max(lo, std::min(top, bins - 1));
        float largest = 0.0f;
        double noise = 0.0;
        for (int j = lo; j <= hi && j < bins; ++j) {
            largest = std::max(largest, excess[static_cast<std::size_t>(j)]);
            noise += pausePower[static_cast<std::size_t>(j)];
        }
        settings[kResonanceMap + static_cast<std::size_t>(k)] = largest;
        settings[kNoiseLevels + static_cast<std::size_t>(k)] =
            out.pauseFrames == 0
                ? -200.0f
                : static_cast<float>(10.0 * std::log10(std::max(
                                               1e-30, noise / ((hi - lo + 1) * unit.windowEnergy * out.pauseFrames))));
    }
    settings[ChainSettings::kResonanceMapOn] = out.vowelFrames >= 20 ? 1.0f : 0.0f;

    bool noiseValid = false;
    if (out.pauseFrames >= 5) {
        const double pauses = out.pauseFrames;
        double spreadSum = 0.0;
        int spreadCount = 0;
        for (int j = std::max(1, static_cast<int>(std::lround(100.0 / binHz)));
             j <= std::min(static_cast<int>(std::lround(8000.0 / binHz)), bins - 1); ++j) {
            const double m = pauseDb[static_cast<std::size_t>(j)] / pauses;
            if (m < -120.0)
                continue;
            spreadSum += std::sqrt(std::max(0.0, pauseDbSquared[static_cast<std::size_t>(j)] / pauses - m * m));
            ++spreadCount;
        }
        out.pauseNoiseSpreadDb = spreadCount > 0 ? static_cast<float>(spreadSum / spreadCount) : 99.0f;
        if (out.vowelFrames >= 20) {
            const auto logOf = [](double mean) { return mean < 1e-30 ? -30.0 : std::log10(mean); };
            std::vector<float> distances;
            for (int j = std::max(1, static_cast<int>(std::lround(300.0 / binHz)));
                 j <= std::min(static_cast<int>(std::lround(3000.0 / binHz)), bins - 1); ++j)
                distances.push_back(static_cast<float>(
                    10.0 * (logOf(vowelPower[static_cast<std::size_t>(j)] / out.vowelFrames) -
                            logOf(pausePower[static_cast<std::size_t>(j)] / pauses))));
            if (!distances.empty())
                out.pauseNoiseUnderVowelsDb = percentileOf(distances, 50);
        }
        noiseValid = out.pauseNoiseUnderVowelsDb >= 9.0f && out.pauseNoiseSpreadDb < 16.0f;
    }
    settings[ChainSettings::kNoiseProfileOn] = noiseValid ? 1.0f : 0.0f;

    std::vector<float> mapValues;
    for (std::size_t k = kFirstMapBand; k <= kLastMapBand; ++k) {
        const float v = settings[kResonanceMap + k];
        mapValues.push_back(v);
        if (v > out.mapMaxDb) {
            out.mapMaxDb = v;
            out.mapMaxHz = centre[k];
        }
    }
    out.mapMedianDb = percentileOf(mapValues, 50);
    settings[ChainSettings::kResonanceThreshold] = std::max(3.0f * out.mapMedianDb + 0.5f, 1.0f);

    const bool vowelsCounted = vowelFlatness.size() >= 20;
    const bool breathsCounted = breathFlatness.size() >= 3;
    if (vowelsCounted) {
        out.vowelFlatnessP50 = percentileOf(vowelFlatness, 50);
        out.vowelFlatnessP90 = percentileOf(vowelFlatness, 90);
        out.vowelFlatnessP98 = percentileOf(vowelFlatness, 98);
    }
    if (breathsCounted) {
        out.breathFlatnessP10 = percentileOf(breathFlatness, 10);
        out.breathFlatnessP50 = percentileOf(breathFlatness, 50);
    }
    float split = 0.22f;
    if (vowelsCounted && breathsCounted) {
        const float m = std::max(0.5f * (out.vowelFlatnessP98 + out.breathFlatnessP10), 1.15f * out.vowelFlatnessP98);
        split = m < 0.16f ? 0.16f : std::min(m, 0.5f);
    }
    settings[ChainSettings::kFlatnessThreshold] = split;

    out.mouthClicks = findMouthClicks(samples, count, rate, take.voiceLevel - 18.0f);
    settings[ChainSettings::kMouthClicks] = static_cast<float>(out.mouthClicks);
}

} // namespace sk
