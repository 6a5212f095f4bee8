// The chain's spectral clean-up unit. In order:
// - small helpers (sixth-octave profile lookup, medians, dB);
// - exponentialIntegralE1 and detectClicks;
// - the unit: profile access, prepare, the noise seed and reset, settings;
// - processing: the block, one frame, then the resonance, noise and room, and breath
//   stages, the gains and the spectral envelope;
// - renderAligned, the whole-signal render with the latency taken out.

#include "chain/SpectralCleanup.h"

#include "chain/NearestInt.h"
#include "dsp/BiquadDesigner.h"
#include "dsp/DenormalGuard.h"
#include "dsp/FastMath.h"
#include "dsp/ProcessingUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sk {

static_assert(ProcessingUnit<SpectralCleanup>);

namespace {

// A 52-entry sixth-octave profile read at a frequency, linear between band centres.
float profileAt(const std::array<float, SpectralCleanup::kSixthOctaveBands>& p, double f) noexcept
{
    // The band index is 6 x log2(f / 50): 100 Hz reads entry 6 exactly, and 141.4 Hz reads entry
    // 9. Frequencies under 50 Hz read entry 0, and those past entry 51 (about 18.1 kHz) read entry
    // 51.
    const double w = 6.0 * std::log2(std::max(1.0, f) * 0.02);
    if (w <= 0.0)
        return p[0];
    if (w >= 51.0)
        return p[51];
    const auto i = static_cast<std::size_t>(w);
    return p[i] + (p[i + 1] - p[i]) * static_cast<float>(w - static_cast<double>(i));
}

// The element at position count / 2 after sorting (the upper one for an even count).
float medianOf(float* values, int count) noexcept
{
    // nth_element reorders the caller's array in place. With four values, this returns the third
    // smallest.
    float* middle = values + count / 2;
    std::nth_element(values, middle, values + count);
    return *middle;
}

// The values of a window that slides up an array, kept sorted so that each step's
// median costs one insertion and one removal instead of a selection.
class SlidingMedian {
public:
    // The element at position count / 2 of the sorted values[first..last]. Both ends
    // normally only move up; a window that moves down starts over.
    float operator()(const float* values, int first, int last) noexcept
    {
        // A window whose start or end moves down cannot be updated, so the sorted set is emptied
        // and rebuilt from first.
        if (first < first_ || last < last_) {
            count_ = 0;
            first_ = first;
            last_ = first - 1;
        }
        // Values that leave the bottom of the window are removed. If the new window starts past
        // the old end, everything is removed and the next step restarts it.
        while (first_ < first && first_ <= last_)
            erase(values[first_++]);
        if (first_ < first) {
            first_ = first;
            last_ = first - 1;
        }
        while (last_ < last)
            insert(values[++last_]);
        // The 32-value store holds the windows used below, which are at most 25 values (a centre
        // band plus 12 on each side).
        return sorted_[static_cast<std::size_t>(count_ / 2)];
    }

private:
    void insert(float v) noexcept
    {
        float* begin = sorted_.data();
        // The new value is inserted at its sorted place, and the larger values are shifted up by
        // one.
        float* at = std::lower_bound(begin, begin + count_, v);
        std::memmove(at + 1, at, sizeof(float) * static_cast<std::size_t>(begin + count_ - at));
        *at = v;
        ++count_;
    }
    void erase(float v) noexcept
    {
        float* begin = sorted_.data();
        float* end = begin + count_;
        float* at = std::lower_bound(begin, end, v);
        if (at == end || !(*at == v)) {
            // Values that do not order (not a number) are found by their bits.
            at = std::find_if(begin, end, [&](float x) { return std::memcmp(&x, &v, sizeof v) == 0; });
            // A value found neither way still costs one element, the last, so the count stays in
            // step with the window.
            if (at == end)
                at = end - 1;
        }
        std::memmove(at, at + 1, sizeof(float) * static_cast<std::size_t>(end - at - 1));
        --count_;
    }

    std::array<float, 32> sorted_{};
    int count_ = 0;
    int first_ = 0;
    int last_ = -1;
};

// The power is floored at 1e-30, so the result is never below -300 dB.
double powerDb(double power) noexcept { return 10.0 * std::log10(std::max(1e-30, power)); }

} // namespace

// Uses a series with a logarithm term for v up to 1 and a rational form times exp(-v) up to 60.
// Above 60 it returns 0, where exp(-60) is about 8.8e-27. Inside the logarithm, v is floored at
// 1e-6.
double exponentialIntegralE1(double v) noexcept
{
    if (v <= 1.0)
        return -0.5772157 - std::log(std::max(v, 1e-6)) +
               v * (0.99999195 + v * (-0.24991055 + v * (0.05519968 + v * (-0.00976004 + v * 0.00107857))));
    if (v <= 60.0)
        return std::exp(-v) * (v * v + 2.334733 * v + 0.250621) / (v * (v * v + 3.330657 * v + 1.681534));
    return 0.0;
}

