#include "builder/PresetChains.h"

#include "builder/SendCalibration.h"
#include "dsp/ChainModel.h"
#include "engine/records/ThirdOctaveCurve.h"
#include "engine/records/VocalStyle.h"

#include <algorithm>
#include <cmath>

namespace sk {

namespace {

// Bounds that come from tables may cross; the upper one wins then, never undefined.
float clampTo(double x, double lo, double hi) noexcept
{
    return static_cast<float>(std::min(hi, std::max(lo, x)));
}

constexpr unsigned kBandLowCut = 1u << 0;
constexpr unsigned kBandLow = 1u << 1;
[[maybe_unused]] constexpr unsigned kBandBody = 1u << 2; // no preset names the body band alone
constexpr unsigned kBandMud = 1u << 3;
constexpr unsigned kBandBox = 1u << 4;
constexpr unsigned kAllBands = 0xFFu;

constexpr std::size_t kTone = ChainSettings::kToneSlots;
constexpr std::size_t kSlot = ChainSettings::kSlotSize;

// First float of a tone slot: 0 Low Cut .. 7 High Cut.
constexpr std::size_t slot(int index) noexcept { return kTone + kSlot * static_cast<std::size_t>(index); }

// How far a compressor's threshold must sit under the level for a reduction, per dB.
double slopeOf(double ratio) noexcept
{
    const double s = 1.0 - 1.0 / std::max(ratio, 1.0);
    return s <= 0.1 ? 0.1 : s;
}

// The make-up a target reduction G needs, from the model points the base carries:
// its make-up c0 at reduction G0, the make-up h at half the reduction, and a second
// point (g2, c2).
double modelMakeup(double G, double c0, double G0, double halfPoint, double g2, double c2) noexcept
{
    if (G <= 0.0 || c0 <= 0.05)
        return 0.0;
    const double M = std::max(0.5, G0);
    double p = 0.0;
    double x = 0.0;
    double reference = 0.0;
    if (G <= M) {
        double h = 0.574 * c0;
        double u = 0.5 * M;
        if (halfPoint > 0.02 && 0.5 * G0 > 0.1 && M > 0.5 * G0) {
            h = halfPoint;
            u = 0.5 * G0;
        }
        p = std::log(c0 / h) / std::log(M / u);
        x = G / u;
        reference = h;
    } else {
        if (c0 < c2 && M < g2)
            p = std::log(c2 / c0) / std::log(g2 / M);
        else
            p = std::log(1.741) / std::log(2.0);
        x = G / M;
        reference = c0;
    }
    return reference * std::pow(x, std::clamp(p, 0.3, 1.6));
}

double rampPlain(double t) noexcept
{
    if (t <= -3.0)
        return 0.0;
    if (t < 3.0)
        return (t + 3.0) * (t + 3.0) * 0.0625;
    return 0.75 * t;
}

double rampSibilance(double t) noexcept
{
    if (t <= -2.0)
        return 0.0;
    if (t < 2.0)
        return (t + 2.0) * (t + 2.0) * 0.1;
    return 0.8 * t;
}

// Style value k: 0..23 the tone curve, 24..71 the stage values.
float styleValue(const VocalStyle& s, int k) noexcept { return k < 24 ? s.toneCurve[k] : s.stage[k - 24]; }

float echoNoteFactor(float timing) noexcept
{
    static constexpr float kFactors[7] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 0.25f, 1.0f / 3.0f};
    const long t = std::lround(timing);
    if (timing == static_cast<float>(t) && t >= 2 && t <= 8)
        return kFactors[t - 2];
    return 1.0f;
}

constexpr float kPresetHistogram[40] = {
    0.0003f, 0.0004f, 0.0005f, 0.0007f, 0.0009f, 0.0012f, 0.0017f, 0.0022f, 0.0028f, 0.0036f,
    0.0048f, 0.0061f, 0.0077f, 0.01f,   0.0123f, 0.0149f, 0.0181f, 0.0213f, 0.0244f, 0.0282f,
    0.0322f, 0.0383f, 0.0456f, 0.0543f, 0.0653f, 0.079f,  0.093f,  0.1032f, 0.1055f, 0.0889f,
    0.058f,  0.0367f, 0.0233f, 0.0109f, 0.003f,  0.0004f, 0.0001f, 0.0f,    0.0f,    0.0f};

} // namespace

