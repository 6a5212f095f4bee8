#include "prep/PeakLimiter.h"

#include "dsp/FastMath.h"
#include "dsp/WorkPool.h"
#include "prep/BufferMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace sk::prep {

namespace {

struct AllPass {
    double c = 0.0, k = 0.0, s1 = 0.0, s2 = 0.0, scale = 0.0;

    AllPass(double freq, double rate)
    {
        const double w = 2.0 * M_PI * freq / rate;
        const double alpha = std::sin(w) * 0.7071135624381276;
        c = (1.0 - alpha) / (1.0 + alpha);
        k = -2.0 * std::cos(w);
        scale = 1.0 / (1.0 + alpha);
    }

    float process(float in) noexcept
    {
        const double x = in;
        const double y = c * x + s1;
        s1 = k * (x - y) * scale + s2;
        s2 = x - c * y;
        return static_cast<float>(y);
    }
};

void runSections(std::vector<float>& x, double freq, double rate, int sections)
{
    // Sections run side by side sample by sample: each still takes the rounded output
    // of the one before, but the recursions overlap and the plane is walked once.
    int done = 0;
    for (; done + 2 <= sections; done += 2) {
        AllPass ap0(freq, rate), ap1(freq, rate);
        for (auto& v : x)
            v = ap1.process(ap0.process(v));
    }
    if (done < sections) {
        AllPass ap(freq, rate);
        for (auto& v : x)
            v = ap.process(v);
    }
}

float largest(const std::vector<float>& x) noexcept
{
    float p = 0.0f;
    for (const float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// The loudest one-second stretches of a long take, each with a short pre-roll.
// mono(i) is sample i of the mono mix.
template <class Mono>
std::vector<float> headroomExcerpt(const Mono& mono, std::size_t frames, double rate)
{
    const auto perSecond = static_cast<std::size_t>(rate);
    if (perSecond == 0 || frames <= 70 * perSecond) {
        std::vector<float> all;
        reserveSamples(all, frames);
        all.resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            all[i] = mono(i);
        return all;
    }
    const std::size_t segments = frames / perSecond;
    std::vector<float> peaks(segments);
    for (std::size_t s = 0; s < segments; ++s) {
        float p = 0.0f;
        for (std::size_t i = s * perSecond; i < (s + 1) * perSecond; ++i)
            p = std::max(p, std::fabs(mono(i)));
        peaks[s] = p;
    }
    std::vector<std::size_t> order(segments);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return peaks[a] > peaks[b]; });
    order.resize(60);
    const auto preRoll = static_cast<std::size_t>(0.1 * rate);
    const auto fade = static_cast<std::size_t>(0.01 * rate);
    std::vector<float> out;
    out.reserve(order.size() * (perSecond + preRoll));
    for (const std::size_t s : order) {
        const std::size_t begin = s * perSecond >= preRoll ? s * perSecond - preRoll : 0;
        const std::size_t end = (s + 1) * perSecond;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t n = i - begin;
            const float g = n < fade ? static_cast<float>(n) / static_cast<float>(fade) : 1.0f;
            out.push_back(mono(i) * g);
        }
    }
    return out;
}

} // namespace

namespace {

constexpr std::size_t kPeakBins = 2048;

std::size_t peakBin(float v, double toBin) noexcept
{
    return std::min<std::size_t>(static_cast<std::size_t>(std::fabs(v) * toBin), kPeakBins - 1);
}

// robustPeakDb from the histogram of size values on its scale and their largest magnitude.
template <class Count>
float robustPeakFromHistogram(const Count* hist, std::size_t size, float largestMagnitude, float scalePeak)
{
    const std::size_t need = std::max<std::size_t>(1, size / 10000);
    std::size_t above = 0;
    double bin = 0.0;
    for (std::size_t b = kPeakBins; b-- > 0;) {
        above += hist[b];
        if (above >= need) {
            bin = static_cast<double>(b);
            break;
        }
    }
    // Reaching the count only in the two lowest bins means no usable level above the floor.
    const double l99 = (bin < 2.0 ? 0.5 : bin + 0.5) * scalePeak / 1023.5;
    const double peak = largestMagnitude;
    return static_cast<float>((20.0 * std::log10(std::max(peak, 1e-15)) + 20.0 * std::log10(std::max(l99, 1e-15))) / 2.0);
}

} // namespace

