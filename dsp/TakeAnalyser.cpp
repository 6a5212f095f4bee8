// The take analysis. In order: small helpers; the voice model (default and built from
// an analysis); the analysis pass record and its stages in the order they run (layout,
// pitch and loudness, gate, grid, frames, voice time, levels, breaths, spectra,
// sibilance, resonances, dynamics); analyseTake, which runs them.

#include "dsp/TakeAnalyser.h"

#include "dsp/AnalysisMaths.h"
#include "dsp/FrameClass.h"
#include "dsp/FrameLoudness.h"
#include "dsp/PageMapping.h"
#include "dsp/RealFft.h"
#include "dsp/TakeMeasures.h"
#include "dsp/WorkPool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

namespace sk {

namespace {

constexpr std::uint8_t kSilence = classByte(FrameClass::silence);
constexpr std::uint8_t kVoiced = classByte(FrameClass::voiced);
constexpr std::uint8_t kSibilant = classByte(FrameClass::sibilant);
constexpr std::uint8_t kBreath = classByte(FrameClass::breath);
constexpr std::uint8_t kOtherVoice = classByte(FrameClass::otherVoice);
constexpr int kSibilanceBands = 14;

// Frequencies near which a steady pitch is more likely mains hum than a voice.
bool nearMainsHarmonic(float f0)
{
    static constexpr float kMains[] = {100, 120, 150, 180, 200, 240, 250, 300, 360};
    for (float m : kMains)
        if (std::abs(f0 - m) <= 0.02f * m)
            return true;
    return false;
}

void addTo(std::vector<double>& sum, const double* p)
{
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] += p[i];
}

void divide(std::vector<double>& sum, std::int64_t count)
{
    if (count <= 0)
        return;
    for (double& v : sum)
        v /= static_cast<double>(count);
}

// Value of a grid curve at hz, linear in log2 frequency between the two grid points around it.
float curveAt(const std::vector<float>& grid, const std::vector<float>& curve, float hz)
{
    if (grid.empty() || curve.size() < grid.size())
        return 0.0f;
    if (hz <= grid.front())
        return curve.front();
    if (hz >= grid.back())
        return curve.back();
    std::size_t i = 1;
    while (grid[i] <= hz)
        ++i;
    const float t = (std::log2(hz) - std::log2(grid[i - 1])) / (std::log2(grid[i]) - std::log2(grid[i - 1]));
    return curve[i - 1] + (curve[i] - curve[i - 1]) * t;
}

} // namespace

VoiceModel defaultVoiceModel()
{
    VoiceModel m;
    m[1] = 150.0f;
    m[2] = 100.0f;
    m[3] = 110.0f;
    m[4] = 220.0f;
    m[5] = 6500.0f;
    m[6] = 12000.0f;
    return m;
}

VoiceModel buildVoiceModel(const TakeAnalysis& a)
{
    VoiceModel m = defaultVoiceModel();
    if (!a.valid)
        return m;
    m[0] = 1.0f;
    m[1] = a.f0Median;
    m[2] = a.f0P5;
    m[3] = a.f0P10;
    m[4] = a.f0P90;
    m[5] = a.sibilanceHz;
    m[6] = a.topHz;
    m[7] = a.voiceSeconds;
    const std::vector<float>& curve = a.toneDb.empty() ? a.spectrumDb : a.toneDb;
    const bool haveCurve = !a.gridHz.empty() && curve.size() >= a.gridHz.size();
    const float lastGrid = a.gridHz.empty() ? 0.0f : a.gridHz.back();
    for (std::size_t k = 0; k < VoiceModel::kPoints; ++k) {
        const float f = 50.0f * std::pow(2.0f, static_cast<float>(k) / 6.0f);
        m[VoiceModel::kToneLevels + k] = haveCurve ? curveAt(a.gridHz, curve, f) : 0.0f;
        const bool inVoice = f >= 0.8f * a.f0P10 && f <= 1.05f * a.topHz && !a.gridHz.empty() && f <= lastGrid;
        m[VoiceModel::kWeights + k] = inVoice ? 1.0f : 0.0f;
    }
    return m;
}

namespace {

// The bin of a frequency, for bins width Hz apart.
struct BinOf {
    double width;
    std::int64_t operator()(double f) const
    {
        return static_cast<std::int64_t>(std::max(0LL, std::llround(f / width)));
    }
};

// What the stages of one analysis share: the take and its frame layout, the per-frame
// measures, the gates and the long-term sums. Each stage reads it and adds to it in
// turn; a stage that returns false ends the analysis with what stands by then.
struct AnalysisPass {
    AnalysisPass(const float* samples, std::uint64_t count, double rate, const std::vector<std::uint8_t>* givenClasses,
                 TakeAnalysis& analysis, const std::atomic<bool>* stopFlag, WorkPool* workPool)
        : x(samples), n(count), fs(rate), given(givenClasses), A(analysis), L(rate > 30000.0 ? 4096 : 2048), H(L / 2),
          stop(stopFlag), pool(workPool)
    {
    }

