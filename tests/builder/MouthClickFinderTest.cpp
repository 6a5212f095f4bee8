// The mouth-click count of a take: short high bursts in quiet gaps count once each;
// bursts inside singing, at the take's edges or too long to be clicks do not.
#include "builder/ChainBuilder.h"
#include "tests/builder/BuilderTestSignals.h"
#include "tests/engine/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using buildertest::kPi;

constexpr double kRate = 48000.0;
constexpr int kHop = 512;           // transform hop at 48 kHz
constexpr float kCeiling = -40.0f;  // a voice at -22 dB

// A -70 dBFS white bed of `hops` transform hops.
std::vector<float> bed(int hops, unsigned seed = 11)
{
    return buildertest::noise(static_cast<std::size_t>(hops) * kHop, std::pow(10.0, -70.0 / 20.0), seed);
}

// A high burst: a Hann-shaped 8 kHz tone whose RMS over its length is -40 dBFS,
// 30 dB over the bed.
void addBurst(std::vector<float>& x, std::size_t start, double milliseconds)
{
    const auto n = static_cast<std::size_t>(std::lround(milliseconds * 0.001 * kRate));
    const double amplitude = 0.01 / std::sqrt(3.0 / 16.0);
    for (std::size_t i = 0; i < n && start + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
        x[start + i] +=
            static_cast<float>(amplitude * w * std::sin(2.0 * kPi * 8000.0 * static_cast<double>(i) / kRate));
    }
}

// A 220 Hz tone at -23 dBFS from sample `from` to `to`, faded in and out over 10 ms
// so that its ends make no clicks of their own.
void addSinging(std::vector<float>& x, std::size_t from, std::size_t to)
{
    const double fade = 0.01 * kRate;
    for (std::size_t i = from; i < to && i < x.size(); ++i) {
        const double edge = std::min(static_cast<double>(i - from), static_cast<double>(to - 1 - i));
        const double g = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * edge / fade);
        x[i] += static_cast<float>(0.1 * g * std::sin(2.0 * kPi * 220.0 * static_cast<double>(i) / kRate));
    }
}

std::size_t hopStart(int hop, int offset = 120)
{
    return static_cast<std::size_t>(hop) * kHop + static_cast<std::size_t>(offset);
}

int count(const std::vector<float>& x, float ceiling = kCeiling)
{
    return sk::ChainBuilder::findMouthClicks(x.data(), x.size(), kRate, ceiling);
}

TEST(MouthClickFinder, ShortBurstsInQuietGapsCountOnceEach)
{
    constexpr int kHops = 200;
    for (const int k : {0, 1, 2, 3, 5}) {
        for (const double ms : {0.2, 0.35, 0.5}) {
            std::vector<float> x = bed(kHops);
            for (int c = 0; c < k; ++c)
                addBurst(x, hopStart(6 + 37 * c), ms);
            EXPECT_EQ(count(x), k) << k << " clicks of " << ms << " ms";
        }
    }
    // The first and last counted hops are 6 and H - 3.
    std::vector<float> edges = bed(kHops);
    addBurst(edges, hopStart(6), 0.3);
    addBurst(edges, hopStart(kHops - 3), 0.3);
    EXPECT_EQ(count(edges), 2);

    // One click across a hop boundary (the two unread samples at the hop's end between
    // its halves) counts once, in the hop where it starts.
    std::vector<float> across = bed(kHops);
    addBurst(across, static_cast<std::size_t>(40 * kHop + 505), 0.3);
    EXPECT_EQ(count(across), 1);
}

TEST(MouthClickFinder, BurstsThatAreNoClicksOrNotInQuietGaps)
{
    constexpr int kHops = 200;
    struct Case {
        const char* what;
        int hop;
        double ms;
        bool singing;
    };
    for (const Case& c : {Case{"in the first six hops", 0, 0.3, false}, Case{"in hop 5", 5, 0.3, false},
                          Case{"in the last two hops", kHops - 2, 0.3, false},
                          Case{"in the last hop", kHops - 1, 0.3, false}, Case{"10 ms long", 60, 10.0, false},
                          Case{"inside singing", 60, 0.3, true}}) {
        std::vector<float> x = bed(kHops);
        addBurst(x, hopStart(c.hop), c.ms);
        if (c.singing)
            addSinging(x, hopStart(55), hopStart(70));
        EXPECT_EQ(count(x), 0) << c.what;
    }

    // A click just before singing starts: the future level reaches the ceiling.
    std::vector<float> before = bed(kHops);
    addBurst(before, hopStart(60), 0.3);
    addSinging(before, hopStart(61, 0), hopStart(80, 0));
    EXPECT_EQ(count(before), 0);

    // 8 hops or fewer give nothing; the ninth hop lets hop 6 be looked at.
    for (const int hops : {0, 1, 8, 9}) {
        std::vector<float> x = bed(hops);
        if (hops > 6)
            addBurst(x, hopStart(6), 0.3);
        EXPECT_EQ(count(x), hops == 9 ? 1 : 0) << hops << " hops";
    }
    EXPECT_EQ(sk::ChainBuilder::findMouthClicks(nullptr, 0, kRate, kCeiling), 0);
}

TEST(MouthClickFinder, TraceLinesOnlyWhenAskedFor)
{
    std::vector<float> x = bed(200);
    addBurst(x, hopStart(20), 0.3);
    addBurst(x, hopStart(90), 0.3);
    addBurst(x, hopStart(91), 0.3);
    {
        ScopedEnv unset("SK_CLICK_DUMP", nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(count(x), 3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    ScopedEnv set("SK_CLICK_DUMP", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(count(x), 3);
    const std::string text = testing::internal::GetCapturedStderr();
    // sscanf rather than std::regex: libstdc++'s regex draws maybe-uninitialized warnings
    // from g++ 12 in the sanitizer build.
    std::istringstream lines(text);
    std::string one;
    std::vector<std::string> times;
    while (std::getline(lines, one)) {
        char time[16] = {};
        int slices = 0, peak = 0, hp = 0, hop = 0, future = 0, used = 0;
        double crest = 0.0;
        const int got = std::sscanf(one.c_str(),
                                    "      click at %15[0-9.] s: %d slices, peak %d dB over the context "
                                    "(%d dBFS hp), crest %lf dB, hop %d dBFS, future %d, ceiling -40%n",
                                    time, &slices, &peak, &hp, &crest, &hop, &future, &used);
        ASSERT_EQ(got, 7) << one;
        ASSERT_EQ(static_cast<std::size_t>(used), one.size()) << one;
        times.push_back(time);
        EXPECT_GE(slices, 1);
        EXPECT_GE(peak, 18) << "a click stands 18 dB over the context";
        EXPECT_GE(crest, 10.5);
        EXPECT_LT(hop, -60);
    }
    // One line per clicking hop, at z x 512 / 48000 s.
    EXPECT_EQ(times, (std::vector<std::string>{"0.21", "0.96", "0.97"}));
    EXPECT_EQ(text.back(), '\n');
}

} // namespace

} // namespace ORVA_TEST_FILE
