/*
 * Pins the text and kind of every line that writeMixReport builds from a SongAnalysis, a
 * MasterSettings and a MasterOutcome. Two hand-set Records, typical() and extreme(), are rendered
 * in full and compared line by line. Boundaries then changes one value of the typical record per
 * case and checks only the lines that start with a given prefix. Separate tests cover
 * writeStreamingParagraph on its own and the 255-character cut and printf-style formatting of the
 * text helpers. A last test checks that a comma-decimal C locale leaves the report unchanged.
 */
#include "master/MasterOutcome.h"
#include "master/MasterSettings.h"
#include "master/MixReport.h"
#include "master/ReportLine.h"
#include "master/SongAnalysis.h"
#include "master/StreamingTarget.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::master::MasterOutcome;
using sk::master::MasterSettings;
using sk::master::ReportLine;
using sk::master::SongAnalysis;
using Lines = std::vector<ReportLine>;

// Writes d into every band level (floats 79 to 109) whose centre lies in [low, high), so all of a
// region's bands read d. The table gives one centre in Hz per band, in band order.
void setRegion(SongAnalysis& a, double low, double high, float d)
{
    static constexpr double kCentres[31] = {19.69, 24.80, 31.25, 39.37, 49.61, 62.5, 78.75, 99.21, 125.0, 157.49,
                                            198.43, 250.0, 314.98, 396.85, 500.0, 629.96, 793.7, 1000.0, 1259.92,
                                            1587.4, 2000.0, 2519.84, 3174.8, 4000.0, 5039.68, 6349.6, 8000.0,
                                            10079.37, 12699.21, 16000.0, 20158.74};
    for (std::size_t j = 0; j < 31; ++j)
        if (kCentres[j] >= low && kCentres[j] < high)
            a[79 + j] = d;
}

// Fills the eight report regions from Sub to Air with the edges the report prints, e.g. d[2] fills
// the bands centred from 150 to 400 Hz, which the Mud line reads.
void setRegions(SongAnalysis& a, const float (&d)[8])
{
    setRegion(a, 20, 60, d[0]);
    setRegion(a, 60, 150, d[1]);
    setRegion(a, 150, 400, d[2]);
    setRegion(a, 400, 800, d[3]);
    setRegion(a, 800, 2500, d[4]);
    setRegion(a, 2500, 5000, d[5]);
    setRegion(a, 5000, 9000, d[6]);
    setRegion(a, 9000, 20000, d[7]);
}

void setBand(MasterSettings& s, int band, float hz, float gain, float depth = 0.0f)
{
    // From float 5 on, settings hold eight six-float bands. The report reads offsets 1, 2 and 4
    // back as frequency, TONE gain and DE-HARSH depth; the "sibilance depth" case writes offset 4
    // of band 6 and gets "1.5 dB at 7 kHz".
    float* b = s.data() + 5 + 6 * band;
    b[1] = hz;
    b[2] = gain;
    b[4] = depth;
}

// One set of inputs to writeMixReport.
struct Record {
    SongAnalysis song;
    MasterSettings settings;
    MasterOutcome outcome;
};

