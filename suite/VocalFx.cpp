/*
 * Runs a tempo-synced chain of vocal effects (stutter, tape stop and start, pitch bend, auto
 * high-pass, auto low-pass, auto pan and auto fade), each gated by its own 16-step lane. process
 * cuts each block into ticks of kTickFrames frames, and a tick can span two calls. At the start of
 * each tick updateLanes builds a bar clock from position, tempo and meter, marks the lanes on at
 * the current step, and each tick function sets that effect's targets. Per sample the signal then
 * passes stutter, the history ring, tape, bend, filters, pan and fade, and the on/off ramp
 * cross-fades the result with the dry input. prepare must run before apply and process.
 */
#include "suite/VocalFx.h"

#include "dsp/FastMath.h"
#include "suite/CubicRing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sk::suite {

namespace {

constexpr double kPi = std::numbers::pi;
// Turns an effect into its index in lanes and kLaneRows, whose order follows the enum.
constexpr int index(VfxEffect e) noexcept { return static_cast<int>(e); }

// Lane order: (on row, steps row) of each effect.
constexpr int kLaneRows[kVfxEffectCount][2] = {
    {row::kStutOn, row::kStutSteps},   {row::kTapeOn, row::kTapeSteps},
    {row::kAhpOn, row::kAhpSteps},     {row::kAlpOn, row::kAlpSteps},
    {row::kPanOn, row::kPanSteps},     {row::kFadeOn, row::kFadeSteps},
    {row::kBendOn, row::kBendSteps},
};

// Note values in beats.
constexpr double kStutterBeats[] = {1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 0.0625};
constexpr double kTapeStartBeats[] = {0.0, 0.25, 0.5, 1.0, 2.0}; // 0: instant
// The shorter filter and fade rates ("1/2 bar" is a half bar, filled in per tick).
constexpr double kShortRateBeats[] = {0.0, 1.0, 0.5, 1.0 / 3.0, 0.25};

// Pan meters: numerator and denominator; 0 is the clock's own.
constexpr int kPanMeters[][2] = {{0, 0}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 8}, {7, 8}, {9, 8}, {12, 8}};

// In [0, 1) for finite x, negative values included: fraction(-0.25) is 0.75.
double fraction(double x) noexcept { return x - std::floor(x); }

// Unlike %, the result lies in [0, n) for positive n even when a is negative: floorMod(-3, 4) is
// 1. This keeps groups of 2 or 4 bars aligned before bar zero.
std::int64_t floorMod(std::int64_t a, std::int64_t n) noexcept
{
    const std::int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// A whole number from a double held in [lo, hi] before the conversion (NaN gives lo),
// so that no row value makes the conversion undefined.
std::int64_t heldWhole(double x, double lo, double hi) noexcept
{
    if (!(x >= lo))
        return static_cast<std::int64_t>(lo);
    // The cast truncates toward zero after the upper hold, so 3.7 gives 3 and 1e12 gives hi.
    return static_cast<std::int64_t>(std::min(x, hi));
}

// A step mask: the row reader's default and range, then truncation (not rounding).
std::uint32_t stepMask(const ParamValues& rows, int r) noexcept
{
    const ParamSpec& spec = kParamSpecs[static_cast<std::size_t>(r)];
    float x = rows[static_cast<std::size_t>(r)];
    if (std::isnan(x))
        x = spec.defaultValue;
    x = std::clamp(x, spec.minimum, spec.maximum);
    // Only the low 16 bits are kept, one bit per step. A value of 5.9 truncates to 5 and sets
    // steps 0 and 2.
    return static_cast<std::uint32_t>(std::trunc(x)) & 0xFFFFu;
}

} // namespace

// The clock at one tick: the values every effect's timing is read from.
struct VocalFx::Clock {
    double p = 0.0;        // position with the nudge, beats
    double bar = 4.0;      // bar length d, beats
    double e = 0.0;        // beats into the bar
    double a = 0.0;        // fraction of the bar
    std::int64_t f = 0;    // bar index
    // Counts lane cycles of half a bar, one, two or four bars, as chosen by the length row.
    // evaluateLanes builds run ids from it.
    std::int64_t laneIndex = 0;
    double x = 0.0;        // lane position, 0..1
    // The cap keeps step within 0..15 when x reaches exactly 1.
    double s = 0.0;        // 16 x, at most 15.999
    int step = 0;

    // phase is the position within the rate's period in [0, 1); number identifies the period and
    // seeds the random shape.
    struct Cycle {
        double phase;
        std::int64_t number;
    };

    // The phase and cycle number of a filter or fade rate (0-7).
    Cycle rateCycle(int rate) const noexcept
    {
        if (rate <= 2) {
            // Rates 0-2 span four, two and one bars. o is the bar's place in its group: rate 1 at
            // bar 5 gives o = 1, phase (a + 1) / 2 and cycle 2.
            const std::int64_t n = rate == 0 ? 4 : rate == 1 ? 2 : 1;
            const std::int64_t o = floorMod(f, n);
            return {(a + static_cast<double>(o)) / static_cast<double>(n), (f - o) / n};
        }
        // Rate 3 is half a bar; rates 4-7 read kShortRateBeats[1..4], which are 1, 1/2, 1/3 and
        // 1/4 beat.
        const double period = rate == 3 ? 0.5 * bar : kShortRateBeats[rate - 3];
        const double cycles = std::floor(e / period);
        // The cycle number stays distinct for each period as long as a bar holds fewer than 64 of
        // them.
        return {(e - period * cycles) / period, f * 64 + static_cast<std::int64_t>(cycles)};
    }
};

