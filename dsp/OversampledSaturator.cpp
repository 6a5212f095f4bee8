/*
 * Runs each channel at eight times the input rate: three interpolating stages raise the signal,
 * the chosen curve and an optional air exciter shape it, and three decimating stages bring the
 * difference back down. A DC blocker and the dry sample delayed by kLatency then complete the
 * output. prepare sets the rates, the smoothing and the air coefficients, then calls setDrive,
 * which derives curveOffset and curveNorm from the current curveType. process walks samples one at
 * a time through runChannel, with mix and air gliding once per 32-frame sub-block. processChannel
 * instead runs 64-frame blocks through blockBody on a vector path picked at run time, summing each
 * value in the order runChannel does.
 */
#include "dsp/OversampledSaturator.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/CpuFeatures.h"
#include "dsp/HalfbandTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <xmmintrin.h>

namespace sk {

namespace {

// Frames between glide steps of mix and air in process: smoothing is applied once per sub-block,
// not once per sample.
constexpr int kSubBlock = 32;

// Polyphase interpolator with gain 2: the centre-delayed input first, then the
// filtered sample over the Taps newest inputs.
template <int Taps>
inline void upStage(OversampledSaturator::UpStage<Taps>& s, const double* table, float x, float* out) noexcept
{
    // Mask 31 wraps the write position over 32 slots, and each input is written twice, at index
    // and index + 32, so newest[-k] for any k below 32 reads back without a wrap test.
    s.index = (s.index + 1) & 31;
    s.ring[s.index] = x;
    s.ring[s.index + 32] = x;
    const float* newest = s.ring + s.index + 32;
    double acc = 0.0;
    for (int k = 0; k < Taps; ++k)
        acc += table[k] * newest[-k];
    // The first output is the input Taps/2 places back, level with the filter's centre; with Taps
    // = 12 it is the input from 6 calls ago, so both outputs line up in time.
    out[0] = newest[-(Taps / 2)];
    out[1] = static_cast<float>(2.0 * acc);
}

// Polyphase decimator: the odd taps over the second samples of the previous
// pairs, the centre tap over the first sample Taps/2 pairs back.
template <int Taps>
inline float downStage(OversampledSaturator::DownStage<Taps>& s, const double* table, float first,
                       float second) noexcept
{
    s.index = (s.index + 1) & 31;
    s.firstRing[s.index] = first;
    s.firstRing[s.index + 32] = first;
    // index + 31 is the previous index's mirror slot, so this points at the second sample stored
    // by the previous call; the current second is stored only after the sum.
    const float* previousSecond = s.secondRing + s.index + 31;
    // The centre tap reads the first sample Taps/2 pairs before the current one: with Taps = 8,
    // firstRing[index + 28] holds the first of four calls ago.
    double acc = table[Taps] * s.firstRing[s.index + 32 - Taps / 2];
    for (int k = 0; k < Taps; ++k)
        acc += table[k] * previousSecond[-k];
    // Stored after the sum, so the current second enters only from the next call on; downBlock
    // reproduces this one-pair lag by reading second[kSeconds + p - 1 - k].
    s.secondRing[s.index] = second;
    s.secondRing[s.index + 32] = second;
    return static_cast<float>(acc);
}

// The block form of the resamplers: each stage over all of a block's values before the
// next, its inputs laid out in order behind the history its ring holds, so that one tap
// is applied to many values at once. Each value adds its taps in the order the
// one-sample forms above add them; afterwards the rings hold what those would have left.
constexpr int kBlockFrames = 64;

// Rebuilds the last Taps − 1 ring entries, oldest first, into line and appends the block. It then
// sums tap by tap across all values in double and replays the ring writes, so a later upStage or
// upBlock finds the same history. count is at most 4 × kBlockFrames, the size of line and acc;
// blockBody passes 2n and 4n values with n ≤ 64.
template <int Taps>
[[gnu::always_inline]] inline void upBlock(OversampledSaturator::UpStage<Taps>& s, const double* table, const float* x, int count,
             float* out) noexcept
{
    constexpr int kHistory = Taps - 1;
    float line[kHistory + 4 * kBlockFrames];
    for (int m = 0; m < kHistory; ++m)
        line[kHistory - 1 - m] = s.ring[s.index + 32 - m];
    for (int j = 0; j < count; ++j)
        line[kHistory + j] = x[j];
    double acc[4 * kBlockFrames];
    for (int j = 0; j < count; ++j)
        acc[j] = 0.0;
    for (int k = 0; k < Taps; ++k) {
        const double tap = table[k];
        for (int j = 0; j < count; ++j)
            acc[j] += tap * line[kHistory + j - k];
    }
    for (int j = 0; j < count; ++j) {
        // The same centre-delayed input as upStage's out[0]: for value j, the input Taps/2 places
        // back, taken from the history while j < Taps/2.
        out[2 * j] = line[kHistory + j - Taps / 2];
        out[2 * j + 1] = static_cast<float>(2.0 * acc[j]);
    }
    // Runs after the sums, which read their history from line, not the ring; only the last 32
    // inputs survive the wrap.
    for (int j = 0; j < count; ++j) {
        s.index = (s.index + 1) & 31;
        s.ring[s.index] = x[j];
        s.ring[s.index + 32] = x[j];
    }
}

// Splits each pair into the first and second lines, behind Taps/2 and Taps entries of ring
// history. Each sum is seeded with the centre tap on the first sample Taps/2 pairs back, then
// gains the taps over seconds from the previous pair backwards, the order downStage uses.
template <int Taps>
[[gnu::always_inline]] inline void downBlock(OversampledSaturator::DownStage<Taps>& s, const double* table, const float* in, int pairs,
               float* out) noexcept
{
    constexpr int kFirsts = Taps / 2;
    constexpr int kSeconds = Taps;
    float first[kFirsts + 4 * kBlockFrames];
    float second[kSeconds + 4 * kBlockFrames];
    for (int m = 0; m < kFirsts; ++m)
        first[kFirsts - 1 - m] = s.firstRing[s.index + 32 - m];
    for (int m = 0; m < kSeconds; ++m)
        second[kSeconds - 1 - m] = s.secondRing[s.index + 32 - m];
    for (int p = 0; p < pairs; ++p) {
        first[kFirsts + p] = in[2 * p];
        second[kSeconds + p] = in[2 * p + 1];
    }
    double acc[4 * kBlockFrames];
    for (int p = 0; p < pairs; ++p)
        acc[p] = table[Taps] * first[p];
    for (int k = 0; k < Taps; ++k) {
        const double tap = table[k];
        for (int p = 0; p < pairs; ++p)
            acc[p] += tap * second[kSeconds + p - 1 - k];
    }
    for (int p = 0; p < pairs; ++p)
        out[p] = static_cast<float>(acc[p]);
    // Replays downStage's ring writes pair by pair, so the histories end where the one-pair form
    // leaves them.
    for (int p = 0; p < pairs; ++p) {
        s.index = (s.index + 1) & 31;
        s.firstRing[s.index] = s.firstRing[s.index + 32] = in[2 * p];
        s.secondRing[s.index] = s.secondRing[s.index + 32] = in[2 * p + 1];
    }
}

// The first interpolating stage as a block: 32 taps over the newest 31 ring values and the block,
// on a 64-slot ring with its mirror at +64 and mask 63. Here the filtered value comes first in
// each output pair and the input delayed 15 places second, the reverse of upStage's order.
[[gnu::always_inline]] inline void upBlock(Upsampler2x& s, const double* taps, const float* x, int count, float* out) noexcept
{
    constexpr int kHistory = 31;
    float line[kHistory + kBlockFrames];
    for (int m = 0; m < kHistory; ++m)
        line[kHistory - 1 - m] = s.ring[s.index + 64 - m];
    for (int i = 0; i < count; ++i)
        line[kHistory + i] = x[i];
    double acc[kBlockFrames];
    for (int i = 0; i < count; ++i)
        acc[i] = 0.0;
    for (int k = 0; k < 32; ++k) {
        const double tap = taps[k];
        for (int i = 0; i < count; ++i)
            acc[i] += tap * line[kHistory + i - k];
    }
    for (int i = 0; i < count; ++i) {
        out[2 * i] = static_cast<float>(2.0 * acc[i]);
        out[2 * i + 1] = line[kHistory + i - 15];
    }
    for (int i = 0; i < count; ++i) {
        s.index = (s.index + 1) & 63;
        s.ring[s.index] = s.ring[s.index + 64] = x[i];
    }
}

// The last decimating stage as a block: 32 taps over the even samples, the current one included,
// plus half of the odd sample 16 pairs back, which odd[p] reaches because kOdds is 16.
[[gnu::always_inline]] inline void downBlock(Downsampler2x& s, const double* taps, const float* in, int pairs, float* out) noexcept
{
    constexpr int kEvens = 31;
    constexpr int kOdds = 16;
    float even[kEvens + kBlockFrames];
    float odd[kOdds + kBlockFrames];
    for (int m = 0; m < kEvens; ++m)
        even[kEvens - 1 - m] = s.evenRing[s.index + 64 - m];
    for (int m = 0; m < kOdds; ++m)
        odd[kOdds - 1 - m] = s.oddRing[s.index + 64 - m];
    for (int p = 0; p < pairs; ++p) {
        even[kEvens + p] = in[2 * p];
        odd[kOdds + p] = in[2 * p + 1];
    }
    double acc[kBlockFrames];
    for (int p = 0; p < pairs; ++p)
        acc[p] = 0.0;
    for (int k = 0; k < 32; ++k) {
        const double tap = taps[k];
        for (int p = 0; p < pairs; ++p)
            acc[p] += tap * even[kEvens + p - k];
    }
    for (int p = 0; p < pairs; ++p)
        out[p] = static_cast<float>(acc[p] + 0.5 * odd[p]);
    for (int p = 0; p < pairs; ++p) {
        s.index = (s.index + 1) & 63;
        s.evenRing[s.index] = s.evenRing[s.index + 64] = in[2 * p];
        s.oddRing[s.index] = s.oddRing[s.index + 64] = in[2 * p + 1];
    }
}

// Steps one air filter at the eight-times rate with its own coefficients, advancing its double s1,
// s2 state in place; the result is narrowed to float.
inline float runAir(OversampledSaturator::AirFilter& f, float x) noexcept
{
    return static_cast<float>(BiquadSection::step<BiquadAddOrder::StateBeforeFeedback>(f, f.s1, f.s2, x));
}

// Takes the SSE estimate of 1/sqrt(v) and sharpens it with one Newton step r·(3 − v·r²)/2, which
// roughly squares the estimate's relative error.
inline float reciprocalSqrt(float v) noexcept
{
    float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(v)));
    r = r * (3.0f - v * r * r) * 0.5f;
    return r;
}

