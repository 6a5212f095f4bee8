/*
 * Builds the vocal and FX preset tables entirely at compile time. Each row starts from its
 * category's base recipe, takes the fields one family sets, passes through one variant function,
 * and is rounded to a 0.001 grid. A recipe is a struct of NaN-defaulted slots laid out exactly
 * like a row's value array, so std::bit_cast turns it into values and left-out fields can be
 * detected. compose walks categories, then families, then variants, and writes each row's name,
 * description, host label, category index and values into a Book. The exported preset arrays point
 * into those books, and the two label functions map a host value to a row's label, with 0 meaning
 * none.
 */
#include "engine/params/PresetTables.h"

#include <bit>
#include <cstddef>
#include <limits>

namespace sk {

// Each table is composed from families and variants: a family is one designed recipe
// (what its name promises), stated as the fields where it leaves its category's base;
// a variant is one fixed set of changes that means the same thing for every family of
// its category. Row names and descriptions are composed the same way, so every row
// explains itself.
namespace {

using VocalValues = std::array<double, VocalPreset::kValueCount>;
using FxValues = std::array<double, FxPreset::kValueCount>;

// One designed recipe of a category. compose copies its name, text and changes into every row made
// from it, so each family yields as many consecutive rows as its category has variants.
template <typename Recipe>
struct Family {
    // Becomes the first part of each row name, followed by " - " and the variant name; the joined
    // name must fit in 47 characters, or the compile-time build fails.
    const char* name;
    // Is joined to the variant's sentence by a single space; the whole description must fit in 399
    // characters.
    const char* text; // one sentence
    // Slots left out stay NaN and take the base's value during compose. A family written with
    // empty braces, such as "FET into Opto", is its base unchanged before the variant runs.
    Recipe changes;   // only the fields where it leaves the base
};

// One change that every family of a category receives in turn. Its position in the variant array
// fixes its place inside each family's block of rows.
template <typename Values>
struct Variant {
    // Second part of every row name, after the family name and " - ".
    const char* name;
    // Appended after the family's sentence, so it describes only what the variant adds.
    const char* text; // one sentence
    // Runs on a row's merged values before grid rounding, so it sees the family's final numbers
    // and may leave products such as 1.265 that the later rounding keeps.
    void (*apply)(Values&);
};

// Gives low below the range, high above it, and the value itself otherwise: clampTo(0.75, 0.0,
// 0.7) gives 0.7. The helpers below use it to keep each result within the bounds they are given.
constexpr double clampTo(double value, double low, double high)
{
    return value < low ? low : (value > high ? high : value);
}

// Recipes are kept on a 0.001 grid so that composed values print as designed.
constexpr double onGrid(double value)
{
    // Works in thousandths: 1.2346 becomes 1234.6 steps before rounding.
    const double scaled = value * 1000.0;
    // Adding or subtracting 0.5 and then truncating toward zero rounds half away from zero: 1234.6
    // + 0.5 truncates to 1235, and -1234.6 - 0.5 truncates to -1235.
    const auto steps = static_cast<long long>(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
    // Back to units: 1235 steps gives 1.235. A value already on the grid, such as -22 or 0.35,
    // comes back unchanged up to its nearest double.
    return static_cast<double>(steps) / 1000.0;
}

// Preset application reads a send level of -99 dB or below as off.
constexpr bool sendIsOn(double levelDb) { return levelDb > -99.0; }

// A send that is on rises by byDb and stays within -60..0 dB; a send that is off (at -99 dB or
// below) is switched on at levelWhenOffDb instead. For example, -22 raised by 6 gives -16, while
// -100 with levelWhenOffDb -20 gives -20. Passing -100 as levelWhenOffDb leaves an off send off.
constexpr void raiseSend(double& levelDb, double byDb, double levelWhenOffDb)
{
    // An on send below -60 dB jumps to at least -60: -80 raised by 6 gives -74, which clamps to
    // -60.
    levelDb = sendIsOn(levelDb) ? clampTo(levelDb + byDb, -60.0, 0.0) : levelWhenOffDb;
}

// Moves only a send that is on, lowering it by byDb within the same -60..0 clamp: -22 lowered by 3
// gives -25, and -100 stays -100.
constexpr void lowerSend(double& levelDb, double byDb)
{
    // The guard is needed because clamping an off send such as -103 would give -60 and switch it
    // on.
    if (sendIsOn(levelDb))
        levelDb = clampTo(levelDb - byDb, -60.0, 0.0);
}

// Multiplies first and clamps after, so a zero stays zero and a negative value keeps its sign: a
// de-esser offset of -3 scaled by 2 gives -6. The bounds apply to the product, so a ratio of 20
// scaled by 1.5 gives 30, which clamps to 20.
constexpr void scale(double& value, double factor, double low, double high)
{
    value = clampTo(value * factor, low, high);
}

// Adds first and clamps after; a negative amount lowers the value, so add(x, -0.1, 0, 1) takes
// damping 0.35 to 0.25 and 0.05 to 0.
constexpr void add(double& value, double amount, double low, double high)
{
    value = clampTo(value + amount, low, high);
}

// The identity variant: rows built with it hold the family's merged values, changed only by grid
// rounding.
template <typename Values>
constexpr void asDesigned(Values&)
{
}

// ---------------------------------------------------------------------------------
// Recipes: the values of a row in named groups, each group's fields in the order of
// the row's values, so that a recipe is the row itself.
// ---------------------------------------------------------------------------------

// One value of a recipe. A field that a family's changes leave out stays unset (NaN)
// and takes the base's value.
struct Slot {
    // NaN marks a field a recipe left out; a designated initializer that omits a field gets this
    // default.
    double value = std::numeric_limits<double>::quiet_NaN();
    // Constexpr so that recipes can be built in constant expressions, which the tables require
    // since they are composed at compile time.
    constexpr Slot() = default;
    // This implicit conversion lets designated initializers write plain numbers such as .low = -1,
    // with integer literals first converted to double.
    constexpr Slot(double v) : value(v) {}
};

// NaN is the only double that compares unequal to itself, so this is false exactly for slots a
// recipe left out.
constexpr bool isSet(double value) { return value == value; }

// Four saturator fields shared by vocal and FX recipes. Their order must match the value indices
// that follow kSatAir, because the offset checks below fix only where the group starts.
struct Colour {
    Slot air, type, drive, mix;
};

// Each nested group is a run of slots in the same order as the row's value indices, so the
// struct's bytes are the row itself: tone first, then dynamics, colour, reverb, and echo together
// with output.
struct VocalRecipe {
    struct Tone {
        // These six band gains are moved only within -12..12 dB by addTone and scaleTone.
        // scaleTone assumes they occupy every index from kLowGain to kAirGain.
        Slot low, body, mud, box, presence, air; // dB steps
        // bright scales presenceHz only when it is above 0, so the 0 marker survives; airy instead
        // writes a fixed 14000 into airHz.
        Slot presenceHz, airHz;                  // 0 keeps the fitted frequency
        // airy scales highCutHz only when it is above 0, so a 0 stays 0. Variants scale
        // lowCutFactor within 0.5..4; for example, the male base's 1.15 times 1.1 gives 1.265.
        Slot lowCutFactor, lowCutSlope, highCutHz, highCutSlope, dynamicsFactor;
    } tone;
    struct Dynamics {
        // Variants keep reductions within 0..24 dB, attacks within 0.1..100 ms and ratios within
        // the bounds each one passes.
        Slot comp1Ratio, comp1AttackMs, comp1ReleaseMs, comp1ReductionDb, comp1Mix;
        // Variants move deEssOffsetDb within -12..6 dB; a more negative offset is what the variant
        // texts call firmer de-essing.
        Slot comp2Ratio, comp2ReductionDb, riderFactor, deEssOffsetDb;
    } dynamics;
    Colour colour;
    struct Reverb {
        // levelDb is a send: -100 reads as off through sendIsOn, and the raise and lower helpers
        // respect that.
        Slot size, decayS, preDelayMs, levelDb, damping, highPassHz;
    } reverb;
    struct EchoAndOutput {
        // Besides the echo, this group holds shortDelayDb and outputTrimDb. Every vocal base sets
        // shortDelayDb to -100, which reads as off, and only industryLight moves it, through
        // lowerSend.
        Slot timing, timeMs, feedback, levelDb, crossFeed, lowPassHz, ducking, shortDelayDb, outputTrimDb;
    } echo;
};

// Uses the same scheme as VocalRecipe with six groups; here the reverb and the echo each carry
// their own high-pass and low-pass fields.
struct FxRecipe {
    struct Dynamics {
        Slot comp1Ratio, comp1AttackMs, comp1ReleaseMs, comp1ReductionDb, comp1Mix;
        // expanderFactor and plosiveFactor are changed only by MOLK variants, and only within
        // 0..3.
        Slot comp2Ratio, comp2ReductionDb, riderFactor, expanderFactor, plosiveFactor;
    } dynamics;
    struct Fixes {
        // scaleFix multiplies all four fields together; the three banks have a floor of 0 dB, and
        // the de-esser offset stays within -12..6.
        Slot deEssOffsetDb, sibilanceBankDb, highBankDb, lowMidBankDb;
    } fixes;
    Colour colour;
    struct Reverb {
        Slot size, decayS, preDelayMs, levelDb, damping, highPassHz, lowPassHz;
    } reverb;
    struct Echo {
        Slot timing, timeMs, feedback, levelDb, crossFeed, highPassHz, lowPassHz, ducking;
    } echo;
    struct Output {
        // shortDelayAmount is overwritten with 1 by widen. Every FX base sets spare to 0, so
        // compose never finds it unset, and no variant touches it.
        Slot shortDelayDb, shortDelayAmount, outputTrimDb, spare;
    } output;
};

// Each Slot must be exactly one double with no padding, so a recipe holds as many slots as a row
// holds values; a recipe field added without a matching value fails here.
static_assert(sizeof(VocalRecipe) == sizeof(VocalValues));
static_assert(sizeof(FxRecipe) == sizeof(FxValues));
// Each group must begin at the index of its first value. These checks catch a group that moves or
// changes size, but not two fields swapped inside a group.
static_assert(offsetof(VocalRecipe, dynamics) == VocalPreset::kComp1Ratio * sizeof(double));
static_assert(offsetof(VocalRecipe, colour) == VocalPreset::kSatAir * sizeof(double));
static_assert(offsetof(VocalRecipe, reverb) == VocalPreset::kReverbSize * sizeof(double));
static_assert(offsetof(VocalRecipe, echo) == VocalPreset::kEchoTiming * sizeof(double));
// The FX groups are checked the same way; dynamics needs no check because it starts at offset 0.
static_assert(offsetof(FxRecipe, fixes) == FxPreset::kDeEssOffsetDb * sizeof(double));
static_assert(offsetof(FxRecipe, colour) == FxPreset::kSatAir * sizeof(double));
static_assert(offsetof(FxRecipe, reverb) == FxPreset::kReverbSize * sizeof(double));
static_assert(offsetof(FxRecipe, echo) == FxPreset::kEchoTiming * sizeof(double));
static_assert(offsetof(FxRecipe, output) == FxPreset::kShortDelayDb * sizeof(double));

// std::bit_cast copies the recipe's slots into the value array inside a constant expression, which
// is why a Slot may hold nothing but its double.
constexpr VocalValues valuesOf(const VocalRecipe& recipe) { return std::bit_cast<VocalValues>(recipe); }
// Same conversion for FX recipes; unset slots come through as NaN values, which compose detects
// with isSet.
constexpr FxValues valuesOf(const FxRecipe& recipe) { return std::bit_cast<FxValues>(recipe); }

// A family's changes name only the fields they change: the others are left out on
// purpose, to take the base's value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// ---------------------------------------------------------------------------------
// Vocal presets
// ---------------------------------------------------------------------------------

using V = VocalPreset;

// Adds db to one tone band and clamps to -12..12 dB, so a band at 11.5 plus 1.5 stops at 12.
constexpr void addTone(VocalValues& v, int band, double db) { add(v[band], db, -12.0, 12.0); }

// Multiplies every band gain by one factor, so cuts stay cuts and boosts stay boosts while their
// depth changes.
constexpr void scaleTone(VocalValues& v, double factor)
{
    // Walks every index from kLowGain to kAirGain inclusive, so those two constants must bound the
    // six band gains with nothing else between them.
    for (int band = V::kLowGain; band <= V::kAirGain; ++band)
        scale(v[band], factor, -12.0, 12.0);
}

// Male variants.
constexpr void thick(VocalValues& v)
{
    // On the male base: low 0.5 becomes 1.5, body 1 becomes 2.5, and air 2 becomes 1.
    addTone(v, V::kLowGain, 1.0);
    addTone(v, V::kBodyGain, 1.5);
    addTone(v, V::kAirGain, -1.0);
    // Drive 1.2 times 1.15 gives 1.38; Rage's 2.2 gives 2.53, well under the 6 cap.
    scale(v[V::kSatDrive], 1.15, 0.2, 6.0);
    // Mix 0.25 becomes 0.35; the cap of 1 leaves room for every male family.
    add(v[V::kSatMix], 0.1, 0.0, 1.0);
    // The second compressor's reduction goes from 3 to 4 dB on the base.
    add(v[V::kComp2ReductionDb], 1.0, 0.0, 24.0);
}

constexpr void crisp(VocalValues& v)
{
    addTone(v, V::kLowGain, -1.0);
    addTone(v, V::kMudGain, -0.5);
    addTone(v, V::kPresenceGain, 1.5);
    addTone(v, V::kAirGain, 1.5);
    // The base's 1.15 becomes 1.265, which the grid keeps; Ad-Libs' 1.8 becomes 1.98.
    scale(v[V::kLowCutFactor], 1.1, 0.5, 4.0);
    // The de-esser offset -1 becomes -2; Doubles' -3 becomes -4.
    add(v[V::kDeEssOffsetDb], -1.0, -12.0, 6.0);
    // An attack of 5 ms becomes 3.5; Hard Street's 1 ms becomes 0.7; nothing goes below 0.1.
    scale(v[V::kComp1AttackMs], 0.7, 0.1, 100.0);
}

constexpr void spacey(VocalValues& v)
{
    // A reverb at -22 rises to -16; a family whose reverb is off would start at -20.
    raiseSend(v[V::kReverbLevelDb], 6.0, -20.0);
    // A decay of 1 s becomes 1.6; Cloud Rap's 3 s becomes 4.8, under the 8 s cap.
    scale(v[V::kReverbDecayS], 1.6, 0.1, 8.0);
    // Size 1 becomes 1.2; Cloud Rap's 1.6 gives 1.92, and anything past 2 stops there.
    scale(v[V::kReverbSize], 1.2, 0.3, 2.0);
    // Pre-delay 20 ms becomes 35, capped at 200.
    add(v[V::kReverbPreDelayMs], 15.0, 0.0, 200.0);
    // The echo goes from -22 to -16 on the base; Hard Street's -100 is off, so it is switched on
    // at -22.
    raiseSend(v[V::kEchoLevelDb], 6.0, -22.0);
    // Feedback 0.25 becomes 0.35; Cloud Rap's 0.4 becomes 0.5; the cap of 0.7 applies after
    // adding.
    add(v[V::kEchoFeedback], 0.1, 0.0, 0.7);
    // The clamp acts as a floor: ducking 0 becomes 3, Cloud Rap's 3 stays 3, and nothing exceeds
    // 12.
    v[V::kDucking] = clampTo(v[V::kDucking], 3.0, 12.0);
}

// This order fixes each male family's four rows as Clean, Thick, Crisp, Spacey, so "Drill - Crisp"
// is male row (2 * 4) + 2 = 10.
constexpr std::array<Variant<VocalValues>, 4> kMaleVariants = {{
    {"Clean", "Clean: the recipe as designed.", asDesigned<VocalValues>},
    {"Thick", "Thick: more chest and body, a little less air, extra saturation and more glue from the second compressor.", thick},
    {"Crisp", "Crisp: a higher low cut, more presence and air, firmer de-essing and a faster attack.", crisp},
    {"Spacey", "Spacey: a louder, longer and larger reverb and more echo, switched on where the recipe has none and ducked under the voice.", spacey},
}};

// Female variants.
constexpr void silky(VocalValues& v)
{
    // Box -1.5 on the female base becomes -2.
    addTone(v, V::kBoxGain, -0.5);
    addTone(v, V::kPresenceGain, -1.0);
    addTone(v, V::kAirGain, 0.5);
    // The de-esser offset -1.5 becomes -3; Breathy Whisper's -3.5 becomes -5.
    add(v[V::kDeEssOffsetDb], -1.5, -12.0, 6.0);
    // Attack 4 ms becomes 6; Boom Bap's 12 becomes 18.
    scale(v[V::kComp1AttackMs], 1.5, 0.1, 100.0);
    // Ratio 6 becomes 4.5, Boom Bap's 4 becomes 3, and Sultry Intimate's 3 would give 2.25; the
    // floor is 1.5.
    scale(v[V::kComp1Ratio], 0.75, 1.5, 20.0);
    // Overwrites the saturator type whatever the family chose.
    v[V::kSatType] = 1.0;
    // Mix 0.2 becomes 0.25.
    add(v[V::kSatMix], 0.05, 0.0, 1.0);
}

constexpr void bright(VocalValues& v)
{
    // Presence 2.5 on the female base becomes 4.
    addTone(v, V::kPresenceGain, 1.5);
    // Air 2.5 becomes 4.5; the Pop Rap family's 4 becomes 6.
    addTone(v, V::kAirGain, 2.0);
    // Without the guard, scaling a 0 would clamp up to 1000 Hz and replace the marker; with it,
    // 3500 becomes 4025 and 4000 becomes 4600.
    if (v[V::kPresenceHz] > 0.0)
        scale(v[V::kPresenceHz], 1.15, 1000.0, 8000.0);
    // A low-cut factor of 1 becomes 1.1; Ad-Libs' 1.8 becomes 1.98.
    scale(v[V::kLowCutFactor], 1.1, 0.5, 4.0);
    add(v[V::kDeEssOffsetDb], -1.0, -12.0, 6.0);
}

constexpr void airy(VocalValues& v)
{
    // Mud -2 on the female base becomes -3.
    addTone(v, V::kMudGain, -1.0);
    // Air 2.5 becomes 5.5; Breathy Whisper's 4 becomes 7.
    addTone(v, V::kAirGain, 3.0);
    // Overwrites any family frequency, so a 12000 air shelf moves up to 14000 as well.
    v[V::kAirHz] = 14000.0;
    // The guard keeps a 0 from clamping up to 2000 Hz. Cloud Dreamy's 15000 becomes 18750, and
    // Lo-Fi's 9000 becomes 11250.
    if (v[V::kHighCutHz] > 0.0)
        scale(v[V::kHighCutHz], 1.25, 2000.0, 20000.0);
    // The female base's -24 becomes -21; a family with its reverb off would start at -22.
    raiseSend(v[V::kReverbLevelDb], 3.0, -22.0);
    // Decay 1 s becomes 1.25; Cloud Dreamy's 3.2 becomes 4.
    scale(v[V::kReverbDecayS], 1.25, 0.1, 8.0);
    // Pre-delay 20 ms becomes 30.
    add(v[V::kReverbPreDelayMs], 10.0, 0.0, 200.0);
}

// The female rows run Clean, Silky, Bright, Airy within each family, starting at row 100, after
// the male block.
constexpr std::array<Variant<VocalValues>, 4> kFemaleVariants = {{
    {"Clean", "Clean: the recipe as designed.", asDesigned<VocalValues>},
    {"Silky", "Silky: softer presence, a slower attack at a gentler ratio, tape colour and extra de-essing.", silky},
    {"Bright", "Bright: more presence and a stronger air shelf, with firmer de-essing to keep it sweet.", bright},
    {"Airy", "Airy: an open 14 kHz air lift, less low-mid weight and a little more space behind the voice.", airy},
}};

// Industry variants: intensity of the whole recipe.
constexpr void industryLight(VocalValues& v)
{
    // Presence 2 on the industry base becomes 1.2; Telephone's low -6 becomes -3.6.
    scaleTone(v, 0.6);
    // A reduction of 6.5 dB becomes 3.25; NY Parallel Punch's 12 becomes 6.
    scale(v[V::kComp1ReductionDb], 0.5, 0.0, 24.0);
    // A reduction of 3.9 dB becomes 1.95.
    scale(v[V::kComp2ReductionDb], 0.5, 0.0, 24.0);
    // Saturator air 0.08 becomes 0.048, which the grid rounds to 0.048.
    scale(v[V::kSatAir], 0.6, 0.0, 1.0);
    // Mix 0.25 becomes 0.15; Megaphone's 0.6 becomes 0.36.
    scale(v[V::kSatMix], 0.6, 0.0, 1.0);
    // The base reverb's -22 becomes -25, and Classic Plate's -17 becomes -20; Telephone's -100
    // stays off.
    lowerSend(v[V::kReverbLevelDb], 3.0);
    // The base echo's -25 becomes -28; families whose echo is -100 keep it off.
    lowerSend(v[V::kEchoLevelDb], 3.0);
    // Every industry family leaves shortDelayDb at the base's -100, so this line changes nothing
    // for them and only matters if a family turns the short delay on.
    lowerSend(v[V::kShortDelayDb], 3.0);
}

constexpr void industryHeavy(VocalValues& v)
{
    // Presence 2 becomes 2.8, Telephone's box 4 becomes 5.6, and its low -6 becomes -8.4; the ±12
    // clamp bites only past ±8.57 before scaling.
    scaleTone(v, 1.4);
    // A reduction of 6.5 dB becomes 9.75; NY Parallel Punch's 12 becomes 18.
    scale(v[V::kComp1ReductionDb], 1.5, 0.0, 24.0);
    // A reduction of 3.9 dB becomes 5.85; Full Chain Max's 6 becomes 9.
    scale(v[V::kComp2ReductionDb], 1.5, 0.0, 24.0);
    // The base's 1 becomes 1.2; Full Chain Max's 1.3 becomes 1.56.
    scale(v[V::kDynamicsFactor], 1.2, 0.0, 3.0);
    // Drive 1.1 becomes 1.32; Megaphone's 3 becomes 3.6.
    scale(v[V::kSatDrive], 1.2, 0.2, 6.0);
    // Mix 0.25 becomes 0.35; Megaphone's 0.6 becomes 0.84.
    scale(v[V::kSatMix], 1.4, 0.0, 1.0);
}

constexpr void industryWet(VocalValues& v)
{
    // The base reverb's -22 becomes -16; Telephone's off reverb starts at -20.
    raiseSend(v[V::kReverbLevelDb], 6.0, -20.0);
    // Decay 1.2 s becomes 1.68; Slowed Reverb's 4.5 becomes 6.3.
    scale(v[V::kReverbDecayS], 1.4, 0.1, 8.0);
    add(v[V::kReverbPreDelayMs], 10.0, 0.0, 200.0);
    // The base echo's -25 becomes -19; an off echo, as in Classic Plate, starts at -22.
    raiseSend(v[V::kEchoLevelDb], 6.0, -22.0);
    // Ducking is raised to at least 4, so Echo Throw's 6 stays 6.
    v[V::kDucking] = clampTo(v[V::kDucking], 4.0, 12.0);
}

// Medium, the identity, is second here, so each industry family's designed sound is its second
// row: "FET into Opto - Medium" is row (2 * 25 + 0) * 4 + 1 = 201, shown as host value 202.
constexpr std::array<Variant<VocalValues>, 4> kIndustryVariants = {{
    {"Light", "Light: the tone moves at 60 %, half the compression, a little less colour and 3 dB less space.", industryLight},
    {"Medium", "Medium: the recipe as designed.", asDesigned<VocalValues>},
    {"Heavy", "Heavy: the tone moves at 140 %, half again as much compression and more saturation.", industryHeavy},
    {"Wet", "Wet: the recipe with a louder, longer reverb and echo, switched on where it has none and ducked under the voice.", industryWet},
}};

// What every male family starts from: each field the value most of them share.
constexpr VocalRecipe kMaleBase = {
    .tone = {.low = 0.5, .body = 1, .mud = -2, .box = -1, .presence = 2, .air = 2, .presenceHz = 0, .airHz = 0,
             .lowCutFactor = 1.15, .lowCutSlope = 0, .highCutHz = 0, .highCutSlope = 24, .dynamicsFactor = 1},
    .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 5, .comp1ReleaseMs = 60, .comp1ReductionDb = 7, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .deEssOffsetDb = -1},
    .colour = {.air = 0.15, .type = 0, .drive = 1.2, .mix = 0.25},
    .reverb = {.size = 1, .decayS = 1, .preDelayMs = 20, .levelDb = -22, .damping = 0.35, .highPassHz = 250},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.25, .levelDb = -22, .crossFeed = 0.3, .lowPassHz = 8000,
             .ducking = 0, .shortDelayDb = -100, .outputTrimDb = 0}};

// The male families, each as the fields where it leaves that base.
constexpr std::array<Family<VocalRecipe>, 25> kMaleFamilies = {{
    {"Trap Lead",
     "Aggressive modern trap lead: tight low end, forward 3-4 kHz, 8:1 fast peak control, short plate, 1/4 echo.",
     {.tone = {.low = -1, .body = 0.5, .mud = -2.5, .box = -1.5, .presence = 2.5, .air = 3},
      .echo = {.levelDb = -24}}},
    {"Melodic Trap",
     "Melodic trap lead for sung-rapped lines: smooth low mids, open 12 kHz air, 6:1 compression, a wider plate and a dotted-eighth echo.",
     {.tone = {.low = -1, .body = 0.5, .air = 3.5, .airHz = 12000},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 8, .comp1ReductionDb = 6, .deEssOffsetDb = -1.5},
      .reverb = {.size = 1.2, .decayS = 1.6, .levelDb = -20},
      .echo = {.timing = 3, .feedback = 0.3}}},
    {"Drill",
     "Dark, gliding drill lead: weighty lows, a 2.5 kHz bite with the box scooped out, hard 8:1 peak control, a small room and a 1/8 echo.",
     {.tone = {.box = -2, .presence = 1.5, .air = 1.5, .presenceHz = 2500},
      .dynamics = {.comp1AttackMs = 3, .comp1ReductionDb = 8},
      .colour = {.drive = 1.4, .mix = 0.3},
      .reverb = {.size = 0.7, .decayS = 0.7, .levelDb = -26},
      .echo = {.timing = 2, .feedback = 0.2, .levelDb = -26}}},
    {"Boom Bap",
     "Classic boom-bap vocal: solid chest, mid-forward tone, slow 4:1 leveling, warm tape saturation and a short room.",
     {.tone = {.low = 0, .mud = -1.5, .box = -0.5, .air = 1.5, .presenceHz = 3000, .lowCutFactor = 1},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 10, .comp1ReleaseMs = 120, .comp1ReductionDb = 5},
      .colour = {.type = 1, .drive = 1.4, .mix = 0.3},
      .reverb = {.size = 0.6, .decayS = 0.8, .preDelayMs = 10, .levelDb = -24},
      .echo = {.levelDb = -28}}},
    {"West Coast",
     "Laid-back West Coast vocal: round lows, smooth 3 kHz presence, 5:1 compression, warm tube colour and a half-note echo.",
     {.tone = {.mud = -1.5, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 5, .comp1AttackMs = 8, .comp1ReleaseMs = 80, .comp1ReductionDb = 6},
      .colour = {.drive = 1.3, .mix = 0.3},
      .reverb = {.decayS = 1.2},
      .echo = {.timing = 6, .feedback = 0.3, .levelDb = -24}}},
    {"Southern Bounce",
     "Punchy Southern bounce vocal: big low end, a bright 4 kHz edge, fast 8:1 control, grit saturation and a loud quarter-note echo.",
     {.tone = {.low = 1, .body = 0.5, .box = -1.5, .presence = 3, .air = 2.5, .presenceHz = 4000},
      .dynamics = {.comp1AttackMs = 2, .comp1ReductionDb = 8},
      .colour = {.type = 2, .drive = 1.5, .mix = 0.2},
      .reverb = {.decayS = 0.8, .levelDb = -24},
      .echo = {.feedback = 0.2}}},
    {"Conscious Lyrical",
     "Clear, wordy lyrical vocal: a clean low cut, even mids, forward 3 kHz diction, gentle 4:1 leveling with a steady rider and a light room.",
     {.tone = {.low = -1.5, .body = 0, .presence = 2.5, .presenceHz = 3000, .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 8, .comp1ReleaseMs = 100, .comp1ReductionDb = 5,
                   .comp2ReductionDb = 4, .riderFactor = 1.2},
      .colour = {.mix = 0.15},
      .reverb = {.size = 0.6, .decayS = 0.9, .levelDb = -26},
      .echo = {.levelDb = -30}}},
    {"Emo Rap",
     "Emotional emo-rap vocal: soft lows, an airy 12 kHz top, 6:1 compression, a long dark plate and a dotted-eighth echo.",
     {.tone = {.low = -1, .body = 0, .mud = -2.5, .presence = 1.5, .air = 3.5, .airHz = 12000},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 6, .comp1ReductionDb = 6},
      .colour = {.mix = 0.2},
      .reverb = {.size = 1.4, .decayS = 2.2, .preDelayMs = 30, .levelDb = -18, .damping = 0.5},
      .echo = {.timing = 3, .feedback = 0.35, .levelDb = -20, .lowPassHz = 6000}}},
    {"Cloud Rap",
     "Hazy cloud-rap vocal: thinned lows, a soft top under a 14 kHz high cut, gentle 3:1 compression, a long hall and a slow half-note echo.",
     {.tone = {.low = -2, .body = -0.5, .presence = 1, .lowCutFactor = 1.3, .highCutHz = 14000, .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 4, .comp2Ratio = 2,
                   .comp2ReductionDb = 2},
      .reverb = {.size = 1.6, .decayS = 3, .preDelayMs = 40, .levelDb = -16, .damping = 0.55},
      .echo = {.timing = 6, .feedback = 0.4, .levelDb = -18, .lowPassHz = 5000, .ducking = 3}}},
    {"Hard Street",
     "Raw street vocal: thick low mids, a hard 3.5 kHz bite, fast 10:1 peak control, grit drive and almost no space.",
     {.tone = {.body = 1.5, .mud = -1, .presence = 3, .air = 1, .presenceHz = 3500},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 1, .comp1ReductionDb = 9},
      .colour = {.type = 2, .drive = 1.6, .mix = 0.3},
      .reverb = {.size = 0.5, .decayS = 0.5, .levelDb = -30},
      .echo = {.levelDb = -100}}},
    {"Battle Freestyle",
     "Live battle freestyle vocal: upfront mids, a cutting 2.5 kHz, quick 6:1 control with a busy rider and a small dry room.",
     {.tone = {.low = -0.5, .body = 0.5, .mud = -1.5, .box = 0, .presence = 3, .air = 1, .presenceHz = 2500,
               .lowCutFactor = 1.25},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 2, .riderFactor = 1.3},
      .reverb = {.size = 0.4, .decayS = 0.5, .levelDb = -26},
      .echo = {.levelDb = -100}}},
    {"Old School 90s",
     "Nineties-style rap vocal: boxy warmth left in, a 12 kHz high cut, tape saturation, slow 4:1 compression and a short slap.",
     {.tone = {.mud = -1, .box = 0, .presence = 1.5, .air = 0, .presenceHz = 2500, .highCutHz = 12000,
               .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 5},
      .colour = {.air = 0, .type = 1, .drive = 1.6, .mix = 0.35},
      .reverb = {.size = 0.5, .decayS = 0.6, .levelDb = -28},
      .echo = {.timing = 1, .timeMs = 110, .feedback = 0.1}}},
    {"Jazz Rap",
     "Smooth jazz-rap vocal: warm body, soft 3 kHz presence, opto-style 3:1 leveling, tape colour and a roomy plate.",
     {.tone = {.low = 0, .mud = -1.5, .box = -0.5, .presence = 1.5, .air = 1.5, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 12, .comp1ReleaseMs = 150, .comp1ReductionDb = 5, .comp2Ratio = 2},
      .colour = {.type = 1, .drive = 1.3, .mix = 0.3},
      .reverb = {.size = 1.1, .decayS = 1.5, .levelDb = -21, .damping = 0.5},
      .echo = {.timing = 5, .levelDb = -28}}},
    {"Gangsta Dark",
     "Dark, menacing gangsta vocal: heavy lows, a softened top under a 12 kHz high cut, 8:1 control, tube drive and a dark half-note echo.",
     {.tone = {.low = 1, .body = 1.5, .mud = -1.5, .box = -1.5, .presence = 1, .air = 0, .presenceHz = 2500,
               .highCutHz = 12000},
      .dynamics = {.comp1AttackMs = 4},
      .colour = {.air = 0.05, .drive = 1.5, .mix = 0.3},
      .reverb = {.decayS = 1.2, .damping = 0.6},
      .echo = {.timing = 6, .lowPassHz = 4000}}},
    {"Club Banger",
     "Loud club vocal: tight lows, a bright 4 kHz and 12 kHz lift, hard 10:1 compression, saturation and a quarter-note echo.",
     {.tone = {.low = -1.5, .body = 0, .mud = -2.5, .box = -2, .presence = 3, .air = 3.5, .presenceHz = 4000,
               .airHz = 12000, .lowCutFactor = 1.25},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 3, .comp1ReductionDb = 9, .comp2Ratio = 4, .comp2ReductionDb = 4},
      .colour = {.drive = 1.4, .mix = 0.3},
      .reverb = {.levelDb = -24}}},
    {"Rage",
     "Distorted rage vocal: scooped low mids, a screaming 3 kHz, a 12:1 slam, heavy grit drive and a dotted-eighth echo.",
     {.tone = {.low = 0, .body = -0.5, .mud = -3, .box = -2, .presence = 3.5, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 12, .comp1AttackMs = 1, .comp1ReductionDb = 10, .comp2Ratio = 4, .comp2ReductionDb = 4,
                   .deEssOffsetDb = -2},
      .colour = {.type = 2, .drive = 2.2, .mix = 0.45},
      .reverb = {.decayS = 1.2},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -20}}},
    {"Lo-Fi",
     "Lo-fi bedroom vocal: band-limited by a raised low cut and a 9 kHz high cut, tape saturation, soft 4:1 compression and a dusty room.",
     {.tone = {.low = -2, .mud = -1, .box = 0.5, .presence = 1, .air = -2, .lowCutFactor = 1.6, .lowCutSlope = 24,
               .highCutHz = 9000},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 10, .comp1ReductionDb = 6},
      .colour = {.air = 0, .type = 1, .drive = 1.8, .mix = 0.4},
      .reverb = {.size = 0.7, .decayS = 0.9, .damping = 0.6},
      .echo = {.levelDb = -26, .lowPassHz = 4000}}},
    {"Phonk",
     "Dark phonk vocal: heavy low end, a dull top under a 10 kHz high cut, 8:1 compression, tape drive and a cavernous half-note echo.",
     {.tone = {.low = 1.5, .mud = -1.5, .presence = 1, .air = -1, .highCutHz = 10000},
      .colour = {.type = 1, .drive = 1.8, .mix = 0.4},
      .reverb = {.size = 1.3, .decayS = 2, .levelDb = -18, .damping = 0.6},
      .echo = {.timing = 6, .feedback = 0.4, .levelDb = -18, .lowPassHz = 3500}}},
    {"Grime",
     "Fast grime vocal: lean lows, a sharp 4 kHz edge, quick 8:1 control with a busy rider and a dry 1/16 echo.",
     {.tone = {.low = -1.5, .body = 0, .presence = 3, .presenceHz = 4000, .lowCutFactor = 1.25},
      .dynamics = {.comp1AttackMs = 1.5, .comp1ReductionDb = 8, .riderFactor = 1.3},
      .reverb = {.size = 0.5, .decayS = 0.5, .levelDb = -28},
      .echo = {.timing = 7, .feedback = 0.15, .levelDb = -26}}},
    {"Afro Melodic",
     "Warm Afro melodic vocal: round body, silky 12 kHz air, smooth 4:1 compression, a bright plate and a dotted-eighth echo.",
     {.tone = {.low = 0, .air = 3, .airHz = 12000},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 10, .comp1ReleaseMs = 100, .comp1ReductionDb = 5},
      .colour = {.mix = 0.2},
      .reverb = {.size = 1.2, .decayS = 1.6, .levelDb = -19, .damping = 0.3},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -21}}},
    {"Storyteller",
     "Close storyteller vocal: full chest, clear 3 kHz diction, gentle 3:1 leveling with a steady rider and a small dry room.",
     {.tone = {.mud = -1.5, .air = 1.5, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReleaseMs = 120, .comp1ReductionDb = 5,
                   .comp2ReductionDb = 4, .riderFactor = 1.3},
      .reverb = {.size = 0.5, .decayS = 0.6, .levelDb = -28},
      .echo = {.levelDb = -100}}},
    {"Auto-Tune Lead",
     "Polished pitch-corrected lead: trimmed low mids, glossy 12 kHz air, tight 6:1 compression, stronger de-essing and a wide plate.",
     {.tone = {.low = -1, .body = 0.5, .mud = -3, .box = -1.5, .presence = 2.5, .air = 4, .airHz = 12000},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 4, .deEssOffsetDb = -2.5},
      .reverb = {.size = 1.2, .decayS = 1.4, .levelDb = -20},
      .echo = {.timing = 3}}},
    {"Hook Stack",
     "Hook stack vocal: thinned lows so it sits behind the lead, a bright 4 kHz, 8:1 glue and a wide plate.",
     {.tone = {.low = -3, .body = -1, .mud = -3, .box = -1.5, .air = 3, .presenceHz = 4000, .lowCutFactor = 1.5},
      .dynamics = {.comp1ReductionDb = 8, .comp2Ratio = 4, .comp2ReductionDb = 4, .deEssOffsetDb = -2},
      .reverb = {.size = 1.3, .decayS = 1.5, .levelDb = -18},
      .echo = {.outputTrimDb = -2}}},
    {"Ad-Libs",
     "Ad-lib vocal: thin, bright and pushed back, with a high low cut, a 10:1 squash, grit and a loud quarter-note throw.",
     {.tone = {.low = -4, .body = -2, .mud = -3, .lowCutFactor = 1.8, .highCutHz = 12000},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 2, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 1.6, .mix = 0.35},
      .reverb = {.levelDb = -18},
      .echo = {.feedback = 0.35, .levelDb = -16, .outputTrimDb = -3}}},
    {"Doubles",
     "Doubling vocal: lean lows and softened sibilance so it tucks under the lead, 6:1 compression and little space of its own.",
     {.tone = {.low = -3, .body = -1, .mud = -3, .box = -1.5, .presence = 1, .air = 1.5, .lowCutFactor = 1.5},
      .dynamics = {.comp1Ratio = 6, .deEssOffsetDb = -3},
      .reverb = {.size = 0.8, .levelDb = -28},
      .echo = {.levelDb = -100, .outputTrimDb = -4}}},
}};