    // The long stages look at the caller's flag every kFramesBetweenLooks frames, so that
    // a raised flag waits for a few milliseconds of work, not for a whole stage.
    static constexpr std::int64_t kFramesBetweenLooks = 128;
    bool stopped() const noexcept { return stop != nullptr && stop->load(std::memory_order_relaxed); }

    const float* const x;
    const std::uint64_t n;
    const double fs;
    const std::vector<std::uint8_t>* const given;
    TakeAnalysis& A;
    const std::int32_t L; // frame length
    const std::int32_t H; // hop
    const std::atomic<bool>* const stop;
    WorkPool* const pool; // null: every stage on the caller
    std::int64_t F = 0;   // frames
    std::size_t frames = 0;
    bool useGiven = false;

    std::vector<float> loud, level, f0, aper, flatness; // per frame
    std::vector<double> blockSums;                       // for the vocal spread

    float gate = 0.0f, sibilantLoudness = 0.0f, f0Median = 0.0f, q8 = 0.0f, floorRef = -1000.0f;

    // Spectra summed by class (divided into means by the spectra stage), and counts.
    std::size_t grid = 0, bins = 0;
    double b = 0.0; // bin width
    std::vector<double> voicedSum, lowSum, highSum, sibSum, silSum, quietSum, steadySum;
    std::vector<double> harmonicSums;
    std::vector<std::int32_t> harmonicCounts;
    std::vector<double> bandPower; // kSibilanceBands per frame
    std::int64_t nV = 0, nLow = 0, nHigh = 0, nSib = 0, nSil = 0, nQuiet = 0, nSteady = 0;
    std::vector<float> voicedLoudness, voicedLevel, silenceLevels;
    bool steadyUsed = false;
};

// The frame layout; a take shorter than four frames is not analysed.
bool layoutStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const double fs = pass.fs;
    const std::uint64_t n = pass.n;
    const std::int32_t L = pass.L, H = pass.H;
    A.sampleRate = fs;
    A.samples = n;
    A.durationSeconds = fs > 0.0 ? static_cast<float>(static_cast<double>(n) / fs) : 0.0f;
    A.frameLength = L;
    A.hop = H;
    if (pass.x == nullptr || !(fs > 0.0) || n < 4u * static_cast<std::uint64_t>(L))
        return false;

    pass.F = static_cast<std::int64_t>((n - static_cast<std::uint64_t>(L)) / static_cast<std::uint64_t>(H)) + 1;
    pass.frames = static_cast<std::size_t>(pass.F);
    pass.useGiven = pass.given != nullptr && pass.given->size() == pass.frames;
    return true;
}

// Pitch runs on a signal decimated to about 12 kHz, the one extra copy of the take
// that the analysis holds.
bool pitchStage(AnalysisPass& pass)
{
    const float* const x = pass.x;
    const std::uint64_t n = pass.n;
    const double fs = pass.fs;
    const std::int32_t H = pass.H;
    const std::int64_t F = pass.F;
    std::vector<float>& f0 = pass.f0;
    std::vector<float>& aper = pass.aper;
    f0.assign(pass.frames, 0.0f);
    aper.assign(pass.frames, 0.0f);

    std::uint32_t D = static_cast<std::uint32_t>(std::max<long long>(0, std::llround(fs / 12000.0)));
    if (D < 2)
        D = 1;
    std::vector<float> xd;
    decimateBlackman(x, static_cast<std::int64_t>(n), D, xd, pass.pool, pass.stop);
    if (pass.stopped())
        return false;
    const double fd = fs / D;
    const int W = static_cast<int>(0.035 * fd);
    int minLag = static_cast<int>(fd / 1100.0);
    if (minLag < 3)
        minLag = 2;
    const int maxLag = static_cast<int>(fd / 55.0);
    // Each frame's pitch reads the decimated signal alone, so runs of frames go to the
    // pool's threads with a scratch each; each run looks at the flag first.
    constexpr std::int64_t kRun = 32;
    static_assert(kRun <= AnalysisPass::kFramesBetweenLooks);
    const std::int64_t runs = (F + kRun - 1) / kRun;
    std::atomic<bool> stopped{false};
    runPieces(pass.pool, static_cast<std::size_t>(runs), [&](std::size_t r) {
        const std::int64_t first = static_cast<std::int64_t>(r) * kRun;
        if (pass.stopped()) {
            stopped.store(true, std::memory_order_relaxed);
            return;
        }
        std::vector<float> scratch(static_cast<std::size_t>(std::max(maxLag, 0)) + 1);
        for (std::int64_t k = first; k < std::min(F, first + kRun); ++k) {
            const std::int64_t ws = (k * H + H) / static_cast<std::int64_t>(D) - W / 2;
            yinPitch(xd, ws, W, minLag, maxLag, fd, scratch, f0[static_cast<std::size_t>(k)],
                     aper[static_cast<std::size_t>(k)]);
        }
    });
    return !stopped.load(std::memory_order_relaxed);
}

