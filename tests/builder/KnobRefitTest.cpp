/*
 * Tests the refit routines for a chain's knobs and level: the knob hash, the level-matching step,
 * the per-preset level list, the reshape for an intent, chain loudness rendering and the knob
 * block. Each test fills a ChainSettings by hand or through buildPresetChain, calls one routine,
 * and checks chosen indices against values worked out in the test. Loudness results are checked
 * against libebur128 run directly on the same take. The tests share only the local helpers
 * plainFnv, put and reshapeBase.
 */
#include "builder/ChainRefit.h"
#include "builder/PresetChains.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ChainSettings;

// FNV-1a written out over a byte list the test builds by hand.
std::uint32_t plainFnv(const std::vector<unsigned char>& bytes)
{
    // Seeds with the standard 32-bit FNV-1a offset basis and applies the FNV prime to each byte in
    // order, so the result depends on byte order as well as content.
    std::uint32_t h = 2166136261u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619u;
    // Setting the low bit makes every result odd, so it is never 0; the random loop below asserts
    // exactly that.
    return h | 1u;
}

template <typename T>
void put(std::vector<unsigned char>& bytes, T value)
{
    // Copies the value's bytes through memcpy so that floats and ints go in with their in-memory
    // layout, as the hash is expected to read them.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

TEST(KnobHash, MatchesAPlainHashAndIgnoresTheSendsOutputAndSwitches)
{
    sk::KnobBlock k;
    k.amounts.tone = 0.7f;
    k.amounts.dynamics = 1.3f;
    k.amounts.airDb = -2.0f;
    k.amounts.notchesOn = 0;
    sk::EqOverrides eq{};
    eq.gainAdjust[3] = 1.5f;
    eq.on[2] = 2;

    std::vector<unsigned char> bytes;
    // Builds the expected input by hand: ten floats carrying the tone, dynamics and airDb values
    // set above, then four 32-bit ints, then 192 raw bytes of the EqOverrides.
    for (float f : {0.7f, 1.3f, 1.0f, -2.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f})
        put(bytes, f);
    for (std::int32_t i : {0, 0, 1, 1})
        put(bytes, i);
    const auto* eqBytes = reinterpret_cast<const unsigned char*>(&eq);
    // The EqOverrides bytes are taken straight from memory, so the changed gainAdjust[3] and on[2]
    // must show up in the hash.
    bytes.insert(bytes.end(), eqBytes, eqBytes + 192);
    EXPECT_EQ(sk::hashKnobSettings(k, eq), plainFnv(bytes));

    // Changing the sends, the output level, echoNote, filtersOn and fxRackOn must leave the hash
    // as it was, so none of these fields are in the hashed bytes.
    const std::uint32_t h = sk::hashKnobSettings(k, eq);
    sk::KnobBlock moved = k;
    moved.amounts.reverbSend = 1.5f;
    moved.amounts.echoSend = 0.2f;
    moved.amounts.outputDb = -6.0f;
    moved.amounts.echoNote = 5;
    moved.amounts.filtersOn = 0;
    moved.fxRackOn = 0;
    EXPECT_EQ(sk::hashKnobSettings(moved, eq), h);

    // The fixed seed makes the 2000 draws repeat from run to run; i % 8 moves the nonzero
    // freqAdjust through indices 0 to 7.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int i = 0; i < 2000; ++i) {
        sk::KnobBlock r;
        r.amounts.tone = u(rng);
        r.amounts.airDb = u(rng);
        sk::EqOverrides e{};
        e.freqAdjust[i % 8] = u(rng);
        ASSERT_NE(sk::hashKnobSettings(r, e), 0u);
    }
}

