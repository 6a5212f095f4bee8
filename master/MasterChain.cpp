/*
 * Sets up and runs the mastering chain on stereo buffers. prepare fixes everything that depends on
 * the sample rate: crossover and side high-pass coefficients, compressor glide coefficients, the
 * limiter look-ahead and the ramp speed. It then clears all state. configure maps sanitised
 * settings onto stage targets. process and the stage entry points cut a buffer into blocks of at
 * most kMaxBlock frames and hand each one to stageBlock, which runs one of four stages. The ramps,
 * filters and envelopes carry state from block to block, so blocks must reach each stage in order.
 * Each block moves a ramp once and interpolates across it.
 */
#include "master/MasterChain.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/ProcessingUnit.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

// Compile-time check that MasterChain meets the ProcessingUnit concept, so an interface change
// that breaks the concept fails the build here.
static_assert(ProcessingUnit<MasterChain>);

namespace {

// 1/√2, the Butterworth Q. Two cascaded Butterworth sections at the same frequency give the
// fourth-order Linkwitz-Riley slope used by the crossovers and the side high-pass.
constexpr double kButterworthQ = 0.7071067812;

// dB to linear amplitude, 10^(dB/20). For example, -6 dB gives about 0.501 and 0 dB gives exactly
// 1.
inline float fromDb(float db) noexcept { return std::pow(10.0f, db * 0.05f); }

// Moves a ramp toward its target by at most step x frames.
inline void advance(MasterChain::Ramp& ramp, int frames) noexcept
{
    // At 48 kHz the step is 25/48000 ≈ 0.00052 per frame, so a 256-frame block may move a ramp by
    // at most ≈ 0.133. A gain going from 1 to 2 therefore needs about 8 blocks (40 ms).
    const float limit = ramp.step * static_cast<float>(frames);
    ramp.current += std::clamp(ramp.target - ramp.current, -limit, limit);
}

// Hands a long buffer to `work` in blocks of at most `block` frames, with each block's
// offset: the chain's ramps and stages are made for blocks of that size.
template <class Work>
void inBlocks(const StereoBuffer& buffer, int frames, int block, Work&& work) noexcept
{
    // The last block may be shorter: 600 frames in blocks of 256 go as 256, 256 and 88 at offsets
    // 0, 256 and 512. Zero or negative frames call work not at all.
    for (int start = 0; start < frames; start += block) {
        StereoBuffer part;
        part.channels[0] = buffer.channels[0] + start;
        part.channels[1] = buffer.channels[1] + start;
        work(part, std::min(block, frames - start), start);
    }
}

} // namespace

void MasterChain::Crossover::design(double rate, double frequency) noexcept
{
    BiquadCoeffs lp;
    BiquadCoeffs hp;
    // Both paths use the same frequency and Q. With each path cascaded twice, the low and high
    // outputs are LR4 and sum to a flat magnitude.
    designBiquad(lp, kBiquadLowPass, rate, frequency, kButterworthQ, 0.0);
    designBiquad(hp, kBiquadHighPass, rate, frequency, kButterworthQ, 0.0);
    // Every channel and cascade section shares one coefficient set. Filter memories are left
    // alone, so a redesign mid-stream keeps each section's history.
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s) {
            low[c][s].coeffs = lp;
            high[c][s].coeffs = hp;
        }
}

void MasterChain::Crossover::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 2; ++s) {
            low[c][s].reset();
            high[c][s].reset();
        }
}

