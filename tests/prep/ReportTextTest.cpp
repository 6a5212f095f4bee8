/*
 * Checks how a preparation report is put into words. Frequencies switch from hertz to kilohertz,
 * and each stage line names only what passed its threshold, with singulars and plurals. Notes
 * appear for a missed loudness target, clipping or a missing voice, and measure rows show only
 * when their figures apply. The helpers find a stage line or a row by its label, so each test asks
 * for the text it checks wherever it sits.
 */
#include "prep/ReportText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ORVA_TEST_FILE {

namespace {

using sk::prep::Report;
using sk::prep::ReportText;
using sk::prep::frequencyText;
using sk::prep::wordReport;

// The marker text for a missing stage makes a failed lookup show in the expectation's message
// instead of failing some other way.
std::string line(const ReportText& t, const char* stage)
{
    for (const auto& l : t.lines)
        if (l.stage == stage)
            return l.text;
    return "<missing>";
}

// Null when no row carries the label, which lets the tests check that a row was left out.
const ReportText::Row* row(const ReportText& t, const char* label)
{
    for (const auto& r : t.rows)
        if (r.label == label)
            return &r;
    return nullptr;
}

TEST(ReportText, FrequencyFormatBoundaries)
{
    struct Case {
        float hz;
        const char* text;
    };
    // Below 1 kHz the value rounds to whole hertz, so 999.6 still reads 1000 Hz. From 1 kHz one
    // decimal is kept until it would round to 10.0, as 9950 does; from there whole kilohertz show.
    for (const Case c : {Case{45.0f, "45 Hz"}, Case{999.4f, "999 Hz"}, Case{999.6f, "1000 Hz"},
                         Case{1000.0f, "1.0 kHz"}, Case{2450.0f, "2.5 kHz"}, Case{9949.0f, "9.9 kHz"},
                         Case{9950.0f, "10 kHz"}, Case{12400.0f, "12 kHz"}})
        EXPECT_EQ(frequencyText(c.hz), c.text) << c.hz;
}

TEST(ReportText, AnUntouchedTemplateSaysNothingWasNeeded)
{
    // Only the low cut has anything to say, so Tone and De-ess read nothing needed and Level reads
    // off.
    Report r;
    r.voiceFound = true;
    r.lowCutHz = 80.0f;
    const ReportText t = wordReport(r);
    EXPECT_EQ(line(t, "Clean"), "low cut 80 Hz");
    EXPECT_EQ(line(t, "Tone"), "nothing needed");
    EXPECT_EQ(line(t, "Level"), "off");
    EXPECT_EQ(line(t, "De-ess"), "nothing needed");
    ASSERT_EQ(t.lines.size(), 4u);
    EXPECT_EQ(t.notes.size(), 1u); // after loudness -70 is under the target
    // the rows that are always there
    ASSERT_EQ(t.rows.size(), 3u);
    // The unset report's defaults show through as -70 LUFS, 0 dB spread and -120 dBFS.
    EXPECT_EQ(t.rows[0].label, "Loudness");
    EXPECT_EQ(t.rows[0].before, "-70.0 LUFS");
    EXPECT_EQ(t.rows[1].label, "Syllable spread");
    EXPECT_EQ(t.rows[1].before, "+/- 0.0 dB");
    EXPECT_EQ(t.rows[2].label, "Highest peak");
    EXPECT_EQ(t.rows[2].after, "-120.0 dBFS");
}

TEST(ReportText, EveryStageWordedWithSingularsAndPlurals)
{
    // Every field is set so each stage says all it can. The values also check rounding: 9.6 dB of
    // noise reduction reads -10 dB, 1234 Hz reads 1.2 kHz and a -2.46 dB band reads -2.5.
    Report r;
    r.voiceFound = true;
    r.lowCutHz = 1234.0f;
    r.humBaseHz = 50.0f;
    r.humNotchCount = 6;
    r.noiseReductionDb = 9.6f;
    r.noiseMeasured = true;
    r.steadyToneCount = 1;
    r.steadyToneHz = 15625.0f;
    r.pauseCutDb = 6.0f;
    r.breathCount = 1;
    r.breathCutDb = 6.0f;
    r.clickCount = 1;
    r.popCount = 2;
    r.toneBandCount = 2;
    std::strcpy(r.toneBands[0].name, "Mud");
    r.toneBands[0].freqHz = 320.0f;
    r.toneBands[0].gainDb = -2.46f;
    std::strcpy(r.toneBands[1].name, "Air");
    r.toneBands[1].freqHz = 12000.0f;
    r.toneBands[1].gainDb = 1.5f;
    r.ringCount = 1;
    r.boomHz = 95.0f;
    r.boomDb = 3.25f;
    r.mudDb = 2.0f;
    r.rideMinDb = -4.2f;
    r.rideMaxDb = 3.1f;
    r.phraseCount = 1;
    r.peakTypicalDb = 1.2f;
    r.peakMaxDb = 4.5f;
    r.phaseHeadroomDb = 1.3f;
    r.limiterMaxDb = 0.1f;
    r.sibilanceCount = 1;
    r.sibilanceHz = 6800.0f;
    r.sibilanceTypicalDb = 3.0f;
    r.sibilanceMaxDb = 7.5f;
    r.after.loudnessLufs = -18.2f;
    const ReportText t = wordReport(r);
    // Cuts and peak figures are stored as positive amounts and printed with a minus sign:
    // pauseCutDb 6 reads pauses -6 dB, and boomDb 3.25 reads up to -3.2.
    EXPECT_EQ(line(t, "Clean"), "low cut 1.2 kHz, 50 Hz hum notched, noise -10 dB, a steady tone at 16 kHz, "
                                "pauses -6 dB, 1 breath -6 dB, 1 click, 2 pops");
    EXPECT_EQ(line(t, "Tone"), "Mud 320 Hz -2.5, Air 12 kHz +1.5, 1 ring notched, boom under 95 Hz up to -3.2, "
                               "mud build-ups up to -2.0 dB");
    EXPECT_EQ(line(t, "Level"), "ride -4.2 to +3.1 dB over 1 phrase, peaks -1.2 dB (max -4.5), "
                                "+1.3 dB headroom (phase rotation), limiter max -0.1 dB");
    EXPECT_EQ(line(t, "De-ess"), "1 \"s\" sounds at 6.8 kHz, -3.0 dB (max -7.5)");
    EXPECT_TRUE(t.notes.empty());

    // Counts above one switch to plurals, while the sibilance wording keeps sounds even for one.
    // An unmeasured but unsteady background adds its reason to the noise phrase.
    r.breathCount = 3;
    r.clickCount = 4;
    r.popCount = 1;
    r.ringCount = 2;
    r.phraseCount = 5;
    r.steadyToneCount = 3;
    r.noiseMeasured = false;
    r.noiseUnsteady = true;
    r.sibilanceCount = 12;
    const ReportText many = wordReport(r);
    EXPECT_EQ(line(many, "Clean"), "low cut 1.2 kHz, 50 Hz hum notched, noise -10 dB (kept light: the background is "
                                   "not steady), 3 steady tones, pauses -6 dB, 3 breaths -6 dB, 4 clicks, 1 pop");
    EXPECT_NE(line(many, "Tone").find("2 rings notched"), std::string::npos);
    EXPECT_NE(line(many, "Level").find("over 5 phrases"), std::string::npos);
    EXPECT_EQ(line(many, "De-ess"), "12 \"s\" sounds at 6.8 kHz, -3.0 dB (max -7.5)");
}

TEST(ReportText, ShowConditionsAtTheirThresholds)
{
    Report r;
    r.voiceFound = true;
    r.lowCutHz = 60.0f;
    r.humBaseHz = 60.0f;      // no notches: not mentioned
    // Values just under their cut-offs drop out: 0.99 dB of noise reduction, a 0.9 dB breath cut,
    // 0.49 dB of boom, a +/-0.2 dB ride, 0.49 dB of peaks and headroom and a 0.09 dB limiter. 0.5
    // dB of mud is kept.
    r.noiseReductionDb = 0.99f;
    r.pausesSilent = true;
    r.steadyToneCount = 2;    // no noise reduction ran: not mentioned
    r.breathCount = 4;
    r.breathCutDb = 0.9f;
    r.pauseCutDb = 0.99f;
    r.boomDb = 0.49f;
    r.mudDb = 0.5f;
    r.rideMaxDb = 0.2f;
    r.rideMinDb = -0.2f;
    r.peakMaxDb = 0.49f;
    r.phaseHeadroomDb = 0.49f;
    r.limiterMaxDb = 0.09f;
    r.after.loudnessLufs = -18.5f; // exactly 0.5 under the target: no note
    ReportText t = wordReport(r);
    EXPECT_EQ(line(t, "Clean"), "low cut 60 Hz, pauses already silent");
    EXPECT_EQ(line(t, "Tone"), "mud build-ups up to -0.5 dB");
    EXPECT_EQ(line(t, "Level"), "off");
    EXPECT_TRUE(t.notes.empty());

    r.noiseReductionDb = 4.0f; // the silent pauses give way to the noise part, without a source
    r.pausesSilent = true;
    r.after.loudnessLufs = -18.6f;
    r.clippedSamples = 3;
    r.voiceFound = false;
    t = wordReport(r);
    // With noise reduction now on, the steady tones are named, and the light reduction gives the
    // missing pauses as its reason.
    EXPECT_EQ(line(t, "Clean"),
              "low cut 60 Hz, noise -4 dB (kept light: no pauses to learn it from), 2 steady tones");
    // Without a voice the under-target note is not given, so the notes are the missing voice and
    // then the clipping.
    ASSERT_EQ(t.notes.size(), 2u);
    EXPECT_EQ(t.notes[0], "No singing or rapping was found in this file: only its level and peaks were set.");
    EXPECT_EQ(t.notes[1], "Clipped: the recording hits full scale. That distortion stays - record with less gain.");
    r.voiceFound = true;
    t = wordReport(r);
    // With a voice, the under-target note for -18.6 LUFS follows the clipping note.
    ASSERT_EQ(t.notes.size(), 2u);
    EXPECT_EQ(t.notes[1], "Its peaks keep it a little under the loudness target (turn LEVEL up to control them).");
}

TEST(ReportText, MeasureRowsAndTheirImprovements)
{
    Report r;
    // The aggregates fill the measures in field order. Noise below voice goes from 40 to 58, which
    // reads -40 and -58 dB and counts as improved.
    r.before = {-23.04f, -3.0f, -2.96f, -30.0f, -70.0f, 40.0f, 9.0f, 6.0f, -4.0f, 2.5f, 20.0f};
    r.after = {-18.0f, -2.5f, -2.0f, -22.0f, -80.0f, 58.0f, 5.0f, 5.6f, -9.0f, 2.1f, 16.0f};
    r.phraseCount = 2;
    r.mudHz = 0.0f;
    ReportText t = wordReport(r);
    // Two phrases give no phrase-spread row, and a zero mud frequency gives no low-mids row.
    EXPECT_EQ(row(t, "Phrase spread"), nullptr);
    EXPECT_EQ(row(t, "Low mids"), nullptr);
    ASSERT_NE(row(t, "Noise vs voice"), nullptr);
    EXPECT_EQ(row(t, "Noise vs voice")->before, "-40 dB");
    EXPECT_EQ(row(t, "Noise vs voice")->after, "-58 dB");
    EXPECT_TRUE(row(t, "Noise vs voice")->improved);
    EXPECT_EQ(row(t, "Syllable spread")->before, "+/- 4.5 dB");
    EXPECT_EQ(row(t, "Syllable spread")->after, "+/- 2.5 dB");
    EXPECT_TRUE(row(t, "Syllable spread")->improved);
    EXPECT_EQ(row(t, "\"S\" vs voice")->before, "-4.0 dB");
    EXPECT_EQ(row(t, "\"S\" vs voice")->after, "-9.0 dB");
    EXPECT_EQ(row(t, "Loudness")->before, "-23.0 LUFS");
    EXPECT_FALSE(row(t, "Loudness")->improved);
    EXPECT_EQ(row(t, "Highest peak")->before, "-3.0 dBFS");
    EXPECT_EQ(row(t, "Highest peak")->after, "-2.0 dBFS");

    // A third phrase and a mud frequency bring both rows in, between the fixed rows, in the order
    // checked below.
    r.phraseCount = 3;
    r.mudHz = 250.0f;
    r.after.noiseBelowVoiceDb = 0.0f;        // not formed after: no noise row
    r.before.sibilanceDb = -26.0f;           // the larger of the two must be above -25
    r.after.sibilanceDb = -30.0f;
    t = wordReport(r);
    ASSERT_NE(row(t, "Phrase spread"), nullptr);
    EXPECT_FALSE(row(t, "Phrase spread")->improved); // 0.4 dB better is no clear gain
    ASSERT_NE(row(t, "Low mids"), nullptr);
    EXPECT_EQ(row(t, "Low mids")->after, "+2.1 dB");
    EXPECT_EQ(row(t, "Noise vs voice"), nullptr);
    EXPECT_EQ(row(t, "\"S\" vs voice"), nullptr);
    const char* order[] = {"Loudness", "Phrase spread", "Syllable spread", "Low mids", "Highest peak"};
    ASSERT_EQ(t.rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(t.rows[i].label, order[i]);
}

} // namespace

} // namespace ORVA_TEST_FILE