// What every female family starts from: each field the value most of them share.
constexpr VocalRecipe kFemaleBase = {
    .tone = {.low = 0, .body = 0.5, .mud = -2, .box = -1.5, .presence = 2.5, .air = 2.5, .presenceHz = 0, .airHz = 0,
             .lowCutFactor = 1, .lowCutSlope = 0, .highCutHz = 0, .highCutSlope = 24, .dynamicsFactor = 1.2},
    .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 4, .comp1ReleaseMs = 60, .comp1ReductionDb = 7, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .deEssOffsetDb = -1.5},
    .colour = {.air = 0.15, .type = 0, .drive = 1.1, .mix = 0.2},
    .reverb = {.size = 1, .decayS = 1, .preDelayMs = 20, .levelDb = -24, .damping = 0.35, .highPassHz = 250},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.25, .levelDb = -26, .crossFeed = 0.3, .lowPassHz = 8000,
             .ducking = 0, .shortDelayDb = -100, .outputTrimDb = 0}};

// The female families, each as the fields where it leaves that base.
constexpr std::array<Family<VocalRecipe>, 25> kFemaleFamilies = {{
    {"Trap Queen Lead",
     "Confident trap queen lead: tight lows, a bright 3.5 kHz presence, 8:1 peak control, a short plate and a quarter-note echo.",
     {.tone = {.low = -1, .body = 1, .presence = 2, .air = 3, .presenceHz = 3500},
      .dynamics = {.comp1Ratio = 8},
      .reverb = {.levelDb = -22},
      .echo = {.levelDb = -24}}},
    {"Melodic R&B Rap",
     "Melodic R&B rap vocal: warm body, smooth 12 kHz air, 5:1 compression, firmer de-essing, a lush plate and a dotted-eighth echo.",
     {.tone = {.low = -0.5, .body = 1, .box = -1, .presence = 1.5, .air = 3.5, .airHz = 12000},
      .dynamics = {.comp1Ratio = 5, .comp1AttackMs = 8, .comp1ReductionDb = 6, .deEssOffsetDb = -2},
      .reverb = {.size = 1.3, .decayS = 1.8, .levelDb = -19},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -21}}},
    {"Drill",
     "Cold female drill lead: firm lows, scooped mids, a 3 kHz bite, 8:1 peak control and a dry 1/8 echo.",
     {.tone = {.mud = -2.5, .box = -2, .presence = 2, .air = 2, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 3, .comp1ReductionDb = 8},
      .reverb = {.size = 0.7, .decayS = 0.7, .levelDb = -26},
      .echo = {.timing = 2, .feedback = 0.2}}},
    {"Boom Bap",
     "Female boom-bap vocal: solid mids, 3 kHz clarity, slow 4:1 leveling, tape warmth and a short room.",
     {.tone = {.body = 1, .mud = -1.5, .box = -0.5, .presence = 2, .air = 1.5, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 12, .comp1ReleaseMs = 120, .comp1ReductionDb = 5},
      .colour = {.type = 1, .drive = 1.3, .mix = 0.3},
      .reverb = {.size = 0.6, .decayS = 0.8, .preDelayMs = 10},
      .echo = {.levelDb = -28}}},
    {"Southern Bounce",
     "Female Southern bounce vocal: punchy lows, a bright 4 kHz edge, fast 8:1 control, a little grit and a quarter-note echo.",
     {.tone = {.low = 0.5, .presenceHz = 4000},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 2, .comp1ReductionDb = 8},
      .colour = {.type = 2, .drive = 1.4},
      .reverb = {.decayS = 0.8},
      .echo = {.levelDb = -22}}},
    {"Club Party",
     "Party-ready club vocal: tight lows, a bright 12 kHz sheen, hard 10:1 compression and a loud quarter-note echo.",
     {.tone = {.low = -1.5, .body = 0, .mud = -2.5, .box = -2, .air = 3.5, .presenceHz = 3800, .airHz = 12000,
               .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 3, .comp1ReductionDb = 9, .comp2Ratio = 4, .comp2ReductionDb = 4},
      .colour = {.drive = 1.3, .mix = 0.3},
      .reverb = {.levelDb = -23},
      .echo = {.levelDb = -20}}},
    {"Conscious Spoken",
     "Spoken-leaning female vocal: a clean low cut, clear 3 kHz diction, gentle 3:1 leveling with a steady rider and a light room.",
     {.tone = {.low = -1.5, .body = 0, .box = -1, .presence = 2, .air = 1.5, .presenceHz = 3000, .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReleaseMs = 120, .comp1ReductionDb = 4,
                   .comp2ReductionDb = 4, .riderFactor = 1.3},
      .colour = {.mix = 0.1},
      .reverb = {.size = 0.6, .decayS = 0.8, .levelDb = -27},
      .echo = {.levelDb = -100}}},
    {"Soulful Hook",
     "Soulful hook vocal: rich body, a smooth 2.5 kHz presence, opto-style 3:1 leveling, tape warmth and a big plate.",
     {.tone = {.body = 1.5, .mud = -1.5, .box = -0.5, .presence = 1.5, .presenceHz = 2500},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 5, .comp2Ratio = 2},
      .colour = {.type = 1, .drive = 1.25, .mix = 0.25},
      .reverb = {.size = 1.4, .decayS = 2, .levelDb = -18},
      .echo = {.timing = 5, .levelDb = -24}}},
    {"Sultry Intimate",
     "Sultry, intimate vocal: a close, warm body, a softened 3 kHz, breathy 14 kHz air, gentle 3:1 compression and a dark small plate.",
     {.tone = {.low = 0.5, .body = 1.5, .mud = -1, .box = -1, .presence = 0.5, .air = 3, .presenceHz = 3000,
               .airHz = 14000},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReductionDb = 5, .comp2Ratio = 2, .deEssOffsetDb = -2.5},
      .colour = {.mix = 0.15},
      .reverb = {.size = 0.8, .decayS = 1.2, .damping = 0.55},
      .echo = {.levelDb = -30}}},
    {"Hard Bars",
     "Hard-hitting female bars: a firm chest, a cutting 3.5 kHz, fast 10:1 control, grit drive and little space.",
     {.tone = {.body = 1, .mud = -1.5, .box = -1, .presence = 3, .air = 1.5, .presenceHz = 3500},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 1, .comp1ReductionDb = 9},
      .colour = {.type = 2, .drive = 1.5, .mix = 0.3},
      .reverb = {.size = 0.5, .decayS = 0.5, .levelDb = -30},
      .echo = {.levelDb = -100}}},
    {"Pop Rap",
     "Bright pop-rap vocal: tidy lows, glossy 12 kHz air, 6:1 compression, a clean plate and a quarter-note echo.",
     {.tone = {.low = -1, .mud = -2.5, .air = 4, .airHz = 12000},
      .dynamics = {.comp1AttackMs = 5, .deEssOffsetDb = -2},
      .reverb = {.size = 1.1, .decayS = 1.3, .levelDb = -21},
      .echo = {.levelDb = -23}}},
    {"Afro Dancehall",
     "Afro-dancehall vocal: bouncy lows, a sunny 4 kHz, quick 6:1 compression, a bright plate and a dotted-eighth echo.",
     {.tone = {.box = -1, .air = 3, .presenceHz = 4000},
      .dynamics = {.comp1AttackMs = 3},
      .reverb = {.size = 1.1, .decayS = 1.3, .levelDb = -20, .damping = 0.3},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -20}}},
    {"Emo Alt",
     "Emo-alt female vocal: thin lows, an airy top, 6:1 compression, a long dark plate and a dotted-eighth echo.",
     {.tone = {.low = -1.5, .body = -0.5, .mud = -2.5, .box = -1, .presence = 1.5, .air = 3.5, .airHz = 12000,
               .lowCutFactor = 1.2},
      .dynamics = {.comp1AttackMs = 6, .comp1ReductionDb = 6},
      .reverb = {.size = 1.4, .decayS = 2.2, .preDelayMs = 30, .levelDb = -18, .damping = 0.5},
      .echo = {.timing = 3, .feedback = 0.35, .levelDb = -20, .lowPassHz = 6000}}},
    {"Cloud Dreamy",
     "Dreamy cloud vocal: thinned lows, a soft top under a 15 kHz high cut, gentle 3:1 compression, a long hall and a slow half-note echo.",
     {.tone = {.low = -2, .body = -0.5, .box = -1, .presence = 0.5, .lowCutFactor = 1.3, .highCutHz = 15000,
               .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 4, .comp2Ratio = 2,
                   .comp2ReductionDb = 2},
      .reverb = {.size = 1.6, .decayS = 3.2, .preDelayMs = 40, .levelDb = -15, .damping = 0.5},
      .echo = {.timing = 6, .feedback = 0.4, .levelDb = -18, .lowPassHz = 5000, .ducking = 3}}},
    {"Old School",
     "Old-school female rap vocal: warm mids left in, a 12 kHz high cut, slow 4:1 compression, tape saturation and a short slap.",
     {.tone = {.low = 0.5, .body = 1, .mud = -1, .box = 0, .presence = 1.5, .air = 0, .presenceHz = 2800,
               .highCutHz = 12000, .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 5},
      .colour = {.air = 0, .type = 1, .drive = 1.5, .mix = 0.35},
      .reverb = {.size = 0.5, .decayS = 0.6, .levelDb = -28},
      .echo = {.timing = 1, .timeMs = 110, .feedback = 0.1, .levelDb = -22}}},
    {"Fast Flow",
     "Fast-flow vocal: lean lows, crisp 4 kHz articulation, quick 8:1 control with a busy rider and a dry 1/16 echo.",
     {.tone = {.low = -1.5, .body = 0, .box = -1, .air = 2, .presenceHz = 4000, .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 1.5, .comp1ReductionDb = 8, .riderFactor = 1.3},
      .reverb = {.size = 0.5, .decayS = 0.5, .levelDb = -28},
      .echo = {.timing = 7, .feedback = 0.15}}},
    {"Gritty",
     "Gritty female vocal: forward mids, a rough 3 kHz, 10:1 compression, heavy grit drive and a short room.",
     {.tone = {.mud = -1.5, .box = 0, .air = 1, .presenceHz = 3000},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 2, .comp1ReductionDb = 9},
      .colour = {.type = 2, .drive = 2, .mix = 0.4},
      .reverb = {.size = 0.5, .decayS = 0.6, .levelDb = -26},
      .echo = {.levelDb = -28}}},
    {"Breathy Whisper",
     "Breathy whisper vocal: soft lows, a lifted 14 kHz breath, strong de-essing, slow 3:1 compression and a soft plate.",
     {.tone = {.low = -1, .body = 0, .presence = 0.5, .air = 4, .airHz = 14000, .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 4, .comp2Ratio = 2,
                   .deEssOffsetDb = -3.5},
      .colour = {.mix = 0.1},
      .reverb = {.decayS = 1.5, .levelDb = -21, .damping = 0.5},
      .echo = {.levelDb = -28}}},
    {"Lo-Fi",
     "Lo-fi female vocal: band-limited by a raised low cut and a 9 kHz high cut, tape saturation, soft 4:1 compression and a dusty room.",
     {.tone = {.low = -2, .mud = -1, .box = 0.5, .presence = 1, .air = -2, .lowCutFactor = 1.6, .lowCutSlope = 24,
               .highCutHz = 9000},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 10, .comp1ReductionDb = 6},
      .colour = {.air = 0, .type = 1, .drive = 1.8, .mix = 0.4},
      .reverb = {.size = 0.7, .decayS = 0.9, .levelDb = -22, .damping = 0.6},
      .echo = {.lowPassHz = 4000}}},
    {"Hook Stack",
     "Female hook stack: thinned lows so it sits behind the lead, shiny 12 kHz air, 8:1 glue and a wide plate.",
     {.tone = {.low = -3, .body = -1, .mud = -3, .presence = 1.5, .air = 3.5, .airHz = 12000, .lowCutFactor = 1.5},
      .dynamics = {.comp1Ratio = 8, .comp1ReductionDb = 8, .comp2Ratio = 4, .comp2ReductionDb = 4,
                   .deEssOffsetDb = -2.5},
      .reverb = {.size = 1.3, .decayS = 1.6, .levelDb = -18},
      .echo = {.levelDb = -22, .outputTrimDb = -2}}},
    {"Harmonies",
     "Harmony vocal: light lows, smooth mids, soft 12 kHz air, heavy de-essing, 6:1 glue and a lush plate so the parts blend.",
     {.tone = {.low = -2.5, .body = -0.5, .mud = -2.5, .presence = 0.5, .airHz = 12000, .lowCutFactor = 1.4},
      .dynamics = {.comp1AttackMs = 8, .comp2ReductionDb = 4, .deEssOffsetDb = -3.5},
      .reverb = {.size = 1.4, .decayS = 2, .levelDb = -17},
      .echo = {.outputTrimDb = -3}}},
    {"Ad-Libs",
     "Female ad-lib vocal: thin and bright with a high low cut, a 10:1 squash, a touch of grit and a loud quarter-note throw.",
     {.tone = {.low = -4, .body = -2, .mud = -3, .box = -1, .presence = 2, .lowCutFactor = 1.8, .highCutHz = 13000},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 2, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 1.4, .mix = 0.3},
      .reverb = {.levelDb = -18},
      .echo = {.feedback = 0.35, .levelDb = -16, .outputTrimDb = -3}}},
    {"Doubles",
     "Female doubling vocal: lean lows and softened sibilance so it tucks under the lead, 6:1 compression and little space of its own.",
     {.tone = {.low = -3, .body = -1, .mud = -3, .presence = 1, .air = 2, .lowCutFactor = 1.5},
      .dynamics = {.deEssOffsetDb = -3},
      .reverb = {.size = 0.8, .levelDb = -28},
      .echo = {.levelDb = -100, .outputTrimDb = -4}}},
    {"Auto-Tune Lead",
     "Polished pitch-corrected female lead: trimmed low mids, glossy 14 kHz air, tight 6:1 compression, strong de-essing and a wide plate.",
     {.tone = {.low = -1, .mud = -3, .presence = 2, .air = 4, .airHz = 14000},
      .dynamics = {.deEssOffsetDb = -3},
      .reverb = {.size = 1.2, .decayS = 1.4, .levelDb = -20},
      .echo = {.timing = 3, .levelDb = -22}}},
    {"Live Performance",
     "Live-stage female vocal: tamed lows, a forward 3 kHz, steady 4:1 compression with a busy rider and a short room.",
     {.tone = {.low = -1.5, .body = 0, .air = 1.5, .presenceHz = 3000, .lowCutFactor = 1.3},
      .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 5, .comp1ReductionDb = 6, .comp2ReductionDb = 4,
                   .riderFactor = 1.3},
      .reverb = {.size = 0.6, .decayS = 0.8},
      .echo = {.levelDb = -100}}},
}};

