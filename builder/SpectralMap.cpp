/*
 * Builds a per-band resonance map and a pause-noise profile from a recorded take, and gathers the
 * level, flatness and click figures that the spectral stage reads. mapResonances cuts the take
 * into overlapping hops of the clean-up unit's transform size and ties each hop to one of the
 * take's frame classes. It then makes two passes. The first works on the raw samples and finds hop
 * levels and a pause-noise ceiling. The second runs the transform only on vowel, pause and breath
 * hops. Their sums feed, in order, the per-bin excess, the sixth-octave maps written into the
 * settings, the noise-profile check and the flatness threshold, and each step reads what earlier
 * steps left in the stats or the settings.
 */
#include "builder/ChainBuilder.h"

#include "builder/RankSelect.h"
#include "chain/SpectralCleanup.h"
#include "dsp/BiquadSection.h"
#include "dsp/FrameClass.h"
#include "dsp/RealFft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace sk {

namespace {

// Number of sixth-octave bands in both maps. Band k is centred on 50·2^(k/6) Hz, so band 6 sits at
// 100 Hz and band 12 at 200 Hz.
constexpr int kBands = SpectralCleanup::kSixthOctaveBands;
// Histogram cells per bin, a quarter dB each, with cell 32 at 0 dB of envelope over baseline, so
// the cells span -8 to +23.75 dB.
constexpr int kCells = 128;
constexpr std::size_t kFirstMapBand = 10; // 150 Hz
constexpr std::size_t kLastMapBand = 43;  // 8 kHz
// Settings indices where the kBands pause-noise levels and resonance values begin.
constexpr std::size_t kNoiseLevels = 489;
constexpr std::size_t kResonanceMap = 541;

// Level of a mean square; -300 dB below 1e-30.
float meanSquareDb(double sum, int n) noexcept
{
    const double m = sum / n;
    return m < 1e-30 ? -300.0f : static_cast<float>(10.0 * std::log10(m));
}

// The hops of the take: N samples every N/4, each tied to the analysis frame its
// centre falls in, and the bins their transforms give.
struct Hops {
    int n = 0;
    int hop = 0;
    int bins = 0;
    double binHz = 0.0;
    std::size_t count = 0;
    std::int64_t frames = 0;
    // The analysis frame of each hop, clamped into the take's frame range.
    std::vector<std::int64_t> frameOf;
    // Borrowed: the take must outlive the Hops, because classOf reads through this pointer.
    const TakeAnalysis* take = nullptr;

