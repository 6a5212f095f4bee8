#include "master/GainSearch.h"

#include "dsp/BiquadSection.h"
#include "dsp/FastMath.h"
#include "dsp/LimiterPeakDetector.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/PageMapping.h"
#include "dsp/StereoBuffer.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/WorkPool.h"
#include "master/MasterChain.h"
#include "master/MasterDecisions.h"
#include "master/MasterEq.h"
#include "master/ToneBandRule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace sk::master {

namespace {

constexpr int kSimulationPiece = 4096;
// The stretch the chain's stages hand on to each other when a chunk is rendered: 128 of
// the chain's blocks, long enough for a meeting of the stages to pay for itself, and
// the stretch after which a long render asks the poll again.
constexpr std::size_t kRenderStretch = 32768;
constexpr float kAccept = 0.05f;

bool report(const ProgressCallback& progress, float fraction)
{
    return !progress || progress(fraction);
}

// False once the context's poll asked to stop (and from then on).
bool keepGoing(const GainSearchContext& c)
{
    if (!c.stopped && c.poll != nullptr && *c.poll && !(*c.poll)(c.lastFraction))
        c.stopped = true;
    return !c.stopped;
}

std::size_t framesOf(const SongChunk& chunk) noexcept { return std::min(chunk.left.size(), chunk.right.size()); }

float peakDb(float linear) noexcept
{
    return static_cast<float>(20.0 * std::log10(std::max(1e-15, static_cast<double>(linear))));
}

// Feeds a meter frames [begin, end) of a chunk, in pieces of kSimulationPiece from begin.
void feed(LoudnessMeter& meter, const SongChunk& chunk, std::size_t begin, std::size_t end) noexcept
{
    for (std::size_t start = begin; start < end; start += kSimulationPiece) {
        const int count = static_cast<int>(std::min<std::size_t>(kSimulationPiece, end - start));
        meter.process(chunk.left.data() + start, chunk.right.data() + start, count);
    }
}

// The envelope follower of the tone stage's detector.
inline float follow(float envelope, float x, float attack, float release) noexcept
{
    const float coef = x > envelope ? attack : release;
    return coef * (envelope - x) + x;
}

} // namespace

float measureLoudness(const std::vector<SongChunk>& chunks, double rate, float* truePeakDbtp)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(rate);
    for (const SongChunk& chunk : chunks)
        feed(*meter, chunk, 0, framesOf(chunk));
    if (truePeakDbtp != nullptr)
        *truePeakDbtp = peakDb(meter->truePeakMax);
    return meter->integratedLoudness();
}

float dynamicBandThreshold(int type, float frequencyHz, float q, const std::vector<SongChunk>& chunks, double rate)
{
    BiquadSection detector;
    detector.coeffs = MasterEq::detectorCoeffs(rate, type, frequencyHz, q);
    const auto attack = static_cast<float>(std::exp(-500.0 / rate));
    const auto release = static_cast<float>(std::exp(-20.0 / rate));
    std::array<std::uint32_t, 400> histogram{};
    std::uint64_t counted = 0;
    for (const SongChunk& chunk : chunks) {
        // Each excerpt starts from rest: the chunks are not contiguous.
        detector.reset();
        float bandEnvelope = 0.0f;
        float monoEnvelope = 0.0f;
        const std::size_t n = framesOf(chunk);
        for (std::size_t i = 0; i < n; ++i) {
            const float mono = (chunk.left[i] + chunk.right[i]) * 0.5f;
            const auto band = static_cast<float>(detector.process(static_cast<double>(mono)));
            bandEnvelope = follow(bandEnvelope, std::abs(band), attack, release);
            monoEnvelope = follow(monoEnvelope, std::abs(mono), attack, release);
            if (i % 4 != 3)
                continue;
            const float r = kDbPerLog2Amplitude * (fastLog2(bandEnvelope + 1e-7f) - fastLog2(monoEnvelope + 1e-7f));
            const int bin = static_cast<int>(std::clamp(std::floor(4.0f * r + 240.0f), 0.0f, 399.0f));
            ++histogram[static_cast<std::size_t>(bin)];
            ++counted;
        }
    }
    if (counted == 0)
        return kUncalibratedThresholdDb;
    const double wanted = 0.85 * static_cast<double>(counted);
    std::uint64_t running = 0;
    std::size_t b = 0;
    for (; b < histogram.size(); ++b) {
        running += histogram[b];
        if (static_cast<double>(running) >= wanted)
            break;
    }
    return static_cast<float>(b) * 0.25f - 57.875f;
}