void VocalFx::prepare(double sampleRate, const ParamValues& defaults)
{
    rate = sampleRate;
    ramp.setTime(kRampSeconds, rate);

    // At least 6.6 s and 1024 samples, rounded up to a power of two so that an index can be masked
    // instead of wrapped. At 48 kHz, 316800 becomes 524288.
    const auto historyMinimum = static_cast<std::uint32_t>(std::max(1024.0, std::trunc(6.6 * rate)));
    std::uint32_t historySize = 1;
    while (historySize < historyMinimum)
        historySize <<= 1;
    historyLeft.assign(historySize, 0.0f);
    historyRight.assign(historySize, 0.0f);
    historyMask = historySize - 1;
    // Starting above zero keeps the tape's first read position, writeCounter - 4, and its
    // neighbour p - 1 at non-negative indices.
    writeCounter = 16;
    historyStart = 0;

    // Two seconds plus a margin. tickStutter keeps each slice at least four samples shorter than
    // this.
    sliceBufferLength = static_cast<std::int32_t>(std::trunc(2.0 * rate)) + 8;
    sliceLeft.assign(static_cast<std::size_t>(sliceBufferLength), 0.0f);
    sliceRight.assign(static_cast<std::size_t>(sliceBufferLength), 0.0f);

    // A 24 ms window, 1152 samples at 48 kHz. The ring adds 2 ms and 16 samples so that read(2.0)
    // plus the full window stays inside it.
    const auto window = static_cast<float>(0.024 * rate);
    const auto bendRing = static_cast<std::uint32_t>(std::trunc(static_cast<double>(window) + 0.002 * rate)) + 16u;
    bendLeft.prepare(window, bendRing);
    bendRight.prepare(window, bendRing);

    // One-pole coefficients 1 - exp(-w / rate). levelRise, levelFall, fade, stutter blend, bend
    // blend and semitone glide are applied once per sample. cutoffGlide and blendGlide are applied
    // once per tick in tickFilter, so their rate counts ticks, not samples.
    levelRise = static_cast<float>(1.0 - std::exp(-200.0 / rate));
    levelFall = static_cast<float>(1.0 - std::exp(-8.333 / rate));
    cutoffGlide = static_cast<float>(1.0 - std::exp(-2666.67 / rate));
    blendGlide = static_cast<float>(1.0 - std::exp(-1333.33 / rate));
    fadeCoefficient = static_cast<float>(1.0 - std::exp(-400.0 / rate));
    stutterBlendCoefficient = static_cast<float>(1.0 - std::exp(-666.67 / rate));
    bendBlendCoefficient = static_cast<float>(1.0 - std::exp(-125.0 / rate));
    semitoneGlide = static_cast<float>(1.0 - std::exp(-500.0 / rate));

    // Starts disabled from the given rows, then clears every effect.
    apply(defaults, false);
    reset();
}

void VocalFx::apply(const ParamValues& values, bool enabled) noexcept
{
    // This is read before the target changes, so the reset below fires only on a switch-on from
    // rest.
    const bool wasOff = ramp.atRest();
    ramp.target = enabled ? 1.0f : 0.0f;
    // Copies only this module's kRowCount rows, from the on row onward, into its own table.
    std::copy_n(values.begin() + row::kVfxOn, kRowCount, rows.begin() + row::kVfxOn);
    if (enabled && wasOff)
        reset();
}

void VocalFx::reset() noexcept
{
    // History written before this point reads back as silence through readHistory, so a tape stop
    // cannot replay audio from before the reset.
    historyStart = writeCounter;

    stutterActive = false;
    sliceCounter = 0;
    sliceLength = 1;
    stutterBlend = 0.0f;
    repeatGain = 1.0f;
    repeatIndex = 0;

    tapeState = 0;
    tapeCounter = 0;
    tapeBlend = tapeBlendTarget = 0.0f;
    speed = 1.0f;
    readPosition = 0.0;
    tapeWasActive = false;

    highPass.reset();
    lowPass.reset();
    // Cutoffs are held in log2 Hz: designFilter's exp2 turns these into 20 Hz and 20 kHz, fully
    // open.
    highPassCutoff = 4.321928f;
    lowPassCutoff = 14.287712f;
    highPassBlend = lowPassBlend = 0.0f;
    // The coefficients must match the reset cutoffs before the next sample runs through them.
    designFilter(false);
    designFilter(true);

    panTarget = panCurrent = 0.0;
    panGainsFor = 0.0;
    panLeftGain = panRightGain = 1.0f;
    fadeTarget = fadeCurrent = 1.0f;
    level = levelCopy = 0.0f;
    levelDb = -120.0f;
    bendLeft.reset();
    bendRight.reset();
    tickCounter = 0;
    bendBlend = 0.0f;
    bendSemitones = bendTargetSemitones = 0.0f;
    bendActive = bendWasActive = false;
    bendCounter = 0;
    // tickBend compares run ids to detect a new run. Resetting bendActive makes the next active
    // tick count as a new run anyway.
    bendRunId = -1;
}

