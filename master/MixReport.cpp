/*
 * Builds the mix report as a list of lines, each given a level of 0, 1 or 2 through addReportLine,
 * with the higher levels on lines that point at a problem. writeMixReport tests the analysis's
 * valid float and, when it is set, calls the section writers in a fixed order: loudness, tone
 * regions, harshness and sibilance, dynamics, low end, stereo and output. The streaming paragraph
 * and vocal lines follow only when listening sections are asked for. Most writers set a measured
 * value against fixed thresholds, then quote what the matching chain section will do, read from
 * the settings record.
 */
#include "master/MixReport.h"

#include "master/StreamingTarget.h"
#include "master/ToneRegion.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace sk::master {

namespace {

// The tone regions whose loud moments the report sets against their typical level.
constexpr std::size_t kHarshRegion = 6;
constexpr std::size_t kSibilanceRegion = 7;
// Checked at compile time so the two index constants cannot drift from the region table.
static_assert(std::string_view(kToneRegions[kHarshRegion].name) == "harsh");
static_assert(std::string_view(kToneRegions[kSibilanceRegion].name) == "sibilance");

struct RegionRow {
    const char* name;
    int band;
};

// Indexed by tone region; band is the EQ band whose gain and frequency the region's line quotes.
// The harsh region has a null name, so the region lines skip it and the harshness lines cover it;
// regions 7 and 8 map to bands 6 and 7.
constexpr RegionRow kRegionRows[kToneRegionCount] = {
    {"Sub (20-60 Hz)", 0},     {"Lows (60-150 Hz)", 1},   {"Mud (150-400 Hz)", 2},
    {"Box (400-800 Hz)", 3},   {"Mids (0.8-2.5 kHz)", 4}, {"Presence (2.5-5 kHz)", 5},
    {nullptr, -1},             {"Sibilance (5-9 kHz)", 6}, {"Air (9-20 kHz)", 7},
};

const char* deviationWord(float d) noexcept
{
    // Steps at 1, 2.5 and 5 dB either way: -3.2 dB reads as light, 0.8 dB as on the mark.
    const float a = std::abs(d);
    if (a < 1.0f)
        return "on the mark";
    if (a < 2.5f)
        return d > 0.0f ? "a little strong" : "a little light";
    if (a < 5.0f)
        return d > 0.0f ? "strong" : "light";
    return d > 0.0f ? "very strong" : "very light";
}

float bandValue(const MasterSettings& s, int band, std::size_t offset) noexcept
{
    return s[field::bandAt(static_cast<std::size_t>(band)) + offset];
}

void writeVocalLines(std::vector<ReportLine>& report, const MasterOutcome& o)
{
    // Without a linked vocal only the hint is written, at level 1.
    if (o.linked == 0) {
        addReportLine(report, 1,
                      "Vocal: no ORVA vocal instance was heard while listening - put ORVA on the vocal track too and it "
                      "reports how the vocal sits in the mix.");
        return;
    }
    addReportLine(report, 0,
                  formatTextWithin(96, "Vocal: %d ORVA vocal instance%s heard; ", static_cast<int>(o.instanceCount),
                                   o.instanceCount == 1 ? "" : "s") +
                      formatText("the loudest measures %.1f LUFS at its insert.", o.loudestLufs));
    // The placement lines below need the matched in-mix level; without it the section ends on this
    // hint.
    if (o.matched == 0) {
        addReportLine(report, 1,
                      "The vocal's level inside the mix could not be matched (play the song with the vocal track "
                      "unmuted while listening).");
        return;
    }
    const float x = o.vocalVsMixLu;
    // Above -1 LU the vocal is on top (level 1), -5 to -1 LU is normal (0), -8 to -5 LU a little
    // buried (1), lower buried (2). The fader suggestion brings it back to 4 LU under: at -6.5 LU
    // it reads round(2.5) = 3 dB, at -10 LU 6 dB.
    if (x > -1.0f)
        addReportLine(report, 1,
                      formatText("The vocal sits %.1f LU under the mix: on top of everything - try 1-2 dB less on the "
                                 "vocal fader.",
                                 -x));
    else if (x >= -5.0f)
        addReportLine(report, 0,
                      formatText("The vocal sits %.1f LU under the mix: right where a lead rap vocal usually is (2-4 LU).",
                                 -x));
    else if (x >= -8.0f)
        addReportLine(report, 1,
                      formatText("The vocal sits %.1f LU under the mix: a little buried - try %.0f dB more on the vocal "
                                 "fader.",
                                 -x, std::round(-4.0f - x)));
    else
        addReportLine(report, 2,
                      formatText("The vocal sits %.1f LU under the mix: buried - raise the vocal (about %.0f dB) or pull "
                                 "the beat down.",
                                 -x, std::round(-4.0f - x)));
}

bool isOn(const MasterSettings& s, std::size_t i) noexcept { return s[i] > 0.5f; }

// The song's loudness against the target, the gain to it, and the peaks.
void writeLoudnessLines(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    const float target = s[field::targetLufs];

    addReportLine(report, 0,
                  formatText("Loudness: %.1f LUFS integrated, true peak %.1f dBTP, loudness range %.1f LU.", a[song::integratedLufs],
                             a[song::truePeakDbtp], a[song::loudnessRange]));

    // Positive diff means the song is quieter than the target: -17.3 LUFS against -14 reads 3.3 dB
    // under; within 0.5 dB either way the line is level 0.
    const float diff = target - a[song::integratedLufs];
    if (std::abs(diff) < 0.5f)
        addReportLine(report, 0, formatText("Within half a dB of the %.0f LUFS target.", target));
    else if (diff > 0.0f)
        addReportLine(report, 1, formatText("%.1f dB under the %.0f LUFS target.", diff, target));
    else
        addReportLine(report, 1,
                      formatText("%.1f dB over the %.0f LUFS target (louder than this the services turn it down "
                                 "themselves).",
                                 -diff, target));

    // A negative limiter reduction in the record is shown as 0.
    addReportLine(report, 0,
                  formatText("Gain to the target: %+.1f dB after TONE, DYNAMICS and GLUE; the limiter takes about %.1f dB "
                             "off the loudest peaks.",
                             s[field::gainDb], std::max(0.0f, s[field::limiterReductionDb])));

    // Above -0.3 dBTP the mix is flagged at level 2 as possibly clipping already.
    if (a[song::truePeakDbtp] > -0.3f)
        addReportLine(report, 2,
                      formatText("The mix already touches %.1f dBTP: there may be clipping in it before ORVA - check the "
                                 "mix bus.",
                                 a[song::truePeakDbtp]));

    // Peak-to-loudness under 8 dB gives a level 2 line, over 18 dB a level 1 line, and between
    // them no line.
    if (a[song::peakToLoudness] < 8.0f)
        addReportLine(report, 2,
                      formatText("Peak-to-loudness ratio %.1f dB: the mix is already dense; the limiter is given little "
                                 "to do.",
                                 a[song::peakToLoudness]));
    else if (a[song::peakToLoudness] > 18.0f)
        addReportLine(report, 1,
                      formatText("Peak-to-loudness ratio %.1f dB: a dynamic mix; expect the limiter to work on the drums.",
                                 a[song::peakToLoudness]));
}

// One line per tone region against the reference, with what TONE does there.
void writeRegionLines(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    for (int region = 0; region < static_cast<int>(kToneRegionCount); ++region) {
        const RegionRow& row = kRegionRows[region];
        // Skips the harsh region, which the harshness lines report instead.
        if (row.name == nullptr)
            continue;
        const float d = regionLevel(a, region);
        std::string line = row.name;
        line += formatText(": %+.1f dB against the reference, ", d);
        line += deviationWord(d);
        // With TONE off the gain counts as 0, so the line ends without a TONE clause.
        const float g = isOn(s, field::toneOn) ? bandValue(s, row.band, field::band::gainDb) : 0.0f;
        const float hz = bandValue(s, row.band, field::band::freqHz);
        if (std::abs(g) < 0.1f)
            line += ".";
        else if (g > 0.0f)
            line += formatText(" - TONE adds %.1f dB at %.0f Hz.", g, hz);
        else
            line += formatText(" - TONE takes %.1f dB at %.0f Hz.", -g, hz);
        // Level 1 from 2.5 dB off, the same step at which deviationWord drops "a little".
        addReportLine(report, std::abs(d) >= 2.5f ? 1 : 0, line);
    }
}

// How far the harsh and sibilance regions jump in the loud moments, and what DE-HARSH does.
void writeHarshnessLines(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    // The jump is the region's regionP95 value minus its regionMedian value, how far its loud
    // moments rise above its typical level.
    const float harsh = a[song::regionP95 + kHarshRegion] - a[song::regionMedian + kHarshRegion];
    // DE-HARSH is read from EQ band 5's dynamic depth here and from band 6's for sibilance; the
    // 3.3 kHz and 7 kHz in the text are fixed, not read from the bands.
    const float harshDepth = bandValue(s, 5, field::band::dynDepthDb);
    // Quoted as working only when the band has depth and deHarshOn is set; otherwise the line is
    // level 0.
    if (harshDepth > 0.0f && isOn(s, field::deHarshOn))
        addReportLine(report, 1,
                      formatText("Harshness: 2.5-5 kHz jumps %.1f dB above its typical level in the loud moments - "
                                 "DE-HARSH dips up to %.1f dB at 3.3 kHz only then.",
                                 harsh, harshDepth));
    else
        addReportLine(report, 0,
                      formatText("Harshness: 2.5-5 kHz stays within %.1f dB of its typical level - nothing to tame.",
                                 harsh));

    const float sibilance = a[song::regionP95 + kSibilanceRegion] - a[song::regionMedian + kSibilanceRegion];
    const float sibilanceDepth = bandValue(s, 6, field::band::dynDepthDb);
    if (sibilanceDepth > 0.0f && isOn(s, field::deHarshOn))
        addReportLine(report, 1,
                      formatText("Sibilance: 5-9 kHz spikes %.1f dB above typical - DE-HARSH dips up to %.1f dB at 7 kHz "
                                 "on those moments.",
                                 sibilance, sibilanceDepth));
    else
        addReportLine(report, 0, formatText("Sibilance: 5-9 kHz stays within %.1f dB of its typical level.", sibilance));
}

// The spread of each compressor band, what DYNAMICS does, and the loudness range.
void writeDynamicsLines(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    {
        static constexpr const char* kWords[3] = {"lows", "mids", "highs"};
        std::string line = "Dynamics: ";
        for (std::size_t b = 0; b < 3; ++b) {
            if (b > 0)
                line += ", ";
            line += kWords[b];
            // Spread per compressor band: rangeP90 minus rangeP10, so -12 and -24 give "12 dB
            // between quiet and loud".
            line += formatText(" %.0f dB between quiet and loud", a[song::rangeP90 + b] - a[song::rangeP10 + b]);
        }
        line += ".";
        addReportLine(report, 0, line);
    }

    // Ratios and planned reductions are quoted only while DYNAMICS is on.
    if (isOn(s, field::dynamicsOn))
        addReportLine(report, 0,
                      formatText("DYNAMICS glues the three bands (%.1f:1, %.1f:1, %.1f:1), about ", s[field::ratio],
                                 s[field::ratio + 1], s[field::ratio + 2]) +
                          formatText("%.1f / %.1f / %.1f dB on the loud moments.", s[field::plannedReductionDb],
                                     s[field::plannedReductionDb + 1], s[field::plannedReductionDb + 2]));

    // Loudness range under 4 LU or over 12 LU gets a level 1 line; between them, none.
    if (a[song::loudnessRange] < 4.0f)
        addReportLine(report, 1,
                      formatText("Loudness range %.1f LU: a very even song (or one that was already limited hard).",
                                 a[song::loudnessRange]));
    else if (a[song::loudnessRange] > 12.0f)
        addReportLine(report, 1,
                      formatText("Loudness range %.1f LU: big level differences between sections; streaming "
                                 "normalisation goes by the whole song.",
                                 a[song::loudnessRange]));
}

// Stereo content in the lows, and whether LOW makes it mono.
void writeLowEndLine(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    // LOW counts as acting only when switched on with a frequency above 0 Hz, and the default
    // record's frequency is 0.
    const bool lowActs = isOn(s, field::lowMonoOn) && s[field::lowMonoHz] > 0.0f;
    // Side within 18 dB of the mid below 120 Hz is reported as stereo bass: level 1 if LOW acts,
    // level 2 if not.
    if (a[song::lowSideToMid] > -18.0f) {
        std::string line = formatText("Low end: stereo content below 120 Hz sits only %.0f dB under the centre", -a[song::lowSideToMid]);
        if (lowActs) {
            addReportLine(report, 1, line + formatText(" - LOW makes it mono below %.0f Hz.", s[field::lowMonoHz]));
        } else {
            addReportLine(report, 2, line + " - stereo bass smears on club systems and in mono; LOW is off.");
        }
    } else {
        std::string line = formatText("Low end: the bass is centred (side %.0f dB under the mid below 120 Hz)", -a[song::lowSideToMid]);
        line += lowActs ? formatText(" - LOW tidies below %.0f Hz.", s[field::lowMonoHz]) : std::string(".");
        addReportLine(report, 0, line);
    }
}

// Correlation, width and mono loss, and what WIDTH does about them.
void writeStereoLine(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    std::string line = formatText("Stereo: correlation %.2f, side %.0f dB under the mid", a[song::correlation], -a[song::sideToMid]);
    const bool widthOn = isOn(s, field::widthOn);
    const float width = s[field::widthDb];
    int kind = 0;
    // Cases are tested in order, so mono loss over 3 dB (level 2) wins over narrow (side over 15
    // dB under, level 1) and very wide (side under 4 dB under, level 1); anything else is healthy
    // at level 0.
    if (a[song::midShare] < -3.0f) {
        line += formatText(", summed to mono it loses %.1f dB", -a[song::midShare]);
        // WIDTH is quoted only when it is on and moves the sides the way the case needs: in for
        // mono loss and very wide, out for narrow.
        line += widthOn && width < 0.0f ? formatText(" - WIDTH pulls the sides in by %.1f dB.", -width)
                                        : std::string(" - check phase between doubled tracks.");
        kind = 2;
    } else if (a[song::sideToMid] < -15.0f) {
        line += " - a narrow mix";
        line += widthOn && width > 0.0f ? formatText(", WIDTH opens the sides by %.1f dB.", width) : std::string(".");
        kind = 1;
    } else if (a[song::sideToMid] > -4.0f) {
        line += " - very wide";
        line += widthOn && width < 0.0f ? formatText(", WIDTH pulls the sides in by %.1f dB.", -width)
                                        : std::string(".");
        kind = 1;
    } else {
        line += " - healthy.";
    }
    addReportLine(report, kind, line);
}

// DC offset, then GLUE and the LIMITER as the chain will run them.
void writeOutputLines(std::vector<ReportLine>& report, const SongAnalysis& a, const MasterSettings& s)
{
    // The louder of the two channels' DC levels decides; above -50 dBFS it is level 2.
    const float dc = std::max(a[song::dcDb + 0], a[song::dcDb + 1]);
    if (dc > -50.0f)
        addReportLine(report, 2,
                      formatText("DC offset: %.0f dBFS on the mix - something in the chain adds a constant; it eats "
                                 "headroom.",
                                 dc));
    else
        addReportLine(report, 0, "DC offset: none.");

    // GLUE is described only with a mix above 0, which the default record does not have.
    if (isOn(s, field::glueOn) && s[field::glueMix] > 0.0f)
        addReportLine(report, 0,
                      formatText("GLUE: tape saturation at %.0f %% mix, drive %.2f - a touch of density and harmonics.",
                                 100.0f * s[field::glueMix], s[field::glueDrive]));

    // Written whatever limiterOn holds.
    addReportLine(report, 0,
                  formatText("LIMITER: true-peak ceiling %.1f dBTP, 3 ms look-ahead, programme-dependent release; "
                             "expected %.1f LUFS at the output.",
                             s[field::ceilingDbtp], s[field::expectedLufs]));
}

} // namespace