// What every industry family starts from: each field the value most of them share.
constexpr VocalRecipe kIndustryBase = {
    .tone = {.low = 0, .body = 0, .mud = -2, .box = -1, .presence = 2, .air = 2, .presenceHz = 0, .airHz = 0,
             .lowCutFactor = 1, .lowCutSlope = 0, .highCutHz = 0, .highCutSlope = 24, .dynamicsFactor = 1},
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 1, .comp1ReleaseMs = 60, .comp1ReductionDb = 6.5, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3.9, .riderFactor = 1, .deEssOffsetDb = 0},
    .colour = {.air = 0.08, .type = 0, .drive = 1.1, .mix = 0.25},
    .reverb = {.size = 1, .decayS = 1.2, .preDelayMs = 25, .levelDb = -22, .damping = 0.35, .highPassHz = 250},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.25, .levelDb = -25, .crossFeed = 0.3, .lowPassHz = 5000,
             .ducking = 0, .shortDelayDb = -100, .outputTrimDb = 0}};

// The industry families, each as the fields where it leaves that base.
constexpr std::array<Family<VocalRecipe>, 25> kIndustryFamilies = {{
    {"FET into Opto",
     "Classic FET into opto chain: a fast 4:1 FET catching peaks before a smooth opto stage, gentle mud and box cuts, presence and air lift.",
     {}},
    {"Fast FET Grab",
     "Fast FET grab: 8:1 at a 0.5 ms attack for an aggressive, in-your-face vocal, with a lifted 3.5 kHz and a short room.",
     {.tone = {.presence = 2.5, .presenceHz = 3500},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 0.5, .comp1ReleaseMs = 50, .comp1ReductionDb = 8,
                   .comp2ReductionDb = 3},
      .colour = {.drive = 1.2},
      .reverb = {.size = 0.6, .decayS = 0.8, .levelDb = -26},
      .echo = {.levelDb = -28}}},
    {"NY Parallel Punch",
     "New York parallel punch: a 10:1 crushed compressor blended at half against the dry voice, with bright presence and air.",
     {.tone = {.body = 0.5, .presence = 2.5, .air = 2.5},
      .dynamics = {.comp1Ratio = 10, .comp1ReleaseMs = 80, .comp1ReductionDb = 12, .comp1Mix = 0.5,
                   .comp2ReductionDb = 3},
      .colour = {.drive = 1.2, .mix = 0.2}}},
    {"British Console",
     "British console vocal: forward 3 kHz mids, a bright air shelf, 4:1 bus compression and gentle console drive.",
     {.tone = {.box = -0.5, .presence = 2.5, .presenceHz = 3000},
      .dynamics = {.comp1AttackMs = 10, .comp1ReleaseMs = 100, .comp1ReductionDb = 5, .comp2Ratio = 2,
                   .comp2ReductionDb = 3},
      .colour = {.air = 0.1, .drive = 1.3, .mix = 0.3}}},
    {"Vintage Console",
     "Vintage console vocal: warm body, a soft 12 kHz high cut, slow 3:1 compression and thick tape-style saturation.",
     {.tone = {.body = 1.5, .mud = -1, .box = -0.5, .presence = 1.5, .air = 0.5, .highCutHz = 12000,
               .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 20, .comp1ReleaseMs = 150, .comp1ReductionDb = 5, .comp2Ratio = 2,
                   .comp2ReductionDb = 3},
      .colour = {.air = 0, .type = 1, .drive = 1.6, .mix = 0.35}}},
    {"Tube EQ Air Lift",
     "Tube EQ air lift: a broad 12 kHz shelf with a gentle low-mid dip, opto-style 3:1 compression and tube sheen.",
     {.tone = {.mud = -1.5, .box = -0.5, .presence = 1.5, .air = 4, .airHz = 12000},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 120, .comp1ReductionDb = 5},
      .colour = {.air = 0.15, .drive = 1.2}}},
    {"Radio Ready",
     "Radio-ready vocal: a tight low cut, dense 6:1 compression into a second stage, a crisp 3.5 kHz and controlled sibilance.",
     {.tone = {.low = -1.5, .box = -1.5, .presence = 3, .air = 2.5, .presenceHz = 3500, .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 3, .comp1ReductionDb = 8, .comp2Ratio = 4, .comp2ReductionDb = 5,
                   .riderFactor = 1.2, .deEssOffsetDb = -2}}},
    {"Classic Plate",
     "Classic plate vocal: a clean chain sent into a bright plate with a 30 ms pre-delay and no echo.",
     {.reverb = {.size = 1.2, .decayS = 2.2, .preDelayMs = 30, .levelDb = -17, .damping = 0.25},
      .echo = {.levelDb = -100}}},
    {"Slapback",
     "Slapback vocal: a single 110 ms slap with little feedback, a touch of tape and almost no reverb.",
     {.colour = {.type = 1, .drive = 1.3, .mix = 0.3},
      .reverb = {.size = 0.5, .decayS = 0.6, .levelDb = -30},
      .echo = {.timing = 1, .timeMs = 110, .feedback = 0.08, .levelDb = -16, .lowPassHz = 4500}}},
    {"Echo Throw",
     "Echo throw vocal: a loud, ducked quarter-note echo with long feedback that blooms between phrases.",
     {.reverb = {.levelDb = -24},
      .echo = {.feedback = 0.45, .levelDb = -14, .ducking = 6}}},
    {"Dotted Eighth Bounce",
     "Dotted-eighth bounce: a rhythmic dotted-eighth echo, cross-fed for width, under a light plate.",
     {.echo = {.timing = 3, .feedback = 0.35, .levelDb = -16, .crossFeed = 0.6, .ducking = 3}}},
    {"Tape Warmth",
     "Tape warmth vocal: a rounded top under a 14 kHz high cut, tape saturation pushed into its knee, soft 3:1 compression and a short slap.",
     {.tone = {.body = 1, .air = 0.5, .highCutHz = 14000, .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReductionDb = 5},
      .colour = {.air = 0, .type = 1, .drive = 1.8, .mix = 0.4},
      .reverb = {.levelDb = -26},
      .echo = {.timing = 1, .timeMs = 120, .feedback = 0.1, .levelDb = -24}}},
    {"Vari-Mu Glue",
     "Vari-mu glue: slow, program-dependent 2:1 compression for a smooth, thick vocal with a little tube warmth.",
     {.tone = {.body = 0.5},
      .dynamics = {.comp1Ratio = 2, .comp1AttackMs = 20, .comp1ReleaseMs = 300, .comp1ReductionDb = 5, .comp2Ratio = 2,
                   .comp2ReductionDb = 3},
      .colour = {.air = 0.05, .drive = 1.25, .mix = 0.3}}},
    {"Modern Hit",
     "Modern hit vocal: tight lows, a strong 3.5 kHz and 12 kHz lift, two stages of compression, firm de-essing, a short plate and a quarter-note echo.",
     {.tone = {.low = -1.5, .mud = -2.5, .box = -1.5, .presence = 3, .air = 3.5, .presenceHz = 3500, .airHz = 12000,
               .lowCutFactor = 1.2},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 3, .comp1ReductionDb = 8, .comp2Ratio = 4, .comp2ReductionDb = 5,
                   .deEssOffsetDb = -2},
      .colour = {.mix = 0.2},
      .reverb = {.levelDb = -21},
      .echo = {.levelDb = -23}}},
    {"Big Hook",
     "Big hook vocal: a wide plate and a cross-fed dotted-eighth echo over 8:1 compression and bright 12 kHz air so the chorus lifts.",
     {.tone = {.low = -1, .mud = -2.5, .presence = 2.5, .air = 3.5, .airHz = 12000},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 5, .comp1ReductionDb = 8, .comp2Ratio = 4, .comp2ReductionDb = 4},
      .reverb = {.size = 1.4, .decayS = 2, .levelDb = -17},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -19, .crossFeed = 0.5}}},
    {"Telephone",
     "Telephone voice: a steep low cut and a 3.4 kHz high cut leave a narrow midrange band, with a pushed 1.5 kHz, grit drive and no space.",
     {.tone = {.low = -6, .body = -3, .mud = 0, .box = 4, .presence = 3, .air = -6, .presenceHz = 1500,
               .lowCutFactor = 4, .lowCutSlope = 24, .highCutHz = 3400},
      .dynamics = {.comp1Ratio = 8, .comp1AttackMs = 3, .comp1ReductionDb = 8},
      .colour = {.air = 0, .type = 2, .drive = 2, .mix = 0.5},
      .reverb = {.levelDb = -100},
      .echo = {.levelDb = -100}}},
    {"Megaphone",
     "Megaphone voice: a narrow, honky midrange between a high low cut and a 5 kHz high cut, hard 12:1 compression and heavy grit.",
     {.tone = {.low = -6, .body = -2, .mud = 0, .box = 3, .presence = 4, .air = -6, .presenceHz = 2000,
               .lowCutFactor = 3.5, .lowCutSlope = 24, .highCutHz = 5000},
      .dynamics = {.comp1Ratio = 12, .comp1ReductionDb = 10},
      .colour = {.air = 0, .type = 2, .drive = 3, .mix = 0.6},
      .reverb = {.size = 0.5, .decayS = 0.5, .levelDb = -28},
      .echo = {.levelDb = -100}}},
    {"Lo-Fi Tape",
     "Lo-fi tape vocal: an 8 kHz high cut, a raised low cut, tape saturation driven hard and a short, dark slap.",
     {.tone = {.low = -2, .body = 1, .air = -3, .lowCutFactor = 1.6, .highCutHz = 8000},
      .dynamics = {.comp1AttackMs = 10, .comp1ReductionDb = 6},
      .colour = {.air = 0, .type = 1, .drive = 2.2, .mix = 0.5},
      .reverb = {.levelDb = -26},
      .echo = {.timing = 1, .timeMs = 90, .feedback = 0.15, .levelDb = -20, .lowPassHz = 3500}}},
    {"Dark Moody",
     "Dark, moody vocal: a soft top under an 11 kHz high cut, full low mids, slow 4:1 compression and a long dark hall.",
     {.tone = {.low = 0.5, .body = 1, .mud = -1, .presence = 0.5, .air = -1.5, .highCutHz = 11000, .highCutSlope = 12},
      .dynamics = {.comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 6},
      .colour = {.air = 0, .type = 1, .drive = 1.2, .mix = 0.2},
      .reverb = {.size = 1.5, .decayS = 2.8, .preDelayMs = 35, .levelDb = -16, .damping = 0.65},
      .echo = {.timing = 6, .feedback = 0.35, .levelDb = -20, .lowPassHz = 3500}}},
    {"Intimate Close-Mic",
     "Intimate close-mic vocal: the proximity warmth kept, gentle de-essing, soft 3:1 compression and only a hint of room.",
     {.tone = {.low = 1, .body = 1, .mud = -1.5, .presence = 1},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReductionDb = 4, .comp2Ratio = 2, .comp2ReductionDb = 3,
                   .deEssOffsetDb = -1.5},
      .reverb = {.size = 0.4, .decayS = 0.5, .levelDb = -30},
      .echo = {.levelDb = -100}}},
    {"Live Room",
     "Live room vocal: an open, natural tone with 4:1 compression into a bright medium room with a short pre-delay.",
     {.reverb = {.size = 0.8, .decayS = 1.1, .preDelayMs = 12, .levelDb = -18, .damping = 0.3},
      .echo = {.levelDb = -100}}},
    {"Stadium Hall",
     "Stadium hall vocal: bright presence, 6:1 compression, a huge hall with a long pre-delay and a ducked half-note echo.",
     {.tone = {.presence = 2.5, .air = 2.5},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 4, .comp1ReductionDb = 7},
      .reverb = {.size = 2, .decayS = 3.5, .preDelayMs = 60, .levelDb = -15, .damping = 0.4},
      .echo = {.timing = 6, .feedback = 0.3, .levelDb = -20, .ducking = 4}}},
    {"Slowed Reverb",
     "Slowed-and-reverbed vocal: a dull top under a 10 kHz high cut, a huge dark hall, a slow half-note echo and gentle compression.",
     {.tone = {.air = -2, .highCutHz = 10000, .highCutSlope = 12},
      .dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReductionDb = 4},
      .reverb = {.size = 2, .decayS = 4.5, .preDelayMs = 50, .levelDb = -13, .damping = 0.6},
      .echo = {.timing = 6, .feedback = 0.45, .levelDb = -17, .lowPassHz = 3500, .ducking = 3}}},
    {"Dry Upfront",
     "Dry, upfront vocal: no reverb or echo, a bright 3.5 kHz presence and 6:1 compression for a voice right in the listener's ear.",
     {.tone = {.presence = 3, .air = 2.5, .presenceHz = 3500},
      .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 3, .comp1ReductionDb = 8, .comp2ReductionDb = 4},
      .reverb = {.levelDb = -100},
      .echo = {.levelDb = -100}}},
    {"Full Chain Max",
     "Full chain at maximum: deep tone moves, 10:1 compression into a second stage, firm de-essing, saturation, a plate and a quarter-note echo.",
     {.tone = {.low = -2, .body = 1, .mud = -3, .box = -2, .presence = 3.5, .air = 4, .dynamicsFactor = 1.3},
      .dynamics = {.comp1Ratio = 10, .comp1AttackMs = 2, .comp1ReductionDb = 10, .comp2Ratio = 4, .comp2ReductionDb = 6,
                   .riderFactor = 1.2, .deEssOffsetDb = -2.5},
      .colour = {.air = 0.15, .drive = 1.5, .mix = 0.4},
      .reverb = {.size = 1.2, .decayS = 1.6, .levelDb = -19},
      .echo = {.levelDb = -21}}},
}};

