#include "engine/params/PresetTables.h"

#include <bit>
#include <cstddef>

namespace sk {

// Each table is composed from families and variants: a family is one designed recipe
// (what its name promises), a variant is one fixed set of changes that means the same
// thing for every family of its category. Row names and descriptions are composed the
// same way, so every row explains itself.
namespace {

using VocalValues = std::array<double, VocalPreset::kValueCount>;
using FxValues = std::array<double, FxPreset::kValueCount>;

template <typename Recipe>
struct Family {
    const char* name;
    const char* text; // one sentence
    Recipe recipe;
};

template <typename Values>
struct Variant {
    const char* name;
    const char* text; // one sentence
    void (*apply)(Values&);
};

constexpr double clampTo(double value, double low, double high)
{
    return value < low ? low : (value > high ? high : value);
}

// Recipes are kept on a 0.001 grid so that composed values print as designed.
constexpr double onGrid(double value)
{
    const double scaled = value * 1000.0;
    const auto steps = static_cast<long long>(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
    return static_cast<double>(steps) / 1000.0;
}

// Preset application reads a send level of -99 dB or below as off.
constexpr bool sendIsOn(double levelDb) { return levelDb > -99.0; }

constexpr void raiseSend(double& levelDb, double byDb, double levelWhenOffDb)
{
    levelDb = sendIsOn(levelDb) ? clampTo(levelDb + byDb, -60.0, 0.0) : levelWhenOffDb;
}

constexpr void lowerSend(double& levelDb, double byDb)
{
    if (sendIsOn(levelDb))
        levelDb = clampTo(levelDb - byDb, -60.0, 0.0);
}

constexpr void scale(double& value, double factor, double low, double high)
{
    value = clampTo(value * factor, low, high);
}

constexpr void add(double& value, double amount, double low, double high)
{
    value = clampTo(value + amount, low, high);
}

template <typename Values>
constexpr void asDesigned(Values&)
{
}

// ---------------------------------------------------------------------------------
// Recipes: the values of a row in named groups, each group's fields in the order of
// the row's values, so that a recipe is the row itself.
// ---------------------------------------------------------------------------------

struct Colour {
    double air, type, drive, mix;
};

struct VocalRecipe {
    struct Tone {
        double low, body, mud, box, presence, air; // dB steps
        double presenceHz, airHz;                  // 0 keeps the fitted frequency
        double lowCutFactor, lowCutSlope, highCutHz, highCutSlope, dynamicsFactor;
    } tone;
    struct Dynamics {
        double comp1Ratio, comp1AttackMs, comp1ReleaseMs, comp1ReductionDb, comp1Mix;
        double comp2Ratio, comp2ReductionDb, riderFactor, deEssOffsetDb;
    } dynamics;
    Colour colour;
    struct Reverb {
        double size, decayS, preDelayMs, levelDb, damping, highPassHz;
    } reverb;
    struct EchoAndOutput {
        double timing, timeMs, feedback, levelDb, crossFeed, lowPassHz, ducking, shortDelayDb, outputTrimDb;
    } echo;
};

struct FxRecipe {
    struct Dynamics {
        double comp1Ratio, comp1AttackMs, comp1ReleaseMs, comp1ReductionDb, comp1Mix;
        double comp2Ratio, comp2ReductionDb, riderFactor, expanderFactor, plosiveFactor;
    } dynamics;
    struct Fixes {
        double deEssOffsetDb, sibilanceBankDb, highBankDb, lowMidBankDb;
    } fixes;
    Colour colour;
    struct Reverb {
        double size, decayS, preDelayMs, levelDb, damping, highPassHz, lowPassHz;
    } reverb;
    struct Echo {
        double timing, timeMs, feedback, levelDb, crossFeed, highPassHz, lowPassHz, ducking;
    } echo;
    struct Output {
        double shortDelayDb, shortDelayAmount, outputTrimDb, spare;
    } output;
};

static_assert(sizeof(VocalRecipe) == sizeof(VocalValues));
static_assert(sizeof(FxRecipe) == sizeof(FxValues));
static_assert(offsetof(VocalRecipe, dynamics) == VocalPreset::kComp1Ratio * sizeof(double));
static_assert(offsetof(VocalRecipe, colour) == VocalPreset::kSatAir * sizeof(double));
static_assert(offsetof(VocalRecipe, reverb) == VocalPreset::kReverbSize * sizeof(double));
static_assert(offsetof(VocalRecipe, echo) == VocalPreset::kEchoTiming * sizeof(double));
static_assert(offsetof(FxRecipe, fixes) == FxPreset::kDeEssOffsetDb * sizeof(double));
static_assert(offsetof(FxRecipe, colour) == FxPreset::kSatAir * sizeof(double));
static_assert(offsetof(FxRecipe, reverb) == FxPreset::kReverbSize * sizeof(double));
static_assert(offsetof(FxRecipe, echo) == FxPreset::kEchoTiming * sizeof(double));
static_assert(offsetof(FxRecipe, output) == FxPreset::kShortDelayDb * sizeof(double));

constexpr VocalValues valuesOf(const VocalRecipe& recipe) { return std::bit_cast<VocalValues>(recipe); }
constexpr FxValues valuesOf(const FxRecipe& recipe) { return std::bit_cast<FxValues>(recipe); }

// ---------------------------------------------------------------------------------
// Vocal presets
// ---------------------------------------------------------------------------------

using V = VocalPreset;

constexpr void addTone(VocalValues& v, int band, double db) { add(v[band], db, -12.0, 12.0); }

constexpr void scaleTone(VocalValues& v, double factor)
{
    for (int band = V::kLowGain; band <= V::kAirGain; ++band)
        scale(v[band], factor, -12.0, 12.0);
}

// Male variants.
constexpr void thick(VocalValues& v)
{
    addTone(v, V::kLowGain, 1.0);
    addTone(v, V::kBodyGain, 1.5);
    addTone(v, V::kAirGain, -1.0);
    scale(v[V::kSatDrive], 1.15, 0.2, 6.0);
    add(v[V::kSatMix], 0.1, 0.0, 1.0);
    add(v[V::kComp2ReductionDb], 1.0, 0.0, 24.0);
}

constexpr void crisp(VocalValues& v)
{
    addTone(v, V::kLowGain, -1.0);
    addTone(v, V::kMudGain, -0.5);
    addTone(v, V::kPresenceGain, 1.5);
    addTone(v, V::kAirGain, 1.5);
    scale(v[V::kLowCutFactor], 1.1, 0.5, 4.0);
    add(v[V::kDeEssOffsetDb], -1.0, -12.0, 6.0);
    scale(v[V::kComp1AttackMs], 0.7, 0.1, 100.0);
}

constexpr void spacey(VocalValues& v)
{
    raiseSend(v[V::kReverbLevelDb], 6.0, -20.0);
    scale(v[V::kReverbDecayS], 1.6, 0.1, 8.0);
    scale(v[V::kReverbSize], 1.2, 0.3, 2.0);
    add(v[V::kReverbPreDelayMs], 15.0, 0.0, 200.0);
    raiseSend(v[V::kEchoLevelDb], 6.0, -22.0);
    add(v[V::kEchoFeedback], 0.1, 0.0, 0.7);
    v[V::kDucking] = clampTo(v[V::kDucking], 3.0, 12.0);
}

constexpr std::array<Variant<VocalValues>, 4> kMaleVariants = {{
    {"Clean", "Clean: the recipe as designed.", asDesigned<VocalValues>},
    {"Thick", "Thick: more chest and body, a little less air, extra saturation and more glue from the second compressor.", thick},
    {"Crisp", "Crisp: a higher low cut, more presence and air, firmer de-essing and a faster attack.", crisp},
    {"Spacey", "Spacey: a louder, longer and larger reverb and more echo, switched on where the recipe has none and ducked under the voice.", spacey},
}};

// Female variants.
constexpr void silky(VocalValues& v)
{
    addTone(v, V::kBoxGain, -0.5);
    addTone(v, V::kPresenceGain, -1.0);
    addTone(v, V::kAirGain, 0.5);
    add(v[V::kDeEssOffsetDb], -1.5, -12.0, 6.0);
    scale(v[V::kComp1AttackMs], 1.5, 0.1, 100.0);
    scale(v[V::kComp1Ratio], 0.75, 1.5, 20.0);
    v[V::kSatType] = 1.0;
    add(v[V::kSatMix], 0.05, 0.0, 1.0);
}

constexpr void bright(VocalValues& v)
{
    addTone(v, V::kPresenceGain, 1.5);
    addTone(v, V::kAirGain, 2.0);
    if (v[V::kPresenceHz] > 0.0)
        scale(v[V::kPresenceHz], 1.15, 1000.0, 8000.0);
    scale(v[V::kLowCutFactor], 1.1, 0.5, 4.0);
    add(v[V::kDeEssOffsetDb], -1.0, -12.0, 6.0);
}

constexpr void airy(VocalValues& v)
{
    addTone(v, V::kMudGain, -1.0);
    addTone(v, V::kAirGain, 3.0);
    v[V::kAirHz] = 14000.0;
    if (v[V::kHighCutHz] > 0.0)
        scale(v[V::kHighCutHz], 1.25, 2000.0, 20000.0);
    raiseSend(v[V::kReverbLevelDb], 3.0, -22.0);
    scale(v[V::kReverbDecayS], 1.25, 0.1, 8.0);
    add(v[V::kReverbPreDelayMs], 10.0, 0.0, 200.0);
}

constexpr std::array<Variant<VocalValues>, 4> kFemaleVariants = {{
    {"Clean", "Clean: the recipe as designed.", asDesigned<VocalValues>},
    {"Silky", "Silky: softer presence, a slower attack at a gentler ratio, tape colour and extra de-essing.", silky},
    {"Bright", "Bright: more presence and a stronger air shelf, with firmer de-essing to keep it sweet.", bright},
    {"Airy", "Airy: an open 14 kHz air lift, less low-mid weight and a little more space behind the voice.", airy},
}};

// Industry variants: intensity of the whole recipe.
constexpr void industryLight(VocalValues& v)
{
    scaleTone(v, 0.6);
    scale(v[V::kComp1ReductionDb], 0.5, 0.0, 24.0);
    scale(v[V::kComp2ReductionDb], 0.5, 0.0, 24.0);
    scale(v[V::kSatAir], 0.6, 0.0, 1.0);
    scale(v[V::kSatMix], 0.6, 0.0, 1.0);
    lowerSend(v[V::kReverbLevelDb], 3.0);
    lowerSend(v[V::kEchoLevelDb], 3.0);
    lowerSend(v[V::kShortDelayDb], 3.0);
}

constexpr void industryHeavy(VocalValues& v)
{
    scaleTone(v, 1.4);
    scale(v[V::kComp1ReductionDb], 1.5, 0.0, 24.0);
    scale(v[V::kComp2ReductionDb], 1.5, 0.0, 24.0);
    scale(v[V::kDynamicsFactor], 1.2, 0.0, 3.0);
    scale(v[V::kSatDrive], 1.2, 0.2, 6.0);
    scale(v[V::kSatMix], 1.4, 0.0, 1.0);
}

constexpr void industryWet(VocalValues& v)
{
    raiseSend(v[V::kReverbLevelDb], 6.0, -20.0);
    scale(v[V::kReverbDecayS], 1.4, 0.1, 8.0);
    add(v[V::kReverbPreDelayMs], 10.0, 0.0, 200.0);
    raiseSend(v[V::kEchoLevelDb], 6.0, -22.0);
    v[V::kDucking] = clampTo(v[V::kDucking], 4.0, 12.0);
}

constexpr std::array<Variant<VocalValues>, 4> kIndustryVariants = {{
    {"Light", "Light: the tone moves at 60 %, half the compression, a little less colour and 3 dB less space.", industryLight},
    {"Medium", "Medium: the recipe as designed.", asDesigned<VocalValues>},
    {"Heavy", "Heavy: the tone moves at 140 %, half again as much compression and more saturation.", industryHeavy},
    {"Wet", "Wet: the recipe with a louder, longer reverb and echo, switched on where it has none and ducked under the voice.", industryWet},
}};

// Male families; VocalRecipe names every field of a recipe.
constexpr std::array<Family<VocalRecipe>, 25> kMaleFamilies = {{
    {"Trap Lead",
     "Aggressive modern trap lead: tight low end, forward 3-4 kHz, 8:1 fast peak control, short plate, 1/4 echo.",
     {.tone = {-1, 0.5, -2.5, -1.5, 2.5, 3, 0, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {8, 5, 60, 7, 1, 3, 3, 1, -1},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1, 1, 20, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -24, 0.3, 8000, 0, -100, 0}}},
    {"Melodic Trap",
     "Melodic trap lead for sung-rapped lines: smooth low mids, open 12 kHz air, 6:1 compression, a wider plate and a dotted-eighth echo.",
     {.tone = {-1, 0.5, -2, -1, 2, 3.5, 0, 12000, 1.15, 0, 0, 24, 1},
      .dynamics = {6, 8, 60, 6, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1.2, 1.6, 20, -20, 0.35, 250},
      .echo = {3, 0, 0.3, -22, 0.3, 8000, 0, -100, 0}}},
    {"Drill",
     "Dark, gliding drill lead: weighty lows, a 2.5 kHz bite with the box scooped out, hard 8:1 peak control, a small room and a 1/8 echo.",
     {.tone = {0.5, 1, -2, -2, 1.5, 1.5, 2500, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {8, 3, 60, 8, 1, 3, 3, 1, -1},
      .colour = {0.15, 0, 1.4, 0.3},
      .reverb = {0.7, 0.7, 20, -26, 0.35, 250},
      .echo = {2, 0, 0.2, -26, 0.3, 8000, 0, -100, 0}}},
    {"Boom Bap",
     "Classic boom-bap vocal: solid chest, mid-forward tone, slow 4:1 leveling, warm tape saturation and a short room.",
     {.tone = {0, 1, -1.5, -0.5, 2, 1.5, 3000, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 10, 120, 5, 1, 3, 3, 1, -1},
      .colour = {0.15, 1, 1.4, 0.3},
      .reverb = {0.6, 0.8, 10, -24, 0.35, 250},
      .echo = {4, 0, 0.25, -28, 0.3, 8000, 0, -100, 0}}},
    {"West Coast",
     "Laid-back West Coast vocal: round lows, smooth 3 kHz presence, 5:1 compression, warm tube colour and a half-note echo.",
     {.tone = {0.5, 1, -1.5, -1, 2, 2, 3000, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {5, 8, 80, 6, 1, 3, 3, 1, -1},
      .colour = {0.15, 0, 1.3, 0.3},
      .reverb = {1, 1.2, 20, -22, 0.35, 250},
      .echo = {6, 0, 0.3, -24, 0.3, 8000, 0, -100, 0}}},
    {"Southern Bounce",
     "Punchy Southern bounce vocal: big low end, a bright 4 kHz edge, fast 8:1 control, grit saturation and a loud quarter-note echo.",
     {.tone = {1, 0.5, -2, -1.5, 3, 2.5, 4000, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {8, 2, 60, 8, 1, 3, 3, 1, -1},
      .colour = {0.15, 2, 1.5, 0.2},
      .reverb = {1, 0.8, 20, -24, 0.35, 250},
      .echo = {4, 0, 0.2, -22, 0.3, 8000, 0, -100, 0}}},
    {"Conscious Lyrical",
     "Clear, wordy lyrical vocal: a clean low cut, even mids, forward 3 kHz diction, gentle 4:1 leveling with a steady rider and a light room.",
     {.tone = {-1.5, 0, -2, -1, 2.5, 2, 3000, 0, 1.2, 0, 0, 24, 1},
      .dynamics = {4, 8, 100, 5, 1, 3, 4, 1.2, -1},
      .colour = {0.15, 0, 1.2, 0.15},
      .reverb = {0.6, 0.9, 20, -26, 0.35, 250},
      .echo = {4, 0, 0.25, -30, 0.3, 8000, 0, -100, 0}}},
    {"Emo Rap",
     "Emotional emo-rap vocal: soft lows, an airy 12 kHz top, 6:1 compression, a long dark plate and a dotted-eighth echo.",
     {.tone = {-1, 0, -2.5, -1, 1.5, 3.5, 0, 12000, 1.15, 0, 0, 24, 1},
      .dynamics = {6, 6, 60, 6, 1, 3, 3, 1, -1},
      .colour = {0.15, 0, 1.2, 0.2},
      .reverb = {1.4, 2.2, 30, -18, 0.5, 250},
      .echo = {3, 0, 0.35, -20, 0.3, 6000, 0, -100, 0}}},
    {"Cloud Rap",
     "Hazy cloud-rap vocal: thinned lows, a soft top under a 14 kHz high cut, gentle 3:1 compression, a long hall and a slow half-note echo.",
     {.tone = {-2, -0.5, -2, -1, 1, 2, 0, 0, 1.3, 0, 14000, 12, 1},
      .dynamics = {3, 15, 150, 4, 1, 2, 2, 1, -1},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1.6, 3, 40, -16, 0.55, 250},
      .echo = {6, 0, 0.4, -18, 0.3, 5000, 3, -100, 0}}},
    {"Hard Street",
     "Raw street vocal: thick low mids, a hard 3.5 kHz bite, fast 10:1 peak control, grit drive and almost no space.",
     {.tone = {0.5, 1.5, -1, -1, 3, 1, 3500, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {10, 1, 60, 9, 1, 3, 3, 1, -1},
      .colour = {0.15, 2, 1.6, 0.3},
      .reverb = {0.5, 0.5, 20, -30, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
    {"Battle Freestyle",
     "Live battle freestyle vocal: upfront mids, a cutting 2.5 kHz, quick 6:1 control with a busy rider and a small dry room.",
     {.tone = {-0.5, 0.5, -1.5, 0, 3, 1, 2500, 0, 1.25, 0, 0, 24, 1},
      .dynamics = {6, 2, 60, 7, 1, 3, 3, 1.3, -1},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {0.4, 0.5, 20, -26, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
    {"Old School 90s",
     "Nineties-style rap vocal: boxy warmth left in, a 12 kHz high cut, tape saturation, slow 4:1 compression and a short slap.",
     {.tone = {0.5, 1, -1, 0, 1.5, 0, 2500, 0, 1.15, 0, 12000, 12, 1},
      .dynamics = {4, 15, 150, 5, 1, 3, 3, 1, -1},
      .colour = {0, 1, 1.6, 0.35},
      .reverb = {0.5, 0.6, 20, -28, 0.35, 250},
      .echo = {1, 110, 0.1, -22, 0.3, 8000, 0, -100, 0}}},
    {"Jazz Rap",
     "Smooth jazz-rap vocal: warm body, soft 3 kHz presence, opto-style 3:1 leveling, tape colour and a roomy plate.",
     {.tone = {0, 1, -1.5, -0.5, 1.5, 1.5, 3000, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {3, 12, 150, 5, 1, 2, 3, 1, -1},
      .colour = {0.15, 1, 1.3, 0.3},
      .reverb = {1.1, 1.5, 20, -21, 0.5, 250},
      .echo = {5, 0, 0.25, -28, 0.3, 8000, 0, -100, 0}}},
    {"Gangsta Dark",
     "Dark, menacing gangsta vocal: heavy lows, a softened top under a 12 kHz high cut, 8:1 control, tube drive and a dark half-note echo.",
     {.tone = {1, 1.5, -1.5, -1.5, 1, 0, 2500, 0, 1.15, 0, 12000, 24, 1},
      .dynamics = {8, 4, 60, 7, 1, 3, 3, 1, -1},
      .colour = {0.05, 0, 1.5, 0.3},
      .reverb = {1, 1.2, 20, -22, 0.6, 250},
      .echo = {6, 0, 0.25, -22, 0.3, 4000, 0, -100, 0}}},
    {"Club Banger",
     "Loud club vocal: tight lows, a bright 4 kHz and 12 kHz lift, hard 10:1 compression, saturation and a quarter-note echo.",
     {.tone = {-1.5, 0, -2.5, -2, 3, 3.5, 4000, 12000, 1.25, 0, 0, 24, 1},
      .dynamics = {10, 3, 60, 9, 1, 4, 4, 1, -1},
      .colour = {0.15, 0, 1.4, 0.3},
      .reverb = {1, 1, 20, -24, 0.35, 250},
      .echo = {4, 0, 0.25, -22, 0.3, 8000, 0, -100, 0}}},
    {"Rage",
     "Distorted rage vocal: scooped low mids, a screaming 3 kHz, a 12:1 slam, heavy grit drive and a dotted-eighth echo.",
     {.tone = {0, -0.5, -3, -2, 3.5, 2, 3000, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {12, 1, 60, 10, 1, 4, 4, 1, -2},
      .colour = {0.15, 2, 2.2, 0.45},
      .reverb = {1, 1.2, 20, -22, 0.35, 250},
      .echo = {3, 0, 0.3, -20, 0.3, 8000, 0, -100, 0}}},
    {"Lo-Fi",
     "Lo-fi bedroom vocal: band-limited by a raised low cut and a 9 kHz high cut, tape saturation, soft 4:1 compression and a dusty room.",
     {.tone = {-2, 1, -1, 0.5, 1, -2, 0, 0, 1.6, 24, 9000, 24, 1},
      .dynamics = {4, 10, 60, 6, 1, 3, 3, 1, -1},
      .colour = {0, 1, 1.8, 0.4},
      .reverb = {0.7, 0.9, 20, -22, 0.6, 250},
      .echo = {4, 0, 0.25, -26, 0.3, 4000, 0, -100, 0}}},
    {"Phonk",
     "Dark phonk vocal: heavy low end, a dull top under a 10 kHz high cut, 8:1 compression, tape drive and a cavernous half-note echo.",
     {.tone = {1.5, 1, -1.5, -1, 1, -1, 0, 0, 1.15, 0, 10000, 24, 1},
      .dynamics = {8, 5, 60, 7, 1, 3, 3, 1, -1},
      .colour = {0.15, 1, 1.8, 0.4},
      .reverb = {1.3, 2, 20, -18, 0.6, 250},
      .echo = {6, 0, 0.4, -18, 0.3, 3500, 0, -100, 0}}},
    {"Grime",
     "Fast grime vocal: lean lows, a sharp 4 kHz edge, quick 8:1 control with a busy rider and a dry 1/16 echo.",
     {.tone = {-1.5, 0, -2, -1, 3, 2, 4000, 0, 1.25, 0, 0, 24, 1},
      .dynamics = {8, 1.5, 60, 8, 1, 3, 3, 1.3, -1},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {0.5, 0.5, 20, -28, 0.35, 250},
      .echo = {7, 0, 0.15, -26, 0.3, 8000, 0, -100, 0}}},
    {"Afro Melodic",
     "Warm Afro melodic vocal: round body, silky 12 kHz air, smooth 4:1 compression, a bright plate and a dotted-eighth echo.",
     {.tone = {0, 1, -2, -1, 2, 3, 0, 12000, 1.15, 0, 0, 24, 1},
      .dynamics = {4, 10, 100, 5, 1, 3, 3, 1, -1},
      .colour = {0.15, 0, 1.2, 0.2},
      .reverb = {1.2, 1.6, 20, -19, 0.3, 250},
      .echo = {3, 0, 0.3, -21, 0.3, 8000, 0, -100, 0}}},
    {"Storyteller",
     "Close storyteller vocal: full chest, clear 3 kHz diction, gentle 3:1 leveling with a steady rider and a small dry room.",
     {.tone = {0.5, 1, -1.5, -1, 2, 1.5, 3000, 0, 1.15, 0, 0, 24, 1},
      .dynamics = {3, 10, 120, 5, 1, 3, 4, 1.3, -1},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {0.5, 0.6, 20, -28, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
    {"Auto-Tune Lead",
     "Polished pitch-corrected lead: trimmed low mids, glossy 12 kHz air, tight 6:1 compression, stronger de-essing and a wide plate.",
     {.tone = {-1, 0.5, -3, -1.5, 2.5, 4, 0, 12000, 1.15, 0, 0, 24, 1},
      .dynamics = {6, 4, 60, 7, 1, 3, 3, 1, -2.5},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1.2, 1.4, 20, -20, 0.35, 250},
      .echo = {3, 0, 0.25, -22, 0.3, 8000, 0, -100, 0}}},
    {"Hook Stack",
     "Hook stack vocal: thinned lows so it sits behind the lead, a bright 4 kHz, 8:1 glue and a wide plate.",
     {.tone = {-3, -1, -3, -1.5, 2, 3, 4000, 0, 1.5, 0, 0, 24, 1},
      .dynamics = {8, 5, 60, 8, 1, 4, 4, 1, -2},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1.3, 1.5, 20, -18, 0.35, 250},
      .echo = {4, 0, 0.25, -22, 0.3, 8000, 0, -100, -2}}},
    {"Ad-Libs",
     "Ad-lib vocal: thin, bright and pushed back, with a high low cut, a 10:1 squash, grit and a loud quarter-note throw.",
     {.tone = {-4, -2, -3, -1, 2, 2, 0, 0, 1.8, 0, 12000, 24, 1},
      .dynamics = {10, 2, 60, 10, 1, 3, 3, 1, -1},
      .colour = {0.15, 2, 1.6, 0.35},
      .reverb = {1, 1, 20, -18, 0.35, 250},
      .echo = {4, 0, 0.35, -16, 0.3, 8000, 0, -100, -3}}},
    {"Doubles",
     "Doubling vocal: lean lows and softened sibilance so it tucks under the lead, 6:1 compression and little space of its own.",
     {.tone = {-3, -1, -3, -1.5, 1, 1.5, 0, 0, 1.5, 0, 0, 24, 1},
      .dynamics = {6, 5, 60, 7, 1, 3, 3, 1, -3},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {0.8, 1, 20, -28, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, -4}}},
}};

constexpr std::array<Family<VocalRecipe>, 25> kFemaleFamilies = {{
    {"Trap Queen Lead",
     "Confident trap queen lead: tight lows, a bright 3.5 kHz presence, 8:1 peak control, a short plate and a quarter-note echo.",
     {.tone = {-1, 1, -2, -1.5, 2, 3, 3500, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {8, 4, 60, 7, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1, 1, 20, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -24, 0.3, 8000, 0, -100, 0}}},
    {"Melodic R&B Rap",
     "Melodic R&B rap vocal: warm body, smooth 12 kHz air, 5:1 compression, firmer de-essing, a lush plate and a dotted-eighth echo.",
     {.tone = {-0.5, 1, -2, -1, 1.5, 3.5, 0, 12000, 1, 0, 0, 24, 1.2},
      .dynamics = {5, 8, 60, 6, 1, 3, 3, 1, -2},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.3, 1.8, 20, -19, 0.35, 250},
      .echo = {3, 0, 0.3, -21, 0.3, 8000, 0, -100, 0}}},
    {"Drill",
     "Cold female drill lead: firm lows, scooped mids, a 3 kHz bite, 8:1 peak control and a dry 1/8 echo.",
     {.tone = {0, 0.5, -2.5, -2, 2, 2, 3000, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {8, 3, 60, 8, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {0.7, 0.7, 20, -26, 0.35, 250},
      .echo = {2, 0, 0.2, -26, 0.3, 8000, 0, -100, 0}}},
    {"Boom Bap",
     "Female boom-bap vocal: solid mids, 3 kHz clarity, slow 4:1 leveling, tape warmth and a short room.",
     {.tone = {0, 1, -1.5, -0.5, 2, 1.5, 3000, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {4, 12, 120, 5, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 1, 1.3, 0.3},
      .reverb = {0.6, 0.8, 10, -24, 0.35, 250},
      .echo = {4, 0, 0.25, -28, 0.3, 8000, 0, -100, 0}}},
    {"Southern Bounce",
     "Female Southern bounce vocal: punchy lows, a bright 4 kHz edge, fast 8:1 control, a little grit and a quarter-note echo.",
     {.tone = {0.5, 0.5, -2, -1.5, 2.5, 2.5, 4000, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {8, 2, 60, 8, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 2, 1.4, 0.2},
      .reverb = {1, 0.8, 20, -24, 0.35, 250},
      .echo = {4, 0, 0.25, -22, 0.3, 8000, 0, -100, 0}}},
    {"Club Party",
     "Party-ready club vocal: tight lows, a bright 12 kHz sheen, hard 10:1 compression and a loud quarter-note echo.",
     {.tone = {-1.5, 0, -2.5, -2, 2.5, 3.5, 3800, 12000, 1.2, 0, 0, 24, 1.2},
      .dynamics = {10, 3, 60, 9, 1, 4, 4, 1, -1.5},
      .colour = {0.15, 0, 1.3, 0.3},
      .reverb = {1, 1, 20, -23, 0.35, 250},
      .echo = {4, 0, 0.25, -20, 0.3, 8000, 0, -100, 0}}},
    {"Conscious Spoken",
     "Spoken-leaning female vocal: a clean low cut, clear 3 kHz diction, gentle 3:1 leveling with a steady rider and a light room.",
     {.tone = {-1.5, 0, -2, -1, 2, 1.5, 3000, 0, 1.2, 0, 0, 24, 1.2},
      .dynamics = {3, 10, 120, 4, 1, 3, 4, 1.3, -1.5},
      .colour = {0.15, 0, 1.1, 0.1},
      .reverb = {0.6, 0.8, 20, -27, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
    {"Soulful Hook",
     "Soulful hook vocal: rich body, a smooth 2.5 kHz presence, opto-style 3:1 leveling, tape warmth and a big plate.",
     {.tone = {0, 1.5, -1.5, -0.5, 1.5, 2.5, 2500, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {3, 15, 150, 5, 1, 2, 3, 1, -1.5},
      .colour = {0.15, 1, 1.25, 0.25},
      .reverb = {1.4, 2, 20, -18, 0.35, 250},
      .echo = {5, 0, 0.25, -24, 0.3, 8000, 0, -100, 0}}},
    {"Sultry Intimate",
     "Sultry, intimate vocal: a close, warm body, a softened 3 kHz, breathy 14 kHz air, gentle 3:1 compression and a dark small plate.",
     {.tone = {0.5, 1.5, -1, -1, 0.5, 3, 3000, 14000, 1, 0, 0, 24, 1.2},
      .dynamics = {3, 10, 60, 5, 1, 2, 3, 1, -2.5},
      .colour = {0.15, 0, 1.1, 0.15},
      .reverb = {0.8, 1.2, 20, -24, 0.55, 250},
      .echo = {4, 0, 0.25, -30, 0.3, 8000, 0, -100, 0}}},
    {"Hard Bars",
     "Hard-hitting female bars: a firm chest, a cutting 3.5 kHz, fast 10:1 control, grit drive and little space.",
     {.tone = {0, 1, -1.5, -1, 3, 1.5, 3500, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {10, 1, 60, 9, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 2, 1.5, 0.3},
      .reverb = {0.5, 0.5, 20, -30, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
    {"Pop Rap",
     "Bright pop-rap vocal: tidy lows, glossy 12 kHz air, 6:1 compression, a clean plate and a quarter-note echo.",
     {.tone = {-1, 0.5, -2.5, -1.5, 2.5, 4, 0, 12000, 1, 0, 0, 24, 1.2},
      .dynamics = {6, 5, 60, 7, 1, 3, 3, 1, -2},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.1, 1.3, 20, -21, 0.35, 250},
      .echo = {4, 0, 0.25, -23, 0.3, 8000, 0, -100, 0}}},
    {"Afro Dancehall",
     "Afro-dancehall vocal: bouncy lows, a sunny 4 kHz, quick 6:1 compression, a bright plate and a dotted-eighth echo.",
     {.tone = {0, 0.5, -2, -1, 2.5, 3, 4000, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {6, 3, 60, 7, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.1, 1.3, 20, -20, 0.3, 250},
      .echo = {3, 0, 0.3, -20, 0.3, 8000, 0, -100, 0}}},
    {"Emo Alt",
     "Emo-alt female vocal: thin lows, an airy top, 6:1 compression, a long dark plate and a dotted-eighth echo.",
     {.tone = {-1.5, -0.5, -2.5, -1, 1.5, 3.5, 0, 12000, 1.2, 0, 0, 24, 1.2},
      .dynamics = {6, 6, 60, 6, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.4, 2.2, 30, -18, 0.5, 250},
      .echo = {3, 0, 0.35, -20, 0.3, 6000, 0, -100, 0}}},
    {"Cloud Dreamy",
     "Dreamy cloud vocal: thinned lows, a soft top under a 15 kHz high cut, gentle 3:1 compression, a long hall and a slow half-note echo.",
     {.tone = {-2, -0.5, -2, -1, 0.5, 2.5, 0, 0, 1.3, 0, 15000, 12, 1.2},
      .dynamics = {3, 15, 150, 4, 1, 2, 2, 1, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.6, 3.2, 40, -15, 0.5, 250},
      .echo = {6, 0, 0.4, -18, 0.3, 5000, 3, -100, 0}}},
    {"Old School",
     "Old-school female rap vocal: warm mids left in, a 12 kHz high cut, slow 4:1 compression, tape saturation and a short slap.",
     {.tone = {0.5, 1, -1, 0, 1.5, 0, 2800, 0, 1, 0, 12000, 12, 1.2},
      .dynamics = {4, 15, 150, 5, 1, 3, 3, 1, -1.5},
      .colour = {0, 1, 1.5, 0.35},
      .reverb = {0.5, 0.6, 20, -28, 0.35, 250},
      .echo = {1, 110, 0.1, -22, 0.3, 8000, 0, -100, 0}}},
    {"Fast Flow",
     "Fast-flow vocal: lean lows, crisp 4 kHz articulation, quick 8:1 control with a busy rider and a dry 1/16 echo.",
     {.tone = {-1.5, 0, -2, -1, 2.5, 2, 4000, 0, 1.2, 0, 0, 24, 1.2},
      .dynamics = {8, 1.5, 60, 8, 1, 3, 3, 1.3, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {0.5, 0.5, 20, -28, 0.35, 250},
      .echo = {7, 0, 0.15, -26, 0.3, 8000, 0, -100, 0}}},
    {"Gritty",
     "Gritty female vocal: forward mids, a rough 3 kHz, 10:1 compression, heavy grit drive and a short room.",
     {.tone = {0, 0.5, -1.5, 0, 2.5, 1, 3000, 0, 1, 0, 0, 24, 1.2},
      .dynamics = {10, 2, 60, 9, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 2, 2, 0.4},
      .reverb = {0.5, 0.6, 20, -26, 0.35, 250},
      .echo = {4, 0, 0.25, -28, 0.3, 8000, 0, -100, 0}}},
    {"Breathy Whisper",
     "Breathy whisper vocal: soft lows, a lifted 14 kHz breath, strong de-essing, slow 3:1 compression and a soft plate.",
     {.tone = {-1, 0, -2, -1.5, 0.5, 4, 0, 14000, 1.2, 0, 0, 24, 1.2},
      .dynamics = {3, 15, 150, 4, 1, 2, 3, 1, -3.5},
      .colour = {0.15, 0, 1.1, 0.1},
      .reverb = {1, 1.5, 20, -21, 0.5, 250},
      .echo = {4, 0, 0.25, -28, 0.3, 8000, 0, -100, 0}}},
    {"Lo-Fi",
     "Lo-fi female vocal: band-limited by a raised low cut and a 9 kHz high cut, tape saturation, soft 4:1 compression and a dusty room.",
     {.tone = {-2, 0.5, -1, 0.5, 1, -2, 0, 0, 1.6, 24, 9000, 24, 1.2},
      .dynamics = {4, 10, 60, 6, 1, 3, 3, 1, -1.5},
      .colour = {0, 1, 1.8, 0.4},
      .reverb = {0.7, 0.9, 20, -22, 0.6, 250},
      .echo = {4, 0, 0.25, -26, 0.3, 4000, 0, -100, 0}}},
    {"Hook Stack",
     "Female hook stack: thinned lows so it sits behind the lead, shiny 12 kHz air, 8:1 glue and a wide plate.",
     {.tone = {-3, -1, -3, -1.5, 1.5, 3.5, 0, 12000, 1.5, 0, 0, 24, 1.2},
      .dynamics = {8, 4, 60, 8, 1, 4, 4, 1, -2.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.3, 1.6, 20, -18, 0.35, 250},
      .echo = {4, 0, 0.25, -22, 0.3, 8000, 0, -100, -2}}},
    {"Harmonies",
     "Harmony vocal: light lows, smooth mids, soft 12 kHz air, heavy de-essing, 6:1 glue and a lush plate so the parts blend.",
     {.tone = {-2.5, -0.5, -2.5, -1.5, 0.5, 2.5, 0, 12000, 1.4, 0, 0, 24, 1.2},
      .dynamics = {6, 8, 60, 7, 1, 3, 4, 1, -3.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.4, 2, 20, -17, 0.35, 250},
      .echo = {4, 0, 0.25, -26, 0.3, 8000, 0, -100, -3}}},
    {"Ad-Libs",
     "Female ad-lib vocal: thin and bright with a high low cut, a 10:1 squash, a touch of grit and a loud quarter-note throw.",
     {.tone = {-4, -2, -3, -1, 2, 2.5, 0, 0, 1.8, 0, 13000, 24, 1.2},
      .dynamics = {10, 2, 60, 10, 1, 3, 3, 1, -1.5},
      .colour = {0.15, 2, 1.4, 0.3},
      .reverb = {1, 1, 20, -18, 0.35, 250},
      .echo = {4, 0, 0.35, -16, 0.3, 8000, 0, -100, -3}}},
    {"Doubles",
     "Female doubling vocal: lean lows and softened sibilance so it tucks under the lead, 6:1 compression and little space of its own.",
     {.tone = {-3, -1, -3, -1.5, 1, 2, 0, 0, 1.5, 0, 0, 24, 1.2},
      .dynamics = {6, 4, 60, 7, 1, 3, 3, 1, -3},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {0.8, 1, 20, -28, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, -4}}},
    {"Auto-Tune Lead",
     "Polished pitch-corrected female lead: trimmed low mids, glossy 14 kHz air, tight 6:1 compression, strong de-essing and a wide plate.",
     {.tone = {-1, 0.5, -3, -1.5, 2, 4, 0, 14000, 1, 0, 0, 24, 1.2},
      .dynamics = {6, 4, 60, 7, 1, 3, 3, 1, -3},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {1.2, 1.4, 20, -20, 0.35, 250},
      .echo = {3, 0, 0.25, -22, 0.3, 8000, 0, -100, 0}}},
    {"Live Performance",
     "Live-stage female vocal: tamed lows, a forward 3 kHz, steady 4:1 compression with a busy rider and a short room.",
     {.tone = {-1.5, 0, -2, -1.5, 2.5, 1.5, 3000, 0, 1.3, 0, 0, 24, 1.2},
      .dynamics = {4, 5, 60, 6, 1, 3, 4, 1.3, -1.5},
      .colour = {0.15, 0, 1.1, 0.2},
      .reverb = {0.6, 0.8, 20, -24, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 8000, 0, -100, 0}}},
}};

constexpr std::array<Family<VocalRecipe>, 25> kIndustryFamilies = {{
    {"FET into Opto",
     "Classic FET into opto chain: a fast 4:1 FET catching peaks before a smooth opto stage, gentle mud and box cuts, presence and air lift.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Fast FET Grab",
     "Fast FET grab: 8:1 at a 0.5 ms attack for an aggressive, in-your-face vocal, with a lifted 3.5 kHz and a short room.",
     {.tone = {0, 0, -2, -1, 2.5, 2, 3500, 0, 1, 0, 0, 24, 1},
      .dynamics = {8, 0.5, 50, 8, 1, 3, 3, 1, 0},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {0.6, 0.8, 25, -26, 0.35, 250},
      .echo = {4, 0, 0.25, -28, 0.3, 5000, 0, -100, 0}}},
    {"NY Parallel Punch",
     "New York parallel punch: a 10:1 crushed compressor blended at half against the dry voice, with bright presence and air.",
     {.tone = {0, 0.5, -2, -1, 2.5, 2.5, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {10, 1, 80, 12, 0.5, 3, 3, 1, 0},
      .colour = {0.08, 0, 1.2, 0.2},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"British Console",
     "British console vocal: forward 3 kHz mids, a bright air shelf, 4:1 bus compression and gentle console drive.",
     {.tone = {0, 0, -2, -0.5, 2.5, 2, 3000, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 10, 100, 5, 1, 2, 3, 1, 0},
      .colour = {0.1, 0, 1.3, 0.3},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Vintage Console",
     "Vintage console vocal: warm body, a soft 12 kHz high cut, slow 3:1 compression and thick tape-style saturation.",
     {.tone = {0, 1.5, -1, -0.5, 1.5, 0.5, 0, 0, 1, 0, 12000, 12, 1},
      .dynamics = {3, 20, 150, 5, 1, 2, 3, 1, 0},
      .colour = {0, 1, 1.6, 0.35},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Tube EQ Air Lift",
     "Tube EQ air lift: a broad 12 kHz shelf with a gentle low-mid dip, opto-style 3:1 compression and tube sheen.",
     {.tone = {0, 0, -1.5, -0.5, 1.5, 4, 0, 12000, 1, 0, 0, 24, 1},
      .dynamics = {3, 15, 120, 5, 1, 3, 3.9, 1, 0},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Radio Ready",
     "Radio-ready vocal: a tight low cut, dense 6:1 compression into a second stage, a crisp 3.5 kHz and controlled sibilance.",
     {.tone = {-1.5, 0, -2, -1.5, 3, 2.5, 3500, 0, 1.2, 0, 0, 24, 1},
      .dynamics = {6, 3, 60, 8, 1, 4, 5, 1.2, -2},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Classic Plate",
     "Classic plate vocal: a clean chain sent into a bright plate with a 30 ms pre-delay and no echo.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1.2, 2.2, 30, -17, 0.25, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Slapback",
     "Slapback vocal: a single 110 ms slap with little feedback, a touch of tape and almost no reverb.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 1, 1.3, 0.3},
      .reverb = {0.5, 0.6, 25, -30, 0.35, 250},
      .echo = {1, 110, 0.08, -16, 0.3, 4500, 0, -100, 0}}},
    {"Echo Throw",
     "Echo throw vocal: a loud, ducked quarter-note echo with long feedback that blooms between phrases.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1, 1.2, 25, -24, 0.35, 250},
      .echo = {4, 0, 0.45, -14, 0.3, 5000, 6, -100, 0}}},
    {"Dotted Eighth Bounce",
     "Dotted-eighth bounce: a rhythmic dotted-eighth echo, cross-fed for width, under a light plate.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {3, 0, 0.35, -16, 0.6, 5000, 3, -100, 0}}},
    {"Tape Warmth",
     "Tape warmth vocal: a rounded top under a 14 kHz high cut, tape saturation pushed into its knee, soft 3:1 compression and a short slap.",
     {.tone = {0, 1, -2, -1, 2, 0.5, 0, 0, 1, 0, 14000, 12, 1},
      .dynamics = {3, 15, 60, 5, 1, 3, 3.9, 1, 0},
      .colour = {0, 1, 1.8, 0.4},
      .reverb = {1, 1.2, 25, -26, 0.35, 250},
      .echo = {1, 120, 0.1, -24, 0.3, 5000, 0, -100, 0}}},
    {"Vari-Mu Glue",
     "Vari-mu glue: slow, program-dependent 2:1 compression for a smooth, thick vocal with a little tube warmth.",
     {.tone = {0, 0.5, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {2, 20, 300, 5, 1, 2, 3, 1, 0},
      .colour = {0.05, 0, 1.25, 0.3},
      .reverb = {1, 1.2, 25, -22, 0.35, 250},
      .echo = {4, 0, 0.25, -25, 0.3, 5000, 0, -100, 0}}},
    {"Modern Hit",
     "Modern hit vocal: tight lows, a strong 3.5 kHz and 12 kHz lift, two stages of compression, firm de-essing, a short plate and a quarter-note echo.",
     {.tone = {-1.5, 0, -2.5, -1.5, 3, 3.5, 3500, 12000, 1.2, 0, 0, 24, 1},
      .dynamics = {6, 3, 60, 8, 1, 4, 5, 1, -2},
      .colour = {0.08, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -21, 0.35, 250},
      .echo = {4, 0, 0.25, -23, 0.3, 5000, 0, -100, 0}}},
    {"Big Hook",
     "Big hook vocal: a wide plate and a cross-fed dotted-eighth echo over 8:1 compression and bright 12 kHz air so the chorus lifts.",
     {.tone = {-1, 0, -2.5, -1, 2.5, 3.5, 0, 12000, 1, 0, 0, 24, 1},
      .dynamics = {8, 5, 60, 8, 1, 4, 4, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1.4, 2, 25, -17, 0.35, 250},
      .echo = {3, 0, 0.3, -19, 0.5, 5000, 0, -100, 0}}},
    {"Telephone",
     "Telephone voice: a steep low cut and a 3.4 kHz high cut leave a narrow midrange band, with a pushed 1.5 kHz, grit drive and no space.",
     {.tone = {-6, -3, 0, 4, 3, -6, 1500, 0, 4, 24, 3400, 24, 1},
      .dynamics = {8, 3, 60, 8, 1, 3, 3.9, 1, 0},
      .colour = {0, 2, 2, 0.5},
      .reverb = {1, 1.2, 25, -100, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Megaphone",
     "Megaphone voice: a narrow, honky midrange between a high low cut and a 5 kHz high cut, hard 12:1 compression and heavy grit.",
     {.tone = {-6, -2, 0, 3, 4, -6, 2000, 0, 3.5, 24, 5000, 24, 1},
      .dynamics = {12, 1, 60, 10, 1, 3, 3.9, 1, 0},
      .colour = {0, 2, 3, 0.6},
      .reverb = {0.5, 0.5, 25, -28, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Lo-Fi Tape",
     "Lo-fi tape vocal: an 8 kHz high cut, a raised low cut, tape saturation driven hard and a short, dark slap.",
     {.tone = {-2, 1, -2, -1, 2, -3, 0, 0, 1.6, 0, 8000, 24, 1},
      .dynamics = {4, 10, 60, 6, 1, 3, 3.9, 1, 0},
      .colour = {0, 1, 2.2, 0.5},
      .reverb = {1, 1.2, 25, -26, 0.35, 250},
      .echo = {1, 90, 0.15, -20, 0.3, 3500, 0, -100, 0}}},
    {"Dark Moody",
     "Dark, moody vocal: a soft top under an 11 kHz high cut, full low mids, slow 4:1 compression and a long dark hall.",
     {.tone = {0.5, 1, -1, -1, 0.5, -1.5, 0, 0, 1, 0, 11000, 12, 1},
      .dynamics = {4, 15, 150, 6, 1, 3, 3.9, 1, 0},
      .colour = {0, 1, 1.2, 0.2},
      .reverb = {1.5, 2.8, 35, -16, 0.65, 250},
      .echo = {6, 0, 0.35, -20, 0.3, 3500, 0, -100, 0}}},
    {"Intimate Close-Mic",
     "Intimate close-mic vocal: the proximity warmth kept, gentle de-essing, soft 3:1 compression and only a hint of room.",
     {.tone = {1, 1, -1.5, -1, 1, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {3, 10, 60, 4, 1, 2, 3, 1, -1.5},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {0.4, 0.5, 25, -30, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Live Room",
     "Live room vocal: an open, natural tone with 4:1 compression into a bright medium room with a short pre-delay.",
     {.tone = {0, 0, -2, -1, 2, 2, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {4, 1, 60, 6.5, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {0.8, 1.1, 12, -18, 0.3, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Stadium Hall",
     "Stadium hall vocal: bright presence, 6:1 compression, a huge hall with a long pre-delay and a ducked half-note echo.",
     {.tone = {0, 0, -2, -1, 2.5, 2.5, 0, 0, 1, 0, 0, 24, 1},
      .dynamics = {6, 4, 60, 7, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {2, 3.5, 60, -15, 0.4, 250},
      .echo = {6, 0, 0.3, -20, 0.3, 5000, 4, -100, 0}}},
    {"Slowed Reverb",
     "Slowed-and-reverbed vocal: a dull top under a 10 kHz high cut, a huge dark hall, a slow half-note echo and gentle compression.",
     {.tone = {0, 0, -2, -1, 2, -2, 0, 0, 1, 0, 10000, 12, 1},
      .dynamics = {3, 15, 60, 4, 1, 3, 3.9, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {2, 4.5, 50, -13, 0.6, 250},
      .echo = {6, 0, 0.45, -17, 0.3, 3500, 3, -100, 0}}},
    {"Dry Upfront",
     "Dry, upfront vocal: no reverb or echo, a bright 3.5 kHz presence and 6:1 compression for a voice right in the listener's ear.",
     {.tone = {0, 0, -2, -1, 3, 2.5, 3500, 0, 1, 0, 0, 24, 1},
      .dynamics = {6, 3, 60, 8, 1, 3, 4, 1, 0},
      .colour = {0.08, 0, 1.1, 0.25},
      .reverb = {1, 1.2, 25, -100, 0.35, 250},
      .echo = {4, 0, 0.25, -100, 0.3, 5000, 0, -100, 0}}},
    {"Full Chain Max",
     "Full chain at maximum: deep tone moves, 10:1 compression into a second stage, firm de-essing, saturation, a plate and a quarter-note echo.",
     {.tone = {-2, 1, -3, -2, 3.5, 4, 0, 0, 1, 0, 0, 24, 1.3},
      .dynamics = {10, 2, 60, 10, 1, 4, 6, 1.2, -2.5},
      .colour = {0.15, 0, 1.5, 0.4},
      .reverb = {1.2, 1.6, 25, -19, 0.35, 250},
      .echo = {4, 0, 0.25, -21, 0.3, 5000, 0, -100, 0}}},
}};

// ---------------------------------------------------------------------------------
// FX presets
// ---------------------------------------------------------------------------------

using F = FxPreset;

// MOLK variants: how hard the fix works.
constexpr void scaleFix(FxValues& v, double factor)
{
    scale(v[F::kDeEssOffsetDb], factor, -12.0, 6.0);
    scale(v[F::kSibilanceBankDb], factor, 0.0, 14.0);
    scale(v[F::kHighBankDb], factor, 0.0, 10.0);
    scale(v[F::kLowMidBankDb], factor, 0.0, 12.0);
}

constexpr void molkLight(FxValues& v) { scaleFix(v, 0.5); }
constexpr void molkHeavy(FxValues& v) { scaleFix(v, 1.5); }

constexpr void molkExtreme(FxValues& v)
{
    scaleFix(v, 2.0);
    scale(v[F::kPlosiveFactor], 1.2, 0.0, 3.0);
}

constexpr void molkMax(FxValues& v)
{
    scaleFix(v, 2.5);
    scale(v[F::kPlosiveFactor], 1.4, 0.0, 3.0);
    scale(v[F::kExpanderFactor], 1.3, 0.0, 3.0);
}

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
    v[F::kReverbLevelDb] = -100.0;
    v[F::kEchoLevelDb] = -100.0;
    v[F::kShortDelayDb] = -100.0;
}

constexpr void leadTight(FxValues& v)
{
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    scale(v[F::kComp1AttackMs], 0.6, 0.1, 100.0);
    scale(v[F::kRiderFactor], 1.2, 0.0, 3.0);
    lowerSend(v[F::kReverbLevelDb], 4.0);
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
}

constexpr void widen(FxValues& v, double shortDelayDb)
{
    raiseSend(v[F::kShortDelayDb], 3.0, shortDelayDb);
    v[F::kShortDelayAmount] = 1.0;
    v[F::kEchoCrossFeed] = clampTo(v[F::kEchoCrossFeed], 0.6, 1.0);
}

constexpr void leadWide(FxValues& v)
{
    widen(v, -18.0);
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 2.0, -100.0);
}

constexpr void wet(FxValues& v)
{
    raiseSend(v[F::kReverbLevelDb], 6.0, -18.0);
    raiseSend(v[F::kEchoLevelDb], 6.0, -20.0);
    scale(v[F::kReverbDecayS], 1.5, 0.1, 8.0);
    v[F::kDucking] = clampTo(v[F::kDucking], 4.0, 12.0);
}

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
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    lowerSend(v[F::kReverbLevelDb], 4.0);
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
}

constexpr void hookWide(FxValues& v) { widen(v, -16.0); }

constexpr void hookHuge(FxValues& v)
{
    add(v[F::kComp2ReductionDb], 2.0, 0.0, 24.0);
    add(v[F::kSatMix], 0.1, 0.0, 1.0);
    raiseSend(v[F::kShortDelayDb], 4.0, -14.0);
    raiseSend(v[F::kReverbLevelDb], 3.0, -20.0);
    scale(v[F::kReverbSize], 1.25, 0.3, 2.0);
}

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
    scale(v[F::kComp1ReductionDb], 0.5, 0.0, 24.0);
    scale(v[F::kComp2ReductionDb], 0.5, 0.0, 24.0);
}

constexpr void dynamicsHeavy(FxValues& v)
{
    scale(v[F::kComp1ReductionDb], 1.5, 0.0, 24.0);
    scale(v[F::kComp2ReductionDb], 1.5, 0.0, 24.0);
    scale(v[F::kComp1Ratio], 1.5, 1.0, 20.0);
}

constexpr void dynamicsParallel(FxValues& v)
{
    scale(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    scale(v[F::kComp1AttackMs], 0.5, 0.1, 100.0);
    v[F::kComp1Mix] = 0.5;
}

constexpr void dynamicsSlam(FxValues& v)
{
    v[F::kComp1Ratio] = 20.0;
    scale(v[F::kComp1ReductionDb], 2.2, 0.0, 24.0);
    scale(v[F::kComp1AttackMs], 0.3, 0.1, 100.0);
    scale(v[F::kComp2ReductionDb], 1.5, 0.0, 24.0);
    scale(v[F::kRiderFactor], 1.2, 0.0, 3.0);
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
    scale(v[F::kReverbDecayS], 0.7, 0.1, 8.0);
    if (sendIsOn(v[F::kEchoLevelDb]))
        scale(v[F::kEchoFeedback], 0.6, 0.0, 0.95);
}

constexpr void spaceLong(FxValues& v)
{
    scale(v[F::kReverbDecayS], 1.6, 0.1, 8.0);
    scale(v[F::kReverbSize], 1.2, 0.3, 2.0);
    if (sendIsOn(v[F::kEchoLevelDb]))
        add(v[F::kEchoFeedback], 0.15, 0.0, 0.7);
}

constexpr void spaceDucked(FxValues& v)
{
    v[F::kDucking] = 6.0;
    raiseSend(v[F::kReverbLevelDb], 3.0, -20.0);
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 3.0, -100.0);
}

constexpr void spaceDrenched(FxValues& v)
{
    raiseSend(v[F::kReverbLevelDb], 8.0, -14.0);
    if (sendIsOn(v[F::kEchoLevelDb]))
        raiseSend(v[F::kEchoLevelDb], 6.0, -100.0);
    scale(v[F::kReverbDecayS], 1.4, 0.1, 8.0);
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
    scale(v[F::kSatMix], 0.5, 0.0, 1.0);
    scale(v[F::kSatDrive], 0.8, 0.2, 6.0);
    scale(v[F::kSatAir], 0.5, 0.0, 1.0);
}

constexpr void colorDriven(FxValues& v)
{
    scale(v[F::kSatDrive], 1.5, 0.2, 6.0);
    add(v[F::kSatMix], 0.15, 0.0, 1.0);
}

constexpr void colorCrushed(FxValues& v)
{
    scale(v[F::kSatDrive], 2.5, 0.2, 6.0);
    add(v[F::kSatMix], 0.3, 0.0, 1.0);
    add(v[F::kComp1ReductionDb], 2.0, 0.0, 24.0);
    add(v[F::kOutputTrimDb], -1.0, -12.0, 12.0);
}

constexpr void colorVintage(FxValues& v)
{
    v[F::kSatType] = 1.0;
    scale(v[F::kSatDrive], 1.2, 0.2, 6.0);
    v[F::kSatAir] = 0.0;
    // Darker only: a recipe that is already darker keeps its filters.
    const double reverbLowPass = v[F::kReverbLowPassHz];
    v[F::kReverbLowPassHz] = reverbLowPass > 0.0 && reverbLowPass < 5000.0 ? reverbLowPass : 5000.0;
    v[F::kEchoLowPassHz] = clampTo(v[F::kEchoLowPassHz], 1000.0, 3500.0);
}

constexpr std::array<Variant<FxValues>, 5> kColorVariants = {{
    {"Subtle", "Subtle: half the saturation blend at a lower drive.", colorSubtle},
    {"Medium", "Medium: the colour as designed.", asDesigned<FxValues>},
    {"Driven", "Driven: the saturator pushed 50 % harder and blended higher.", colorDriven},
    {"Crushed", "Crushed: the saturator driven to destruction, with extra compression behind it.", colorCrushed},
    {"Vintage", "Vintage: tape-style saturation pushed a little harder, with a darker reverb and echo.", colorVintage},
}};

// MOLK families; FxRecipe names every field of a recipe.
constexpr std::array<Family<FxRecipe>, 10> kMolkFamilies = {{
    {"Hard S",
     "Classic 5-7 kHz sibilance fix: a deep de-esser and sibilance bank, with the muddy low mids stripped out.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-4.5, 9, 3, 8},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Whistle S",
     "Whistling 8-10 kHz esses: the high bank and sibilance bank work on the whistle while the de-esser stays moderate.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-3, 10, 5, 4},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Bright Mic",
     "Harsh bright microphone: the high bank and de-esser take off the edge, with light mud stripping and a little tape colour to round it.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-3, 6, 5, 3},
      .colour = {0, 1, 1, 0.2},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Proximity Boom",
     "Proximity boom from a close mic: deep low-mid stripping, a firmer plosive guard and only light de-essing.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1.3},
      .fixes = {-1.5, 3, 1, 10},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Boxy Room",
     "Boxy room sound: low-mid stripping, a firmer expander for the room tail, moderate de-essing and no added reverb.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1.3, 1},
      .fixes = {-2, 5, 2, 8},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -100, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Chesty Baritone",
     "Chesty baritone: heavy low-mid stripping to clear the chest resonance, gentle de-essing and a slower 3:1 compressor.",
     {.dynamics = {3, 10, 100, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-1.5, 3, 1.5, 9},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Bright Soprano",
     "Bright soprano: strong de-essing and high-bank control for piercing top notes, with only a little mud stripping.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-4, 10, 6, 1.5},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Spitfire",
     "Spitfire rapper: dense esses and plosives handled by a quick de-esser, a sibilance bank, mud stripping and a firmer plosive guard.",
     {.dynamics = {6, 1.5, 60, 6, 1, 3, 2, 1, 1, 1.3},
      .fixes = {-4, 8, 3, 4},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Melodic Silk",
     "Silky melodic fix: smooth de-essing, a soft sibilance bank, light mud stripping and a gentle opto-style 3:1.",
     {.dynamics = {3, 12, 120, 4, 1, 3, 2, 1, 1, 1},
      .fixes = {-3, 6, 2, 4},
      .colour = {0, 1, 1, 0.2},
      .reverb = {1, 1.1, 25, -23, 0.35, 400, 6500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 4500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Night Haze",
     "Hazy late-night fix: moderate de-essing and mud stripping under a darker, longer reverb and echo.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 2, 1, 1, 1},
      .fixes = {-3, 6, 3, 6},
      .colour = {0, 0, 1, 0.18},
      .reverb = {1, 1.6, 25, -21, 0.35, 400, 4500},
      .echo = {4, 0, 0.22, -26, 0.3, 400, 3500, 0},
      .output = {-100, 1, 0, 0}}},
}};

constexpr std::array<Family<FxRecipe>, 10> kLeadFamilies = {{
    {"Raspy Storyteller",
     "Raspy storyteller lead: 4:1 opto-style leveling that keeps the grain, a touch of tube drive and a short room.",
     {.dynamics = {4, 10, 120, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.4, 0.25},
      .reverb = {0.6, 0.8, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.25, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Night Drive",
     "Night-drive lead: a dark plate and half-note echo over smooth 4:1 compression and tape warmth.",
     {.dynamics = {4, 8, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 1, 1.3, 0.25},
      .reverb = {1, 1.8, 25, -20, 0.35, 300, 5000},
      .echo = {6, 0, 0.3, -22, 0.3, 350, 3500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Trap Room Squeeze",
     "Trap room squeeze: 10:1 peak control into a second stage, a tight small room and a quarter-note echo.",
     {.dynamics = {10, 1, 60, 9, 1, 4, 4, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.2, 0.2},
      .reverb = {0.5, 0.7, 25, -22, 0.35, 300, 0},
      .echo = {4, 0, 0.25, -24, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Neon Drip",
     "Neon-drip lead: glossy 6:1 compression, extra air from the saturator and a bright dotted-eighth echo.",
     {.dynamics = {6, 3, 60, 6, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.2, 0, 1.2, 0.2},
      .reverb = {1, 1.4, 25, -21, 0.35, 300, 0},
      .echo = {3, 0, 0.35, -20, 0.3, 350, 7000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Bronx Bark",
     "Bronx bark lead: a 12:1 FET-style grab with grit drive and almost no space, for a barking, in-your-face delivery.",
     {.dynamics = {12, 0.5, 60, 10, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 2, 1.6, 0.3},
      .reverb = {0.4, 0.5, 25, -30, 0.35, 300, 0},
      .echo = {4, 0, 0.25, -30, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Glide Lead",
     "Glide lead for melodic runs: gentle 3:1 compression, soft de-essing, a lush plate and a dotted-eighth echo.",
     {.dynamics = {3, 8, 60, 4, 1, 3, 3, 1, 1, 1},
      .fixes = {-2, 5, 1, 3},
      .colour = {0.05, 0, 1.2, 0.2},
      .reverb = {1.3, 2, 25, -19, 0.35, 300, 0},
      .echo = {3, 0, 0.3, -22, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Half-Time Rage",
     "Half-time rage lead: a 10:1 slam, heavy grit and a big half-note echo.",
     {.dynamics = {10, 1, 60, 10, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 2, 2.2, 0.45},
      .reverb = {1, 1.3, 25, -22, 0.35, 300, 0},
      .echo = {6, 0, 0.35, -20, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Villain Arc",
     "Villain-arc lead: tube drive, 8:1 control, a long dark hall and a low-passed half-note echo.",
     {.dynamics = {8, 3, 60, 8, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.5, 0.3},
      .reverb = {1.5, 2.6, 25, -18, 0.6, 300, 4000},
      .echo = {6, 0, 0.25, -20, 0.3, 350, 3000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Uptown Classic",
     "Uptown classic lead: polished 4:1 compression, tape colour, a medium plate and a quarter-note echo.",
     {.dynamics = {4, 6, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 1, 1.2, 0.2},
      .reverb = {1, 1.4, 25, -21, 0.35, 300, 0},
      .echo = {4, 0, 0.25, -24, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Double-Track Bars",
     "Double-track bars: 8:1 compression with a short doubling delay under the lead and a small room.",
     {.dynamics = {8, 3, 60, 7, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.2, 0.2},
      .reverb = {0.6, 0.8, 25, -25, 0.35, 300, 0},
      .echo = {4, 0, 0.25, -100, 0.3, 350, 5000, 0},
      .output = {-16, 1, 0, 0}}},
}};

constexpr std::array<Family<FxRecipe>, 10> kHookFamilies = {{
    {"Anthem Hook",
     "Anthem hook: 8:1 compression, bright saturation and a big plate for a chorus that lifts.",
     {.dynamics = {8, 5, 80, 8, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.15, 0, 1.2, 0.25},
      .reverb = {1.5, 2.2, 25, -17, 0.35, 350, 0},
      .echo = {4, 0, 0.3, -22, 0.4, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Stack Glue",
     "Stack glue: two stages of compression, firm de-essing and strong low-mid stripping so a stack of voices sits as one.",
     {.dynamics = {6, 5, 80, 7, 1, 4, 6, 1, 1, 1},
      .fixes = {-3, 7, 2, 8},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.2, 1.6, 25, -20, 0.35, 350, 0},
      .echo = {4, 0, 0.3, -22, 0.4, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Ad-Lib Grit",
     "Ad-lib grit: a 12:1 squash, grit drive and a high-passed quarter-note echo for ad-libs that bite.",
     {.dynamics = {12, 1, 80, 10, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 2, 2, 0.4},
      .reverb = {1.2, 1.6, 25, -24, 0.35, 350, 0},
      .echo = {4, 0, 0.3, -18, 0.4, 800, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Ad-Lib Throw",
     "Ad-lib throw: a loud, ducked quarter-note echo with long feedback that throws ad-libs into the space.",
     {.dynamics = {6, 5, 80, 7, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.2, 1.6, 25, -22, 0.35, 350, 0},
      .echo = {4, 0, 0.45, -14, 0.4, 400, 5000, 6},
      .output = {-100, 1, 0, 0}}},
    {"Harmony Bed",
     "Harmony bed: soft 3:1 compression, deep de-essing and a long dark plate so harmonies blend behind the lead.",
     {.dynamics = {3, 12, 80, 5, 1, 4, 4, 1, 1, 1},
      .fixes = {-4, 9, 2, 5},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.2, 2.4, 25, -17, 0.55, 350, 5000},
      .echo = {4, 0, 0.3, -26, 0.4, 400, 5000, 0},
      .output = {-100, 1, -2, 0}}},
    {"Melodic Chorus",
     "Melodic chorus: smooth 4:1 compression, tape colour, a lush plate and a dotted-eighth echo.",
     {.dynamics = {4, 8, 80, 6, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 1, 1.2, 0.25},
      .reverb = {1.3, 2, 25, -18, 0.35, 350, 0},
      .echo = {3, 0, 0.3, -20, 0.4, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Gang Chant",
     "Gang chant: hard 10:1 compression, grit and a bright medium room for a shouted crowd sound.",
     {.dynamics = {10, 2, 80, 9, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 2, 1.6, 0.35},
      .reverb = {0.9, 1.2, 25, -17, 0.25, 350, 0},
      .echo = {4, 0, 0.3, -100, 0.4, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Call & Response",
     "Call-and-response hook: 6:1 compression with a cross-fed half-note echo that answers each line.",
     {.dynamics = {6, 5, 80, 7, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.2, 1.6, 25, -19, 0.35, 350, 0},
      .echo = {6, 0, 0.3, -19, 0.7, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Background Oohs",
     "Background oohs: gentle 3:1 compression, deep de-essing and a dark hall, pulled back in level.",
     {.dynamics = {3, 15, 150, 4, 1, 4, 4, 1, 1, 1},
      .fixes = {-4, 9, 4, 5},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.7, 3, 25, -15, 0.6, 350, 4500},
      .echo = {4, 0, 0.3, -100, 0.4, 400, 5000, 0},
      .output = {-100, 1, -4, 0}}},
    {"Vox Throw FX",
     "Vocal throw effect: a band-limited dotted-eighth echo with long feedback over a ducked plate.",
     {.dynamics = {6, 5, 80, 7, 1, 4, 4, 1, 1, 1},
      .fixes = {-2, 5, 2, 5},
      .colour = {0.08, 0, 1.2, 0.25},
      .reverb = {1.2, 1.6, 25, -20, 0.35, 350, 0},
      .echo = {3, 0, 0.5, -15, 0.4, 900, 3000, 5},
      .output = {-100, 1, 0, 0}}},
}};

constexpr std::array<Family<FxRecipe>, 10> kDynamicsFamilies = {{
    {"FET Into Opto",
     "FET into opto: a fast 4:1 first stage catching peaks and a smooth second stage holding the level.",
     {.dynamics = {4, 3, 80, 6, 1, 3, 4, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"All Buttons",
     "All-buttons FET: a 20:1 first stage at a very fast attack for an aggressive, distorted squash.",
     {.dynamics = {20, 0.3, 50, 10, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 2, 1.4, 0.3},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Rear Parallel",
     "Rear parallel bus: a 10:1 crushed stage blended at 40 % under the dry voice, for weight without losing transients.",
     {.dynamics = {10, 1, 80, 12, 0.4, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Vari-Mu Glue",
     "Vari-mu glue: slow 2:1 compression with a long release and tube warmth for a thick, even vocal.",
     {.dynamics = {2, 25, 300, 5, 1, 2, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.3, 0.3},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Double Stage",
     "Double stage: two equal 4:1 compressors sharing the work for transparent, heavy control.",
     {.dynamics = {4, 3, 80, 5, 1, 4, 5, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Tube Leveler",
     "Tube leveler: opto-style 3:1 leveling with a slow attack and tube drive.",
     {.dynamics = {3, 15, 150, 6, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.1, 0, 1.4, 0.3},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Auto Rider",
     "Auto rider: light 3:1 compression with a wide level rider doing most of the work.",
     {.dynamics = {3, 10, 80, 3, 1, 3, 2, 1.6, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Peak Bark",
     "Peak bark: an 8:1 stage with a 0.5 ms attack that only catches the loudest syllables.",
     {.dynamics = {8, 0.5, 40, 4, 1, 3, 2, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Gentle Touch",
     "Gentle touch: 2:1 compression with a soft second stage for natural, barely-there control.",
     {.dynamics = {2, 10, 120, 3, 1, 1.5, 2, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.1, 0.1},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Radio Squash",
     "Radio squash: a dense 8:1 first stage into a 4:1 second stage, tight de-essing and a pushed rider.",
     {.dynamics = {8, 2, 80, 9, 1, 4, 6, 1.3, 1, 1},
      .fixes = {-2, 5, 1, 3},
      .colour = {0.05, 0, 1.1, 0.2},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
}};

constexpr std::array<Family<FxRecipe>, 10> kSpaceFamilies = {{
    {"Vintage Plate",
     "Vintage plate: a bright plate behind a long 87 ms pre-delay, with no echo.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1, 2.5, 87, -22, 0.35, 180, 0},
      .echo = {4, 0, 0.2, -100, 0.3, 0, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Filtered Plate",
     "Filtered plate: a plate band-passed between 500 Hz and 4.5 kHz so it glows without clutter.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1, 2, 40, -20, 0.35, 500, 4500},
      .echo = {4, 0, 0.2, -100, 0.3, 0, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Medium Room",
     "Medium room: a natural, diffuse room with a short pre-delay and a slap of early echo.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {0.8, 1.1, 10, -19, 0.4, 250, 7000},
      .echo = {1, 80, 0.1, -28, 0.3, 0, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Quarter Throw",
     "Quarter-note throw: a quarter-note echo as the main effect, over a small plate.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {0.7, 1.2, 20, -26, 0.35, 180, 0},
      .echo = {4, 0, 0.35, -18, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Dotted Bounce",
     "Dotted bounce: a cross-fed dotted-eighth echo that bounces between the speakers, over a light plate.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1, 1.5, 30, -25, 0.35, 180, 0},
      .echo = {3, 0, 0.35, -19, 0.7, 400, 5500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Half-Note Hall",
     "Half-note hall: a large hall with a half-note echo feeding it for a wide, slow tail.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1.6, 3, 45, -19, 0.45, 220, 0},
      .echo = {6, 0, 0.3, -22, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Ducked Wash",
     "Ducked wash: a big, washy hall that stays out of the words, ducked hard under the voice.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1.7, 3.5, 30, -15, 0.4, 180, 0},
      .echo = {4, 0, 0.2, -100, 0.3, 0, 5000, 6},
      .output = {-100, 1, 0, 0}}},
    {"Tape Slap",
     "Tape slap: a single 120 ms tape-style slap with a touch of saturation and only a hint of room.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 1, 1.3, 0.3},
      .reverb = {0.5, 0.8, 10, -30, 0.35, 180, 0},
      .echo = {1, 120, 0.08, -18, 0.3, 300, 4000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Ensemble Hall",
     "Ensemble hall: a wide concert hall with cross-fed echo for backing vocals and choirs.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {1.8, 2.8, 35, -18, 0.4, 180, 0},
      .echo = {5, 0, 0.25, -26, 0.6, 400, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Chamber Glue",
     "Chamber glue: a dense, dark echo chamber at a low level that binds the voice to the track.",
     {.dynamics = {4, 3, 60, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {0, 0, 0, 0},
      .colour = {0.06, 0, 1, 0.2},
      .reverb = {0.9, 1.4, 15, -21, 0.55, 300, 5500},
      .echo = {4, 0, 0.2, -100, 0.3, 0, 5000, 0},
      .output = {-100, 1, 0, 0}}},
}};

constexpr std::array<Family<FxRecipe>, 10> kColorFamilies = {{
    {"Tape Glue",
     "Tape glue: tape saturation with soft 3:1 compression that rounds the transients.",
     {.dynamics = {3, 10, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0, 1, 1.6, 0.4},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Tube Warmth",
     "Tube warmth: tube saturation adding even harmonics and a little air.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.15, 0, 1.6, 0.4},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Grit Drive",
     "Grit drive: hard-clipping grit saturation for an edgy, forward vocal.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.1, 2, 2, 0.35},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Bite & Presence",
     "Bite and presence: grit saturation with air emphasis and a firmer high bank for cut without harshness.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 3, 3},
      .colour = {0.25, 2, 1.5, 0.3},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Amp Crunch",
     "Amp crunch: heavy grit like a vocal through a guitar amp, with 8:1 compression and a short room.",
     {.dynamics = {8, 2, 70, 7, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.1, 2, 3, 0.5},
      .reverb = {0.5, 0.7, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Bad Speaker",
     "Bad speaker: crushed grit saturation with stripped low mids and a dark, band-limited echo.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 8},
      .colour = {0, 2, 2.5, 0.6},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 3500},
      .echo = {4, 0, 0.22, -24, 0.3, 800, 2500, 0},
      .output = {-100, 1, 0, 0}}},
    {"Voice Note",
     "Voice note: a phone-recording feel with grit, heavy low-mid stripping, a strong expander and a tiny room.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1.5, 1},
      .fixes = {-1, 3, 1, 10},
      .colour = {0, 2, 1.8, 0.4},
      .reverb = {0.3, 0.4, 25, -26, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -100, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Air Shine",
     "Air shine: gentle tube saturation with strong air emphasis and smooth de-essing for a glossy top.",
     {.dynamics = {4, 3, 70, 5, 1, 3, 3, 1, 1, 1},
      .fixes = {-2, 5, 1, 3},
      .colour = {0.4, 0, 1.2, 0.25},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Console Drive",
     "Console drive: mild tube drive under 4:1 bus-style compression.",
     {.dynamics = {4, 10, 100, 4, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.05, 0, 1.8, 0.3},
      .reverb = {1, 1.2, 25, -24, 0.35, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
    {"Shimmer Comp",
     "Shimmer comp: 6:1 compression with airy tube saturation and a bright plate.",
     {.dynamics = {6, 3, 70, 7, 1, 3, 3, 1, 1, 1},
      .fixes = {-1, 3, 1, 3},
      .colour = {0.3, 0, 1.3, 0.3},
      .reverb = {1.2, 1.8, 25, -21, 0.2, 300, 0},
      .echo = {4, 0, 0.22, -28, 0.3, 350, 5000, 0},
      .output = {-100, 1, 0, 0}}},
}};

// ---------------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------------

template <typename Recipe, typename Values>
struct Category {
    const char* word;
    const Family<Recipe>* families;
    const Variant<Values>* variants;
};

constexpr std::array<Category<VocalRecipe, VocalValues>, 3> kVocalCategories = {{
    {"Male", kMaleFamilies.data(), kMaleVariants.data()},
    {"Female", kFemaleFamilies.data(), kFemaleVariants.data()},
    {"Industry", kIndustryFamilies.data(), kIndustryVariants.data()},
}};

constexpr std::array<Category<FxRecipe, FxValues>, 6> kFxCategories = {{
    {"MOLK", kMolkFamilies.data(), kMolkVariants.data()},
    {"Lead", kLeadFamilies.data(), kLeadVariants.data()},
    {"Hook", kHookFamilies.data(), kHookVariants.data()},
    {"Dynamics", kDynamicsFamilies.data(), kDynamicsVariants.data()},
    {"Space", kSpaceFamilies.data(), kSpaceVariants.data()},
    {"Color", kColorFamilies.data(), kColorVariants.data()},
}};

template <std::size_t Size>
using Text = std::array<char, Size>;

template <std::size_t Size>
constexpr void append(Text<Size>& out, std::size_t& length, const char* text)
{
    for (; *text != '\0'; ++text) {
        if (length + 1 >= Size)
            throw "preset text longer than its storage";
        out[length++] = *text;
    }
    out[length] = '\0';
}

// Everything a table composes: names, descriptions, labels and values, rows in
// category, family, variant order.
template <typename Values, std::size_t Categories, std::size_t Families, std::size_t Variants>
struct Book {
    static constexpr std::size_t kRows = Categories * Families * Variants;
    std::array<Text<48>, kRows> names{};
    std::array<Text<400>, kRows> descriptions{};
    std::array<Text<64>, kRows + 1> labels{}; // label 0 is "None"
    std::array<int, kRows> categories{};
    std::array<Values, kRows> values{};
};

template <std::size_t Families, std::size_t Variants, typename Recipe, typename Values, std::size_t Categories>
constexpr Book<Values, Categories, Families, Variants>
compose(const std::array<Category<Recipe, Values>, Categories>& categories)
{
    Book<Values, Categories, Families, Variants> book;
    std::size_t noneLength = 0;
    append(book.labels[0], noneLength, "None");
    std::size_t row = 0;
    for (std::size_t c = 0; c < Categories; ++c) {
        for (std::size_t f = 0; f < Families; ++f) {
            const Family<Recipe>& family = categories[c].families[f];
            for (std::size_t v = 0; v < Variants; ++v, ++row) {
                const Variant<Values>& variant = categories[c].variants[v];
                std::size_t length = 0;
                append(book.names[row], length, family.name);
                append(book.names[row], length, " - ");
                append(book.names[row], length, variant.name);
                length = 0;
                append(book.descriptions[row], length, family.text);
                append(book.descriptions[row], length, " ");
                append(book.descriptions[row], length, variant.text);
                length = 0;
                append(book.labels[row + 1], length, categories[c].word);
                append(book.labels[row + 1], length, ": ");
                append(book.labels[row + 1], length, book.names[row].data());
                book.categories[row] = static_cast<int>(c);
                Values values = valuesOf(family.recipe);
                variant.apply(values);
                for (double& value : values)
                    value = onGrid(value);
                book.values[row] = values;
            }
        }
    }
    return book;
}

constexpr auto kVocalBook = compose<25, 4>(kVocalCategories);
constexpr auto kFxBook = compose<10, 5>(kFxCategories);

static_assert(decltype(kVocalBook)::kRows == kVocalPresetCount);
static_assert(decltype(kFxBook)::kRows == kFxPresetCount);

constexpr std::array<VocalPreset, kVocalPresetCount> makeVocalPresets()
{
    std::array<VocalPreset, kVocalPresetCount> rows{};
    for (std::size_t r = 0; r < kVocalPresetCount; ++r) {
        rows[r].name = kVocalBook.names[r].data();
        rows[r].description = kVocalBook.descriptions[r].data();
        rows[r].category = kVocalBook.categories[r];
        for (int k = 0; k < VocalPreset::kValueCount; ++k)
            rows[r].values[k] = static_cast<float>(kVocalBook.values[r][static_cast<std::size_t>(k)]);
    }
    return rows;
}

constexpr std::array<FxPreset, kFxPresetCount> makeFxPresets()
{
    std::array<FxPreset, kFxPresetCount> rows{};
    for (std::size_t r = 0; r < kFxPresetCount; ++r) {
        rows[r].name = kFxBook.names[r].data();
        rows[r].description = kFxBook.descriptions[r].data();
        rows[r].category = kFxBook.categories[r];
        for (int k = 0; k < FxPreset::kValueCount; ++k)
            rows[r].values[k] = static_cast<float>(kFxBook.values[r][static_cast<std::size_t>(k)]);
    }
    return rows;
}

} // namespace

constexpr std::array<VocalPreset, kVocalPresetCount> kVocalPresets = makeVocalPresets();
constexpr std::array<FxPreset, kFxPresetCount> kFxPresets = makeFxPresets();

constexpr std::array<const char*, 3> kVocalPresetCategories = {"Male", "Female", "Industry"};
constexpr std::array<const char*, 6> kFxPresetCategories = {
    "MOLK", "Lead", "Hook", "Dynamics", "Space", "Color"};

const char* vocalPresetLabel(int value) noexcept
{
    if (value < 0 || value > static_cast<int>(kVocalPresetCount))
        return nullptr;
    return kVocalBook.labels[static_cast<std::size_t>(value)].data();
}

const char* fxPresetLabel(int value) noexcept
{
    if (value < 0 || value > static_cast<int>(kFxPresetCount))
        return nullptr;
    return kFxBook.labels[static_cast<std::size_t>(value)].data();
}

} // namespace sk
