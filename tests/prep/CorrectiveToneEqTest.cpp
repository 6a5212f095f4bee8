#include "prep/CorrectiveToneEq.h"

#include "engine/records/ThirdOctaveCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

// The two contours as the tone decisions are written down, typed here again so that
// a wrong value in the program shows as a wrong decision.
const float kBody[24] = {7, 7, 7, 7, 7, 7, 8, 8, 7, 3.5f, 0, -0.5f,
                         -1, -4.5f, -5, -7, -8.5f, -12.5f, -16.5f, -19.5f, -21.5f, -24, -28, -32};
const float kEdge[24] = {1.5f, 3.3f, 4.5f, 5, 4.5f, 3.5f, 2.8f, 2, 1.5f, 1.3f, 0.8f, 0.3f,
                         -0.5f, -1.2f, -2.2f, -3, -4.2f, -5.7f, -7.5f, -9.2f, -11, -12.7f, -17, -24};

float body(float f) { return sk::thirdOctaveCurveAt(kBody, f); }
float edge(float f) { return sk::thirdOctaveCurveAt(kEdge, f); }

// A summary for a voice at f0 whose tone is shape(f); 12 kHz top.
sk::prep::ToneSummary summary(float f0, const std::function<float(float)>& shape)
{
    sk::prep::ToneSummary s;
    s.valid = 1;
    for (int k = 0; 50.0 * std::pow(2.0, k / 12.0) < 20000.0; ++k) {
        const float f = static_cast<float>(50.0 * std::pow(2.0, k / 12.0));
        s.freqHz.push_back(f);
        s.toneDb.push_back(shape(f));
    }
    s.f0Hz = f0;
    s.lowestHz = std::max(70.0f, 0.92f * f0);
    s.topHz = 12000.0f;
    s.lowMidLoHz = std::max(170.0f, 1.9f * f0);
    s.lowMidHiHz = std::max(480.0f, std::min(760.0f, 3.4f * f0));
    s.lowMidValid = s.lowMidHiHz >= 1.45f * s.lowMidLoHz ? 1 : 0;
    return s;
}

// Geometric centre of the grid points within [lo, hi] at or above lowest.
float geometricCentre(const sk::prep::ToneSummary& s, float lo, float hi)
{
    double sum = 0.0;
    int n = 0;
    for (float f : s.freqHz)
        if (f >= lo && f <= hi && f >= s.lowestHz) {
            sum += std::log2(static_cast<double>(f));
            ++n;
        }
    return static_cast<float>(std::exp2(sum / n));
}

struct Band {
    std::string name;
    int type;
    float hz;     // 0: the geometric centre of [lo, hi]
    float lo, hi; // the range that centre is taken over
    float gainDb;
    float q;
};

// A clean voice: just under the body contour everywhere.
float clean(float f) { return body(f) - 1.0f; }

TEST(CorrectiveToneEq, DecisionsFromToneSummaries)
{
    struct Case {
        const char* what;
        float f0;
        float amount;
        std::function<float(float)> shape;
        std::vector<Band> expect;
    };
    auto within = [](float lo, float hi, const std::function<float(float)>& in, const std::function<float(float)>& out) {
        return [=](float f) { return f >= lo && f <= hi ? in(f) : out(f); };
    };
    const Case cases[] = {
        {"clean", 150, 1.0f, clean, {}},
        {"clean, most amount", 150, 1.5f, clean, {}},
        {"10 dB of mud at 1.5", 150, 1.5f, within(285, 510, [](float f) { return body(f) + 10; }, clean),
         {{"Mud", 0, 0, 285, 510, -10.5f, 1.2f}}},
        {"4 dB of mud at 1", 150, 1.0f, within(285, 510, [](float f) { return body(f) + 4; }, clean),
         {{"Mud", 0, 0, 285, 510, -4.0f, 1.2f}}},
        {"a wide low-mid band", 100, 1.0f, within(190, 480, [](float f) { return body(f) + 2; }, clean),
         {{"Mud", 0, 0, 190, 480, -2.4f, 0.9f}}},
        {"boom", 150, 1.0f, within(0, 250, [](float f) { return body(f) + 6; }, clean),
         {{"Low", 1, 275, 0, 0, -2.4f, 0.7f}}},
        {"much boom", 150, 1.5f, within(0, 250, [](float f) { return body(f) + 12; }, clean),
         {{"Low", 1, 275, 0, 0, -7.5f, 0.7f}}},
        {"a deep voice has no low band", 200, 1.0f, within(0, 250, [](float f) { return body(f) + 6; }, clean), {}},
        {"box", 150, 1.0f, within(650, 1150, [](float f) { return body(f) + 5; }, clean),
         {{"Box", 0, 0, 650, 1150, -2.1f, 1.4f}}},
        {"a high voice has no box band", 400, 1.0f, within(650, 1150, [](float f) { return body(f) + 5; }, clean),
         {}},
        {"harsh", 150, 1.0f, within(2500, 5000, [](float f) { return edge(f) + 4; }, clean),
         {{"Harsh", 0, 0, 2500, 5000, -1.5f, 1.0f}}},
        {"very harsh, capped", 150, 1.5f, within(2500, 5000, [](float f) { return edge(f) + 12; }, clean),
         {{"Harsh", 0, 0, 2500, 5000, -6.0f, 1.0f}}},
        {"dull presence", 150, 1.5f, within(2500, 5000, [](float f) { return body(f) - 5; }, clean),
         {{"Presence", 0, 3500, 0, 0, 1.5f, 0.8f}}},
        {"top", 150, 1.0f, within(7000, 14000, [](float f) { return edge(f) + 5; }, clean),
         {{"Top", 2, 7000, 0, 0, -1.5f, 0.7f}}},
        {"dark top", 150, 0.5f, within(7000, 14000, [](float f) { return body(f) - 6; }, clean),
         {{"Air", 2, 8000, 0, 0, 0.6f, 0.7f}}},
        {"very dark top, capped", 150, 1.5f, within(7000, 14000, [](float f) { return body(f) - 20; }, clean),
         {{"Air", 2, 8000, 0, 0, 3.0f, 0.7f}}},
        {"under half a dB", 150, 0.05f, within(285, 510, [](float f) { return body(f) + 10; }, clean), {}},
    };
    for (const Case& c : cases) {
        const sk::prep::ToneSummary s = summary(c.f0, c.shape);
        sk::prep::Report report;
        std::vector<sk::BiquadCoeffs> filters;
        float mudHz = -1.0f;
        sk::prep::correctiveToneEq(s, c.amount, 48000.0, report, filters, mudHz);
        ASSERT_EQ(report.toneBandCount, static_cast<int>(c.expect.size())) << c.what;
        ASSERT_EQ(filters.size(), c.expect.size()) << c.what;
        for (std::size_t i = 0; i < c.expect.size(); ++i) {
            const Band& e = c.expect[i];
            const sk::prep::ToneBand& b = report.toneBands[i];
            const float hz = e.hz > 0.0f ? e.hz : geometricCentre(s, e.lo, e.hi);
            EXPECT_EQ(std::string(b.name), e.name) << c.what;
            EXPECT_EQ(b.type, e.type) << c.what;
            EXPECT_NEAR(b.freqHz, hz, hz * 1e-4) << c.what;
            EXPECT_NEAR(b.gainDb, e.gainDb, 1e-3) << c.what;
            EXPECT_EQ(b.q, e.q) << c.what;
            const sk::BiquadCoeffs d = sk::designBiquad(static_cast<unsigned>(b.type), 48000.0, b.freqHz, b.q, b.gainDb);
            EXPECT_EQ(filters[i].b0, d.b0);
            EXPECT_EQ(filters[i].a2, d.a2);
            if (e.name == "Mud") {
                EXPECT_EQ(mudHz, b.freqHz);
            }
        }
        // the mud band is evaluated whenever the low-mid band is valid
        if (s.lowMidValid != 0)
            EXPECT_GT(mudHz, 0.0f) << c.what;
        else
            EXPECT_EQ(mudHz, -1.0f) << c.what;
    }
}

