/*
 * Drives the plugin's saved state through an EngineHost. Each named key is written with
 * applyStateText and read back through the exporter's getStateValue or the engine's stateText.
 * Most keys carry float-array texts built with arrayText and are parsed back into vectors so their
 * layouts can be checked by index. The tests cover the default texts, exact round trips, and how
 * each key treats versions, lengths, counts and out-of-range values. They check the side effects
 * on engine fields and counters, and that randomly corrupted texts never leave NaN in a record.
 * The last test reads and writes the keys from several threads at once.
 */
#include "support/EngineHost.h"

#include "engine/records/FloatArray.h"
#include "engine/params/Parameters.h"
#include "master/MasterDecisions.h"
#include "master/PrefsMatch.h"
#include "master/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::test::EngineHost;

// Reads through the exporter, as a host would, and copies by length so any byte in the text is
// kept.
std::string getText(const EngineHost& host, const char* key)
{
    const DISTRHO::String s = host.exporter->getStateValue(key);
    return std::string(s.buffer(), s.length());
}

void setText(EngineHost& host, const char* key, const std::string& text) { host.engine().applyStateText(key, text.c_str()); }

std::string arrayText(const std::vector<float>& v)
{
    std::string text;
    sk::writeFloatArray(text, v.data(), static_cast<int>(v.size()));
    return text;
}

// Parses into a 20,000-float buffer and then shrinks it to the parsed count; the default "sets"
// text holds 6,832 floats, so it fits.
std::vector<float> parse(const std::string& text)
{
    std::vector<float> out(20000);
    out.resize(static_cast<std::size_t>(sk::parseFloatArray(text.c_str(), out.data(), 20000)));
    return out;
}

// The 368 defaults of parameters 62 to 429, the same values a full suite-levels block carries.
std::vector<float> defaultSuiteLevels()
{
    std::vector<float> v;
    for (std::uint32_t i = 0; i < 368; ++i)
        v.push_back(sk::parameterDefault(62 + i));
    return v;
}

// A valid song analysis, master settings and outcome in the "master" text's layout.
std::vector<float> masterValues()
{
    // The layout is the version 1, then 303, the song values, 94, the settings values and seven
    // outcome values; masterValues()[2] is therefore song[0].
    std::vector<float> v = {1.0f, 303.0f};
    sk::master::SongAnalysis song;
    song[0] = 1.0f;
    // Index 2 is the value a later test lowers to 0.5 to make the analysis count as having heard
    // too little.
    song[2] = 30.0f;
    song[4] = -11.5f;
    song[7] = 6.5f;
    song[10] = 12.25f;
    // Indices 79 to 109 get -7.5 to 7.5 in steps of 0.5 (b - 15 runs from -15 to 15).
    for (int b = 0; b < 31; ++b)
        song[79 + static_cast<std::size_t>(b)] = 0.5f * static_cast<float>(b - 15);
    song[300] = 240.0f;
    v.insert(v.end(), song.values.begin(), song.values.end());
    v.push_back(94.0f);
    sk::master::MasterSettings settings;
    settings[0] = 1.0f;
    settings[1] = -12.0f;
    settings[78] = 0.3f;
    v.insert(v.end(), settings.values.begin(), settings.values.end());
    v.insert(v.end(), {6.0f, 1.0f, 3.0f, -20.0f, 1.0f, 2.5f, -4.0f});
    return v;
}