// Finds short bursts in the high-passed slice powers of one hop and returns per-slice gains, with
// the next hops used as lookahead. A burst is a run of slices above 31.6 x the floor power. It
// counts as a click only if it lasts at most six slices, including its lookahead part, and peaks
// above 63.1 x the floor. carryState tells the next call whether a burst reaching the hop's end
// was a click (1) or not (2).
int detectClicks(const float* levels, const float* peaks, int count, const float* nextLevels,
                 const float* nextPeaks, int nextCount, float floorPower, float quietDb, float frameDb,
                 float limitDb, float depthDb, float* gains, int* carryState, float* carryWeight,
                 float* crestDbOut) noexcept
{
    // Every slice starts at unity, so each early return leaves the block untouched.
    for (int s = 0; s < count; ++s)
        gains[s] = 1.0f;
    // The carried state is read before it is cleared; only a burst that reaches this hop's end
    // sets it again.
    const int carried = carryState != nullptr ? *carryState : 0;
    if (carryState != nullptr)
        *carryState = 0;
    float weight = carryWeight != nullptr ? *carryWeight : 1.0f;

    // Clicks are treated only in quiet passages.
    if (!(depthDb > 0.05f) || !(quietDb < limitDb) || !(frameDb < limitDb))
        return 0;

    // For example, a depth of 12 dB allows gains down to about 0.251.
    const float minimumGain = std::pow(10.0f, -0.05f * depthDb);
    // A zero floor, used before enough history exists, still gives threshold 3.16e-10 and click
    // peak 6.31e-10.
    const float f = std::max(floorPower, 1e-11f);
    const float threshold = 31.6f * f;
    if (nextLevels == nullptr)
        nextCount = 0;
    const auto levelAt = [&](int s) { return s < count ? levels[s] : nextLevels[s - count]; };

    int clicks = 0;
    int s = 0;
    while (s < count) {
        if (!(levels[s] > threshold)) {
            ++s;
            continue;
        }
        const int m = s;
        int t = m;
        float largest = 0.0f;
        while (t < count && levels[t] > threshold)
            largest = std::max(largest, levels[t++]);
        const bool reachesEnd = t == count;

        // A burst at slice 0 that continues a rejected burst stays rejected, and passes the
        // rejection on if it again reaches the end.
        if (m == 0 && carried == 2) {
            // The rest of a burst that was no click.
            if (reachesEnd && carryState != nullptr)
                *carryState = 2;
            s = t;
            continue;
        }
        // A burst at slice 0 that continues a click is cut again with the carried weight, and is
        // not counted a second time.
        const bool continuation = carried == 1 && m == 0;
        if (!continuation) {
            int end = t;
            // The lookahead measures a burst's full length and peak, so a long burst is not taken
            // for a click just because this hop ends.
            if (reachesEnd)
                while (end - count < nextCount && nextLevels[end - count] > threshold)
                    largest = std::max(largest, nextLevels[end++ - count]);
            if (end - m > 6 || !(largest > 63.1f * f)) {
                if (reachesEnd && carryState != nullptr)
                    *carryState = 2;
                s = t;
                continue;
            }
            weight = 1.0f;
            if (peaks != nullptr) {
                // Crest over at least three slices: a click is a spike, a tone burst is not.
                const int stop = std::max(t, m + 3);
                float biggest = 0.0f;
                double sum = 0.0;
                int used = 0;
                for (int x = m; x < stop; ++x) {
                    if (x < count) {
                        biggest = std::max(biggest, peaks[x]);
                    } else {
                        if (nextPeaks == nullptr || x - count >= nextCount)
                            break;
                        biggest = std::max(biggest, nextPeaks[x - count]);
                    }
                    sum += levelAt(x);
                    ++used;
                }
                // With no slices used the sum is 0 and the crest is 0. With one slice the sum is
                // already the mean.
                const double mean = used < 2 ? sum : sum / used;
                const double crest = mean > 0.0 ? 20.0 * std::log10(biggest / std::sqrt(mean) + 1e-9) : 0.0;
                weight = static_cast<float>(std::clamp(0.2 * crest - 1.6, 0.0, 1.0));
                if (crestDbOut != nullptr)
                    *crestDbOut = static_cast<float>(crest);
            }
        }
        if (weight > 0.0f) {
            for (int x = m; x < t; ++x)
                gains[x] = (std::max(std::sqrt(3.98f * f / levels[x]), minimumGain) - 1.0f) * weight + 1.0f;
            // Half the cut on each side softens the edges; a burst at the first slice
            // has no slice before it in this hop.
            if (m > 0)
                gains[m - 1] = std::min(gains[m - 1], std::sqrt(gains[m]));
            if (t < count)
                gains[t] = std::min(gains[t], std::sqrt(gains[t - 1]));
            if (!continuation && weight >= 0.5f)
                ++clicks;
            if (reachesEnd && carryState != nullptr)
                *carryState = 1;
        }
        s = t;
    }
    // The weight is kept so that the part of a click continuing into the next hop is cut to the
    // same degree.
    if (carryWeight != nullptr)
        *carryWeight = weight;
    return clicks;
}

float SpectralCleanup::entry(std::size_t index) const noexcept
{
    const float v = settings[index];
    // A setting that is infinite or not a number reads as 0.
    return std::isfinite(v) ? v : 0.0f;
}

std::array<float, SpectralCleanup::kSixthOctaveBands> SpectralCleanup::profile(std::size_t first) const noexcept
{
    std::array<float, kSixthOctaveBands> p{};
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] = entry(first + k);
    return p;
}

