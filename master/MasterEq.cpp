/*
 * Runs the eight-band tone stage. setBand clamps a band's new parameters into target_, and process
 * walks each buffer in pieces that end on 32-frame sub-block boundaries. At each sub-block start,
 * updateSubBlock glides current_ toward target_ and redesigns a band's two channel filters when
 * its gain, frequency or Q moved. runDetector then follows the mid signal frame by frame and moves
 * each dynamic band's cut, and every active band filters the piece in place, band 0 first. A cut
 * found during one sub-block reaches the filters at the next sub-block's redesign, and prepare
 * sets the rate-dependent coefficients, which stay zero until it runs.
 */
#include "master/MasterEq.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/FastMath.h"
#include "dsp/ProcessingUnit.h"

#include <algorithm>
#include <cmath>

namespace sk::master {

static_assert(ProcessingUnit<MasterEq>);

namespace {

constexpr float kNotchGainDb = -30.0f;

// Envelope follower: the attack coefficient while the level rises, the release one
// while it falls.
inline float follow(float envelope, float x, float attack, float release) noexcept
{
    // A coefficient near 1 keeps most of the old envelope; at 48 kHz the attack coefficient is
    // about 0.99, so a rise covers two thirds of its way in roughly 2 ms.
    const float coef = x > envelope ? attack : release;
    return coef * (envelope - x) + x;
}

// Cut wanted for a band level x dB above its threshold: 4:1 above a 6 dB knee.
inline float wantedCut(float x) noexcept
{
    // Soft knee: from -3 to 3 dB the cut is a parabola that meets the 0.75 x line at x = 3 with
    // equal value (2.25 dB) and equal slope, so the cut has no step; 5 dB over gives 3.75 dB, 0 dB
    // over about 0.56 dB.
    if (x <= -3.0f)
        return 0.0f;
    if (x < 3.0f)
        return (x + 3.0f) * (x + 3.0f) / 16.0f;
    return 0.75f * x;
}

} // namespace

void MasterEq::prepare(double sampleRate, int channels)
{
    rate = sampleRate;
    channels_ = std::clamp(channels, 1, 2);
    // Applied once per 32-frame sub-block, this fraction gives the parameter glide a time constant
    // of 32/800 s, 40 ms, at any sample rate.
    paramFraction_ = static_cast<float>(1.0 - std::exp(-800.0 / sampleRate));
    // Per-frame envelope coefficients: attack time constant 1/500 s (2 ms), release 1/20 s (50
    // ms).
    attack_ = static_cast<float>(std::exp(-500.0 / sampleRate));
    release_ = static_cast<float>(std::exp(-20.0 / sampleRate));
    // Per-frame step fractions for the dynamic cut: it grows with a time constant of about 6 ms
    // and shrinks with about 110 ms.
    cutGrow_ = static_cast<float>(1.0 - std::exp(-166.667 / sampleRate));
    cutShrink_ = static_cast<float>(1.0 - std::exp(-9.0909 / sampleRate));
    // Bands return to the default MasterEqBand, off with 0 dB gain, so updateSubBlock leaves each
    // one inactive until setBand gives it gain or a notch.
    for (int i = 0; i < kBands; ++i) {
        current_[i] = MasterEqBand{};
        target_[i] = MasterEqBand{};
        band_[i] = BandState{};
    }
    broadband_ = 0.0f;
    phase_ = 0;
}

void MasterEq::reset() noexcept
{
    // phase_ and each band's active flag are kept, so the sub-block schedule carries on where it
    // was.
    for (BandState& b : band_) {
        b.filter[0].reset();
        b.filter[1].reset();
        b.detector.reset();
        b.envelope = 0.0f;
        b.cut = 0.0f;
    }
    broadband_ = 0.0f;
}

// Designs from current_'s frequency and Q but with the gain passed in, which updateSubBlock gives
// as the glided gain minus the dynamic cut; both channels get the same coefficients.
void MasterEq::designFilter(int index, float gainDb) noexcept
{
    const MasterEqBand& p = current_[index];
    BiquadCoeffs c;
    if (p.type == MasterEqBand::kNotch)
        designBiquad(c, kBiquadPeak, rate, p.frequency, std::max(2.0f, p.q), kNotchGainDb);
    else if (p.type == MasterEqBand::kLowShelf || p.type == MasterEqBand::kHighShelf)
        designBiquad(c, p.type, rate, p.frequency, p.q, gainDb);
    else
        designBiquad(c, kBiquadPeak, rate, p.frequency, p.q, gainDb);
    band_[index].filter[0].coeffs = c;
    band_[index].filter[1].coeffs = c;
    // Recorded so updateSubBlock can skip a redesign while the effective gain stays within 0.03 dB
    // of it.
    band_[index].designedGain = gainDb;
}

BiquadCoeffs MasterEq::detectorCoeffs(double rate, std::int32_t type, float frequency, float q) noexcept
{
    const double top = 0.4995 * rate;
    const auto corner = [top](double f) { return std::min(std::max(f, 5.0), top); };
    const double f = frequency < 20.0f ? 20.0 : static_cast<double>(std::min(frequency, static_cast<float>(0.45 * rate)));
    BiquadCoeffs c;
    // The side-chain sits just inside the shelf's region: a 12 kHz high shelf listens above 10 kHz
    // (12 / 1.2), a 100 Hz low shelf below 120 Hz.
    if (type == MasterEqBand::kHighShelf)
        designBiquad(c, kBiquadHighPass, rate, corner(0.8333333 * f), 0.7071, 0.0);
    else if (type == MasterEqBand::kLowShelf)
        designBiquad(c, kBiquadLowPass, rate, corner(std::min(0.45 * rate, 1.2 * f)), 0.7071, 0.0);
    else
        designBiquad(c, kBiquadBandPass, rate, corner(f), std::clamp(q, 0.7f, 4.0f), 0.0);
    return c;
}

void MasterEq::designDetector(int index) noexcept
{
    // Reads target_, not current_, so the detector moves at once to new settings while the audible
    // filter still glides.
    const MasterEqBand& p = target_[index];
    band_[index].detector.coeffs = detectorCoeffs(rate, p.type, p.frequency, p.q);
}

void MasterEq::setBand(int index, const MasterEqBand& band, bool immediate) noexcept
{
    if (index < 0 || index >= kBands)
        return;
    MasterEqBand next = band;
    // Same 20 Hz to 0.45-of-rate range that detectorCoeffs applies.
    next.frequency = band.frequency < 20.0f ? 20.0f : std::min(band.frequency, static_cast<float>(0.45 * rate));
    next.gain = band.on != 0 ? band.gain : 0.0f;
    next.q = std::clamp(band.q, 0.1f, 18.0f);
    // Notches and switched-off bands never cut dynamically.
    next.dynDepth = band.on != 0 && band.type != MasterEqBand::kNotch ? std::max(0.0f, band.dynDepth) : 0.0f;

    const MasterEqBand& previous = target_[index];
    // Moves under 0.5 Hz or 0.01 of Q keep the old detector design, so slow automation does not
    // redesign it each time.
    const bool detectorMoved = next.type != previous.type || std::abs(next.frequency - previous.frequency) > 0.5f ||
                               std::abs(next.q - previous.q) > 0.01f;
    target_[index] = next;

    // updateSubBlock never copies a band's type, so a new type has to reach current_ here, and the
    // band jumps straight to its new settings.
    if (immediate || next.type != current_[index].type) {
        current_[index] = next;
        designFilter(index, next.gain);
        designDetector(index);
    } else if (detectorMoved) {
        designDetector(index);
    }
}

void MasterEq::updateSubBlock() noexcept
{
    const float fraction = paramFraction_;
    for (int i = 0; i < kBands; ++i) {
        MasterEqBand& cur = current_[i];
        const MasterEqBand& tgt = target_[i];
        BandState& state = band_[i];

        // Gain glides linearly in dB and snaps to the target within 0.01 dB so the inequality test
        // can end the glide.
        const bool gainMoving = cur.gain != tgt.gain;
        if (gainMoving) {
            cur.gain += (tgt.gain - cur.gain) * fraction;
            if (std::abs(tgt.gain - cur.gain) < 0.01f)
                cur.gain = tgt.gain;
        }
        bool moved = false;
        if (cur.frequency != tgt.frequency) {
            // Frequency glides geometrically, the same fraction of the remaining ratio each
            // sub-block: at 48 kHz, 1 kHz heading for 2 kHz first rises by 2^0.0165, about 1.1 %;
            // it snaps within 0.2 %.
            if (std::abs(tgt.frequency / cur.frequency - 1.0f) < 0.002f)
                cur.frequency = tgt.frequency;
            else
                cur.frequency *= std::pow(tgt.frequency / cur.frequency, fraction);
            moved = true;
        }
        if (cur.q != tgt.q) {
            cur.q += (tgt.q - cur.q) * fraction;
            if (std::abs(tgt.q - cur.q) < 0.005f)
                cur.q = tgt.q;
            moved = true;
        }
        // on, depth and threshold take effect at once; only gain, frequency and Q glide. wasOn
        // keeps the state before this copy for the notch test below.
        const bool wasOn = cur.on != 0;
        cur.on = tgt.on;
        cur.dynDepth = tgt.dynDepth;
        cur.dynThreshold = tgt.dynThreshold;

        // The dynamic cut subtracts from the glided gain, so a dynamic band is redesigned whenever
        // its cut has moved more than 0.03 dB.
        const float effective = cur.gain - state.cut;
        if (moved || gainMoving || std::abs(effective - state.designedGain) > 0.03f)
            designFilter(i, effective);

        bool active;
        // A non-notch band whose effective and target gains are both within 0.005 dB of zero is
        // skipped by process.
        if (cur.type == MasterEqBand::kNotch)
            active = tgt.on != 0 || wasOn; // a notch switched off runs one more sub-block
        else
            active = std::abs(effective) > 0.005f || std::abs(tgt.gain) > 0.005f;
        // A band coming back into use starts from cleared filter state rather than the history
        // left from when it was last bypassed.
        if (active && state.active == 0) {
            state.filter[0].reset();
            state.filter[1].reset();
        }
        state.active = active ? 1 : 0;
    }
}

void MasterEq::runDetector(const StereoBuffer& buffer, int start, int frames) noexcept
{
    const float* left = buffer.channels[0];
    // Detection runs on (L+R)/2, or on the left channel alone when mono.
    const float* right = channels_ > 1 && buffer.channels[1] != nullptr ? buffer.channels[1] : nullptr;
    for (int f = start; f < start + frames; ++f) {
        const float mono = right != nullptr ? (left[f] + right[f]) * 0.5f : left[f];
        broadband_ = follow(broadband_, std::abs(mono), attack_, release_);
        // The 1e-7 floor keeps the logarithm finite on silence.
        const float broadDb = kDbPerLog2Amplitude * fastLog2(broadband_ + 1e-7f);
        for (int i = 0; i < kBands; ++i) {
            BandState& state = band_[i];
            const float depth = target_[i].dynDepth;
            // A band whose depth is gone still runs while its cut is above zero, so the cut
            // releases back to zero.
            if (!(depth > 0.0f) && !(state.cut > 0.0f))
                continue;
            const float x = static_cast<float>(state.detector.process(static_cast<double>(mono)));
            state.envelope = follow(state.envelope, std::abs(x), attack_, release_);
            float wanted = 0.0f;
            if (depth > 0.0f) {
                // How far the band's own level stands above the broadband level, less the band's
                // threshold; positive means over.
                const float over =
                    kDbPerLog2Amplitude * fastLog2(state.envelope + 1e-7f) - broadDb - target_[i].dynThreshold;
                wanted = std::min(wantedCut(over), depth);
            }
            state.cut += (wanted - state.cut) * (wanted > state.cut ? cutGrow_ : cutShrink_);
            // Snapping to exactly zero lets the skip test above stop running this band's detector.
            if (state.cut < 1e-4f && wanted == 0.0f)
                state.cut = 0.0f;
        }
    }
}

void MasterEq::process(const StereoBuffer& buffer, int frames) noexcept
{
    if (frames < 1 || buffer.channels[0] == nullptr)
        return;
    const int used = channels_ > 1 && buffer.channels[1] != nullptr ? 2 : 1;
    int start = 0;
    while (start < frames) {
        // Parameter updates happen only at sub-block starts, counted across calls by phase_.
        if (phase_ == 0)
            updateSubBlock();
        // Pieces end on sub-block boundaries: with phase_ at 20 and 100 frames the pieces are 12,
        // 32, 32 and 24 frames, leaving phase_ at 24.
        const int n = std::min(frames - start, kSubBlock - phase_);

        // The detector runs only if some band has depth or a cut still releasing, and it reads the
        // piece before any band filters it.
        bool detect = false;
        for (int i = 0; i < kBands; ++i)
            detect = detect || target_[i].dynDepth > 0.0f || band_[i].cut > 0.0f;
        if (detect)
            runDetector(buffer, start, n);

        // Bands run in series, each over the whole piece in place, from band 0 to band 7.
        for (int i = 0; i < kBands; ++i) {
            if (band_[i].active == 0)
                continue;
            for (int c = 0; c < used; ++c)
                band_[i].filter[c].process(buffer.channels[c] + start, static_cast<std::size_t>(n));
        }
        start += n;
        phase_ = (phase_ + n) % kSubBlock;
    }
}

} // namespace sk::master