TEST(HostState, DefaultEngineTexts)
{
    EngineHost host;
    const std::vector<float> sets = parse(getText(host, "sets"));
    // The 6,832 floats are the version 2, the set length 683 and ten sets of 683 floats each (2 +
    // 6,830).
    ASSERT_EQ(sets.size(), 6832u);
    EXPECT_EQ(sets[0], 2.0f);
    EXPECT_EQ(sets[1], 683.0f);
    const sk::ChainSettings defaults;
    for (std::size_t k = 0; k < 10; ++k)
        for (std::size_t i = 0; i < 683; ++i)
            ASSERT_EQ(sets[2 + 683 * k + i], defaults[i]);

    const std::vector<float> reference = parse(getText(host, "reference"));
    ASSERT_EQ(reference.size(), 54u);
    EXPECT_EQ(reference[49], 4.5f);
    EXPECT_EQ(reference[52], 9.0f);
    const std::vector<float> model = parse(getText(host, "model"));
    ASSERT_EQ(model.size(), 112u);
    EXPECT_EQ(model[1], 150.0f);
    EXPECT_EQ(model[6], 12000.0f);

    EXPECT_EQ(getText(host, "levels"), "2:3f80000000000000");
    EXPECT_EQ(getText(host, "prep"), arrayText({1, 1, 1, 1, 1, -18, 0.75f}));

    const std::vector<float> suite = parse(getText(host, "suite"));
    // The 241 floats are the version and the learned count, 213 learned values, the editor count
    // 24, its values and a final suite-levels count of zero.
    ASSERT_EQ(suite.size(), 2u + 213u + 1u + 24u + 1u);
    EXPECT_EQ(suite[0], 1.0f);
    EXPECT_EQ(suite[1], 213.0f);
    EXPECT_EQ(suite[2 + 1], -100.0f);
    EXPECT_EQ(suite[2 + 124], -200.0f);
    EXPECT_EQ(suite[215], 24.0f);
    EXPECT_EQ(suite.back(), 0.0f) << "no suite levels";

    EXPECT_EQ(getText(host, "master"), "");
    EXPECT_EQ(getText(host, "chain"), "");
    EXPECT_EQ(getText(host, "nonsense"), "");
}

TEST(HostState, EveryKeyReadsBackTheTextItWasGiven)
{
    EngineHost host;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> any(-50.0f, 50.0f);

    std::vector<float> sets = {2.0f, 683.0f};
    for (int k = 0; k < 10; ++k) {
        sk::ChainSettings set;
        for (float& v : set.values)
            v = any(random);
        // Index 0 marks a set as valid; sets 0, 3, 6 and 9 get 1.
        set[0] = k % 3 == 0 ? 1.0f : 0.0f;
        sets.insert(sets.end(), set.values.begin(), set.values.end());
    }
    std::vector<float> reference(54), model(112);
    for (float& v : reference)
        v = any(random);
    for (float& v : model)
        v = any(random);

    std::vector<float> suite = {1.0f, 213.0f};
    sk::suite::LearnedState learned;
    learned[0] = 12.0f;
    learned[4] = 3.0f;
    learned[140] = 5000.0f;
    suite.insert(suite.end(), learned.values.begin(), learned.values.end());
    suite.push_back(24.0f);
    for (int j = 0; j < 24; ++j)
        suite.push_back(static_cast<float>(j % 7));
    const std::vector<float> levels368 = defaultSuiteLevels();
    suite.push_back(368.0f);
    suite.insert(suite.end(), levels368.begin(), levels368.end());

    const std::vector<std::pair<const char*, std::string>> texts = {
        {"sets", arrayText(sets)},
        {"reference", arrayText(reference)},
        {"model", arrayText(model)},
        {"levels", arrayText({1, 2, 0, 1, 12, 3, 65535, 4660, -3.5f, 4, 0, 0, 250, 0, 1, 24})},
        {"prep", arrayText({1, 0.5f, 1.25f, 0, 1.5f, -20.5f, 0.25f})},
        {"suite", arrayText(suite)},
        {"master", arrayText(masterValues())},
        {"chain", "1|user|4c656164"},
    };
    // Every key is written before any is read back, so a key whose write changes another key's
    // text would fail the comparison.
    for (const auto& [key, text] : texts)
        setText(host, key, text);
    for (const auto& [key, text] : texts)
        EXPECT_EQ(getText(host, key), text) << key;

    DISTRHO::SkerraPlugin& e = host.engine();
    EXPECT_EQ(e.chainName, "Lead");
    EXPECT_EQ(e.chainSource, 4);
    EXPECT_EQ(e.activity.load(), 4) << "valid learned sets make the chain ready";
    EXPECT_EQ(e.presetLevels[0].settingsHash, 0xFFFF1234u);
    EXPECT_EQ(e.masterResultState.load(), 3);
    EXPECT_EQ(e.masterFromState, 1);
    // There are eight keys, and seven changes are counted because the chain name is left out.
    EXPECT_EQ(e.paramChangeCounter.load(), 7) << "every key but chain counts as a change";
}