// A song near the Streaming target with a little to do everywhere.
Record typical()
{
    Record r;
    SongAnalysis& a = r.song;
    a[0] = 1.0f;
    // Floats 4, 7, 8 and 10 appear in the report as integrated LUFS, loudness range, true peak and
    // peak-to-loudness ratio. Against the default -14 target, -18.3 gives "4.3 dB under".
    a[4] = -18.3f;
    a[7] = 7.5f;
    a[8] = -1.2f;
    a[10] = 17.1f;
    a[11] = -96.0f;
    a[12] = -88.0f;
    // Floats 13 to 16 feed the Low end and Stereo lines: correlation 0.62, side 22 dB under the
    // mid below 120 Hz, and side 11.4 dB under (printed 11). At -0.8, float 16 adds no mono-loss
    // clause.
    a[13] = 0.62f;
    a[14] = -22.0f;
    a[15] = -11.4f;
    a[16] = -0.8f;
    setRegions(a, {0.4f, 1.8f, 3.2f, -0.6f, -1.2f, 2.0f, -2.7f, -5.5f});
    // Floats 110/116, 111/117 and 112/118 give the quiet-to-loud spans of the Dynamics line: -31
    // to -20 is 11 dB, -27.4 to -18 is 9.4 (printed 9), and -36.6 to -22 is 14.6 (printed 15).
    a[110] = -31.0f, a[116] = -20.0f;
    a[111] = -27.4f, a[117] = -18.0f;
    a[112] = -36.6f, a[118] = -22.0f;
    a[128] = -24.0f, a[137] = -16.5f; // harsh: median, 95th percentile
    a[129] = -30.0f, a[138] = -27.6f; // sibilance

    MasterSettings& s = r.settings;
    s[0] = 1.0f;
    const float hz[8] = {55, 95, 260, 560, 1400, 3300, 7000, 10500};
    const float gain[8] = {0.0f, -0.2f, -1.3f, 0.05f, 0.3f, -0.6f, 1.1f, 2.7f};
    // Band frequencies and TONE gains. The Lows line reports band 1's -0.2 dB as "takes 0.2 dB at
    // 95 Hz", while the Sub and Box lines, on the mark, carry no TONE clause.
    for (int b = 0; b < 8; ++b)
        setBand(s, b, hz[b], gain[b]);
    // Band 5 again, now with a DE-HARSH depth of 2.0, which the Harshness line gives as "2.0 dB at
    // 3.3 kHz".
    setBand(s, 5, 3300, -0.6f, 2.0f);
    // Floats 59 to 61 are printed as the three DYNAMICS ratios (1.3:1, 1.5:1, 1.8:1), and floats
    // 87 to 89 as their dB amounts.
    s[59] = 1.3f, s[60] = 1.46f, s[61] = 1.78f;
    s[87] = 0.8f, s[88] = 1.1f, s[89] = 1.8f;
    // Float 72 is the LOW frequency ("below 80 Hz") and 74 the WIDTH change; 77 and 78 are the
    // GLUE drive and mix (0.25 printed as 25 %). Float 79 is the gain to target, 84 the expected
    // output LUFS and 86 the dB the limiter takes.
    s[72] = 80.0f;
    s[74] = 0.0f;
    s[77] = 0.72f;
    s[78] = 0.25f;
    s[79] = 5.1f;
    s[84] = -14.0f;
    s[86] = 1.3f;

    // One linked, matched instance at -16.3 LUFS sitting 3.1 LU under the mix gives the two Vocal
    // lines.
    r.outcome.linked = 1;
    r.outcome.instanceCount = 1;
    r.outcome.loudestLufs = -16.3f;
    r.outcome.matched = 1;
    r.outcome.vocalVsMixLu = -3.1f;
    return r;
}

// Wide and out of phase, DC, clipping, dense, tone and de-harsh switched off, a
// buried vocal, a Custom target of -10 LUFS at -0.5 dBTP.
Record extreme()
{
    Record r;
    SongAnalysis& a = r.song;
    a[0] = 1.0f;
    // -8.2 LUFS against the -10 target on float 1 is 1.8 dB over. A true peak of 0.4 and a ratio
    // of 6.1 each add a warning line after the gain line.
    a[4] = -8.2f;
    a[7] = 2.6f;
    a[8] = 0.4f;
    a[10] = 6.1f;
    a[11] = -42.4f;
    a[12] = -61.0f;
    a[13] = -0.35f;
    a[14] = -6.0f;
    a[15] = -1.2f;
    a[16] = -4.5f;
    // These values print as +2.5, +5.0 and -1.0, yet the expected words for them are "a little
    // strong", "strong" and "on the mark".
    setRegions(a, {6.2f, -5.0f, 0.0f, 2.49f, 4.99f, -0.99f, 9.0f, -12.3f});
    a[110] = -14.0f, a[116] = -10.0f;
    a[111] = -15.0f, a[117] = -12.0f;
    a[112] = -20.0f, a[118] = -15.0f;
    // The harsh spread is -12.7 - (-24) = 11.3 dB; with DE-HARSH off (float 90) the line reads
    // "nothing to tame".
    a[128] = -24.0f, a[137] = -12.7f;
    a[129] = -30.0f, a[138] = -18.0f;

    MasterSettings& s = r.settings;
    s[0] = 1.0f;
    s[1] = -10.0f;
    s[2] = -0.5f;
    s[4] = 0.0f; // tone off
    const float hz[8] = {55, 95, 260, 560, 1400, 3300, 7000, 10500};
    const float gain[8] = {-3.0f, 2.0f, 0.0f, -1.0f, -2.5f, 0.0f, -2.5f, 3.0f};
    for (int b = 0; b < 8; ++b)
        setBand(s, b, hz[b], gain[b]);
    // Depths are set on bands 5 and 6, but with TONE and DE-HARSH off the expected region lines
    // carry no TONE or DE-HARSH clause.
    setBand(s, 5, 3300, 0.0f, 3.0f);
    setBand(s, 6, 7000, -2.5f, 2.5f);
    s[90] = 0.0f; // de-harsh off
    s[53] = 0.0f; // dynamics off
    s[71] = 0.0f; // low mono off
    s[72] = 120.0f;
    s[74] = -2.0f;
    // With a GLUE mix of 0 the expected report has no GLUE line, and float 86 at 0 prints "about
    // 0.0 dB".
    s[78] = 0.0f;
    s[79] = -6.3f;
    s[84] = -10.0f;
    s[86] = 0.0f;

    r.outcome.linked = 1;
    // Two instances, the loudest 9.4 LU under the mix, give the plural Vocal line and the buried
    // warning.
    r.outcome.instanceCount = 2;
    r.outcome.loudestLufs = -9.5f;
    r.outcome.matched = 1;
    r.outcome.vocalVsMixLu = -9.4f;
    return r;
}

