// Biquad sections in series over a plane in pieces, side by side on threads: the
// same values with and without threads, and the values of whole passes of one
// section after another from the start, but for the rounding noise of a
// low-frequency section in transposed direct form, which its warm start meets only
// to about 1e-13 of its state: a few samples off, by far less than 24-bit audio's
// last step.
#include "dsp/SectionCascade.h"

#include "dsp/BiquadDesigner.h"
#include "dsp/BiquadSection.h"
#include "dsp/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

constexpr double kRate = 48000.0;

// Noise, a mains hum and an offset, with a stretch 80 dB down in every piece.
std::vector<float> testSignal(std::size_t n, std::size_t piece)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = noise(rng) + 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / kRate))
            + 0.02f;
        if (i % piece > piece / 4 && i % piece < piece - 5000)
            x[i] *= 1e-4f;
    }
    return x;
}

sk::BiquadCoeffs highPass(double hz, double halfOverQ)
{
    const double w = 2.0 * M_PI * hz / kRate;
    return sk::cookbookSection(sk::kBiquadHighPass, std::cos(w), halfOverQ * std::sin(w));
}

// Whole passes of one section after another, each from rest (the first from `first`).
std::vector<float> plainPasses(std::vector<float> x, const std::vector<sk::BiquadCoeffs>& sections, float offset,
                               const double* first)
{
    for (std::size_t k = 0; k < sections.size(); ++k) {
        sk::BiquadSection s{sections[k]};
        if (k == 0 && first != nullptr) {
            s.s1 = first[0];
            s.s2 = first[1];
        }
        for (float& v : x)
            v = static_cast<float>(s.process(static_cast<double>(k == 0 ? v - offset : v)));
    }
    return x;
}

// Each piece's own walk: from rest (the first from `first`), every later one warmed
// up over the cascade's memory before it, section after section.
std::vector<float> ownWalks(std::vector<float> x, const std::vector<sk::BiquadCoeffs>& sections, float offset,
                            const double* first, std::size_t piece, std::size_t memory)
{
    const std::vector<float> input = x;
    for (std::size_t begin = 0; begin < x.size(); begin += piece) {
        const std::size_t end = std::min(x.size(), begin + piece);
        std::vector<float> warm(begin > 0 ? input.begin() + static_cast<std::ptrdiff_t>(begin - memory) : input.begin(),
                                input.begin() + static_cast<std::ptrdiff_t>(begin));
        for (std::size_t k = 0; k < sections.size(); ++k) {
            sk::BiquadSection s{sections[k]};
            if (k == 0 && first != nullptr && begin == 0) {
                s.s1 = first[0];
                s.s2 = first[1];
            }
            const float less = k == 0 ? offset : 0.0f;
            for (float& v : warm)
                v = static_cast<float>(s.process(static_cast<double>(v - less)));
            for (std::size_t i = begin; i < end; ++i)
                x[i] = static_cast<float>(s.process(static_cast<double>(x[i] - less)));
        }
    }
    return x;
}

// Over three pieces and a third, and over six and a third (two groups of lanes).
TEST(SectionCascade, PiecesGiveOneWalksValuesForAnyThreads)
{
    for (const std::size_t whole : {std::size_t{3}, std::size_t{6}}) {
        const std::size_t piece = sk::walkPieceLength(900000, 1);
        const std::size_t n = whole * piece + piece / 3;
        ASSERT_EQ(sk::walkPieceLength(n, 1), piece);
        const std::vector<float> x = testSignal(n, piece);
        const double primed[2] = {0.01, -0.02};
        struct Case {
            const char* name;
            std::vector<sk::BiquadCoeffs> sections;
            float offset;
            const double* first;
        };
        const Case cases[] = {
            {"45 Hz rumble cut less the mean", {highPass(45.0, 0.7071067811865476)}, 0.02f, nullptr},
            {"4th-order low cut at 82.8 Hz", {highPass(82.8, 0.9238795), highPass(82.8, 0.3826834)}, 0.0f, nullptr},
            {"primed hum notch and a peak",
             {sk::designBiquad(sk::kBiquadPeak, kRate, 50.0, 8.0, -20.0),
              sk::designBiquad(sk::kBiquadPeak, kRate, 1000.0, 1.0, 4.0)},
             0.0f,
             primed},
            {"notch too sharp to cut: one walk", {sk::designBiquad(sk::kBiquadPeak, kRate, 50.0, 400.0, -30.0)}, 0.0f,
             nullptr},
            {"four sections less an offset, warmed up together",
             {highPass(82.8, 0.9238795), sk::designBiquad(sk::kBiquadPeak, kRate, 250.0, 1.2, -3.0),
              sk::designBiquad(sk::kBiquadPeak, kRate, 1000.0, 1.0, -4.0), highPass(82.8, 0.3826834)},
             0.01f,
             nullptr},
            {"five sections less an offset, four of them walked together",
             {highPass(82.8, 0.9238795), sk::designBiquad(sk::kBiquadPeak, kRate, 250.0, 1.2, -3.0),
              sk::designBiquad(sk::kBiquadPeak, kRate, 1000.0, 1.0, -4.0),
              sk::designBiquad(sk::kBiquadPeak, kRate, 3100.0, 6.0, -5.0), highPass(82.8, 0.3826834)},
             0.01f,
             nullptr},
        };
        sk::WorkPool pool(4);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const sk::SectionCascade cascade(c.sections);
            const std::vector<float> plain = plainPasses(x, c.sections, c.offset, c.first);
            std::vector<float> alone = x, threads = x;
            ASSERT_TRUE(cascade.run(alone.data(), n, nullptr, {}, c.offset, c.first));
            ASSERT_TRUE(cascade.run(threads.data(), n, &pool, {}, c.offset, c.first));
            EXPECT_EQ(alone, threads);
            std::size_t differ = 0;
            double largest = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                if (alone[i] == plain[i])
                    continue;
                ++differ;
                largest = std::max(largest, std::fabs(static_cast<double>(alone[i]) - plain[i]));
            }
            if (whole == 3) {
                EXPECT_LE(differ, n / 100);
                EXPECT_LT(largest, 1e-8) << "160 dB under full scale, a sixth of 24-bit audio's last step";
            }
            if (cascade.memory() >= piece) {
                EXPECT_EQ(differ, 0u) << "a walk in one go keeps every bit";
            } else {
                EXPECT_LT(cascade.memory(), piece / 4);
                // Four pieces go together in the lanes of a vector, each as its own walk.
                EXPECT_EQ(alone, ownWalks(x, c.sections, c.offset, c.first, piece, cascade.memory()));
            }
        }
    }
}