TEST(HostState, OlderLearnedSetsAskForARebuild)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    std::vector<float> sets = {2.0f, 683.0f};
    for (int k = 0; k < 10; ++k) {
        sk::ChainSettings set;
        set[0] = 1.0f;
        set[2] = 3.0f;
        sets.insert(sets.end(), set.values.begin(), set.values.end());
    }
    setText(host, "sets", arrayText(sets));
    // All ten sets are valid, so all ten mask bits are set (0x3FF).
    ASSERT_EQ(e.learnedMask(), 0x3FF);
    const int generation = e.settingsGeneration.load();

    // A version-1 text marks every set as not learned but keeps the stored floats, sets activity
    // to 0 and bumps the settings generation so the chain is rebuilt.
    setText(host, "sets", arrayText({1.0f, 683.0f, 1.0f}));
    EXPECT_EQ(e.learnedMask(), 0);
    EXPECT_EQ(e.learnedSets[4][2], 3.0f) << "the other floats stay";
    EXPECT_EQ(e.activity.load(), 0);
    EXPECT_EQ(e.settingsGeneration.load(), generation + 1);
    EXPECT_EQ(e.status(), "ORVA was updated: press VUDOVI & VUV once to rebuild this vocal's chain.");
}

TEST(HostState, LearnedSetsOfOtherLengths)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();

    // Four whole sets of 683 floats: the rest become invalid defaults, nothing derived.
    std::vector<float> sets = {2.0f, 683.0f};
    for (int k = 0; k < 4; ++k) {
        sk::ChainSettings set;
        set[0] = 1.0f;
        set[318] = 7.0f;
        sets.insert(sets.end(), set.values.begin(), set.values.end());
    }
    sets.insert(sets.end(), 100, 1.0f); // part of a fifth
    setText(host, "sets", arrayText(sets));
    // Only the four whole sets are taken (mask 0x0F); the 100 floats of the fifth are dropped, and
    // sets 4 to 9 read 0 at index 1.
    EXPECT_EQ(e.learnedMask(), 0x0F);
    EXPECT_EQ(e.learnedSets[0][318], 7.0f);
    EXPECT_EQ(e.learnedSets[4][1], 0.0f);

    // Sets of 200 floats: the derived fields are filled for valid ones only.
    std::vector<float> old = {2.0f, 200.0f};
    for (int k = 0; k < 10; ++k) {
        std::vector<float> set(200, 0.0f);
        sk::ChainSettings defaults;
        std::copy_n(defaults.values.begin(), 200, set.begin());
        set[0] = k < 2 ? 1.0f : 0.0f;
        // With 6500 at index 117, the values expected at indices 229 and 230 for a valid set are
        // 1.45 and 1.0875 times it: 9425 and 7068.75.
        set[117] = 6500.0f;
        old.insert(old.end(), set.begin(), set.end());
    }
    setText(host, "sets", arrayText(old));
    EXPECT_EQ(e.learnedMask(), 0x03);
    EXPECT_FLOAT_EQ(e.learnedSets[0][229], 9425.0f);
    EXPECT_FLOAT_EQ(e.learnedSets[0][230], 7068.75f);
    EXPECT_EQ(e.learnedSets[2][229], 9000.0f) << "an invalid set keeps the defaults";

    // Counts outside 1..1024 change nothing.
    const std::string before = getText(host, "sets");
    // Each of these counts is refused as a whole, so the text read back is unchanged.
    for (float h : {0.0f, 1025.0f, -1.0f, 3.0e9f, std::numeric_limits<float>::infinity()})
        setText(host, "sets", arrayText({2.0f, h, 1.0f}));
    EXPECT_EQ(getText(host, "sets"), before);
}

