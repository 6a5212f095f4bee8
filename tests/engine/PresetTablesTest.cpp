// The preset tables: the rows whose values are fixed, the names composed from the
// family and variant lists (typed here apart from the code), and the ranges that
// preset application accepts.
#include "engine/params/PresetTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::FxPreset;
using sk::kFxPresets;
using sk::kVocalPresets;
using sk::VocalPreset;

// Splits a comma list and drops the spaces leading each item, so "Clean, Thick" yields "Clean" and
// "Thick"; trailing spaces are kept.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ',')) {
        const auto first = item.find_first_not_of(' ');
        out.push_back(item.substr(first));
    }
    return out;
}

// One preset category typed apart from the code: its label and two comma lists, where each family
// is paired with each variant in order, giving families × variants rows.
struct Block {
    const char* category;
    const char* variants;
    const char* families;
};

// 3 blocks of 25 families by 4 variants: 300 vocal presets, 100 per category.
const Block kVocalBlocks[] = {
    {"Male", "Clean, Thick, Crisp, Spacey",
     "Trap Lead, Melodic Trap, Drill, Boom Bap, West Coast, Southern Bounce, Conscious Lyrical, "
     "Emo Rap, Cloud Rap, Hard Street, Battle Freestyle, Old School 90s, Jazz Rap, Gangsta Dark, "
     "Club Banger, Rage, Lo-Fi, Phonk, Grime, Afro Melodic, Storyteller, Auto-Tune Lead, Hook Stack, "
     "Ad-Libs, Doubles"},
    {"Female", "Clean, Silky, Bright, Airy",
     "Trap Queen Lead, Melodic R&B Rap, Drill, Boom Bap, Southern Bounce, Club Party, Conscious Spoken, "
     "Soulful Hook, Sultry Intimate, Hard Bars, Pop Rap, Afro Dancehall, Emo Alt, Cloud Dreamy, "
     "Old School, Fast Flow, Gritty, Breathy Whisper, Lo-Fi, Hook Stack, Harmonies, Ad-Libs, Doubles, "
     "Auto-Tune Lead, Live Performance"},
    {"Industry", "Light, Medium, Heavy, Wet",
     "FET into Opto, Fast FET Grab, NY Parallel Punch, British Console, Vintage Console, "
     "Tube EQ Air Lift, Radio Ready, Classic Plate, Slapback, Echo Throw, Dotted Eighth Bounce, "
     "Tape Warmth, Vari-Mu Glue, Modern Hit, Big Hook, Telephone, Megaphone, Lo-Fi Tape, Dark Moody, "
     "Intimate Close-Mic, Live Room, Stadium Hall, Slowed Reverb, Dry Upfront, Full Chain Max"},
};

// 6 blocks of 10 families by 5 variants: 300 FX presets, 50 per category.
const Block kFxBlocks[] = {
    {"MOLK", "Light, Firm, Heavy, Extreme, Max",
     "Hard S, Whistle S, Bright Mic, Proximity Boom, Boxy Room, Chesty Baritone, Bright Soprano, "
     "Spitfire, Melodic Silk, Night Haze"},
    {"Lead", "Dry, Tight, Classic, Wide, Wet",
     "Raspy Storyteller, Night Drive, Trap Room Squeeze, Neon Drip, Bronx Bark, Glide Lead, "
     "Half-Time Rage, Villain Arc, Uptown Classic, Double-Track Bars"},
    {"Hook", "Tight, Classic, Wide, Huge, Wet",
     "Anthem Hook, Stack Glue, Ad-Lib Grit, Ad-Lib Throw, Harmony Bed, Melodic Chorus, Gang Chant, "
     "Call & Response, Background Oohs, Vox Throw FX"},
    {"Dynamics", "Light, Medium, Heavy, Parallel, Slam",
     "FET Into Opto, All Buttons, Rear Parallel, Vari-Mu Glue, Double Stage, Tube Leveler, "
     "Auto Rider, Peak Bark, Gentle Touch, Radio Squash"},
    {"Space", "Short, Medium, Long, Ducked, Drenched",
     "Vintage Plate, Filtered Plate, Medium Room, Quarter Throw, Dotted Bounce, Half-Note Hall, "
     "Ducked Wash, Tape Slap, Ensemble Hall, Chamber Glue"},
    {"Color", "Subtle, Medium, Driven, Crushed, Vintage",
     "Tape Glue, Tube Warmth, Grit Drive, Bite & Presence, Amp Crunch, Bad Speaker, Voice Note, "
     "Air Shine, Console Drive, Shimmer Comp"},
};