// Sections in series, each walked after the one before has written its output,
// against one run of each section alone: the same values, threads or none, for
// notches cut in pieces, a notch too sharp for pieces among them, and a take of one
// piece. Each section's first state comes from what the ones before left.
TEST(SectionCascade, SectionsInSeriesGiveEachSectionsOwnRun)
{
    const std::size_t piece = sk::walkPieceLength(900000, 1);
    const auto hum = [](double hz, double q, double db) { return sk::designBiquad(sk::kBiquadPeak, kRate, hz, q, db); };
    const auto primedFrom = [](const float* x, std::size_t k, double* state) {
        state[0] = 1e-3 * x[100 + k];
        state[1] = -1e-3 * x[200 + k];
    };
    struct Case {
        const char* name;
        std::size_t n;
        std::vector<sk::BiquadCoeffs> sections;
    };
    const Case cases[] = {
        {"three notches over three pieces and a third",
         3 * piece + piece / 3,
         {hum(60.0, 60.0, -30.0), hum(120.0, 40.0, -24.0), hum(180.0, 30.0, -20.0)}},
        {"four notches over six pieces and a third, the last piece in a group of its own",
         6 * piece + piece / 3,
         {hum(60.0, 60.0, -30.0), hum(120.0, 40.0, -24.0), hum(180.0, 30.0, -20.0), hum(240.0, 20.0, -12.0)}},
        {"a notch too sharp for pieces between two that are cut in them",
         4 * piece + 7,
         {hum(50.0, 20.0, -20.0), hum(50.0, 400.0, -30.0), hum(100.0, 20.0, -20.0)}},
        {"a take of one piece", piece / 2, {hum(60.0, 60.0, -30.0), hum(120.0, 40.0, -24.0)}},
    };
    sk::WorkPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = testSignal(c.n, piece);
        std::vector<float> each = x;
        for (std::size_t k = 0; k < c.sections.size(); ++k) {
            double first[2];
            primedFrom(each.data(), k, first);
            ASSERT_TRUE(sk::SectionCascade({c.sections[k]}).run(each.data(), c.n, nullptr, {}, 0.0f, first));
        }
        for (sk::WorkPool* threads : {static_cast<sk::WorkPool*>(nullptr), &pool}) {
            std::vector<float> series = x;
            std::size_t asked = 0;
            ASSERT_TRUE(sk::SectionCascade::runInSeries(c.sections, series.data(), c.n, threads,
                                                        [&](std::size_t k, double* state) {
                                                            EXPECT_EQ(k, asked++);
                                                            primedFrom(series.data(), k, state);
                                                        }));
            EXPECT_EQ(asked, c.sections.size());
            EXPECT_EQ(series, each) << (threads != nullptr ? "four threads" : "one thread");
        }
    }
}

// A stop is looked at before every four pieces, which a thread walks together: the
// pieces before it are filtered, the rest left as they were.
TEST(SectionCascade, AStopLeavesThePiecesNotBegunAsTheyWere)
{
    const std::size_t piece = sk::walkPieceLength(4000000, 1);
    const std::size_t n = 9 * piece + 1000;
    ASSERT_EQ(sk::walkPieceLength(n, 1), piece);
    const std::vector<float> x = testSignal(n, piece);
    const sk::SectionCascade cascade({highPass(82.8, 0.9238795), highPass(82.8, 0.3826834)});
    std::vector<float> whole = x, stopped = x;
    ASSERT_TRUE(cascade.run(whole.data(), n, nullptr));
    int looks = 0;
    EXPECT_FALSE(cascade.run(stopped.data(), n, nullptr, [&] { return ++looks >= 3; }));
    EXPECT_EQ(looks, 3);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(stopped[i], i < 8 * piece ? whole[i] : x[i]) << i;
}

} // namespace

} // namespace ORVA_TEST_FILE