TEST(HostState, ReferenceAndModelFallBackToTheirDefaults)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    setText(host, "reference", arrayText(std::vector<float>(54, 2.0f)));
    ASSERT_EQ(e.reference[0], 2.0f);
    // An unparseable text puts back the full defaults rather than keeping the earlier 2.0 values.
    setText(host, "reference", "garbage");
    EXPECT_EQ(e.reference[0], 0.0f);
    EXPECT_EQ(e.reference[51], 150.0f);

    setText(host, "model", arrayText({1.0f, 200.0f}));
    EXPECT_EQ(e.voiceModel[1], 200.0f);
    EXPECT_EQ(e.voiceModel[2], 100.0f) << "floats past the text keep the defaults";
}

TEST(HostState, PresetLevelsReadAtMostThirtyTwoRecords)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    std::vector<float> v = {1.0f, 40.0f};
    for (int r = 0; r < 40; ++r)
        v.insert(v.end(), {1, 0, static_cast<float>(r), 0, 0, 0, 99.0f});
    setText(host, "levels", arrayText(v));
    ASSERT_EQ(e.presetLevels.size(), 32u) << "the text's capacity";
    EXPECT_EQ(e.presetLevels[0].gainDb, 24.0f);

    // Integers from outside are range-checked before conversion.
    setText(host, "levels", arrayText({1, 1, 3.0e9f, -3.0e9f, 1e38f, 0, 1e20f, -1e20f, 0}));
    ASSERT_EQ(e.presetLevels.size(), 1u);
    // 2147483520 is the largest float below 2^31, so the out-of-range value ends at the top of the
    // int range instead of overflowing in the conversion.
    EXPECT_EQ(e.presetLevels[0].style, 2147483520);

    setText(host, "levels", arrayText({1, 0}));
    EXPECT_TRUE(e.presetLevels.empty());
    setText(host, "levels", arrayText({1, 1, 1, 2}));
    EXPECT_TRUE(e.presetLevels.empty()) << "an incomplete record is not read";
}

TEST(HostState, PageSettingsFromTheHost)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // Seven values are the version 1 and six page settings, in the order cleanUp, level, deEss,
    // deMud, targetLufs, deBreath.
    setText(host, "prep", arrayText({1, 1, 1, 1, 1, -18, 0.2f}));
    ASSERT_EQ(e.prepJob.pageSettings().deBreath, 0.2f);

    setText(host, "prep", "6:3f8000003f8000003f8000003f8000003f800000c1900000c1900000");
    EXPECT_EQ(e.prepJob.pageSettings().deBreath, 0.75f) << "six values bring back the standard de-breath";
    EXPECT_EQ(e.prepJob.pageSettings().targetLufs, -18.0f);

    setText(host, "prep", arrayText({2, 0, 0, 0, 0, -25, 0}));
    EXPECT_EQ(e.prepJob.pageSettings().cleanUp, 1.0f) << "another version changes nothing";
    setText(host, "prep", arrayText({1, 0, 0, 0, 0}));
    EXPECT_EQ(e.prepJob.pageSettings().cleanUp, 1.0f) << "too few values change nothing";

    // Out-of-range values are pulled back into range: cleanUp 9 becomes 1.5, level -1 becomes 0,
    // deEss is rounded to 0.123, deMud 0.0004 becomes 0, LUFS -50 becomes -30 and deBreath 1e30
    // becomes 1.5.
    setText(host, "prep", arrayText({1, 9, -1, 0.12345f, 0.0004f, -50, 1e30f}));
    const sk::prep::PageSettings page = e.prepJob.pageSettings();
    EXPECT_EQ(page.cleanUp, 1.5f);
    EXPECT_EQ(page.level, 0.0f);
    EXPECT_EQ(page.deEss, 0.123f);
    EXPECT_EQ(page.deMud, 0.0f);
    EXPECT_EQ(page.targetLufs, -30.0f);
    EXPECT_EQ(page.deBreath, 1.5f);
}