Lines write(const Record& r, bool full = true)
{
    // With full false the listening sections are left out; TypicalSong shows the report then stops
    // after its first 20 lines, at the LIMITER line.
    return sk::master::writeMixReport(r.song, r.settings, r.outcome, full);
}

void expectLines(const Lines& got, const Lines& want)
{
    // The sizes are compared first with ASSERT, so the loop never indexes past the shorter list.
    // Text and kind are then checked separately, so a failure names which one differs.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << "line " << i;
        EXPECT_EQ(got[i].kind, want[i].kind) << "line " << i << ": " << want[i].text;
    }
}

// The full expected report for typical(), one {kind, text} per line. Its numbers come straight
// from the record, e.g. the Harshness spread 7.5 is -16.5 - (-24) and the Sibilance spread 2.4 is
// -27.6 - (-30). Its first 20 lines are also the short report.
const Lines kTypical = {
    {0, "Loudness: -18.3 LUFS integrated, true peak -1.2 dBTP, loudness range 7.5 LU."},
    {1, "4.3 dB under the -14 LUFS target."},
    {0, "Gain to the target: +5.1 dB after TONE, DYNAMICS and GLUE; the limiter takes about 1.3 dB off the loudest peaks."},
    {0, "Sub (20-60 Hz): +0.4 dB against the reference, on the mark."},
    {0, "Lows (60-150 Hz): +1.8 dB against the reference, a little strong - TONE takes 0.2 dB at 95 Hz."},
    {1, "Mud (150-400 Hz): +3.2 dB against the reference, strong - TONE takes 1.3 dB at 260 Hz."},
    {0, "Box (400-800 Hz): -0.6 dB against the reference, on the mark."},
    {0, "Mids (0.8-2.5 kHz): -1.2 dB against the reference, a little light - TONE adds 0.3 dB at 1400 Hz."},
    {0, "Presence (2.5-5 kHz): +2.0 dB against the reference, a little strong - TONE takes 0.6 dB at 3300 Hz."},
    {1, "Sibilance (5-9 kHz): -2.7 dB against the reference, light - TONE adds 1.1 dB at 7000 Hz."},
    {1, "Air (9-20 kHz): -5.5 dB against the reference, very light - TONE adds 2.7 dB at 10500 Hz."},
    {1, "Harshness: 2.5-5 kHz jumps 7.5 dB above its typical level in the loud moments - DE-HARSH dips up to 2.0 dB at 3.3 kHz only then."},
    {0, "Sibilance: 5-9 kHz stays within 2.4 dB of its typical level."},
    {0, "Dynamics: lows 11 dB between quiet and loud, mids 9 dB between quiet and loud, highs 15 dB between quiet and loud."},
    {0, "DYNAMICS glues the three bands (1.3:1, 1.5:1, 1.8:1), about 0.8 / 1.1 / 1.8 dB on the loud moments."},
    {0, "Low end: the bass is centred (side 22 dB under the mid below 120 Hz) - LOW tidies below 80 Hz."},
    {0, "Stereo: correlation 0.62, side 11 dB under the mid - healthy."},
    {0, "DC offset: none."},
    {0, "GLUE: tape saturation at 25 % mix, drive 0.72 - a touch of density and harmonics."},
    {0, "LIMITER: true-peak ceiling -1.0 dBTP, 3 ms look-ahead, programme-dependent release; expected -14.0 LUFS at the output."},
    {0, "Streaming (2026), from the expected -14.0 LUFS / -1.0 dBTP: Spotify as it is, Spotify Loud +3.0 dB (limited), Apple Music -2.0 dB, YouTube as it is, Amazon Music as it is, Tidal as it is, Deezer -1.0 dB; SoundCloud plays it as it is."},
    {1, "Quieter than some references: those services turn it up only as far as its peaks allow, so a quiet master plays quieter than the songs around it."},
    {1, "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP when turned up)."},
    {0, "Peaks: -1.0 dBTP meets every service's delivery limit (-1 dBTP; Spotify asks -2 dBTP of a master louder than -14 LUFS)."},
    {0, "Vocal: 1 ORVA vocal instance heard; the loudest measures -16.3 LUFS at its insert."},
    {0, "The vocal sits 3.1 LU under the mix: right where a lead rap vocal usually is (2-4 LU)."},
};

