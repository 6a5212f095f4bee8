// Second-order filter design shared by every equaliser band, shelf, cut and
// side-chain filter. Peak and shelf bands near the top of the band use a
// magnitude-matched design that follows the analogue response where the plain
// bilinear cookbook cramps; the cookbook stays the fallback and the only path
// for cut and band-pass filters.
#pragma once

namespace sk {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoeffs {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// Filter type codes; any code above 4 designs the band-pass.
enum BiquadType : unsigned {
    kBiquadPeak = 0,
    kBiquadLowShelf = 1,
    kBiquadHighShelf = 2,
    kBiquadLowPass = 3,
    kBiquadHighPass = 4,
    kBiquadBandPass = 5,
};

// Never fails: arguments outside the usable range are clamped to the nearest
// usable value, and a request that has none (no sample rate, a NaN frequency,
// Q or gain) passes the signal through.
BiquadCoeffs designBiquad(unsigned type, double sampleRate, double frequencyHz, double q, double gainDb) noexcept;
BiquadCoeffs designBiquadCookbook(unsigned type, double sampleRate, double frequencyHz, double q,
                                  double gainDb) noexcept;

// The cookbook's sections from cos w0, alpha = sin w0 / 2Q and, for the peak and the
// shelves, A = 10^(gain / 40): for a caller whose constants give alpha in a rounding of
// their own (a fixed 1/2Q factor). Not finite: passes the signal through.
BiquadCoeffs cookbookSection(unsigned type, double cosW0, double alpha, double a = 1.0) noexcept;

// Output-parameter forms for callers that keep the record in place.
inline void designBiquad(BiquadCoeffs& out, int type, double sampleRate, double frequencyHz, double q,
                         double gainDb) noexcept
{
    out = designBiquad(static_cast<unsigned>(type), sampleRate, frequencyHz, q, gainDb);
}
inline void designBiquadCookbook(BiquadCoeffs& out, int type, double sampleRate, double frequencyHz, double q,
                                 double gainDb) noexcept
{
    out = designBiquadCookbook(static_cast<unsigned>(type), sampleRate, frequencyHz, q, gainDb);
}

// Magnitude-matched peak or shelf for the analogue prototype
// (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0), s = j w / w0. Returns false when
// no usable design exists; *out then holds nothing the caller may use.
bool designBiquadMatched(double sampleRate, double w0, double n2, double n1, double n0, double d2, double d1,
                         double d0, BiquadCoeffs* out) noexcept;

// Largest deviation of the design from the prototype over the design grid and
// Nyquist, in log2 power units (1 unit = 3.0103 dB); 1e9 when a power is not positive.
double biquadDesignError(const BiquadCoeffs& c, double sampleRate, double w0, double n2, double n1, double n0,
                         double d2, double d1, double d0) noexcept;

// Analogue prototype of a peak (0), low shelf (1) or high shelf (2) band.
struct BiquadPrototype {
    double n2, n1, n0, d2, d1, d0;
};
BiquadPrototype biquadPrototype(unsigned type, double q, double gainDb) noexcept;

// Power response of the prototype at x = (w / w0)^2.
double biquadPrototypePower(const BiquadPrototype& p, double x) noexcept;

} // namespace sk