VoiceModel presetVoiceModel(int category) noexcept
{
    const double f0 = category == 1 ? 215.0 : category == 2 ? 160.0 : 125.0;
    VoiceModel m;
    m[0] = 0.0f;
    m[1] = static_cast<float>(f0);
    m[2] = static_cast<float>(0.78 * f0);
    m[3] = static_cast<float>(0.82 * f0);
    m[4] = static_cast<float>(1.45 * f0);
    m[5] = category == 1 ? 7800.0f : 6300.0f;
    m[6] = 14000.0f;
    m[7] = 0.0f;
    for (std::size_t k = 0; k < VoiceModel::kPoints; ++k) {
        const double f = 50.0 * std::pow(2.0, static_cast<double>(k) / 6.0);
        double level = thirdOctaveCurveAt(kVocalStyles[0].toneCurve, static_cast<float>(f));
        if (f < f0)
            level -= 12.0 * std::log2(f0 / f);
        m[VoiceModel::kToneLevels + k] = static_cast<float>(level);
        m[VoiceModel::kWeights + k] = (f >= 0.8 * f0 && f <= 14000.0) ? 1.0f : 0.0f;
    }
    return m;
}

void fxValuesFromVocal(const VocalPreset& row, float fx[FxPreset::kValueCount]) noexcept
{
    const float* v = row.values;
    for (int k = 0; k <= 7; ++k)
        fx[k] = v[13 + k];
    fx[8] = 1.0f;
    fx[9] = 1.0f;
    fx[10] = v[21];
    fx[11] = fx[12] = fx[13] = 0.0f;
    for (int k = 14; k <= 21; ++k)
        fx[k] = v[k + 8];
    fx[22] = v[30];
    fx[23] = v[31];
    fx[24] = 0.0f;
    for (int k = 25; k <= 28; ++k)
        fx[k] = v[k + 7];
    fx[29] = v[36];
    fx[30] = 350.0f;
    fx[31] = v[37];
    fx[32] = v[38];
    fx[33] = v[39];
    fx[34] = 1.0f;
    fx[35] = v[40];
    fx[36] = 0.0f;
}

void applyPresets(ChainSettings& out, const ChainSettings& base, const VocalPreset* vocal, int vocalNumber,
                  const FxPreset* fx, int fxNumber, const VoiceModel& model, double rate)
{
    out = base;
    out[ChainSettings::kVocalPreset] = vocal ? static_cast<float>(vocalNumber) : 0.0f;
    out[ChainSettings::kFxPreset] = fx ? static_cast<float>(fxNumber) : 0.0f;
    if (vocal) {
        applyPresetTone(out, base, *vocal);
        if (fx) {
            applyPresetBanks(out, base, fx->values, model, rate);
        } else {
            float values[FxPreset::kValueCount];
            fxValuesFromVocal(*vocal, values);
            applyPresetBanks(out, base, values, model, rate);
        }
    } else if (fx) {
        applyPresetBanks(out, base, fx->values, model, rate);
    }
}

