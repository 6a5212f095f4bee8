/*
 * Builds kParamSpecs, a compile-time table of 368 ParamSpec rows, one per rack parameter, where
 * row r stands for host index 62 + r as the trailing comments count. The enumeration rows point
 * into the label arrays kept in the anonymous namespace. Nothing here runs at run time: the
 * compiler evaluates defaultsInRange, which walks every row, and rowHolds, which looks up one row
 * by index. The static_asserts that call them stop the build if a default leaves its range, if a
 * row:: constant points at a row whose symbol differs, or if the count no longer ends at
 * tune_formant. Moving, inserting or dropping a row therefore means moving the matching row::
 * constants with it.
 */
#include "engine/params/ParamSpecs.h"

#include <string_view>

namespace sk::suite {

namespace {


// Labels for Comp Model, index 0 first. The row's range 0-7 gives enumerationCount int(7 + 0.5) +
// 1 = 8, which must equal the eight entries here. Adding a model therefore means raising that
// row's maximum as well, because the count comes from the range, not from this array. Multiband
// Character uses an identical list, kMbModelNames, which is a separate array.
constexpr const char* kCompModelNames[] = {"Clean VCA", "FET 76", "Opto 2A", "Tube Opto 1B", "VCA 160", "Bus Glue", "Vari-Mu", "Distress"};
// Comp Detector labels for values 0-2. The span 2 - 0 + 1 gives three, matching the entries, and
// the row's default 0 shows as "Model".
constexpr const char* kCompDetNames[] = {"Model", "Peak", "RMS"};
// Chorus Mode labels. The row's range 0-3 yields four, and its default 1 selects "Dimension"
// rather than the first entry.
constexpr const char* kChoModeNames[] = {"Classic", "Dimension", "Ensemble", "Vintage"};
// Room Type labels for 0-5, and the default 2 reads "Studio". The separate Room Preset row is an
// unlabelled integer 0-25, so its value does not index this list.
constexpr const char* kRoomTypeNames[] = {"Vocal Booth", "Small Room", "Studio", "Live Room", "Chamber", "Hall"};
// Vocal FX Lane Length labels, and the default 1 picks "1 bar". A longer list also needs the row's
// maximum of 3 raised, since enumerationCount counts from the range, not from the array's length.
constexpr const char* kVfxLenNames[] = {"1/2 bar", "1 bar", "2 bars", "4 bars"};
// Tape Stop Time labels, six entries for 0-5, and the default 3 reads "1/2". The same note values
// sit one index higher in kTapeStartNames, so index 1 means "1/8" here but "1/16" there.
constexpr const char* kTapeTimeNames[] = {"1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars"};
// Tape Start Time labels for 0-4, with the default 0 "Instant". The extra leading entry shifts
// each note value up one index relative to kTapeTimeNames, so a value cannot be copied between the
// two rows unchanged.
constexpr const char* kTapeStartNames[] = {"Instant", "1/16", "1/8", "1/4", "1/2"};
// Stutter Length labels, seven entries for 0-6, and the default 3 is "1/16". The triplet values
// "1/8T" and "1/16T" are interleaved, so consecutive indices do not halve the length each step.
constexpr const char* kStutDivNames[] = {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/64"};
// Auto Low-Pass Shape labels for 0-6, with the default 0 "Sweep". kAhpShapeNames holds the same
// seven strings, but each row points at its own array, so editing one list leaves the other row's
// labels unchanged.
constexpr const char* kAlpShapeNames[] = {"Sweep", "Sweep Back", "Sine", "Triangle", "Square", "Random", "Envelope"};
// Auto Low-Pass Rate labels, eight entries for 0-7 running from "4 bars" down to "1/16", and the
// default 2 is "1 bar". The same eight strings appear in kAhpRateNames and kFadeRateNames.
constexpr const char* kAlpRateNames[] = {"4 bars", "2 bars", "1 bar", "1/2 bar", "1/4", "1/8", "1/8T", "1/16"};
// Auto High-Pass Shape labels, the same seven as the low-pass list. The high-pass row's range 0-6
// must keep matching this array's length on its own.
constexpr const char* kAhpShapeNames[] = {"Sweep", "Sweep Back", "Sine", "Triangle", "Square", "Random", "Envelope"};
// Auto High-Pass Rate labels for 0-7. The default 2 reads "1 bar", as it does for the low-pass and
// fade rate rows.
constexpr const char* kAhpRateNames[] = {"4 bars", "2 bars", "1 bar", "1/2 bar", "1/4", "1/8", "1/8T", "1/16"};
// Auto Fade Shape labels, six entries for the row's range 0-5, with the default 0 "Fade Out". This
// list is one shorter than the seven-entry filter shape lists, so the fade row's maximum is 5, not
// 6.
constexpr const char* kFadeShapeNames[] = {"Fade Out", "Fade In", "Swell", "Duck", "Chop", "Tremolo"};
// Auto Fade Rate labels for 0-7. The eight strings equal the two filter rate lists, and the fade
// row also defaults to index 2.
constexpr const char* kFadeRateNames[] = {"4 bars", "2 bars", "1 bar", "1/2 bar", "1/4", "1/8", "1/8T", "1/16"};
// Auto Pan Time Signature labels, nine entries for 0-8. Index 0 "Song" comes before the fixed
// signatures and is the row's default.
constexpr const char* kPanSigNames[] = {"Song", "2/4", "3/4", "4/4", "5/4", "6/8", "7/8", "9/8", "12/8"};
// Auto Pan Rate labels, seven entries for 0-6. Indices 0-3 match the eight-entry filter rate
// lists, up to "1/2 bar". From index 4 on, these count beats ("1 beat", "1/2 beat", "1/4 beat")
// where those lists use note values, so the indices diverge there.
constexpr const char* kPanRateNames[] = {"4 bars", "2 bars", "1 bar", "1/2 bar", "1 beat", "1/2 beat", "1/4 beat"};
// Auto Pan Shape labels for 0-6, with the default 0 "Sine". Index 0 here is not "Sweep" as in the
// filter shape lists, so a shape value does not carry the same meaning between pan and filter
// rows.
constexpr const char* kPanShapeNames[] = {"Sine", "Triangle", "Square", "Ramp L>R", "Ramp R>L", "Random", "Beat Walk"};
// Master Target labels for 0-5, with the default 0. "Custom" is index 4, not the last entry. A
// target appended at the end would get index 6 and need the row's maximum raised from 5.
constexpr const char* kMasterTargetNames[] = {"Streaming", "Apple Music", "Loud", "Club", "Custom", "Spotify Loud"};
// Tune Key labels, twelve entries for 0-11 starting at "C" and written with sharps only. The
// default 0 is "C".
constexpr const char* kTuneKeyNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Tune Scale labels, ten entries for 0-9. "Custom" is index 9, the last, and the default 0 is
// "Chromatic".
constexpr const char* kTuneScaleNames[] = {"Chromatic", "Major", "Minor", "Harmonic minor", "Major pentatonic", "Minor pentatonic", "Blues", "Dorian", "Mixolydian", "Custom"};
// Multiband Bands labels for 0-4, and the default 1 reads "4 bands". The counts 3, 4, 6, 8 and 16
// do not follow the index linearly, so a band count has to be looked up rather than computed from
// the value. The largest choice matches the sixteen trim and sixteen threshold rows.
constexpr const char* kMbBandsNames[] = {"3 bands", "4 bands", "6 bands", "8 bands", "16 bands"};
// Multiband Character labels, the same eight strings as kCompModelNames, for the row's range 0-7
// with the default 0 "Clean VCA".
constexpr const char* kMbModelNames[] = {"Clean VCA", "FET 76", "Opto 2A", "Tube Opto 1B", "VCA 160", "Bus Glue", "Vari-Mu", "Distress"};
// De-ess Mode labels. The row is an enumeration of two values, 0-1, rather than a toggle, which
// lets it carry these names. The default 0 is "Split band".
constexpr const char* kDeModeNames[] = {"Split band", "Wide band"};
// Saturate Type labels for 0-2, with the default 0 "Tube". kChSatTypeNames lists the same three
// after an extra "Auto", so Tube is 0 here but 1 there.
constexpr const char* kSatTypeNames[] = {"Tube", "Tape", "Grit"};
// Balance Target labels for 0-2, with the default 0 "Style". Balance Manual is a separate toggle
// row, not an entry in this list.
constexpr const char* kBalTargetNames[] = {"Style", "Even", "Reference"};
// Chain Saturation Type labels for 0-3, with index 0 "Auto" as the default. Values 1-3 are each
// one above the matching Saturate Type value, so copying a value between the two rows needs an
// offset of one.
constexpr const char* kChSatTypeNames[] = {"Auto", "Tube", "Tape", "Grit"};
// In The Mix Role labels, two entries for 0-1. The row is marked not automatable, unlike the In
// The Mix On toggle before it.
constexpr const char* kCtxRoleNames[] = {"Vocal", "Beat"};
// Pitch Bend Shape labels, five entries for the row's range 0-4, with the default 0 "Drop".
constexpr const char* kBendShapeNames[] = {"Drop", "Rise", "Dip", "Scoop", "Wobble"};
// Pitch Bend Time labels for 0-5. Index 0 "Run" precedes the note values, and the remaining five
// rise from "1/16" to "1 bar".
constexpr const char* kBendTimeNames[] = {"Run", "1/16", "1/8", "1/4", "1/2", "1 bar"};
// Labels of the row named "Delta" (host 405) for 0-5. Index 0 "Off" is the default, and the row is
// not automatable.
constexpr const char* kSpecDeltaNames[] = {"Off", "Whole chain", "Resonance", "Noise / room", "Breath", "Clicks"};

} // namespace

// Columns: name, short name, symbol, label, unit, default, minimum, maximum, kind,
// logarithmic, automatable, spare, enumeration labels; the comment is the host index.
constexpr std::array<ParamSpec, kParamSpecCount> kParamSpecs = {{
    {"Suite On", "Suite", "suite_on", "SUITE", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 62
    {"Gate On", "Gate", "gate_on", "GATE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 63
    {"Gate Auto", "G Auto", "gate_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 64
    {"Gate Threshold", "G Thr", "gate_thr", "Threshold", "dB", -50.0f, -90.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 65
    {"Gate Auto Margin", "G Margin", "gate_margin", "Margin", "dB", 10.0f, 3.0f, 30.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 66
    {"Gate Range", "G Range", "gate_range", "Range", "dB", 18.0f, 0.0f, 80.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 67
    {"Gate Ratio", "G Ratio", "gate_ratio", "Ratio", ":1", 4.0f, 1.2f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 68
    {"Gate Attack", "G Att", "gate_att", "Attack", "ms", 0.5f, 0.05f, 50.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 69
    {"Gate Hold", "G Hold", "gate_hold", "Hold", "ms", 80.0f, 0.0f, 500.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 70
    {"Gate Release", "G Rel", "gate_rel", "Release", "ms", 180.0f, 5.0f, 2000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 71
    {"Gate Hysteresis", "G Hyst", "gate_hyst", "Hysteresis", "dB", 4.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 72
    {"Gate Lookahead", "G Look", "gate_look", "Lookahead", "ms", 2.0f, 0.0f, 3.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 73
    {"Gate Key Low Cut", "G KeyLC", "gate_schp", "Key Lo Cut", "Hz", 100.0f, 20.0f, 2000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 74
    {"Gate Key High Cut", "G KeyHC", "gate_sclp", "Key Hi Cut", "Hz", 8000.0f, 1000.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 75
    {"Mic On", "Mic", "mic_on", "MIC", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 76
    {"Mic Gain", "M Gain", "mic_gain", "Gain", "dB", 0.0f, -12.0f, 36.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 77
    {"Mic Low Cut", "M LoCut", "mic_hpf", "Low Cut", "Hz", 20.0f, 20.0f, 250.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 78
    {"Mic Proximity", "M Prox", "mic_prox", "Proximity", "dB", 0.0f, -12.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 79
    {"Mic Low-Mid", "M LoMid", "mic_mud", "Low-Mid", "dB", 0.0f, -9.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 80
    {"Mic Presence", "M Pres", "mic_pres", "Presence", "dB", 0.0f, -6.0f, 9.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 81
    {"Mic Air", "M Air", "mic_air", "Air", "dB", 0.0f, -6.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 82
    {"Comp On", "Comp", "comp_on", "COMP", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 83
    {"Comp Model", "C Model", "comp_model", "Model", "", 0.0f, 0.0f, 7.0f, ParamSpec::kEnumeration, 0, 1, 0, kCompModelNames}, // 84
    {"Comp Threshold", "C Thr", "comp_thr", "Threshold", "dB", -20.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 85
    {"Comp Ratio", "C Ratio", "comp_ratio", "Ratio", ":1", 4.0f, 1.0f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 86
    {"Comp Attack", "C Att", "comp_att", "Attack", "ms", 5.0f, 0.02f, 200.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 87
    {"Comp Release", "C Rel", "comp_rel", "Release", "ms", 120.0f, 10.0f, 3000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 88
    {"Comp Auto Release", "C AutoR", "comp_autorel", "Auto Rel", "%", 0.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 89
    {"Comp Knee", "C Knee", "comp_knee", "Knee", "dB", 6.0f, 0.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 90
    {"Comp Makeup", "C Makeup", "comp_makeup", "Makeup", "dB", 0.0f, -12.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 91
    {"Comp Auto Makeup", "C AutoM", "comp_automk", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 92
    {"Comp Mix", "C Mix", "comp_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 93
    {"Comp Detector", "C Det", "comp_det", "Detector", "", 0.0f, 0.0f, 2.0f, ParamSpec::kEnumeration, 0, 1, 0, kCompDetNames}, // 94
    {"Comp Key Low Cut", "C KeyLC", "comp_schp", "Key Lo Cut", "Hz", 80.0f, 20.0f, 500.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 95
    {"Comp Key Presence", "C KeyPr", "comp_scemph", "Key Pres", "dB", 0.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 96
    {"Comp Range", "C Range", "comp_range", "Range", "dB", 40.0f, 3.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 97
    {"Comp Color", "C Color", "comp_color", "Color", "%", 30.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 98
    {"Comp Preset", "C Preset", "comp_preset", "Preset", "", 0.0f, 0.0f, 300.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 99
    {"Comp Fit Preset", "C Fit", "comp_fit", "FIT", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 0, 0, nullptr}, // 100
    {"Smoother On", "Smooth", "smooth_on", "SMOOTH", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 101
    {"Smoother Depth", "S Depth", "smooth_depth", "Depth", "%", 40.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 102
    {"Smoother Sharpness", "S Sharp", "smooth_focus", "Sharpness", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 103
    {"Smoother Speed", "S Speed", "smooth_speed", "Speed", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 104
    {"Smoother From", "S From", "smooth_lo", "From", "Hz", 400.0f, 100.0f, 4000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 105
    {"Smoother To", "S To", "smooth_hi", "To", "Hz", 12000.0f, 2000.0f, 18000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 106
    {"Smoother Tilt", "S Tilt", "smooth_tilt", "Tilt", "%", 30.0f, -100.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 107
    {"Smoother Mix", "S Mix", "smooth_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 108
    {"Smoother Delta", "S Delta", "smooth_delta", "DELTA", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 0, 0, nullptr}, // 109
    {"Softener On", "Soft", "soft_on", "SOFT", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 110
    {"Softener Amount", "F Amount", "soft_amount", "Soften", "%", 40.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 111
    {"Softener Focus", "F Focus", "soft_focus", "Focus", "Hz", 3500.0f, 1500.0f, 10000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 112
    {"Softener Attack", "F Attack", "soft_trans", "Attacks", "%", 40.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 113
    {"Softener Warmth", "F Warm", "soft_warm", "Warmth", "%", 20.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 114
    {"Softener Air", "F Air", "soft_air", "Air", "dB", 0.0f, -6.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 115
    {"Softener Mix", "F Mix", "soft_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 116
    {"Doubler On", "Doubler", "dbl_on", "DOUBLER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 117
    {"Doubler Voices", "D Voices", "dbl_voices", "Voices", "", 2.0f, 1.0f, 4.0f, ParamSpec::kInteger, 0, 1, 0, nullptr}, // 118
    {"Doubler Detune", "D Detune", "dbl_detune", "Detune", "ct", 9.0f, 0.0f, 50.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 119
    {"Doubler Delay", "D Delay", "dbl_delay", "Delay", "ms", 22.0f, 10.0f, 90.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 120
    {"Doubler Variation", "D Var", "dbl_var", "Variation", "%", 35.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 121
    {"Doubler Width", "D Width", "dbl_width", "Width", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 122
    {"Doubler Low Cut", "D LoCut", "dbl_lo", "Low Cut", "Hz", 120.0f, 20.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 123
    {"Doubler High Cut", "D HiCut", "dbl_hi", "High Cut", "Hz", 12000.0f, 2000.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 124
    {"Doubler Mix", "D Mix", "dbl_mix", "Mix", "%", 35.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 125
    {"Chorus On", "Chorus", "cho_on", "CHORUS", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 126
    {"Chorus Mode", "Ch Mode", "cho_mode", "Mode", "", 1.0f, 0.0f, 3.0f, ParamSpec::kEnumeration, 0, 1, 0, kChoModeNames}, // 127
    {"Chorus Rate", "Ch Rate", "cho_rate", "Rate", "Hz", 0.6f, 0.05f, 8.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 128
    {"Chorus Depth", "Ch Depth", "cho_depth", "Depth", "%", 35.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 129
    {"Chorus Delay", "Ch Delay", "cho_delay", "Delay", "ms", 12.0f, 2.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 130
    {"Chorus Feedback", "Ch Fb", "cho_fb", "Feedback", "%", 0.0f, -70.0f, 70.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 131
    {"Chorus Width", "Ch Width", "cho_width", "Width", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 132
    {"Chorus Low Cut", "Ch LoCut", "cho_lo", "Low Cut", "Hz", 150.0f, 20.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 133
    {"Chorus High Cut", "Ch HiCut", "cho_hi", "High Cut", "Hz", 10000.0f, 2000.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 134
    {"Chorus Mix", "Ch Mix", "cho_mix", "Mix", "%", 30.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 135
    {"Widener On", "Widener", "wid_on", "WIDENER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 136
    {"Widener Detune", "W Detune", "wid_detune", "Detune", "ct", 9.0f, 0.0f, 25.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 137
    {"Widener Delay", "W Delay", "wid_delay", "Delay", "ms", 12.0f, 5.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 138
    {"Widener L/R Offset", "W Offset", "wid_offset", "L/R Offset", "ms", 6.0f, 0.0f, 20.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 139
    {"Widener Width", "W Width", "wid_width", "Width", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 140
    {"Widener Mono Safe", "W Mono", "wid_mono", "MONO SAFE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 141
    {"Widener Low Cut", "W LoCut", "wid_lo", "Low Cut", "Hz", 200.0f, 20.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 142
    {"Widener High Cut", "W HiCut", "wid_hi", "High Cut", "Hz", 14000.0f, 2000.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 143
    {"Widener Mix", "W Mix", "wid_mix", "Mix", "%", 30.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 144
    {"Room On", "Room", "room_on", "ROOM", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 145
    {"Room Type", "R Type", "room_type", "Type", "", 2.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 1, 0, kRoomTypeNames}, // 146
    {"Room Size", "R Size", "room_size", "Size", "%", 45.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 147
    {"Room Decay", "R Decay", "room_decay", "Decay", "s", 0.7f, 0.1f, 8.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 148
    {"Room Pre-delay", "R Pre", "room_pre", "Pre-delay", "ms", 12.0f, 0.0f, 200.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 149
    {"Room Early/Late", "R Early", "room_early", "Early/Late", "%", 45.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 150
    {"Room Diffusion", "R Diff", "room_diff", "Diffusion", "%", 75.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 151
    {"Room Damping", "R Damp", "room_damp", "Damping", "%", 45.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 152
    {"Room Damping Freq", "R DampF", "room_dampf", "Damp Freq", "Hz", 6000.0f, 1000.0f, 16000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 153
    {"Room Bass Decay", "R Bass", "room_bass", "Bass Decay", "x", 1.0f, 0.3f, 2.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 154
    {"Room Modulation", "R Mod", "room_mod", "Modulation", "%", 25.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 155
    {"Room Low Cut", "R LoCut", "room_lo", "Low Cut", "Hz", 180.0f, 20.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 156
    {"Room High Cut", "R HiCut", "room_hi", "High Cut", "Hz", 9000.0f, 1000.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 157
    {"Room Width", "R Width", "room_width", "Width", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 158
    {"Room Ducking", "R Duck", "room_duck", "Ducking", "dB", 3.0f, 0.0f, 18.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 159
    {"Room Mix", "R Mix", "room_mix", "Mix", "%", 22.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 160
    {"Limiter On", "Limiter", "lim_on", "LIMITER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 161
    {"Limiter Auto", "L Auto", "lim_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 162
    {"Limiter Auto Amount", "L Amount", "lim_amount", "Amount", "dB", 3.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 163
    {"Limiter Threshold", "L Thr", "lim_thr", "Threshold", "dB", -6.0f, -30.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 164
    {"Limiter Ceiling", "L Ceil", "lim_ceil", "Ceiling", "dB", -1.0f, -12.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 165
    {"Limiter Release", "L Rel", "lim_rel", "Release", "ms", 80.0f, 1.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 166
    {"Limiter Auto Release", "L AutoR", "lim_autorel", "AUTO REL", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 167
    {"Limiter Makeup", "L Makeup", "lim_makeup", "Makeup", "%", 0.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 168
    {"Limiter Knee", "L Knee", "lim_knee", "Knee", "dB", 1.5f, 0.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 169
    {"Limiter True Peak", "L TP", "lim_tp", "TRUE PEAK", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 170
    {"Vocal FX On", "VFX", "vfx_on", "VOCAL FX", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 171
    {"Vocal FX Lane Length", "VFX Len", "vfx_len", "Lane", "", 1.0f, 0.0f, 3.0f, ParamSpec::kEnumeration, 0, 1, 0, kVfxLenNames}, // 172
    {"Tape Stop On", "TapeStop", "tape_on", "TAPE STOP", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 173
    {"Tape Stop Time", "TS Time", "tape_time", "Stop Time", "", 3.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 1, 0, kTapeTimeNames}, // 174
    {"Tape Stop Curve", "TS Curve", "tape_curve", "Curve", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 175
    {"Tape Start Time", "TS Start", "tape_start", "Start", "", 0.0f, 0.0f, 4.0f, ParamSpec::kEnumeration, 0, 1, 0, kTapeStartNames}, // 176
    {"Tape Stop Steps", "TS Steps", "tape_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 177
    {"Stutter On", "Stutter", "stut_on", "STUTTER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 178
    {"Stutter Length", "St Len", "stut_div", "Length", "", 3.0f, 0.0f, 6.0f, ParamSpec::kEnumeration, 0, 1, 0, kStutDivNames}, // 179
    {"Stutter Gate", "St Gate", "stut_gate", "Gate", "%", 80.0f, 10.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 180
    {"Stutter Decay", "St Decay", "stut_decay", "Decay", "dB", 0.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 181
    {"Stutter Mix", "St Mix", "stut_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 182
    {"Stutter Steps", "St Steps", "stut_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 183
    {"Auto Low-Pass On", "AutoLP", "alp_on", "AUTO LOW-PASS", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 184
    {"Auto Low-Pass Shape", "LP Shape", "alp_shape", "Shape", "", 0.0f, 0.0f, 6.0f, ParamSpec::kEnumeration, 0, 1, 0, kAlpShapeNames}, // 185
    {"Auto Low-Pass Rate", "LP Rate", "alp_rate", "Rate", "", 2.0f, 0.0f, 7.0f, ParamSpec::kEnumeration, 0, 1, 0, kAlpRateNames}, // 186
    {"Auto Low-Pass From", "LP From", "alp_from", "From", "Hz", 18000.0f, 80.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 187
    {"Auto Low-Pass To", "LP To", "alp_to", "To", "Hz", 400.0f, 80.0f, 20000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 188
    {"Auto Low-Pass Resonance", "LP Res", "alp_res", "Resonance", "Q", 1.2f, 0.5f, 10.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 189
    {"Auto Low-Pass Steps", "LP Steps", "alp_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 190
    {"Auto High-Pass On", "AutoHP", "ahp_on", "AUTO HIGH-PASS", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 191
    {"Auto High-Pass Shape", "HP Shape", "ahp_shape", "Shape", "", 0.0f, 0.0f, 6.0f, ParamSpec::kEnumeration, 0, 1, 0, kAhpShapeNames}, // 192
    {"Auto High-Pass Rate", "HP Rate", "ahp_rate", "Rate", "", 2.0f, 0.0f, 7.0f, ParamSpec::kEnumeration, 0, 1, 0, kAhpRateNames}, // 193
    {"Auto High-Pass From", "HP From", "ahp_from", "From", "Hz", 30.0f, 20.0f, 8000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 194
    {"Auto High-Pass To", "HP To", "ahp_to", "To", "Hz", 2500.0f, 20.0f, 8000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 195
    {"Auto High-Pass Resonance", "HP Res", "ahp_res", "Resonance", "Q", 1.2f, 0.5f, 10.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 196
    {"Auto High-Pass Steps", "HP Steps", "ahp_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 197
    {"Auto Fade On", "AutoFade", "fade_on", "AUTO FADE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 198
    {"Auto Fade Shape", "Fd Shape", "fade_shape", "Shape", "", 0.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 1, 0, kFadeShapeNames}, // 199
    {"Auto Fade Rate", "Fd Rate", "fade_rate", "Rate", "", 2.0f, 0.0f, 7.0f, ParamSpec::kEnumeration, 0, 1, 0, kFadeRateNames}, // 200
    {"Auto Fade Depth", "Fd Depth", "fade_depth", "Depth", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 201
    {"Auto Fade Steps", "Fd Steps", "fade_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 202
    {"Auto Pan On", "AutoPan", "pan_on", "AUTO PAN", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 203
    {"Auto Pan Time Signature", "Pan Sig", "pan_sig", "Time Sig", "", 0.0f, 0.0f, 8.0f, ParamSpec::kEnumeration, 0, 1, 0, kPanSigNames}, // 204
    {"Auto Pan Rate", "Pan Rate", "pan_rate", "Rate", "", 2.0f, 0.0f, 6.0f, ParamSpec::kEnumeration, 0, 1, 0, kPanRateNames}, // 205
    {"Auto Pan Shape", "Pan Shp", "pan_shape", "Shape", "", 0.0f, 0.0f, 6.0f, ParamSpec::kEnumeration, 0, 1, 0, kPanShapeNames}, // 206
    {"Auto Pan Depth", "Pan Dpth", "pan_depth", "Depth", "%", 70.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 207
    {"Auto Pan Phase", "Pan Phs", "pan_phase", "Phase", "deg", 0.0f, 0.0f, 360.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 208
    {"Auto Pan Smooth", "Pan Smth", "pan_smooth", "Smooth", "%", 20.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 209
    {"Auto Pan Steps", "Pan Stps", "pan_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 210
    {"Hiss On", "Hiss", "hiss_on", "HISS", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 211
    {"Hiss Auto", "H Auto", "hiss_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 212
    {"Hiss Depth", "H Depth", "hiss_depth", "Depth", "dB", 12.0f, 0.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 213
    {"Hiss Sensitivity", "H Sens", "hiss_sens", "Sensitivity", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 214
    {"Hiss Release", "H Rel", "hiss_rel", "Release", "ms", 90.0f, 20.0f, 600.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 215
    {"Hiss Floor", "H Floor", "hiss_floor", "Floor", "dB", -70.0f, -110.0f, -30.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 216
    {"Hiss From", "H From", "hiss_from", "From", "Hz", 150.0f, 20.0f, 2000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 217
    {"Master On", "Master", "master_on", "MASTER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 218
    {"Master Target", "M Target", "master_target", "Target", "", 0.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 1, 0, kMasterTargetNames}, // 219
    {"Master Loudness", "M LUFS", "master_lufs", "Loudness", "LUFS", -14.0f, -24.0f, -6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 220
    {"Master Ceiling", "M Ceil", "master_ceil", "Ceiling", "dBTP", -1.0f, -3.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 221
    {"Master Tone", "M Tone", "master_tone", "TONE", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 222
    {"Master Tone Amount", "M ToneA", "master_tonea", "Tone", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 223
    {"Master Dynamics", "M Dyn", "master_dyn", "DYNAMICS", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 224
    {"Master Dynamics Amount", "M DynA", "master_dyna", "Dynamics", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 225
    {"Master Low Mono", "M Low", "master_low", "LOW", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 226
    {"Master Width", "M Width", "master_width", "WIDTH", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 227
    {"Master De-Harsh", "M Harsh", "master_harsh", "DE-HARSH", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 228
    {"Master Glue", "M Glue", "master_glue", "GLUE", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 229
    {"Master Glue Amount", "M GlueA", "master_gluea", "Glue", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 230
    {"Master Limiter", "M Limit", "master_limit", "LIMITER", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 231
    {"Master Trim", "M Trim", "master_trim", "Trim", "dB", 0.0f, -6.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 232
    {"Room Preset", "R Preset", "room_preset", "Preset", "", 0.0f, 0.0f, 25.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 233
    {"Tune On", "Tune", "tune_on", "TUNE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 234
    {"Tune Key", "T Key", "tune_key", "Key", "", 0.0f, 0.0f, 11.0f, ParamSpec::kEnumeration, 0, 1, 0, kTuneKeyNames}, // 235
    {"Tune Scale", "T Scale", "tune_scale", "Scale", "", 0.0f, 0.0f, 9.0f, ParamSpec::kEnumeration, 0, 1, 0, kTuneScaleNames}, // 236
    {"Tune Amount", "T Amount", "tune_amount", "Amount", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 237
    {"Tune Speed", "T Speed", "tune_speed", "Speed", "ms", 40.0f, 0.0f, 400.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 238
    {"Tune Shift", "T Shift", "tune_shift", "Shift", "st", 0.0f, -12.0f, 12.0f, ParamSpec::kInteger, 0, 1, 0, nullptr}, // 239
    {"Tune Range", "T Range", "tune_range", "Range", "ct", 100.0f, 10.0f, 200.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 240
    {"Multiband On", "MB", "mb_on", "MULTIBAND", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 241
    {"Multiband Auto", "MB Auto", "mb_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 242
    {"Multiband Bands", "MB Bands", "mb_bands", "Bands", "", 1.0f, 0.0f, 4.0f, ParamSpec::kEnumeration, 0, 1, 0, kMbBandsNames}, // 243
    {"Multiband Character", "MB Char", "mb_model", "Character", "", 0.0f, 0.0f, 7.0f, ParamSpec::kEnumeration, 0, 1, 0, kMbModelNames}, // 244
    {"Multiband Amount", "MB Amt", "mb_amount", "Amount", "dB", 6.0f, 0.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 245
    {"Multiband Ratio", "MB Ratio", "mb_ratio", "Ratio", ":", 2.5f, 1.0f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 246
    {"Multiband Attack", "MB Att", "mb_attack", "Attack", "ms", 8.0f, 0.1f, 100.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 247
    {"Multiband Release", "MB Rel", "mb_release", "Release", "ms", 120.0f, 10.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 248
    {"Multiband Knee", "MB Knee", "mb_knee", "Knee", "dB", 6.0f, 0.0f, 18.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 249
    {"Multiband Makeup", "MB Makeup", "mb_makeup", "Makeup", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 250
    {"Multiband Mix", "MB Mix", "mb_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 251
    {"Multiband Low Crossover", "MB Low", "mb_low", "Low", "Hz", 150.0f, 60.0f, 400.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 252
    {"Multiband High Crossover", "MB High", "mb_high", "High", "Hz", 8000.0f, 2000.0f, 12000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 253
    {"Multiband Range", "MB Range", "mb_range", "Range", "dB", 12.0f, 1.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 254
    {"Multiband Trim 1", "MB Tr1", "mb_trim1", "1", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 255
    {"Multiband Trim 2", "MB Tr2", "mb_trim2", "2", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 256
    {"Multiband Trim 3", "MB Tr3", "mb_trim3", "3", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 257
    {"Multiband Trim 4", "MB Tr4", "mb_trim4", "4", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 258
    {"Multiband Trim 5", "MB Tr5", "mb_trim5", "5", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 259
    {"Multiband Trim 6", "MB Tr6", "mb_trim6", "6", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 260
    {"Multiband Trim 7", "MB Tr7", "mb_trim7", "7", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 261
    {"Multiband Trim 8", "MB Tr8", "mb_trim8", "8", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 262
    {"Multiband Trim 9", "MB Tr9", "mb_trim9", "9", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 263
    {"Multiband Trim 10", "MB Tr10", "mb_trim10", "10", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 264
    {"Multiband Trim 11", "MB Tr11", "mb_trim11", "11", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 265
    {"Multiband Trim 12", "MB Tr12", "mb_trim12", "12", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 266
    {"Multiband Trim 13", "MB Tr13", "mb_trim13", "13", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 267
    {"Multiband Trim 14", "MB Tr14", "mb_trim14", "14", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 268
    {"Multiband Trim 15", "MB Tr15", "mb_trim15", "15", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 269
    {"Multiband Trim 16", "MB Tr16", "mb_trim16", "16", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 270
    {"Multiband Threshold 1", "MB Th1", "mb_thr1", "1", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 271
    {"Multiband Threshold 2", "MB Th2", "mb_thr2", "2", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 272
    {"Multiband Threshold 3", "MB Th3", "mb_thr3", "3", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 273
    {"Multiband Threshold 4", "MB Th4", "mb_thr4", "4", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 274
    {"Multiband Threshold 5", "MB Th5", "mb_thr5", "5", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 275
    {"Multiband Threshold 6", "MB Th6", "mb_thr6", "6", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 276
    {"Multiband Threshold 7", "MB Th7", "mb_thr7", "7", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 277
    {"Multiband Threshold 8", "MB Th8", "mb_thr8", "8", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 278
    {"Multiband Threshold 9", "MB Th9", "mb_thr9", "9", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 279
    {"Multiband Threshold 10", "MB Th10", "mb_thr10", "10", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 280
    {"Multiband Threshold 11", "MB Th11", "mb_thr11", "11", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 281
    {"Multiband Threshold 12", "MB Th12", "mb_thr12", "12", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 282
    {"Multiband Threshold 13", "MB Th13", "mb_thr13", "13", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 283
    {"Multiband Threshold 14", "MB Th14", "mb_thr14", "14", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 284
    {"Multiband Threshold 15", "MB Th15", "mb_thr15", "15", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 285
    {"Multiband Threshold 16", "MB Th16", "mb_thr16", "16", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 286
    {"De-ess On", "DeEss", "de_on", "DE-ESS", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 287
    {"De-ess Auto", "De Auto", "de_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 288
    {"De-ess Frequency", "De Freq", "de_freq", "Frequency", "Hz", 6500.0f, 3000.0f, 12000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 289
    {"De-ess Threshold", "De Thr", "de_thr", "Threshold", "dB", -8.0f, -30.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 290
    {"De-ess Sensitivity", "De Sens", "de_sens", "Sensitivity", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 291
    {"De-ess Range", "De Range", "de_range", "Range", "dB", 10.0f, 1.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 292
    {"De-ess Ratio", "De Ratio", "de_ratio", "Ratio", ":", 5.0f, 1.5f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 293
    {"De-ess Mode", "De Mode", "de_mode", "Mode", "", 0.0f, 0.0f, 1.0f, ParamSpec::kEnumeration, 0, 1, 0, kDeModeNames}, // 294
    {"De-ess Listen", "De Lstn", "de_listen", "LISTEN", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 0, 0, nullptr}, // 295
    {"Leveler On", "Leveler", "lev_on", "LEVELER", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 296
    {"Leveler Auto", "Lv Auto", "lev_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 297
    {"Leveler Target", "Lv Tgt", "lev_target", "Target", "dB", -20.0f, -40.0f, -6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 298
    {"Leveler Range", "Lv Range", "lev_range", "Range", "dB", 6.0f, 1.0f, 18.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 299
    {"Leveler Speed", "Lv Speed", "lev_speed", "Speed", "ms", 400.0f, 50.0f, 3000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 300
    {"Leveler Gate", "Lv Gate", "lev_gate", "Gate", "dB", -45.0f, -70.0f, -20.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 301
    {"Leveler Amount", "Lv Amt", "lev_amount", "Amount", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 302
    {"Saturate On", "Saturate", "sat_on", "SATURATE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 303
    {"Saturate Auto", "Sat Auto", "sat_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 304
    {"Saturate Type", "Sat Type", "sat_type", "Type", "", 0.0f, 0.0f, 2.0f, ParamSpec::kEnumeration, 0, 1, 0, kSatTypeNames}, // 305
    {"Saturate Drive", "Sat Drive", "sat_drive", "Drive", "x", 1.0f, 0.2f, 6.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 306
    {"Saturate Amount", "Sat Amt", "sat_amount", "Amount", "%", 40.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 307
    {"Saturate Mix", "Sat Mix", "sat_mix", "Mix", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 308
    {"Saturate Air", "Sat Air", "sat_air", "Air", "%", 0.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 309
    {"Balance On", "Balance", "bal_on", "BALANCE", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 310
    {"Balance Manual", "Bal Man", "bal_manual", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 311
    {"Balance Target", "Bal Tgt", "bal_target", "Target", "", 0.0f, 0.0f, 2.0f, ParamSpec::kEnumeration, 0, 1, 0, kBalTargetNames}, // 312
    {"Balance Amount", "Bal Amt", "bal_amount", "Amount", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 313
    {"Balance Speed", "Bal Spd", "bal_speed", "Speed", "s", 3.0f, 0.3f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 314
    {"Balance Max", "Bal Max", "bal_max", "Max", "dB", 4.0f, 0.5f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 315
    {"Balance Offset 1", "Bal O1", "bal_off1", "80", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 316
    {"Balance Offset 2", "Bal O2", "bal_off2", "113", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 317
    {"Balance Offset 3", "Bal O3", "bal_off3", "160", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 318
    {"Balance Offset 4", "Bal O4", "bal_off4", "226", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 319
    {"Balance Offset 5", "Bal O5", "bal_off5", "320", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 320
    {"Balance Offset 6", "Bal O6", "bal_off6", "453", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 321
    {"Balance Offset 7", "Bal O7", "bal_off7", "640", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 322
    {"Balance Offset 8", "Bal O8", "bal_off8", "905", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 323
    {"Balance Offset 9", "Bal O9", "bal_off9", "1.3k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 324
    {"Balance Offset 10", "Bal O10", "bal_off10", "1.8k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 325
    {"Balance Offset 11", "Bal O11", "bal_off11", "2.6k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 326
    {"Balance Offset 12", "Bal O12", "bal_off12", "3.6k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 327
    {"Balance Offset 13", "Bal O13", "bal_off13", "5.1k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 328
    {"Balance Offset 14", "Bal O14", "bal_off14", "7.2k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 329
    {"Balance Offset 15", "Bal O15", "bal_off15", "10k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 330
    {"Balance Offset 16", "Bal O16", "bal_off16", "14k", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 331
    {"Chain Input Manual", "Ch InM", "ch_trim_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 332
    {"Chain Input Trim", "Ch Trim", "ch_trim", "Trim", "dB", 0.0f, -30.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 333
    {"Chain Cleanup Manual", "Ch ClM", "ch_clean_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 334
    {"Chain Cleanup Threshold", "Ch ExpT", "ch_exp_thr", "Threshold", "dB", -45.0f, -80.0f, -10.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 335
    {"Chain Cleanup Range", "Ch ExpR", "ch_exp_range", "Range", "dB", 12.0f, 0.0f, 40.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 336
    {"Chain Rider Manual", "Ch RdM", "ch_rider_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 337
    {"Chain Rider Range", "Ch RdR", "ch_rider_rng", "Range", "dB", 6.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 338
    {"Chain Rider Speed", "Ch RdS", "ch_rider_spd", "Speed", "ms", 300.0f, 50.0f, 2000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 339
    {"Chain Plosive Manual", "Ch PpM", "ch_pop_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 340
    {"Chain Plosive Range", "Ch PopR", "ch_pop_range", "Range", "dB", 10.0f, 0.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 341
    {"Chain Comp 1 Manual", "Ch C1M", "ch_c1_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 342
    {"Chain Comp 1 Threshold", "Ch C1T", "ch_c1_thr", "Threshold", "dB", -24.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 343
    {"Chain Comp 1 Ratio", "Ch C1R", "ch_c1_ratio", "Ratio", ":", 4.0f, 1.0f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 344
    {"Chain Comp 1 Attack", "Ch C1A", "ch_c1_att", "Attack", "ms", 1.0f, 0.1f, 50.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 345
    {"Chain Comp 1 Release", "Ch C1Rl", "ch_c1_rel", "Release", "ms", 60.0f, 10.0f, 1000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 346
    {"Chain Comp 1 Makeup", "Ch C1Mk", "ch_c1_mk", "Makeup", "dB", 0.0f, -12.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 347
    {"Chain Comp 2 Manual", "Ch C2M", "ch_c2_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 348
    {"Chain Comp 2 Threshold", "Ch C2T", "ch_c2_thr", "Threshold", "dB", -22.0f, -60.0f, 0.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 349
    {"Chain Comp 2 Ratio", "Ch C2R", "ch_c2_ratio", "Ratio", ":", 3.0f, 1.0f, 20.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 350
    {"Chain Comp 2 Attack", "Ch C2A", "ch_c2_att", "Attack", "ms", 10.0f, 0.1f, 100.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 351
    {"Chain Comp 2 Release", "Ch C2Rl", "ch_c2_rel", "Release", "ms", 200.0f, 10.0f, 2000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 352
    {"Chain Comp 2 Mix", "Ch C2Mx", "ch_c2_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 353
    {"Chain De-esser Manual", "Ch DsM", "ch_ds_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 354
    {"Chain De-esser Frequency", "Ch DsF", "ch_ds_freq", "Frequency", "Hz", 6500.0f, 3000.0f, 12000.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 355
    {"Chain De-esser Threshold", "Ch DsT", "ch_ds_thr", "Threshold", "dB", -14.0f, -30.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 356
    {"Chain De-esser Range", "Ch DsR", "ch_ds_range", "Range", "dB", 10.0f, 0.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 357
    {"Chain Saturation Manual", "Ch StM", "ch_sat_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 358
    {"Chain Saturation Type", "Ch StT", "ch_sat_type", "Type", "", 0.0f, 0.0f, 3.0f, ParamSpec::kEnumeration, 0, 1, 0, kChSatTypeNames}, // 359
    {"Chain Saturation Drive", "Ch StD", "ch_sat_drive", "Drive", "x", 1.15f, 0.2f, 6.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 360
    {"Chain Saturation Mix", "Ch StMx", "ch_sat_mix", "Mix", "%", 35.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 361
    {"Chain Saturation Air", "Ch StA", "ch_sat_air", "Air", "%", 6.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 362
    {"Chain Output Manual", "Ch OutM", "ch_out_man", "MANUAL", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 363
    {"Chain Output Gain", "Ch Out", "ch_out_gain", "Gain", "dB", 0.0f, -24.0f, 24.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 364
    {"Mic Auto Low Cut", "M AutoLC", "mic_autocut", "AUTO CUT", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 365
    {"In The Mix On", "Mix On", "ctx_on", "IN THE MIX", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 366
    {"In The Mix Role", "Mix Role", "ctx_role", "This ORVA sits on", "", 0.0f, 0.0f, 1.0f, ParamSpec::kEnumeration, 0, 0, 0, kCtxRoleNames}, // 367
    {"Mix Level On", "MLev On", "ctx_lev_on", "LEVEL", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 368
    {"Mix Level Auto", "MLev Auto", "ctx_lev_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 369
    {"Mix Level Target", "MLev Tgt", "ctx_lev_tgt", "Target", "LU", 1.0f, -6.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 370
    {"Mix Level Range", "MLev Rng", "ctx_lev_rng", "Range", "dB", 6.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 371
    {"Mix Level Trim", "MLev Trim", "ctx_lev_trim", "Trim", "dB", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 372
    {"Mix Clarity On", "MClr On", "ctx_clr_on", "CLARITY", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 373
    {"Mix Clarity Amount", "MClr Amt", "ctx_clr_amt", "Amount", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 374
    {"Mix Clarity Max", "MClr Max", "ctx_clr_max", "Max", "dB", 3.0f, 0.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 375
    {"Mix Clarity Speed", "MClr Spd", "ctx_clr_spd", "Speed", "s", 0.5f, 0.1f, 2.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 376
    {"Mix Carve Depth", "MCrv Dpt", "ctx_crv_depth", "Depth", "dB", 4.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 377
    {"Mix Carve Duck", "MCrv Duck", "ctx_crv_duck", "Duck", "dB", 0.0f, 0.0f, 6.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 378
    {"Mix Carve Speed", "MCrv Spd", "ctx_crv_spd", "Speed", "s", 0.25f, 0.05f, 1.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 379
    {"Mix Carve Low", "MCrv Low", "ctx_crv_low", "Low", "Hz", 150.0f, 60.0f, 400.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 380
    {"Output Level", "Out Lvl", "out_level", "Out Level", "dB", 0.0f, -24.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 381
    {"Pitch Bend On", "Bend", "bend_on", "PITCH BEND", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 382
    {"Pitch Bend Shape", "Bnd Shp", "bend_shape", "Shape", "", 0.0f, 0.0f, 4.0f, ParamSpec::kEnumeration, 0, 1, 0, kBendShapeNames}, // 383
    {"Pitch Bend Depth", "Bnd Dpth", "bend_depth", "Depth", "st", 3.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 384
    {"Pitch Bend Time", "Bnd Time", "bend_time", "Time", "", 0.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 1, 0, kBendTimeNames}, // 385
    {"Pitch Bend Mix", "Bnd Mix", "bend_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 386
    {"Pitch Bend Steps", "Bnd Stps", "bend_steps", "Steps", "", 0.0f, 0.0f, 65535.0f, ParamSpec::kStepMask, 0, 0, 0, nullptr}, // 387
    {"De-ess Auto Frequency", "De AFrq", "de_afreq", "AUTO FREQ", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 388
    {"Bottom On", "Bottom", "bot_on", "BOTTOM", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 389
    {"Bottom Auto", "Bt Auto", "bot_auto", "AUTO", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 390
    {"Bottom Low Cut", "Bt Cut", "bot_cut", "Low Cut", "Hz", 70.0f, 20.0f, 200.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 391
    {"Bottom Boom", "Bt Boom", "bot_boom", "Boom", "dB", 4.0f, 0.0f, 9.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 392
    {"Bottom Boom Frequency", "Bt BoomF", "bot_boom_hz", "Boom Freq", "Hz", 120.0f, 60.0f, 300.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 393
    {"Bottom Body", "Bt Body", "bot_body", "Body", "dB", 3.0f, 0.0f, 9.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 394
    {"Bottom Mud Control", "Bt Mud", "bot_mud", "Mud Control", "dB", 6.0f, 0.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 395
    {"Bottom Mud Frequency", "Bt MudF", "bot_mud_hz", "Mud Freq", "Hz", 350.0f, 200.0f, 800.0f, ParamSpec::kContinuous, 1, 1, 0, nullptr}, // 396
    {"Bottom Even", "Bt Even", "bot_even", "Even", "%", 50.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 397
    {"Bottom Warmth", "Bt Warm", "bot_warmth", "Warmth", "%", 30.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 398
    {"Bottom Mix", "Bt Mix", "bot_mix", "Mix", "%", 100.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 399
    {"Spectral On", "Spectral", "spec_on", "SPECTRAL", "", 1.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 1, 0, nullptr}, // 400
    {"Spectral Resonance", "Sp Res", "spec_res", "Resonance", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 401
    {"Spectral Noise", "Sp Noise", "spec_noise", "Noise", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 402
    {"Spectral Room", "Sp Room", "spec_room", "Room", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 403
    {"Spectral Breath", "Sp Breath", "spec_breath", "Breath", "%", 100.0f, 0.0f, 150.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 404
    {"Delta", "Delta", "spec_delta", "DELTA", "", 0.0f, 0.0f, 5.0f, ParamSpec::kEnumeration, 0, 0, 0, kSpecDeltaNames}, // 405
    {"Intent Tone", "I Tone", "intent_tone", "Tone", "", 0.0f, -100.0f, 100.0f, ParamSpec::kContinuous, 0, 0, 0, nullptr}, // 406
    {"Intent Density", "I Dens", "intent_dens", "Density", "", 0.0f, -100.0f, 100.0f, ParamSpec::kContinuous, 0, 0, 0, nullptr}, // 407
    {"Intent Distance", "I Dist", "intent_dist", "Distance", "", 0.0f, -100.0f, 100.0f, ParamSpec::kContinuous, 0, 0, 0, nullptr}, // 408
    {"Order 1", "Ord 1", "order_1", "Order 1", "", 1.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 409
    {"Order 2", "Ord 2", "order_2", "Order 2", "", 12.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 410
    {"Order 3", "Ord 3", "order_3", "Order 3", "", 15.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 411
    {"Order 4", "Ord 4", "order_4", "Order 4", "", 2.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 412
    {"Order 5", "Ord 5", "order_5", "Order 5", "", 14.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 413
    {"Order 6", "Ord 6", "order_6", "Order 6", "", 3.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 414
    {"Order 7", "Ord 7", "order_7", "Order 7", "", 13.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 415
    {"Order 8", "Ord 8", "order_8", "Order 8", "", 4.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 416
    {"Order 9", "Ord 9", "order_9", "Order 9", "", 17.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 417
    {"Order 10", "Ord 10", "order_10", "Order 10", "", 18.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 418
    {"Order 11", "Ord 11", "order_11", "Order 11", "", 5.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 419
    {"Order 12", "Ord 12", "order_12", "Order 12", "", 16.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 420
    {"Order 13", "Ord 13", "order_13", "Order 13", "", 6.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 421
    {"Order 14", "Ord 14", "order_14", "Order 14", "", 7.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 422
    {"Order 15", "Ord 15", "order_15", "Order 15", "", 8.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 423
    {"Order 16", "Ord 16", "order_16", "Order 16", "", 9.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 424
    {"Order 17", "Ord 17", "order_17", "Order 17", "", 10.0f, 0.0f, 18.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 425
    {"Tracking", "Tracking", "tracking", "TRACKING", "", 0.0f, 0.0f, 1.0f, ParamSpec::kToggle, 0, 0, 0, nullptr}, // 426
    {"Tune Sustain", "T Sustain", "tune_sustain", "Sustain", "%", 60.0f, 0.0f, 100.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 427
    {"Tune Notes", "T Notes", "tune_notes", "Notes", "", 0.0f, 0.0f, 4095.0f, ParamSpec::kInteger, 0, 0, 0, nullptr}, // 428
    {"Tune Formant", "T Formant", "tune_formant", "Formant", "st", 0.0f, -12.0f, 12.0f, ParamSpec::kContinuous, 0, 1, 0, nullptr}, // 429
}};

// The host and the rack start from the defaults, so each must lie in its range.
constexpr bool defaultsInRange()
{
    // Runs only in constant evaluation, through the static_assert below, and walks all
    // kParamSpecCount rows. The test negates the inclusive pair, so a NaN default, for which both
    // comparisons are false, also fails. Edge values pass: Comp Range defaults to 40 with a
    // maximum of 40, and Mic Low Cut to 20 with a minimum of 20.
    for (const ParamSpec& row : kParamSpecs)
        if (!(row.minimum <= row.defaultValue && row.defaultValue <= row.maximum))
            return false;
    // Reached only when no row failed. The first failing row returns false at once, so finding the
    // culprit means comparing each default with its own minimum and maximum columns.
    return true;
}
// Evaluated by the compiler. A default typed outside its range, such as Gate Threshold at -95
// against a minimum of -90, makes defaultsInRange() false and stops the build.
static_assert(defaultsInRange());

// A row's name and its entry agree when the entry carries the symbol the name spells.
constexpr bool rowHolds(int r, std::string_view symbol)
{
    // Compares the characters through string_view rather than the pointers, so an equal literal
    // stored at another address still matches. The int index is cast to size_t for std::array, and
    // callers pass a row index from 0 to kParamSpecCount - 1.
    return std::string_view(kParamSpecs[static_cast<std::size_t>(r)].symbol) == symbol;
}
// Row 0 holds suite_on (host 62), so row::kSuiteOn must be 0. Each assertion below fixes one row::
// constant the same way, at host index minus 62. Since each symbol appears once in the table, only
// one index can satisfy each check.
static_assert(rowHolds(row::kSuiteOn, "suite_on"));
// The gate rows run from 1 to 13 (host 63-75), so row::kGateOn must be 1 and row::kGateSclp must
// be 13.
static_assert(rowHolds(row::kGateOn, "gate_on"));
static_assert(rowHolds(row::kGateAuto, "gate_auto"));
static_assert(rowHolds(row::kGateThr, "gate_thr"));
static_assert(rowHolds(row::kGateMargin, "gate_margin"));
static_assert(rowHolds(row::kGateRange, "gate_range"));
static_assert(rowHolds(row::kGateRatio, "gate_ratio"));
static_assert(rowHolds(row::kGateAtt, "gate_att"));
// Gate Hold (row 8) starts at 0 ms and is not flagged logarithmic, while Gate Attack and Gate
// Release (rows 7 and 9) start above zero and are. Every row flagged logarithmic in the table has
// a minimum above zero.
static_assert(rowHolds(row::kGateHold, "gate_hold"));
static_assert(rowHolds(row::kGateRel, "gate_rel"));
static_assert(rowHolds(row::kGateHyst, "gate_hyst"));
static_assert(rowHolds(row::kGateLook, "gate_look"));
// The symbols gate_schp and gate_sclp belong to the Gate Key Low Cut and Key High Cut rows (rows
// 12 and 13). These checks match only the symbol column, so editing a row's name column leaves
// them passing.
static_assert(rowHolds(row::kGateSchp, "gate_schp"));
static_assert(rowHolds(row::kGateSclp, "gate_sclp"));
// The mic block takes rows 14-20 (host 76-82). Mic Auto Low Cut sits far from it at row 303 and
// has its own assertion further down.
static_assert(rowHolds(row::kMicOn, "mic_on"));
static_assert(rowHolds(row::kMicGain, "mic_gain"));
static_assert(rowHolds(row::kMicHpf, "mic_hpf"));
static_assert(rowHolds(row::kMicProx, "mic_prox"));
static_assert(rowHolds(row::kMicMud, "mic_mud"));
static_assert(rowHolds(row::kMicPres, "mic_pres"));
static_assert(rowHolds(row::kMicAir, "mic_air"));
// The compressor block takes rows 21-38 (host 83-100). row::kCompModel is 22 and indexes the
// eight-label model list.
static_assert(rowHolds(row::kCompOn, "comp_on"));
static_assert(rowHolds(row::kCompModel, "comp_model"));
static_assert(rowHolds(row::kCompThr, "comp_thr"));
static_assert(rowHolds(row::kCompRatio, "comp_ratio"));
static_assert(rowHolds(row::kCompAtt, "comp_att"));
static_assert(rowHolds(row::kCompRel, "comp_rel"));
// Comp Auto Release (row 27) is a percentage from 0 to 100, while the limiter's Auto Release (row
// 105) is a toggle. The same word does not mean the same kind of row in the two blocks.
static_assert(rowHolds(row::kCompAutorel, "comp_autorel"));
static_assert(rowHolds(row::kCompKnee, "comp_knee"));
static_assert(rowHolds(row::kCompMakeup, "comp_makeup"));
static_assert(rowHolds(row::kCompAutomk, "comp_automk"));
static_assert(rowHolds(row::kCompMix, "comp_mix"));
static_assert(rowHolds(row::kCompDet, "comp_det"));
static_assert(rowHolds(row::kCompSchp, "comp_schp"));
static_assert(rowHolds(row::kCompScemph, "comp_scemph"));
static_assert(rowHolds(row::kCompRange, "comp_range"));
static_assert(rowHolds(row::kCompColor, "comp_color"));
// Comp Preset (row 37) and Comp Fit Preset (row 38) close the compressor block, and both are
// marked not automatable. The preset row is an unlabelled integer from 0 to 300.
static_assert(rowHolds(row::kCompPreset, "comp_preset"));
static_assert(rowHolds(row::kCompFit, "comp_fit"));
// The smoother rows are 39-47 (host 101-109). Smoother Tilt (row 45) is the only one in this block
// whose range, -100 to 100, goes below zero.
static_assert(rowHolds(row::kSmoothOn, "smooth_on"));
static_assert(rowHolds(row::kSmoothDepth, "smooth_depth"));
static_assert(rowHolds(row::kSmoothFocus, "smooth_focus"));
static_assert(rowHolds(row::kSmoothSpeed, "smooth_speed"));
static_assert(rowHolds(row::kSmoothLo, "smooth_lo"));
static_assert(rowHolds(row::kSmoothHi, "smooth_hi"));
static_assert(rowHolds(row::kSmoothTilt, "smooth_tilt"));
static_assert(rowHolds(row::kSmoothMix, "smooth_mix"));
// Smoother Delta (row 47) is a toggle marked not automatable, unlike the rest of the smoother
// block.
static_assert(rowHolds(row::kSmoothDelta, "smooth_delta"));
// The softener rows are 48-54 (host 110-116). Softener Air is in dB, from -6 to 6. Its neighbours
// are percentages, except Focus, which is in Hz.
static_assert(rowHolds(row::kSoftOn, "soft_on"));
static_assert(rowHolds(row::kSoftAmount, "soft_amount"));
static_assert(rowHolds(row::kSoftFocus, "soft_focus"));
static_assert(rowHolds(row::kSoftTrans, "soft_trans"));
static_assert(rowHolds(row::kSoftWarm, "soft_warm"));
static_assert(rowHolds(row::kSoftAir, "soft_air"));
static_assert(rowHolds(row::kSoftMix, "soft_mix"));
// The doubler rows are 55-63 (host 117-125). Doubler Voices (row 56) is an integer from 1 to 4
// with a default of 2. It is whole-numbered but has no labels because it is not an enumeration.
static_assert(rowHolds(row::kDblOn, "dbl_on"));
static_assert(rowHolds(row::kDblVoices, "dbl_voices"));
static_assert(rowHolds(row::kDblDetune, "dbl_detune"));
static_assert(rowHolds(row::kDblDelay, "dbl_delay"));
static_assert(rowHolds(row::kDblVar, "dbl_var"));
static_assert(rowHolds(row::kDblWidth, "dbl_width"));
static_assert(rowHolds(row::kDblLo, "dbl_lo"));
static_assert(rowHolds(row::kDblHi, "dbl_hi"));
static_assert(rowHolds(row::kDblMix, "dbl_mix"));
// The chorus rows are 64-73 (host 126-135). Chorus Feedback (row 69) spans -70 to 70 around a
// default of 0.
static_assert(rowHolds(row::kChoOn, "cho_on"));
static_assert(rowHolds(row::kChoMode, "cho_mode"));
static_assert(rowHolds(row::kChoRate, "cho_rate"));
static_assert(rowHolds(row::kChoDepth, "cho_depth"));
static_assert(rowHolds(row::kChoDelay, "cho_delay"));
static_assert(rowHolds(row::kChoFb, "cho_fb"));
static_assert(rowHolds(row::kChoWidth, "cho_width"));
static_assert(rowHolds(row::kChoLo, "cho_lo"));
static_assert(rowHolds(row::kChoHi, "cho_hi"));
static_assert(rowHolds(row::kChoMix, "cho_mix"));
// The widener rows are 74-82 (host 136-144). Widener Mono Safe (row 79) is a toggle that defaults
// off.
static_assert(rowHolds(row::kWidOn, "wid_on"));
static_assert(rowHolds(row::kWidDetune, "wid_detune"));
static_assert(rowHolds(row::kWidDelay, "wid_delay"));
static_assert(rowHolds(row::kWidOffset, "wid_offset"));
static_assert(rowHolds(row::kWidWidth, "wid_width"));
static_assert(rowHolds(row::kWidMono, "wid_mono"));
static_assert(rowHolds(row::kWidLo, "wid_lo"));
static_assert(rowHolds(row::kWidHi, "wid_hi"));
static_assert(rowHolds(row::kWidMix, "wid_mix"));
// The room rows are 83-98 (host 145-160). Room Width (row 96) reaches 150%. Room Bass Decay (row
// 92) is a multiplier from 0.3 to 2, flagged logarithmic.
static_assert(rowHolds(row::kRoomOn, "room_on"));
static_assert(rowHolds(row::kRoomType, "room_type"));
static_assert(rowHolds(row::kRoomSize, "room_size"));
static_assert(rowHolds(row::kRoomDecay, "room_decay"));
static_assert(rowHolds(row::kRoomPre, "room_pre"));
static_assert(rowHolds(row::kRoomEarly, "room_early"));
static_assert(rowHolds(row::kRoomDiff, "room_diff"));
static_assert(rowHolds(row::kRoomDamp, "room_damp"));
static_assert(rowHolds(row::kRoomDampf, "room_dampf"));
static_assert(rowHolds(row::kRoomBass, "room_bass"));
static_assert(rowHolds(row::kRoomMod, "room_mod"));
static_assert(rowHolds(row::kRoomLo, "room_lo"));
static_assert(rowHolds(row::kRoomHi, "room_hi"));
static_assert(rowHolds(row::kRoomWidth, "room_width"));
static_assert(rowHolds(row::kRoomDuck, "room_duck"));
static_assert(rowHolds(row::kRoomMix, "room_mix"));
// The limiter rows are 99-108 (host 161-170). Limiter Makeup is a percentage from 0 to 100 while
// Comp Makeup is in dB, so the two makeup rows do not share units.
static_assert(rowHolds(row::kLimOn, "lim_on"));
static_assert(rowHolds(row::kLimAuto, "lim_auto"));
static_assert(rowHolds(row::kLimAmount, "lim_amount"));
static_assert(rowHolds(row::kLimThr, "lim_thr"));
static_assert(rowHolds(row::kLimCeil, "lim_ceil"));
static_assert(rowHolds(row::kLimRel, "lim_rel"));
static_assert(rowHolds(row::kLimAutorel, "lim_autorel"));
static_assert(rowHolds(row::kLimMakeup, "lim_makeup"));
static_assert(rowHolds(row::kLimKnee, "lim_knee"));
static_assert(rowHolds(row::kLimTp, "lim_tp"));
// The Vocal FX rows are 109-110 (host 171-172): the on toggle and the lane length enumeration.
static_assert(rowHolds(row::kVfxOn, "vfx_on"));
static_assert(rowHolds(row::kVfxLen, "vfx_len"));
// The tape stop rows are 111-115 (host 173-177). The last, tape_steps, is one of seven step-mask
// rows, each ranging 0-65535 with a default of 0 and marked not automatable. wholeNumbered() is
// true for them, as for every kind except continuous.
static_assert(rowHolds(row::kTapeOn, "tape_on"));
static_assert(rowHolds(row::kTapeTime, "tape_time"));
static_assert(rowHolds(row::kTapeCurve, "tape_curve"));
static_assert(rowHolds(row::kTapeStart, "tape_start"));
// A step mask keeps sixteen steps in one whole number. 65535 is 2^16 - 1, with all sixteen bits
// set, and 0 clears them all, which is the default.
static_assert(rowHolds(row::kTapeSteps, "tape_steps"));
// The stutter rows are 116-121 (host 178-183) and end in stut_steps, another step mask.
static_assert(rowHolds(row::kStutOn, "stut_on"));
static_assert(rowHolds(row::kStutDiv, "stut_div"));
static_assert(rowHolds(row::kStutGate, "stut_gate"));
static_assert(rowHolds(row::kStutDecay, "stut_decay"));
static_assert(rowHolds(row::kStutMix, "stut_mix"));
static_assert(rowHolds(row::kStutSteps, "stut_steps"));
// The Auto Low-Pass rows are 122-128 (host 184-190). From defaults to 18000 Hz and To to 400 Hz,
// both inside the shared 80-20000 Hz range, so From starts above To.
static_assert(rowHolds(row::kAlpOn, "alp_on"));
static_assert(rowHolds(row::kAlpShape, "alp_shape"));
static_assert(rowHolds(row::kAlpRate, "alp_rate"));
static_assert(rowHolds(row::kAlpFrom, "alp_from"));
static_assert(rowHolds(row::kAlpTo, "alp_to"));
static_assert(rowHolds(row::kAlpRes, "alp_res"));
static_assert(rowHolds(row::kAlpSteps, "alp_steps"));
// The Auto High-Pass rows are 129-135 (host 191-197). Here From defaults to 30 Hz and To to 2500
// Hz, the reverse order of the low-pass pair, both inside 20-8000 Hz.
static_assert(rowHolds(row::kAhpOn, "ahp_on"));
static_assert(rowHolds(row::kAhpShape, "ahp_shape"));
static_assert(rowHolds(row::kAhpRate, "ahp_rate"));
static_assert(rowHolds(row::kAhpFrom, "ahp_from"));
static_assert(rowHolds(row::kAhpTo, "ahp_to"));
static_assert(rowHolds(row::kAhpRes, "ahp_res"));
static_assert(rowHolds(row::kAhpSteps, "ahp_steps"));
// The Auto Fade rows are 136-140 (host 198-202) and end in the fade_steps mask.
static_assert(rowHolds(row::kFadeOn, "fade_on"));
static_assert(rowHolds(row::kFadeShape, "fade_shape"));
static_assert(rowHolds(row::kFadeRate, "fade_rate"));
static_assert(rowHolds(row::kFadeDepth, "fade_depth"));
static_assert(rowHolds(row::kFadeSteps, "fade_steps"));
// The Auto Pan rows are 141-148 (host 203-210). Auto Pan Phase (row 146) is in degrees, with both
// 0 and 360 accepted as ends of its range.
static_assert(rowHolds(row::kPanOn, "pan_on"));
static_assert(rowHolds(row::kPanSig, "pan_sig"));
static_assert(rowHolds(row::kPanRate, "pan_rate"));
static_assert(rowHolds(row::kPanShape, "pan_shape"));
static_assert(rowHolds(row::kPanDepth, "pan_depth"));
static_assert(rowHolds(row::kPanPhase, "pan_phase"));
static_assert(rowHolds(row::kPanSmooth, "pan_smooth"));
static_assert(rowHolds(row::kPanSteps, "pan_steps"));
// The hiss rows are 149-155 (host 211-217). Hiss Floor (row 154) is the only range in this block
// lying wholly below zero, from -110 to -30 dB.
static_assert(rowHolds(row::kHissOn, "hiss_on"));
static_assert(rowHolds(row::kHissAuto, "hiss_auto"));
static_assert(rowHolds(row::kHissDepth, "hiss_depth"));
static_assert(rowHolds(row::kHissSens, "hiss_sens"));
static_assert(rowHolds(row::kHissRel, "hiss_rel"));
static_assert(rowHolds(row::kHissFloor, "hiss_floor"));
static_assert(rowHolds(row::kHissFrom, "hiss_from"));
// The master rows are 156-170 (host 218-232). Every toggle in this block except Master On defaults
// to 1.
static_assert(rowHolds(row::kMasterOn, "master_on"));
static_assert(rowHolds(row::kMasterTarget, "master_target"));
// Master Loudness (row 158) is in LUFS, from -24 to -6 with a default of -14. Master Ceiling (row
// 159) is in dBTP, from -3 to 0.
static_assert(rowHolds(row::kMasterLufs, "master_lufs"));
static_assert(rowHolds(row::kMasterCeil, "master_ceil"));
static_assert(rowHolds(row::kMasterTone, "master_tone"));
static_assert(rowHolds(row::kMasterTonea, "master_tonea"));
static_assert(rowHolds(row::kMasterDyn, "master_dyn"));
static_assert(rowHolds(row::kMasterDyna, "master_dyna"));
static_assert(rowHolds(row::kMasterLow, "master_low"));
static_assert(rowHolds(row::kMasterWidth, "master_width"));
static_assert(rowHolds(row::kMasterHarsh, "master_harsh"));
static_assert(rowHolds(row::kMasterGlue, "master_glue"));
static_assert(rowHolds(row::kMasterGluea, "master_gluea"));
static_assert(rowHolds(row::kMasterLimit, "master_limit"));
static_assert(rowHolds(row::kMasterTrim, "master_trim"));
// Room Preset sits at row 171 (host 233), after the master block rather than beside room rows
// 83-98. Its index therefore cannot be derived from the room block's position.
static_assert(rowHolds(row::kRoomPreset, "room_preset"));
// The tune rows are 172-178 (host 234-240). The later tune rows, Sustain, Notes and Formant, sit
// at rows 365-367 at the end of the table.
static_assert(rowHolds(row::kTuneOn, "tune_on"));
static_assert(rowHolds(row::kTuneKey, "tune_key"));
static_assert(rowHolds(row::kTuneScale, "tune_scale"));
static_assert(rowHolds(row::kTuneAmount, "tune_amount"));
static_assert(rowHolds(row::kTuneSpeed, "tune_speed"));
// Tune Shift (row 177) is an automatable integer from -12 to 12 st. Tune Formant (row 367) covers
// the same -12 to 12 st as a continuous value.
static_assert(rowHolds(row::kTuneShift, "tune_shift"));
static_assert(rowHolds(row::kTuneRange, "tune_range"));
// The multiband rows are 179-192 (host 241-254), followed by sixteen trims and sixteen thresholds.
static_assert(rowHolds(row::kMbOn, "mb_on"));
static_assert(rowHolds(row::kMbAuto, "mb_auto"));
// Multiband Bands (row 181) defaults to 1, which is "4 bands" in its label list.
static_assert(rowHolds(row::kMbBands, "mb_bands"));
static_assert(rowHolds(row::kMbModel, "mb_model"));
static_assert(rowHolds(row::kMbAmount, "mb_amount"));
static_assert(rowHolds(row::kMbRatio, "mb_ratio"));
static_assert(rowHolds(row::kMbAttack, "mb_attack"));
static_assert(rowHolds(row::kMbRelease, "mb_release"));
static_assert(rowHolds(row::kMbKnee, "mb_knee"));
static_assert(rowHolds(row::kMbMakeup, "mb_makeup"));
static_assert(rowHolds(row::kMbMix, "mb_mix"));
// Multiband Low Crossover (row 190, 60-400 Hz) and High Crossover (row 191, 2000-12000 Hz) have
// ranges that cannot meet. Any pair of in-range values keeps low below high.
static_assert(rowHolds(row::kMbLow, "mb_low"));
static_assert(rowHolds(row::kMbHigh, "mb_high"));
static_assert(rowHolds(row::kMbRange, "mb_range"));
// The sixteen trim rows are 193-208 (host 255-270), labelled "1" to "16". Trim n sits at row 192 +
// n, so trim 5 is row 197.
static_assert(rowHolds(row::kMbTrim1, "mb_trim1"));
static_assert(rowHolds(row::kMbTrim2, "mb_trim2"));
static_assert(rowHolds(row::kMbTrim3, "mb_trim3"));
static_assert(rowHolds(row::kMbTrim4, "mb_trim4"));
static_assert(rowHolds(row::kMbTrim5, "mb_trim5"));
static_assert(rowHolds(row::kMbTrim6, "mb_trim6"));
static_assert(rowHolds(row::kMbTrim7, "mb_trim7"));
static_assert(rowHolds(row::kMbTrim8, "mb_trim8"));
static_assert(rowHolds(row::kMbTrim9, "mb_trim9"));
static_assert(rowHolds(row::kMbTrim10, "mb_trim10"));
static_assert(rowHolds(row::kMbTrim11, "mb_trim11"));
static_assert(rowHolds(row::kMbTrim12, "mb_trim12"));
static_assert(rowHolds(row::kMbTrim13, "mb_trim13"));
static_assert(rowHolds(row::kMbTrim14, "mb_trim14"));
static_assert(rowHolds(row::kMbTrim15, "mb_trim15"));
static_assert(rowHolds(row::kMbTrim16, "mb_trim16"));
// The sixteen threshold rows are 209-224 (host 271-286), each from -60 to 0 dB with a default of
// -24. Threshold n sits at row 208 + n, so threshold 16 is row 224.
static_assert(rowHolds(row::kMbThr1, "mb_thr1"));
static_assert(rowHolds(row::kMbThr2, "mb_thr2"));
static_assert(rowHolds(row::kMbThr3, "mb_thr3"));
static_assert(rowHolds(row::kMbThr4, "mb_thr4"));
static_assert(rowHolds(row::kMbThr5, "mb_thr5"));
static_assert(rowHolds(row::kMbThr6, "mb_thr6"));
static_assert(rowHolds(row::kMbThr7, "mb_thr7"));
static_assert(rowHolds(row::kMbThr8, "mb_thr8"));
static_assert(rowHolds(row::kMbThr9, "mb_thr9"));
static_assert(rowHolds(row::kMbThr10, "mb_thr10"));
static_assert(rowHolds(row::kMbThr11, "mb_thr11"));
static_assert(rowHolds(row::kMbThr12, "mb_thr12"));
static_assert(rowHolds(row::kMbThr13, "mb_thr13"));
static_assert(rowHolds(row::kMbThr14, "mb_thr14"));
static_assert(rowHolds(row::kMbThr15, "mb_thr15"));
static_assert(rowHolds(row::kMbThr16, "mb_thr16"));
// The de-ess rows are 225-233 (host 287-295). De-ess Threshold (row 228) reaches +12 dB, while the
// chain de-esser threshold stops at +6.
static_assert(rowHolds(row::kDeOn, "de_on"));
static_assert(rowHolds(row::kDeAuto, "de_auto"));
static_assert(rowHolds(row::kDeFreq, "de_freq"));
static_assert(rowHolds(row::kDeThr, "de_thr"));
static_assert(rowHolds(row::kDeSens, "de_sens"));
static_assert(rowHolds(row::kDeRange, "de_range"));
static_assert(rowHolds(row::kDeRatio, "de_ratio"));
static_assert(rowHolds(row::kDeMode, "de_mode"));
// De-ess Listen (row 233) is a toggle marked not automatable. De-ess Auto Frequency comes much
// later, at row 326.
static_assert(rowHolds(row::kDeListen, "de_listen"));
// The leveler rows are 234-240 (host 296-302). Leveler Target (-40 to -6) and Leveler Gate (-70 to
// -20) both lie wholly below 0 dB.
static_assert(rowHolds(row::kLevOn, "lev_on"));
static_assert(rowHolds(row::kLevAuto, "lev_auto"));
static_assert(rowHolds(row::kLevTarget, "lev_target"));
static_assert(rowHolds(row::kLevRange, "lev_range"));
static_assert(rowHolds(row::kLevSpeed, "lev_speed"));
static_assert(rowHolds(row::kLevGate, "lev_gate"));
static_assert(rowHolds(row::kLevAmount, "lev_amount"));
// The saturate rows are 241-247 (host 303-309). Saturate Type indexes the three-label list in
// which Tube is 0.
static_assert(rowHolds(row::kSatOn, "sat_on"));
static_assert(rowHolds(row::kSatAuto, "sat_auto"));
static_assert(rowHolds(row::kSatType, "sat_type"));
static_assert(rowHolds(row::kSatDrive, "sat_drive"));
static_assert(rowHolds(row::kSatAmount, "sat_amount"));
static_assert(rowHolds(row::kSatMix, "sat_mix"));
static_assert(rowHolds(row::kSatAir, "sat_air"));
// The balance rows are 248-253 (host 310-315), followed by sixteen offsets.
static_assert(rowHolds(row::kBalOn, "bal_on"));
static_assert(rowHolds(row::kBalManual, "bal_manual"));
static_assert(rowHolds(row::kBalTarget, "bal_target"));
static_assert(rowHolds(row::kBalAmount, "bal_amount"));
static_assert(rowHolds(row::kBalSpeed, "bal_speed"));
static_assert(rowHolds(row::kBalMax, "bal_max"));
// The balance offsets take rows 254-269 (host 316-331), with offset n at row 253 + n. Their labels
// double every second row (80, 160, 320, 640), with the values in between on the even-numbered
// offsets.
static_assert(rowHolds(row::kBalOff1, "bal_off1"));
static_assert(rowHolds(row::kBalOff2, "bal_off2"));
static_assert(rowHolds(row::kBalOff3, "bal_off3"));
static_assert(rowHolds(row::kBalOff4, "bal_off4"));
static_assert(rowHolds(row::kBalOff5, "bal_off5"));
static_assert(rowHolds(row::kBalOff6, "bal_off6"));
static_assert(rowHolds(row::kBalOff7, "bal_off7"));
static_assert(rowHolds(row::kBalOff8, "bal_off8"));
static_assert(rowHolds(row::kBalOff9, "bal_off9"));
static_assert(rowHolds(row::kBalOff10, "bal_off10"));
static_assert(rowHolds(row::kBalOff11, "bal_off11"));
static_assert(rowHolds(row::kBalOff12, "bal_off12"));
static_assert(rowHolds(row::kBalOff13, "bal_off13"));
static_assert(rowHolds(row::kBalOff14, "bal_off14"));
static_assert(rowHolds(row::kBalOff15, "bal_off15"));
static_assert(rowHolds(row::kBalOff16, "bal_off16"));
// The chain rows are 270-302 (host 332-364). Each stage opens with a Manual toggle defaulting to
// 0, followed by its settings.
static_assert(rowHolds(row::kChTrimMan, "ch_trim_man"));
static_assert(rowHolds(row::kChTrim, "ch_trim"));
static_assert(rowHolds(row::kChCleanMan, "ch_clean_man"));
static_assert(rowHolds(row::kChExpThr, "ch_exp_thr"));
static_assert(rowHolds(row::kChExpRange, "ch_exp_range"));
static_assert(rowHolds(row::kChRiderMan, "ch_rider_man"));
static_assert(rowHolds(row::kChRiderRng, "ch_rider_rng"));
static_assert(rowHolds(row::kChRiderSpd, "ch_rider_spd"));
static_assert(rowHolds(row::kChPopMan, "ch_pop_man"));
static_assert(rowHolds(row::kChPopRange, "ch_pop_range"));
// The Chain Comp 1 rows are 280-285 (host 342-347) and end in a Makeup in dB. The Chain Comp 2
// rows, 286-291, end in a Mix in percent instead.
static_assert(rowHolds(row::kChC1Man, "ch_c1_man"));
static_assert(rowHolds(row::kChC1Thr, "ch_c1_thr"));
static_assert(rowHolds(row::kChC1Ratio, "ch_c1_ratio"));
static_assert(rowHolds(row::kChC1Att, "ch_c1_att"));
static_assert(rowHolds(row::kChC1Rel, "ch_c1_rel"));
static_assert(rowHolds(row::kChC1Mk, "ch_c1_mk"));
static_assert(rowHolds(row::kChC2Man, "ch_c2_man"));
static_assert(rowHolds(row::kChC2Thr, "ch_c2_thr"));
static_assert(rowHolds(row::kChC2Ratio, "ch_c2_ratio"));
static_assert(rowHolds(row::kChC2Att, "ch_c2_att"));
static_assert(rowHolds(row::kChC2Rel, "ch_c2_rel"));
static_assert(rowHolds(row::kChC2Mix, "ch_c2_mix"));
// The chain de-esser rows are 292-295 (host 354-357). The frequency row shares the 3000-12000 Hz
// range and the 6500 Hz default of De-ess Frequency.
static_assert(rowHolds(row::kChDsMan, "ch_ds_man"));
static_assert(rowHolds(row::kChDsFreq, "ch_ds_freq"));
static_assert(rowHolds(row::kChDsThr, "ch_ds_thr"));
static_assert(rowHolds(row::kChDsRange, "ch_ds_range"));
static_assert(rowHolds(row::kChSatMan, "ch_sat_man"));
static_assert(rowHolds(row::kChSatType, "ch_sat_type"));
static_assert(rowHolds(row::kChSatDrive, "ch_sat_drive"));
static_assert(rowHolds(row::kChSatMix, "ch_sat_mix"));
static_assert(rowHolds(row::kChSatAir, "ch_sat_air"));
static_assert(rowHolds(row::kChOutMan, "ch_out_man"));
static_assert(rowHolds(row::kChOutGain, "ch_out_gain"));
// Mic Auto Low Cut (row 303, host 365) is named for the mic stage but sits after the chain rows,
// away from mic rows 14-20.
static_assert(rowHolds(row::kMicAutocut, "mic_autocut"));
// The In The Mix rows are 304-318 (host 366-380). Its Level On and Clarity On toggles default to
// 1, while In The Mix On defaults to 0.
static_assert(rowHolds(row::kCtxOn, "ctx_on"));
static_assert(rowHolds(row::kCtxRole, "ctx_role"));
static_assert(rowHolds(row::kCtxLevOn, "ctx_lev_on"));
static_assert(rowHolds(row::kCtxLevAuto, "ctx_lev_auto"));
// Mix Level Target (row 308) is in LU, from -6 to 6, with a default of 1 rather than 0.
static_assert(rowHolds(row::kCtxLevTgt, "ctx_lev_tgt"));
static_assert(rowHolds(row::kCtxLevRng, "ctx_lev_rng"));
static_assert(rowHolds(row::kCtxLevTrim, "ctx_lev_trim"));
static_assert(rowHolds(row::kCtxClrOn, "ctx_clr_on"));
static_assert(rowHolds(row::kCtxClrAmt, "ctx_clr_amt"));
static_assert(rowHolds(row::kCtxClrMax, "ctx_clr_max"));
static_assert(rowHolds(row::kCtxClrSpd, "ctx_clr_spd"));
static_assert(rowHolds(row::kCtxCrvDepth, "ctx_crv_depth"));
static_assert(rowHolds(row::kCtxCrvDuck, "ctx_crv_duck"));
static_assert(rowHolds(row::kCtxCrvSpd, "ctx_crv_spd"));
static_assert(rowHolds(row::kCtxCrvLow, "ctx_crv_low"));
// Output Level (row 319, host 381) spans -24 to +12 dB, which is asymmetric about its default of
// 0.
static_assert(rowHolds(row::kOutLevel, "out_level"));
// The pitch bend rows are 320-325 (host 382-387) and close with bend_steps, the last of the
// step-mask rows.
static_assert(rowHolds(row::kBendOn, "bend_on"));
static_assert(rowHolds(row::kBendShape, "bend_shape"));
static_assert(rowHolds(row::kBendDepth, "bend_depth"));
static_assert(rowHolds(row::kBendTime, "bend_time"));
static_assert(rowHolds(row::kBendMix, "bend_mix"));
static_assert(rowHolds(row::kBendSteps, "bend_steps"));
// De-ess Auto Frequency (row 326, host 388) is a toggle defaulting on. It sits away from de-ess
// rows 225-233.
static_assert(rowHolds(row::kDeAfreq, "de_afreq"));
// The bottom rows are 327-337 (host 389-399). The two frequency rows, Boom (60-300 Hz) and Mud
// (200-800 Hz), overlap between 200 and 300 Hz.
static_assert(rowHolds(row::kBotOn, "bot_on"));
static_assert(rowHolds(row::kBotAuto, "bot_auto"));
static_assert(rowHolds(row::kBotCut, "bot_cut"));
static_assert(rowHolds(row::kBotBoom, "bot_boom"));
static_assert(rowHolds(row::kBotBoomHz, "bot_boom_hz"));
static_assert(rowHolds(row::kBotBody, "bot_body"));
static_assert(rowHolds(row::kBotMud, "bot_mud"));
static_assert(rowHolds(row::kBotMudHz, "bot_mud_hz"));
static_assert(rowHolds(row::kBotEven, "bot_even"));
static_assert(rowHolds(row::kBotWarmth, "bot_warmth"));
static_assert(rowHolds(row::kBotMix, "bot_mix"));
// The spectral rows are 338-343 (host 400-405). Spectral On defaults to 1, and its four amounts
// run from 0 to 150% with a default of 100.
static_assert(rowHolds(row::kSpecOn, "spec_on"));
static_assert(rowHolds(row::kSpecRes, "spec_res"));
static_assert(rowHolds(row::kSpecNoise, "spec_noise"));
static_assert(rowHolds(row::kSpecRoom, "spec_room"));
static_assert(rowHolds(row::kSpecBreath, "spec_breath"));
// spec_delta is the row named "Delta", an enumeration from 0 to 5 over kSpecDeltaNames that is not
// automatable.
static_assert(rowHolds(row::kSpecDelta, "spec_delta"));
// The intent rows are 344-346 (host 406-408). Each is continuous from -100 to 100 with a default
// of 0, has an empty unit, and is not automatable.
static_assert(rowHolds(row::kIntentTone, "intent_tone"));
static_assert(rowHolds(row::kIntentDens, "intent_dens"));
static_assert(rowHolds(row::kIntentDist, "intent_dist"));
// The seventeen order rows are 347-363 (host 409-425), integers from 0 to 18 that are not
// automatable. Order n sits at row 346 + n.
static_assert(rowHolds(row::kOrder1, "order_1"));
static_assert(rowHolds(row::kOrder2, "order_2"));
static_assert(rowHolds(row::kOrder3, "order_3"));
static_assert(rowHolds(row::kOrder4, "order_4"));
static_assert(rowHolds(row::kOrder5, "order_5"));
static_assert(rowHolds(row::kOrder6, "order_6"));
static_assert(rowHolds(row::kOrder7, "order_7"));
static_assert(rowHolds(row::kOrder8, "order_8"));
static_assert(rowHolds(row::kOrder9, "order_9"));
// The order defaults are seventeen distinct values within 0-18, leaving out 0 and 11. order_10
// defaults to 18, exactly its maximum, which the inclusive test in defaultsInRange accepts.
static_assert(rowHolds(row::kOrder10, "order_10"));
static_assert(rowHolds(row::kOrder11, "order_11"));
static_assert(rowHolds(row::kOrder12, "order_12"));
static_assert(rowHolds(row::kOrder13, "order_13"));
static_assert(rowHolds(row::kOrder14, "order_14"));
static_assert(rowHolds(row::kOrder15, "order_15"));
static_assert(rowHolds(row::kOrder16, "order_16"));
static_assert(rowHolds(row::kOrder17, "order_17"));
// Tracking (row 364, host 426) is a toggle that defaults off and is not automatable.
static_assert(rowHolds(row::kTracking, "tracking"));
// Tune Sustain, Notes and Formant take rows 365-367 (host 427-429). Tune Notes is an unlabelled
// integer from 0 to 4095 and is not automatable.
static_assert(rowHolds(row::kTuneSustain, "tune_sustain"));
static_assert(rowHolds(row::kTuneNotes, "tune_notes"));
static_assert(rowHolds(row::kTuneFormant, "tune_formant"));
// Closes the count. With tune_formant checked at row 367 just above, kParamSpecCount must be 368,
// the number of rows in the table. A row appended after tune_formant needs a new row:: constant,
// its own rowHolds assertion, and this line changed to name it.
static_assert(row::kTuneFormant + 1 == kParamSpecCount, "every row has a name");

} // namespace sk::suite