// The frames' K-weighted loudness and plain level, and the block sums of the vocal
// spread, from one K-weighting of the take.
bool loudnessStage(AnalysisPass& pass)
{
    FrameLoudness measured;
    if (!measured.measure(pass.x, pass.n, pass.fs, pass.L, pass.H, pass.pool, pass.stop))
        return false;
    pass.loud = std::move(measured.loud);
    pass.level = std::move(measured.level);
    pass.blockSums = std::move(measured.blockSums);
    return true;
}

// Pitch and the K-weighted levels read nothing but the take: with threads they run
// side by side, the pitch's frames shared among the threads the levels leave free.
bool pitchAndLoudnessStage(AnalysisPass& pass)
{
    if (pass.pool == nullptr || pass.pool->threads() < 2)
        return pitchStage(pass) && loudnessStage(pass);
    bool finished[2] = {false, false};
    pass.pool->run(2, [&](std::size_t piece) { finished[piece] = piece == 0 ? loudnessStage(pass) : pitchStage(pass); });
    return finished[0] && finished[1];
}

// Gates and statistics of the frames.
bool gateStage(AnalysisPass& pass)
{
    const std::size_t frames = pass.frames;
    const std::vector<float>& loud = pass.loud;
    const std::vector<float>& level = pass.level;
    const std::vector<float>& f0 = pass.f0;
    const std::vector<float>& aper = pass.aper;
    float& gate = pass.gate;
    float& q8 = pass.q8;
    float& floorRef = pass.floorRef;

    std::vector<float> tmp(loud);
    const float p98 = percentile(tmp, 98.0f);
    gate = std::max(-70.0f, p98 - 45.0f);
    pass.sibilantLoudness = p98 - 40.0f;
    tmp.clear();
    for (std::size_t k = 0; k < frames; ++k)
        if (loud[k] > gate && aper[k] < 0.25f && f0[k] > 55.0f && f0[k] < 1100.0f)
            tmp.push_back(f0[k]);
    pass.f0Median = tmp.empty() ? 150.0f : percentile(tmp, 50.0f);
    auto levelPercentile = [&level](float p) {
        std::vector<float> v(level);
        return percentile(v, p);
    };
    q8 = levelPercentile(8.0f);
    std::int64_t belowGate = 0;
    for (float l : loud)
        if (l <= gate)
            ++belowGate;
    floorRef = -1000.0f;
    if (belowGate < 5) {
        // A take that never pauses: its quietest frames stand for the floor when they
        // are steady enough and well below the voice.
        const float p98Level = levelPercentile(98.0f);
        const float p3 = levelPercentile(3.0f);
        if (q8 - levelPercentile(2.0f) <= 1.5f || q8 <= p98Level - 25.0f)
            floorRef = q8;
        else if (p3 - levelPercentile(1.0f) <= 2.5f && p3 <= p98Level - 20.0f)
            floorRef = p3;
    }
    return true;
}

// The semitone grid of the curves and the sums the frames add to.
bool gridStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const double fs = pass.fs;
    const std::int32_t L = pass.L;
    {
        const double top = std::min(0.46 * fs, 20000.0);
        const double step = std::pow(2.0, 1.0 / 12.0);
        for (double g = 50.0; g <= top; g *= step)
            A.gridHz.push_back(static_cast<float>(g));
    }
    const std::size_t grid = pass.grid = A.gridHz.size();
    const std::size_t bins = pass.bins = static_cast<std::size_t>(L / 2 + 1);
    pass.b = fs / L;
    for (std::vector<double>* sum :
         {&pass.voicedSum, &pass.lowSum, &pass.highSum, &pass.sibSum, &pass.silSum, &pass.quietSum})
        sum->assign(bins, 0.0);
    pass.harmonicSums.assign(grid, 0.0);
    pass.harmonicCounts.assign(grid, 0);
    pass.bandPower.assign(pass.frames * kSibilanceBands, 0.0);
    return true;
}