// ---------------------------------------------------------------------------------
// FX presets
// ---------------------------------------------------------------------------------

using F = FxPreset;

// MOLK variants: how hard the fix works.
constexpr void scaleFix(FxValues& v, double factor)
{
    // The MOLK base offset of -3 becomes -1.5 at factor 0.5 and -7.5 at 2.5; anything outside
    // -12..6 is clamped.
    scale(v[F::kDeEssOffsetDb], factor, -12.0, 6.0);
    // Hard S's 9 dB becomes 22.5 at factor 2.5, which clamps to 14.
    scale(v[F::kSibilanceBankDb], factor, 0.0, 14.0);
    // The base's 3 dB becomes 7.5 at factor 2.5; Bright Soprano's 6 becomes 15, which clamps to
    // 10.
    scale(v[F::kHighBankDb], factor, 0.0, 10.0);
    // Hard S's 8 dB becomes 20 at factor 2.5, which clamps to 12; Proximity Boom's 10 reaches the
    // cap at factor 1.5 already.
    scale(v[F::kLowMidBankDb], factor, 0.0, 12.0);
}

// For Hard S, the four fields -4.5, 9, 3 and 8 become -2.25, 4.5, 1.5 and 4.
constexpr void molkLight(FxValues& v) { scaleFix(v, 0.5); }
// For Hard S, the same fields become -6.75, 13.5, 4.5 and 12.
constexpr void molkHeavy(FxValues& v) { scaleFix(v, 1.5); }