void SpectralCleanup::prepare(double newRate, int channelCount)
{
    rate = newRate;
    // At 48000 Hz this gives a 2048-point frame, a 512-sample hop, 1025 bins of about 23.44 Hz,
    // and hops of about 10.67 ms.
    fftSize = newRate <= 50000.0 ? 2048 : (newRate <= 100000.0 ? 4096 : 8192);
    hop = fftSize / 4;
    bins = fftSize / 2 + 1;
    channels = channelCount < 2 ? 1 : 2;
    binHz = newRate / fftSize;
    hopSeconds = hop / newRate;
    const auto n = static_cast<std::size_t>(fftSize);
    const auto nb = static_cast<std::size_t>(bins);

    fft_.emplace(fftSize);
    window_.assign(n, 0.0f);
    halfWindow_.assign(n, 0.0f);
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The square-rooted Hann window is applied on both sides. Their product is a Hann window,
        // and four of those, a quarter frame apart, sum to 2, which the half on the synthesis side
        // takes back to 1.
        const double w = std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / fftSize));
        window_[i] = static_cast<float>(w);
        halfWindow_[i] = static_cast<float>(w) * 0.5f;
        energy += static_cast<double>(window_[i]) * window_[i];
    }
    windowEnergy = energy;
    frame_.assign(n, 0.0f);
    for (int c = 0; c < 2; ++c) {
        // A second channel's buffers stay empty when the unit is mono.
        const std::size_t size = c < channels ? n : 0;
        input_[c].assign(size, 0.0f);
        accumulator_[c].assign(size, 0.0f);
        outputRing_[c].assign(2 * size, 0.0f);
        re_[c].assign(c < channels ? nb : 0, 0.0f);
        im_[c].assign(c < channels ? nb : 0, 0.0f);
    }
    // The click ring starts at unity gain. process puts each cell back to 1 after reading it.
    clickRing_.assign(2 * n, 1.0f);

    // Sixth-octave bands for the statistics and the profiles.
    const int lastBin = bins - 1;
    for (int k = 0; k < kSixthOctaveBands; ++k) {
        // Centres run from 50 Hz up by sixths of an octave. At 48000 Hz, band 0 is bin 2 alone,
        // and bin 0 is never part of a band.
        const double fc = 50.0 * std::exp2(k / 6.0);
        int lower = nearestInt(fc * 0.9438743126816934 / binHz);
        if (lower < 2)
            lower = 1;
        lower = std::min(lower, lastBin);
        const int upper = std::max(std::min(nearestInt(fc * 1.0594630943592953 / binHz), lastBin), lower);
        sixthLower_[static_cast<std::size_t>(k)] = lower;
        sixthUpper_[static_cast<std::size_t>(k)] = upper;
    }

    // 1/24-octave bands for the envelope baseline.
    bandLower_.clear();
    bandUpper_.clear();
    const double topCentre = std::min(0.45 * newRate, 20000.0);
    // At 48000 Hz the centres reach 20 kHz at k = 207, giving 208 bands.
    for (int k = 0;; ++k) {
        const double g = std::exp2(k / 24.0);
        if (50.0 * g > topCentre)
            break;
        const int lower = std::max(1, nearestInt(g * 49.283159932009376 / binHz));
        // The upper edge is exclusive and at least one bin above the lower, so every band has a
        // bin unless it lies past the last bin.
        const int upper = std::min(bins, std::max(lower + 1, nearestInt(g * 50.72726674687619 / binHz)));
        bandLower_.push_back(std::min(lower, lastBin));
        bandUpper_.push_back(upper);
    }
    bandCount = static_cast<std::int32_t>(bandLower_.size());
    const auto nBands = bandLower_.size();
    binBand_.assign(nb, 0.0f);
    for (std::size_t b = 1; b < nb; ++b) {
        // Each bin gets its fractional 1/24-octave band index from 50 Hz, used to interpolate the
        // baseline. Bin 0 stays at 0.
        const double d = 24.0 * std::log2(static_cast<double>(b) * binHz * 0.02);
        binBand_[b] = static_cast<float>(std::clamp(d, 0.0, std::max(0.0, bandCount - 1.0)));
    }
    bandMeans_.assign(nBands, 0.0f);
    bandBase_.assign(nBands, 0.0f);
    // Twelve bands is the widest own-width median, used until configureEnvelope narrows it.
    bandHalfWidth_.assign(nBands, 12);

    const auto edge = [&](double hz) { return std::min(nearestInt(hz / binHz), lastBin); };
    // At 48000 Hz the edges fall on bins 3, 13, 192, 341 and 512.
    edge80_ = std::max(1, edge(80.0));
    edge300_ = std::max(1, edge(300.0));
    edge4500_ = edge(4500.0);
    edge8k_ = edge(std::min(0.45 * newRate, 8000.0));
    edge12k_ = edge(std::min(0.45 * newRate, 12000.0));

    for (std::vector<float>* v : {&power_, &envelope_, &baseline_, &maxScratch_, &cut_, &wanted_, &noise_, &room_,
                                  &previousGain_, &previousPower_, &gain_, &rawGain_, &smoothed_, &weight_,
                                  &resonanceProfile_, &lift_})
        v->assign(nb, 0.0f);
    maxQueue_.assign(nb, 0);
    std::fill(gain_.begin(), gain_.end(), 1.0f);
    std::fill(lift_.begin(), lift_.end(), 1.0f);

    // The room history spans about 50 ms of hops plus one: at 48000 Hz, 5 hops plus 1 gives 6
    // frames.
    const int r = nearestInt(0.05 * newRate / hop);
    roomHistoryLength = std::max(2, r + 1);
    roomHistory_.assign(static_cast<std::size_t>(roomHistoryLength) * nb, 0.0f);

    // Per-frame release factors: at 48000 Hz, the resonance cut's is about 0.899 and the breath
    // gain's is about 0.837.
    cutReleasePole = static_cast<float>(std::exp(-10.0 * hopSeconds));
    breathReleasePole = static_cast<float>(std::exp(-16.666666666666668 * hopSeconds));

    highPassed_.assign(n, 0.0f);
    highPass_.coeffs = designBiquadCookbook(kBiquadHighPass, newRate, std::min(3000.0, 0.4995 * newRate), 0.7071, 0.0);
    // At 48000 Hz slices are 51 samples long, and 10 fit in a hop.
    sliceLength = std::max(8, hop / 10);
    slicesPerHop = std::min(hop / sliceLength, kSliceHistory);

    // applySettings needs the state reset clears, such as the profile flag and the quiet-frame
    // count, so it runs after reset.
    reset();
    applySettings();
}

void SpectralCleanup::seedNoiseEstimate() noexcept
{
    if (entry(ChainSettings::kNoiseProfileOn) > 0.5f) {
        // The profile is in dB per sixth octave. Scaling by the window energy puts it on the
        // windowed transform's power scale; without a profile, every bin starts at 0.01 x that
        // energy.
        const std::array<float, kSixthOctaveBands> p = profile(ChainSettings::kNoiseProfile);
        // A damaged profile must not seed an endless noise floor: levels are held to
        // the +-300 dB the units' arithmetic carries.
        for (std::size_t b = 0; b < noise_.size(); ++b)
            noise_[b] = static_cast<float>(
                windowEnergy * std::pow(10.0, 0.1 * std::clamp(static_cast<double>(profileAt(p, static_cast<double>(b) * binHz)), -300.0, 300.0)));
    } else {
        std::fill(noise_.begin(), noise_.end(), static_cast<float>(windowEnergy * 0.01));
    }
}

void SpectralCleanup::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (std::vector<float>* v : {&input_[c], &accumulator_[c], &outputRing_[c]})
            std::fill(v->begin(), v->end(), 0.0f);
    // Writing one hop ahead of the read position is what gives the unit its delay.
    writePosition_ = hop;
    readPosition_ = 0;
    inputCounter_ = 0;
    for (std::vector<float>* v : {&cut_, &wanted_, &room_, &previousPower_, &roomHistory_, &highPassed_})
        std::fill(v->begin(), v->end(), 0.0f);
    std::fill(previousGain_.begin(), previousGain_.end(), 1.0f);
    std::fill(clickRing_.begin(), clickRing_.end(), 1.0f);
    roomIndex_ = 0;
    breathGain_ = 1.0f;
    breathTarget_ = 1.0f;
    breathHold_ = 0;
    nonVoiceFrames_ = 0;
    highPass_.reset();
    sliceHistory_.fill(0.0f);
    sliceHistoryIndex_ = 0;
    sliceHistoryFill_ = 0;
    carryState_ = 0;
    carryWeight_ = 1.0f;
    seedNoiseEstimate();
    quietFrames_ = 0;
    // The resonance profile is read from the settings once after each reset, at the next
    // applySettings that gets past its early return.
    profileBuilt_ = false;
    maxResonanceCutDb = 0.0f;
    maxNoiseCutDb = 0.0f;
    maxBreathCutDb = 0.0f;
    maxClickCutDb = 0.0f;
    breathGating = 0;
    clickCount = 0;
    frameCounter = 0;
    bandCutSumsDb.fill(0.0f);
    bandCutFrames = 0;
}