std::uint32_t VocalFx::hashBits(std::int64_t cycle, std::uint32_t salt) noexcept
{
    // The cycle is truncated to 32 bits and mixed with the salt by multiplies and shifts. The last
    // line keeps the result below 2^24. The same cycle and salt always give the same bits, so a
    // random shape holds for a whole cycle and repeats when the song position repeats.
    std::uint32_t h = static_cast<std::uint32_t>(cycle) * 0x9E3779B1u + salt;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return (h >> 8) ^ (h >> 24);
}

float VocalFx::randomUnit(std::int64_t cycle, std::uint32_t salt) noexcept
{
    // Scaling by 2^-24 maps the 24 bits into [0, 1).
    return static_cast<float>(hashBits(cycle, salt)) * 0x1p-24f;
}

float VocalFx::randomSigned(std::int64_t cycle, std::uint32_t salt) noexcept
{
    // Scaling by 2^-23 and subtracting 1 maps the 24 bits into [-1, 1).
    return static_cast<float>(hashBits(cycle, salt)) * 0x1p-23f - 1.0f;
}

void VocalFx::updateLanes(int frames) noexcept
{
    // The clock first: a position that is not a number, or beyond 1e9 beats, restarts.
    if (!(std::fabs(position) <= 1e9))
        position = barStart = 0.0;
    Clock c;
    // The tiny nudge makes a position that falls a rounding error short of a bar or step boundary
    // count as the next one.
    c.p = position + 1e-9;
    // Bar length in quarter-note beats: 6/8 gives 3 and 4/4 gives 4.
    c.bar = static_cast<double>(numerator) * 4.0 / static_cast<double>(denominator);
    // The bar start usually advances by one bar at a time. A backward jump, or a jump of more than
    // a bar, recomputes it from the position: with a bar of 4 and p = 9, it becomes 8.
    if (c.p - barStart >= c.bar)
        barStart += c.bar;
    if (barStart > c.p || c.p - barStart >= c.bar)
        barStart = std::floor(c.p / c.bar) * c.bar;
    c.e = c.p - barStart;
    // Rounding instead of flooring keeps the bar index whole when barStart / bar lands just under
    // an integer.
    c.f = static_cast<std::int64_t>(std::floor(barStart / c.bar + 0.5));
    c.a = c.e / c.bar;
    const double half = 0.5 * c.bar;
    double lanePosition = c.a;
    const int length = readWhole(rows, row::kVfxLen);
    // Length 0 makes lanes of half a bar, two to a bar; 1 makes one-bar lanes; 2 makes two-bar
    // lanes; any other value makes four-bar lanes. For four bars at bar 6, o = 2, laneIndex is 1
    // and the lane position is (a + 2) / 4.
    switch (length) {
    case 0: {
        const double q = std::floor(c.e / half);
        c.laneIndex = static_cast<std::int64_t>(q) + 2 * c.f;
        lanePosition = (c.e - q * half) / half;
        break;
    }
    case 1: c.laneIndex = c.f; break;
    default: {
        const std::int64_t n = length == 2 ? 2 : 4;
        const std::int64_t o = floorMod(c.f, n);
        c.laneIndex = (c.f - o) / n;
        lanePosition = (c.a + static_cast<double>(o)) / static_cast<double>(n);
        break;
    }
    }
    c.x = std::clamp(lanePosition, 0.0, 1.0);
    c.s = std::min(16.0 * c.x, 15.999);
    c.step = static_cast<int>(c.s);
    currentStep = c.step;

    evaluateLanes(c);

    // The level after the previous tick's samples. level itself keeps moving per sample in
    // process.
    levelCopy = level;
    levelDb = kDbPerLog2Amplitude * fastLog2(level + 1e-15f);
    // Maps -45 dB to 0 and -10 dB to 1, linear between: -27.5 dB gives 0.5. The filters use this
    // as their envelope shape.
    const float envelope = std::clamp((levelDb + 45.0f) / 35.0f, 0.0f, 1.0f);

    // Samples per beat: 48 kHz at 120 BPM gives 24000.
    const double beatSamples = rate * 60.0 / tempo;
    // Every tick function reads the lanes just set by evaluateLanes.
    tickStutter();
    tickTape(beatSamples, c.bar);
    tickBend(c, beatSamples, frames);
    tickFilter(c, false, envelope);
    tickFilter(c, true, envelope);
    tickPan(c, c.p);
    tickFade(c);
}

void VocalFx::evaluateLanes(const Clock& c) noexcept
{
    std::int32_t mask = 0;
    for (int i = 0; i < kVfxEffectCount; ++i) {
        LaneState& lane = lanes[i];
        // Each lane is rebuilt from scratch every tick. A lane whose on row is off stays inactive
        // and unstepped.
        lane = LaneState{};
        if (!(value(kLaneRows[i][0]) >= 0.5f))
            continue;
        const std::uint32_t u = stepMask(rows, kLaneRows[i][1]);
        // An empty step mask means the effect is on for the whole lane.
        if (u == 0) {
            lane.active = true;
        } else {
            lane.stepped = true;
            if (((u >> c.step) & 1u) != 0) {
                // The run is the stretch of set steps around the current one. With steps 4-7 set
                // and s = 5.5, first is 4 and last is 7, runPosition is 1.5 / 4 = 0.375 and runId
                // is laneIndex * 16 + 4.
                int first = c.step;
                while (first > 0 && ((u >> (first - 1)) & 1u) != 0)
                    --first;
                int last = c.step;
                while (last < 15 && ((u >> (last + 1)) & 1u) != 0)
                    ++last;
                lane.active = true;
                lane.runPosition = static_cast<float>(
                    std::clamp((c.s - first) / static_cast<double>(last - first + 1), 0.0, 1.0));
                lane.runId = c.laneIndex * 16 + first;
            }
        }
        if (lane.active)
            mask |= 1 << i;
    }
    activeMask = mask;
}