void applyPresetTone(ChainSettings& out, const ChainSettings& base, const VocalPreset& row) noexcept
{
    const float* v = row.values;
    const std::size_t lowCut = slot(0);
    out[lowCut + 2] = clampTo(static_cast<double>(v[8]) * base[lowCut + 2], 30.0, 600.0);
    if (v[9] > 0.0f)
        out[lowCut + 5] = v[9];
    out[lowCut] = 1.0f;

    // Low, Body, Mud, Box, Presence, Air take the steps of values 0..5.
    for (int b = 0; b < 6; ++b) {
        const std::size_t s = slot(b + 1);
        out[s + 3] = clampTo(static_cast<double>(out[s + 3]) + v[b], -12.0, 12.0);
        out[s] = (std::fabs(out[s + 3]) > 0.05f || out[s + 6] > 0.01f) ? 1.0f : 0.0f;
    }
    if (v[6] > 0.0f)
        out[slot(5) + 2] = v[6];
    if (v[7] > 0.0f)
        out[slot(6) + 2] = v[7];

    // A fuller body pulls the mud down with it unless the row shapes the mud itself.
    if (v[1] > 1.0f && v[2] >= 0.0f) {
        const std::size_t mud = slot(3);
        const float limit = -0.4f * v[1];
        if (out[mud + 3] > limit)
            out[mud + 3] = limit;
        out[mud] = 1.0f;
    }
    for (int b : {1, 3, 5}) {
        const std::size_t s = slot(b);
        out[s + 6] = clampTo(static_cast<double>(out[s + 6]) * v[12], 0.0, 9.0);
        if (out[s + 6] > 0.01f)
            out[s] = 1.0f;
    }
    if (v[10] > 0.0f) {
        const std::size_t highCut = slot(7);
        out[highCut] = 1.0f;
        out[highCut + 2] = v[10];
        out[highCut + 5] = v[11] > 0.0f ? v[11] : 24.0f;
    }
}