TEST(CorrectiveToneEq, LaterDecisionsSeeEarlierBands)
{
    // boom reaching into the low mids: the low shelf takes part of it, and the mud
    // decision judges what the shelf leaves. Three of the ten low-mid points stand
    // 6 dB over the contour and seven 1 dB under it: 1.1 dB on average, which alone
    // would ask for a 1.7 dB cut; after the shelf little is left
    const sk::prep::ToneSummary s = summary(150, [](float f) { return f <= 330 ? body(f) + 6 : clean(f); });
    sk::prep::Report report;
    std::vector<sk::BiquadCoeffs> filters;
    float mudHz = 0.0f;
    sk::prep::correctiveToneEq(s, 1.0f, 48000.0, report, filters, mudHz);
    ASSERT_EQ(report.toneBandCount, 2);
    EXPECT_STREQ(report.toneBands[0].name, "Low");
    EXPECT_STREQ(report.toneBands[1].name, "Mud");
    EXPECT_GT(report.toneBands[1].gainDb, -1.2f);
    EXPECT_LT(mudHz, 330.0f); // its centre is drawn toward the excess
}

TEST(CorrectiveToneEq, EightBandsAtMostAndLowRates)
{
    // every decision fires: five bands, of which only two fit after six others
    auto everything = [](float f) {
        if (f <= 250)
            return body(f) + 8;
        if (f >= 285 && f <= 510)
            return body(f) + 6;
        if (f >= 650 && f <= 1150)
            return body(f) + 6;
        if (f >= 2500 && f <= 5000)
            return edge(f) + 6;
        if (f >= 7000)
            return edge(f) + 6;
        return clean(f);
    };
    const sk::prep::ToneSummary s = summary(150, everything);
    sk::prep::Report report;
    std::vector<sk::BiquadCoeffs> filters;
    float mudHz = 0.0f;
    sk::prep::correctiveToneEq(s, 1.0f, 48000.0, report, filters, mudHz);
    ASSERT_EQ(report.toneBandCount, 5);
    const char* names[] = {"Low", "Mud", "Box", "Harsh", "Top"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(report.toneBands[static_cast<std::size_t>(i)].name, names[i]);

    sk::prep::Report full;
    full.toneBandCount = 6;
    filters.clear();
    sk::prep::correctiveToneEq(s, 1.0f, 48000.0, full, filters, mudHz);
    EXPECT_EQ(full.toneBandCount, 8);
    EXPECT_EQ(filters.size(), 2u);
    EXPECT_STREQ(full.toneBands[7].name, "Mud");

    // at 8 kHz the limit is 3600 Hz: neither the harsh nor the top decision runs; at
    // 16 kHz only the top decision is out of reach
    for (auto [rate, bands] : {std::pair{8000.0, 3}, std::pair{16000.0, 4}}) {
        sk::prep::Report r;
        filters.clear();
        sk::prep::correctiveToneEq(s, 1.0f, rate, r, filters, mudHz);
        EXPECT_EQ(r.toneBandCount, bands) << rate;
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