constexpr void molkExtreme(FxValues& v)
{
    // Doubles every fix; Hard S reaches -9, 14 after its cap, 6 and 12 after its cap.
    scaleFix(v, 2.0);
    // Plosive factor 1 becomes 1.2; Proximity Boom's 1.3 becomes 1.56.
    scale(v[F::kPlosiveFactor], 1.2, 0.0, 3.0);
}

constexpr void molkMax(FxValues& v)
{
    // At 2.5 times, several banks hit their caps, which is why this is the deepest variant.
    scaleFix(v, 2.5);
    // Proximity Boom's plosive factor 1.3 becomes 1.82.
    scale(v[F::kPlosiveFactor], 1.4, 0.0, 3.0);
    // The base's expander 1 becomes 1.3; Boxy Room's 1.3 becomes 1.69.
    scale(v[F::kExpanderFactor], 1.3, 0.0, 3.0);
}

// Firm, the identity, is second, and MOLK is the first FX category, so "Hard S - Firm" is FX row 1
// and host value 2.
constexpr std::array<Variant<FxValues>, 5> kMolkVariants = {{
    {"Light", "Light: about half the de-essing and mud stripping.", molkLight},
    {"Firm", "Firm: the fix as designed.", asDesigned<FxValues>},
    {"Heavy", "Heavy: half again as much de-essing and mud stripping.", molkHeavy},
    {"Extreme", "Extreme: twice the de-essing and mud stripping, with a firmer plosive guard.", molkExtreme},
    {"Max", "Max: the deepest de-essing and mud stripping the chain allows, plus a firmer expander and plosive guard.", molkMax},
}};

// Lead variants: from dry to wet.
constexpr void leadDry(FxValues& v)
{
    // Sets all three sends to -100, below the -99 threshold, whatever the family chose. A fixed
    // value is used because lowering by any finite step could leave a loud send on.
    v[F::kReverbLevelDb] = -100.0;
    v[F::kEchoLevelDb] = -100.0;
    v[F::kShortDelayDb] = -100.0;
}

constexpr void leadTight(FxValues& v)
{
    // Reduction 5 dB becomes 7; Bronx Bark's 10 becomes 12.
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    // Attack 3 ms becomes 1.8; Bronx Bark's 0.5 becomes 0.3.
    scale(v[F::kComp1AttackMs], 0.6, 0.1, 100.0);
    // The rider factor 1 becomes 1.2, within 0..3.
    scale(v[F::kRiderFactor], 1.2, 0.0, 3.0);
    // The lead base reverb's -22 becomes -26, and Bronx Bark's -30 becomes -34; an off reverb
    // stays off.
    lowerSend(v[F::kReverbLevelDb], 4.0);
    // Decay 0.8 s becomes 0.56; Villain Arc's 2.6 becomes 1.82.
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
}

// shortDelayDb is the doubling-delay level used when the family has it off; lead passes -18 and
// hook passes -16.
constexpr void widen(FxValues& v, double shortDelayDb)
{
    // The bases' -100 is off, so it becomes -18 or -16; Double-Track Bars already has -16, so it
    // rises to -13.
    raiseSend(v[F::kShortDelayDb], 3.0, shortDelayDb);
    // Forces the short delay amount to 1 whatever the family set.
    v[F::kShortDelayAmount] = 1.0;
    // Acts as a floor of 0.6: the lead base's 0.3 and the hook base's 0.4 both become 0.6, and
    // Call & Response's 0.7 stays.
    v[F::kEchoCrossFeed] = clampTo(v[F::kEchoCrossFeed], 0.6, 1.0);
}

constexpr void leadWide(FxValues& v)
{
    // Lead rows that had no doubling delay get it at -18 dB.
    widen(v, -18.0);
    // The guard keeps an off echo off, as in Double-Track Bars, so the -100 fallback below never
    // applies; the lead base's -20 becomes -18, and Bronx Bark's -30 becomes -28.
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 2.0, -100.0);
}

constexpr void wet(FxValues& v)
{
    // The lead base's -22 becomes -16, and the hook base's -17 becomes -11; an off reverb starts
    // at -18.
    raiseSend(v[F::kReverbLevelDb], 6.0, -18.0);
    // The lead base's echo -20 becomes -14; Double-Track Bars' off echo starts at -20.
    raiseSend(v[F::kEchoLevelDb], 6.0, -20.0);
    // Decay 0.8 s becomes 1.2 on the lead base and 1.6 becomes 2.4 on the hook base.
    scale(v[F::kReverbDecayS], 1.5, 0.1, 8.0);
    // Ducking is raised to at least 4; Ad-Lib Throw's 6 stays.
    v[F::kDucking] = clampTo(v[F::kDucking], 4.0, 12.0);
}

// Lead is the second FX category, so its rows start at 10 * 5 = 50: "Raspy Storyteller - Dry" is
// row 50, host value 51.
constexpr std::array<Variant<FxValues>, 5> kLeadVariants = {{
    {"Dry", "Dry: no reverb, echo or doubling delay.", leadDry},
    {"Tight", "Tight: harder, faster compression and a busier rider, with a shorter and quieter reverb.", leadTight},
    {"Classic", "Classic: the recipe as designed.", asDesigned<FxValues>},
    {"Wide", "Wide: a short doubling delay and cross-fed echo spread the voice.", leadWide},
    {"Wet", "Wet: louder, longer reverb and echo, switched on where the recipe has none and ducked under the phrases.", wet},
}};

// Hook variants: from tight to huge.
constexpr void hookTight(FxValues& v)
{
    // The hook base's reduction of 7 dB becomes 9.
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    // The hook base's -17 becomes -21; an off reverb stays off.
    lowerSend(v[F::kReverbLevelDb], 4.0);
    // Decay 1.6 s becomes 1.12; Background Oohs' 3 becomes 2.1.
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
}

// The hook stack's doubling delay starts at -16 dB, 2 dB louder than the lead's.
constexpr void hookWide(FxValues& v) { widen(v, -16.0); }

constexpr void hookHuge(FxValues& v)
{
    // The hook base's 4 dB becomes 6; Stack Glue's 6 becomes 8.
    add(v[F::kComp2ReductionDb], 2.0, 0.0, 24.0);
    // Mix 0.25 becomes 0.35; Ad-Lib Grit's 0.4 becomes 0.5.
    add(v[F::kSatMix], 0.1, 0.0, 1.0);
    // The off doubling delay of every hook base row starts at -14 dB, louder than the Wide
    // variant's -16.
    raiseSend(v[F::kShortDelayDb], 4.0, -14.0);
    // The hook base's -17 becomes -14; Background Oohs' -15 becomes -12.
    raiseSend(v[F::kReverbLevelDb], 3.0, -20.0);
    // Size 1.2 becomes 1.5; Background Oohs' 1.7 gives 2.125, which clamps to 2.
    scale(v[F::kReverbSize], 1.25, 0.3, 2.0);
}

// Wet reuses the lead's function, so it behaves identically across lead and hook rows.
constexpr std::array<Variant<FxValues>, 5> kHookVariants = {{
    {"Tight", "Tight: firmer compression and a shorter, quieter reverb.", hookTight},
    {"Classic", "Classic: the recipe as designed.", asDesigned<FxValues>},
    {"Wide", "Wide: a short doubling delay and cross-fed echo widen the stack.", hookWide},
    {"Huge", "Huge: more glue and saturation, a louder doubling delay and a bigger, louder reverb.", hookHuge},
    {"Wet", "Wet: louder, longer reverb and echo, switched on where the recipe has none and ducked under the phrases.", wet},
}};

// Dynamics variants: how much gain reduction and how it is blended.
constexpr void dynamicsLight(FxValues& v)
{
    // The dynamics base's 6 dB becomes 3; Rear Parallel's 12 becomes 6.
    scale(v[F::kComp1ReductionDb], 0.5, 0.0, 24.0);
    // The base's 3 dB becomes 1.5; Radio Squash's 6 becomes 3.
    scale(v[F::kComp2ReductionDb], 0.5, 0.0, 24.0);
}