const char* reportRegionName(int region) noexcept
{
    // Null for out-of-range regions, and for the harsh region through its row.
    return region >= 0 && region < static_cast<int>(kToneRegionCount) ? kRegionRows[region].name : nullptr;
}

int reportRegionBand(int region) noexcept
{
    // -1 for out-of-range regions and for the harsh region.
    return region >= 0 && region < static_cast<int>(kToneRegionCount) ? kRegionRows[region].band : -1;
}

std::vector<ReportLine> writeMixReport(const SongAnalysis& a, const MasterSettings& s, const MasterOutcome& outcome,
                                       bool withListeningSections)
{
    std::vector<ReportLine> report;
    // Written as a negated test so that a NaN valid float also counts as nothing measured.
    if (!(a[song::valid] >= 0.5f)) {
        addReportLine(report, 1, "Nothing measured yet. Press LISTEN TO THE SONG and play the song from the top.");
        return report;
    }
    writeLoudnessLines(report, a, s);
    writeRegionLines(report, a, s);
    writeHarshnessLines(report, a, s);
    writeDynamicsLines(report, a, s);
    writeLowEndLine(report, a, s);
    writeStereoLine(report, a, s);
    writeOutputLines(report, a, s);
    // The streaming paragraph reads the expected loudness and ceiling the settings already hold;
    // the vocal lines come last.
    if (withListeningSections) {
        writeStreamingParagraph(report, s[field::expectedLufs], s[field::ceilingDbtp], true);
        writeVocalLines(report, outcome);
    }
    return report;
}

} // namespace sk::master