TEST(MixReport, NothingMeasured)
{
    Record r = typical();
    // Float 0 at 0 marks the song as never heard, and both report lengths collapse to the one
    // prompt line.
    r.song[0] = 0.0f;
    expectLines(write(r), {{1, "Nothing measured yet. Press LISTEN TO THE SONG and play the song from the top."}});
    expectLines(write(r, false), {{1, "Nothing measured yet. Press LISTEN TO THE SONG and play the song from the top."}});
}

TEST(MixReport, TypicalSong)
{
    expectLines(write(typical()), kTypical);
    // Without the listening sections the report ends at the limiter line.
    const Lines partOnly(kTypical.begin(), kTypical.begin() + 20);
    expectLines(write(typical(), false), partOnly);
}

TEST(MixReport, ExtremeSong)
{
    // At -10 LUFS every service shift is the one at -14 moved 4 dB down. For example, Apple Music
    // -2.0 becomes -6.0, Spotify Loud +3.0 becomes -1.0 and Deezer -1.0 becomes -5.0.
    const Lines want = {
        {0, "Loudness: -8.2 LUFS integrated, true peak 0.4 dBTP, loudness range 2.6 LU."},
        {1, "1.8 dB over the -10 LUFS target (louder than this the services turn it down themselves)."},
        {0, "Gain to the target: -6.3 dB after TONE, DYNAMICS and GLUE; the limiter takes about 0.0 dB off the loudest peaks."},
        {2, "The mix already touches 0.4 dBTP: there may be clipping in it before ORVA - check the mix bus."},
        {2, "Peak-to-loudness ratio 6.1 dB: the mix is already dense; the limiter is given little to do."},
        {1, "Sub (20-60 Hz): +6.2 dB against the reference, very strong."},
        {1, "Lows (60-150 Hz): -5.0 dB against the reference, very light."},
        {0, "Mud (150-400 Hz): +0.0 dB against the reference, on the mark."},
        {0, "Box (400-800 Hz): +2.5 dB against the reference, a little strong."},
        {1, "Mids (0.8-2.5 kHz): +5.0 dB against the reference, strong."},
        {0, "Presence (2.5-5 kHz): -1.0 dB against the reference, on the mark."},
        {1, "Sibilance (5-9 kHz): +9.0 dB against the reference, very strong."},
        {1, "Air (9-20 kHz): -12.3 dB against the reference, very light."},
        {0, "Harshness: 2.5-5 kHz stays within 11.3 dB of its typical level - nothing to tame."},
        {0, "Sibilance: 5-9 kHz stays within 12.0 dB of its typical level."},
        {0, "Dynamics: lows 4 dB between quiet and loud, mids 3 dB between quiet and loud, highs 5 dB between quiet and loud."},
        {1, "Loudness range 2.6 LU: a very even song (or one that was already limited hard)."},
        {2, "Low end: stereo content below 120 Hz sits only 6 dB under the centre - stereo bass smears on club systems and in mono; LOW is off."},
        {2, "Stereo: correlation -0.35, side 1 dB under the mid, summed to mono it loses 4.5 dB - WIDTH pulls the sides in by 2.0 dB."},
        {2, "DC offset: -42 dBFS on the mix - something in the chain adds a constant; it eats headroom."},
        {0, "LIMITER: true-peak ceiling -0.5 dBTP, 3 ms look-ahead, programme-dependent release; expected -10.0 LUFS at the output."},
        {0, "Streaming (2026), from the expected -10.0 LUFS / -0.5 dBTP: Spotify -4.0 dB, Spotify Loud -1.0 dB, Apple Music -6.0 dB, YouTube -4.0 dB, Amazon Music -4.0 dB, Tidal -4.0 dB, Deezer -5.0 dB; SoundCloud plays it as it is."},
        {0, "Louder than the references: the services turn it down - nothing is lost but headroom, and the loud sound of the master itself stays."},
        {2, "Peaks: -0.5 dBTP is above what Spotify, Spotify Loud, Apple Music, YouTube, Amazon Music, Tidal, Deezer, SoundCloud ask for (-1 dBTP; Spotify -2 dBTP above -14 LUFS) - transcoding to AAC / Ogg can clip; lower the ceiling."},
        {0, "Vocal: 2 ORVA vocal instances heard; the loudest measures -9.5 LUFS at its insert."},
        {2, "The vocal sits 9.4 LU under the mix: buried - raise the vocal (about 5 dB) or pull the beat down."},
    };
    expectLines(write(extreme()), want);
}