constexpr void dynamicsHeavy(FxValues& v)
{
    // 6 dB becomes 9; Rear Parallel's 12 becomes 18.
    scale(v[F::kComp1ReductionDb], 1.5, 0.0, 24.0);
    // 3 dB becomes 4.5; Radio Squash's 6 becomes 9.
    scale(v[F::kComp2ReductionDb], 1.5, 0.0, 24.0);
    // Ratio 4 becomes 6 and Gentle Touch's 2 becomes 3; All Buttons' 20 gives 30, which clamps to
    // 20.
    scale(v[F::kComp1Ratio], 1.5, 1.0, 20.0);
}

constexpr void dynamicsParallel(FxValues& v)
{
    // 6 dB becomes 12; Rear Parallel's 12 reaches the 24 cap.
    scale(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    // Attack 3 ms becomes 1.5; All Buttons' 0.3 becomes 0.15.
    scale(v[F::kComp1AttackMs], 0.5, 0.1, 100.0);
    // Overwrites any family blend, so Rear Parallel's 0.4 becomes 0.5 as well.
    v[F::kComp1Mix] = 0.5;
}

constexpr void dynamicsSlam(FxValues& v)
{
    // A fixed ratio of 20, whatever the family chose.
    v[F::kComp1Ratio] = 20.0;
    // 6 dB becomes 13.2; Radio Squash's 9 becomes 19.8; Rear Parallel's 12 gives 26.4, which
    // clamps to 24.
    scale(v[F::kComp1ReductionDb], 2.2, 0.0, 24.0);
    // 3 ms becomes 0.9; All Buttons' 0.3 gives 0.09, which clamps to the 0.1 floor.
    scale(v[F::kComp1AttackMs], 0.3, 0.1, 100.0);
    // 3 dB becomes 4.5; Radio Squash's 6 becomes 9.
    scale(v[F::kComp2ReductionDb], 1.5, 0.0, 24.0);
    // The rider factor 1 becomes 1.2; Auto Rider's 1.6 becomes 1.92.
    scale(v[F::kRiderFactor], 1.2, 0.0, 3.0);
    // Mix 0.2 becomes 0.3; All Buttons' 0.3 becomes 0.4.
    add(v[F::kSatMix], 0.1, 0.0, 1.0);
}

constexpr std::array<Variant<FxValues>, 5> kDynamicsVariants = {{
    {"Light", "Light: about half the gain reduction in both stages.", dynamicsLight},
    {"Medium", "Medium: the recipe as designed.", asDesigned<FxValues>},
    {"Heavy", "Heavy: half again as much gain reduction at a higher ratio.", dynamicsHeavy},
    {"Parallel", "Parallel: the first stage crushed twice as hard and blended at half with the dry voice.", dynamicsParallel},
    {"Slam", "Slam: the first stage at 20:1 with more than twice the gain reduction, a harder second stage and a busier rider.", dynamicsSlam},
}};

// Space variants: the size and behaviour of the space.
constexpr void spaceShort(FxValues& v)
{
    // The space base's 2.5 s becomes 1.75; Tape Slap's 0.8 becomes 0.56.
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
    // The space base's echo is -100 (off), so families that keep it off also keep their feedback;
    // Quarter Throw's 0.35 becomes 0.21.
    if (sendIsOn(v[F::kEchoLevelDb]))
        scale(v[F::kEchoFeedback], 0.6, 0.0, 0.95);
}

constexpr void spaceLong(FxValues& v)
{
    // 2.5 s becomes 4; Ducked Wash's 3.5 becomes 5.6.
    scale(v[F::kReverbDecayS], 1.6, 0.1, 8.0);
    // Size 1 becomes 1.2; Ensemble Hall's 1.8 gives 2.16, which clamps to 2.
    scale(v[F::kReverbSize], 1.2, 0.3, 2.0);
    // Only an audible echo repeats more: Half-Note Hall's 0.3 becomes 0.45, and anything past 0.7
    // stops there.
    if (sendIsOn(v[F::kEchoLevelDb]))
        add(v[F::kEchoFeedback], 0.15, 0.0, 0.7);
}

constexpr void spaceDucked(FxValues& v)
{
    // Overwrites any family ducking with 6 dB, so Ducked Wash keeps its 6 and the other families
    // change.
    v[F::kDucking] = 6.0;
    // The space base's -19 becomes -16; an off reverb starts at -20.
    raiseSend(v[F::kReverbLevelDb], 3.0, -20.0);
    // The base's off echo stays off; Quarter Throw's -18 becomes -15.
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 3.0, -100.0);
}

constexpr void spaceDrenched(FxValues& v)
{
    // The space base's -19 becomes -11, and Tape Slap's -30 becomes -22; an off reverb starts at
    // -14.
    raiseSend(v[F::kReverbLevelDb], 8.0, -14.0);
    // Dotted Bounce's echo -19 becomes -13; an off echo is left off.
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 6.0, -100.0);
    // 2.5 s becomes 3.5; Ducked Wash's 3.5 becomes 4.9.
    scale(v[F::kReverbDecayS], 1.4, 0.1, 8.0);
    // Damping 0.35 becomes 0.25, and Tape Slap's own value goes down the same way, with a floor of
    // 0.
    add(v[F::kReverbDamping], -0.1, 0.0, 1.0);
}

constexpr std::array<Variant<FxValues>, 5> kSpaceVariants = {{
    {"Short", "Short: the reverb dies away in 70 % of the time and echoes repeat less.", spaceShort},
    {"Medium", "Medium: the space as designed.", asDesigned<FxValues>},
    {"Long", "Long: a larger space that decays 60 % longer, with more echo repeats.", spaceLong},
    {"Ducked", "Ducked: the space dips by 6 dB and more while the voice sounds and comes back 3 dB louder between phrases.", spaceDucked},
    {"Drenched", "Drenched: the voice soaked in a much louder, longer and brighter space.", spaceDrenched},
}};

// Color variants: how hard the saturator works.
constexpr void colorSubtle(FxValues& v)
{
    // The color base's mix 0.4 becomes 0.2; Bad Speaker's 0.6 becomes 0.3.
    scale(v[F::kSatMix], 0.5, 0.0, 1.0);
    // Drive 1.6 becomes 1.28; Amp Crunch's 3 becomes 2.4.
    scale(v[F::kSatDrive], 0.8, 0.2, 6.0);
    // Air Shine's 0.4 becomes 0.2; the base's 0 stays 0.
    scale(v[F::kSatAir], 0.5, 0.0, 1.0);
}

constexpr void colorDriven(FxValues& v)
{
    // Drive 1.6 becomes 2.4; Amp Crunch's 3 becomes 4.5.
    scale(v[F::kSatDrive], 1.5, 0.2, 6.0);
    // Mix 0.4 becomes 0.55; Bad Speaker's 0.6 becomes 0.75.
    add(v[F::kSatMix], 0.15, 0.0, 1.0);
}

constexpr void colorCrushed(FxValues& v)
{
    // Drive 1.6 becomes 4; Amp Crunch's 3 gives 7.5, which clamps to 6.
    scale(v[F::kSatDrive], 2.5, 0.2, 6.0);
    // Mix 0.4 becomes 0.7; Bad Speaker's 0.6 becomes 0.9.
    add(v[F::kSatMix], 0.3, 0.0, 1.0);
    // Reduction 5 dB becomes 7; Amp Crunch's 7 becomes 9.
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    // The output trim 0 becomes -1 dB, within -12..12.
    add(v[F::kOutputTrimDb], -1.0, -12.0, 12.0);
}

constexpr void colorVintage(FxValues& v)
{
    // Overwrites the saturator type whatever the family chose.
    v[F::kSatType] = 1.0;
    // Drive 1.6 becomes 1.92; Amp Crunch's 3 becomes 3.6.
    scale(v[F::kSatDrive], 1.2, 0.2, 6.0);
    // Removes any saturator air, so Air Shine's 0.4 becomes 0.
    v[F::kSatAir] = 0.0;
    // Darker only: a recipe that is already darker keeps its filters.
    const double reverbLowPass = v[F::kReverbLowPassHz];
    // A 0 does not count as darker: the color base's 0 becomes 5000, Bad Speaker's 3500 is kept,
    // and a 7000 would drop to 5000.
    v[F::kReverbLowPassHz] = reverbLowPass > 0.0 && reverbLowPass < 5000.0 ? reverbLowPass : 5000.0;
    // The base's 5000 Hz becomes 3500; Bad Speaker's 2500 stays.
    v[F::kEchoLowPassHz] = clampTo(v[F::kEchoLowPassHz], 1000.0, 3500.0);
}

constexpr std::array<Variant<FxValues>, 5> kColorVariants = {{
    {"Subtle", "Subtle: half the saturation blend at a lower drive.", colorSubtle},
    {"Medium", "Medium: the colour as designed.", asDesigned<FxValues>},
    {"Driven", "Driven: the saturator pushed 50 % harder and blended higher.", colorDriven},
    {"Crushed", "Crushed: the saturator driven to destruction, with extra compression behind it.", colorCrushed},
    {"Vintage", "Vintage: tape-style saturation pushed a little harder, with a darker reverb and echo.", colorVintage},
}};

// What every MOLK family starts from: each field the value most of them share.
constexpr FxRecipe kMolkBase = {
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 3, .comp1ReleaseMs = 60, .comp1ReductionDb = 5, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 2, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = -3, .sibilanceBankDb = 6, .highBankDb = 3, .lowMidBankDb = 4},
    .colour = {.air = 0, .type = 0, .drive = 1, .mix = 0.18},
    .reverb = {.size = 1, .decayS = 1.1, .preDelayMs = 25, .levelDb = -23, .damping = 0.35, .highPassHz = 400,
               .lowPassHz = 6500},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.22, .levelDb = -26, .crossFeed = 0.3, .highPassHz = 400,
             .lowPassHz = 4500, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The MOLK families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kMolkFamilies = {{
    {"Hard S",
     "Classic 5-7 kHz sibilance fix: a deep de-esser and sibilance bank, with the muddy low mids stripped out.",
     {.fixes = {.deEssOffsetDb = -4.5, .sibilanceBankDb = 9, .lowMidBankDb = 8}}},
    {"Whistle S",
     "Whistling 8-10 kHz esses: the high bank and sibilance bank work on the whistle while the de-esser stays moderate.",
     {.fixes = {.sibilanceBankDb = 10, .highBankDb = 5}}},
    {"Bright Mic",
     "Harsh bright microphone: the high bank and de-esser take off the edge, with light mud stripping and a little tape colour to round it.",
     {.fixes = {.highBankDb = 5, .lowMidBankDb = 3},
      .colour = {.type = 1, .mix = 0.2}}},
    {"Proximity Boom",
     "Proximity boom from a close mic: deep low-mid stripping, a firmer plosive guard and only light de-essing.",
     {.dynamics = {.plosiveFactor = 1.3},
      .fixes = {.deEssOffsetDb = -1.5, .sibilanceBankDb = 3, .highBankDb = 1, .lowMidBankDb = 10}}},
    {"Boxy Room",
     "Boxy room sound: low-mid stripping, a firmer expander for the room tail, moderate de-essing and no added reverb.",
     {.dynamics = {.expanderFactor = 1.3},
      .fixes = {.deEssOffsetDb = -2, .sibilanceBankDb = 5, .highBankDb = 2, .lowMidBankDb = 8},
      .reverb = {.levelDb = -100}}},
    {"Chesty Baritone",
     "Chesty baritone: heavy low-mid stripping to clear the chest resonance, gentle de-essing and a slower 3:1 compressor.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReleaseMs = 100},
      .fixes = {.deEssOffsetDb = -1.5, .sibilanceBankDb = 3, .highBankDb = 1.5, .lowMidBankDb = 9}}},
    {"Bright Soprano",
     "Bright soprano: strong de-essing and high-bank control for piercing top notes, with only a little mud stripping.",
     {.fixes = {.deEssOffsetDb = -4, .sibilanceBankDb = 10, .highBankDb = 6, .lowMidBankDb = 1.5}}},
    {"Spitfire",
     "Spitfire rapper: dense esses and plosives handled by a quick de-esser, a sibilance bank, mud stripping and a firmer plosive guard.",
     {.dynamics = {.comp1Ratio = 6, .comp1AttackMs = 1.5, .comp1ReductionDb = 6, .plosiveFactor = 1.3},
      .fixes = {.deEssOffsetDb = -4, .sibilanceBankDb = 8}}},
    {"Melodic Silk",
     "Silky melodic fix: smooth de-essing, a soft sibilance bank, light mud stripping and a gentle opto-style 3:1.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 12, .comp1ReleaseMs = 120, .comp1ReductionDb = 4},
      .fixes = {.highBankDb = 2},
      .colour = {.type = 1, .mix = 0.2}}},
    {"Night Haze",
     "Hazy late-night fix: moderate de-essing and mud stripping under a darker, longer reverb and echo.",
     {.fixes = {.lowMidBankDb = 6},
      .reverb = {.decayS = 1.6, .levelDb = -21, .lowPassHz = 4500},
      .echo = {.lowPassHz = 3500}}},
}};