// Walks the blocks in the order the table must hold them: category, then family, then variant. For
// each row it checks the name "Family - Variant", the category index, and the label "Category:
// Family - Variant" at value r + 1, since value 0 is "None". In the vocal table r = 100 is the
// first Female row, labelled at 101.
template <typename Row, std::size_t N, std::size_t B>
void expectNamesAndCategories(const std::array<Row, N>& rows, const Block (&blocks)[B],
                              const char* (*label)(int) noexcept)
{
    std::size_t r = 0;
    for (std::size_t c = 0; c < B; ++c) {
        for (const std::string& family : split(blocks[c].families)) {
            for (const std::string& variant : split(blocks[c].variants)) {
                // ASSERT before reading rows[r], so more typed names than rows stop the walk.
                ASSERT_LT(r, N);
                const std::string name = family + " - " + variant;
                EXPECT_EQ(rows[r].name, name) << "row " << r + 1;
                EXPECT_EQ(rows[r].category, static_cast<int>(c)) << "row " << r + 1;
                EXPECT_EQ(label(static_cast<int>(r + 1)), std::string(blocks[c].category) + ": " + name);
                ++r;
            }
        }
    }
    // r must end exactly at N, so neither side holds extra rows; labels stop after value N and
    // refuse negative values.
    EXPECT_EQ(r, N);
    EXPECT_STREQ(label(0), "None");
    EXPECT_EQ(label(static_cast<int>(N) + 1), nullptr);
    EXPECT_EQ(label(-1), nullptr);
}

TEST(PresetTables, NamesCategoriesAndLabels)
{
    expectNamesAndCategories(kVocalPresets, kVocalBlocks, sk::vocalPresetLabel);
    expectNamesAndCategories(kFxPresets, kFxBlocks, sk::fxPresetLabel);
    EXPECT_STREQ(sk::kVocalPresetCategories[2], "Industry");
    EXPECT_STREQ(sk::kFxPresetCategories[5], "Color");
}

// Compares a row's fixed-size value array with a typed list; the sizes must match first, so a
// wrong count fails once instead of at each index.
template <std::size_t Count>
void expectValues(const float (&actual)[Count], const std::vector<float>& expected, const char* name)
{
    ASSERT_EQ(expected.size(), Count) << name;
    for (std::size_t k = 0; k < Count; ++k)
        EXPECT_EQ(actual[k], expected[k]) << name << " value " << k;
}