    // No bounds check, so frame must come from frameOf or be kept inside 0..frames-1.
    std::uint8_t classOf(std::int64_t frame) const { return take->frameClasses[static_cast<std::size_t>(frame)]; }
};

Hops tieHopsToFrames(const SpectralCleanup& unit, std::uint64_t hopCount, const TakeAnalysis& take)
{
    Hops h;
    h.n = unit.fftSize;
    h.hop = unit.hop;
    h.bins = unit.bins;
    h.binHz = unit.binHz;
    h.take = &take;
    h.frames = static_cast<std::int64_t>(take.frameClasses.size());
    h.count = static_cast<std::size_t>(hopCount);
    h.frameOf.resize(h.count);
    for (std::size_t i = 0; i < h.count; ++i) {
        // Hop i's centre is i*hop + n/2. Taking off half a frame and adding half a frame hop
        // before the division rounds to the nearest frame start. With n 2048, hop 512, frame hop
        // 480 and frame length 1024, hop 0 gives (1024+240-512)/480 = 1.
        const std::int64_t k =
            (static_cast<std::int64_t>(i) * h.hop + h.n / 2 + take.hop / 2 - take.frameLength / 2) / take.hop;
        // Clamping keeps the earliest hops, and any hop past the last frame, on valid indices.
        h.frameOf[i] = std::clamp<std::int64_t>(k, 0, h.frames - 1);
    }
    return h;
}

// Plain level, high-band level and crest of every hop, with no window.
struct HopLevels {
    std::vector<float> level;
    std::vector<float> highLevel;
    std::vector<float> crest;
    // The high-band level at or under which a hop may be pause noise. At -200 dB no hop can pass
    // as a pause.
    float noiseCeiling = -114.0f;
};

// The first pass: every hop's levels; the quiet and vowel levels into out, and the
// high-band level under which a hop may count as pause noise.
HopLevels measureHopLevels(const Hops& hops, const float* samples, std::uint64_t count, double rate,
                           SpectralMapStats& out)
{
    const int n = hops.n;
    // The high band is filtered once over the whole take, so the filter state runs across hop
    // boundaries instead of restarting for each hop.
    std::vector<float> high(samples, samples + count);
    BiquadSection highPass;
    // The 1 kHz corner is held just under Nyquist, so low sample rates still get a valid design.
    highPass.coeffs = designBiquadCookbook(kBiquadHighPass, rate, std::min(1000.0, 0.4995 * rate), 0.7071, 0.0);
    highPass.process(high.data(), high.size());

    const auto voiced = classByte(FrameClass::voiced);
    HopLevels r;
    r.level.resize(hops.count);
    r.highLevel.resize(hops.count);
    r.crest.resize(hops.count);
    std::vector<float> levels;
    std::vector<float> highLevels;
    std::vector<float> vowelLevels;
    for (std::size_t h = 0; h < hops.count; ++h) {
        // Hops overlap. hopCount is derived so that the last hop's n samples end at or before
        // count.
        const float* x = samples + h * static_cast<std::size_t>(hops.hop);
        const float* y = high.data() + h * static_cast<std::size_t>(hops.hop);
        double sum = 0.0;
        double highSum = 0.0;
        float peak = 0.0f;
        for (int i = 0; i < n; ++i) {
            sum += static_cast<double>(x[i]) * x[i];
            highSum += static_cast<double>(y[i]) * y[i];
            peak = std::max(peak, std::fabs(x[i]));
        }
        r.level[h] = meanSquareDb(sum, n);
        r.highLevel[h] = meanSquareDb(highSum, n);
        // Crest is the peak in dB minus the mean-square level, and the 1e-12 keeps a silent hop
        // finite. A full-scale sine gives about 3 dB.
        r.crest[h] = static_cast<float>(20.0 * std::log10(static_cast<double>(peak) + 1e-12)) - r.level[h];
        // Hops at or under -110 dB count as silence and stay out of the percentiles.
        if (r.level[h] > -110.0f)
            levels.push_back(r.level[h]);
        if (r.highLevel[h] > -110.0f)
            highLevels.push_back(r.highLevel[h]);
        // Any voiced hop counts here, unlike the second pass, which also wants a voiced frame on
        // each side.
        if (hops.classOf(hops.frameOf[h]) == voiced)
            vowelLevels.push_back(r.level[h]);
    }
    // With fewer than eight values the -120 dB defaults stay in out.
    if (levels.size() >= 8)
        out.quietDb = percentileOf(levels, 3);
    if (vowelLevels.size() >= 8)
        out.vowelLevelDb = percentileOf(vowelLevels, 50);
    r.noiseCeiling = highLevels.size() >= 8 ? percentileOf(highLevels, 1) + 6.0f : -114.0f;
    // Unless the quietest hops sit more than 12 dB under the vowels, the ceiling drops to -200 dB
    // and no hop can pass as pause noise. This always happens while both levels keep their -120 dB
    // defaults, and a NaN also fails the test.
    if (!(out.quietDb < out.vowelLevelDb - 12.0f))
        r.noiseCeiling = -200.0f;
    return r;
}

// What the second pass gathers per bin and per hop kind.
struct SpectralSums {
    std::vector<double> pausePower;
    std::vector<double> pauseDb;
    std::vector<double> pauseDbSquared;
    std::vector<double> vowelPower;
    std::vector<std::uint16_t> histogram; // per bin, kCells counters of envelope over baseline
    std::vector<float> vowelFlatness;
    std::vector<float> breathFlatness;
};

// The second pass: transform the vowel, pause-noise and breath hops and sum what
// each kind tells.
SpectralSums sumHopSpectra(const Hops& hops, const HopLevels& levels, const float* samples, double rate,
                           SpectralCleanup& unit, SpectralMapStats& out)
{
    const int n = hops.n;
    const int bins = hops.bins;
    const double binHz = hops.binHz;
    const std::int64_t frames = hops.frames;
    // Flatness is measured from 300 Hz up to the lesser of 8 kHz and 0.45 of the rate, starting no
    // lower than bin 1 and ending no higher than the last bin.
    const int flatLow = std::max(1, static_cast<int>(std::lround(300.0 / binHz)));
    const int flatHigh =
        std::min(static_cast<int>(std::lround(std::min(0.45 * rate, 8000.0) / binHz)), bins - 1);
    const auto voiced = classByte(FrameClass::voiced);
    const auto sibilant = classByte(FrameClass::sibilant);
    const auto breath = classByte(FrameClass::breath);

    const auto b = static_cast<std::size_t>(bins);
    RealFft fft(n);
    std::vector<float> window(static_cast<std::size_t>(n));
    // The square root of a periodic Hann window, so squaring it sample by sample gives a plain
    // Hann.
    for (int i = 0; i < n; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n)));
    std::vector<float> frame(static_cast<std::size_t>(n));
    std::vector<float> re(b);
    std::vector<float> im(b);
    std::vector<float> power(b);
    std::vector<float> envelope(b);
    std::vector<float> baseline(b);
    SpectralSums s;
    s.pausePower.assign(b, 0.0);
    s.pauseDb.assign(b, 0.0);
    s.pauseDbSquared.assign(b, 0.0);
    s.vowelPower.assign(b, 0.0);
    s.histogram.assign(b * kCells, 0);
    const int flatCount = std::max(1, flatHigh - flatLow + 1);
    for (std::size_t h = 0; h < hops.count; ++h) {
        const std::int64_t k = hops.frameOf[h];
        const std::uint8_t c = hops.classOf(k);
        // A vowel hop is a voiced frame with voiced frames on both sides, so the first and last
        // frames never qualify.
        const bool vowel = c == voiced && k > 0 && k < frames - 1 && hops.classOf(k - 1) == voiced &&
                           hops.classOf(k + 1) == voiced;
        bool pause = false;
        bool breathHop = false;
        if (!vowel) {
            // All other voiced hops and all sibilant hops are left out entirely.
            if (c == voiced || c == sibilant)
                continue;
            // A pause hop lies above silence in both bands, sits under the noise ceiling in the
            // high band, and has a crest under 18 dB, which keeps clicks and other transients out.
            pause = levels.level[h] > -110.0f && levels.highLevel[h] > -110.0f &&
                    levels.highLevel[h] <= levels.noiseCeiling && levels.crest[h] < 18.0f;
            // A breath frame that passes the pause test counts as a pause, not as a breath.
            breathHop = !pause && c == breath;
            if (!pause && !breathHop)
                continue;
        }
        const float* x = samples + h * static_cast<std::size_t>(hops.hop);
        for (int i = 0; i < n; ++i)
            frame[static_cast<std::size_t>(i)] = x[i] * window[static_cast<std::size_t>(i)];
        fft.forward(frame.data(), re.data(), im.data());
        for (std::size_t j = 0; j < b; ++j)
            power[j] = re[j] * re[j] + im[j] * im[j];

        if (pause) {
            for (std::size_t j = 0; j < b; ++j) {
                // Bin power is floored at 1e-30 (-300 dB) before the log, so empty bins add a
                // finite value to the dB sums. The raw power sum takes no floor.
                const double l = 10.0 * std::log10(std::max(static_cast<double>(power[j]), 1e-30));
                s.pausePower[j] += power[j];
                s.pauseDb[j] += l;
                s.pauseDbSquared[j] += l * l;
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
        // Flatness is the geometric mean of the bin powers over their arithmetic mean. It is near
        // 1 for white noise and near 0 for a few strong harmonics.
        const auto flatness = static_cast<float>(std::exp(logSum / flatCount) / (sum / flatCount + 1e-24));
        if (breathHop) {
            s.breathFlatness.push_back(flatness);
            ++out.breathFrames;
            continue;
        }
        s.vowelFlatness.push_back(flatness);
        for (std::size_t j = 0; j < b; ++j)
            s.vowelPower[j] += power[j];
        // The envelope and baseline come from the unit that mapResonances configured with the
        // voice F0.
        unit.estimateEnvelope(power.data(), envelope.data(), baseline.data());
        for (std::size_t j = 1; j < b; ++j) {
            // Four cells per dB, with cell 32 at zero, so 3 dB over baseline lands in cell 44.
            // Anything under -8 dB or over about +23.75 dB piles into the end cells.
            const long cell = std::clamp(std::lround(4.0 * (envelope[j] - baseline[j]) + 32.0), 0L, kCells - 1L);
            std::uint16_t& counter = s.histogram[j * kCells + static_cast<std::size_t>(cell)];
            // Counters saturate instead of wrapping.
            if (counter < 65535)
                ++counter;
        }
        ++out.vowelFrames;
    }
    return s;
}

// How far each bin's envelope stands above its baseline in the upper 60 % of vowels.
std::vector<float> binExcess(const std::vector<std::uint16_t>& histogram, std::size_t b, int vowelFrames)
{
    std::vector<float> excess(b, 0.0f);
    if (vowelFrames > 0) {
        // Finds the 40th-percentile cell: the first cell whose running count passes 40% of the
        // vowel hops. With 100 vowels, needed is 40. If the count first exceeds 40 at cell 44, the
        // excess is 0.25*44-8 = 3 dB.
        const auto needed = static_cast<std::uint64_t>(std::floor(0.4 * vowelFrames));
        for (std::size_t j = 1; j < b; ++j) {
            std::uint64_t sum = 0;
            // 24 dB stands when the count never passes needed, which can happen once counters have
            // saturated.
            excess[j] = 24.0f;
            for (int cell = 0; cell < kCells; ++cell) {
                sum += histogram[j * kCells + static_cast<std::size_t>(cell)];
                if (sum > needed) {
                    // Cells under 32, where the envelope sits below its baseline, give 0.
                    excess[j] = std::max(0.0f, 0.25f * static_cast<float>(cell) - 8.0f);
                    break;
                }
            }
        }
    }
    return excess;
}

// Per sixth-octave band: the resonance map (the largest excess over its bins) and
// the pause-noise level. Returns the band centres.
std::array<float, kBands> writeBandMaps(const Hops& hops, const std::vector<float>& excess,
                                        const std::vector<double>& pausePower, double windowEnergy, int pauseFrames,
                                        ChainSettings& settings)
{
    const int bins = hops.bins;
    const double binHz = hops.binHz;
    std::array<float, kBands> centre{};
    for (int k = 0; k < kBands; ++k) {
        centre[static_cast<std::size_t>(k)] = 50.0f * std::exp2(static_cast<float>(k) / 6.0f);
        const float fc = centre[static_cast<std::size_t>(k)];
        // Each band reaches a twelfth of an octave either side of its centre, starting no lower
        // than bin 1. Band 12 at 200 Hz with 10 Hz bins covers bins 19 to 21.
        const int lo = std::max(1, static_cast<int>(std::lround(fc * std::exp2(-1.0f / 12.0f) / binHz)));
        const int top = static_cast<int>(std::lround(fc * std::exp2(1.0f / 12.0f) / binHz));
        // hi never falls under lo. A band whose lower edge lies past the last bin sums nothing, so
        // its map value is 0 and, when pauses exist, its noise level is -300 dB.
        const int hi = std::max(lo, std::min(top, bins - 1));
        float largest = 0.0f;
        double noise = 0.0;
        for (int j = lo; j <= hi && j < bins; ++j) {
            largest = std::max(largest, excess[static_cast<std::size_t>(j)]);
            noise += pausePower[static_cast<std::size_t>(j)];
        }
        settings[kResonanceMap + static_cast<std::size_t>(k)] = largest;
        // A band's noise is the pause power averaged over its bins and its pause hops, divided by
        // the window energy, in dB. With no pause hops it is -200 dB.
        settings[kNoiseLevels + static_cast<std::size_t>(k)] =
            pauseFrames == 0
                ? -200.0f
                : static_cast<float>(10.0 * std::log10(std::max(
                                               1e-30, noise / ((hi - lo + 1) * windowEnergy * pauseFrames))));
    }
    return centre;
}

// The pause noise's steadiness and its distance under the vowels; true when the
// noise profile is one the clean-up may trust.
bool measurePauseNoise(const Hops& hops, const SpectralSums& sums, SpectralMapStats& out)
{
    const int bins = hops.bins;
    const double binHz = hops.binHz;
    bool noiseValid = false;
    // With fewer than five pause hops, the spread and distance keep their defaults and the profile
    // is not accepted.
    if (out.pauseFrames >= 5) {
        const double pauses = out.pauseFrames;
        double spreadSum = 0.0;
        int spreadCount = 0;
        for (int j = std::max(1, static_cast<int>(std::lround(100.0 / binHz)));
             j <= std::min(static_cast<int>(std::lround(8000.0 / binHz)), bins - 1); ++j) {
            const double m = sums.pauseDb[static_cast<std::size_t>(j)] / pauses;
            // Bins whose mean pause level is under -120 dB are skipped, so empty bins don't pull
            // the spread down.
            if (m < -120.0)
                continue;
            // A bin's spread is the standard deviation of its dB level across pause hops, from
            // E[l²]-m², floored at zero against rounding.
            spreadSum += std::sqrt(std::max(0.0, sums.pauseDbSquared[static_cast<std::size_t>(j)] / pauses - m * m));
            ++spreadCount;
        }
        out.pauseNoiseSpreadDb = spreadCount > 0 ? static_cast<float>(spreadSum / spreadCount) : 99.0f;
        // With fewer than 20 vowel hops the distance stays 0, so the profile cannot pass the check
        // below.
        if (out.vowelFrames >= 20) {
            const auto logOf = [](double mean) { return mean < 1e-30 ? -30.0 : std::log10(mean); };
            std::vector<float> distances;
            for (int j = std::max(1, static_cast<int>(std::lround(300.0 / binHz)));
                 j <= std::min(static_cast<int>(std::lround(3000.0 / binHz)), bins - 1); ++j)
                distances.push_back(static_cast<float>(
                    10.0 * (logOf(sums.vowelPower[static_cast<std::size_t>(j)] / out.vowelFrames) -
                            logOf(sums.pausePower[static_cast<std::size_t>(j)] / pauses))));
            if (!distances.empty())
                out.pauseNoiseUnderVowelsDb = percentileOf(distances, 50);
        }
        // The profile is accepted only when the vowels stand at least 9 dB over the noise and the
        // noise moves by less than 16 dB on average.
        noiseValid = out.pauseNoiseUnderVowelsDb >= 9.0f && out.pauseNoiseSpreadDb < 16.0f;
    }
    return noiseValid;
}

// Largest value, its band's centre and the median of the map between 150 Hz and 8 kHz.
void summariseMap(const std::array<float, kBands>& centre, const ChainSettings& settings, SpectralMapStats& out)
{
    std::vector<float> mapValues;
    for (std::size_t k = kFirstMapBand; k <= kLastMapBand; ++k) {
        const float v = settings[kResonanceMap + k];
        mapValues.push_back(v);
        // mapMaxDb starts at 0, so only positive values replace it. If the map is all zeros, the
        // maximum stays 0 dB at 0 Hz.
        if (v > out.mapMaxDb) {
            out.mapMaxDb = v;
            out.mapMaxHz = centre[k];
        }
    }
    out.mapMedianDb = percentileOf(mapValues, 50);
}

// The flatness percentiles of vowels and breaths, and the threshold between them.
float flatnessThreshold(SpectralSums& sums, SpectralMapStats& out)
{
    // Percentiles need at least 20 vowel hops and 3 breath hops. Below those counts the stats keep
    // 0.
    const bool vowelsCounted = sums.vowelFlatness.size() >= 20;
    const bool breathsCounted = sums.breathFlatness.size() >= 3;
    if (vowelsCounted) {
        out.vowelFlatnessP50 = percentileOf(sums.vowelFlatness, 50);
        out.vowelFlatnessP90 = percentileOf(sums.vowelFlatness, 90);
        out.vowelFlatnessP98 = percentileOf(sums.vowelFlatness, 98);
    }
    if (breathsCounted) {
        out.breathFlatnessP10 = percentileOf(sums.breathFlatness, 10);
        out.breathFlatnessP50 = percentileOf(sums.breathFlatness, 50);
    }
    float split = 0.22f;
    if (vowelsCounted && breathsCounted) {
        // The split lies midway between the vowel P98 and the breath P10 flatness, but at least
        // 15% over the vowel P98, and is held to 0.16..0.5. A vowel P98 of 0.2 and a breath P10 of
        // 0.4 give max(0.3, 0.23) = 0.3.
        const float m = std::max(0.5f * (out.vowelFlatnessP98 + out.breathFlatnessP10), 1.15f * out.vowelFlatnessP98);
        split = m < 0.16f ? 0.16f : std::min(m, 0.5f);
    }
    return split;
}

} // namespace