// A frame's spectrum and the measures of it alone: its high share, its flatness and
// its sibilance band powers. Reads the take and writes only the frame's own slots, so
// that frames may be measured side by side.
class FrameMeasure {
public:
    explicit FrameMeasure(AnalysisPass& pass)
        : x(pass.x), L(pass.L), H(pass.H), window(static_cast<std::size_t>(L)), flatness(pass.flatness),
          bandPower(pass.bandPower)
    {
        const double fs = pass.fs;
        const BinOf binOf{pass.b};
        for (std::int32_t i = 0; i < L; ++i)
            window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / L);
        topBin = std::min<std::int64_t>(binOf(std::min(0.475 * fs, 12000.0)), L / 2);
        bin4500 = binOf(4500.0);
        bin80 = binOf(80.0);
        flatLo = binOf(300.0);
        flatHi = std::min<std::int64_t>(binOf(std::min(0.475 * fs, 8000.0)), L / 2);
        flatCount = static_cast<double>(std::max<std::int64_t>(1, flatHi - flatLo + 1));
        for (int j = 0; j < kSibilanceBands; ++j) {
            const double upper = 2800.0 * std::pow(2.0, (j + 1) / 6.0);
            if (upper > 0.475 * fs)
                break;
            bandLo[j] = binOf(2800.0 * std::pow(2.0, j / 6.0));
            bandHi[j] = std::min<std::int64_t>(binOf(upper), static_cast<std::int64_t>(pass.bins));
            bandsInUse = j + 1;
        }
        flatness.assign(pass.frames, 0.0f);
    }

    // The power spectrum of frame k into P (in is the transform's work buffer); returns
    // the frame's high share.
    double operator()(std::int64_t k, RealFft& fft, double* in, double* P) const
    {
        const std::size_t u = static_cast<std::size_t>(k);
        const float* frame = x + k * H;
        for (std::int32_t i = 0; i < L; ++i)
            in[i] = window[static_cast<std::size_t>(i)] * frame[i];
        fft.powerSpectrum(in, P);

        double high = 0.0, wide = 0.0;
        for (std::int64_t j = bin4500; j <= topBin; ++j)
            high += P[j];
        for (std::int64_t j = bin80; j <= topBin; ++j)
            wide += P[j];

        double logSum = 0.0, linSum = 0.0;
        for (std::int64_t j = flatLo; j <= flatHi; ++j) {
            logSum += std::log(P[j] + 1e-24);
            linSum += P[j];
        }
        flatness[u] = static_cast<float>(std::exp(logSum / flatCount) / (linSum / flatCount + 1e-24));

        for (int j = 0; j < bandsInUse; ++j) {
            double s = 0.0;
            for (std::int64_t i = bandLo[j]; i < bandHi[j]; ++i)
                s += P[i];
            bandPower[u * kSibilanceBands + static_cast<std::size_t>(j)] = s;
        }
        return high / (wide + 1e-24);
    }

private:
    const float* const x;
    const std::int32_t L, H;
    std::vector<double> window;
    std::int64_t topBin = 0, bin4500 = 0, bin80 = 0, flatLo = 0, flatHi = 0;
    double flatCount = 1.0;
    std::int64_t bandLo[kSibilanceBands] = {}, bandHi[kSibilanceBands] = {};
    int bandsInUse = 0;
    std::vector<float>& flatness;
    std::vector<double>& bandPower;
};

// A frame's own class, read from its pitch, its neighbours' pitch, its loudness and its
// high share.
std::uint8_t classifyFrame(const AnalysisPass& pass, std::int64_t k, double hShare)
{
    const std::size_t u = static_cast<std::size_t>(k);
    const std::vector<float>& loud = pass.loud;
    const std::vector<float>& level = pass.level;
    const std::vector<float>& f0 = pass.f0;
    const bool periodic = pass.aper[u] < 0.25f;
    bool humLike = false;
    if (periodic) {
        const float p = f0[u];
        if (p < 70.0f || p >= 1100.0f)
            humLike = true;
        else if (p < 400.0f && nearMainsHarmonic(p) && k > 0 && k + 1 < pass.F) {
            auto steady = [p](float q) { return q > 0.0f && std::abs(q - p) <= 0.003f * p; };
            humLike = steady(f0[u - 1]) && steady(f0[u + 1]);
        }
    }
    std::uint8_t own = kSilence;
    const bool sibilantLike = loud[u] > pass.sibilantLoudness && hShare > 0.3;
    if (periodic) {
        if (loud[u] > pass.gate && !(humLike && level[u] <= pass.floorRef + 2.0f)) {
            if (f0[u] > 55.0f && f0[u] < 1100.0f && hShare < 0.35)
                own = kVoiced;
            else
                own = sibilantLike ? kSibilant : kOtherVoice;
        }
    } else if (loud[u] > pass.gate && level[u] > pass.floorRef + 2.0f) {
        own = sibilantLike ? kSibilant : kOtherVoice;
    }
    return own;
}

// The class a frame's spectrum is summed under: the given class when there are
// given classes, else its own.
std::uint8_t summedClass(const AnalysisPass& pass, std::int64_t k, std::uint8_t own)
{
    return pass.useGiven ? (*pass.given)[static_cast<std::size_t>(k)] : own;
}

// The class sums the frames add to, frame after frame in order, so that every sum adds
// as it always has. Steady vowels (voiced with voiced neighbours and a clean pitch) are
// summed as they are confirmed, one frame late, so only the previous frame's spectrum
// is held.
class ClassSums {
public:
    explicit ClassSums(AnalysisPass& pass) : pass(pass), previous(pass.bins)
    {
        pass.steadySum.assign(pass.bins, 0.0);
        pass.A.frameClasses.assign(pass.frames, kSilence);
    }

