/*
 * Runs Bands EQ filters per channel whose settings glide once per 32-frame chunk and whose gain a
 * detector can pull down. setBand clamps a descriptor into desired. At each chunk start,
 * controlTick glides applied toward desired, subtracts the band's cut from the gain and redesigns
 * when needed. Per sample, detectPiece follows each band's detector level against the whole
 * signal's level and moves the cut. A cut found inside a chunk reaches the audio at the next tick.
 */
#include "chain/DynamicEqBands.h"

#include "chain/ControlGlide.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// A value the caller may have left unusable: anything that is not a finite number
// counts as the fallback.
float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

int kindOf(float type) noexcept
{
    // Truncation toward zero; a value no int holds is no kind the bands know.
    if (!(std::fabs(type) < 1.0e6f))
        return kEqBell;
    // Any other number passes through; designBand treats a kind it does not list as a bell.
    return static_cast<int>(type);
}

// 4:1 above the threshold with a 6 dB soft knee.
float wantedCut(float over, float range) noexcept
{
    if (!(over > -3.0f))
        return 0.0f;
    // At over = 3 both parts give 2.25 dB; over 0 gives 0.5625 dB and over 8 gives 6 dB before the
    // range limit.
    const float w = over < 3.0f ? (over + 3.0f) * (over + 3.0f) * 0.0625f : 0.75f * over;
    return std::min(w, range);
}

} // namespace

template <int Bands>
void DynamicEqBands<Bands>::prepare(double sampleRate, int channelCount)
{
    rate = sampleRate;
    channels = std::clamp(channelCount, 1, 2);
    // At 48 kHz the glide is about 0.0165 per chunk, a 40 ms glide. Per sample, the detector
    // follows in 2 ms up and 50 ms down, and the cut in 6 ms up and 110 ms down.
    glideCoefficient = static_cast<float>(sk::glideCoefficient(800.0, rate));
    attackPole = static_cast<float>(std::exp(-500.0 / rate));
    releasePole = static_cast<float>(std::exp(-20.0 / rate));
    cutAttack = static_cast<float>(1.0 - std::exp(-166.67 / rate));
    cutRelease = static_cast<float>(1.0 - std::exp(-9.0909 / rate));
    for (int b = 0; b < Bands; ++b) {
        // Every band returns to default records, inactive and with default filter sections, so
        // setBand must follow prepare.
        applied[b] = desired[b] = BandRecord{};
        active[b] = false;
        notchTail_[b] = false;
        designedGains_[b] = 0.0f;
        for (BiquadSection& s : filters_[b])
            s = BiquadSection{};
        detectors_[b] = BiquadSection{};
        currentCut[b] = peakCut[b] = 0.0f;
    }
    reset();
}

template <int Bands>
void DynamicEqBands<Bands>::reset() noexcept
{
    for (int b = 0; b < Bands; ++b) {
        for (BiquadSection& s : filters_[b])
            s.reset();
        detectors_[b].reset();
        envelopes_[b] = 0.0f;
        cuts_[b] = 0.0f;
    }
    broadband_ = 0.0f;
    phase_ = 0;
}

template <int Bands>
void DynamicEqBands<Bands>::setBand(int band, const BandDescriptor& d, bool force) noexcept
{
    if (band < 0 || band >= Bands)
        return;
    BandRecord r;
    // A NaN or sub-20 Hz frequency becomes 20 Hz and Q is held in 0.1..18. A band that is off has
    // gain 0, and notches never get a dynamic range.
    r.frequency = !(d.frequency >= 20.0f) ? 20.0f : static_cast<float>(std::min<double>(d.frequency, 0.45 * rate));
    r.type = kindOf(d.type);
    r.on = d.enabled > 0.5f;
    r.gain = r.on ? finiteOr(d.gain, 0.0f) : 0.0f;
    r.q = !(d.q > 0.1f) ? 0.1f : std::min(d.q, 18.0f);
    r.range = r.on && r.type != kEqNotch && d.range > 0.0f ? d.range : 0.0f;
    r.threshold = d.threshold;

    // A type change cannot glide, so it installs the record and designs at once, as force does.
    // Other changes glide in controlTick, while the detector jumps to the new setting.
    force = force || r.type != applied[band].type;
    const BandRecord& old = desired[band];
    const bool detectorMoved = r.type != old.type || std::fabs(r.frequency - old.frequency) > 0.5f ||
                               std::fabs(r.q - old.q) > 0.01f;
    desired[band] = r;
    if (force) {
        applied[band] = r;
        designBand(band, r.gain);
        designedGains_[band] = r.gain;
        designDetector(band);
    } else if (detectorMoved) {
        designDetector(band);
    }
}