struct CurveParams {
    float scale, bias;
};

// Scale and bias for each curve; any value other than the three enum members gets scale 1 and bias
// 0, while shape still treats it as the tanh curve.
CurveParams curveParams(std::int32_t curve) noexcept
{
    switch (curve) {
    case kSaturationTube:
        return {1.0f, 0.12f};
    case kSaturationTape:
        return {0.85f, 0.0f};
    case kSaturationGrit:
        return {1.7f, 0.05f};
    default:
        return {1.0f, 0.0f};
    }
}

} // namespace

// Example: u = 1 gives num 152839 and den 200683, so 0.76160, against tanh(1) ≈ 0.76159. Beyond
// ±4.97 the polynomials are never evaluated.
float OversampledSaturator::padeTanh(float u) noexcept
{
    if (u > 4.97f)
        return 1.0f;
    if (u < -4.97f)
        return -1.0f;
    const float u2 = u * u;
    const float num = ((u2 + 378.0f) * u2 + 17325.0f) * u2 + 135135.0f;
    const float den = ((28.0f * u2 + 3150.0f) * u2 + 62370.0f) * u2 + 135135.0f;
    return u * num / den;
}

// Grit is u / (u⁴ + 1)^(1/4), formed as u times the reciprocal square root of sqrt(u⁴ + 1): about
// u near zero, heading to ±1 for large u, and 2^(−1/4) ≈ 0.841 at u = 1. Every other curve value
// goes to padeTanh.
float OversampledSaturator::shape(std::int32_t curve, float u) noexcept
{
    if (curve == kSaturationGrit) {
        const float u2 = u * u;
        return u * reciprocalSqrt(std::sqrt(u2 * u2 + 1.0f));
    }
    return padeTanh(u);
}