    // Adds frame k, of class own, whose power spectrum is P, to its sums; when it is
    // summed as voiced, its harmonic terms (harmonicTerms) over the span go with it.
    void add(std::int64_t k, const double* P, std::uint8_t own, HarmonicSpan span, const double* terms)
    {
        AnalysisPass& p = pass;
        TakeAnalysis& A = p.A;
        const std::size_t bins = p.bins;
        const std::size_t u = static_cast<std::size_t>(k);
        A.frameClasses[u] = own;
        if (own == kVoiced) {
            p.voicedLoudness.push_back(p.loud[u]);
            p.voicedLevel.push_back(p.level[u]);
        }

        const std::uint8_t c = summedClass(p, k, own);
        // Frame k - 1 is a steady vowel when it and both neighbours are voiced.
        if (previousSaved && k >= 2 && classTwoBefore == kVoiced && classBefore == kVoiced && c == kVoiced) {
            addTo(p.steadySum, previous.data());
            ++p.nSteady;
        }
        previousSaved = false;
        if (c == kVoiced) {
            addTo(p.voicedSum, P);
            ++p.nV;
            if (p.aper[u] < 0.2f) {
                std::copy(P, P + bins, previous.begin());
                previousSaved = true;
            }
            for (std::size_t i = span.first; i < span.last; ++i) {
                p.harmonicSums[i] += terms[i];
                p.harmonicCounts[i] += 1;
            }
            if (p.f0[u] < p.f0Median) {
                addTo(p.lowSum, P);
                ++p.nLow;
            } else {
                addTo(p.highSum, P);
                ++p.nHigh;
            }
        } else if (c == kSibilant) {
            addTo(p.sibSum, P);
            ++p.nSib;
        } else if (own == kSilence) {
            addTo(p.silSum, P);
            ++p.nSil;
            p.silenceLevels.push_back(p.level[u]);
        }
        if (p.level[u] <= p.q8) {
            addTo(p.quietSum, P);
            ++p.nQuiet;
        }
        classTwoBefore = classBefore;
        classBefore = c;
    }

private:
    AnalysisPass& pass;
    std::vector<double> previous;
    bool previousSaved = false;
    std::uint8_t classBefore = kSilence, classTwoBefore = kSilence; // accumulation classes
};

// Each frame's spectrum: its class, and its share of the class sums.
bool frameStage(AnalysisPass& pass)
{
    const std::int32_t L = pass.L;
    const std::int64_t F = pass.F;
    const std::size_t bins = pass.bins;
    const std::size_t grid = pass.grid;
    const double harmonicTop = std::min(0.45 * pass.fs, 4500.0);
    const FrameMeasure measureFrame(pass);
    ClassSums sums(pass);

    // With threads the frames go in chunks: the spectra of a chunk are formed side by
    // side in runs, each run with its own transform, and held while the chunk is added
    // in order as the next chunk's spectra are formed; two chunks of spectra are all
    // that is held. Alone, a frame is added as soon as its spectrum is formed, which
    // keeps the spectrum in the cache. A frame's class and harmonic terms read nothing
    // but the frame and the measures before this stage, so they are found beside its
    // spectrum, and the adding in order is left with the additions alone.
    const bool together = pass.pool != nullptr && pass.pool->threads() > 1;
    const std::int64_t chunkFrames = together ? AnalysisPass::kFramesBetweenLooks : 1;
    const std::int64_t runFrames = together ? 4 : 1;
    struct Run {
        explicit Run(std::int32_t length) : fft(length), in(static_cast<std::size_t>(length)) {}
        RealFft fft;
        std::vector<double> in;
        std::vector<double> harmonicWork;
    };
    // A transform's plan takes longer to make than a chunk's frames take to measure on
    // it: rather than one made in turn for each run of a chunk before the first is
    // measured, one is made for each thread that takes a run, on that thread, when it
    // first takes one, and runs borrow them. A thread measures one run at a time, so
    // the pool's threads never want more; a run that found none free would make its
    // own.
    struct Lender {
        std::atomic<bool> lent{false};
        std::optional<Run> run;
    };
    const std::size_t lenders = together ? static_cast<std::size_t>(pass.pool->threads()) : 1;
    const std::unique_ptr<Lender[]> lender(new Lender[lenders]);
    const auto measureRun = [&](auto&& measure) {
        for (std::size_t i = 0; i < lenders; ++i) {
            bool free = false;
            if (lender[i].lent.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                if (!lender[i].run)
                    lender[i].run.emplace(L);
                measure(*lender[i].run);
                lender[i].lent.store(false, std::memory_order_release);
                return;
            }
        }
        Run own(L);
        measure(own);
    };
    struct Spectra {
        std::vector<double> power, terms;
        std::vector<std::uint8_t> own;
        std::vector<HarmonicSpan> span;
    } spectra[2];
    for (Spectra& sp : spectra) {
        reserveMapped(sp.power, static_cast<std::size_t>(chunkFrames) * bins, pass.pool);
        sp.power.resize(static_cast<std::size_t>(chunkFrames) * bins);
        sp.terms.resize(static_cast<std::size_t>(chunkFrames) * grid);
        sp.own.resize(static_cast<std::size_t>(chunkFrames));
        sp.span.resize(static_cast<std::size_t>(chunkFrames));
    }
    // Frame first + j of a chunk on a run: its spectrum, class and harmonic terms.
    const auto measureOne = [&](Run& run, Spectra& sp, std::int64_t first, std::int64_t j) {
        const std::int64_t k = first + j;
        const auto at = static_cast<std::size_t>(j);
        double* const P = sp.power.data() + j * bins;
        const std::uint8_t own = classifyFrame(pass, k, measureFrame(k, run.fft, run.in.data(), P));
        sp.own[at] = own;
        sp.span[at] = summedClass(pass, k, own) == kVoiced
                          ? harmonicTerms(P, static_cast<int>(bins), pass.b, pass.f0[static_cast<std::size_t>(k)],
                                          harmonicTop, pass.A.gridHz, grid, run.harmonicWork,
                                          sp.terms.data() + at * grid)
                          : HarmonicSpan{};
    };
    const std::int64_t chunks = (F + chunkFrames - 1) / chunkFrames;
    return runStages(
        pass.pool, 2, static_cast<std::size_t>(chunks),
        [&](std::size_t stage, std::size_t chunk) {
            Spectra& sp = spectra[chunk % 2];
            const std::int64_t first = static_cast<std::int64_t>(chunk) * chunkFrames;
            const std::int64_t count = std::min(chunkFrames, F - first);
            if (stage == 0) {
                runPieces(pass.pool, static_cast<std::size_t>((count + runFrames - 1) / runFrames), [&](std::size_t r) {
                    const std::int64_t from = static_cast<std::int64_t>(r) * runFrames;
                    measureRun([&](Run& run) {
                        for (std::int64_t j = from; j < std::min(count, from + runFrames); ++j)
                            measureOne(run, sp, first, j);
                    });
                });
                return;
            }
            for (std::int64_t j = 0; j < count; ++j) {
                const auto at = static_cast<std::size_t>(j);
                sums.add(first + j, sp.power.data() + j * bins, sp.own[at], sp.span[at], sp.terms.data() + at * grid);
            }
        },
        [&pass] { return pass.stopped(); });
}