TEST(LevelMatch, StepsAreHeldAndRoundsConverge)
{
    struct Case {
        const char* what;
        float oldGain, base, current, expectGain;
    };
    // Worked steps: 8 dB too loud (-12 against -20) is held to a -6 step, so 1 becomes -5; 22 + 20
    // = 42 is held at 24, and -21 - 20 = -41 is held at -24.
    const Case cases[] = {
        {"8 dB louder moves by exactly -6", 1.0f, -20.0f, -12.0f, -5.0f},
        {"2 dB quieter moves by +2", 0.0f, -20.0f, -22.0f, 2.0f},
        {"the total is held at +24", 22.0f, -10.0f, -30.0f, 24.0f},
        {"the total is held at -24", -21.0f, -30.0f, -10.0f, -24.0f},
        {"a base at -90 moves nothing", 3.0f, -90.0f, -20.0f, 3.0f},
        {"a render at -95 moves nothing", 3.0f, -20.0f, -95.0f, 3.0f},
    };
    for (const Case& c : cases) {
        ChainSettings s;
        s[128] = c.oldGain;
        s[323] = 0.5f;
        EXPECT_FLOAT_EQ(sk::matchPresetLevel(s, c.base, c.current), c.expectGain) << c.what;
        EXPECT_FLOAT_EQ(s[128], c.expectGain) << c.what;
        // Index 323 moves by the same amount as the gain, e.g. 0.5 + (-5 - 1) = -5.5 in the first
        // case.
        EXPECT_FLOAT_EQ(s[323], 0.5f + c.expectGain - c.oldGain) << c.what;
    }

    // A stubbed render whose output follows the gain one for one: 14 dB apart closes
    // in three rounds (6, 6, 2) and stays.
    ChainSettings s;
    s[128] = 0.0f;
    const float base = -18.0f;
    // The stub's loudness starts at -4, 14 dB above the base of -18, and falls 1 dB for each dB
    // taken off index 128.
    auto render = [&] { return -4.0f + s[128]; };
    std::vector<float> steps;
    for (int round = 0; round < 5; ++round) {
        const float before = s[128];
        sk::matchPresetLevel(s, base, render());
        steps.push_back(s[128] - before);
    }
    EXPECT_FLOAT_EQ(steps[0], -6.0f);
    EXPECT_FLOAT_EQ(steps[1], -6.0f);
    EXPECT_FLOAT_EQ(steps[2], -2.0f);
    EXPECT_FLOAT_EQ(steps[3], 0.0f);
    EXPECT_FLOAT_EQ(render(), base);
    // Index 323 ends at -14, the sum of the three gain steps -6, -6 and -2.
    EXPECT_FLOAT_EQ(s[323], -14.0f);
}

TEST(PresetLevels, LeastRecentlyUsedListOfThirtyTwo)
{
    std::vector<sk::PresetLevel> levels;
    // Presets 1 to 32 are added in turn, each at the front, and preset p gets gain p - 1; preset 5
    // therefore reads 4 below.
    for (int i = 0; i < 32; ++i)
        sk::presetLevelFor(levels, 0, 0, i + 1, 0, 77u).gainDb = static_cast<float>(i);
    ASSERT_EQ(levels.size(), 32u);
    EXPECT_EQ(levels.front().vocalPreset, 32);
    EXPECT_EQ(levels.back().vocalPreset, 1);

    // A hit on the oldest moves it to the front with its gain; nothing is added.
    sk::PresetLevel& hit = sk::presetLevelFor(levels, 0, 0, 1, 0, 77u);
    EXPECT_EQ(&hit, &levels.front());
    EXPECT_EQ(hit.gainDb, 0.0f);
    EXPECT_EQ(levels.size(), 32u);
    EXPECT_EQ(levels.back().vocalPreset, 2);
    EXPECT_EQ(levels[1].vocalPreset, 32);

    // The 33rd distinct combination drops the least recently used (preset 2); each key
    // part tells records apart.
    sk::PresetLevel& fresh = sk::presetLevelFor(levels, 0, 0, 2, 0, 78u);
    EXPECT_EQ(fresh.gainDb, 0.0f);
    EXPECT_EQ(fresh.settingsHash, 78u);
    ASSERT_EQ(levels.size(), 32u);
    EXPECT_EQ(levels.back().vocalPreset, 3);
    EXPECT_EQ(sk::findPresetLevel(levels, 0, 0, 2, 0, 77u), nullptr);
    // Each key sets a different one of the other three key parts to 1, and each lookup must miss.
    for (auto key : {std::array<int, 4>{1, 0, 5, 0}, std::array<int, 4>{0, 1, 5, 0}, std::array<int, 4>{0, 0, 5, 1}})
        EXPECT_EQ(sk::findPresetLevel(levels, key[0], key[1], key[2], key[3], 77u), nullptr);
    ASSERT_NE(sk::findPresetLevel(levels, 0, 0, 5, 0, 77u), nullptr);
    EXPECT_EQ(sk::findPresetLevel(levels, 0, 0, 5, 0, 77u)->gainDb, 4.0f);
}

// A learned-looking chain with every band the reshape touches in a known state.
ChainSettings reshapeBase()
{
    ChainSettings s;
    // Starts from preset chain 0 and then fixes the bands that the reshape reads, so that the
    // expected values below are simple offsets from 1 and -1.
    sk::buildPresetChain(s, 0, 0, 90.0);
    s[1] = 0.0f;
    for (std::size_t band : {21u, 37u, 53u})
        s[band] = 1.0f, s[band + 3] = -1.0f;
    s[29] = 0.0f; // Body off
    s[61] = 0.0f; // Air off
    s[135] = -20.0f;
    s[145] = -100.0f;
    return s;
}