TEST(HostState, PageSettingsAreBroughtToTheirSteps)
{
    sk::prep::Job job;
    struct Case {
        float in[6];
        sk::prep::PageSettings out;
    };
    const float nan = std::nanf("");
    // Applied straight to a Job: NaN gives 0 for deMud and -18 for LUFS, LUFS is limited to the
    // range -30 to -10, and -18.04 comes back as -18.
    const Case cases[] = {
        {{0.0004f, 1.7f, 0.12345f, nan, -35, 0.5f}, {0, 1.5f, 0.123f, 0, -30, 0.5f}},
        {{1, 1, 1, 1, -5, 0.75f}, {1, 1, 1, 1, -10, 0.75f}},
        {{1, 1, 1, 1, nan, 0.75f}, {1, 1, 1, 1, -18, 0.75f}},
        {{1, 1, 1, 1, -18.04f, -1}, {1, 1, 1, 1, -18, 0}},
    };
    for (const Case& c : cases) {
        job.applyPageSettings(c.in);
        EXPECT_EQ(job.pageSettings(), c.out);
    }
}

TEST(HostState, SuiteTextsOfEveryShape)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // Builds a version-1 suite text: a learned block whose first two values are 5 and -10, an
    // editor block, and a parameter block of defaults that is left out when parameters is
    // negative.
    auto suiteText = [](int learned, std::vector<float> editor, int parameters) {
        std::vector<float> v = {1.0f, static_cast<float>(learned)};
        for (int i = 0; i < learned; ++i)
            v.push_back(i == 0 ? 5.0f : (i == 1 ? -10.0f : 0.0f));
        v.push_back(static_cast<float>(editor.size()));
        v.insert(v.end(), editor.begin(), editor.end());
        if (parameters >= 0) {
            v.push_back(static_cast<float>(parameters));
            for (int i = 0; i < parameters; ++i)
                v.push_back(sk::parameterDefault(62 + static_cast<std::uint32_t>(i)));
        }
        return arrayText(v);
    };

    // 340 of the 368 parameter values are enough for the levels to equal the defaults; the 326 in
    // the next case are too few and empty them.
    setText(host, "suite", suiteText(213, {3.4f, 3.5f, -1.5f, 101, 100}, 340));
    EXPECT_EQ(e.suiteLearnedFromState, 1);
    EXPECT_EQ(e.suiteLearnedLoaded[1], -10.0f);
    EXPECT_EQ(e.editorValues[0].load(), 3.0f);
    EXPECT_EQ(e.editorValues[1].load(), 4.0f) << "halves away from zero";
    EXPECT_EQ(e.editorValues[2].load(), 0.0f) << "outside -1..100";
    EXPECT_EQ(e.editorValues[3].load(), 0.0f);
    EXPECT_EQ(e.editorValues[4].load(), 100.0f);
    ASSERT_EQ(e.suiteLevels.size(), 368u);
    EXPECT_EQ(e.suiteLevels, defaultSuiteLevels());

    setText(host, "suite", suiteText(213, {}, 326));
    EXPECT_TRUE(e.suiteLevels.empty()) << "too few parameter values";
    EXPECT_EQ(e.editorValues[4].load(), 100.0f) << "editor values not given keep theirs";

    // A learned block of another length: the values past 213 are skipped, the shorter
    // one leaves the defaults.
    setText(host, "suite", suiteText(300, {7}, 368));
    EXPECT_EQ(e.editorValues[0].load(), 7.0f);
    EXPECT_EQ(e.suiteLevels.size(), 368u);
    setText(host, "suite", suiteText(10, {}, -1));
    EXPECT_EQ(e.suiteLearnedLoaded[124], -200.0f);

    // A learned state that does not make sense is sanitised before it is kept.
    std::vector<float> bad = {1.0f, 2.0f, 5.0f, 1e9f, 0.0f};
    setText(host, "suite", arrayText(bad));
    EXPECT_EQ(e.suiteLearnedLoaded[0], 0.0f);
    EXPECT_EQ(e.suiteLearnedLoaded[1], -100.0f);

    const std::string before = getText(host, "suite");
    // None of these texts is taken: version 2, learned count 901, count 5 with a single value, and
    // a negative or huge count.
    for (const std::vector<float>& v : std::vector<std::vector<float>>{
             {2.0f, 0.0f}, {1.0f, 901.0f}, {1.0f, 5.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 1e30f}})
        setText(host, "suite", arrayText(v));
    EXPECT_EQ(getText(host, "suite"), before);
}