void applyPresetBanks(ChainSettings& out, const ChainSettings& base, const float fxValues[FxPreset::kValueCount],
                      const VoiceModel& model, double rate)
{
    const float* fx = fxValues;
    const double r = std::max(rate, 44100.0);
    const float* baseEq = base.data() + kTone;
    const float* outEq = out.data() + kTone;
    auto eqChange = [&](double hz) { return eqResponseChangeDb(baseEq, outEq, r, hz); };
    const double eqAt1k = eqChange(1000.0);

    // Band banks: depth, threshold solved over the base's weights, moved with the EQ.
    struct Bank {
        int fxIndex;
        double depthMax;
        std::size_t depthFloat, weights, start;
        double targetScale;
        int ramp;
        std::size_t frequency, threshold;
    };
    static constexpr Bank kBanks[3] = {
        {13, 12.0, 224, 240, 233, 0.55, 0, 221, 223},
        {12, 10.0, 228, 264, 234, 0.3, 0, 225, 227},
        {11, 14.0, 232, 288, 235, 0.5, 1, 229, 231},
    };
    for (const Bank& bank : kBanks) {
        const float depth = clampTo(fx[bank.fxIndex], 0.0, bank.depthMax);
        out[bank.depthFloat] = depth;
        const float shift = solveBankThreshold(base.data() + bank.weights, base[bank.start], depth,
                                               static_cast<float>(bank.targetScale * depth), bank.ramp);
        out[bank.threshold] = static_cast<float>(eqChange(std::min(0.45 * r, static_cast<double>(out[bank.frequency]))) +
                                                 shift - eqAt1k);
    }
    const double lowMidDepth = out[224];
    const double highDepth = out[228];
    const double sibilanceDepth = out[232];

    const double a = eqLoudnessChange(model, baseEq, outEq, r, kBandLowCut | kBandLow | kBandMud | kBandBox, false);
    const double b = bellLoudnessChange(model, r, out[221], out[222], 0.55 * lowMidDepth, false);
    const double L = a + b;

    // Compressor 1.
    out[102] = fx[0];
    out[103] = fx[0] >= 8.0f ? 3.0f : fx[0] >= 5.0f ? 4.0f : 6.0f;
    out[104] = fx[1];
    out[105] = fx[2];
    const double m = clampTo(fx[4], 0.0, 1.0);
    out[108] = static_cast<float>(m);
    const double G = fx[3];
    out[107] = out[155] = out[165] = fx[3];
    out[101] = static_cast<float>(base[101] + L + base[155] / slopeOf(base[102]) - G / slopeOf(out[102]));
    const double c = modelMakeup(G, base[106], base[155], base[312], base[313], base[314]);
    out[106] = clampTo((0.65 * m + 0.35) * c, 0.0, 18.0);
    const double d = m < 0.999 ? 10.0 * std::log10(1.0 - m + std::pow(10.0, (out[106] - c) / 20.0) * m) : 0.0;

    // Compressor 2.
    out[110] = fx[5];
    const double G2 = fx[6];
    out[116] = out[157] = out[166] = fx[6];
    out[109] = static_cast<float>(L + base[109] + base[157] / slopeOf(base[110]) - G2 / slopeOf(fx[5]));
    const double c2 = modelMakeup(G2, base[115], base[157], base[315], base[316], base[317]);
    out[115] = clampTo(c2, 0.0, 18.0);

    // Ranges.
    out[7] = clampTo(static_cast<double>(fx[7]) * base[7], 0.0, 12.0);
    out[5] = clampTo(static_cast<double>(fx[8]) * base[5], 0.0, 20.0);
    out[12] = clampTo(static_cast<double>(fx[9]) * base[12], 0.0, 18.0);

    // De-esser.
    out[159] = fx[10] + base[159];
    out[119] = static_cast<float>(eqChange(std::min(0.45 * r, static_cast<double>(out[117]))) + base[119] - eqAt1k +
                                  1.25 * fx[10]);
    out[121] = clampTo(std::max(-static_cast<double>(fx[10]), 0.0) + base[121], 4.0, 16.0);

    // Saturation.
    out[123] = fx[15];
    out[124] = fx[16];
    out[125] = fx[17];
    const bool darkModel = model[0] > 0.5f && model[6] < 9000.0f;
    out[126] = darkModel ? 0.5f * fx[14] : fx[14];

    // Level terms and the output gain that holds the loudness.
    out[321] = static_cast<float>(d + bellLoudnessChange(model, r, out[225], out[226], 0.3 * highDepth, true) -
                                  0.02 * sibilanceDepth - 0.045 * std::max(-static_cast<double>(fx[10]), 0.0) +
                                  0.8 * bellLoudnessChange(model, r, out[221], out[222], 0.55 * lowMidDepth, true));
    out[322] = eqLoudnessChange(model, baseEq, outEq, r, kAllBands, true);
    out[323] = 0.0f;
    auto curve = [](float kind) { return std::clamp(static_cast<int>(std::lround(kind)), 0, 2); };
    const double satBase = predictSaturation(base.data() + ChainSettings::kLevelHistogram, curve(base[123]), base[124], base[125]);
    const double satOut = predictSaturation(base.data() + ChainSettings::kLevelHistogram, curve(out[123]), out[124], out[125]);
    out[128] = clampTo(satBase - satOut - out[322] - out[321] + base[128] + fx[35], -24.0, 24.0);

    if (fx[32] > 0.0f) {
        out[136] = fx[32];
        out[146] = fx[32] + 2.0f;
    }

    // Reverb.
    if (fx[21] <= -99.0f) {
        out[135] = -100.0f;
    } else {
        out[129] = fx[18];
        out[130] = fx[19];
        out[131] = fx[20];
        out[134] = fx[22];
        out[132] = fx[23];
        const float size = out[129];
        out[133] = fx[24] > 0.0f ? fx[24] : size < 0.7f ? 6500.0f : size <= 1.2f ? 8000.0f : 7500.0f;
        out[152] = measurePlateSendLevel(out[129], out[130], out[131], out[132], out[133], out[134]);
        out[151] = out[152] + base[151] - base[152] - 0.5f * (out[136] - base[136]);
        out[135] = clampTo(static_cast<double>(fx[21]) + base[150] - out[151], -60.0, 12.0);
    }

    // Echo.
    if (fx[28] <= -99.0f) {
        out[145] = -100.0f;
    } else {
        if (fx[25] == 1.0f) {
            out[139] = fx[26] > 0.0f ? fx[26] : 100.0f;
            out[137] = out[138] = 1.0f;
        } else {
            out[139] = 0.0f;
            out[137] = out[138] = echoNoteFactor(fx[25]);
        }
        out[140] = fx[27];
        out[141] = fx[29];
        out[142] = fx[29] > 0.3f ? 0.75f : 0.5f;
        out[143] = fx[30] > 0.0f ? fx[30] : 350.0f;
        out[144] = fx[31];
        out[154] = measureEchoSendLevel(fx[27], fx[29], out[143], fx[31]);
        out[153] = out[154] + base[153] - base[154] - 0.5f * (out[146] - base[146]);
        out[145] = clampTo(static_cast<double>(fx[28]) + base[150] - out[153], -60.0, 12.0);
    }

    out[147] = fx[33] <= -99.0f ? -100.0f : fx[33];
    out[148] = fx[34] > 0.0f ? fx[34] : 1.0f;
}