namespace {

// Renders every chunk of the context in place through a chain of its own, from rest,
// up to the limiter. The chains' stages run as one pipeline over stretches of every
// chunk at once: in round r stage k of a chunk's chain works on the chunk's stretch
// r - k, so each stage takes its chunk's stretches in order and the chunks, which never
// meet, go side by side; a stage whose parts share nothing (the saturator's channels)
// runs them side by side too. The poll is asked between rounds on the caller's thread; after
// chunk k of n is done the progress reads 0.1 + 0.4 x (k + 1) / n.
bool renderChunks(GainSearchContext& c, const MasterSettings& settings, const std::vector<SongChunk>& source,
                  const ProgressCallback& progress)
{
    const std::size_t n = c.rendered.size();
    std::vector<std::unique_ptr<MasterChain>>& chains = c.chains;
    chains.clear();
    chains.resize(n);
    std::vector<std::size_t> stretches(n);
    std::size_t longest = 0;
    for (std::size_t k = 0; k < n; ++k) {
        chains[k] = std::make_unique<MasterChain>();
        chains[k]->prepare(c.rate);
        chains[k]->preLimiterOnly = true;
        chains[k]->configure(settings, true);
        chains[k]->reset();
        stretches[k] = (framesOf(c.rendered[k]) + kRenderStretch - 1) / kRenderStretch;
        longest = std::max(longest, stretches[k]);
    }
    const std::size_t stages = MasterChain::kStages - 1;
    // Two meters walk beside the stages, each over the chunks' stretches one after the
    // other, as measureLoudness walks them: one over the source, a stretch a round, one
    // over the render, behind the last stage. Each is one piece of a round.
    struct Walk {
        std::unique_ptr<LoudnessMeter> meter = std::make_unique<LoudnessMeter>();
        std::size_t chunk = 0, stretch = 0;
    };
    Walk walks[2]; // the source, the render
    for (Walk& walk : walks) {
        walk.meter->prepare(c.rate);
        walk.meter->truePeakAside = true; // only the loudness is read
    }
    const auto step = [&](Walk& walk, const std::vector<SongChunk>& chunks) {
        const SongChunk& chunk = chunks[walk.chunk];
        const std::size_t begin = walk.stretch * kRenderStretch;
        feed(*walk.meter, chunk, begin, std::min(framesOf(chunk), begin + kRenderStretch));
        if (++walk.stretch >= stretches[walk.chunk]) {
            walk.stretch = 0;
            ++walk.chunk;
        }
    };
    const auto skipEmpty = [&](Walk& walk) {
        while (walk.chunk < n && stretches[walk.chunk] == 0)
            ++walk.chunk;
    };
    // The render's stretches the meter may read by the given round: those the last stage
    // finished in an earlier one.
    const auto rendered = [&](const Walk& walk, std::size_t round) {
        return walk.chunk < n && walk.stretch + stages < round + 1;
    };
    struct Item {
        std::size_t chunk, stage, part, stretch;
    };
    constexpr std::size_t kSourceMeter = ~std::size_t{0};
    constexpr std::size_t kRenderMeter = kSourceMeter - 1;
    std::vector<Item> items;
    items.reserve(n * (stages + 1) + 2);
    std::size_t reported = 0;
    for (std::size_t round = 0; round + 1 < longest + stages; ++round) {
        if (round > 0 && !keepGoing(c))
            return false;
        items.clear();
        for (Walk& walk : walks)
            skipEmpty(walk);
        if (walks[0].chunk < n)
            items.push_back({kSourceMeter, 0, 0, 0});
        if (rendered(walks[1], round))
            items.push_back({kRenderMeter, 0, 0, 0});
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t stage = 0; stage < stages && stage <= round; ++stage)
                if (round - stage < stretches[k])
                    for (std::size_t part = 0; part < chains[k]->stageParts(stage); ++part)
                        items.push_back({k, stage, part, round - stage});
        runPieces(c.pool, items.size(), [&](std::size_t i) {
            const Item& item = items[i];
            if (item.chunk == kSourceMeter) {
                step(walks[0], source);
                return;
            }
            if (item.chunk == kRenderMeter) {
                for (Walk& walk = walks[1]; rendered(walk, round); skipEmpty(walk))
                    step(walk, c.rendered);
                return;
            }
            SongChunk& chunk = c.rendered[item.chunk];
            const std::size_t start = item.stretch * kRenderStretch;
            StereoBuffer block;
            block.channels[0] = chunk.left.data() + start;
            block.channels[1] = chunk.right.data() + start;
            chains[item.chunk]->processStagePart(
                item.stage, item.part, block, static_cast<int>(std::min(kRenderStretch, framesOf(chunk) - start)));
        });
        // Chunks in order of their numbers, so that the bar never goes back.
        while (reported < n && stretches[reported] + stages <= round + 1) {
            ++reported;
            if (!report(progress, 0.1f + 0.4f * static_cast<float>(reported) / static_cast<float>(n)))
                return false;
        }
    }
    for (; reported < n; ++reported)
        if (!report(progress, 0.1f + 0.4f * static_cast<float>(reported + 1) / static_cast<float>(n)))
            return false;
    // What the meters have left: the source's stretches beyond the rounds, the render's
    // last stretches.
    runPieces(c.pool, 2, [&](std::size_t w) {
        for (skipEmpty(walks[w]); walks[w].chunk < n; skipEmpty(walks[w]))
            step(walks[w], w == 0 ? source : c.rendered);
    });
    c.sourceLufs = walks[0].meter->integratedLoudness();
    c.renderedLufs = walks[1].meter->integratedLoudness();
    return true;
}