float robustPeakDb(const std::vector<float>& signal, float scalePeak)
{
    std::vector<std::size_t> hist(kPeakBins, 0);
    const double toBin = 1023.5 / scalePeak;
    for (const float v : signal)
        ++hist[peakBin(v, toBin)];
    return robustPeakFromHistogram(hist.data(), signal.size(), largest(signal), scalePeak);
}

void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search) { searchPhaseRotation(buf, search, nullptr); }

void searchPhaseRotation(const AudioBuffer& buf, PhaseSearch& search, WorkPool* pool)
{
    search = PhaseSearch{};
    const double rate = buf.sampleRate;
    if (!(rate > 0.0))
        return;
    // The mono mix is formed only where the excerpt needs it, as monoMix forms it.
    const std::size_t frames = frameCount(buf);
    std::vector<float> excerpt;
    if (buf.channels == 1) {
        const float* left = buf.planes[0].data();
        excerpt = headroomExcerpt([left](std::size_t i) { return left[i]; }, frames, rate);
    } else if (frames > 0) {
        const float* left = buf.planes[0].data();
        const float* right = buf.planes[1].data();
        const std::size_t m = std::min(frames, buf.planes[1].size());
        excerpt = headroomExcerpt(
            [left, right, m](std::size_t i) { return i < m ? 0.5f * (left[i] + right[i]) : 0.5f * left[i]; }, frames,
            rate);
    }
    const float p = largest(excerpt);
    if (!(p > 0.0f))
        return;
    const float m0 = robustPeakDb(excerpt, p);

    search.usable = true;
    // Every choice in one walk: each frequency's chain of sections runs sample by
    // sample, each section taking the rounded output of the one before, exactly as
    // sections added one at a time to a copy; after each section the value goes into
    // that choice's histogram and largest magnitude, from which its peak measure is
    // formed as robustPeakDb forms it over the whole copy.
    constexpr double kFreqs[4] = {100.0, 150.0, 220.0, 330.0};
    constexpr int kMost = 4;
    const auto allowed = [](double f, int i) { return i * 450.1538410411167 / f <= 6.2; };
    int depth[4] = {};
    std::size_t chains = 0;
    for (int c = 0; c < 4; ++c) {
        while (depth[c] < kMost && allowed(kFreqs[c], depth[c] + 1))
            ++depth[c];
        chains += static_cast<std::size_t>(depth[c]);
    }
    std::vector<AllPass> sections;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < depth[c]; ++i)
            sections.emplace_back(kFreqs[c], rate);
    std::vector<std::uint32_t> hist(chains * kPeakBins, 0);
    std::vector<float> peaks(chains, 0.0f);
    const double toBin = 1023.5 / p;
    if (pool == nullptr || pool->threads() < 2) {
        for (const float x : excerpt) {
            std::size_t chain = 0;
            for (int c = 0; c < 4; ++c) {
                float v = x;
                for (int i = 0; i < depth[c]; ++i, ++chain) {
                    v = sections[chain].process(v);
                    ++hist[chain * kPeakBins + peakBin(v, toBin)];
                    peaks[chain] = std::max(peaks[chain], std::fabs(v));
                }
            }
        }
    } else {
        // Each frequency's chain stands alone: the chains side by side on the pool, the
        // longest taken first. Every chain keeps its own order of samples, so its
        // values, histogram and peak are the ones the walk above forms.
        std::size_t firstChain[4] = {};
        for (int c = 1; c < 4; ++c)
            firstChain[c] = firstChain[c - 1] + static_cast<std::size_t>(depth[c - 1]);
        runPieces(pool, 4, [&](std::size_t piece) {
            const int c = 3 - static_cast<int>(piece);
            const std::size_t first = firstChain[c];
            const int d = depth[c];
            float most[kMost] = {};
            std::uint32_t* h = hist.data() + first * kPeakBins;
            for (const float x : excerpt) {
                float v = x;
                for (int i = 0; i < d; ++i) {
                    v = sections[first + static_cast<std::size_t>(i)].process(v);
                    ++h[static_cast<std::size_t>(i) * kPeakBins + peakBin(v, toBin)];
                    most[i] = std::max(most[i], std::fabs(v));
                }
            }
            for (int i = 0; i < d; ++i)
                peaks[first + static_cast<std::size_t>(i)] = most[i];
        });
    }
    // In the order the choices were always listed: by frequency, then by sections.
    std::size_t chain = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 1; i <= depth[c]; ++i, ++chain) {
            const float gain =
                m0 - robustPeakFromHistogram(hist.data() + chain * kPeakBins, excerpt.size(), peaks[chain], p);
            search.candidates.push_back({kFreqs[c], i, gain, i * 450.1538410411167 / kFreqs[c]});
            search.best = std::max(search.best, gain);
        }
}