TEST(HostState, ChainNameTexts)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // The fields are a version, a source word and the name as hex digits, two per byte; setting
    // the name does not count as a parameter change.
    setText(host, "chain", "1|user|4c656164");
    EXPECT_EQ(e.chainName, "Lead");
    EXPECT_EQ(e.chainSource, 4);
    EXPECT_EQ(e.paramChangeCounter.load(), 0);

    // All are refused: wrong version, non-hex or empty name, a missing field or separator, and 402
    // digits, where 400 digits (200 bytes) are the most accepted.
    for (const std::string& bad : std::vector<std::string>{"2|user|4c656164", "1|user|zz", "1|user|", "1|user", "1user|4c", "|1|user|4c",
                                  "1|file|" + std::string(402, 'a')})
        setText(host, "chain", bad);
    EXPECT_EQ(e.chainName, "Lead");

    setText(host, "chain", "1|xyz|4c");
    EXPECT_EQ(e.chainName, "L");
    EXPECT_EQ(e.chainSource, 3) << "an unknown word gives the time source";
    setText(host, "chain", "1|file|4c6" );
    EXPECT_EQ(e.chainName, "L") << "a lone last digit is ignored";
    EXPECT_EQ(e.chainSource, 1);
    setText(host, "chain", "1|track|" + std::string(400, 'a'));
    EXPECT_EQ(e.chainName, std::string(200, '\xaa'));
    // The text is read back exactly as it was given.
    EXPECT_EQ(getText(host, "chain"), "1|track|" + std::string(400, 'a'));

    setText(host, "chain", "");
    EXPECT_EQ(e.chainName, "");
    EXPECT_EQ(e.chainSource, 0);
    EXPECT_EQ(getText(host, "chain"), "");
}

TEST(HostState, MasterResultIsPutInForceAndPublished)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    setText(host, "master", "");
    EXPECT_EQ(e.paramChangeCounter.load(), 0) << "no result in force: an empty text is no change";

    // Putting the result in force takes the target loudness from settings[1]. It publishes
    // settings[78] scaled by 2.2222223, then song[10], song[7] and the region levels, and takes
    // the instance count from the third outcome value.
    setText(host, "master", arrayText(masterValues()));
    EXPECT_EQ(e.masterResultCounter.load(), 1);
    EXPECT_EQ(e.songAnalyzer.listenState.load(), 4);
    const sk::master::Entry& entry = *e.link.registryEntry;
    EXPECT_EQ(entry.targetLoudness, -12.0f);
    EXPECT_FLOAT_EQ(entry.published[0], 0.3f * 2.2222223f);
    EXPECT_EQ(entry.published[1], 12.25f);
    EXPECT_EQ(entry.published[2], 6.5f);
    EXPECT_FLOAT_EQ(entry.published[3 + 6], sk::master::regionLevel(e.songAnalysis, 6));
    EXPECT_EQ(entry.resultFlags[0], 1);
    EXPECT_EQ(entry.resultFlags[1], 1);
    EXPECT_EQ(e.masterOutcome.instanceCount, 3);

    // Settings that do not hold: the target comes from the MASTER parameters.
    sk::master::SongAnalysis song = e.songAnalysis;
    e.paramValues[219].store(2.0f); // "Loud"
    // Default settings do not match the parameters, so the target comes from parameter 219: 2
    // gives -9, and 4 takes parameter 220. The first published value and the first result flag are
    // then 0.
    e.applyMasterResult(song.data(), sk::master::MasterSettings(), sk::master::MasterOutcome(), 0);
    EXPECT_EQ(entry.targetLoudness, -9.0f);
    e.paramValues[219].store(4.0f); // "Custom" takes its own parameter
    e.paramValues[220].store(-15.5f);
    e.applyMasterResult(song.data(), sk::master::MasterSettings(), sk::master::MasterOutcome(), 0);
    EXPECT_EQ(entry.targetLoudness, -15.5f);
    EXPECT_EQ(entry.published[0], 0.0f);
    EXPECT_EQ(entry.resultFlags[0], 0);

    const int counter = e.paramChangeCounter.load();
    // Clearing a result that is in force does count as a change, and it resets the state and asks
    // for the song features to be cleared.
    setText(host, "master", "");
    EXPECT_EQ(e.paramChangeCounter.load(), counter + 1);
    EXPECT_EQ(e.masterResetCounter.load(), 1);
    EXPECT_EQ(e.masterResultState.load(), 0);
    EXPECT_EQ(e.clearSongFeatures.load(), 1);
    EXPECT_EQ(getText(host, "master"), "");

    // A song analysis that heard too little is not put in force.
    std::vector<float> thin = masterValues();
    // This is song[2], sitting after the version and the 303; it is lowered from 30 to 0.5.
    thin[2 + 2] = 0.5f;
    setText(host, "master", arrayText(thin));
    EXPECT_EQ(getText(host, "master"), "");
    // A missing outcome block keeps the default outcome.
    std::vector<float> noOutcome = masterValues();
    // Dropping the seven outcome floats still puts the result in force, with the default outcome.
    noOutcome.resize(noOutcome.size() - 7);
    setText(host, "master", arrayText(noOutcome));
    EXPECT_EQ(e.masterOutcome, sk::master::MasterOutcome());
    EXPECT_NE(getText(host, "master"), "");
}