// What every lead family starts from: each field the value most of them share.
constexpr FxRecipe kLeadBase = {
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 3, .comp1ReleaseMs = 60, .comp1ReductionDb = 5, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = -1, .sibilanceBankDb = 3, .highBankDb = 1, .lowMidBankDb = 3},
    .colour = {.air = 0.05, .type = 0, .drive = 1.2, .mix = 0.2},
    .reverb = {.size = 1, .decayS = 0.8, .preDelayMs = 25, .levelDb = -22, .damping = 0.35, .highPassHz = 300,
               .lowPassHz = 0},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.25, .levelDb = -20, .crossFeed = 0.3, .highPassHz = 350,
             .lowPassHz = 5000, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The lead families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kLeadFamilies = {{
    {"Raspy Storyteller",
     "Raspy storyteller lead: 4:1 opto-style leveling that keeps the grain, a touch of tube drive and a short room.",
     {.dynamics = {.comp1AttackMs = 10, .comp1ReleaseMs = 120},
      .colour = {.drive = 1.4, .mix = 0.25},
      .reverb = {.size = 0.6, .levelDb = -24},
      .echo = {.levelDb = -28}}},
    {"Night Drive",
     "Night-drive lead: a dark plate and half-note echo over smooth 4:1 compression and tape warmth.",
     {.dynamics = {.comp1AttackMs = 8},
      .colour = {.type = 1, .drive = 1.3, .mix = 0.25},
      .reverb = {.decayS = 1.8, .levelDb = -20, .lowPassHz = 5000},
      .echo = {.timing = 6, .feedback = 0.3, .levelDb = -22, .lowPassHz = 3500}}},
    {"Trap Room Squeeze",
     "Trap room squeeze: 10:1 peak control into a second stage, a tight small room and a quarter-note echo.",
     {.dynamics = {.comp1Ratio = 10, .comp1AttackMs = 1, .comp1ReductionDb = 9, .comp2Ratio = 4, .comp2ReductionDb = 4},
      .reverb = {.size = 0.5, .decayS = 0.7},
      .echo = {.levelDb = -24}}},
    {"Neon Drip",
     "Neon-drip lead: glossy 6:1 compression, extra air from the saturator and a bright dotted-eighth echo.",
     {.dynamics = {.comp1Ratio = 6, .comp1ReductionDb = 6},
      .colour = {.air = 0.2},
      .reverb = {.decayS = 1.4, .levelDb = -21},
      .echo = {.timing = 3, .feedback = 0.35, .lowPassHz = 7000}}},
    {"Bronx Bark",
     "Bronx bark lead: a 12:1 FET-style grab with grit drive and almost no space, for a barking, in-your-face delivery.",
     {.dynamics = {.comp1Ratio = 12, .comp1AttackMs = 0.5, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 1.6, .mix = 0.3},
      .reverb = {.size = 0.4, .decayS = 0.5, .levelDb = -30},
      .echo = {.levelDb = -30}}},
    {"Glide Lead",
     "Glide lead for melodic runs: gentle 3:1 compression, soft de-essing, a lush plate and a dotted-eighth echo.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 8, .comp1ReductionDb = 4},
      .fixes = {.deEssOffsetDb = -2, .sibilanceBankDb = 5},
      .reverb = {.size = 1.3, .decayS = 2, .levelDb = -19},
      .echo = {.timing = 3, .feedback = 0.3, .levelDb = -22}}},
    {"Half-Time Rage",
     "Half-time rage lead: a 10:1 slam, heavy grit and a big half-note echo.",
     {.dynamics = {.comp1Ratio = 10, .comp1AttackMs = 1, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 2.2, .mix = 0.45},
      .reverb = {.decayS = 1.3},
      .echo = {.timing = 6, .feedback = 0.35}}},
    {"Villain Arc",
     "Villain-arc lead: tube drive, 8:1 control, a long dark hall and a low-passed half-note echo.",
     {.dynamics = {.comp1Ratio = 8, .comp1ReductionDb = 8},
      .colour = {.drive = 1.5, .mix = 0.3},
      .reverb = {.size = 1.5, .decayS = 2.6, .levelDb = -18, .damping = 0.6, .lowPassHz = 4000},
      .echo = {.timing = 6, .lowPassHz = 3000}}},
    {"Uptown Classic",
     "Uptown classic lead: polished 4:1 compression, tape colour, a medium plate and a quarter-note echo.",
     {.dynamics = {.comp1AttackMs = 6},
      .colour = {.type = 1},
      .reverb = {.decayS = 1.4, .levelDb = -21},
      .echo = {.levelDb = -24}}},
    {"Double-Track Bars",
     "Double-track bars: 8:1 compression with a short doubling delay under the lead and a small room.",
     {.dynamics = {.comp1Ratio = 8, .comp1ReductionDb = 7},
      .reverb = {.size = 0.6, .levelDb = -25},
      .echo = {.levelDb = -100},
      .output = {.shortDelayDb = -16}}},
}};

// What every hook family starts from: each field the value most of them share.
constexpr FxRecipe kHookBase = {
    .dynamics = {.comp1Ratio = 6, .comp1AttackMs = 5, .comp1ReleaseMs = 80, .comp1ReductionDb = 7, .comp1Mix = 1,
                 .comp2Ratio = 4, .comp2ReductionDb = 4, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = -2, .sibilanceBankDb = 5, .highBankDb = 2, .lowMidBankDb = 5},
    .colour = {.air = 0.08, .type = 0, .drive = 1.2, .mix = 0.25},
    .reverb = {.size = 1.2, .decayS = 1.6, .preDelayMs = 25, .levelDb = -17, .damping = 0.35, .highPassHz = 350,
               .lowPassHz = 0},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.3, .levelDb = -22, .crossFeed = 0.4, .highPassHz = 400,
             .lowPassHz = 5000, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The hook families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kHookFamilies = {{
    {"Anthem Hook",
     "Anthem hook: 8:1 compression, bright saturation and a big plate for a chorus that lifts.",
     {.dynamics = {.comp1Ratio = 8, .comp1ReductionDb = 8},
      .colour = {.air = 0.15},
      .reverb = {.size = 1.5, .decayS = 2.2}}},
    {"Stack Glue",
     "Stack glue: two stages of compression, firm de-essing and strong low-mid stripping so a stack of voices sits as one.",
     {.dynamics = {.comp2ReductionDb = 6},
      .fixes = {.deEssOffsetDb = -3, .sibilanceBankDb = 7, .lowMidBankDb = 8},
      .reverb = {.levelDb = -20}}},
    {"Ad-Lib Grit",
     "Ad-lib grit: a 12:1 squash, grit drive and a high-passed quarter-note echo for ad-libs that bite.",
     {.dynamics = {.comp1Ratio = 12, .comp1AttackMs = 1, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 2, .mix = 0.4},
      .reverb = {.levelDb = -24},
      .echo = {.levelDb = -18, .highPassHz = 800}}},
    {"Ad-Lib Throw",
     "Ad-lib throw: a loud, ducked quarter-note echo with long feedback that throws ad-libs into the space.",
     {.reverb = {.levelDb = -22},
      .echo = {.feedback = 0.45, .levelDb = -14, .ducking = 6}}},
    {"Harmony Bed",
     "Harmony bed: soft 3:1 compression, deep de-essing and a long dark plate so harmonies blend behind the lead.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 12, .comp1ReductionDb = 5},
      .fixes = {.deEssOffsetDb = -4, .sibilanceBankDb = 9},
      .reverb = {.decayS = 2.4, .damping = 0.55, .lowPassHz = 5000},
      .echo = {.levelDb = -26},
      .output = {.outputTrimDb = -2}}},
    {"Melodic Chorus",
     "Melodic chorus: smooth 4:1 compression, tape colour, a lush plate and a dotted-eighth echo.",
     {.dynamics = {.comp1Ratio = 4, .comp1AttackMs = 8, .comp1ReductionDb = 6},
      .colour = {.type = 1},
      .reverb = {.size = 1.3, .decayS = 2, .levelDb = -18},
      .echo = {.timing = 3, .levelDb = -20}}},
    {"Gang Chant",
     "Gang chant: hard 10:1 compression, grit and a bright medium room for a shouted crowd sound.",
     {.dynamics = {.comp1Ratio = 10, .comp1AttackMs = 2, .comp1ReductionDb = 9},
      .colour = {.type = 2, .drive = 1.6, .mix = 0.35},
      .reverb = {.size = 0.9, .decayS = 1.2, .damping = 0.25},
      .echo = {.levelDb = -100}}},
    {"Call & Response",
     "Call-and-response hook: 6:1 compression with a cross-fed half-note echo that answers each line.",
     {.reverb = {.levelDb = -19},
      .echo = {.timing = 6, .levelDb = -19, .crossFeed = 0.7}}},
    {"Background Oohs",
     "Background oohs: gentle 3:1 compression, deep de-essing and a dark hall, pulled back in level.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150, .comp1ReductionDb = 4},
      .fixes = {.deEssOffsetDb = -4, .sibilanceBankDb = 9, .highBankDb = 4},
      .reverb = {.size = 1.7, .decayS = 3, .levelDb = -15, .damping = 0.6, .lowPassHz = 4500},
      .echo = {.levelDb = -100},
      .output = {.outputTrimDb = -4}}},
    {"Vox Throw FX",
     "Vocal throw effect: a band-limited dotted-eighth echo with long feedback over a ducked plate.",
     {.reverb = {.levelDb = -20},
      .echo = {.timing = 3, .feedback = 0.5, .levelDb = -15, .highPassHz = 900, .lowPassHz = 3000, .ducking = 5}}},
}};

// What every dynamics family starts from: each field the value most of them share.
constexpr FxRecipe kDynamicsBase = {
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 3, .comp1ReleaseMs = 80, .comp1ReductionDb = 6, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = -1, .sibilanceBankDb = 3, .highBankDb = 1, .lowMidBankDb = 3},
    .colour = {.air = 0.05, .type = 0, .drive = 1.1, .mix = 0.2},
    .reverb = {.size = 1, .decayS = 1.2, .preDelayMs = 25, .levelDb = -24, .damping = 0.35, .highPassHz = 300,
               .lowPassHz = 0},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.22, .levelDb = -28, .crossFeed = 0.3, .highPassHz = 350,
             .lowPassHz = 5000, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The dynamics families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kDynamicsFamilies = {{
    {"FET Into Opto",
     "FET into opto: a fast 4:1 first stage catching peaks and a smooth second stage holding the level.",
     {.dynamics = {.comp2ReductionDb = 4}}},
    {"All Buttons",
     "All-buttons FET: a 20:1 first stage at a very fast attack for an aggressive, distorted squash.",
     {.dynamics = {.comp1Ratio = 20, .comp1AttackMs = 0.3, .comp1ReleaseMs = 50, .comp1ReductionDb = 10},
      .colour = {.type = 2, .drive = 1.4, .mix = 0.3}}},
    {"Rear Parallel",
     "Rear parallel bus: a 10:1 crushed stage blended at 40 % under the dry voice, for weight without losing transients.",
     {.dynamics = {.comp1Ratio = 10, .comp1AttackMs = 1, .comp1ReductionDb = 12, .comp1Mix = 0.4}}},
    {"Vari-Mu Glue",
     "Vari-mu glue: slow 2:1 compression with a long release and tube warmth for a thick, even vocal.",
     {.dynamics = {.comp1Ratio = 2, .comp1AttackMs = 25, .comp1ReleaseMs = 300, .comp1ReductionDb = 5, .comp2Ratio = 2},
      .colour = {.drive = 1.3, .mix = 0.3}}},
    {"Double Stage",
     "Double stage: two equal 4:1 compressors sharing the work for transparent, heavy control.",
     {.dynamics = {.comp1ReductionDb = 5, .comp2Ratio = 4, .comp2ReductionDb = 5}}},
    {"Tube Leveler",
     "Tube leveler: opto-style 3:1 leveling with a slow attack and tube drive.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 15, .comp1ReleaseMs = 150},
      .colour = {.air = 0.1, .drive = 1.4, .mix = 0.3}}},
    {"Auto Rider",
     "Auto rider: light 3:1 compression with a wide level rider doing most of the work.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10, .comp1ReductionDb = 3, .comp2ReductionDb = 2,
                   .riderFactor = 1.6}}},
    {"Peak Bark",
     "Peak bark: an 8:1 stage with a 0.5 ms attack that only catches the loudest syllables.",
     {.dynamics = {.comp1Ratio = 8, .comp1AttackMs = 0.5, .comp1ReleaseMs = 40, .comp1ReductionDb = 4,
                   .comp2ReductionDb = 2}}},
    {"Gentle Touch",
     "Gentle touch: 2:1 compression with a soft second stage for natural, barely-there control.",
     {.dynamics = {.comp1Ratio = 2, .comp1AttackMs = 10, .comp1ReleaseMs = 120, .comp1ReductionDb = 3,
                   .comp2Ratio = 1.5, .comp2ReductionDb = 2},
      .colour = {.mix = 0.1}}},
    {"Radio Squash",
     "Radio squash: a dense 8:1 first stage into a 4:1 second stage, tight de-essing and a pushed rider.",
     {.dynamics = {.comp1Ratio = 8, .comp1AttackMs = 2, .comp1ReductionDb = 9, .comp2Ratio = 4, .comp2ReductionDb = 6,
                   .riderFactor = 1.3},
      .fixes = {.deEssOffsetDb = -2, .sibilanceBankDb = 5}}},
}};

// What every space family starts from: each field the value most of them share.
constexpr FxRecipe kSpaceBase = {
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 3, .comp1ReleaseMs = 60, .comp1ReductionDb = 5, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = 0, .sibilanceBankDb = 0, .highBankDb = 0, .lowMidBankDb = 0},
    .colour = {.air = 0.06, .type = 0, .drive = 1, .mix = 0.2},
    .reverb = {.size = 1, .decayS = 2.5, .preDelayMs = 10, .levelDb = -19, .damping = 0.35, .highPassHz = 180,
               .lowPassHz = 0},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.2, .levelDb = -100, .crossFeed = 0.3, .highPassHz = 0,
             .lowPassHz = 5000, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The space families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kSpaceFamilies = {{
    {"Vintage Plate",
     "Vintage plate: a bright plate behind a long 87 ms pre-delay, with no echo.",
     {.reverb = {.preDelayMs = 87, .levelDb = -22}}},
    {"Filtered Plate",
     "Filtered plate: a plate band-passed between 500 Hz and 4.5 kHz so it glows without clutter.",
     {.reverb = {.decayS = 2, .preDelayMs = 40, .levelDb = -20, .highPassHz = 500, .lowPassHz = 4500}}},
    {"Medium Room",
     "Medium room: a natural, diffuse room with a short pre-delay and a slap of early echo.",
     {.reverb = {.size = 0.8, .decayS = 1.1, .damping = 0.4, .highPassHz = 250, .lowPassHz = 7000},
      .echo = {.timing = 1, .timeMs = 80, .feedback = 0.1, .levelDb = -28}}},
    {"Quarter Throw",
     "Quarter-note throw: a quarter-note echo as the main effect, over a small plate.",
     {.reverb = {.size = 0.7, .decayS = 1.2, .preDelayMs = 20, .levelDb = -26},
      .echo = {.feedback = 0.35, .levelDb = -18, .highPassHz = 350}}},
    {"Dotted Bounce",
     "Dotted bounce: a cross-fed dotted-eighth echo that bounces between the speakers, over a light plate.",
     {.reverb = {.decayS = 1.5, .preDelayMs = 30, .levelDb = -25},
      .echo = {.timing = 3, .feedback = 0.35, .levelDb = -19, .crossFeed = 0.7, .highPassHz = 400, .lowPassHz = 5500}}},
    {"Half-Note Hall",
     "Half-note hall: a large hall with a half-note echo feeding it for a wide, slow tail.",
     {.reverb = {.size = 1.6, .decayS = 3, .preDelayMs = 45, .damping = 0.45, .highPassHz = 220},
      .echo = {.timing = 6, .feedback = 0.3, .levelDb = -22, .highPassHz = 350}}},
    {"Ducked Wash",
     "Ducked wash: a big, washy hall that stays out of the words, ducked hard under the voice.",
     {.reverb = {.size = 1.7, .decayS = 3.5, .preDelayMs = 30, .levelDb = -15, .damping = 0.4},
      .echo = {.ducking = 6}}},
    {"Tape Slap",
     "Tape slap: a single 120 ms tape-style slap with a touch of saturation and only a hint of room.",
     {.colour = {.type = 1, .drive = 1.3, .mix = 0.3},
      .reverb = {.size = 0.5, .decayS = 0.8, .levelDb = -30},
      .echo = {.timing = 1, .timeMs = 120, .feedback = 0.08, .levelDb = -18, .highPassHz = 300, .lowPassHz = 4000}}},
    {"Ensemble Hall",
     "Ensemble hall: a wide concert hall with cross-fed echo for backing vocals and choirs.",
     {.reverb = {.size = 1.8, .decayS = 2.8, .preDelayMs = 35, .levelDb = -18, .damping = 0.4},
      .echo = {.timing = 5, .feedback = 0.25, .levelDb = -26, .crossFeed = 0.6, .highPassHz = 400}}},
    {"Chamber Glue",
     "Chamber glue: a dense, dark echo chamber at a low level that binds the voice to the track.",
     {.reverb = {.size = 0.9, .decayS = 1.4, .preDelayMs = 15, .levelDb = -21, .damping = 0.55, .highPassHz = 300,
                 .lowPassHz = 5500}}},
}};