float applyPhaseRotation(AudioBuffer& buf, const PhaseSearch& search, float wantDb, std::int32_t* chosenIndex)
{
    if (chosenIndex != nullptr)
        *chosenIndex = -1;
    if (!search.usable || search.best < 1.0f)
        return 0.0f;
    const float need = std::min(wantDb + 0.2f, search.best - 0.3f);
    const PhaseCandidate* chosen = nullptr;
    for (const auto& c : search.candidates)
        if (c.gain >= need && (chosen == nullptr || c.delay < chosen->delay))
            chosen = &c;
    if (chosen == nullptr)
        return 0.0f;
    for (int ch = 0; ch < std::clamp(buf.channels, 0, 2); ++ch)
        runSections(buf.planes[static_cast<std::size_t>(ch)], chosen->freq, buf.sampleRate, chosen->sections);
    if (chosenIndex != nullptr)
        *chosenIndex = static_cast<std::int32_t>(chosen - search.candidates.data());
    return chosen->gain;
}

float rotatePhaseForHeadroom(AudioBuffer& buf, float wantDb)
{
    PhaseSearch search;
    searchPhaseRotation(buf, search);
    return applyPhaseRotation(buf, search, wantDb);
}

namespace {

// The limiter's gain for a reduction of r dB: 10^(-r / 20), rounded to float.
float reductionGain(float r) noexcept
{
    return static_cast<float>(std::pow(10.0, -static_cast<double>(r) / 20.0));
}

// v after `steps` rounds of v = v * factor, the way a decaying recursion forms it.
// It stops early once v reaches `floor` or less: from then on it can matter to no
// maximum that floor already stands in.
float decayed(float v, float factor, std::size_t steps, float floor) noexcept
{
    for (std::size_t i = 0; i < steps && v > floor; ++i)
        v *= factor;
    return v;
}

} // namespace