// Every record that a state text can reach, checked for values the DSP must never see.
void expectNoNaN(const DISTRHO::SkerraPlugin& e)
{
    // The learned sets, reference and voice model may hold infinities, but none may hold NaN; the
    // other records must be fully finite.
    auto finiteOrInf = [](float v) { return !std::isnan(v); };
    for (const sk::ChainSettings& set : e.learnedSets)
        for (float v : set.values)
            ASSERT_TRUE(finiteOrInf(v));
    for (float v : e.reference)
        ASSERT_TRUE(finiteOrInf(v));
    for (float v : e.voiceModel)
        ASSERT_TRUE(finiteOrInf(v));
    for (float v : e.suiteLearnedLoaded.values)
        ASSERT_TRUE(std::isfinite(v));
    for (float v : e.songAnalysis.values)
        ASSERT_TRUE(std::isfinite(v));
    for (float v : e.masterSettings.values)
        ASSERT_TRUE(std::isfinite(v));
    for (const auto& v : e.editorValues)
        ASSERT_TRUE(std::isfinite(v.load()));
    for (float v : e.suiteLevels)
        ASSERT_TRUE(std::isfinite(v));
    for (const sk::PresetLevel& level : e.presetLevels)
        ASSERT_TRUE(std::isfinite(level.gainDb));
}