// The limiter after gainDb over the rendered chunks and the meter after it, as
// simulateLimiter; stop() is asked between pieces.
float simulate(const GainSearchContext& c, float gainDb, float& truePeakDbtp, float& meanReductionDb,
               const std::function<bool()>& stop)
{
    auto limiter = std::make_unique<TruePeakLimiter>();
    limiter->prepare(c.rate, c.lookahead);
    MasterChain::setUpLimiter(*limiter, c.settings);
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare(c.rate);
    meter->truePeakAside = true;

    // Three stages over stretches of pieces: the limiter's detector readings of the song
    // after the gain, then the limiter, then the meter. The readings depend on the
    // frames alone (the detector looks 32 frames back), so a stretch's pieces are read
    // side by side. What a stage leaves is read in the next round: two rooms of each.
    // A stretch holds several pieces so that each meeting of the stages pays for itself,
    // and few enough that the rooms take no more than the two of the limiter and meter
    // alone did. The meter's true peak is read in parts of the stretch beside its walk,
    // from the rings the stretch before left.
    constexpr std::size_t kPiecesPerStretch = 5;
    constexpr std::size_t kPeakParts = 4;
    constexpr std::size_t kStretch = kPiecesPerStretch * kSimulationPiece;
    constexpr std::size_t kHistory = kLimiterPeakHistory;
    std::vector<float> room[2][3]; // left, right, readings
    for (auto& stretch : room)
        for (auto& plane : stretch)
            plane.resize(kStretch);
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    const float threshold = limiter->truePeak ? limiter->settledDetectionThreshold() : 0.0f;
    double reductionSum = 0.0;
    std::int64_t pieces = 0;
    LoudnessMeter::PeakRing rings[2];
    float partPeaks[kPeakParts] = {};
    for (const SongChunk& chunk : c.rendered) {
        limiter->reset();
        const std::size_t frames = framesOf(chunk);
        const std::size_t count = (frames + kStretch - 1) / kStretch;
        const bool done = runStages(
            c.pool, 3, count,
            [&](std::size_t stage, std::size_t p) {
                const std::size_t begin = p * kStretch;
                const std::size_t end = std::min(frames, begin + kStretch);
                auto& planes = room[p % 2];
                float* left = planes[0].data();
                float* right = planes[1].data();
                float* readings = planes[2].data();
                if (stage == 0) {
                    if (threshold <= 0.0f)
                        return;
                    runPieces(c.pool, (end - begin + kSimulationPiece - 1) / kSimulationPiece, [&](std::size_t q) {
                        const std::size_t from = begin + q * kSimulationPiece;
                        const std::size_t to = std::min(end, from + kSimulationPiece);
                        // The piece after the gain behind the frames the limiter's ring
                        // holds at `from`: those before, silence before the chunk's start.
                        float line[2][kHistory + kSimulationPiece];
                        for (std::size_t k = 0; k < kHistory; ++k) {
                            const bool before = from + k >= kHistory;
                            const std::size_t at = before ? from + k - kHistory : 0;
                            line[0][k] = before ? chunk.left[at] * gain : 0.0f;
                            line[1][k] = before ? chunk.right[at] * gain : 0.0f;
                        }
                        for (std::size_t i = from; i < to; ++i) {
                            line[0][kHistory + i - from] = chunk.left[i] * gain;
                            line[1][kHistory + i - from] = chunk.right[i] * gain;
                        }
                        truePeak8xSpan(line[0] + kHistory, line[1] + kHistory, to - from, threshold,
                                       readings + (from - begin));
                    });
                    return;
                }
                if (stage == 2) {
                    const std::size_t length = end - begin;
                    const std::size_t part = (length + kPeakParts - 1) / kPeakParts;
                    runPieces(c.pool, 1 + kPeakParts, [&](std::size_t q) {
                        if (q == 0) {
                            for (std::size_t start = begin; start < end; start += kSimulationPiece) {
                                const int n = static_cast<int>(std::min<std::size_t>(kSimulationPiece, end - start));
                                meter->process(left + (start - begin), right + (start - begin), n);
                            }
                            return;
                        }
                        const std::size_t from = std::min(length, (q - 1) * part);
                        const std::size_t to = std::min(length, from + part);
                        LoudnessMeter::PeakRing before[2] = {rings[0], rings[1]};
                        LoudnessMeter::advanceRing(before[0], left, from);
                        LoudnessMeter::advanceRing(before[1], right, from);
                        partPeaks[q - 1] = LoudnessMeter::truePeakOver(before[0], before[1], left + from, right + from,
                                                                       to - from);
                    });
                    for (float peak : partPeaks)
                        meter->addTruePeak(peak);
                    LoudnessMeter::advanceRing(rings[0], left, length);
                    LoudnessMeter::advanceRing(rings[1], right, length);
                    return;
                }
                for (std::size_t start = begin; start < end; start += kSimulationPiece) {
                    const int n = static_cast<int>(std::min<std::size_t>(kSimulationPiece, end - start));
                    float* l = left + (start - begin);
                    float* r = right + (start - begin);
                    for (int i = 0; i < n; ++i) {
                        l[i] = chunk.left[start + static_cast<std::size_t>(i)] * gain;
                        r[i] = chunk.right[start + static_cast<std::size_t>(i)] * gain;
                    }
                    StereoBuffer block;
                    block.channels[0] = l;
                    block.channels[1] = r;
                    reductionSum += threshold > 0.0f
                                        ? limiter->process(block, n, readings + (start - begin), threshold)
                                        : limiter->process(block, n);
                    ++pieces;
                }
            },
            stop);
        if (!done)
            break;
    }
    truePeakDbtp = peakDb(meter->truePeakMax);
    meanReductionDb = pieces > 0 ? static_cast<float>(reductionSum / static_cast<double>(pieces)) : 0.0f;
    return meter->integratedLoudness();
}

} // namespace