void SpectralCleanup::configureEnvelope(float fundamental) noexcept
{
    // A fundamental that is not finite, or is at or below 50 Hz, is replaced by 150 Hz.
    fundamentalHz = std::isfinite(fundamental) && fundamental > 50.0f ? fundamental : 150.0f;
    const double f0 = fundamentalHz;
    // At 48000 Hz and 150 Hz this is 82.5 Hz / 23.44 Hz ≈ 3.5, so 4 bins.
    harmonicHalfWidth = std::clamp(nearestInt(0.55 * f0 / binHz), 1, std::max(1, bins - 1));
    for (std::size_t j = 0; j < bandHalfWidth_.size(); ++j) {
        const double fc = 50.0 * std::exp2(static_cast<double>(j) / 24.0);
        // This is the width in 1/24-octave bands of fc +- 0.55 f0, plus 4; bands low enough to
        // span the full width use 28. For f0 = 150 and fc = 1000 the width is about 9.7 bands, so
        // 10, and the clamp keeps every result within 6..12.
        const double u = fc <= 0.825 * f0 ? 28.0 : 24.0 * std::log2((fc + 0.55 * f0) / (fc - 0.55 * f0)) + 4.0;
        bandHalfWidth_[j] = std::clamp(nearestInt(u), 6, 12);
    }
}

void SpectralCleanup::applySettings() noexcept
{
    // amounts[0] scales resonance, [1] noise, [2] room and [3] both breath and clicks.
    const auto knob = [](float v) { return std::clamp(v, 0.0f, 1.5f); };
    const float resonanceKnob = knob(amounts[0]);
    const float roomKnob = knob(amounts[2]);
    resonanceDepth = entry(ChainSettings::kResonanceDepth) * resonanceKnob;
    resonanceOffset = entry(ChainSettings::kResonanceOffset);
    noiseDepth = entry(ChainSettings::kNoiseDepth) * knob(amounts[1]);
    roomDepth = entry(ChainSettings::kRoomDepth) * roomKnob;
    roomMix = std::clamp(entry(ChainSettings::kRoomMix) * roomKnob, 0.0f, 1.0f);
    breathDepth = entry(ChainSettings::kBreathDepth) * knob(amounts[3]);
    clickDepth = entry(ChainSettings::kClickDepth) * knob(amounts[3]);
    const bool noiseOn = noiseDepth > 0.05f;
    const bool roomOn = roomMix > 0.001f && roomDepth > 0.05f;
    engaged = (resonanceDepth > 0.05f || noiseOn || roomOn || breathDepth > 0.05f || clickDepth > 0.05f) ? 1 : 0;
    // The floor of 0.3 keeps the prominence division below finite.
    prominenceThreshold = std::max(entry(ChainSettings::kResonanceThreshold), 0.3f);
    configureEnvelope(entry(ChainSettings::kCleanupVoiceF0));
    // The depths above always follow the settings. The weights, lift, room decay and gain floor
    // are updated only when the unit is enabled and prepared.
    if (enabled != 1 || !prepared())
        return;

    const double f0 = fundamentalHz;
    const double lowLimit = std::max(1.0f, entry(ChainSettings::kResonanceLowHz));
    const double highLimit = std::max(1.0f, entry(ChainSettings::kResonanceHighHz));
    const bool buildProfile = !profileBuilt_;
    const bool profilePresent = entry(ChainSettings::kResonanceMapOn) > 0.5f;
    const std::array<float, kSixthOctaveBands> resonanceMap = profile(ChainSettings::kResonanceMap);
    const std::array<float, kSixthOctaveBands> liftMap = profile(ChainSettings::kLiftProfile);
    for (std::size_t b = 0; b < weight_.size(); ++b) {
        const double f = static_cast<double>(b) * binHz;
        // From 1.5 f0 (nothing) to 4 f0 (full), with half-octave fades outside the limits.
        double w = std::clamp((f - 1.5 * f0) * 0.4 / f0, 0.0, 1.0);
        if (f < entry(ChainSettings::kResonanceLowHz))
            w *= std::clamp(2.0 * std::log2(std::max(1.0, f) / lowLimit) + 1.0, 0.0, 1.0);
        if (f > entry(ChainSettings::kResonanceHighHz))
            w *= std::clamp(1.0 - 2.0 * std::log2(f / highLimit), 0.0, 1.0);
        weight_[b] = static_cast<float>(w);
        if (buildProfile)
            resonanceProfile_[b] = profilePresent ? std::max(0.0f, profileAt(resonanceMap, f)) : 0.0f;
        // Held like every level the units carry, so a damaged map cannot lift to infinity.
        const float v = std::clamp(profileAt(liftMap, f), 0.0f, 300.0f);
        // The lift is an amplitude factor from dB scaled by the knob: 3 dB at knob 1 gives about
        // 1.413. Negligible lifts stay at exactly 1.
        lift_[b] = resonanceKnob * v > 0.01f ? static_cast<float>(std::pow(10.0, 0.05 * resonanceKnob * v)) : 1.0f;
    }
    profileBuilt_ = true;
    roomDecay = static_cast<float>(
        std::exp(-6.9078 * hopSeconds / std::clamp<double>(entry(ChainSettings::kRoomDecay), 0.15, 4.0)));
    const float floorDb = std::max(noiseOn ? noiseDepth : 0.0f, roomOn ? roomDepth : 0.0f);
    // The gain floor follows the deeper of the active noise and room depths: 12 dB gives about
    // 0.251.
    gainFloor = static_cast<float>(std::pow(10.0, -0.05 * floorDb));
    // The noise estimate is reseeded from the settings only while it has learned nothing from
    // quiet frames.
    if (quietFrames_ == 0)
        seedNoiseEstimate();
}