// The time of voice; with too few voiced frames the analysis ends here.
bool voiceTimeStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    std::int64_t voiceFrames = 0;
    for (std::uint8_t c : A.frameClasses)
        if (c != kSilence)
            ++voiceFrames;
    A.voiceSeconds = static_cast<float>(static_cast<double>(voiceFrames) * pass.H / pass.fs);
    A.voicedSeconds = static_cast<float>(static_cast<double>(pass.nV) * pass.H / pass.fs);
    return pass.nV > 19;
}

// The voice's levels and pitch, and the noise level.
bool levelStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const std::size_t frames = pass.frames;
    const std::vector<float>& f0 = pass.f0;
    std::vector<float>& voicedLoudness = pass.voicedLoudness;
    std::vector<float>& voicedLevel = pass.voicedLevel;
    std::vector<float>& silenceLevels = pass.silenceLevels;

    // Given classes can count voiced frames where the analyser found none; the levels
    // then keep their defaults, which is what the callers read as "not measured".
    if (!voicedLoudness.empty())
        A.voiceLoudness = percentile(voicedLoudness, 50.0f);
    if (!voicedLevel.empty())
        A.voiceLevel = percentile(voicedLevel, 50.0f);
    A.f0Median = pass.f0Median;
    {
        std::vector<float> pitches;
        for (std::size_t k = 0; k < frames; ++k)
            if (A.frameClasses[k] == kVoiced)
                pitches.push_back(f0[k]);
        if (!pitches.empty()) {
            A.f0P5 = percentile(pitches, 5.0f);
            A.f0P10 = percentile(pitches, 10.0f);
            A.f0P90 = percentile(pitches, 90.0f);
        }
    }
    const float q8 = pass.q8;
    A.noiseLevel = silenceLevels.size() >= 5 ? percentile(silenceLevels, 50.0f) : std::min(A.voiceLevel - 30.0f, q8);
    return true;
}