bool prepareGainSearch(GainSearchContext& c, const MasterSettings& settings, const SongAnalysis& analysis,
                       const std::vector<SongChunk>& chunks, double rate, bool exact, const ProgressCallback& progress)
{
    c.rate = rate;
    c.lookahead = std::max(8, static_cast<int>(std::lround(0.003 * rate)));
    c.settings = settings;
    MasterSettings::sanitize(c.settings.data());
    c.analysis = analysis;
    SongAnalysis::sanitize(c.analysis.data());
    c.exact = exact;

    // The render starts as a copy of the chunks, which for a whole song is a long one.
    c.rendered.assign(chunks.size(), SongChunk{});
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        c.rendered[k].startSeconds = chunks[k].startSeconds;
        c.rendered[k].loudnessLufs = chunks[k].loudnessLufs;
        copySideBySide(chunks[k].left, c.rendered[k].left, c.pool);
        copySideBySide(chunks[k].right, c.rendered[k].right, c.pool);
    }
    if (!renderChunks(c, settings, chunks, progress))
        return false;
    c.chainDelta = c.renderedLufs - c.sourceLufs;
    return true;
}

float simulateLimiter(const GainSearchContext& c, float gainDb, float& truePeakDbtp, float& meanReductionDb)
{
    return simulate(c, gainDb, truePeakDbtp, meanReductionDb, [&c] { return !keepGoing(c); });
}