// Must run before configure and process: it sets the rate used by every later coefficient
// calculation and ends by clearing all state.
void MasterChain::prepare(double sampleRate)
{
    rate = sampleRate;
    eq.prepare(sampleRate, 2);
    // Defaults held between 5 Hz and 45% of the rate. At 48 kHz they stay at 120 Hz and 3000 Hz;
    // at 4 kHz the upper split drops to 1800 Hz.
    crossLowHz = static_cast<float>(std::max(5.0, std::min(120.0, 0.45 * sampleRate)));
    crossHighHz = static_cast<float>(std::max(5.0, std::min(3000.0, 0.45 * sampleRate)));
    lowSplit_.design(sampleRate, crossLowHz);
    highSplit_.design(sampleRate, crossHighHz);
    for (CompressorStage& stage : compressor) {
        stage.sampleRate = sampleRate;
        stage.channels = 2;
        stage.powerMode = 1;
        // Per-sample coefficients of the form 1 − e^(−c/rate): 200 gives a 5 ms time constant (≈
        // 0.00416 at 48 kHz), and 1066.67 gives about 0.94 ms for the mix glide.
        stage.powerCoef = static_cast<float>(1.0 - std::exp(-200.0 / sampleRate));
        stage.mixGlide = static_cast<float>(1.0 - std::exp(-1066.67 / sampleRate));
    }
    BiquadCoeffs side;
    // Default side high-pass at 100 Hz, kept just under Nyquist for very low rates.
    designBiquad(side, kBiquadHighPass, sampleRate, std::min(100.0, 0.4995 * sampleRate), kButterworthQ, 0.0);
    sideHighPass_[0].coeffs = side;
    sideHighPass_[1].coeffs = side;
    // Zero marks low mono as off. The next configure that turns it on will then redesign the side
    // filter and clear its memory.
    lowMonoHz = 0.0f;
    saturator.prepare(sampleRate, 2);
    // The saturator is forced to the tape curve. The stored drive is re-applied after a curve
    // change, the same way configure does it.
    if (saturator.curveType != kSaturationTape) {
        saturator.curveType = kSaturationTape;
        saturator.setDrive(saturator.driveSetting);
    }
    // Look-ahead of 3 ms, rounded, and never under 8 frames: 144 frames at 48 kHz, and 8 at 2 kHz,
    // where 3 ms would be 6.
    limiter.prepare(sampleRate, std::max(8, static_cast<int>(std::lround(0.003 * sampleRate))));
    // Every ramp moves 25 units per second, so a full unit of gain, width or low-mono amount takes
    // 40 ms.
    const float step = static_cast<float>(25.0 / sampleRate);
    // Ramps start at unity gain, unchanged width and low mono off. configure sets their targets.
    inputGain = {1.0f, 1.0f, step};
    outputGain = {1.0f, 1.0f, step};
    width = {1.0f, 1.0f, step};
    lowMono = {0.0f, 0.0f, step};
    reset();
}

// Ramps and coefficients are left as they are, so a reset mid-glide keeps gliding from the current
// value.
void MasterChain::reset() noexcept
{
    eq.reset();
    lowSplit_.reset();
    highSplit_.reset();
    // Only the compressors' power and envelope memories are cleared. Their coefficients and
    // settings stay.
    for (CompressorStage& stage : compressor) {
        stage.power = 0.0f;
        stage.released = stage.smoothed = 0.0f;
        stage.slowReleased = stage.slowSmoothed = 0.0f;
        stage.reduction = 0.0f;
    }
    sideHighPass_[0].reset();
    sideHighPass_[1].reset();
    saturator.reset();
    limiter.reset();
}