// What every color family starts from: each field the value most of them share.
constexpr FxRecipe kColorBase = {
    .dynamics = {.comp1Ratio = 4, .comp1AttackMs = 3, .comp1ReleaseMs = 70, .comp1ReductionDb = 5, .comp1Mix = 1,
                 .comp2Ratio = 3, .comp2ReductionDb = 3, .riderFactor = 1, .expanderFactor = 1, .plosiveFactor = 1},
    .fixes = {.deEssOffsetDb = -1, .sibilanceBankDb = 3, .highBankDb = 1, .lowMidBankDb = 3},
    .colour = {.air = 0, .type = 2, .drive = 1.6, .mix = 0.4},
    .reverb = {.size = 1, .decayS = 1.2, .preDelayMs = 25, .levelDb = -24, .damping = 0.35, .highPassHz = 300,
               .lowPassHz = 0},
    .echo = {.timing = 4, .timeMs = 0, .feedback = 0.22, .levelDb = -28, .crossFeed = 0.3, .highPassHz = 350,
             .lowPassHz = 5000, .ducking = 0},
    .output = {.shortDelayDb = -100, .shortDelayAmount = 1, .outputTrimDb = 0, .spare = 0}};

// The color families, each as the fields where it leaves that base.
constexpr std::array<Family<FxRecipe>, 10> kColorFamilies = {{
    {"Tape Glue",
     "Tape glue: tape saturation with soft 3:1 compression that rounds the transients.",
     {.dynamics = {.comp1Ratio = 3, .comp1AttackMs = 10},
      .colour = {.type = 1}}},
    {"Tube Warmth",
     "Tube warmth: tube saturation adding even harmonics and a little air.",
     {.colour = {.air = 0.15, .type = 0}}},
    {"Grit Drive",
     "Grit drive: hard-clipping grit saturation for an edgy, forward vocal.",
     {.colour = {.air = 0.1, .drive = 2, .mix = 0.35}}},
    {"Bite & Presence",
     "Bite and presence: grit saturation with air emphasis and a firmer high bank for cut without harshness.",
     {.fixes = {.highBankDb = 3},
      .colour = {.air = 0.25, .drive = 1.5, .mix = 0.3}}},
    {"Amp Crunch",
     "Amp crunch: heavy grit like a vocal through a guitar amp, with 8:1 compression and a short room.",
     {.dynamics = {.comp1Ratio = 8, .comp1AttackMs = 2, .comp1ReductionDb = 7},
      .colour = {.air = 0.1, .drive = 3, .mix = 0.5},
      .reverb = {.size = 0.5, .decayS = 0.7}}},
    {"Bad Speaker",
     "Bad speaker: crushed grit saturation with stripped low mids and a dark, band-limited echo.",
     {.fixes = {.lowMidBankDb = 8},
      .colour = {.drive = 2.5, .mix = 0.6},
      .reverb = {.lowPassHz = 3500},
      .echo = {.levelDb = -24, .highPassHz = 800, .lowPassHz = 2500}}},
    {"Voice Note",
     "Voice note: a phone-recording feel with grit, heavy low-mid stripping, a strong expander and a tiny room.",
     {.dynamics = {.expanderFactor = 1.5},
      .fixes = {.lowMidBankDb = 10},
      .colour = {.drive = 1.8},
      .reverb = {.size = 0.3, .decayS = 0.4, .levelDb = -26},
      .echo = {.levelDb = -100}}},
    {"Air Shine",
     "Air shine: gentle tube saturation with strong air emphasis and smooth de-essing for a glossy top.",
     {.fixes = {.deEssOffsetDb = -2, .sibilanceBankDb = 5},
      .colour = {.air = 0.4, .type = 0, .drive = 1.2, .mix = 0.25}}},
    {"Console Drive",
     "Console drive: mild tube drive under 4:1 bus-style compression.",
     {.dynamics = {.comp1AttackMs = 10, .comp1ReleaseMs = 100, .comp1ReductionDb = 4},
      .colour = {.air = 0.05, .type = 0, .drive = 1.8, .mix = 0.3}}},
    {"Shimmer Comp",
     "Shimmer comp: 6:1 compression with airy tube saturation and a bright plate.",
     {.dynamics = {.comp1Ratio = 6, .comp1ReductionDb = 7},
      .colour = {.air = 0.3, .type = 0, .drive = 1.3, .mix = 0.3},
      .reverb = {.size = 1.2, .decayS = 1.8, .levelDb = -21, .damping = 0.2}}},
}};

#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------------

template <typename Recipe, typename Values>
struct Category {
    // Prefix of every label in the category, followed by ": ", as in "Male: Drill - Crisp".
    const char* word;
    // Supplies each field a family leaves out; compose stops the build if a field is unset in both
    // the base and a family.
    const Recipe* base;
    // A raw pointer: compose reads as many entries as its Families template argument says, so each
    // family array must hold at least that many.
    const Family<Recipe>* families;
    // Read the same way, Variants entries per category, and applied in array order.
    const Variant<Values>* variants;
};

// The category order fixes the row blocks: male rows 0-99, female 100-199, industry 200-299, with
// category index 0, 1 or 2 respectively.
constexpr std::array<Category<VocalRecipe, VocalValues>, 3> kVocalCategories = {{
    {"Male", &kMaleBase, kMaleFamilies.data(), kMaleVariants.data()},
    {"Female", &kFemaleBase, kFemaleFamilies.data(), kFemaleVariants.data()},
    {"Industry", &kIndustryBase, kIndustryFamilies.data(), kIndustryVariants.data()},
}};

// Six blocks of 50 rows: MOLK 0-49, Lead 50-99, Hook 100-149, Dynamics 150-199, Space 200-249,
// Color 250-299.
constexpr std::array<Category<FxRecipe, FxValues>, 6> kFxCategories = {{
    {"MOLK", &kMolkBase, kMolkFamilies.data(), kMolkVariants.data()},
    {"Lead", &kLeadBase, kLeadFamilies.data(), kLeadVariants.data()},
    {"Hook", &kHookBase, kHookFamilies.data(), kHookVariants.data()},
    {"Dynamics", &kDynamicsBase, kDynamicsFamilies.data(), kDynamicsVariants.data()},
    {"Space", &kSpaceBase, kSpaceFamilies.data(), kSpaceVariants.data()},
    {"Color", &kColorBase, kColorFamilies.data(), kColorVariants.data()},
}};

// A fixed character buffer, so composed strings live inside the constexpr books without
// allocation.
template <std::size_t Size>
using Text = std::array<char, Size>;

// Appends at length and advances it, so consecutive calls concatenate; callers reset length to 0
// before starting each new buffer.
template <std::size_t Size>
constexpr void append(Text<Size>& out, std::size_t& length, const char* text)
{
    // Copies one character at a time up to, but not including, the source's terminator.
    for (; *text != '\0'; ++text) {
        // Keeps one byte for the terminator, so a Text<48> accepts 47 characters. A throw cannot
        // occur in constant evaluation, so an overlong name or text stops the build instead of
        // being truncated.
        if (length + 1 >= Size)
            throw "preset text longer than its storage";
        // Writes the character and moves length past it, ready for the next call.
        out[length++] = *text;
    }
    // Terminates after every call, even when text is empty, so each buffer is a valid string after
    // each step.
    out[length] = '\0';
}

// Everything a table composes: names, descriptions, labels and values, rows in
// category, family, variant order.
template <typename Values, std::size_t Categories, std::size_t Families, std::size_t Variants>
struct Book {
    // 3 * 25 * 4 = 300 vocal rows and 6 * 10 * 5 = 300 FX rows.
    static constexpr std::size_t kRows = Categories * Families * Variants;
    // Holds "Family - Variant" with at most 47 characters.
    std::array<Text<48>, kRows> names{};
    // Holds the family's sentence, a space and the variant's sentence, with at most 399
    // characters.
    std::array<Text<400>, kRows> descriptions{};
    // Row r's label is at r + 1, so a host value is the row plus one. 63 characters hold
    // "Industry: " plus a full 47-character name.
    std::array<Text<64>, kRows + 1> labels{}; // label 0 is "None"
    // The index of the row's category in its category array, in the same order as the category
    // word lists below.
    std::array<int, kRows> categories{};
    // Values after merge, variant and grid rounding, still as doubles; they are narrowed to float
    // when the preset arrays are made.
    std::array<Values, kRows> values{};
};

// Families and Variants come first so that callers write compose<25, 4>(...), and the rest is
// deduced from the argument.
template <std::size_t Families, std::size_t Variants, typename Recipe, typename Values, std::size_t Categories>
constexpr Book<Values, Categories, Families, Variants>
compose(const std::array<Category<Recipe, Values>, Categories>& categories)
{
    // The member initializers zero every buffer, so unused characters are already terminators.
    Book<Values, Categories, Families, Variants> book;
    std::size_t noneLength = 0;
    // Label 0 is written once, before any rows, which is why row labels start at index 1.
    append(book.labels[0], noneLength, "None");
    // Counts across all categories; incremented with v, so it always equals (c * Families + f) *
    // Variants + v.
    std::size_t row = 0;
    for (std::size_t c = 0; c < Categories; ++c) {
        for (std::size_t f = 0; f < Families; ++f) {
            // The family is fetched once and reused for all of its variants.
            const Family<Recipe>& family = categories[c].families[f];
            for (std::size_t v = 0; v < Variants; ++v, ++row) {
                const Variant<Values>& variant = categories[c].variants[v];
                std::size_t length = 0;
                // Builds a name such as "Drill - Crisp" by three appends into the same buffer.
                append(book.names[row], length, family.name);
                append(book.names[row], length, " - ");
                append(book.names[row], length, variant.name);
                // Reset for the next buffer, which starts empty.
                length = 0;
                // The family's sentence, a space, then the variant's sentence.
                append(book.descriptions[row], length, family.text);
                append(book.descriptions[row], length, " ");
                append(book.descriptions[row], length, variant.text);
                length = 0;
                // The label repeats the finished name after the category word, so the name must be
                // built first: "Male: Drill - Crisp".
                append(book.labels[row + 1], length, categories[c].word);
                append(book.labels[row + 1], length, ": ");
                append(book.labels[row + 1], length, book.names[row].data());
                // Records the category index c for the row.
                book.categories[row] = static_cast<int>(c);
                // Starts from the whole base as doubles.
                Values values = valuesOf(*categories[c].base);
                // The family's changes as values, with NaN wherever the family left a field out.
                const Values changes = valuesOf(family.changes);
                // Field by field, a set change wins. Otherwise the base's value stays, and if the
                // base is also unset the throw stops the build; so a base may leave a field out
                // only when every one of its families sets it.
                for (std::size_t k = 0; k < values.size(); ++k) {
                    if (isSet(changes[k]))
                        values[k] = changes[k];
                    else if (!isSet(values[k]))
                        throw "a preset base leaves a value unset";
                }
                // Runs after the merge, so the variant sees the family's values, for example Hard
                // Street's echo at -100 as off.
                variant.apply(values);
                // Rounds every value, including those the variant did not touch.
                for (double& value : values)
                    value = onGrid(value);
                book.values[row] = values;
            }
        }
    }
    // Returned by value into a constexpr variable, so the whole book is fixed data at run time.
    return book;
}

// Three categories of 25 families and 4 variants; constexpr forces every append, merge and variant
// to run during compilation.
constexpr auto kVocalBook = compose<25, 4>(kVocalCategories);
// Six categories of 10 families and 5 variants.
constexpr auto kFxBook = compose<10, 5>(kFxCategories);

// Ties the composed row count to the preset count the rest of the program uses, so a change to
// either side fails to compile.
static_assert(decltype(kVocalBook)::kRows == kVocalPresetCount);
// The same check for FX: 300 rows.
static_assert(decltype(kFxBook)::kRows == kFxPresetCount);

// Copies each book row into a VocalPreset. Name and description point into kVocalBook, which has
// static storage, so those pointers stay valid for the whole program.
constexpr std::array<VocalPreset, kVocalPresetCount> makeVocalPresets()
{
    std::array<VocalPreset, kVocalPresetCount> rows{};
    // Row r here is row r of the book, keeping the category, family, variant order.
    for (std::size_t r = 0; r < kVocalPresetCount; ++r) {
        // Points at the buffer; no characters are copied.
        rows[r].name = kVocalBook.names[r].data();
        rows[r].description = kVocalBook.descriptions[r].data();
        // The category index, for use with kVocalPresetCategories.
        rows[r].category = kVocalBook.categories[r];
        // Narrows each double to float; a grid value such as 1.265 becomes the nearest float.
        for (int k = 0; k < VocalPreset::kValueCount; ++k)
            rows[r].values[k] = static_cast<float>(kVocalBook.values[r][static_cast<std::size_t>(k)]);
    }
    // Returned by value for the constexpr array below.
    return rows;
}

// Same as makeVocalPresets for the FX book, with pointers into kFxBook.
constexpr std::array<FxPreset, kFxPresetCount> makeFxPresets()
{
    std::array<FxPreset, kFxPresetCount> rows{};
    // Row r matches the book's row r.
    for (std::size_t r = 0; r < kFxPresetCount; ++r) {
        // Points into the book's name buffer.
        rows[r].name = kFxBook.names[r].data();
        rows[r].description = kFxBook.descriptions[r].data();
        // The index into kFxPresetCategories.
        rows[r].category = kFxBook.categories[r];
        // Each double is narrowed to float here.
        for (int k = 0; k < FxPreset::kValueCount; ++k)
            rows[r].values[k] = static_cast<float>(kFxBook.values[r][static_cast<std::size_t>(k)]);
    }
    // Returned for kFxPresets.
    return rows;
}

} // namespace

// Evaluated at compile time from kVocalBook, in row order.
constexpr std::array<VocalPreset, kVocalPresetCount> kVocalPresets = makeVocalPresets();
// Evaluated at compile time from kFxBook, in row order.
constexpr std::array<FxPreset, kFxPresetCount> kFxPresets = makeFxPresets();

// The same words in the same order as kVocalCategories, so a preset's category index names its
// category here.
constexpr std::array<const char*, 3> kVocalPresetCategories = {"Male", "Female", "Industry"};
// The same words and order as kFxCategories.
constexpr std::array<const char*, 6> kFxPresetCategories = {
    "MOLK", "Lead", "Hook", "Dynamics", "Space", "Color"};

// Accepts 0..300: 0 gives "None", 1 gives "Male: Trap Lead - Clean", and 300 gives "Industry: Full
// Chain Max - Wet"; anything else gives null.
const char* vocalPresetLabel(int value) noexcept
{
    // The upper test is > rather than >=, because labels has one more entry than there are rows.
    if (value < 0 || value > static_cast<int>(kVocalPresetCount))
        return nullptr;
    // The returned string lives in kVocalBook, so it stays valid for the whole program.
    return kVocalBook.labels[static_cast<std::size_t>(value)].data();
}

// Accepts 0..300: 0 gives "None", 1 gives "MOLK: Hard S - Light", and 300 gives "Color: Shimmer
// Comp - Vintage"; anything else gives null.
const char* fxPresetLabel(int value) noexcept
{
    // Same bounds as the vocal labels: kFxPresetCount rows plus "None".
    if (value < 0 || value > static_cast<int>(kFxPresetCount))
        return nullptr;
    // The returned string lives in kFxBook, so it stays valid for the whole program.
    return kFxBook.labels[static_cast<std::size_t>(value)].data();
}

} // namespace sk