TEST(PresetTables, FixedRowsAndDescriptions)
{
    // Vocal rows 0, 100 and 200 open its three categories, and FX row 200 opens its fifth
    // category, Space (50 rows each for MOLK, Lead, Hook and Dynamics before it); their full value
    // lists are typed here.
    expectValues(kVocalPresets[0].values,
                 {-1, 0.5f, -2.5f, -1.5f, 2.5f, 3, 0, 0, 1.15f, 0, 0, 24, 1, 8, 5, 60, 7, 1, 3, 3, 1, -1,
                  0.15f, 0, 1.2f, 0.25f, 1, 1, 20, -22, 0.35f, 250, 4, 0, 0.25f, -24, 0.3f, 8000, 0, -100, 0},
                 kVocalPresets[0].name);
    expectValues(kVocalPresets[100].values,
                 {-1, 1, -2, -1.5f, 2, 3, 3500, 0, 1, 0, 0, 24, 1.2f, 8, 4, 60, 7, 1, 3, 3, 1, -1.5f,
                  0.15f, 0, 1.1f, 0.2f, 1, 1, 20, -22, 0.35f, 250, 4, 0, 0.25f, -24, 0.3f, 8000, 0, -100, 0},
                 kVocalPresets[100].name);
    expectValues(kVocalPresets[200].values,
                 {0, 0, -1.2f, -0.6f, 1.2f, 1.2f, 0, 0, 1, 0, 0, 24, 1, 4, 1, 60, 3.25f, 1, 3, 1.95f, 1, 0,
                  0.048f, 0, 1.1f, 0.15f, 1, 1.2f, 25, -25, 0.35f, 250, 4, 0, 0.25f, -28, 0.3f, 5000, 0, -100, 0},
                 kVocalPresets[200].name);
    expectValues(kFxPresets[0].values,
                 {4, 3, 60, 5, 1, 3, 2, 1, 1, 1, -2.25f, 4.5f, 1.5f, 4, 0, 0, 1, 0.18f, 1, 1.1f, 25, -23,
                  0.35f, 400, 6500, 4, 0, 0.22f, -26, 0.3f, 400, 4500, 0, -100, 1, 0, 0},
                 kFxPresets[0].name);
    expectValues(kFxPresets[200].values,
                 {4, 3, 60, 5, 1, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0.06f, 0, 1, 0.2f, 1, 1.75f, 87, -22, 0.35f,
                  180, 0, 4, 0, 0.2f, -100, 0.3f, 0, 5000, 0, -100, 1, 0, 0},
                 kFxPresets[200].name);
    EXPECT_STREQ(kVocalPresets[200].name, "FET into Opto - Light");
    EXPECT_STREQ(kFxPresets[200].name, "Vintage Plate - Short");

    EXPECT_STREQ(kVocalPresets[0].description,
                 "Aggressive modern trap lead: tight low end, forward 3-4 kHz, 8:1 fast peak control, "
                 "short plate, 1/4 echo. Clean: the recipe as designed.");
    // The first FX description is checked only at its two ends: a fixed opening, and a closing
    // sentence that names the Light variant.
    const std::string fx = kFxPresets[0].description;
    EXPECT_EQ(fx.rfind("Classic 5-7 kHz", 0), 0u) << fx;
    const std::string ending = "Light: about half the de-essing and mud stripping.";
    // Guards the substr below, which needs the text to be at least as long as the ending.
    ASSERT_GE(fx.size(), ending.size());
    EXPECT_EQ(fx.substr(fx.size() - ending.size()), ending);
}

// One or two sentences: a full stop ends the text and at most one more ends a sentence
// inside it (decimal points such as "3.5 kHz" are not followed by a space).
int sentenceCount(const std::string& text)
{
    // "Cuts 3.5 kHz. Light." counts 2, since the dot in 3.5 is followed by a digit, not a space or
    // the end.
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '.' && (i + 1 == text.size() || text[i + 1] == ' '))
            ++count;
    return count;
}

// Each row must differ from every other in label, description and value list, and its description
// must end with a full stop and hold one or two sentences.
template <typename Row, std::size_t N>
void expectUniqueDescribedRows(const std::array<Row, N>& rows)
{
    std::set<std::string> names, descriptions;
    std::set<std::vector<float>> values;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Families such as Drill occur in two categories; the label tells them apart.
        EXPECT_TRUE(names.insert(std::to_string(row.category) + ": " + row.name).second) << "label used twice";
        const std::string description = row.description;
        EXPECT_TRUE(descriptions.insert(description).second) << "description used twice";
        ASSERT_FALSE(description.empty());
        EXPECT_EQ(description.back(), '.');
        const int sentences = sentenceCount(description);
        EXPECT_GE(sentences, 1);
        EXPECT_LE(sentences, 2) << description;
        // Values are copied into a vector so std::set compares whole rows lexicographically; two
        // rows with identical numbers under different names fail here.
        EXPECT_TRUE(values.insert(std::vector<float>(std::begin(row.values), std::end(row.values))).second)
            << "values used twice";
    }
}

TEST(PresetTables, EveryRowIsItsOwn)
{
    expectUniqueDescribedRows(kVocalPresets);
    expectUniqueDescribedRows(kFxPresets);
}