template <int Bands>
void DynamicEqBands<Bands>::designBand(int band, float gain) noexcept
{
    const BandRecord& r = applied[band];
    BiquadCoeffs c;
    // A notch is a -30 dB bell with Q at least 2; it ignores gain.
    if (r.type == kEqNotch)
        c = designBiquad(kBiquadPeak, rate, r.frequency, std::max(2.0f, r.q), -30.0);
    else if (r.type == kEqLowShelf)
        c = designBiquad(kBiquadLowShelf, rate, r.frequency, r.q, gain);
    else if (r.type == kEqHighShelf)
        c = designBiquad(kBiquadHighShelf, rate, r.frequency, r.q, gain);
    else
        c = designBiquad(kBiquadPeak, rate, r.frequency, r.q, gain);
    for (BiquadSection& s : filters_[band])
        s.coeffs = c;
}

template <int Bands>
void DynamicEqBands<Bands>::designDetector(int band) noexcept
{
    const BandRecord& r = desired[band];
    constexpr double kQ = 0.7071;
    // A high shelf keys on a high-pass at 0.8333 of its frequency, so 5 kHz for a 6 kHz shelf. A
    // low shelf keys on a low-pass at 1.2 times its frequency. Other kinds use a band-pass with Q
    // held in 0.7..4.
    if (r.type == kEqHighShelf)
        detectors_[band].coeffs = designBiquad(kBiquadHighPass, rate, 0.8333 * r.frequency, kQ, 0.0);
    else if (r.type == kEqLowShelf)
        detectors_[band].coeffs =
            designBiquad(kBiquadLowPass, rate, std::min(1.2 * r.frequency, 0.45 * rate), kQ, 0.0);
    else
        detectors_[band].coeffs =
            designBiquad(kBiquadBandPass, rate, r.frequency, std::clamp(static_cast<double>(r.q), 0.7, 4.0), 0.0);
}

template <int Bands>
void DynamicEqBands<Bands>::controlTick() noexcept
{
    for (int b = 0; b < Bands; ++b) {
        BandRecord& a = applied[b];
        const BandRecord& d = desired[b];
        bool moved = false;

        if (a.gain != d.gain) {
            a.gain = std::fabs(d.gain - a.gain) < 0.01f ? d.gain : a.gain + (d.gain - a.gain) * glideCoefficient;
            moved = true;
        }
        if (a.frequency != d.frequency) {
            // Frequency glides by a power of the ratio, in equal steps of log frequency: at 48
            // kHz, 1000 Hz heading to 2000 Hz first reaches about 1011.5 Hz.
            const float ratio = d.frequency / a.frequency;
            a.frequency = std::fabs(ratio - 1.0f) < 0.002f ? d.frequency
                                                           : a.frequency * std::pow(ratio, glideCoefficient);
            moved = true;
        }
        if (a.q != d.q) {
            a.q = std::fabs(d.q - a.q) < 0.005f ? d.q : a.q + (d.q - a.q) * glideCoefficient;
            moved = true;
        }
        // The dynamic cut lowers the band's gain. Unless a glide moved, a redesign waits until
        // that gain drifts 0.03 dB from the last design.
        const float h = a.gain - cuts_[b];
        if (moved || std::fabs(h - designedGains_[b]) > 0.03f) {
            designBand(b, h);
            designedGains_[b] = h;
        }

        currentCut[b] = cuts_[b];
        peakCut[b] = std::max(peakCut[b], cuts_[b]);

        bool run;
        if (a.type == kEqNotch) {
            // A notch switched off runs one more tick, then stops.
            if (d.on) {
                run = true;
                notchTail_[b] = true;
            } else {
                run = active[b] && notchTail_[b];
                notchTail_[b] = false;
            }
        } else {
            // A non-notch band stops once both its effective gain and its target gain are flat
            // within 0.005 dB, so a zero-gain band still runs while a cut is on.
            run = !(std::fabs(h) <= 0.005f && std::fabs(d.gain) <= 0.005f);
        }
        // A band that starts again begins from cleared states, not those left from its last run.
        if (run && !active[b])
            for (BiquadSection& s : filters_[b])
                s.reset();
        active[b] = run;
    }
}