void ChainBuilder::mapResonances(SpectralMapStats& out, const float* samples, std::uint64_t count, double rate,
                                 const TakeAnalysis& take, ChainSettings& settings)
{
    // The stats are reset first. An early return leaves them at their defaults and writes nothing
    // to the settings.
    out = SpectralMapStats{};
    if (samples == nullptr || take.frameClasses.empty() || take.hop < 1)
        return;
    SpectralCleanup unit;
    unit.prepare(rate, 1);
    // fftSize, hop, bins, binHz and windowEnergy are all read from the unit after it is prepared
    // for this rate.
    const int n = unit.fftSize;
    if (count < static_cast<std::uint64_t>(n))
        return;
    // Counts the hops that fit whole in the take. 48000 samples with n 2048 and hop 512 give
    // (48000-2048)/512+1 = 90.
    const std::uint64_t hopCount = (count - static_cast<std::uint64_t>(n)) / static_cast<std::uint64_t>(unit.hop) + 1;
    if (hopCount < 8)
        return;
    // The voice F0 must already be in the settings; mapSpectrum writes it before calling here.
    unit.configureEnvelope(settings[ChainSettings::kCleanupVoiceF0]);

    const Hops hops = tieHopsToFrames(unit, hopCount, take);
    // measureHopLevels fills quietDb and vowelLevelDb before the second pass. sumHopSpectra then
    // fills the hop counts that binExcess, writeBandMaps and measurePauseNoise read.
    const HopLevels levels = measureHopLevels(hops, samples, count, rate, out);
    SpectralSums sums = sumHopSpectra(hops, levels, samples, rate, unit, out);

    const std::vector<float> excess = binExcess(sums.histogram, static_cast<std::size_t>(hops.bins), out.vowelFrames);
    const std::array<float, kBands> centre =
        writeBandMaps(hops, excess, sums.pausePower, unit.windowEnergy, out.pauseFrames, settings);
    // The map counts as usable only with at least 20 vowel hops, though its values are written
    // either way.
    settings[ChainSettings::kResonanceMapOn] = out.vowelFrames >= 20 ? 1.0f : 0.0f;

    settings[ChainSettings::kNoiseProfileOn] = measurePauseNoise(hops, sums, out) ? 1.0f : 0.0f;

    // Reads the map back from the settings, so it must come after writeBandMaps.
    summariseMap(centre, settings, out);
    // The threshold is three times the map median plus 0.5 dB, and at least 1 dB. A 1 dB median
    // gives 3.5 dB.
    settings[ChainSettings::kResonanceThreshold] = std::max(3.0f * out.mapMedianDb + 0.5f, 1.0f);

    settings[ChainSettings::kFlatnessThreshold] = flatnessThreshold(sums, out);

    // Mouth clicks are sought against a level 18 dB under the take's voice level.
    out.mouthClicks = findMouthClicks(samples, count, rate, take.voiceLevel - 18.0f);
    settings[ChainSettings::kMouthClicks] = static_cast<float>(out.mouthClicks);
}

} // namespace sk
