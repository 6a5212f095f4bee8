// The tone loop's pass rules, driven by scripted builds and misses: which passes are
// kept, how far the corrections go, how many builds each pass limit allows, and what
// the intent adds to the target.
#include "builder/ToneLoopDriver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;
using sk::RenderedTake;
using sk::ToneCurveMiss;
using sk::ToneLoopDriver;

// Each build is marked by its number (float 2, and the render's one sample) and hands
// back make-ups of 1 and 2 dB times that number; each measure returns the next scripted
// miss and the same per-point miss everywhere.
struct Script {
    explicit Script(std::vector<float> scripted) : misses(std::move(scripted)) {}

    std::vector<float> misses;
    float pointMiss = 1.0f;
    int builds = 0;
    int measures = 0;
    std::vector<std::vector<float>> offsetsSeen; // empty: none were passed
    std::vector<float> carriedSeen;
    std::vector<bool> intentSeen;

    ToneLoopDriver driver()
    {
        ToneLoopDriver d;
        d.build = [this](ChainSettings& s, const float* offsets, float carried, RenderedTake& r) {
            ++builds;
            offsetsSeen.push_back(offsets ? std::vector<float>(offsets, offsets + 24) : std::vector<float>());
            carriedSeen.push_back(carried);
            s[0] = 1.0f;
            s[2] = static_cast<float>(builds);
            s[106] = 1.0f * builds;
            s[115] = 2.0f * builds;
            r.samples.assign(1, static_cast<float>(builds));
            return true;
        };
        d.measure = [this](const RenderedTake&, ChainSettings&, ToneCurveMiss& miss, const float* intent) {
            intentSeen.push_back(intent != nullptr);
            miss.db.fill(pointMiss);
            const float m = misses[static_cast<std::size_t>(measures)];
            ++measures;
            return m;
        };
        return d;
    }
};

TEST(ToneLoopDriver, PassesKeptDroppedAndLimited)
{
    struct Case {
        const char* what;
        int limit;
        std::vector<float> misses;
        int builds;    // builds run
        int kept;      // float 470, and the build whose settings and render are handed out
        float miss;    // float 471
    };
    const Case cases[] = {
        {"a first miss of 0 ends at once", 0, {0.0f}, 1, 1, 0.0f},
        {"0.04 dB worse is kept, a worse one then ends it", 0, {1.0f, 1.04f, 1.5f}, 3, 2, 1.04f},
        {"0.06 dB worse is dropped and ends the loop", 0, {1.0f, 1.06f}, 2, 1, 1.0f},
        {"better passes run to the default limit", 0, {3.0f, 2.0f, 1.0f, 0.5f}, 3, 3, 1.0f},
        {"below 1 is the default", -4, {3.0f, 2.0f, 1.0f, 0.5f}, 3, 3, 1.0f},
        {"limit 2 builds twice", 2, {3.0f, 2.0f, 1.0f}, 2, 2, 2.0f},
        {"limit 1 never rebuilds", 1, {3.0f, 2.0f}, 1, 1, 3.0f},
        {"a pass within the dead band ends it", 5, {3.0f, 0.0f, 1.0f}, 2, 2, 0.0f},
    };
    for (const Case& c : cases) {
        Script script(c.misses);
        ChainSettings out;
        RenderedTake kept;
        ASSERT_TRUE(script.driver().run(out, kept, c.limit, nullptr)) << c.what;
        EXPECT_EQ(script.builds, c.builds) << c.what;
        EXPECT_EQ(out[470], static_cast<float>(c.kept)) << c.what;
        EXPECT_FLOAT_EQ(out[471], c.miss) << c.what;
        EXPECT_EQ(out[2], static_cast<float>(c.kept)) << c.what << ": the kept pass's settings";
        ASSERT_EQ(kept.samples.size(), 1u) << c.what;
        EXPECT_EQ(kept.samples[0], static_cast<float>(c.kept)) << c.what << ": the kept pass's render";
        // Each rebuild carries the make-ups of the chain kept before it.
        for (std::size_t b = 1; b < script.carriedSeen.size(); ++b)
            EXPECT_FLOAT_EQ(script.carriedSeen[b], 3.0f * static_cast<float>(b)) << c.what;
        EXPECT_EQ(script.carriedSeen[0], 0.0f) << c.what;
    }
}

TEST(ToneLoopDriver, CorrectionsAccumulateTheKeptMissesWithinNineDecibels)
{
    for (float point : {5.0f, -5.0f}) {
        Script script{{4.0f, 3.0f, 2.0f, 1.0f, 0.5f}};
        script.pointMiss = point;
        ChainSettings out;
        RenderedTake kept;
        ASSERT_TRUE(script.driver().run(out, kept, 4, nullptr));
        ASSERT_EQ(script.builds, 4);
        EXPECT_TRUE(script.offsetsSeen[0].empty()) << "no intent: the first build gets no offsets";
        const float expected[] = {point, 9.0f * point / 5.0f, 9.0f * point / 5.0f};
        for (std::size_t b = 1; b < 4; ++b)
            for (float v : script.offsetsSeen[b])
                EXPECT_FLOAT_EQ(v, expected[b - 1]) << "build " << b + 1;
        for (bool intent : script.intentSeen)
            EXPECT_FALSE(intent);
    }
}