// Scales y by 6 and shifts it by 0.24, then subtracts a term linear in y. Each clamped branch
// gives what the last formula would with padeTanh at ±1: 1/6 − 0.0392493 = 0.12741737 and −1/6 −
// 0.0392493 = −0.20591597.
float OversampledSaturator::exciter(float y) noexcept
{
    const float z = 6.0f * y + 0.24f;
    float part;
    if (z > 4.97f)
        part = 0.12741737f;
    else if (z < -4.97f)
        part = -0.20591597f;
    else
        part = padeTanh(z) / 6.0f - 0.0392493f;
    return part - 0.944541f * y;
}

// Clears every Channel, zeroes mix, air and their targets, forces the Tube curve and sets the
// drive to 1 through setDrive; the three table calls have their results discarded.
void OversampledSaturator::prepare(double rate, int channelCount)
{
    (void)designHalfband63();
    (void)designHalfband25();
    (void)designHalfband17();
    sampleRate = rate;
    // Only one or two channels are kept, matching state[2].
    channels = std::clamp(channelCount, 1, 2);
    dryMask = 63;
    // One-pole DC blocker pole for an 8 Hz corner: at 48000 Hz, exp(−2π·8/48000) ≈ 0.99895.
    dcPole = std::exp(-2.0 * std::numbers::pi * 8.0 / rate);
    // Glide coefficient per step; at 48000 Hz it is 1 − exp(−640/48000) ≈ 0.0132, and process
    // takes one step per 32-frame sub-block.
    smoothing = static_cast<float>(1.0 - std::exp(-640.0 / rate));
    curveType = kSaturationTube;
    mix = mixTarget = air = airTarget = 0.0f;
    for (Channel& ch : state)
        ch = Channel{};
    setDrive(1.0f);

    // Corners for the two air high-passes, designed at 8 × rate because they run on oversampled
    // values. At 48000 Hz, corner1 = min(16800, 3200) = 3200 and corner2 = min(21600, 5440) =
    // 5440.
    const float corner1 = std::min(static_cast<float>(0.35 * rate), 3200.0f);
    const float corner2 = std::min(static_cast<float>(0.45 * rate), 1.7f * corner1);
    const BiquadCoeffs hp1 = designBiquadCookbook(kBiquadHighPass, 8.0 * rate, corner1, 0.7071, 0.0);
    const BiquadCoeffs hp2 = designBiquadCookbook(kBiquadHighPass, 8.0 * rate, corner2, 0.7071, 0.0);
    for (Channel& ch : state) {
        // The coefficients go into both channels with zeroed state; reset later clears only s1 and
        // s2.
        ch.air1 = {hp1.b0, hp1.b1, hp1.b2, hp1.a1, hp1.a2, 0.0, 0.0};
        ch.air2 = {hp2.b0, hp2.b1, hp2.b2, hp2.a1, hp2.a2, 0.0, 0.0};
    }
}