// Breaths: noisy, quiet other-voice frames, not the tails and onsets of vowels.
bool breathStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const std::size_t frames = pass.frames;
    const std::vector<float>& level = pass.level;
    const std::vector<float>& flatness = pass.flatness;

    std::vector<std::uint8_t>& cls = A.frameClasses;
    for (std::size_t k = 0; k < frames; ++k)
        if (cls[k] == kOtherVoice && flatness[k] > 0.2f && level[k] < A.voiceLevel - 9.0f)
            cls[k] = kBreath;
    std::vector<float> breathLevels;
    for (std::size_t k = 0; k < frames;) {
        if (cls[k] != kBreath) {
            ++k;
            continue;
        }
        std::size_t e = k;
        while (e + 1 < frames && cls[e + 1] == kBreath)
            ++e;
        const std::size_t runLength = e - k + 1;
        const bool afterVowel = k > 0 && cls[k - 1] == kVoiced;
        const bool beforeVowel = e + 1 < frames && cls[e + 1] == kVoiced;
        if ((runLength < 4 && afterVowel) || (runLength < 2 && beforeVowel)) {
            for (std::size_t i = k; i <= e; ++i)
                cls[i] = kOtherVoice;
        } else {
            for (std::size_t i = k; i <= e; ++i)
                breathLevels.push_back(level[i]);
        }
        k = e + 1;
    }
    if (breathLevels.size() >= 3) {
        A.breathLevel = percentile(breathLevels, 50.0f);
        A.breathLevelP80 = percentile(breathLevels, 80.0f);
    } else {
        A.breathLevel = A.breathLevelP80 = A.voiceLevel - 30.0f;
    }
    A.breathFrames.assign(frames, 0);
    for (std::size_t k = 0; k < frames;) {
        if (cls[k] != kBreath) {
            ++k;
            continue;
        }
        std::size_t e = k;
        for (;;) {
            if (e + 1 < frames && cls[e + 1] == kBreath)
                e += 1;
            else if (e + 2 < frames && cls[e + 1] != kVoiced && cls[e + 2] == kBreath)
                e += 2; // one frame of something else inside a breath
            else
                break;
        }
        const std::size_t size = e - k + 1;
        float lowest = 1e30f, highest = -1e30f;
        for (std::size_t i = k; i <= e; ++i)
            if (cls[i] == kBreath) {
                lowest = std::min(lowest, level[i]);
                highest = std::max(highest, level[i]);
            }
        if (size >= 2 && size <= 20 && highest - lowest >= 5.0f) {
            ++A.breathEvents;
            for (std::size_t i = k; i <= e; ++i)
                if (cls[i] == kBreath)
                    A.breathFrames[i] = 1;
        }
        k = e + 1;
    }
    return true;
}

// Long-term spectra, and their curves on the grid, 0 dB at 1 kHz.
bool spectraStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const std::size_t grid = pass.grid, bins = pass.bins;
    const double b = pass.b;
    const std::int64_t nV = pass.nV, nSil = pass.nSil, nQuiet = pass.nQuiet, nSteady = pass.nSteady;
    std::vector<double>& voicedSum = pass.voicedSum;
    std::vector<double>& silSum = pass.silSum;
    std::vector<double>& quietSum = pass.quietSum;
    std::vector<double>& steadySum = pass.steadySum;
    bool& steadyUsed = pass.steadyUsed;

    divide(voicedSum, nV);
    divide(pass.lowSum, pass.nLow);
    divide(pass.highSum, pass.nHigh);
    divide(pass.sibSum, pass.nSib);
    divide(silSum, nSil);
    divide(quietSum, nQuiet);
    if (nSil <= 4) {
        if (nQuiet > 0)
            silSum = quietSum;
        else
            for (std::size_t i = 0; i < bins; ++i)
                silSum[i] = voicedSum[i] * 0.00003;
    }
    steadyUsed = nSteady >= 20 && nSteady >= static_cast<std::int64_t>(0.3 * static_cast<double>(nV));
    if (steadyUsed)
        divide(steadySum, nSteady);
    const std::vector<double>& voiceSpectrum = steadyUsed ? steadySum : voicedSum;

    if (std::getenv("SK_AN_DEBUG") != nullptr)
        std::fprintf(stderr,
                     "    analyzer: %d frames, %d voiced (%s), %d vowels for the tone (%s); %d silent, floorRef %.1f, "
                     "quiet(p8) %.1f, noise %.1f, voice %.1f dB RMS\n",
                     static_cast<int>(pass.F), static_cast<int>(nV),
                     pass.given != nullptr ? "given classes" : "own classes",
                     static_cast<int>(nSteady), steadyUsed ? "used" : "too few: all voiced frames used",
                     static_cast<int>(nSil), static_cast<double>(pass.floorRef), static_cast<double>(pass.q8),
                     static_cast<double>(A.noiseLevel), static_cast<double>(A.voiceLevel));

    A.spectrumDb = bandCurveDb(voiceSpectrum, b, A.gridHz);
    A.noiseDb = bandCurveDb(silSum, b, A.gridHz);
    const float reference = curveAt(A.gridHz, A.spectrumDb, 1000.0f);
    for (float& v : A.spectrumDb)
        v -= reference;
    for (float& v : A.noiseDb)
        v -= reference;
    A.buildToneCurve(pass.harmonicSums, pass.harmonicCounts, static_cast<int>(nV));

    A.topHz = 2000.0f;
    for (std::size_t i = 0; i < grid; ++i)
        if (A.gridHz[i] >= 2000.0f && A.spectrumDb[i] > -50.0f && A.spectrumDb[i] - A.noiseDb[i] > 10.0f)
            A.topHz = A.gridHz[i];
    return true;
}