void VocalFx::tickStutter() noexcept
{
    const bool active = lanes[index(VfxEffect::Stutter)].active;
    // The slice length is fixed only on the rising edge and held for the whole stutter. A 1/4 beat
    // at 120 BPM and 48 kHz gives 6000 samples, held within [64, buffer length - 4].
    if (active && !stutterActive) {
        const double beats = kStutterBeats[readWhole(rows, row::kStutDiv)];
        const auto slice = std::lround(beats * 60.0 / tempo * rate);
        sliceLength = static_cast<std::int32_t>(
            std::max<long>(64, std::min<long>(slice, static_cast<long>(sliceBufferLength) - 4)));
        sliceCounter = 0;
        repeatIndex = 0;
        repeatGain = 1.0f;
    }
    stutterActive = active;
    // Gate, fade, decay and mix are re-read every tick, so they change during a stutter. The gate
    // is a percentage of the slice, at least 8 samples; the edge fade is a quarter of the gate,
    // capped at 2 ms and at least 2 samples.
    gateLength = static_cast<std::int32_t>(std::max<std::int64_t>(
        8, heldWhole(static_cast<double>(sliceLength) * value(row::kStutGate) * 0.01, 0.0, 1e9)));
    fadeLength = static_cast<std::int32_t>(std::max<std::int64_t>(
        2, std::min<std::int64_t>(gateLength / 4, static_cast<std::int64_t>(std::trunc(0.002 * rate)))));
    decayDb = value(row::kStutDecay);
    stutterMix = value(row::kStutMix) * 0.01f;
}

void VocalFx::tickTape(double beatSamples, double barBeats) noexcept
{
    const bool active = lanes[index(VfxEffect::TapeStop)].active;
    // The curve row gives the exponent of the speed ramp: 0 gives 0.5 and about 33.3 gives 1.
    const float power = std::exp2(value(row::kTapeCurve) * 0.03f - 1.0f);
    // Tape states: 0 idle, 1 stopping, 2 starting up, 3 fading back to the dry signal. A rising
    // edge always restarts the stop, even from state 2 or 3.
    if (active && !tapeWasActive) {
        const double times[] = {0.25, 0.5, 1.0, 2.0, barBeats, 2.0 * barBeats};
        const double beats = times[readWhole(rows, row::kTapeTime)];
        // The stop length in samples is held within [64, 6 s], which the 6.6 s history covers.
        stopLength = std::clamp<std::int64_t>(std::llround(beatSamples * beats), 64,
                                              static_cast<std::int64_t>(std::trunc(6.0 * rate)));
        curvePower = power;
        tapeState = 1;
        tapeCounter = 0;
        speed = 1.0f;
        // Four samples behind the write point, so readHistory's neighbours up to p + 2 are already
        // written.
        readPosition = static_cast<double>(writeCounter - 4);
        tapeBlendTarget = 1.0f;
        // The blend rises by 500 / rate per sample, reaching full wet in 2 ms.
        tapeBlendStep = static_cast<float>(500.0 / rate);
    } else if (!active && tapeWasActive && tapeState == 1) {
        const int start = readWhole(rows, row::kTapeStart);
        if (start == 0) {
            tapeState = 3;
            tapeBlendTarget = 0.0f;
            tapeBlendStep = static_cast<float>(125.0 / rate);
        } else {
            startLength = std::clamp<std::int64_t>(std::llround(beatSamples * kTapeStartBeats[start]), 64,
                                                   static_cast<std::int64_t>(std::trunc(4.0 * rate)));
            curvePower = power;
            tapeState = 2;
            tapeCounter = 0;
            speed = 0.0f;
            readPosition = static_cast<double>(writeCounter - 4);
        }
    }
    tapeWasActive = active;
    tapeSpeedReadout = tapeState == 0 ? 1.0f : speed;
}