float solveBankThreshold(const float weights[24], float start, float depth, float target, int sibilanceRamp) noexcept
{
    double total = 0.0;
    for (int j = 0; j < 24; ++j)
        total += weights[j];
    if (depth <= 0.01f || total < 0.5)
        return start;
    double lo = static_cast<double>(start) - 30.0;
    double hi = static_cast<double>(start) + 30.0;
    for (int i = 0; i < 32; ++i) {
        const double o = 0.5 * (lo + hi);
        double sum = 0.0;
        for (int j = 0; j < 24; ++j) {
            if (weights[j] <= 0.0f)
                continue;
            const double t = static_cast<double>(start) - o + j - 11.5;
            const double ramp = sibilanceRamp ? rampSibilance(t) : rampPlain(t);
            sum += weights[j] * std::min(static_cast<double>(depth), ramp);
        }
        if (sum > target)
            lo = o;
        else
            hi = o;
    }
    return static_cast<float>(0.5 * (lo + hi));
}

void buildPresetChain(ChainSettings& out, int style, int category, double tempoBpm)
{
    const VocalStyle& S = kVocalStyles[static_cast<std::size_t>(std::clamp(style, 0, kVocalStyleCount - 1))];
    auto s = [&](int k) { return static_cast<double>(styleValue(S, k)); };
    const VoiceModel model = presetVoiceModel(category);
    const double f0 = model[1];
    const double sibilance = model[5];

    out = ChainSettings();
    auto set = [&](std::size_t i, double v) { out[i] = static_cast<float>(v); };
    set(0, 1);
    set(1, 1);
    set(2, 0);
    set(3, -62);
    set(4, 2);
    set(5, 0.6 * s(29));
    set(6, -20);
    set(7, s(30));
    set(8, -48);
    set(9, s(31));
    set(10, clampTo(1.4 * 0.78 * f0, 120.0, 220.0));
    set(11, 0);
    set(12, 8);
    // Low Cut.
    set(13, 1);
    set(14, 3);
    set(15, clampTo(0.82 * f0 * s(25), s(26), s(27)));
    set(17, 0.7071);
    set(18, s(68));
    // Low, Body, Mud, Box, Presence, Air: on, kind, frequency, gain, Q, slope, dynamic.
    auto band = [&](std::size_t first, double kind, double hz, double q, double dynamic) {
        set(first, 0);
        set(first + 1, kind);
        set(first + 2, hz);
        set(first + 3, 0);
        set(first + 4, q);
        set(first + 5, 24);
        set(first + 6, dynamic);
    };
    band(21, 1, clampTo(0.902 * f0, 70.0, 260.0), 0.7, 0);
    band(29, 0, clampTo(1.5 * f0, 110.0, 420.0), 1.0, 0);
    band(37, 0, clampTo(2.7 * f0, 220.0, 700.0), 1.4, 3.0 * s(69));
    set(44, -5);
    band(45, 0, clampTo(6.5 * f0, 650.0, 1500.0), 1.5, 0);
    band(53, 0, 3500, 0.9, 2.0 * s(69));
    set(60, -14);
    band(61, 2, 11000, 0.7, 0);
    // High Cut.
    set(69, 0);
    set(70, 4);
    set(71, 20000);
    set(73, 0.7071);
    set(74, 12);

    const double E = (s(45) + s(46)) / 2.0;
    const double D = s(45) + s(46);
    set(101, -6.0 - s(36) / slopeOf(s(32)));
    set(102, s(32));
    set(103, s(33));
    set(104, s(34));
    set(105, s(35));
    set(106, 0.6 * s(36));
    set(107, s(36));
    set(108, 1);
    set(109, -15.0 - E / slopeOf(s(39)));
    for (int k = 0; k < 5; ++k)
        set(110 + static_cast<std::size_t>(k), s(39 + k));
    set(115, 0.6 * D);
    set(116, 0.5 * D);
    set(117, sibilance);
    set(118, clampTo(2.0 / 3.0 * sibilance, 3000.0, 8000.0));
    set(119, 0.8 * s(47) - 17.2);
    set(120, 5);
    set(121, s(48));
    set(122, 4);
    set(123, 0);
    set(124, s(49));
    set(125, s(50));
    set(126, s(70));
    set(127, 3400);
    set(128, 3.0);
    set(129, s(71));
    for (int k = 0; k < 5; ++k)
        set(130 + static_cast<std::size_t>(k), s(51 + k));
    for (int k = 0; k < 4; ++k)
        set(136 + static_cast<std::size_t>(k), s(57 + k));
    for (int k = 0; k < 5; ++k)
        set(140 + static_cast<std::size_t>(k), s(61 + k));
    set(146, s(67));
    set(149, tempoBpm);
    set(160, f0);
    set(172, std::clamp(style, 0, kVocalStyleCount - 1));
    set(180, -20);
    set(155, s(36));
    set(156, 0.6);
    set(157, E);
    set(158, 1.2);
    set(159, s(47));
    set(165, s(36));
    set(166, E);
    for (std::size_t i = 0; i < 40; ++i)
        out[ChainSettings::kLevelHistogram + i] = kPresetHistogram[i];
    set(221, clampTo(std::max(1.75 * out[31], static_cast<double>(out[39])), 200.0, 650.0));
    set(222, 1.4);
    set(223, -5);
    set(224, 0);
    set(225, 3500);
    set(226, 1.4);
    set(227, -16.5);
    set(228, 0);
    set(229, clampTo(1.45 * sibilance, 7000.0, 11500.0));
    set(230, clampTo(0.75 * out[229], 5000.0, 9000.0));
    set(231, -6);
    set(232, 0);
    set(233, -5);
    set(234, -16.5);
    set(235, -6);
    for (std::size_t i = 236; i <= 239; ++i)
        set(i, 0);
    gaussianBandWeights(out.data() + 240, -0.9f, 3.5f);
    gaussianBandWeights(out.data() + 264, -2.9f, 3.5f);
    gaussianBandWeights(out.data() + 288, 0.0f, 4.0f);
    set(312, 0.3446095 * s(36));
    set(313, std::max(10.0, 2.0 * s(36)));
    set(314, 0.6 * s(36) * std::pow(std::max(10.0, 2.0 * s(36)) / std::max(s(36), 0.5), 0.8));
    set(315, 0.3446095 * D);
    set(316, std::max(8.0, D));
    set(317, 0.6 * D * std::pow(std::max(8.0, D) / std::max(E, 0.5), 0.8));

    const double N = predictSaturation(out.data() + ChainSettings::kLevelHistogram, 0, static_cast<float>(s(49)), static_cast<float>(s(50)));
    set(318, N);
    set(320, N);
    float off[64];
    std::copy(out.data() + kTone, out.data() + kTone + 64, off);
    for (int b = 0; b < 8; ++b)
        off[b * 8] = 0.0f;
    set(319, eqLoudnessChange(model, off, out.data() + kTone, 48000.0, kAllBands, true) + N);
    set(321, 0);
    set(322, 0);
    set(323, 0);

    set(152, measurePlateSendLevel(static_cast<float>(s(71)), static_cast<float>(s(51)), static_cast<float>(s(52)),
                                   static_cast<float>(s(53)), static_cast<float>(s(54)), static_cast<float>(s(55))));
    set(154, measureEchoSendLevel(out[140], out[141], out[143], out[144]));
    set(150, -18);
    set(151, out[150] - 6.0 + out[152]);
    set(153, out[154] - 14.0 + out[150]);
    set(135, s(56) <= -99.0 ? -100.0 : clampTo(s(56) + out[150] - out[151], -60.0, 12.0));
    set(145, s(66) <= -99.0 ? -100.0 : clampTo(s(66) - (out[154] - 14.0), -60.0, 12.0));
    set(168, -18);
}

} // namespace sk
