// The Leveler: alternating loud and quiet stretches brought toward a set target within
// the range, a correction held through gated silence, Amount scaling the correction,
// the correction's time constant equal to the Speed setting, and Auto aiming at
// -23 dB until it has learned the take's own level.
#include "suite/Leveler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::Leveler;
using sk::suite::ParamValues;
namespace row = sk::suite::row;

constexpr double kRate = 48000.0;

ParamValues levelerRows(bool automatic, float target = -20.0f, float range = 6.0f, float speed = 400.0f,
                        float amount = 100.0f)
{
    ParamValues v = sk::suite::defaultValues();
    v[row::kLevOn] = 1.0f;
    v[row::kLevAuto] = automatic ? 1.0f : 0.0f;
    v[row::kLevTarget] = target;
    v[row::kLevRange] = range;
    v[row::kLevSpeed] = speed;
    v[row::kLevAmount] = amount;
    return v;
}

void run(Leveler& l, std::vector<float>& left, std::vector<float>& right, std::size_t from, std::size_t to)
{
    for (std::size_t at = from; at < to; at += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, to - at));
        sk::StereoBuffer b;
        b.channels[0] = left.data() + at;
        b.channels[1] = right.data() + at;
        l.process(b, n);
    }
}

// A 1 kHz tone whose mean square gives `rmsDb` (the level the Leveler reads).
void tone(std::vector<float>& x, std::size_t from, std::size_t to, double rmsDb)
{
    const double a = std::sqrt(2.0) * std::pow(10.0, rmsDb / 20.0);
    for (std::size_t i = from; i < to; ++i)
        x[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
}

double rmsDb(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

// Manual target -20, range 6: 5 s at -30 dB end at -24 (the range), 5 s at -14 end at
// -20, and again.
TEST(LevelerTarget, AlternatingStretchesEndAtTargetWithinRange)
{
    const std::size_t block = static_cast<std::size_t>(5.0 * kRate);
    std::vector<float> left(4 * block);
    const double levels[] = {-30.0, -14.0, -30.0, -14.0};
    const double ends[] = {-24.0, -20.0, -24.0, -20.0};
    for (int b = 0; b < 4; ++b)
        tone(left, b * block, (b + 1) * block, levels[b]);
    std::vector<float> right = left;
    Leveler l;
    l.prepare(kRate, sk::suite::defaultValues());
    l.apply(levelerRows(false), true);
    run(l, left, right, 0, left.size());
    for (int b = 0; b < 4; ++b) {
        const std::size_t end = (b + 1) * block;
        EXPECT_NEAR(rmsDb(left, end - static_cast<std::size_t>(kRate), end), ends[b], 0.5) << "stretch " << b;
    }
}

// Amount 50 % halves the correction: -30 dB toward -20 becomes -25 dB.
TEST(LevelerTarget, AmountScalesTheCorrection)
{
    const std::pair<float, double> cases[] = {{50.0f, -25.0}, {100.0f, -24.0}, {0.0f, -30.0}};
    for (const auto& [amount, end] : cases) {
        const std::size_t frames = static_cast<std::size_t>(4.0 * kRate);
        std::vector<float> left(frames);
        tone(left, 0, frames, -30.0);
        std::vector<float> right = left;
        Leveler l;
        l.prepare(kRate, sk::suite::defaultValues());
        l.apply(levelerRows(false, -20.0f, 6.0f, 400.0f, amount), true);
        run(l, left, right, 0, frames);
        EXPECT_NEAR(rmsDb(left, frames - static_cast<std::size_t>(kRate), frames), end, 0.3) << amount;
    }
}

// A stretch under the gate keeps the correction: the tone after two seconds of silence
// starts with the +6 dB it had.
TEST(LevelerGate, SilenceKeepsTheLastCorrection)
{
    const std::size_t s = static_cast<std::size_t>(kRate);
    std::vector<float> left(7 * s, 0.0f);
    tone(left, 0, 4 * s, -30.0);
    tone(left, 6 * s, 7 * s, -30.0);
    std::vector<float> right = left;
    Leveler l;
    l.prepare(kRate, sk::suite::defaultValues());
    l.apply(levelerRows(false), true);
    run(l, left, right, 0, 4 * s);
    const float before = l.correctionDb;
    EXPECT_NEAR(before, 6.0f, 0.1f);
    run(l, left, right, 4 * s, 6 * s);
    EXPECT_EQ(l.correctionDb, before) << "frozen under the gate";
    run(l, left, right, 6 * s, 7 * s);
    EXPECT_NEAR(rmsDb(left, 6 * s, 6 * s + 2400), -24.0, 0.2) << "the first 50 ms already at +6 dB";
}

// The correction is a one-pole toward its aim with Speed as time constant: a +6 dB aim
// reaches 63 % after Speed milliseconds.
TEST(LevelerSpeed, CorrectionReachesSixtyThreePercentAfterTheSpeed)
{
    for (float speed : {400.0f, 1000.0f, 2500.0f}) {
        const std::size_t lead = static_cast<std::size_t>(0.5 * kRate);
        const std::size_t frames = lead + static_cast<std::size_t>(3.0 * speed * 0.001 * kRate);
        std::vector<float> left(frames, 0.05f); // -26 dB, a constant so out / in is the gain
        std::vector<float> right = left;
        Leveler l;
        l.prepare(kRate, sk::suite::defaultValues());
        const ParamValues v = levelerRows(false, -20.0f, 6.0f, speed);
        l.apply(v, false);
        run(l, left, right, 0, lead); // off: measures only
        l.apply(v, true);
        run(l, left, right, lead, frames);
        const std::size_t at = lead + static_cast<std::size_t>(speed * 0.001 * kRate);
        const double gainDb = 20.0 * std::log10(left[at] / 0.05);
        EXPECT_NEAR(gainDb / 6.0, 0.632, 0.632 * 0.15) << speed << " ms";
    }
}

// Auto with nothing learned aims at -23 dB; once 2 s of gated signal are learned, it
// aims at the take's own level, so a steady take ends uncorrected.
TEST(LevelerAuto, AimsAtMinusTwentyThreeUntilItHasLearned)
{
    const std::size_t frames = static_cast<std::size_t>(6.0 * kRate);
    std::vector<float> left(frames);
    tone(left, 0, frames, -26.0);
    std::vector<float> right = left;
    Leveler l;
    l.prepare(kRate, sk::suite::defaultValues());
    l.apply(levelerRows(true, -20.0f, 6.0f, 50.0f), true);
    run(l, left, right, 0, static_cast<std::size_t>(1.5 * kRate));
    EXPECT_EQ(l.learnedDb, -200.0f);
    EXPECT_NEAR(l.correctionDb, 3.0f, 0.1f) << "toward -23 dB";
    run(l, left, right, static_cast<std::size_t>(1.5 * kRate), frames);
    EXPECT_NEAR(l.learnedDb, -26.0f, 0.2f);
    EXPECT_NEAR(l.correctionDb, 0.0f, 0.2f);

    // What was learned survives prepare and a new start.
    l.prepare(kRate, sk::suite::defaultValues());
    l.apply(levelerRows(true), true);
    EXPECT_NEAR(l.learnedDb, -26.0f, 0.2f);
}

} // namespace

} // namespace ORVA_TEST_FILE