// Lines of the report that start with prefix.
Lines linesStarting(const Lines& report, const std::string& prefix)
{
    // rfind from position 0 only matches at the start, so this keeps, in report order, the lines
    // whose text begins with prefix.
    Lines out;
    for (const ReportLine& l : report)
        if (l.text.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

TEST(MixReport, Boundaries)
{
    struct Case {
        const char* name;
        void (*change)(Record&);
        const char* prefix;
        Lines want; // the lines that start with prefix
    };
    // Each row changes one thing in typical() and lists every line that must start with the
    // prefix; an empty list means no such line. Pairs of rows bracket an edge: a peak of -0.3
    // gives no clipping warning but -0.29 does (printed -0.3), and a ratio of 18 gives no line but
    // 18.1 does. Likewise a loudness range of 4 gives no line but 12.5 does.
    const Case cases[] = {
        {"0.4 dB under Streaming", [](Record& r) { r.song[4] = -14.4f; }, "Within",
         {{0, "Within half a dB of the -14 LUFS target."}}},
        {"true peak -0.3", [](Record& r) { r.song[8] = -0.3f; }, "The mix already", {}},
        {"true peak -0.29", [](Record& r) { r.song[8] = -0.29f; }, "The mix already",
         {{2, "The mix already touches -0.3 dBTP: there may be clipping in it before ORVA - check the mix bus."}}},
        {"ratio 8", [](Record& r) { r.song[10] = 8.0f; }, "Peak-to-loudness", {}},
        {"ratio 18", [](Record& r) { r.song[10] = 18.0f; }, "Peak-to-loudness", {}},
        {"ratio 18.1", [](Record& r) { r.song[10] = 18.1f; }, "Peak-to-loudness",
         {{1, "Peak-to-loudness ratio 18.1 dB: a dynamic mix; expect the limiter to work on the drums."}}},
        {"range 4", [](Record& r) { r.song[7] = 4.0f; }, "Loudness range", {}},
        {"range 12.5", [](Record& r) { r.song[7] = 12.5f; }, "Loudness range",
         {{1, "Loudness range 12.5 LU: big level differences between sections; streaming normalisation goes by the whole song."}}},
        {"tone off", [](Record& r) { r.settings[4] = 0.0f; }, "Mud",
         {{1, "Mud (150-400 Hz): +3.2 dB against the reference, strong."}}},
        {"harsh region strong", [](Record& r) { setRegion(r.song, 2500, 5000, 3.0f); }, "Presence",
         {{1, "Presence (2.5-5 kHz): +3.0 dB against the reference, strong - TONE takes 0.6 dB at 3300 Hz."}}},
        {"de-harsh off", [](Record& r) { r.settings[90] = 0.0f; }, "Harshness",
         {{0, "Harshness: 2.5-5 kHz stays within 7.5 dB of its typical level - nothing to tame."}}},
        {"sibilance depth", [](Record& r) { r.settings[5 + 6 * 6 + 4] = 1.5f; }, "Sibilance: ",
         {{1, "Sibilance: 5-9 kHz spikes 2.4 dB above typical - DE-HARSH dips up to 1.5 dB at 7 kHz on those moments."}}},
        {"dynamics off", [](Record& r) { r.settings[53] = 0.0f; }, "DYNAMICS", {}},
        {"stereo bass, LOW acts", [](Record& r) { r.song[14] = -12.0f; r.settings[72] = 100.0f; }, "Low end",
         {{1, "Low end: stereo content below 120 Hz sits only 12 dB under the centre - LOW makes it mono below 100 Hz."}}},
        {"centred bass, LOW off", [](Record& r) { r.settings[71] = 0.0f; }, "Low end",
         {{0, "Low end: the bass is centred (side 22 dB under the mid below 120 Hz)."}}},
        {"mono loss, width off", [](Record& r) { r.song[16] = -3.5f; r.settings[73] = 0.0f; r.settings[74] = -2.0f; },
         "Stereo",
         {{2, "Stereo: correlation 0.62, side 11 dB under the mid, summed to mono it loses 3.5 dB - check phase between doubled tracks."}}},
        {"narrow", [](Record& r) { r.song[15] = -17.0f; r.settings[74] = 1.0f; }, "Stereo",
         {{1, "Stereo: correlation 0.62, side 17 dB under the mid - a narrow mix, WIDTH opens the sides by 1.0 dB."}}},
        {"narrow, no width", [](Record& r) { r.song[15] = -17.0f; }, "Stereo",
         {{1, "Stereo: correlation 0.62, side 17 dB under the mid - a narrow mix."}}},
        {"very wide", [](Record& r) { r.song[15] = -3.0f; r.settings[74] = -1.5f; }, "Stereo",
         {{1, "Stereo: correlation 0.62, side 3 dB under the mid - very wide, WIDTH pulls the sides in by 1.5 dB."}}},
        {"DC at -50", [](Record& r) { r.song[12] = -50.0f; }, "DC", {{0, "DC offset: none."}}},
        {"glue off", [](Record& r) { r.settings[75] = 0.0f; }, "GLUE", {}},
        {"a little buried", [](Record& r) { r.outcome.vocalVsMixLu = -6.4f; }, "The vocal",
         {{1, "The vocal sits 6.4 LU under the mix: a little buried - try 2 dB more on the vocal fader."}}},
        {"on top", [](Record& r) { r.outcome.vocalVsMixLu = -0.5f; }, "The vocal",
         {{1, "The vocal sits 0.5 LU under the mix: on top of everything - try 1-2 dB less on the vocal fader."}}},
        {"exactly -5", [](Record& r) { r.outcome.vocalVsMixLu = -5.0f; }, "The vocal",
         {{0, "The vocal sits 5.0 LU under the mix: right where a lead rap vocal usually is (2-4 LU)."}}},
        {"not matched", [](Record& r) { r.outcome.matched = 0; }, "The vocal",
         {{1, "The vocal's level inside the mix could not be matched (play the song with the vocal track unmuted while listening)."}}},
        {"not linked", [](Record& r) { r.outcome.linked = 0; }, "Vocal",
         {{1, "Vocal: no ORVA vocal instance was heard while listening - put ORVA on the vocal track too and it reports how the vocal sits in the mix."}}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure with the row name, since all rows run in one test.
        SCOPED_TRACE(c.name);
        Record r = typical();
        c.change(r);
        const Lines report = write(r);
        expectLines(linesStarting(report, c.prefix), c.want);
        // No line for the harsh region, whatever else changed.
        EXPECT_TRUE(linesStarting(report, "Harsh (").empty());
    }
    // Not linked: no line on where the vocal sits either.
    Record r = typical();
    // Checked apart from the table, because the "not linked" row only looks at lines starting
    // "Vocal".
    r.outcome.linked = 0;
    EXPECT_TRUE(linesStarting(write(r), "The vocal").empty());
}

// One writeStreamingParagraph input, the service text that must follow the header, and the lines
// that must come after.
struct ParagraphCase {
    float loudness, peak;
    std::string services; // what follows the header
    Lines rest;           // the lines after the first
};

// At -14 LUFS the shifts show where each service plays: Apple Music -2.0 dB, Deezer -1.0 dB and
// Spotify Loud +3.0 dB. At -9 LUFS and -1.0 dBTP, only Spotify is named in the Peaks warning,
// under the -2 dBTP rule for masters louder than -14 LUFS. At -18 LUFS, only Spotify Loud and
// Apple Music turn the master up.
const ParagraphCase kParagraphs[] = {
    {-14.0f, -1.0f,
     "Spotify as it is, Spotify Loud +3.0 dB (limited), Apple Music -2.0 dB, YouTube as it is, Amazon Music as it is, Tidal as it is, Deezer -1.0 dB; SoundCloud plays it as it is.",
     {{1, "Quieter than some references: those services turn it up only as far as its peaks allow, so a quiet master plays quieter than the songs around it."},
      {1, "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP when turned up)."},
      {0, "Peaks: -1.0 dBTP meets every service's delivery limit (-1 dBTP; Spotify asks -2 dBTP of a master louder than -14 LUFS)."}}},
    {-9.0f, -1.0f,
     "Spotify -5.0 dB, Spotify Loud -2.0 dB, Apple Music -7.0 dB, YouTube -5.0 dB, Amazon Music -5.0 dB, Tidal -5.0 dB, Deezer -6.0 dB; SoundCloud plays it as it is.",
     {{0, "Louder than the references: the services turn it down - nothing is lost but headroom, and the loud sound of the master itself stays."},
      {2, "Peaks: -1.0 dBTP is above what Spotify ask for (-1 dBTP; Spotify -2 dBTP above -14 LUFS) - transcoding to AAC / Ogg can clip; lower the ceiling."}}},
    {-18.0f, -0.5f,
     "Spotify as it is, Spotify Loud +7.0 dB (limited), Apple Music +0.5 dB, YouTube as it is, Amazon Music as it is, Tidal as it is, Deezer as it is; SoundCloud plays it as it is.",
     {{1, "Quieter than some references: those services turn it up only as far as its peaks allow, so a quiet master plays quieter than the songs around it."},
      {1, "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP when turned up)."},
      {2, "Peaks: -0.5 dBTP is above what Spotify, Spotify Loud, Apple Music, YouTube, Amazon Music, Tidal, Deezer, SoundCloud ask for (-1 dBTP; Spotify -2 dBTP above -14 LUFS) - transcoding to AAC / Ogg can clip; lower the ceiling."}}},
    // Spotify and Tidal change by +0.04 dB: "as it is".
    {-14.04f, -3.0f,
     "Spotify as it is, Spotify Loud +3.0 dB (limited), Apple Music -2.0 dB, YouTube as it is, Amazon Music as it is, Tidal as it is, Deezer -1.0 dB; SoundCloud plays it as it is.",
     {{1, "Quieter than some references: those services turn it up only as far as its peaks allow, so a quiet master plays quieter than the songs around it."},
      {1, "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP when turned up)."},
      {0, "Peaks: -3.0 dBTP meets every service's delivery limit (-1 dBTP; Spotify asks -2 dBTP of a master louder than -14 LUFS)."}}},
    // Just under -13.95 LUFS the -2 dBTP rule stays off; Spotify and Tidal, 0.04 dB
    // down, stay as they are.
    {-13.96f, -1.5f,
     "Spotify as it is, Spotify Loud +3.0 dB (limited), Apple Music -2.0 dB, YouTube as it is, Amazon Music as it is, Tidal as it is, Deezer -1.0 dB; SoundCloud plays it as it is.",
     {{1, "Quieter than some references: those services turn it up only as far as its peaks allow, so a quiet master plays quieter than the songs around it."},
      {1, "Spotify's Loud setting would run its own limiter on this master (its peaks would pass -1 dBTP when turned up)."},
      {0, "Peaks: -1.5 dBTP meets every service's delivery limit (-1 dBTP; Spotify asks -2 dBTP of a master louder than -14 LUFS)."}}},
};

TEST(StreamingParagraph, FourCasesInBothWordings)
{
    for (const ParagraphCase& c : kParagraphs) {
        // Both header wordings, "expected" and "measured", must yield the same service text and
        // the same follow-up lines.
        for (const bool expected : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.loudness << " LUFS, " << c.peak << " dBTP, expected " << expected);
            // A line already in the report shows that the paragraph is appended and the earlier
            // line is left alone.
            Lines report = {{2, "an earlier line"}};
            sk::master::writeStreamingParagraph(report, c.loudness, c.peak, expected);
            // The header is rebuilt here with the same %.1f format, so -14.04 appears as -14.0 and
            // the cases need no header of their own.
            char header[128];
            std::snprintf(header, sizeof header, "Streaming (2026), from the %s %.1f LUFS / %.1f dBTP: ",
                          expected ? "expected" : "measured", static_cast<double>(c.loudness),
                          static_cast<double>(c.peak));
            Lines want = {{2, "an earlier line"}, {0, std::string(header) + c.services}};
            want.insert(want.end(), c.rest.begin(), c.rest.end());
            expectLines(report, want);
        }
    }
}

TEST(MixReportText, PiecesAreCutAt255Characters)
{
    const std::string wide(300, 'x');
    // Output is cut to 255 characters, and formatTextWithin(96, ...) gives 95, one fewer than the
    // size it is given.
    EXPECT_EQ(sk::master::formatText("%s", wide.c_str()).size(), 255u);
    EXPECT_EQ(sk::master::formatTextWithin(96, "%s", wide.c_str()).size(), 95u);
    // printf-style rounding is expected: 2.25 prints as +2.2, -0.4 as -0 and 99.5 as 100, with %%
    // giving a literal percent sign.
    EXPECT_EQ(sk::master::formatText("%+.1f|%.0f|%.2f|%.0f %%", 2.25, -0.4, 1.0 / 3.0, 99.5), "+2.2|-0|0.33|100 %");
    Lines report;
    // addReportLine stores the kind and the text as given.
    sk::master::addReportLine(report, 2, "kept");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], (ReportLine{2, "kept"}));
}