// Reads curveType at the moment of the call, so after the curve changes this must run again for
// drive, bias, curveOffset and curveNorm to match it.
void OversampledSaturator::setDrive(float d) noexcept
{
    const CurveParams params = curveParams(curveType);
    driveSetting = d;
    driveScale = params.scale;
    // Clamped to [0.2, 6], e.g. Grit at d = 4 gives 6.8, clamped to 6. std::clamp passes NaN
    // through, hence the test below.
    drive = std::clamp(d * params.scale, 0.2f, 6.0f);
    if (std::isnan(drive))
        drive = 0.2f;
    bias = params.bias;
    // The shaped value for silent input, subtracted later so that zero in gives zero out.
    curveOffset = shape(curveType, drive * bias);
    // A central difference of the curve across bias ± 0.001 gives the slope at the bias point per
    // unit of bias, drive factor included. curveNorm is its reciprocal, with the slope floored at
    // 0.001. With gain 0.4 × curveNorm and the curve fed 2.5 × v, gain·(shape − offset) comes out
    // near v for small v, so the mix term nearly cancels there.
    const float slope =
        (shape(curveType, drive * (bias + 0.001f)) - shape(curveType, drive * (bias - 0.001f))) * 499.99997f;
    curveNorm = 1.0f / std::max(0.001f, slope);
}