TEST(HostState, SurvivesRandomlyMutatedTexts)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    // Version-2 sets of only 300 floats each, so the mutations also reach the shorter-length path
    // that fills the derived fields.
    std::vector<float> oldSets = {2.0f, 300.0f};
    for (int k = 0; k < 10; ++k) {
        sk::ChainSettings set;
        set[0] = 1.0f;
        oldSets.insert(oldSets.end(), set.values.begin(), set.values.begin() + 300);
    }
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"sets", arrayText(oldSets)},
        {"reference", arrayText(std::vector<float>(54, 1.0f))},
        {"model", arrayText(std::vector<float>(112, 1.0f))},
        {"levels", arrayText({1, 2, 0, 1, 12, 3, 65535, 4660, -3.5f, 4, 0, 0, 250, 0, 1, 24})},
        {"prep", arrayText({1, 0.5f, 1.25f, 0, 1.5f, -20.5f, 0.25f})},
        {"suite", getText(host, "suite")},
        {"master", arrayText(masterValues())},
        {"chain", "1|user|4c656164"},
    };
    // Bit patterns worth planting: infinities, NaN, huge and negative counts.
    const char* patterns[] = {"7f800000", "ff800000", "7fc00000", "4f800000", "cf000000", "44610000", "00000000"};
    std::mt19937 random(99);
    for (int round = 0; round < 600; ++round) {
        // Keys are taken in turn, each seeded from a valid text; the suite seed is the engine's
        // own default text.
        const auto& [key, seed] = seeds[static_cast<std::size_t>(round) % seeds.size()];
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < edits; ++i) {
            const std::size_t colon = text.find(':');
            // The number of whole eight-digit groups after the colon; the replacements below
            // always land on group boundaries.
            const std::size_t groups = colon == std::string::npos ? 0 : (text.size() - colon - 1) / 8;
            switch (random() % 4) {
            case 0:
                // Plants a pattern in one of the first 40 groups, where versions, counts and
                // headers lie, so these edits hit the checks on them more often.
                if (groups > 0)
                    text.replace(colon + 1 + 8 * (random() % std::min<std::size_t>(groups, 40)), 8,
                                 patterns[random() % 7]);
                break;
            case 1:
                if (groups > 0)
                    text.replace(colon + 1 + 8 * (random() % groups), 8, patterns[random() % 7]);
                break;
            case 2:
                if (!text.empty())
                    text.resize(random() % text.size());
                break;
            default:
                if (!text.empty())
                    text[random() % text.size()] = "0123456789abcdef:|x"[random() % 19];
                break;
            }
        }
        setText(host, key, text);
        ASSERT_NO_FATAL_FAILURE(expectNoNaN(e)) << key << " " << text.substr(0, 200);
        (void)getText(host, key);
    }
}

} // namespace

namespace {

// The first of the thirteen MASTER parameters, in the order the master's preferences read them.
constexpr std::size_t kMasterTargetParam = 219;

// Host threads read and write the state while the engine's own parts do the same; the
// locks must neither deadlock nor tear a record.
TEST(HostState, KeysCanBeReadAndWrittenFromSeveralThreads)
{
    EngineHost host;
    DISTRHO::SkerraPlugin& e = host.engine();
    const char* keys[] = {"sets", "reference", "model", "levels", "prep", "suite", "master", "chain"};
    std::vector<std::string> texts;
    for (const char* key : keys)
        texts.push_back(getText(host, key));
    // The master record's settings must match the engine's MASTER parameters: settings that
    // do not are decided again by the service thread once the parameters have held still for
    // 350 ms, which on a loaded machine falls inside the test and rightly replaces them.
    std::vector<float> master = masterValues();
    {
        sk::master::SongAnalysis song;
        // The song values start at index 2, after the version and the 303; the settings go at 3 +
        // song size, after the 94.
        std::copy_n(master.begin() + 2, song.values.size(), song.values.begin());
        sk::master::MasterParameters values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = e.paramValues[kMasterTargetParam + i].load();
        sk::master::MasterSettings settings;
        sk::master::decideMasterSettings(settings, song, sk::master::prefsFromParameters(values));
        // Stops the test if the decided settings would not match the current parameters, since the
        // race described above would then be possible.
        ASSERT_TRUE(sk::master::settingsMatchPrefs(settings, sk::master::prefsFromParameters(values)));
        std::copy(settings.values.begin(), settings.values.end(), master.begin() + 3 + song.values.size());
    }
    // Put in force once, as the engine stores it.
    setText(host, "master", arrayText(master));
    // Read back so the comparison below uses the text in the form the engine stores.
    texts[6] = getText(host, "master");
    texts[7] = "1|user|4c656164";

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Each thread cycles through all eight keys and, every eight iterations, switches
                // between writing and reading; the offset t keeps the threads out of step. Every
                // write puts back the text the key already holds, so the final texts must equal
                // the starting ones.
                const std::size_t k = static_cast<std::size_t>(i + t) % 8;
                if ((i / 8 + t) % 2 == 0)
                    e.applyStateText(keys[k], texts[k].c_str());
                else
                    (void)e.stateText(keys[k]);
                (void)e.learnedMask();
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(getText(host, keys[k]), texts[k]) << keys[k];
}

} // namespace

} // namespace ORVA_TEST_FILE