void VocalFx::tickBend(const Clock& c, double beatSamples, int frames) noexcept
{
    const LaneState& lane = lanes[index(VfxEffect::PitchBend)];
    bendWasActive = bendActive;
    bendActive = lane.active;
    // Unstepped lanes count a new lane cycle as a new run, so a free-running bend restarts each
    // lane.
    const std::int64_t id = lane.stepped ? lane.runId : c.laneIndex;
    if (bendActive && (!bendWasActive || id != bendRunId)) {
        bendCounter = 0;
        bendRunId = id;
        // Pitch and phase start over only when the bend has fully faded out. A new run during a
        // tail glides on from the current pitch.
        if (!bendWasActive && bendBlend == 0.0f) {
            bendSemitones = 0.0f;
            bendLeft.phase = bendRight.phase = 0.5f;
        }
    }
    const float depth = std::clamp(value(row::kBendDepth), 0.0f, 12.0f);
    if (bendActive) {
        const int time = readWhole(rows, row::kBendTime);
        double m = 0.0;
        if (time == 0) {
            m = lane.stepped ? static_cast<double>(lane.runPosition) : c.x;
        } else {
            const double times[] = {0.0, 0.25, 0.5, 1.0, 2.0, c.bar};
            // With a time choice, m counts samples since the run began, in units of the chosen
            // length: 12000 samples into a one-beat bend at 24000 samples per beat gives 0.5.
            m = static_cast<double>(bendCounter) / std::max(1.0, beatSamples * times[time]);
        }
        const int shape = readWhole(rows, row::kBendShape);
        // Shape 4 wraps m so that its sine keeps cycling; the other shapes hold their end value
        // once m reaches 1.
        m = shape == 4 ? fraction(m) : std::min(m, 1.0);
        const double d = depth;
        double target = 0.0;
        switch (shape) {
        case 0: target = -d * std::pow(m, 1.5); break;
        case 1: target = d * (1.0 - (1.0 - m) * (1.0 - m)); break;
        case 2: target = -d * std::sin(kPi * m) * std::sin(kPi * m); break;
        case 3: target = -d * (1.0 - m) * (1.0 - m) * (1.0 - m); break;
        default: target = 0.5 * d * std::sin(2.0 * kPi * m); break;
        }
        bendTargetSemitones = static_cast<float>(target);
        // The counter advances by a tick's frames each tick, so it counts samples since the run
        // began.
        bendCounter += frames;
    } else {
        bendTargetSemitones = 0.0f;
    }
    bendBlendTarget = std::clamp(value(row::kBendMix), 0.0f, 100.0f) * 0.01f;
    bendReadout = bendBlend > 0.0f ? bendSemitones : 0.0f;
}

void VocalFx::tickFilter(const Clock& c, bool lowPassLane, float envelope) noexcept
{
    const int base = lowPassLane ? row::kAlpOn : row::kAhpOn;
    const LaneState& lane = lanes[index(lowPassLane ? VfxEffect::AutoLowPass : VfxEffect::AutoHighPass)];
    Svf& filter = lowPassLane ? lowPass : highPass;
    float& cutoff = lowPassLane ? lowPassCutoff : highPassCutoff;
    float& blend = lowPassLane ? lowPassBlend : highPassBlend;
    const float open = lowPassLane ? 14.287712f : 4.321928f;
    // Rows after the on row: shape, rate, from, to, resonance.
    const int shapeRow = base + 1, rateRow = base + 2, fromRow = base + 3, toRow = base + 4;

    float targetCutoff = open;
    float blendTarget = 0.0f;
    if (lane.active) {
        const Clock::Cycle cycle = c.rateCycle(readWhole(rows, rateRow));
        const int shape = readWhole(rows, shapeRow);
        const double input =
            (shape <= 1 && lane.stepped) ? static_cast<double>(lane.runPosition) : std::clamp(cycle.phase, 0.0, 1.0);
        double v = 0.0;
        switch (shape) {
        case 0: v = input; break;
        case 1: v = 1.0 - input; break;
        case 2: v = 0.5 - 0.5 * std::cos(2.0 * kPi * input); break;
        case 3: v = 1.0 - std::fabs(2.0 * input - 1.0); break;
        case 4: v = input < 0.5 ? 0.0 : 1.0; break;
        case 5: v = randomUnit(cycle.number, lowPassLane ? kLowPassSalt : kHighPassSalt); break;
        default: v = envelope; break;
        }
        // The from and to rows are in Hz, and interpolating their log2 makes the sweep linear in
        // octaves: from 200 to 3200 Hz at v = 0.5 gives 800 Hz.
        const float from = std::log2(value(fromRow));
        const float to = std::log2(value(toRow));
        targetCutoff = from + (to - from) * static_cast<float>(v);
        blendTarget = 1.0f;
        // From a fully blended-out filter, the state is cleared and the cutoff jumps to its target
        // instead of gliding in from the open value.
        if (blend == 0.0f) {
            filter.reset();
            cutoff = targetCutoff;
        }
    }
    cutoff += (targetCutoff - cutoff) * cutoffGlide;
    blend += (blendTarget - blend) * blendGlide;
    // Snapping to zero lets filterSample skip the filter entirely.
    if (!lane.active && blend < 0.001f)
        blend = 0.0f;

    designFilter(lowPassLane);
}

void VocalFx::designFilter(bool lowPassLane) noexcept
{
    const double hz = std::exp2(static_cast<double>(lowPassLane ? lowPassCutoff : highPassCutoff));
    (lowPassLane ? lowPassHz : highPassHz) = static_cast<float>(hz);
    // The resonance is held at 0.05 or more, so Svf::design's k = 1 / q stays finite, at most 20.
    const double resonance = std::max(0.05, static_cast<double>(value(lowPassLane ? row::kAlpRes : row::kAhpRes)));
    (lowPassLane ? lowPass : highPass).design(lowPassLane ? std::min(hz, 0.47 * rate) : hz, resonance, rate);
}