float predictLimitedLoudness(const GainSearchContext& c, float x, float& truePeakDbtp, float& meanReductionDb)
{
    if (c.exact)
        return simulateLimiter(c, x, truePeakDbtp, meanReductionDb);

    // The excerpts tell how much the limiter takes at the excerpts' loudness and 4
    // and 8 dB below it; the song's loudness distribution spreads that over the
    // whole song, whose quieter moments lose less.
    // The three runs never meet: side by side, asking the poll one at a time.
    const float L1 = c.renderedLufs;
    float limited[3] = {0.0f, 0.0f, 0.0f};
    float peak[3] = {0.0f, 0.0f, 0.0f};
    float reduction[3] = {0.0f, 0.0f, 0.0f};
    const std::function<bool()> asked = [&c] { return !keepGoing(c); };
    StopLatch halted(asked);
    runPieces(c.pool, 3, [&](std::size_t i) {
        limited[i] = simulate(c, x - 4.0f * static_cast<float>(i), peak[i], reduction[i], [&halted] { return halted(); });
    });
    const float atX = limited[0];
    truePeakDbtp = peak[0];
    meanReductionDb = reduction[0];
    const double b0 = atX - (L1 + x);
    const double d0 = limited[1] - (L1 + x - 4.0f);
    const double g0 = limited[2] - (L1 + x - 8.0f);

    std::array<double, LoudnessMeter::kBins> weight{};
    std::array<double, LoudnessMeter::kBins> energy{};
    bool any = false;
    for (std::size_t i = 0; i < song::loudnessShares.count; ++i) {
        const float h = c.analysis[song::loudnessShares + i];
        if (!(h > 0.0f))
            continue;
        const double m = static_cast<double>(x) - 69.875 + 0.5 * static_cast<double>(i) + c.chainDelta;
        const double o = static_cast<double>(L1) + x - m;
        double t;
        if (o <= 0.0)
            t = b0 + (b0 - d0) * std::min(1.0, -o / 4.0);
        else if (o <= 4.0)
            t = b0 + o * (d0 - b0) / 4.0;
        else if (o <= 8.0)
            t = d0 + (o / 4.0 - 1.0) * (g0 - d0);
        else if (o <= 16.0)
            t = g0 * (2.0 - o / 8.0);
        else
            t = 0.0;
        const double level = t + m;
        const double bin = std::floor(level * 10.0 + 700.0);
        if (bin < 0.0)
            continue;
        const auto w = static_cast<double>(std::lroundf(h * 100000.0f));
        if (!(w > 0.0))
            continue;
        const auto b = static_cast<std::size_t>(std::min(bin, static_cast<double>(LoudnessMeter::kBins - 1)));
        weight[b] += w;
        energy[b] += w * std::pow(10.0, level * 0.1 + 0.0691);
        any = true;
    }
    if (!any)
        return atX;
    double totalEnergy = 0.0;
    double totalWeight = 0.0;
    for (std::size_t b = 0; b < weight.size(); ++b) {
        totalEnergy += energy[b];
        totalWeight += weight[b];
    }
    const double gate = 10.0 * std::log10(totalEnergy / totalWeight) - 0.691 - 10.0;
    const auto first = static_cast<std::size_t>(
        std::clamp(std::floor(std::max(gate, -70.0) * 10.0 + 700.0), 0.0, static_cast<double>(LoudnessMeter::kBins - 1)));
    double e = 0.0;
    double w = 0.0;
    for (std::size_t b = first; b < weight.size(); ++b) {
        e += energy[b];
        w += weight[b];
    }
    if (!(w > 0.0))
        return -70.0f;
    return static_cast<float>(10.0 * std::log10(e / w) - 0.691);
}