// A value range preset application takes for one slot: low and high are inclusive, whole demands
// an integer, and off is one more accepted value outside the range.
struct Accepted {
    float low, high;
    bool whole = false;
    float off = NAN; // a value outside the range that means "off" or "keep"
};

// NaN never passes; a NaN off leaves no extra value, since equality with NaN is never true anyway.
// An exact off match passes before the range check, so -100 passes where low is -60.
bool accepts(const Accepted& a, float value)
{
    if (std::isnan(value))
        return false;
    if (!std::isnan(a.off) && value == a.off)
        return true;
    if (a.whole && value != std::round(value))
        return false;
    return value >= a.low && value <= a.high;
}

// What preset application does with each value: tone steps clamp the band gains to
// +-12 dB, the low-cut factor's result is clamped to 30-600 Hz, sends of -99 dB or
// below are off, and the compressor, saturation and space values are taken as
// they stand, so they must be values the chain's units run with.
TEST(PresetTables, ValuesWithinWhatApplicationAccepts)
{
    // One entry per value slot in table order; {0, 2, true} accepts only 0, 1 and 2, and {1000,
    // 8000, false, 0} also accepts 0.
    const Accepted vocal[VocalPreset::kValueCount] = {
        {-12, 12}, {-12, 12}, {-12, 12}, {-12, 12}, {-12, 12}, {-12, 12},
        {1000, 8000, false, 0}, {5000, 20000, false, 0}, {0.5f, 4}, {6, 48, true, 0},
        {2000, 20000, false, 0}, {6, 48, true, 0}, {0, 3},
        {1, 20}, {0.1f, 100}, {10, 2000}, {0, 24}, {0, 1}, {1, 20}, {0, 24}, {0, 3}, {-12, 6},
        {0, 1}, {0, 2, true}, {0.2f, 6}, {0, 1},
        {0.3f, 2}, {0.1f, 8}, {0, 200}, {-60, 0, false, -100}, {0, 1}, {20, 1000},
        {1, 8, true}, {0, 2000}, {0, 0.95f}, {-60, 0, false, -100}, {0, 1}, {1000, 20000},
        {0, 12}, {-60, 0, false, -100}, {-12, 12},
    };
    // The last FX slot, {0, 0}, accepts only 0.
    const Accepted fx[FxPreset::kValueCount] = {
        {1, 20}, {0.1f, 100}, {10, 2000}, {0, 24}, {0, 1}, {1, 20}, {0, 24},
        {0, 3}, {0, 3}, {0, 3}, {-12, 6}, {0, 14}, {0, 10}, {0, 12},
        {0, 1}, {0, 2, true}, {0.2f, 6}, {0, 1},
        {0.3f, 2}, {0.1f, 8}, {0, 200}, {-60, 0, false, -100}, {0, 1}, {20, 1000}, {1000, 20000, false, 0},
        {1, 8, true}, {0, 2000}, {0, 0.95f}, {-60, 0, false, -100}, {0, 1}, {20, 2000, false, 0},
        {1000, 20000}, {0, 12}, {-60, 0, false, -100}, {0.1f, 2}, {-12, 12}, {0, 0},
    };
    // Every value of every row is checked, and a failure names the row, the slot and the value.
    for (const VocalPreset& row : kVocalPresets)
        for (int k = 0; k < VocalPreset::kValueCount; ++k)
            EXPECT_TRUE(accepts(vocal[k], row.values[k])) << row.name << " value " << k << " = " << row.values[k];
    for (const FxPreset& row : kFxPresets)
        for (int k = 0; k < FxPreset::kValueCount; ++k)
            EXPECT_TRUE(accepts(fx[k], row.values[k])) << row.name << " value " << k << " = " << row.values[k];
}