void SpectralCleanup::process(const StereoBuffer& block, int frames) noexcept
{
    if (!prepared() || frames < 1)
        return;
    DenormalGuard guard;
    const int ringSize = 2 * fftSize;
    // New samples fill the last hop of each input frame.
    const int base = fftSize - hop;
    int done = 0;
    while (done < frames) {
        // Never past the end of the hop: the output ring is a whole number of hops
        // long, so the copies below never wrap.
        const int chunk = std::min(frames - done, hop - inputCounter_);
        for (int c = 0; c < channels; ++c)
            std::memcpy(&input_[c][static_cast<std::size_t>(base + inputCounter_)], block.channels[c] + done,
                        sizeof(float) * static_cast<std::size_t>(chunk));
        inputCounter_ += chunk;
        // A frame writes only ring cells after the last one this chunk reads.
        if (inputCounter_ == hop) {
            processFrame();
            inputCounter_ = 0;
        }
        // Samples come out one hop and one frame later than they went in. Each cell is cleared
        // after reading, and its click gain is put back to 1, ready for the next pass around the
        // ring.
        const auto read = static_cast<std::size_t>(readPosition_);
        float* clickGain = &clickRing_[read];
        for (int c = 0; c < channels; ++c) {
            float* out = block.channels[c] + done;
            float* ring = &outputRing_[c][read];
            for (int i = 0; i < chunk; ++i) {
                out[i] = ring[i] * clickGain[i];
                ring[i] = 0.0f;
            }
        }
        std::fill(clickGain, clickGain + chunk, 1.0f);
        readPosition_ = (readPosition_ + chunk) % ringSize;
        done += chunk;
    }
}

void SpectralCleanup::processFrame() noexcept
{
    ++frameCounter;
    computeGains();

    const auto n = static_cast<std::size_t>(fftSize);
    const auto nb = static_cast<std::size_t>(bins);
    // The frame's level is the mean power per sample of the unwindowed input, averaged over the
    // channels.
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) {
        const float* in = input_[c].data();
        for (std::size_t i = 0; i < n; ++i) {
            frame_[i] = in[i] * window_[i];
            sum += static_cast<double>(in[i]) * in[i];
        }
        fft_->forward(frame_.data(), re_[c].data(), im_[c].data());
    }
    const float frameDb = static_cast<float>(powerDb(sum / (channels * static_cast<double>(fftSize))));
    const float channelScale = 1.0f / static_cast<float>(channels);
    for (std::size_t b = 0; b < nb; ++b) {
        float p = re_[0][b] * re_[0][b] + im_[0][b] * im_[0][b];
        if (channels == 2)
            p += re_[1][b] * re_[1][b] + im_[1][b] * im_[1][b];
        power_[b] = p * channelScale;
    }

    double high = 0.0;
    double broad = 0.0;
    for (int b = edge80_; b <= edge12k_; ++b) {
        broad += power_[static_cast<std::size_t>(b)];
        if (b >= edge4500_)
            high += power_[static_cast<std::size_t>(b)];
    }
    // The share of 4.5..12 kHz within 80 Hz..12 kHz; a large share marks sibilance or hiss.
    const double highRatio = high / (broad + 1e-24);
    double logSum = 0.0;
    double linearSum = 0.0;
    const int flatCount = edge8k_ - edge300_ + 1;
    for (int b = edge300_; b <= edge8k_; ++b) {
        const double p = power_[static_cast<std::size_t>(b)];
        logSum += std::log(p + 1e-24);
        linearSum += p;
    }
    // Geometric over arithmetic mean of the 300 Hz..8 kHz powers: near 1 for flat noise and low
    // for harmonic sound. With no bins, the huge value makes the frame count as flat.
    const double flatness =
        flatCount > 0 ? std::exp(logSum / flatCount) / (linearSum / flatCount + 1e-24) : 1e24;

    // Voice, pause and breath. A pause needs more than five non-voice frames in a row.
    const float voiceDb = entry(ChainSettings::kVoiceLevel);
    const float quietDb = entry(ChainSettings::kQuietLevel);
    const double flatLimit = entry(ChainSettings::kFlatnessThreshold);
    bool pause = false;
    // A frame is voice when it is 5 dB above the voice level, or above it and tonal. The sixth
    // non-voice frame in a row is the first pause, and the counter stops at 1000.
    if (frameDb >= voiceDb + 5.0f || (frameDb >= voiceDb && flatness <= flatLimit)) {
        nonVoiceFrames_ = 0;
    } else if (nonVoiceFrames_ > 999) {
        pause = true;
    } else {
        pause = nonVoiceFrames_ > 4;
        ++nonVoiceFrames_;
    }
    const bool breathFrame =
        pause && quietDb + 3.0f < frameDb && frameDb < voiceDb && flatness > flatLimit && highRatio <= 0.3;

    std::fill(gain_.begin(), gain_.end(), 1.0f);
    float resonanceCut = 0.0f;
    if (resonanceDepth > 0.05f) {
        // A skipped frame still releases the previous cut, so a cut fades out and does not jump
        // away.
        resonanceStage(frameDb < quietDb || breathFrame || highRatio > 0.3);
        resonanceCut = *std::max_element(cut_.begin() + 1, cut_.end());
    }
    float noiseCut = 0.0f;
    const bool roomActive = roomMix > 0.001f && roomDepth > 0.05f;
    if (noiseDepth > 0.05f || roomActive) {
        noiseAndRoomStage(frameDb, roomActive);
        const float smallest = *std::min_element(smoothed_.begin() + 1, smoothed_.end());
        // The reported noise cut is the deepest smoothed gain in dB, leaving out bin 0.
        noiseCut = static_cast<float>(-20.0 * std::log10(static_cast<double>(smallest) + 1e-15));
    }
    if (breathDepth > 0.05f)
        breathStage(breathFrame);
    breathGating = breathHold_ > 0 ? 1 : 0;
    maxResonanceCutDb = std::max(maxResonanceCutDb, resonanceCut);
    maxNoiseCutDb = std::max(maxNoiseCutDb, noiseCut);
    // Bin 0 is never changed.
    gain_[0] = 1.0f;

    const auto h = static_cast<std::size_t>(hop);
    const auto write = static_cast<std::size_t>(writePosition_);
    for (int c = 0; c < channels; ++c) {
        float* re = re_[c].data();
        float* im = im_[c].data();
        for (std::size_t b = 0; b < nb; ++b) {
            re[b] *= gain_[b];
            im[b] *= gain_[b];
        }
        fft_->inverse(re, im, frame_.data());
        float* acc = accumulator_[c].data();
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += frame_[i] * halfWindow_[i];
        // The first hop of the accumulator holds every overlap it will get, so it goes to the
        // ring. The accumulator and input then shift down by one hop.
        std::memcpy(&outputRing_[c][write], acc, sizeof(float) * h);
        std::memmove(acc, acc + h, sizeof(float) * (n - h));
        std::fill(acc + (n - h), acc + n, 0.0f);
        std::memmove(input_[c].data(), input_[c].data() + h, sizeof(float) * (n - h));
    }
    writePosition_ = (writePosition_ + hop) % (2 * static_cast<std::int64_t>(fftSize));
}