void MasterChain::configure(const MasterSettings& settings, bool immediate) noexcept
{
    // Sanitises a local copy, so the caller's settings are never changed.
    MasterSettings copy = settings;
    MasterSettings::sanitize(copy.data());
    const MasterSettings& s = copy;
    const auto on = [&s](std::size_t i) { return s[i] > 0.5f; };

    // Targets are linear. Without immediate they glide at the ramp step set in prepare.
    inputGain.target = fromDb(s[field::inputTrimDb]);
    outputGain.target = fromDb(s[field::gainDb]);
    if (immediate) {
        inputGain.current = inputGain.target;
        outputGain.current = outputGain.target;
    }

    for (int i = 0; i < MasterEq::kBands; ++i) {
        const float* b = s.data() + field::bandAt(static_cast<std::size_t>(i));
        // A threshold of 29 dB or more marks a band whose threshold was never calibrated.
        const bool dynamic = on(field::deHarshOn) && b[field::band::dynDepthDb] > 0.0f && b[field::band::dynThresholdDb] < 29.0f;
        MasterEqBand band;
        band.type = static_cast<std::int32_t>(b[field::band::type]);
        band.frequency = b[field::band::freqHz];
        band.gain = b[field::band::gainDb];
        band.q = b[field::band::q];
        // A band runs only with tone on and either a dynamic part or a static gain beyond 0.01 dB,
        // so a dynamic band with 0 dB gain still runs.
        band.on = on(field::toneOn) && (dynamic || std::abs(b[field::band::gainDb]) > 0.01f) ? 1 : 0;
        band.dynDepth = dynamic ? b[field::band::dynDepthDb] : 0.0f;
        band.dynThreshold = b[field::band::dynThresholdDb];
        eq.setBand(i, band, immediate);
    }

    // Redesigns only when the wanted frequency moves more than 0.5 Hz from the stored one. The
    // design is held to 20 Hz..0.45 × rate, but the unclamped wanted value is stored: asking for
    // 10 Hz designs at 20 Hz and stores 10.
    const auto crossover = [this](float wanted, float& current, Crossover& split) {
        if (std::abs(wanted - current) > 0.5f) {
            const double f = std::min(std::max(static_cast<double>(wanted), 20.0), 0.45 * rate);
            split.design(rate, f);
            current = wanted;
        }
    };
    crossover(s[field::crossLowHz], crossLowHz, lowSplit_);
    crossover(s[field::crossHighHz], crossHighHz, highSplit_);

    for (std::size_t k = 0; k < 3; ++k) {
        CompressorStage& stage = compressor[k];
        // Attack is floored at 0.05 ms and release at 1 ms; the slow release is four times the
        // release. A 10 ms attack at 48 kHz gives exp(−1/480) ≈ 0.99792.
        const double a = std::max(0.05, static_cast<double>(s[field::attackMs + k]));
        const double r = std::max(1.0, static_cast<double>(s[field::releaseMs + k]));
        const double slow = std::max(1.0, 4.0 * static_cast<double>(s[field::releaseMs + k]));
        stage.attackCoef = static_cast<float>(std::exp(-1.0 / (a * 0.001 * rate)));
        stage.releaseCoef = static_cast<float>(std::exp(-1.0 / (r * 0.001 * rate)));
        stage.slowReleaseCoef = static_cast<float>(std::exp(-1.0 / (slow * 0.001 * rate)));
        stage.thresholdDb = s[field::thresholdDb + k];
        // Slope of the gain curve above the knee. Ratio 2 gives 0.5; a ratio of 1 or below gives
        // 0, meaning no compression.
        stage.slope = 1.0f - 1.0f / std::max(1.0f, s[field::ratio + k]);
        stage.kneeDb = 6.0f;
        stage.makeupDb = s[field::makeupDb + k];
        // Turning dynamics off only glides the mix toward 0. compressBands still splits,
        // compresses and sums every block.
        stage.mixTarget = on(field::dynamicsOn) ? 1.0f : 0.0f;
        if (immediate)
            stage.mix = stage.mixTarget;
    }

    const float monoHz = on(field::lowMonoOn) ? s[field::lowMonoHz] : 0.0f;
    // The side filter is redesigned only while low mono is on and its frequency moves more than
    // 0.5 Hz. Its memory is cleared when immediate is set or when low mono was off before.
    if (monoHz > 0.0f && std::abs(monoHz - lowMonoHz) > 0.5f) {
        BiquadCoeffs hp;
        const double f = std::min(std::max(static_cast<double>(monoHz), 5.0), 0.4995 * rate);
        designBiquad(hp, kBiquadHighPass, rate, f, kButterworthQ, 0.0);
        sideHighPass_[0].coeffs = hp;
        sideHighPass_[1].coeffs = hp;
        if (immediate || lowMonoHz == 0.0f) {
            sideHighPass_[0].reset();
            sideHighPass_[1].reset();
        }
    }
    // Stored even when off (0), so the next enabling always redesigns.
    lowMonoHz = monoHz;
    lowMono.target = monoHz > 0.0f ? 1.0f : 0.0f;
    // Width in dB scales the side signal: −2 dB gives ≈ 0.794, narrowing; +2 dB gives ≈ 1.259.
    width.target = on(field::widthOn) ? fromDb(s[field::widthDb]) : 1.0f;
    if (immediate) {
        lowMono.current = lowMono.target;
        width.current = width.target;
    }

    // The glue type is truncated, then held to 0..2.
    const std::int32_t curve = std::clamp(static_cast<std::int32_t>(s[field::glueType]), 0, 2);
    if (curve != saturator.curveType) {
        saturator.curveType = curve;
        saturator.setDrive(saturator.driveSetting);
    }
    // Drive is set after any curve change, so it applies to the new curve.
    saturator.setDrive(s[field::glueDrive]);
    saturator.mixTarget = on(field::glueOn) ? std::clamp(s[field::glueMix], 0.0f, 1.0f) : 0.0f;
    if (immediate)
        saturator.mix = saturator.mixTarget;

    // The limiter is cleared only if it was not enabled before this call. setUpLimiter always
    // enables it, so later configure calls keep its look-ahead and envelope.
    const bool wasActive = limiter.enabled > 0.5f;
    setUpLimiter(limiter, s);
    if (!wasActive)
        limiter.reset();
}