// Leaves the air coefficients, mix, air and drive as they are; the dry ring index restarts at 0.
void OversampledSaturator::reset() noexcept
{
    for (Channel& ch : state) {
        ch.up1 = Upsampler2x{};
        ch.up2 = UpStage<12>{};
        ch.up3 = UpStage<8>{};
        ch.down3 = DownStage<8>{};
        ch.down2 = DownStage<12>{};
        ch.down1 = Downsampler2x{};
        std::fill(std::begin(ch.dry), std::end(ch.dry), 0.0f);
        ch.dryIndex = 0;
        ch.air1.s1 = ch.air1.s2 = ch.air2.s1 = ch.air2.s2 = 0.0;
        ch.dcPrevOut = ch.dcPrevIn = 0.0f;
    }
}

// Takes one input sample of one channel through the whole chain; h is the air amount for the
// current sub-block. The resamplers run whatever mix and h are, so their histories stay current
// for when the effect is brought in.
float OversampledSaturator::runChannel(Channel& ch, float x, float h) noexcept
{
    const double* t25 = designHalfband25();
    const double* t17 = designHalfband17();

    // The dry sample is written before the delayed one is read back; a 64-slot ring with dryMask
    // 63 keeps the 39-sample delay in reach.
    ch.dryIndex = (ch.dryIndex + 1) & dryMask;
    ch.dry[ch.dryIndex] = x;

    float x2[2];
    ch.up1.process(x, &x2[0], &x2[1]);
    float x4[4];
    // Each stage takes one input per call and gives two, so stage 2 runs twice and stage 3 four
    // times to make the eight values v.
    upStage(ch.up2, t25, x2[0], x4);
    upStage(ch.up2, t25, x2[1], x4 + 2);
    float v[8];
    for (int i = 0; i < 4; ++i)
        upStage(ch.up3, t17, x4[i], v + 2 * i);

    // Left at zero when mix and h are both zero, so the decimators are fed silence rather than
    // skipped.
    float w[8] = {};
    if (mix > 0.0f || h > 0.0f) {
        const float gain = 0.4f * curveNorm;
        for (int i = 0; i < 8; ++i) {
            float value = 0.0f;
            if (mix > 0.0f)
                value = mix * (gain * (shape(curveType, drive * (2.5f * v[i] + bias)) - curveOffset) - v[i]);
            if (h > 0.0f)
                value += h * runAir(ch.air2, exciter(runAir(ch.air1, v[i])));
            w[i] = value;
        }
    }

    float d4[4];
    for (int i = 0; i < 4; ++i)
        d4[i] = downStage(ch.down3, t17, w[2 * i], w[2 * i + 1]);
    const float d2a = downStage(ch.down2, t25, d4[0], d4[1]);
    const float d2b = downStage(ch.down2, t25, d4[2], d4[3]);
    const float q = ch.down1.process(d2a, d2b);

    // DC blocker on the wet signal only: y = pole·previous y + q − previous q.
    const float y = static_cast<float>(dcPole * ch.dcPrevOut + (q - ch.dcPrevIn));
    ch.dcPrevOut = y;
    ch.dcPrevIn = q;
    // Adds the dry sample kLatency inputs back; & dryMask wraps the negative index, e.g. dryIndex
    // 5 reads slot (5 − 39) & 63 = 30.
    return y + ch.dry[(ch.dryIndex - kLatency) & dryMask];
}