TEST(IntentReshape, ToneDistanceAndDensityByHand)
{
    {
        ChainSettings s = reshapeBase();
        // With 0.5 in the first component, the bands at 24, 40 and 56 start at -1, so -1.6, -1.3
        // and -0.4 are offsets of -0.6, -0.3 and +0.6.
        sk::reshapeForIntent(s, {0.5f, 0.0f, 0.0f});
        EXPECT_FLOAT_EQ(s[24], -1.6f) << "Low -0.6";
        EXPECT_FLOAT_EQ(s[40], -1.3f) << "Mud -0.3";
        EXPECT_EQ(s[29], 0.0f) << "Body off stays off at -0.2";
        EXPECT_FLOAT_EQ(s[56], -0.4f) << "Presence +0.6";
        EXPECT_EQ(s[61], 1.0f) << "Air off turns on at +0.9";
        EXPECT_FLOAT_EQ(s[64], 0.9f);
        // Index 619 stores the component that was applied; the repeat-call check below depends on
        // it.
        EXPECT_FLOAT_EQ(s[619], 0.5f);
        EXPECT_EQ(s[622], 1.0f);
    }
    {
        ChainSettings s = reshapeBase();
        s[29] = 1.0f;
        s[32] = 0.0f;
        sk::reshapeForIntent(s, {0.5f, 0.0f, 0.0f});
        EXPECT_FLOAT_EQ(s[32], -0.2f) << "Body on moves by -0.2";
    }
    {
        ChainSettings s = reshapeBase();
        s[61] = 1.0f;
        s[64] = 2.0f;
        sk::reshapeForIntent(s, {0.0f, 0.0f, 1.0f});
        EXPECT_FLOAT_EQ(s[56], -3.0f) << "Presence -2";
        EXPECT_FLOAT_EQ(s[64], 0.5f) << "Air -1.5";
        EXPECT_FLOAT_EQ(s[135], -17.0f) << "reverb +3";
        EXPECT_EQ(s[145], -100.0f) << "an echo send that is off stays off";
        // Zeroing 621 and opening the echo send at -30 lets the same intent act again, and this
        // time the echo send moves by +2.
        s[621] = 0.0f;
        s[145] = -30.0f;
        sk::reshapeForIntent(s, {0.0f, 0.0f, 1.0f});
        EXPECT_FLOAT_EQ(s[145], -28.0f) << "echo +2";
    }
    // Density: thresholds by hand; make-ups held in 0..24; ranges scaled.
    {
        ChainSettings s = reshapeBase();
        s[101] = -20.0f, s[102] = 4.0f, s[107] = 5.0f, s[106] = 3.0f, s[156] = 0.6f;
        s[109] = -25.0f, s[110] = 1.0f, s[116] = 1.0f, s[115] = 23.5f, s[158] = 1.2f;
        s[5] = 6.0f, s[7] = 4.0f;
        sk::reshapeForIntent(s, {0.0f, 1.0f, 0.0f});
        // 0.75 is 1 - 1/4, taken from the ratio of 4 in index 102; with 0.6 in index 156 and 5 in
        // index 107, the threshold becomes -20 - 4 = -24.
        EXPECT_NEAR(s[101], -20.0 - 0.6 * 5.0 / 0.75, 1e-5);
        EXPECT_NEAR(s[109], -25.0 - 0.5 * 1.5 / 0.1, 1e-5) << "ratio 1 counts as slope 0.1";
        EXPECT_NEAR(s[106], 3.0 + 0.6 * 3.0, 1e-5);
        EXPECT_FLOAT_EQ(s[115], 24.0f);
        // Indices 5 and 7 are each scaled by 1.3: 6 becomes 7.8 and 4 becomes 5.2.
        EXPECT_NEAR(s[5], 7.8, 1e-5);
        EXPECT_NEAR(s[7], 5.2, 1e-5);
        ChainSettings low = reshapeBase();
        low[106] = 0.5f, low[107] = 4.0f, low[156] = 1.0f;
        sk::reshapeForIntent(low, {0.0f, -1.0f, 0.0f});
        // A negative density would take index 106 below zero, and it is held at 0.
        EXPECT_EQ(low[106], 0.0f);
    }
    // Twice equals once: the second call sees no change since the stored intent.
    for (const sk::ChainIntent intent : {sk::ChainIntent{0.4f, -0.7f, 0.9f}, sk::ChainIntent{-3.0f, 2.0f, 0.02f}}) {
        ChainSettings once = reshapeBase();
        sk::reshapeForIntent(once, intent);
        ChainSettings twice = once;
        sk::reshapeForIntent(twice, intent);
        // Compares all kCount floats byte for byte, so a second call with the same intent must
        // change nothing at all.
        EXPECT_EQ(0, std::memcmp(once.data(), twice.data(), sizeof(float) * ChainSettings::kCount));
        // The stored component stays within ±1 even for the -3.0 and 2.0 intents.
        EXPECT_LE(std::fabs(once[619]), 1.0f);
    }
}

