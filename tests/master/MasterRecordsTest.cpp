/*
 * Checks the two fixed-size float records, SongAnalysis and MasterSettings, and the FileMeasures
 * holder that bundles them. Each record is indexed by float position, and its static sanitize
 * works in place on data(). Sanitize must give a non-finite value its field's fallback, clamp each
 * field to its limits and leave the defaults unchanged. The tests also cover the validity flag at
 * float 0 of SongAnalysis and the normalised loudness distribution. They also cover the weighted
 * band averages of regionLevel and the tilesRecord layout check.
 */
#include "master/FileMeasures.h"
#include "master/MasterSettings.h"
#include "master/SongAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace ORVA_TEST_FILE {

namespace {

// Non-finite inputs: the case tables below expect sanitize to map NaN to a field's fallback and an
// infinity to the nearer limit.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A song analysis that is valid before and after sanitising.
sk::master::SongAnalysis heardSong()
{
    sk::master::SongAnalysis song;
    // Float 0 is the validity flag. Floats 2 and 300 are set high enough that sanitize keeps it at
    // 1; TooLittleHeardIsNotValid shows the flag dropping to 0 below 1 on float 2 or below 4 on
    // float 300.
    song[0] = 1.0f;
    song[2] = 10.0f;
    song[300] = 50.0f;
    return song;
}

TEST(SongAnalysisRecord, DefaultsSurviveSanitising)
{
    sk::master::SongAnalysis song;
    // The copy is taken before sanitising, so the final comparison proves sanitize changes no
    // default value.
    const sk::master::SongAnalysis defaults = song;
    EXPECT_EQ(song[1], 48000.0f);
    EXPECT_EQ(song[6], -70.0f);
    EXPECT_EQ(song[9], -100.0f);
    EXPECT_EQ(song[12], -150.0f);
    EXPECT_EQ(song[13], 1.0f);
    EXPECT_EQ(song[15], -60.0f);
    EXPECT_EQ(song[16], 0.0f);
    sk::master::SongAnalysis::sanitize(song.data());
    EXPECT_EQ(song.values, defaults.values);
}

TEST(SongAnalysisRecord, EachFieldGetsItsFallbackAndLimits)
{
    struct Case {
        std::size_t index;
        float in;
        float out;
    };
    // Each row is {float index, value written, value sanitize must leave}. NaN rows expect the
    // fallback, and the other rows show clamping, e.g. float 1 at 10 becomes 8000 and at 1e9
    // becomes 384000. Likewise float 3 at infinity becomes 1000000, float 13 at -2 becomes -1 and
    // float 301 at 2e9 becomes 1e9.
    const Case cases[] = {
        {1, kNaN, 48000}, {1, 10, 8000}, {1, 1e9f, 384000}, {3, -5, 0}, {3, kInf, 1000000},
        {4, kNaN, -70},   {5, -90, -70}, {6, 20, 10},       {7, 61, 60}, {8, kNaN, -100},
        {9, -151, -150},  {10, 81, 80},  {11, kNaN, -150},  {12, 1, 0},  {13, kNaN, 1},
        {13, -2, -1},     {14, kNaN, -60}, {16, -61, -60},  {17, kNaN, -60}, {47, -130, -120},
        {48, kNaN, -60},  {78, 40, 30},  {79, kNaN, 0},     {109, 61, 60}, {110, kNaN, -60},
        {113, kNaN, -40}, {116, kNaN, -30}, {119, kNaN, -25}, {121, -160, -150}, {122, kNaN, -20},
        {130, -101, -100}, {131, kNaN, -15}, {139, 11, 10}, {140, kNaN, 0}, {299, 2, 1},
        {301, -kInf, 0},  {301, 2e9f, 1e9f}, {302, kNaN, 0}, {302, 70, 60},
    };
    for (const Case& c : cases) {
        // A fresh valid song for each row, so one row's input cannot leak into the next.
        sk::master::SongAnalysis song = heardSong();
        song[c.index] = c.in;
        sk::master::SongAnalysis::sanitize(song.data());
        EXPECT_EQ(song[c.index], c.out) << "float " << c.index << " from " << c.in;
        // Float 0 must stay 1: an out-of-range value in any of these fields is repaired, not taken
        // as an unheard song.
        EXPECT_EQ(song[0], 1.0f) << c.index;
    }
}

TEST(SongAnalysisRecord, TooLittleHeardIsNotValid)
{
    struct Case {
        float flag, seconds, hops;
        float valid;
    };
    // Rows are {flag, float 2, float 300, flag after sanitize}. A value of 0.5 on float 2 or 3 on
    // float 300 clears the flag, while 1 and 4 keep it. A flag of 2 or NaN becomes 0, and 0.7 is
    // kept as it is.
    const Case cases[] = {{1, 0.5f, 50, 0}, {1, 10, 3, 0}, {1, 1, 4, 1}, {2, 10, 50, 0}, {kNaN, 10, 50, 0},
                          {0.7f, 10, 50, 0.7f}};
    for (const Case& c : cases) {
        sk::master::SongAnalysis song;
        song[0] = c.flag;
        song[2] = c.seconds;
        song[300] = c.hops;
        sk::master::SongAnalysis::sanitize(song.data());
        EXPECT_EQ(song[0], c.valid) << c.flag << " " << c.seconds << " " << c.hops;
    }
}

TEST(SongAnalysisRecord, LoudnessDistributionIsNormalised)
{
    sk::master::SongAnalysis song = heardSong();
    // Floats 140 to 299 (160 of them) each get 2/160, totalling 2, so sanitize must scale each to
    // 1/160 and bring the sum back to 1.
    for (std::size_t i = 140; i < 300; ++i)
        song[i] = 2.0f / 160.0f;
    sk::master::SongAnalysis::sanitize(song.data());
    EXPECT_FLOAT_EQ(song[140], 1.0f / 160.0f);
    const double sum = std::accumulate(song.values.begin() + 140, song.values.begin() + 300, 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-5);

    // Float 140 at 1.005 is first clamped to 1. With 0.005 on float 141 the total is 1.005, and
    // the expectation shows that total is left unscaled, so float 140 stays exactly 1.
    song[140] = 1.005f;
    for (std::size_t i = 141; i < 300; ++i)
        song[i] = 0.0f;
    song[141] = 0.005f;
    sk::master::SongAnalysis::sanitize(song.data());
    EXPECT_EQ(song[140], 1.0f) << "limited to 1 first; 1.005 in all stays";
}

TEST(SongAnalysisRecord, RegionLevelsWeighTheBandsOfEachRegion)
{
    sk::master::SongAnalysis song;
    // Floats 79 to 109 hold 31 band levels. Setting each to its own band number makes every region
    // level a readable weighted average of band numbers, e.g. sub gives 4.95 / 1.7.
    for (int b = 0; b < 31; ++b)
        song[79 + static_cast<std::size_t>(b)] = static_cast<float>(b);
    // "sub": bands 1-4 with weights 0.25, 0.25, 0.6, 0.6; band 0 lies below 20 Hz.
    EXPECT_FLOAT_EQ(sk::master::regionLevel(song, 0), (0.25f * 1 + 0.25f * 2 + 0.6f * 3 + 0.6f * 4) / 1.7f);
    // Regions 5 and 6 must give the same level for this band pattern.
    EXPECT_EQ(sk::master::regionLevel(song, 5), sk::master::regionLevel(song, 6));
    // "air" 9-20 kHz: bands 27 (10.08k, 0.6), 28 (12.7k, 0.6), 29 (16k, 0.3); 30 (20.2k) is out.
    EXPECT_FLOAT_EQ(sk::master::regionLevel(song, 8), (0.6f * 27 + 0.6f * 28 + 0.3f * 29) / 1.5f);
    // Region numbers outside 0..8 are clamped: 99 reads like region 8 and -3 like region 0.
    EXPECT_EQ(sk::master::regionLevel(song, 99), sk::master::regionLevel(song, 8));
    EXPECT_EQ(sk::master::regionLevel(song, -3), sk::master::regionLevel(song, 0));
    // With every band at its default, the weighted average comes out at 0.
    EXPECT_EQ(sk::master::regionLevel(sk::master::SongAnalysis(), 3), 0.0f);
}

TEST(MasterSettingsRecord, DefaultsSurviveSanitising)
{
    sk::master::MasterSettings settings;
    // The copy is taken before sanitising, so the defaults must come through sanitize unchanged.
    const sk::master::MasterSettings defaults = settings;
    EXPECT_EQ(settings[1], -14.0f);
    // From float 5 on, the record holds eight six-float bands, so 6 + 6 * 7 is offset 1 of band 7
    // and 8 + 6 * 3 is offset 3 of band 3.
    EXPECT_EQ(settings[6 + 6 * 7], 1000.0f);
    EXPECT_EQ(settings[8 + 6 * 3], 0.8f);
    EXPECT_EQ(settings[62], 30.0f);
    EXPECT_EQ(settings[67], 80.0f);
    EXPECT_EQ(settings[77], 0.6f);
    EXPECT_EQ(settings[93], 1.0f);
    sk::master::MasterSettings::sanitize(settings.data());
    EXPECT_EQ(settings.values, defaults.values);
}

TEST(MasterSettingsRecord, EachFieldGetsItsFallbackAndLimits)
{
    struct Case {
        std::size_t index;
        float in;
        float out;
    };
    // Rows are as in the song table. Float 4 rounds at 0.5 (0.5 to 0, 0.51 to 1), and floats 5 and
    // 76 round and then clamp (2.6 to 3, 9 to 5; 1.5 to 2, 7 to 2). NaN takes a fallback, e.g.
    // float 1 becomes -14 and float 6 becomes 1000.
    const Case cases[] = {
        {0, 1.5f, 0},   {0, kNaN, 0},   {1, kNaN, -14}, {1, 3, 0},     {2, -20, -12}, {3, kNaN, 0},
        {4, 0.5f, 0},   {4, 0.51f, 1},  {4, kNaN, 0},   {5, 2.6f, 3},  {5, -1, 0},    {5, 9, 5},
        {11, kNaN, 0},  {6, kNaN, 1000}, {6, 5, 20},    {7, 30, 12},   {8, kNaN, 0.8f}, {8, 50, 18},
        {9, -1, 0},     {10, kNaN, 0},  {52, -70, -60}, {53, 0, 0},    {54, kNaN, 120}, {55, 9000, 8000},
        {56, kNaN, -20}, {61, 0, 1},    {62, kNaN, 10}, {63, kNaN, 10}, {64, kNaN, 10}, {64, 0, 0.1f},
        {65, kNaN, 150}, {66, kNaN, 150}, {67, kNaN, 150}, {67, 1, 5}, {70, 13, 12},  {72, 500, 400},
        {74, kNaN, 0},  {76, kNaN, 1},  {76, 1.5f, 2},  {76, 7, 2},    {77, kNaN, 0.6f}, {78, 2, 1},
        {79, -50, -40}, {81, kNaN, 80}, {83, 7, 6},     {84, kNaN, -70}, {85, kNaN, -100}, {86, 61, 60},
        {89, kInf, 40}, {90, kNaN, 0},  {91, kNaN, 1},  {93, 2, 1.5f},
    };
    for (const Case& c : cases) {
        // A default record for each row, so only the one field is out of range.
        sk::master::MasterSettings settings;
        settings[c.index] = c.in;
        sk::master::MasterSettings::sanitize(settings.data());
        EXPECT_EQ(settings[c.index], c.out) << "float " << c.index << " from " << c.in;
    }
}

TEST(FileMeasuresRecord, StartsFromTheRecordDefaults)
{
    // A default-built FileMeasures must hold default records, an empty report and the scalar
    // defaults.
    const sk::master::FileMeasures measures;
    EXPECT_EQ(measures.before.values, sk::master::SongAnalysis().values);
    EXPECT_EQ(measures.after.values, sk::master::SongAnalysis().values);
    EXPECT_EQ(measures.settings.values, sk::master::MasterSettings().values);
    EXPECT_TRUE(measures.report.empty());
    EXPECT_EQ(measures.loudnessChangeDb, 0.0f);
    EXPECT_EQ(measures.sampleRate, 48000.0);
    EXPECT_EQ(measures.channels, 2);
}

// The layout check the record headers make at compile time must refuse every way a
// field table can go wrong, or a moved field would pass unnoticed.
TEST(RecordLayoutCheck, RefusesGapsOverlapsEmptyFieldsAndAWrongEnd)
{
    using sk::master::RecordField;
    using sk::master::tilesRecord;
    // Fields are {start, count}. Here {0,1}, {1,3}, {4,1} cover floats 0 to 4, with each field
    // starting where the last ended and the last ending at 5.
    EXPECT_TRUE(tilesRecord({RecordField{0, 1}, RecordField{1, 3}, RecordField{4, 1}}, 5));
    EXPECT_FALSE(tilesRecord({RecordField{0, 1}, RecordField{2, 3}}, 5));                     // a gap
    EXPECT_FALSE(tilesRecord({RecordField{0, 2}, RecordField{1, 4}}, 5));                     // an overlap
    EXPECT_FALSE(tilesRecord({RecordField{0, 1}, RecordField{1, 0}, RecordField{1, 4}}, 5)); // an empty field
    EXPECT_FALSE(tilesRecord({RecordField{1, 4}}, 5));                                        // not from float 0
    EXPECT_FALSE(tilesRecord({RecordField{0, 1}, RecordField{1, 3}}, 5));                     // ends short
    EXPECT_FALSE(tilesRecord({RecordField{0, 1}, RecordField{1, 5}}, 5));                     // runs past the end
}

} // namespace

} // namespace ORVA_TEST_FILE