void MasterChain::setUpLimiter(TruePeakLimiter& limiter, const MasterSettings& s) noexcept
{
    const auto on = [&s](std::size_t i) { return s[i] > 0.5f; };
    // With the limiter off it still runs, with threshold and ceiling at 0 dBTP.
    const float ceilingDb = on(field::limiterOn) ? s[field::ceilingDbtp] : 0.0f;
    limiter.enabled = 1.0f;
    limiter.ramp = 1.0f;
    limiter.autoThreshold = false;
    limiter.thresholdDb = ceilingDb;
    limiter.setCeilingDb(ceilingDb);
    limiter.setReleaseMs(s[field::limiterReleaseMs]);
    limiter.autoRelease = on(field::limiterAutoRelease);
    limiter.kneeDb = s[field::limiterKneeDb];
    limiter.makeupShare = 0.0f;
    limiter.truePeak = true;
}

void MasterChain::applyGain(Ramp& ramp, const StereoBuffer& buffer, int frames) noexcept
{
    const float from = ramp.current;
    advance(ramp, frames);
    const float to = ramp.current;
    // At unity before and after, the block is left untouched.
    if (from == 1.0f && to == 1.0f)
        return;
    // Linear from `from` to `to`, with the last frame landing exactly on `to`. Going 1 → 1.133
    // over 256 frames adds ≈ 0.00052 per frame.
    const float delta = (to - from) / static_cast<float>(frames);
    for (int c = 0; c < 2; ++c) {
        float* x = buffer.channels[c];
        if (from == to) {
            for (int i = 0; i < frames; ++i)
                x[i] *= to;
        } else {
            for (int i = 0; i < frames; ++i)
                x[i] *= from + delta * static_cast<float>(i + 1);
        }
    }
}

void MasterChain::processSide(const StereoBuffer& buffer, int frames) noexcept
{
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];
    // Both ramps are read before and after advancing, so the block interpolates between the two
    // values.
    const float amountFrom = lowMono.current;
    const float widthFrom = width.current;
    advance(lowMono, frames);
    advance(width, frames);
    const float amountTo = lowMono.current;
    const float widthTo = width.current;
    if (amountFrom == 0.0f && amountTo == 0.0f && widthFrom == 1.0f && widthTo == 1.0f) {
        // Nothing to change, but the high-pass keeps its state current for a later fade-in.
        for (int i = 0; i < frames; ++i)
            (void)sideHighPass_[1].process(sideHighPass_[0].process((left[i] - right[i]) * 0.5f));
        return;
    }
    const float amountDelta = (amountTo - amountFrom) / static_cast<float>(frames);
    const float widthDelta = (widthTo - widthFrom) / static_cast<float>(frames);
    for (int i = 0; i < frames; ++i) {
        const float amount = amountFrom + amountDelta * static_cast<float>(i + 1);
        const float w = widthFrom + widthDelta * static_cast<float>(i + 1);
        const float side = (left[i] - right[i]) * 0.5f;
        const float mid = (left[i] + right[i]) * 0.5f;
        // Two high-pass sections give a fourth-order cut of the side signal below lowMonoHz.
        const float h = static_cast<float>(sideHighPass_[1].process(sideHighPass_[0].process(side)));
        // With amount 1 the side keeps only its high-passed part, so the lows become mono. With
        // amount 0 the side passes unfiltered. w then scales the result; L = mid + side and R =
        // mid − side rebuild the pair.
        const float shaped = (side + amount * (h - side)) * w;
        left[i] = mid + shaped;
        right[i] = mid - shaped;
    }
}