TEST(ChainLoudness, RendersTheTakeAndMeasuresLikeLibebur128)
{
    // A null, empty take returns the -100 floor instead of a measure.
    EXPECT_EQ(sk::renderChainLoudness(ChainSettings(), nullptr, 0, 48000.0, nullptr, nullptr), -100.0f);

    // A record that is not valid leaves the take as it is: the measure equals
    // libebur128's on the input. A preset chain changes the level.
    const double rate = 48000.0;
    // Two seconds of Gaussian noise (sd 0.05), amplitude-modulated at 3 Hz between 0.2 and 1.0,
    // plus a 220 Hz sine at 0.1.
    std::vector<float> take(static_cast<std::size_t>(2.0 * rate));
    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 0.05f);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = n(rng) * static_cast<float>(0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * i / rate)) +
                  0.1f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / rate));

    // The reference is a mono, integrated-mode libebur128 measure of the raw take.
    ebur128_state* st = ebur128_init(1, static_cast<unsigned long>(rate), EBUR128_MODE_I);
    ebur128_add_frames_float(st, take.data(), take.size());
    double reference = 0.0;
    ebur128_loudness_global(st, &reference);
    ebur128_destroy(&st);

    // Default settings must pass the take through within 0.3 dB of the reference.
    const float passed = sk::renderChainLoudness(ChainSettings(), take.data(), take.size(), rate, nullptr, nullptr);
    EXPECT_NEAR(passed, reference, 0.3);

    ChainSettings preset;
    sk::buildPresetChain(preset, 0, 0, 90.0);
    const float shaped = sk::renderChainLoudness(preset, take.data(), take.size(), rate, nullptr, nullptr);
    EXPECT_GT(shaped, -90.0f);
    sk::ChainAmounts louder;
    louder.outputDb = 6.0f;
    // Passing amounts with outputDb 6 must raise the result by more than 3 dB, which shows the
    // supplied amounts replace the defaults.
    const float up = sk::renderChainLoudness(preset, take.data(), take.size(), rate, &louder, nullptr);
    EXPECT_GT(up, shaped + 3.0f) << "amounts given reach the chain";
}

TEST(KnobBlock, OffsetsFollowTheKnobsAndStayClamped)
{
    ChainSettings s;
    sk::buildPresetChain(s, 1, 0, 90.0);
    const sk::VoiceModel model = sk::presetVoiceModel(0);
    const sk::EqOverrides eq{};
    sk::ChainAmounts neutral;
    ChainSettings a = s;
    // Neutral amounts with no EQ overrides at 48 kHz give the baseline that the next two checks
    // compare against.
    sk::applyKnobBlock(a, neutral, eq, model, 48000.0);
    // Neutral knobs: the resolved bands are the settings' own (o = 0) and the
    // saturation is the one the chain was made with (q = [320]).
    EXPECT_NEAR(a[238], s[318] + s[321], 1e-3);
    EXPECT_NEAR(a[239], s[321] - s[323] + s[319] + s[322], 1e-3);
    sk::ChainAmounts noWarmth;
    noWarmth.saturation = 0.0f;
    ChainSettings b = s;
    sk::applyKnobBlock(b, noWarmth, eq, model, 48000.0);
    EXPECT_NEAR(b[238], s[318] - s[320] + s[321], 1e-3) << "no mix: q = 0";
    sk::ChainAmounts extreme;
    extreme.airDb = 60.0f;
    extreme.tone = 100.0f;
    ChainSettings c = s;
    // Extreme air and tone together with index 323 at -40 push hard both ways, yet indices 237 to
    // 239 must stay within ±12.
    c[323] = -40.0f;
    sk::applyKnobBlock(c, extreme, eq, model, 48000.0);
    for (std::size_t i = 237; i <= 239; ++i) {
        EXPECT_GE(c[i], -12.0f);
        EXPECT_LE(c[i], 12.0f);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