// Sibilance: where the sibilants stand above the voice, and each frame's energy there.
bool sibilanceStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const double fs = pass.fs;
    const std::size_t frames = pass.frames, bins = pass.bins;
    const BinOf binOf{pass.b};
    const std::int64_t nSib = pass.nSib;
    const std::vector<double>& sibSum = pass.sibSum;
    const std::vector<double>& voicedSum = pass.voicedSum;
    const std::vector<double>& bandPower = pass.bandPower;

    A.sibilantFrames = static_cast<std::int32_t>(nSib);
    if (nSib < 3) {
        A.sibilanceHz = static_cast<float>(std::min(0.4 * fs, 6500.0));
    } else {
        const double fmax = std::min(0.45 * fs, 11000.0);
        if (fmax < 3500.0) {
            A.sibilanceHz = 6500.0f;
        } else {
            const auto lastBin = static_cast<std::int64_t>(bins) - 1;
            double bestRatio = -1.0, peak = 3500.0, sumE = 0.0, sumELog = 0.0;
            for (int m = 0;; ++m) {
                const double f = 3500.0 * std::pow(2.0, m / 12.0);
                if (f > fmax)
                    break;
                const std::int64_t lo = binOf(f * std::pow(2.0, -1.0 / 12.0));
                const std::int64_t hi = std::min(lastBin, binOf(f * std::pow(2.0, 1.0 / 12.0)));
                double s = 0.0, v = 0.0;
                for (std::int64_t j = lo; j <= hi; ++j) {
                    s += sibSum[static_cast<std::size_t>(j)];
                    v += voicedSum[static_cast<std::size_t>(j)];
                }
                v *= 2.0;
                if (s / f > bestRatio) {
                    bestRatio = s / f;
                    peak = f;
                }
                const double e = std::max(s - v, 0.0);
                sumE += e;
                sumELog += e * std::log2(f);
            }
            A.sibilanceHz = sumE > 0.0 ? static_cast<float>(std::clamp(std::pow(2.0, sumELog / sumE), 3500.0, 10000.0))
                                       : static_cast<float>(peak);
        }
    }

    A.sibilanceEnergy.assign(frames, 0.0f);
    {
        const double s = A.sibilanceHz;
        double overlap[kSibilanceBands];
        for (int j = 0; j < kSibilanceBands; ++j) {
            const double lo = 2800.0 * std::pow(2.0, j / 6.0), hi = 2800.0 * std::pow(2.0, (j + 1) / 6.0);
            overlap[j] = std::max(0.0, std::min(hi, 1.35 * s) - std::max(lo, s / 1.35)) / (hi - lo);
        }
        for (std::size_t k = 0; k < frames; ++k) {
            double e = 0.0;
            for (int j = 0; j < kSibilanceBands; ++j)
                e += bandPower[k * kSibilanceBands + static_cast<std::size_t>(j)] * overlap[j];
            A.sibilanceEnergy[k] = static_cast<float>(e);
        }
    }
    A.sibilanceExcessDb = sibilanceExcessDb(A.frameClasses, A.sibilanceEnergy);
    return true;
}

// Resonances of the voiced spectra.
bool resonanceStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    findResonances(pass.voicedSum, pass.lowSum, pass.highSum, static_cast<int>(pass.nLow),
                   static_cast<int>(pass.nHigh), pass.b, std::min(static_cast<double>(A.topHz), 9000.0), A.resonances);
    return true;
}

// Crest factor and vocal spread, judged on the given classes when there are any.
bool dynamicsStage(AnalysisPass& pass)
{
    TakeAnalysis& A = pass.A;
    const float* const x = pass.x;
    const std::uint64_t n = pass.n;
    const double fs = pass.fs;
    if (pass.useGiven) {
        TakeAnalysis judged;
        judged.frameLength = A.frameLength;
        judged.hop = A.hop;
        judged.frameClasses = *pass.given;
        A.crestDb = crestFactorDb(x, static_cast<std::int64_t>(n), fs, judged, pass.pool);
        A.spreadDb = vocalSpread(pass.blockSums, fs, judged);
    } else {
        A.crestDb = crestFactorDb(x, static_cast<std::int64_t>(n), fs, A, pass.pool);
        A.spreadDb = vocalSpread(pass.blockSums, fs, A);
    }
    return true;
}

// The stages in order.
using AnalysisStage = bool (*)(AnalysisPass&);
constexpr AnalysisStage kAnalysisStages[] = {
    layoutStage, pitchAndLoudnessStage, gateStage,      gridStage,      frameStage,    voiceTimeStage,
    levelStage,  breathStage,           spectraStage,   sibilanceStage, resonanceStage, dynamicsStage,
};

} // namespace

TakeAnalysis analyseTake(const float* x, std::uint64_t n, double fs, const std::vector<std::uint8_t>* given,
                         const std::atomic<bool>* stop, WorkPool* pool)
{
    TakeAnalysis A;
    AnalysisPass pass(x, n, fs, given, A, stop, pool);
    for (const AnalysisStage stage : kAnalysisStages) {
        if (pass.stopped()) {
            A = TakeAnalysis{};
            return A;
        }
        if (!stage(pass)) {
            if (pass.stopped())
                A = TakeAnalysis{};
            return A;
        }
    }
    A.valid = true;
    return A;
}

} // namespace sk