void VocalFx::tickPan(const Clock& c, double p) noexcept
{
    const LaneState& lane = lanes[index(VfxEffect::AutoPan)];
    const int sig = readWhole(rows, row::kPanSig);
    const bool song = kPanMeters[sig][0] == 0;
    const int n0 = song ? numerator : kPanMeters[sig][0];
    const int q = song ? denominator : kPanMeters[sig][1];
    // Compound meters with a multiple-of-three numerator of at least 6, over 8, count in groups of
    // three eighths: 6/8 gives 2 beats of 1.5 quarters each, 7/8 keeps 7 beats.
    const int beatsABar = (n0 % 3 == 0 && q == 8 && n0 >= 6) ? n0 / 3 : n0;
    const double barBeats = n0 * 4.0 / q;
    const double beat = n0 * 4.0 / (beatsABar * q);

    double target = 0.0;
    if (lane.active) {
        std::int64_t bar = c.f;
        double at = c.e;
        // A meter of its own lays its own bar grid over the position, independent of the clock's
        // bars.
        if (!song) {
            bar = static_cast<std::int64_t>(std::floor(p / barBeats));
            at = p - static_cast<double>(bar) * barBeats;
        }
        const int rateChoice = readWhole(rows, row::kPanRate);
        double phase = 0.0;
        std::int64_t cycle = 0;
        if (rateChoice <= 2) {
            const std::int64_t n = rateChoice == 0 ? 4 : rateChoice == 1 ? 2 : 1;
            const std::int64_t u = floorMod(bar, n);
            phase = (at / barBeats + static_cast<double>(u)) / static_cast<double>(n);
            cycle = (bar - u) / n;
        } else {
            // Choices 3-6 are half a bar, one beat, half a beat and a quarter beat of the chosen
            // meter.
            const double periods[] = {0.5 * barBeats, beat, 0.5 * beat, 0.25 * beat};
            const double period = periods[rateChoice - 3];
            phase = fraction(at / period);
            cycle = bar * 64 + static_cast<std::int64_t>(std::floor(at / period));
        }
        const double offset = value(row::kPanPhase);
        const double u = fraction(phase + offset / 360.0);
        double shape = 0.0;
        switch (readWhole(rows, row::kPanShape)) {
        case 0: shape = std::sin(2.0 * kPi * u); break;
        // A triangle that is 0 at u = 0, peaks at 1 at u = 0.25 and falls to -1 at u = 0.75.
        case 1: shape = 1.0 - 4.0 * std::fabs(u - 0.25 - std::floor(u + 0.25)); break;
        case 2: shape = u < 0.5 ? -1.0 : 1.0; break;
        case 3: shape = 2.0 * u - 1.0; break;
        case 4: shape = 1.0 - 2.0 * u; break;
        case 5: shape = randomSigned(cycle, kPanSalt); break;
        default:
            // The step shape moves across the beats of the bar from -1 to 1. With 4 beats it gives
            // -1, -1/3, 1/3 and 1; the phase row shifts it by whole beats.
            if (beatsABar >= 2) {
                const double w = std::round(static_cast<double>(beatsABar) * offset / 360.0);
                const std::int64_t shift = heldWhole(w, -1e6, 1e6);
                const std::int64_t k =
                    floorMod(static_cast<std::int64_t>(std::floor(at / beat)) + shift, beatsABar);
                shape = -1.0 + 2.0 * static_cast<double>(k) / static_cast<double>(beatsABar - 1);
            }
            break;
        }
        target = shape * static_cast<double>(value(row::kPanDepth)) * 0.01;
    }
    panTarget = target;
    // Snapping to zero lets panAndFadeSample skip the pan gains.
    if (target == 0.0 && std::fabs(panCurrent) < 1e-5)
        panCurrent = 0.0;
    // A per-sample smoothing time of 1 + 0.8 x the smoothing row in milliseconds: 10 gives 9 ms.
    panCoefficient = 1.0 - std::exp(-1.0 / (rate * 0.001 * (value(row::kPanSmooth) * 0.8 + 1.0)));
    panReadout = static_cast<float>(panCurrent);
}

void VocalFx::tickFade(const Clock& c) noexcept
{
    const LaneState& lane = lanes[index(VfxEffect::AutoFade)];
    float target = 1.0f;
    if (lane.active) {
        const Clock::Cycle cycle = c.rateCycle(readWhole(rows, row::kFadeRate));
        const int shape = readWhole(rows, row::kFadeShape);
        double x = std::clamp(cycle.phase, 0.0, 1.0);
        // Shapes 0-3 on a stepped lane run once across the run instead of following the rate.
        if (shape <= 3 && lane.stepped)
            x = lane.runPosition;
        double v = 0.0;
        const double sine = std::sin(kPi * x);
        switch (shape) {
        case 0: v = (1.0 - x) * (1.0 - x); break;
        case 1: v = x * x; break;
        case 2: v = sine * sine; break;
        case 3: v = 1.0 - sine * sine; break;
        case 4: v = x < 0.5 ? 1.0 : 0.0; break;
        default: v = 0.5 * std::cos(2.0 * kPi * x) + 0.5; break;
        }
        // Depth scales how far the gain dips: depth 100 with v = 0 silences the signal, and depth
        // 50 with v = 0 gives 0.5.
        target = static_cast<float>(1.0 - static_cast<double>(value(row::kFadeDepth)) * 0.01 * (1.0 - v));
    }
    fadeTarget = target;
    fadeReadout = fadeCurrent;
}