float limitPeaks(AudioBuffer& buf, float ceilingDb, WorkPool* pool)
{
    const double rate = buf.sampleRate;
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(ceilingDb) / 20.0));
    const std::size_t n = frameCount(buf);
    const int planes = std::clamp(buf.channels, 0, 2);
    float* x[2] = {planes > 0 ? buf.planes[0].data() : nullptr, planes > 1 ? buf.planes[1].data() : nullptr};
    // The reduction a sample asks for on its own; the largest magnitude goes to d.
    const auto wanted = [&](std::size_t i, float& d) {
        d = 0.0f;
        for (int ch = 0; ch < planes; ++ch)
            d = std::max(d, std::fabs(x[ch][i]));
        return d > a ? kDbPerLog2Amplitude * fastLog2(d / a + 1e-15f) + 0.002f : 0.0f;
    };
    const auto release = static_cast<float>(std::exp(-16.6667 / rate));
    const auto rise = static_cast<float>(std::exp(-666.667 / rate));
    const auto applyGains = [&](const float* reduction, std::size_t begin, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            if (reduction[i] > 0.001f) {
                const float g = reductionGain(reduction[i]);
                for (int ch = 0; ch < planes; ++ch)
                    x[ch][begin + i] *= g;
            }
    };

    if (pool == nullptr || pool->threads() < 2) {
        // The reduction curve is never held whole: a first pass keeps the released curve
        // where each chunk starts, then the chunks are finished from the last to the first,
        // the released curve re-formed from its start value and the rise carried backwards
        // from the chunk after. Every value is formed by the same operations in the same
        // order as over one long curve.
        constexpr std::size_t kChunk = 16384;
        const std::size_t chunks = (n + kChunk - 1) / kChunk;
        std::vector<float> entering(chunks, 0.0f);
        float b = 0.0f;
        float prev = 0.0f;
        for (std::size_t c = 0; c < chunks; ++c) {
            entering[c] = prev;
            const std::size_t end = std::min(n, (c + 1) * kChunk);
            for (std::size_t i = c * kChunk; i < end; ++i) {
                float d;
                const float r = wanted(i, d);
                b = std::max(b, d);
                prev = std::max(r, prev * release);
            }
        }
        if (!(b > a) || !(rate > 0.0))
            return 0.0f;
        std::vector<float> reduction(std::min(n, kChunk));
        float next = 0.0f;
        for (std::size_t c = chunks; c-- > 0;) {
            const std::size_t begin = c * kChunk;
            const std::size_t len = std::min(n, begin + kChunk) - begin;
            prev = entering[c];
            for (std::size_t i = 0; i < len; ++i) {
                float d;
                prev = reduction[i] = std::max(wanted(begin + i, d), prev * release);
            }
            for (std::size_t i = len; i-- > 0;)
                next = reduction[i] = std::max(reduction[i], next * rise);
            applyGains(reduction.data(), begin, len);
        }
        return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(b / a), 1e-15)));
    }

    // On the pool, ranges of the take side by side. Both recursions keep the largest of
    // what a sample asks for and the value before it times a factor below 1. Rounding
    // a product keeps its order and a maximum passes through it, so a recursion run
    // over a range from a value v ends at the larger of what it reaches from rest and
    // v decayed once per sample. Each range is walked from rest on its own, the
    // values at the ranges' edges are then carried across the take in order (a short
    // walk: a decaying value soon falls under what the range reaches by itself), and
    // each range is finished from its true edge values: every value is the one the
    // single walk above forms. The ranges depend on the take alone, never on the threads.
    constexpr std::size_t kRange = std::size_t{1} << 16;
    const std::size_t ranges = (n + kRange - 1) / kRange;
    const auto bounds = [&](std::size_t k, std::size_t& begin, std::size_t& len) {
        begin = k * kRange;
        len = std::min(n, begin + kRange) - begin;
    };
    // The released curve over range k from `prev` into reduction; its end value returned.
    const auto released = [&](std::size_t k, float prev, float* reduction) {
        std::size_t begin, len;
        bounds(k, begin, len);
        for (std::size_t i = 0; i < len; ++i) {
            float d;
            prev = reduction[i] = std::max(wanted(begin + i, d), prev * release);
        }
        return prev;
    };
    std::vector<float> most(ranges), endFromRest(ranges);
    runPieces(pool, ranges, [&](std::size_t k) {
        std::size_t begin, len;
        bounds(k, begin, len);
        float b = 0.0f, prev = 0.0f;
        for (std::size_t i = begin; i < begin + len; ++i) {
            float d;
            const float r = wanted(i, d);
            b = std::max(b, d);
            prev = std::max(r, prev * release);
        }
        most[k] = b;
        endFromRest[k] = prev;
    });
    float b = 0.0f;
    for (const float m : most)
        b = std::max(b, m);
    if (!(b > a) || !(rate > 0.0))
        return 0.0f;
    // The released curve where each range starts.
    std::vector<float> entering(ranges, 0.0f);
    for (std::size_t k = 0; k + 1 < ranges; ++k) {
        std::size_t begin, len;
        bounds(k, begin, len);
        entering[k + 1] = std::max(endFromRest[k], decayed(entering[k], release, len, endFromRest[k]));
    }
    // The risen curve where each range starts when nothing comes from the right, then
    // the risen curve at every range's first sample.
    std::vector<float> startFromRest(ranges), risen(ranges + 1, 0.0f);
    runPieces(pool, ranges, [&](std::size_t k) {
        std::vector<float> reduction(kRange);
        std::size_t begin, len;
        bounds(k, begin, len);
        released(k, entering[k], reduction.data());
        float next = 0.0f;
        for (std::size_t i = len; i-- > 0;)
            next = std::max(reduction[i], next * rise);
        startFromRest[k] = next;
    });
    for (std::size_t k = ranges; k-- > 0;) {
        std::size_t begin, len;
        bounds(k, begin, len);
        risen[k] = std::max(startFromRest[k], decayed(risen[k + 1], rise, len, startFromRest[k]));
    }
    runPieces(pool, ranges, [&](std::size_t k) {
        std::vector<float> reduction(kRange);
        std::size_t begin, len;
        bounds(k, begin, len);
        released(k, entering[k], reduction.data());
        float next = risen[k + 1];
        for (std::size_t i = len; i-- > 0;)
            next = reduction[i] = std::max(reduction[i], next * rise);
        applyGains(reduction.data(), begin, len);
    });
    return static_cast<float>(20.0 * std::log10(std::max(static_cast<double>(b / a), 1e-15)));
}

float limitPeaks(AudioBuffer& buf, float ceilingDb) { return limitPeaks(buf, ceilingDb, nullptr); }

} // namespace sk::prep