// A variant means the same change for every family of its category.
TEST(PresetTables, VariantsChangeTheSameWayInEveryFamily)
{
    // Vocal rows run 4 per family: Male from 0 gives Clean and Thick at offsets 0 and 1, and
    // Industry from 200 gives Light, Medium and Wet at offsets 0, 1 and 3.
    for (std::size_t family = 0; family < 25; ++family) {
        const VocalPreset& clean = kVocalPresets[family * 4];
        const VocalPreset& thick = kVocalPresets[family * 4 + 1];
        // Thick must raise the body gain above Clean, Light must not compress more than Medium,
        // and Wet must carry more reverb than Medium.
        EXPECT_GT(thick.values[VocalPreset::kBodyGain], clean.values[VocalPreset::kBodyGain]) << thick.name;
        const VocalPreset& medium = kVocalPresets[200 + family * 4 + 1];
        const VocalPreset& light = kVocalPresets[200 + family * 4];
        const VocalPreset& wet = kVocalPresets[200 + family * 4 + 3];
        EXPECT_LE(light.values[VocalPreset::kComp1ReductionDb], medium.values[VocalPreset::kComp1ReductionDb]);
        EXPECT_GT(wet.values[VocalPreset::kReverbLevelDb], medium.values[VocalPreset::kReverbLevelDb]) << wet.name;
    }
    // FX rows run 5 per family: MOLK from 0 (Light, Firm), Lead from 50 (Dry), Space from 200
    // (Short, Medium).
    for (std::size_t family = 0; family < 10; ++family) {
        const FxPreset& light = kFxPresets[family * 5];
        const FxPreset& firm = kFxPresets[family * 5 + 1];
        // Firm must be exactly twice Light's sibilance bank value, compared as floats; Dry turns
        // both sends off at -100, and Short decays faster than Medium.
        EXPECT_EQ(light.values[FxPreset::kSibilanceBankDb] * 2, firm.values[FxPreset::kSibilanceBankDb]) << light.name;
        const FxPreset& dry = kFxPresets[50 + family * 5];
        EXPECT_EQ(dry.values[FxPreset::kReverbLevelDb], -100.0f) << dry.name;
        EXPECT_EQ(dry.values[FxPreset::kEchoLevelDb], -100.0f) << dry.name;
        const FxPreset& shortSpace = kFxPresets[200 + family * 5];
        const FxPreset& mediumSpace = kFxPresets[200 + family * 5 + 1];
        EXPECT_LT(shortSpace.values[FxPreset::kReverbDecayS], mediumSpace.values[FxPreset::kReverbDecayS]);
    }
}

// Every byte a table hands out (names, descriptions, categories, values and the
// labels) held to recorded fingerprints: the rows are composed at compile time from
// bases, families and variants, and a change to any of them that moves a stored
// preset is to be meant, and recorded here with its reason.
std::uint64_t fingerprint(const auto& rows, const char* (*label)(int) noexcept)
{
    // A 64-bit hash fed byte by byte, each byte XORed in before the state is multiplied, so the
    // order of rows and fields matters and moving a row changes the result.
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto bytes = [&h](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 0x100000001B3ull;
        }
    };
    for (const auto& row : rows) {
        // Strings go in with their terminator so the boundary between them counts: "ab" then "c"
        // and "a" then "bc" hash differently.
        bytes(row.name, std::strlen(row.name) + 1);
        bytes(row.description, std::strlen(row.description) + 1);
        bytes(&row.category, sizeof row.category);
        // Category and values go in as raw bytes, so any change in a float's bits, including the
        // sign of a zero, moves the hash.
        bytes(row.values, sizeof row.values);
    }
    // Labels for values 0 to N inclusive: "None" and every preset label.
    for (int value = 0; value <= static_cast<int>(rows.size()); ++value)
        bytes(label(value), std::strlen(label(value)) + 1);
    return h;
}

TEST(PresetTables, TablesKeepTheirRecordedFingerprints)
{
    // A mismatch means some name, description, category, value or label changed; a change that is
    // meant gets its new value recorded here.
    EXPECT_EQ(fingerprint(kVocalPresets, sk::vocalPresetLabel), 0xF9C92D5301BA4688ull);
    EXPECT_EQ(fingerprint(kFxPresets, sk::fxPresetLabel), 0xA110DAE3AF0D7B2Aull);
}

} // namespace

} // namespace ORVA_TEST_FILE