float VocalFx::readHistory(const std::vector<float>& ring, double at) const noexcept
{
    const double whole = std::floor(at);
    const auto t = static_cast<float>(at - whole);
    const auto p = static_cast<std::int64_t>(whole);
    auto sample = [&](std::int64_t i) {
        // Indices before historyStart read as silence. The unsigned cast and mask wrap every other
        // index into the ring.
        return i < historyStart ? 0.0f : ring[static_cast<std::size_t>(static_cast<std::uint64_t>(i) & historyMask)];
    };
    // A Catmull-Rom curve through the four samples around the position; t is the fraction between
    // p and p + 1.
    return catmullRom(sample(p - 1), sample(p), sample(p + 1), sample(p + 2), t);
}

// Stutter: the slice repeats, gated, fading with each repeat.
void VocalFx::stutterSample(float& sl, float& sr) noexcept
{
    if (!(stutterActive || stutterBlend > 0.0f))
        return;
    // k is the place in the slice and r the repeat number. Repeat 0 records the slice while
    // passing the input; later repeats replay it.
    const std::int64_t k = sliceCounter % sliceLength;
    const std::int64_t r = sliceCounter / sliceLength;
    if (r != repeatIndex) {
        repeatIndex = r;
        // The gain falls by decayDb decibels per repeat: 6 dB gives about 0.5 at the first repeat
        // and 0.25 at the second.
        repeatGain = (r >= 1 && decayDb > 0.0f) ? fastPow2(-static_cast<float>(r) * decayDb * 0.1660964f) : 1.0f;
    }
    const auto slot = static_cast<std::size_t>(k);
    float xl = sl, xr = sr;
    if (r >= 1) {
        xl = sliceLeft[slot];
        xr = sliceRight[slot];
    } else if (stutterActive) {
        sliceLeft[slot] = sl;
        sliceRight[slot] = sr;
    }
    float window = 0.0f;
    // The gate ramps up linearly over fadeLength samples, ramps down over its last fadeLength
    // samples and is silent after gateLength.
    if (k < gateLength) {
        const auto fade = static_cast<float>(fadeLength);
        if (k < fadeLength)
            window = static_cast<float>(k) / fade;
        else if (gateLength - k < fadeLength)
            window = static_cast<float>(gateLength - k) / fade;
        else
            window = 1.0f;
    }
    // The blend snaps to its end values, so the check at the top can stop the work once the
    // stutter has faded out.
    stutterBlend += ((stutterActive ? 1.0f : 0.0f) - stutterBlend) * stutterBlendCoefficient;
    if (!stutterActive && stutterBlend < 1e-4f)
        stutterBlend = 0.0f;
    else if (stutterActive && stutterBlend > 0.9999f)
        stutterBlend = 1.0f;
    ++sliceCounter;
    const float gain = window * repeatGain;
    const float b = stutterBlend * stutterMix;
    if (b >= 1.0f) {
        sl = xl * gain;
        sr = xr * gain;
    } else {
        sl += b * (xl * gain - sl);
        sr += b * (xr * gain - sr);
    }
}

// Tape stop and start: the history read at the tape's speed.
void VocalFx::tapeSample(float& sl, float& sr) noexcept
{
    if (tapeState == 0)
        return;
    if (tapeState == 1) {
        // The speed falls from 1 to 0 along the curve, e.g. halfway through with exponent 1 it is
        // 0.5. Past the stop length it stays at 0, so the tape stays stopped while the lane is
        // held.
        speed = tapeCounter < stopLength
                    ? std::pow(1.0f - static_cast<float>(tapeCounter) / static_cast<float>(stopLength), curvePower)
                    : 0.0f;
        ++tapeCounter;
    } else if (tapeState == 2) {
        speed = tapeCounter < startLength
                    ? std::pow(static_cast<float>(tapeCounter) / static_cast<float>(startLength), curvePower)
                    : 1.0f;
        ++tapeCounter;
        // A finished spin-up fades back to the dry signal over 20 ms.
        if (tapeCounter == startLength) {
            tapeState = 3;
            tapeBlendTarget = 0.0f;
            tapeBlendStep = static_cast<float>(50.0 / rate);
        }
    }
    readPosition += static_cast<double>(speed);
    // Below an eighth of full speed the level falls linearly to silence, so a stopped tape does
    // not hold a frozen sample.
    const float tapeLevel = speed >= 0.125f ? 1.0f : 8.0f * speed;
    float tl = 0.0f, tr = 0.0f;
    if (tapeLevel > 0.0f) {
        tl = readHistory(historyLeft, readPosition) * tapeLevel;
        tr = readHistory(historyRight, readPosition) * tapeLevel;
    }
    // The blend moves linearly by tapeBlendStep per sample toward its target, never past it.
    if (tapeBlend < tapeBlendTarget)
        tapeBlend = std::min(tapeBlendTarget, tapeBlend + tapeBlendStep);
    else if (tapeBlend > tapeBlendTarget)
        tapeBlend = std::max(tapeBlendTarget, tapeBlend - tapeBlendStep);
    sl += tapeBlend * (tl - sl);
    sr += tapeBlend * (tr - sr);
    // Only a fully faded tape returns to idle.
    if (tapeState == 3 && tapeBlend == 0.0f) {
        tapeState = 0;
        speed = 1.0f;
    }
}