void SpectralCleanup::resonanceStage(bool skipped) noexcept
{
    const std::size_t nb = power_.size();
    estimateEnvelope(power_.data(), envelope_.data(), baseline_.data());
    wanted_[0] = 0.0f;
    for (std::size_t b = 1; b < nb; ++b) {
        // A skipped frame or a bin with no weight asks for no cut, though the release below still
        // runs.
        if (skipped || weight_[b] == 0.0f) {
            wanted_[b] = 0.0f;
            continue;
        }
        float e = envelope_[b] - baseline_[b] - resonanceOffset;
        // A 2 dB knee around 0.
        if (e <= -1.0f)
            e = 0.0f;
        else if (e < 1.0f)
            e = (e + 1.0f) * (e + 1.0f) * 0.25f;
        // Prominence is 0 at the threshold and 1 at twice the threshold.
        const float p =
            std::clamp((resonanceProfile_[b] - prominenceThreshold) / prominenceThreshold, 0.0f, 1.0f);
        // For example, e = 3 dB with p = 0.5 and a depth of 6 dB asks for 3 dB, times the bin's
        // weight.
        wanted_[b] = std::min(resonanceDepth, 2.0f * p * e) * weight_[b];
    }
    const auto last = static_cast<int>(nb) - 1;
    for (int b = 1; b <= last; ++b) {
        float weighted = 0.0f;
        float weights = 0.0f;
        // Weights of 1, 2, 3, 2, 1 spread each wanted cut over five bins. At the ends of the
        // spectrum, fewer weights are used.
        for (int x = std::max(1, b - 2); x <= std::min(b + 2, last); ++x) {
            const auto w = static_cast<float>(3 - std::abs(x - b));
            weighted += w * wanted_[static_cast<std::size_t>(x)];
            weights += w;
        }
        const float v = weighted / weights;
        float& c = cut_[static_cast<std::size_t>(b)];
        // The cut rises at once and falls with the release pole.
        c = v > c ? v : v + (c - v) * cutReleasePole;
        gain_[static_cast<std::size_t>(b)] *= lift_[static_cast<std::size_t>(b)] * fastDbToAmplitude(-c);
    }
    if (skipped)
        return;
    // Per-band average cuts are collected only on frames the stage was not told to skip.
    for (int k = 0; k < kSixthOctaveBands; ++k) {
        const int lo = sixthLower_[static_cast<std::size_t>(k)];
        const int hi = sixthUpper_[static_cast<std::size_t>(k)];
        double sum = 0.0;
        for (int b = lo; b <= hi; ++b)
            sum += cut_[static_cast<std::size_t>(b)];
        bandCutSumsDb[static_cast<std::size_t>(k)] += hi >= lo ? static_cast<float>(sum / (hi - lo + 1)) : 0.0f;
    }
    ++bandCutFrames;
}

void SpectralCleanup::noiseAndRoomStage(float frameDb, bool roomActive) noexcept
{
    const std::size_t nb = power_.size();
    const float quietDb = entry(ChainSettings::kQuietLevel);
    // The noise estimate learns only on quiet frames, quickly for the first 20 and then slowly.
    if (frameDb < quietDb) {
        // Quick to learn after a reset, then slow.
        const float a = quietFrames_ < 20 ? 0.3f : 0.08f;
        for (std::size_t b = 0; b < nb; ++b)
            noise_[b] += (power_[b] - noise_[b]) * a;
        if (quietFrames_ < 1000000)
            ++quietFrames_;
    }

    // The history slot is read before it is overwritten, so the room estimate is fed power from
    // roomHistoryLength frames ago. That is 6 frames, or about 64 ms, at 48000 Hz.
    float* oldest = &roomHistory_[static_cast<std::size_t>(roomIndex_) * nb];
    if (roomActive) {
        const float decay = roomDecay;
        const float feed = (1.0f - decay) * roomMix;
        for (std::size_t b = 0; b < nb; ++b)
            room_[b] = room_[b] * decay + feed * oldest[b];
    }
    std::memcpy(oldest, power_.data(), sizeof(float) * nb);
    roomIndex_ = (roomIndex_ + 1) % roomHistoryLength;

    const bool noiseOn = noiseDepth > 0.05f;
    const float floor = gainFloor;
    for (std::size_t b = 1; b < nb; ++b) {
        const float noisePower = std::max((noiseOn ? noise_[b] : 0.0f) + (roomActive ? room_[b] : 0.0f), 1e-20f);
        const float gamma = power_[b] / noisePower;
        const float g1 = previousGain_[b];
        // The a priori ratio mixes 4% of the current excess over noise with 96% of the previous
        // frame's cleaned power over noise.
        const float xi = 0.04f * std::max(gamma - 1.0f, 0.0f) + 0.96f * g1 * g1 * previousPower_[b] / noisePower;
        const float xiFloored = std::max(xi, 0.001f);
        const float q = xiFloored / (1.0f + xiFloored);
        const float v = gamma * q;
        const auto e1 = static_cast<float>(exponentialIntegralE1(v));
        // The gain q x exp(E1(v) / 2) is computed as a power of 2 and held between the floor and
        // 1.
        const float g = std::clamp(q * fastPow2(0.5f * e1 * kLog2E), floor, 1.0f);
        rawGain_[b] = g;
        previousGain_[b] = g;
        previousPower_[b] = power_[b];
    }
    const std::size_t last = nb - 1;
    smoothed_[0] = 1.0f;
    // Gains are smoothed by 1/4, 1/2, 1/4 across bins; at the top, the last bin stands in for its
    // missing neighbour.
    smoothed_[1] = 0.75f * rawGain_[1] + 0.25f * rawGain_[std::min<std::size_t>(2, last)];
    for (std::size_t b = 2; b < nb; ++b)
        smoothed_[b] = 0.5f * rawGain_[b] + 0.25f * (rawGain_[b - 1] + rawGain_[std::min(b + 1, last)]);
    // Pauses sink to the floor as a whole: fully at 3 dB under the quiet level.
    const float d = std::clamp((3.0f - frameDb + quietDb) / 6.0f, 0.0f, 1.0f);
    for (std::size_t b = 1; b < nb; ++b) {
        smoothed_[b] += (floor - smoothed_[b]) * d;
        gain_[b] *= smoothed_[b];
    }
}