void MasterChain::compressBands(const StereoBuffer& buffer, int frames) noexcept
{
    // Stack buffers sized for kMaxBlock, so frames must not exceed 256; inBlocks ensures this.
    float bands[3][2][kMaxBlock];
    for (int c = 0; c < 2; ++c) {
        const float* x = buffer.channels[c];
        for (int i = 0; i < frames; ++i) {
            const double in = x[i];
            const double low = lowSplit_.low[c][1].process(lowSplit_.low[c][0].process(in));
            const double rest = lowSplit_.high[c][1].process(lowSplit_.high[c][0].process(in));
            // The upper split works on what is left above the low crossover: its low-pass gives
            // the mid band and its high-pass the high band.
            const double mid = highSplit_.low[c][1].process(highSplit_.low[c][0].process(rest));
            const double high = highSplit_.high[c][1].process(highSplit_.high[c][0].process(rest));
            bands[0][c][i] = static_cast<float>(low);
            bands[1][c][i] = static_cast<float>(mid);
            bands[2][c][i] = static_cast<float>(high);
        }
    }
    for (int k = 0; k < 3; ++k) {
        float* pair[2] = {bands[k][0], bands[k][1]};
        // Each band's stage processes both channels together.
        compressor[k].process(pair, frames);
    }
    for (int c = 0; c < 2; ++c) {
        float* x = buffer.channels[c];
        for (int i = 0; i < frames; ++i)
            x[i] = bands[0][c][i] + bands[1][c][i] + bands[2][c][i];
    }
}

void MasterChain::stageBlock(std::size_t stage, const StereoBuffer& buffer, int frames) noexcept
{
    switch (stage) {
    case 0:
        applyGain(inputGain, buffer, frames);
        eq.process(buffer, frames);
        break;
    case 1:
        compressBands(buffer, frames);
        processSide(buffer, frames);
        break;
    case 2: {
        // A local copy is handed to the saturator; the caller's buffer is not passed.
        StereoBuffer block = buffer;
        saturator.process(block, frames);
        break;
    }
    // Stage 3 and any higher index land here. With preLimiterOnly they do nothing.
    default:
        if (preLimiterOnly)
            break;
        applyGain(outputGain, buffer, frames);
        StereoBuffer block = buffer;
        limiter.process(block, frames);
        break;
    }
}

void MasterChain::processBlock(const StereoBuffer& buffer, int frames) noexcept
{
    for (std::size_t stage = 0; stage < kStages; ++stage)
        stageBlock(stage, buffer, frames);
}

void MasterChain::processStage(std::size_t stage, const StereoBuffer& buffer, int frames) noexcept
{
    // A missing channel makes the call do nothing.
    if (buffer.channels[0] == nullptr || buffer.channels[1] == nullptr)
        return;
    inBlocks(buffer, frames, kMaxBlock, [&](const StereoBuffer& part, int n, int) { stageBlock(stage, part, n); });
}

std::size_t MasterChain::stageParts(std::size_t stage) const noexcept
{
    // The saturator's channels may run in parallel only while it is settled; otherwise each stage
    // is one part.
    return stage == 2 && saturator.settled() ? 2 : 1;
}

void MasterChain::processStagePart(std::size_t stage, std::size_t part, const StereoBuffer& buffer, int frames) noexcept
{
    if (stageParts(stage) == 1) {
        processStage(stage, buffer, frames);
        return;
    }
    // Part indexes above 1 are ignored.
    if (buffer.channels[0] == nullptr || buffer.channels[1] == nullptr || part > 1)
        return;
    const int channel = static_cast<int>(part);
    saturator.processChannel(channel, buffer.channels[channel], frames);
}

float MasterChain::limiterReadingThreshold() const noexcept
{
    // 0 means readings made beforehand cannot be used: no limiter stage, true peak off, or an
    // output gain still gliding.
    if (preLimiterOnly || !limiter.truePeak || outputGain.current != outputGain.target)
        return 0.0f;
    return limiter.settledDetectionThreshold();
}

void MasterChain::processLimiterStage(const StereoBuffer& buffer, int frames, const float* detected,
                                      float threshold) noexcept
{
    if (buffer.channels[0] == nullptr || buffer.channels[1] == nullptr || preLimiterOnly)
        return;
    // The readings pointer is offset by each block's start, so every block's limiter gets its own
    // frames' readings.
    inBlocks(buffer, frames, kMaxBlock, [&](StereoBuffer& part, int n, int start) {
        applyGain(outputGain, part, n);
        limiter.process(part, n, detected + start, threshold);
    });
}

void MasterChain::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (buffer.channels[0] == nullptr || buffer.channels[1] == nullptr)
        return;
    inBlocks(buffer, frames, kMaxBlock, [&](const StereoBuffer& part, int n, int) { processBlock(part, n); });
}

} // namespace sk::master