// A comma-decimal locale: an installed one, else one built with localedef into a
// scratch folder. Empty when neither works.
std::string commaLocale(std::filesystem::path& scratch)
{
    // setlocale returns null for a locale that is not installed; the first name that takes stays
    // set as the process locale.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name) != nullptr)
            return name;
    // Fallback: a scratch folder under the temp directory, named with the process id, to compile
    // de_DE into.
    scratch = std::filesystem::temp_directory_path() / ("orva-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef output is discarded, and a non-zero exit means no locale and an empty name.
    if (std::system(command.c_str()) != 0)
        return {};
    ::setenv("LOCPATH", scratch.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr)
        return "de_DE.UTF-8";
    return {};
}

TEST(MixReport, CommaDecimalLocaleChangesNothing)
{
    const Lines before = write(typical());
    // The current locale name is copied before any change, because the string setlocale returns
    // may be overwritten by its next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::filesystem::path scratch;
    const std::string name = commaLocale(scratch);
    Lines during;
    // probe is filled only when a locale was set; it shows that printf itself now writes a decimal
    // comma.
    char probe[16] = {};
    if (!name.empty()) {
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        during = write(typical());
    }
    // The locale, LOCPATH and the scratch folder are restored before any assertion or skip, so a
    // failure here cannot leave the process in the comma locale for later tests.
    std::setlocale(LC_ALL, previous.c_str());
    ::unsetenv("LOCPATH");
    std::error_code ec;
    if (!scratch.empty())
        std::filesystem::remove_all(scratch, ec);
    if (name.empty())
        GTEST_SKIP() << "no comma-decimal locale could be set";
    ASSERT_STREQ(probe, "1,5"); // the locale really changes printf
    // The report written under the comma locale must equal both the one written before and the
    // fixed expectation.
    expectLines(during, before);
    expectLines(during, kTypical);
}

} // namespace

} // namespace ORVA_TEST_FILE