// Pitch bend: the shifters take in every sample; their output is blended in while the
// bend is on or fading out.
void VocalFx::bendSample(float& sl, float& sr) noexcept
{
    // The rings take in every sample even while the bend is off, so a new bend starts from current
    // history.
    bendLeft.push(sl);
    bendRight.push(sr);
    if (!(bendActive || bendBlend > 0.0f))
        return;
    bendSemitones += (bendTargetSemitones - bendSemitones) * semitoneGlide;
    const float ratio = std::exp2(bendSemitones * (1.0f / 12.0f));
    // The phase step follows the ratio: +12 semitones gives ratio 2 and a step of -1 / window, so
    // the delay shortens by one sample per sample and the pitch rises an octave.
    const float step = (1.0f - ratio) * bendLeft.inverseWindow;
    bendLeft.movePhase(step);
    bendRight.movePhase(step);
    // The window starts two samples behind the newest one.
    const float shiftedL = bendLeft.read(2.0f);
    const float shiftedR = bendRight.read(2.0f);
    bendBlend += ((bendActive ? bendBlendTarget : 0.0f) - bendBlend) * bendBlendCoefficient;
    if (!bendActive && bendBlend < 1e-4f)
        bendBlend = 0.0f;
    sl += bendBlend * (shiftedL - sl);
    sr += bendBlend * (shiftedR - sr);
}

// Auto filters: the high-pass toward x - k band - low by its blend, the low-pass toward
// its low output.
void VocalFx::filterSample(float& sl, float& sr) noexcept
{
    if (highPassBlend > 0.0f) {
        const Svf::Out ol = highPass.step(sl, 0);
        const Svf::Out orr = highPass.step(sr, 1);
        // Subtracting low + k band equals moving toward the high output x - k band - low by the
        // blend.
        sl -= highPassBlend * (ol.low + highPass.k * ol.band);
        sr -= highPassBlend * (orr.low + highPass.k * orr.band);
    }
    // The low-pass runs after the high-pass, on its output.
    if (lowPassBlend > 0.0f) {
        const Svf::Out ol = lowPass.step(sl, 0);
        const Svf::Out orr = lowPass.step(sr, 1);
        sl += lowPassBlend * (ol.low - sl);
        sr += lowPassBlend * (orr.low - sr);
    }
}

// Auto pan, unity at the centre, then the fade.
void VocalFx::panAndFadeSample(float& sl, float& sr) noexcept
{
    // The gains are recomputed only when the pan value changes, and skipped at the centre, where
    // both are 1.
    panCurrent += (panTarget - panCurrent) * panCoefficient;
    if (panCurrent != 0.0) {
        if (panCurrent != panGainsFor) {
            // The angle runs from 0 to pi / 2. The sqrt2 factor gives unity on both sides at the
            // centre and 0 and about 1.414 at a full pan.
            const double angle = panCurrent * (kPi / 4.0) + kPi / 4.0;
            panLeftGain = static_cast<float>(std::numbers::sqrt2 * std::cos(angle));
            panRightGain = static_cast<float>(std::numbers::sqrt2 * std::sin(angle));
            panGainsFor = panCurrent;
        }
        sl *= panLeftGain;
        sr *= panRightGain;
    }

    fadeCurrent += (fadeTarget - fadeCurrent) * fadeCoefficient;
    sl *= fadeCurrent;
    sr *= fadeCurrent;
}

void VocalFx::process(const StereoBuffer& buffer, int frames) noexcept
{
    const double beatsPerFrame = tempo / (rate * 60.0);
    // With the ramp inactive, the song position still advances, so the clock stays in time for the
    // next switch-on.
    if (!ramp.active()) {
        position += beatsPerFrame * static_cast<double>(std::max(0, frames));
        return;
    }
    const RampMove move = ramp.advance(frames);
    // The ramp advances first, so it also moves on an empty block.
    if (frames <= 0)
        return;
    float* left = buffer.channels[0];
    float* right = buffer.channels[1];

    int at = 0;
    while (at < frames) {
        // Lane updates happen only on tick boundaries, so a tick split across two calls keeps the
        // targets set at its start.
        if (tickCounter == 0)
            updateLanes(kTickFrames);
        const int run = std::min(frames - at, kTickFrames - tickCounter);
        for (int i = at; i < at + run; ++i) {
            const float dl = left[i];
            const float dr = right[i];
            float sl = dl;
            float sr = dr;

            const float v = std::fabs((dl + dr) * 0.5f);
            // The follower rises fast and falls slowly on the mono magnitude; updateLanes turns it
            // into decibels.
            level += (v - level) * (v > level ? levelRise : levelFall);

            // Stutter runs before the history write, so the tape replays the stuttered signal.
            stutterSample(sl, sr);

            // History.
            const auto slot = static_cast<std::size_t>(static_cast<std::uint64_t>(writeCounter) & historyMask);
            historyLeft[slot] = sl;
            historyRight[slot] = sr;

            tapeSample(sl, sr);
            bendSample(sl, sr);
            filterSample(sl, sr);
            panAndFadeSample(sl, sr);

            // The ramp cross-fades the dry input with the processed signal during a switch-on or
            // switch-off.
            const float w = move.at(i);
            if (w < 1.0f) {
                left[i] = dl + w * (sl - dl);
                right[i] = dr + w * (sr - dr);
            } else {
                left[i] = sl;
                right[i] = sr;
            }
            ++writeCounter;
        }
        position += beatsPerFrame * static_cast<double>(run);
        // The tick counter wraps at kTickFrames, so the next sample that reaches a tick boundary
        // triggers updateLanes.
        tickCounter = (tickCounter + run) % kTickFrames;
        at += run;
    }
}

} // namespace sk::suite