GainSearchResult searchGain(float G, float L1, const std::function<LimitedLoudness(float)>& predict,
                            const ProgressCallback& progress)
{
    GainSearchResult result;
    const auto clampGain = [](float g) { return std::clamp(g, -40.0f, 40.0f); };
    float d = G - L1;
    LimitedLoudness c = predict(d);
    ++result.predictions;
    // Only gains the record can hold are predicted, so the stored gain is always one
    // whose prediction is stored with it.
    float f = clampGain(d - c.lufs + G);
    for (int i = 0; i < 7; ++i) {
        if (!report(progress, 0.5f + static_cast<float>(i) / 14.0f)) {
            result.stopped = true;
            return result;
        }
        const LimitedLoudness b = predict(f);
        ++result.predictions;
        if (std::abs(G - b.lufs) < kAccept) {
            result.converged = true;
            result.gainDb = f;
            result.expected = b;
            return result;
        }
        float step = G - b.lufs;
        const float rise = b.lufs - c.lufs;
        const float run = f - d;
        if (std::abs(rise) > 0.001f && std::abs(run) > 0.001f) {
            const float slope = rise / run;
            if (slope > 0.2f && slope < 1.5f)
                step = (G - b.lufs) / slope;
        }
        step = std::clamp(step, -12.0f, 12.0f);
        d = f;
        c = b;
        f = clampGain(f + step);
    }
    // Out of predictions: keep the last gain that was predicted, with its own
    // prediction, rather than a step nobody measured.
    result.gainDb = d;
    result.expected = c;
    return result;
}

bool calibrateMasterSettings(MasterSettings& s, const SongAnalysis& analysis, const std::vector<SongChunk>& chunks,
                             double rate, bool exact, const ProgressCallback& progress, WorkPool* pool,
                             GainSearchContext* kept)
{
    if (kept != nullptr) {
        kept->rendered.clear();
        kept->chains.clear();
    }
    std::size_t frames = 0;
    for (const SongChunk& chunk : chunks)
        frames += framesOf(chunk);
    if (!(rate > 0.0) || static_cast<double>(frames) < 2.0 * rate)
        return false;

    // The two bands' walks share nothing: side by side.
    const std::size_t dynamicBands[2] = {kHarshBand, kSibilanceBand};
    runPieces(pool, 2, [&](std::size_t i) {
        float* b = s.data() + field::bandAt(dynamicBands[i]);
        if (!(b[field::band::dynDepthDb] > 0.0f))
            b[field::band::dynThresholdDb] = kUncalibratedThresholdDb;
        else
            b[field::band::dynThresholdDb] = dynamicBandThreshold(static_cast<int>(std::lround(b[field::band::type])),
                                                                  b[field::band::freqHz], b[field::band::q], chunks, rate);
    });
    if (!report(progress, 0.1f))
        return false;

    GainSearchContext context;
    context.lastFraction = 0.1f;
    const ProgressCallback tracked = [&context, &progress](float fraction) {
        context.lastFraction = fraction;
        return report(progress, fraction);
    };
    context.poll = &tracked;
    context.pool = pool;
    if (!prepareGainSearch(context, s, analysis, chunks, rate, exact, tracked))
        return false;
    const auto keep = [&context, kept] {
        if (kept == nullptr)
            return;
        kept->rendered = std::move(context.rendered);
        kept->chains = std::move(context.chains);
    };
    const GainSearchResult found = searchGain(
        s[field::targetLufs], context.renderedLufs,
        [&context](float gain) {
            LimitedLoudness out;
            out.lufs = predictLimitedLoudness(context, gain, out.truePeakDbtp, out.meanReductionDb);
            return out;
        },
        tracked);
    if (found.stopped || context.stopped)
        return false;
    s[field::gainDb] = std::clamp(found.gainDb, -40.0f, 40.0f);
    s[field::expectedLufs] = found.expected.lufs;
    s[field::expectedPeakDbtp] = found.expected.truePeakDbtp;
    s[field::limiterReductionDb] = found.expected.meanReductionDb;
    keep();
    return true;
}

} // namespace sk::master