void SpectralCleanup::breathStage(bool breathFrame) noexcept
{
    if (breathFrame) {
        // A breath frame drops the gain at once and holds it for two frames. Afterwards it
        // recovers through the release pole. For example, 10 dB gives a gain of about 0.316.
        breathHold_ = 2;
        breathTarget_ = static_cast<float>(std::pow(10.0, -breathDepth / 20.0));
    } else if (breathHold_ >= 1) {
        if (--breathHold_ == 0)
            breathTarget_ = 1.0f;
    } else {
        breathTarget_ = 1.0f;
    }
    if (breathTarget_ < breathGain_)
        breathGain_ = breathTarget_;
    else
        breathGain_ = breathTarget_ + (breathGain_ - breathTarget_) * breathReleasePole;
    for (std::size_t b = 1; b < gain_.size(); ++b)
        gain_[b] *= breathGain_;
    const double cutDb = -20.0 * std::log10(std::max(1e-15, static_cast<double>(breathGain_)));
    maxBreathCutDb = std::max(maxBreathCutDb, static_cast<float>(cutDb));
}

void SpectralCleanup::computeGains() noexcept
{
    const auto n = static_cast<std::size_t>(fftSize);
    const auto h = static_cast<std::size_t>(hop);
    // The high-passed mono copy covers the same span as the input frame. Only the newest hop is
    // filtered, which keeps the filter state continuous.
    std::memmove(highPassed_.data(), highPassed_.data() + h, sizeof(float) * (n - h));
    const float channelScale = 1.0f / static_cast<float>(channels);
    for (std::size_t i = n - h; i < n; ++i) {
        float mono = input_[0][i];
        if (channels == 2)
            mono += input_[1][i];
        highPassed_[i] = static_cast<float>(highPass_.process(static_cast<double>(mono * channelScale)));
    }
    if (!(clickDepth > 0.05f))
        return;

    const int count = slicesPerHop;
    const int length = sliceLength;
    const auto sliceOf = [&](std::size_t start, float& level, float& peak) {
        double sum = 0.0;
        float biggest = 0.0f;
        for (std::size_t i = start; i < start + static_cast<std::size_t>(length); ++i) {
            sum += static_cast<double>(highPassed_[i]) * highPassed_[i];
            biggest = std::max(biggest, std::fabs(highPassed_[i]));
        }
        level = static_cast<float>(sum / length);
        peak = biggest;
    };
    const auto monoPower = [&](std::size_t from, std::size_t to) {
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            float mono = input_[0][i];
            if (channels == 2)
                mono += input_[1][i];
            mono *= channelScale;
            sum += static_cast<double>(mono) * mono;
        }
        return sum / static_cast<double>(to - from);
    };
    // The current slices are the hop that leaves the output one frame from now; the
    // next two hops let a burst at the end be followed to its true end.
    const std::size_t current = n - 3 * h;
    const std::size_t next = n - 2 * h;
    for (int j = 0; j < count; ++j) {
        const std::size_t start = current + static_cast<std::size_t>(j * length);
        sliceOf(start, sliceLevels_[static_cast<std::size_t>(j)], slicePeaks_[static_cast<std::size_t>(j)]);
        monoLevels_[static_cast<std::size_t>(j)] =
            static_cast<float>(monoPower(start, start + static_cast<std::size_t>(length)));
    }
    for (int j = 0; j < 2 * count; ++j)
        sliceOf(next + static_cast<std::size_t>(j * length), nextLevels_[static_cast<std::size_t>(j)],
                nextPeaks_[static_cast<std::size_t>(j)]);

    float floorPower = 0.0f;
    // The floor is the median of past slice powers, once 16 are known; until then it is 0.
    if (sliceHistoryFill_ >= 16) {
        std::copy_n(sliceHistory_.begin(), sliceHistoryFill_, sortScratch_.begin());
        floorPower = medianOf(sortScratch_.data(), sliceHistoryFill_);
    }
    std::copy_n(monoLevels_.begin(), count, sortScratch_.begin());
    // The quiet level is the 30th-percentile full-band slice power of this hop.
    float* position = sortScratch_.data() + (3 * count) / 10;
    std::nth_element(sortScratch_.data(), position, sortScratch_.data() + count);
    const auto quietDb = static_cast<float>(powerDb(static_cast<double>(*position) + 1e-20));
    // The level the click detector checks is the mono power of the two lookahead hops.
    const auto frameDb = static_cast<float>(powerDb(monoPower(next, n)));

    const int found =
        detectClicks(sliceLevels_.data(), slicePeaks_.data(), count, nextLevels_.data(), nextPeaks_.data(), 2 * count,
                     floorPower, quietDb, frameDb, entry(ChainSettings::kVoiceLevel) - 9.0f, clickDepth,
                     sliceGains_.data(), &carryState_, &carryWeight_, nullptr);
    bool any = false;
    float smallest = 1.0f;
    for (int j = 0; j < count; ++j)
        if (sliceGains_[static_cast<std::size_t>(j)] < 0.999f) {
            any = true;
            smallest = std::min(smallest, sliceGains_[static_cast<std::size_t>(j)]);
        }
    if (any) {
        clickCount += found;
        const double cutDb = -20.0 * std::log10(std::max(1e-15, static_cast<double>(smallest)));
        maxClickCutDb = std::max(maxClickCutDb, static_cast<float>(cutDb));
        // These samples leave the output when the read position reaches this cell: the
        // write position runs one cell ahead of the read position whenever a frame runs.
        const std::int64_t ringSize = 2 * static_cast<std::int64_t>(fftSize);
        const std::int64_t first = writePosition_ + static_cast<std::int64_t>(current);
        for (int j = 0; j < count; ++j) {
            const float g0 = sliceGains_[static_cast<std::size_t>(j)];
            const float g1 = j + 1 < count ? sliceGains_[static_cast<std::size_t>(j + 1)] : 1.0f;
            for (int k = 0; k < length; ++k) {
                // Gains ramp linearly across each slice toward the next slice's gain; the last
                // slice ramps toward 1.
                const float g = g0 + (g1 - g0) * static_cast<float>(k) / static_cast<float>(length);
                if (g < 0.999f) {
                    const auto cell = static_cast<std::size_t>((first + j * length + k) % ringSize);
                    // The smaller gain wins, so a cell already cut deeper keeps its cut.
                    clickRing_[cell] = std::min(clickRing_[cell], g);
                }
            }
        }
    }
    // Slice powers enter the floor history after detection, so a burst cannot raise the floor it
    // is measured against.
    for (int j = 0; j < count; ++j) {
        sliceHistory_[static_cast<std::size_t>(sliceHistoryIndex_)] = sliceLevels_[static_cast<std::size_t>(j)];
        sliceHistoryIndex_ = (sliceHistoryIndex_ + 1) % kSliceHistory;
        sliceHistoryFill_ = std::min(sliceHistoryFill_ + 1, kSliceHistory);
    }
}