template <int Bands>
void DynamicEqBands<Bands>::detectPiece(const StereoBuffer& buffer, int start, int count) noexcept
{
    bool any = false;
    for (int b = 0; b < Bands; ++b)
        any = any || desired[b].range > 0.0f || cuts_[b] > 0.0f;
    // With no range and no remaining cut on any band, the piece is skipped and the broadband and
    // detector envelopes stay frozen.
    if (!any)
        return;
    const float* left = buffer.channels[0] + start;
    const float* right = channels > 1 ? buffer.channels[1] + start : nullptr;
    for (int i = 0; i < count; ++i) {
        const float mono = right ? (left[i] + right[i]) * 0.5f : left[i];
        const float x = std::fabs(mono);
        broadband_ = (broadband_ < x ? attackPole : releasePole) * (broadband_ - x) + x;
        const float broadbandLog = fastLog2(broadband_ + 1e-7f);
        for (int b = 0; b < Bands; ++b) {
            const float range = desired[b].range;
            float& cut = cuts_[b];
            if (!(range > 0.0f || cut > 0.0f))
                continue;
            const float y = std::fabs(static_cast<float>(detectors_[b].process(mono)));
            float& e = envelopes_[b];
            e = (e < y ? attackPole : releasePole) * (e - y) + y;
            float w = 0.0f;
            if (range > 0.0f) {
                // Example: a band envelope equal to the broadband reads 0 dB; with a threshold of
                // -10, over is 10 and the wanted cut is 7.5 dB, limited by the range.
                const float over = kDbPerLog2Amplitude * (fastLog2(e + 1e-7f) - broadbandLog) - desired[b].threshold;
                w = wantedCut(over, range);
            }
            cut += (w - cut) * (w > cut ? cutAttack : cutRelease);
            if (cut < 0.0001f && w <= 0.0f)
                cut = 0.0f;
        }
    }
}

template <int Bands>
void DynamicEqBands<Bands>::process(const StereoBuffer& buffer, int frames) noexcept
{
    int start = 0;
    while (start < frames) {
        if (phase_ == 0)
            controlTick();
        // Pieces end at chunk boundaries and phase_ carries across blocks. With phase_ 20 and 50
        // frames, pieces of 12, 32 and 6 frames run, with a tick before the second and before the
        // third.
        const int count = std::min(kControlChunk - phase_, frames - start);
        detectPiece(buffer, start, count);
        for (int b = 0; b < Bands; ++b) {
            if (!active[b])
                continue;
            for (int ch = 0; ch < channels; ++ch)
                filters_[b][ch].process(buffer.channels[ch] + start, static_cast<std::size_t>(count));
        }
        phase_ = (phase_ + count) % kControlChunk;
        start += count;
    }
}

template class DynamicEqBands<6>;
template class DynamicEqBands<3>;
template class DynamicEqBands<1>;

} // namespace sk