TEST(ToneLoopDriver, IntentOffsetsShapeTheTargetOfEveryPass)
{
    float curve[24];
    EXPECT_FALSE(ToneLoopDriver::intentOffsets(nullptr, curve));
    const sk::ChainIntent small{0.005f, -0.005f, 0.005f};
    EXPECT_FALSE(ToneLoopDriver::intentOffsets(&small, curve)) << "0.005 or below asks for nothing";

    const sk::ChainIntent brighter{1.0f, 0.0f, 0.0f};
    ASSERT_TRUE(ToneLoopDriver::intentOffsets(&brighter, curve));
    EXPECT_NEAR(curve[0], -3.3219f, 1e-4f);  // 100 Hz
    EXPECT_NEAR(curve[10], 0.0f, 1e-6f);     // 1 kHz
    EXPECT_NEAR(curve[19], 3.0f, 1e-5f);     // 8 kHz
    EXPECT_NEAR(curve[21], 3.6439f, 1e-4f);  // 12.5 kHz
    EXPECT_FLOAT_EQ(curve[22], 4.0f);        // 16 kHz
    EXPECT_FLOAT_EQ(curve[23], 4.0f);        // 20 kHz

    // Distance alone: nothing to 1.6 kHz, 2d to 5 kHz, d at 6.3 and 8 kHz, 1.5d above.
    const sk::ChainIntent farther{0.0f, 0.7f, 2.0f}; // held to 1; density does not enter
    ASSERT_TRUE(ToneLoopDriver::intentOffsets(&farther, curve));
    for (std::size_t k = 0; k < 24; ++k) {
        const float c = sk::kThirdOctaveCentres[k];
        const float want = c <= 1600.0f ? 0.0f : (c <= 5000.0f ? -2.0f : (c <= 8000.0f ? -1.0f : -1.5f));
        EXPECT_FLOAT_EQ(curve[k], want) << c;
    }
    const sk::ChainIntent densityOnly{0.0f, 1.0f, 0.0f};
    ASSERT_TRUE(ToneLoopDriver::intentOffsets(&densityOnly, curve));
    for (float v : curve)
        EXPECT_EQ(v, 0.0f);

    // Every pass is measured against the intent; rebuilds add it to the corrections.
    Script script{{2.0f, 1.0f}};
    script.pointMiss = 0.5f;
    ChainSettings out;
    RenderedTake kept;
    ASSERT_TRUE(script.driver().run(out, kept, 2, &brighter));
    ASSERT_EQ(script.offsetsSeen.size(), 2u);
    EXPECT_NEAR(script.offsetsSeen[0][0], -3.3219f, 1e-4f);
    EXPECT_NEAR(script.offsetsSeen[1][0], -3.3219f + 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(script.offsetsSeen[1][23], 4.5f);
    EXPECT_EQ(script.intentSeen, (std::vector<bool>{true, true}));
}

TEST(ToneLoopDriver, AStopBetweenPassesDropsTheWholeBuild)
{
    for (int stopAt = 1; stopAt <= 4; ++stopAt) {
        Script script{{3.0f, 2.0f, 1.0f}};
        ToneLoopDriver d = script.driver();
        int asked = 0;
        d.stop = [&] { return ++asked >= stopAt; };
        ChainSettings out;
        out[5] = 42.0f;
        RenderedTake kept;
        kept.samples = {7.0f};
        EXPECT_FALSE(d.run(out, kept, 3, nullptr)) << stopAt;
        EXPECT_EQ(asked, stopAt) << "nothing is asked after the stop";
        EXPECT_EQ(out[5], 42.0f) << stopAt;
        EXPECT_EQ(out[0], 0.0f) << stopAt;
        EXPECT_EQ(kept.samples, std::vector<float>{7.0f}) << stopAt;
    }
    // A build that reports a stop ends the loop too.
    Script script{{3.0f, 2.0f, 1.0f}};
    ToneLoopDriver d = script.driver();
    auto inner = d.build;
    d.build = [&](ChainSettings& s, const float* o, float c, RenderedTake& r) {
        return inner(s, o, c, r) && script.builds < 2;
    };
    ChainSettings out;
    RenderedTake kept;
    EXPECT_FALSE(d.run(out, kept, 3, nullptr));
    EXPECT_EQ(script.builds, 2);
    EXPECT_EQ(out[0], 0.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