void SpectralCleanup::estimateEnvelope(const float* power, float* envelopeDb, float* baselineDb) noexcept
{
    if (!prepared())
        return;
    const int last = bins - 1;
    const int h = harmonicHalfWidth;

    // Sliding maximum over +-h bins (a queue of falling powers), then in dB.
    int head = 0;
    int tail = 0;
    int pushed = 1;
    for (int b = 1; b <= last; ++b) {
        const int hi = std::min(b + h, last);
        while (pushed <= hi) {
            while (tail > head && power[maxQueue_[static_cast<std::size_t>(tail - 1)]] <= power[pushed])
                --tail;
            maxQueue_[static_cast<std::size_t>(tail++)] = pushed++;
        }
        while (maxQueue_[static_cast<std::size_t>(head)] < b - h)
            ++head;
        maxScratch_[static_cast<std::size_t>(b)] =
            fastPowerToDb(power[maxQueue_[static_cast<std::size_t>(head)]] + 1e-30f);
    }
    // Bin 0 copies bin 1, both here and in the two results below.
    maxScratch_[0] = maxScratch_[std::min(1, last)];

    // Sliding mean over the same span.
    double sum = 0.0;
    int lo = 1;
    int hi = 0;
    for (int b = 1; b <= last; ++b) {
        const int wantHi = std::min(b + h, last);
        const int wantLo = std::max(1, b - h);
        while (hi < wantHi)
            sum += maxScratch_[static_cast<std::size_t>(++hi)];
        while (lo < wantLo)
            sum -= maxScratch_[static_cast<std::size_t>(lo++)];
        // Near the ends of the spectrum the window shrinks to the bins that exist.
        envelopeDb[b] = static_cast<float>(sum / (hi - lo + 1));
    }
    envelopeDb[0] = envelopeDb[std::min(1, last)];

    const int bands = bandCount;
    for (int j = 0; j < bands; ++j) {
        const int from = bandLower_[static_cast<std::size_t>(j)];
        const int to = bandUpper_[static_cast<std::size_t>(j)];
        // A band with no bins takes the envelope at its lower edge.
        if (to > from) {
            double s = 0.0;
            for (int b = from; b < to; ++b)
                s += envelopeDb[b];
            bandMeans_[static_cast<std::size_t>(j)] = static_cast<float>(s / (to - from));
        } else {
            bandMeans_[static_cast<std::size_t>(j)] = envelopeDb[std::min(from, last)];
        }
    }
    // The baseline is the larger of a half-octave median and a median over the band's
    // own width, so that a resonance wider than a harmonic spacing still stands out.
    SlidingMedian wideMedian;
    SlidingMedian ownMedian;
    const float* means = bandMeans_.data();
    for (int j = 0; j < bands; ++j) {
        // Twelve 1/24-octave bands on each side make a half octave either way.
        const float wide = wideMedian(means, std::max(0, j - 12), std::min(j + 12, bands - 1));
        const int w = bandHalfWidth_[static_cast<std::size_t>(j)];
        const float own = ownMedian(means, std::max(0, j - w), std::min(j + w, bands - 1));
        bandBase_[static_cast<std::size_t>(j)] = std::max(wide, own);
    }
    for (int b = 1; b <= last; ++b) {
        const float d = binBand_[static_cast<std::size_t>(b)];
        const int k = std::clamp(static_cast<int>(d), 0, std::max(0, bands - 2));
        const int k1 = std::min(k + 1, bands - 1);
        const float lower = bandBase_[static_cast<std::size_t>(k)];
        const float upper = bandBase_[static_cast<std::size_t>(k1)];
        // Each bin's baseline is interpolated between the two bands around its fractional band
        // index.
        baselineDb[b] = lower + (upper - lower) * std::clamp(d - static_cast<float>(k), 0.0f, 1.0f);
    }
    baselineDb[0] = baselineDb[std::min(1, last)];
}

} // namespace sk

namespace sk {

// Both channel pointers share one buffer, so the signal is processed as mono in 256-sample blocks.
// Zeros equal to the latency are then fed in to flush the tail, and the result is shifted down by
// the latency. When the latency is at least the signal's length, only the last n flushed samples
// are kept: for n = 1000 and a latency of 1536, tail[536..1535].
void SpectralCleanup::renderAligned(SpectralCleanup& unit, std::vector<float>& x)
{
    const std::size_t n = x.size();
    if (n == 0)
        return;
    constexpr std::size_t kBlock = 256;
    for (std::size_t at = 0; at < n; at += kBlock) {
        StereoBuffer block;
        block.channels[0] = block.channels[1] = x.data() + at;
        unit.process(block, static_cast<int>(std::min(kBlock, n - at)));
    }
    const auto latency = static_cast<std::size_t>(std::max(0, unit.latency()));
    if (latency == 0)
        return;
    std::vector<float> tail(latency, 0.0f);
    StereoBuffer block;
    block.channels[0] = block.channels[1] = tail.data();
    unit.process(block, static_cast<int>(latency));
    if (latency < n) {
        std::memmove(x.data(), x.data() + latency, sizeof(float) * (n - latency));
        std::memcpy(x.data() + (n - latency), tail.data(), sizeof(float) * latency);
    } else {
        std::memcpy(x.data(), tail.data() + (latency - n), sizeof(float) * n);
    }
}

} // namespace sk