// Advances mix and air one glide step per sub-block of at most 32 frames, then runs each channel
// sample by sample. A null channel pointer skips that channel, whose state then does not advance.
void OversampledSaturator::process(StereoBuffer& buffer, int frames) noexcept
{
    for (int start = 0; start < frames; start += kSubBlock) {
        const int n = std::min(kSubBlock, frames - start);
        // Snaps to the target once within 1e-4, so settled() can become true; e.g. mix gliding
        // from 0 toward 1 at 48000 Hz reaches about 0.0132 after the first sub-block.
        if (mix != mixTarget)
            mix = std::abs(mixTarget - mix) <= 1e-4f ? mixTarget : mix + smoothing * (mixTarget - mix);
        if (air != airTarget)
            air = std::abs(airTarget - air) <= 1e-4f ? airTarget : air + smoothing * (airTarget - air);
        const float h = 2.5f * air;
        for (int c = 0; c < channels; ++c) {
            float* data = buffer.channels[c];
            if (data == nullptr)
                continue;
            for (int i = start; i < start + n; ++i)
                data[i] = runChannel(state[c], data[i], h);
        }
    }
}

namespace {

// What a block of one channel reads of the saturator's settings.
struct BlockShape {
    float mix, h, gain, drive, bias, curveOffset;
    std::int32_t curve, dryMask;
    double dcPole;
};

// The Tube and Tape curves without air, which hold no state, eight values at a time:
// OversampledSaturator::padeTanh worked out in every lane and its ends chosen afterwards
// (the clamp leaves a value inside them as it is), then the mix as the one-value form
// takes it. The same operations in the same order on each value, so the same bits.
// count is a whole number of eights.
[[gnu::always_inline]] inline void tanhCurveLanes(const float* v, float* w, int count, const BlockShape& p) noexcept
{
    using Lanes = float __attribute__((vector_size(32)));
    const Lanes zero = {};
    for (int i = 0; i < count; i += 8) {
        Lanes x;
        // Lanes is eight floats (32 bytes); memcpy loads and stores them with no alignment demand
        // on v or w.
        std::memcpy(&x, v + i, sizeof x);
        const Lanes u = p.drive * (2.5f * x + p.bias);
        Lanes c = u > 4.97f ? zero + 4.97f : u;
        c = c < -4.97f ? zero - 4.97f : c;
        const Lanes u2 = c * c;
        const Lanes num = ((u2 + 378.0f) * u2 + 17325.0f) * u2 + 135135.0f;
        const Lanes den = ((28.0f * u2 + 3150.0f) * u2 + 62370.0f) * u2 + 135135.0f;
        Lanes t = c * num / den;
        t = u > 4.97f ? zero + 1.0f : t;
        t = u < -4.97f ? zero - 1.0f : t;
        const Lanes out = p.mix * (p.gain * (t - p.curveOffset) - x);
        std::memcpy(w + i, &out, sizeof out);
    }
}

// One block of a channel; compiled once for each vector path, the same bits on each
// (every value is summed in one order whatever the lanes).
[[gnu::always_inline]] inline void blockBody(OversampledSaturator::Channel& ch, float* data, int n,
                                             const BlockShape& p) noexcept
{
    // x keeps the input for upBlock and for the dry ring, because data is overwritten frame by
    // frame at the end.
    float x[kBlockFrames];
    for (int i = 0; i < n; ++i)
        x[i] = data[i];
    float x2[2 * kBlockFrames];
    // Value counts double at each stage, n to 2n to 4n to 8n, each within arrays sized from
    // kBlockFrames for n ≤ 64.
    upBlock(ch.up1, designHalfband63(), x, n, x2);
    float x4[4 * kBlockFrames];
    upBlock(ch.up2, designHalfband25(), x2, 2 * n, x4);
    float v[8 * kBlockFrames];
    upBlock(ch.up3, designHalfband17(), x4, 4 * n, v);

    float w[8 * kBlockFrames];
    // The lane form only where there is no air and the curve is not Grit: the air path steps
    // filters value by value and Grit's curve has no lane form, so both take the per-value loop.
    if (p.h == 0.0f && p.mix > 0.0f && p.curve != kSaturationGrit)
        tanhCurveLanes(v, w, 8 * n, p);
    else if (p.mix > 0.0f || p.h > 0.0f) {
        for (int i = 0; i < 8 * n; ++i) {
            float value = 0.0f;
            if (p.mix > 0.0f)
                value = p.mix * (p.gain * (OversampledSaturator::shape(p.curve, p.drive * (2.5f * v[i] + p.bias)) -
                                           p.curveOffset) -
                                 v[i]);
            if (p.h > 0.0f)
                value += p.h * runAir(ch.air2, OversampledSaturator::exciter(runAir(ch.air1, v[i])));
            w[i] = value;
        }
    } else {
        for (int i = 0; i < 8 * n; ++i)
            w[i] = 0.0f;
    }

    float d4[4 * kBlockFrames];
    downBlock(ch.down3, designHalfband17(), w, 4 * n, d4);
    float d2[2 * kBlockFrames];
    downBlock(ch.down2, designHalfband25(), d4, 2 * n, d2);
    float q[kBlockFrames];
    downBlock(ch.down1, designHalfband63(), d2, n, q);

    // Dry ring and DC blocker frame by frame, as runChannel does; the dry write still comes before
    // its delayed read, so the same slot is read.
    for (int i = 0; i < n; ++i) {
        ch.dryIndex = (ch.dryIndex + 1) & p.dryMask;
        ch.dry[ch.dryIndex] = x[i];
        const float y = static_cast<float>(p.dcPole * ch.dcPrevOut + (q[i] - ch.dcPrevIn));
        ch.dcPrevOut = y;
        ch.dcPrevIn = q[i];
        data[i] = y + ch.dry[(ch.dryIndex - OversampledSaturator::kLatency) & p.dryMask];
    }
}

// blockBody compiled three times, for the base instruction set, AVX and AVX-512F; runBlock picks
// one.
void blockBaseline(OversampledSaturator::Channel& ch, float* data, int n, const BlockShape& p) noexcept
{
    blockBody(ch, data, n, p);
}

[[gnu::target("avx")]] void blockAvx(OversampledSaturator::Channel& ch, float* data, int n, const BlockShape& p) noexcept
{
    blockBody(ch, data, n, p);
}

[[gnu::target("avx512f")]] void blockAvx512(OversampledSaturator::Channel& ch, float* data, int n,
                                            const BlockShape& p) noexcept
{
    blockBody(ch, data, n, p);
}

} // namespace

// Gathers the settings into BlockShape once per block, with the same gain 0.4 × curveNorm that
// runChannel uses, and dispatches on vectorPath().
void OversampledSaturator::runBlock(Channel& ch, float* data, int n, float h) noexcept
{
    const BlockShape p{mix, h, 0.4f * curveNorm, drive, bias, curveOffset, curveType, dryMask, dcPole};
    switch (vectorPath()) {
    case VectorPath::Avx512:
        blockAvx512(ch, data, n, p);
        break;
    case VectorPath::Avx:
        blockAvx(ch, data, n, p);
        break;
    case VectorPath::Baseline:
        blockBaseline(ch, data, n, p);
        break;
    }
}

// Ignores null data and channels outside [0, channels). It uses air as it stands, with no glide
// step, so it matches process only while settled(). Blocks are 64 frames with a shorter last one,
// e.g. 150 frames run as 64, 64 and 22.
void OversampledSaturator::processChannel(int channel, float* data, int frames) noexcept
{
    if (data == nullptr || channel < 0 || channel >= channels)
        return;
    const float h = 2.5f * air;
    for (int start = 0; start < frames; start += kBlockFrames)
        runBlock(state[channel], data + start, std::min(kBlockFrames, frames - start), h);
}

} // namespace sk
