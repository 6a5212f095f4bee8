// The SUITE descriptor table against a listing of the same rows kept as test data
// (tests/data/suite-params.tsv), typed apart from the code so that a slip in either
// shows up as a difference.
#include "engine/params/ParamSpecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::suite::kParamSpecs;
using sk::suite::ParamSpec;

struct ListedRow {
    int index = 0;
    std::string symbol, name, shortName, label, unit;
    float defaultValue = 0, minimum = 0, maximum = 0;
    std::string flags;
};

struct Listing {
    std::vector<ListedRow> rows;
    std::map<std::string, std::vector<std::string>> labels;
};

// Splits one line at tabs, keeping empty cells: std::getline yields nothing for the empty field
// after a final tab, so that cell is added by hand, e.g. "a\t\t" gives "a", "" and then the added
// "", three cells in all.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t'))
        out.push_back(cell);
    if (!line.empty() && line.back() == '\t')
        out.emplace_back();
    return out;
}

// Blank lines and lines starting with '#' are skipped. A line whose first cell is "labels" holds a
// symbol and then that row's enumeration names in order. Every other line must have exactly ten
// cells; a line with any other count is reported and dropped.
Listing readListing()
{
    Listing listing;
    std::ifstream in(std::string(ORVA_TEST_DATA_DIR) + "/suite-params.tsv");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. A missing file yields an empty listing, which then fails the row count check in the
    // first test.
    EXPECT_TRUE(in.good()) << "suite-params.tsv is missing";
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> cells = splitTabs(line);
        if (cells[0] == "labels") {
            listing.labels[cells[1]] = std::vector<std::string>(cells.begin() + 2, cells.end());
            continue;
        }
        // Cells in order: host index, symbol, name, short name, label, unit, default, minimum,
        // maximum, flags.
        EXPECT_EQ(cells.size(), 10u) << line;
        if (cells.size() != 10)
            continue;
        ListedRow row;
        row.index = std::stoi(cells[0]);
        row.symbol = cells[1];
        row.name = cells[2];
        row.shortName = cells[3];
        row.label = cells[4];
        row.unit = cells[5];
        row.defaultValue = std::stof(cells[6]);
        row.minimum = std::stof(cells[7]);
        row.maximum = std::stof(cells[8]);
        row.flags = cells[9];
        listing.rows.push_back(row);
    }
    return listing;
}

// Only the first flag character picks the kind. Any other letter gives -1, which equals no kind
// and so fails the comparison at the caller. Empty flags make at(0) throw std::out_of_range.
int kindOfFlags(const std::string& flags)
{
    switch (flags.at(0)) {
    case 'C': return ParamSpec::kContinuous;
    case 'I': return ParamSpec::kInteger;
    case 'T': return ParamSpec::kToggle;
    case 'E': return ParamSpec::kEnumeration;
    case 'M': return ParamSpec::kStepMask;
    default: return -1;
    }
}

TEST(SuiteParamSpecs, MatchTheListingRowByRow)
{
    const Listing listing = readListing();
    // ASSERT here so that a count mismatch stops the test before either side is indexed past its
    // end.
    ASSERT_EQ(listing.rows.size(), 368u);
    ASSERT_EQ(kParamSpecs.size(), 368u);
    for (std::size_t r = 0; r < listing.rows.size(); ++r) {
        const ListedRow& want = listing.rows[r];
        const ParamSpec& row = kParamSpecs[r];
        SCOPED_TRACE("host index " + std::to_string(want.index) + " " + want.symbol);
        // The listing's host indices start at 62, so table row r is host index 62 + r; table row 0
        // (suite_on) is listed as 62.
        EXPECT_EQ(want.index, static_cast<int>(62 + r));
        EXPECT_STREQ(row.symbol, want.symbol.c_str());
        EXPECT_STREQ(row.name, want.name.c_str());
        EXPECT_STREQ(row.shortName, want.shortName.c_str());
        EXPECT_STREQ(row.label, want.label.c_str());
        EXPECT_STREQ(row.unit, want.unit.c_str());
        // Exact float equality: std::stof of the listed text must give the same float as the
        // table's literal.
        EXPECT_EQ(row.defaultValue, want.defaultValue);
        EXPECT_EQ(row.minimum, want.minimum);
        EXPECT_EQ(row.maximum, want.maximum);
        EXPECT_EQ(row.kind, kindOfFlags(want.flags));
        // 'L' anywhere in the flags marks a logarithmic row, and 'n' anywhere marks a row as not
        // automatable; the other letters only matter as the first character.
        EXPECT_EQ(row.logarithmic, want.flags.find('L') != std::string::npos ? 1 : 0);
        EXPECT_EQ(row.automatable, want.flags.find('n') != std::string::npos ? 0 : 1);

        // A symbol without a labels line must have null names. A symbol with one must have the
        // same number of names, compared one by one in order.
        const auto listed = listing.labels.find(want.symbol);
        if (listed == listing.labels.end()) {
            EXPECT_EQ(row.enumerationNames, nullptr);
            continue;
        }
        ASSERT_NE(row.enumerationNames, nullptr);
        ASSERT_EQ(row.enumerationCount(), static_cast<int>(listed->second.size()));
        for (std::size_t i = 0; i < listed->second.size(); ++i)
            EXPECT_STREQ(row.enumerationNames[i], listed->second[i].c_str());
    }
}

// Checks that need no listing: symbols are unique, and each default lies within its bounds.
TEST(SuiteParamSpecs, RowsAreSelfConsistent)
{
    std::set<std::string> symbols;
    for (const ParamSpec& row : kParamSpecs) {
        SCOPED_TRACE(row.symbol);
        // std::set::insert reports false in .second when the symbol is already present.
        EXPECT_TRUE(symbols.insert(row.symbol).second) << "symbol used twice";
        EXPECT_LE(row.minimum, row.defaultValue);
        EXPECT_LE(row.defaultValue, row.maximum);
        if (row.wholeNumbered()) {
            EXPECT_EQ(row.minimum, std::round(row.minimum));
            EXPECT_EQ(row.maximum, std::round(row.maximum));
            EXPECT_EQ(row.defaultValue, std::round(row.defaultValue));
        }
        if (row.kind == ParamSpec::kToggle) {
            EXPECT_EQ(row.minimum, 0.0f);
            EXPECT_EQ(row.maximum, 1.0f);
        }
        if (row.kind == ParamSpec::kStepMask) {
            // 65535 is 2^16 - 1, all sixteen bits set.
            EXPECT_EQ(row.maximum, 65535.0f);
        }
        // Every enumeration row carries exactly one label per value.
        if (row.kind == ParamSpec::kEnumeration) {
            ASSERT_NE(row.enumerationNames, nullptr);
            // One name per whole value from minimum to maximum inclusive, e.g. a row spanning 0..4
            // needs five names.
            EXPECT_EQ(row.enumerationCount(), static_cast<int>(row.maximum - row.minimum) + 1);
        } else {
            EXPECT_EQ(row.enumerationNames, nullptr);
        }
    }
}

// The rows that the rack addresses by position, as the rack reads them.
TEST(SuiteParamSpecs, RackRowsSitWhereTheRackReadsThem)
{
    // Table positions are host index minus 62. Each case pins a symbol and its default to the
    // position the rack reads it from.
    const struct {
        int row;
        const char* symbol;
        float defaultValue;
    } cases[] = {
        {0, "suite_on", 1}, {1, "gate_on", 0}, {14, "mic_on", 0}, {15, "mic_gain", 0},
        {16, "mic_hpf", 20}, {20, "mic_air", 0}, {303, "mic_autocut", 0}, {21, "comp_on", 0},
        {39, "smooth_on", 0}, {48, "soft_on", 0}, {55, "dbl_on", 0}, {64, "cho_on", 0},
        {74, "wid_on", 0}, {83, "room_on", 0}, {99, "lim_on", 0}, {100, "lim_auto", 1},
        {108, "lim_tp", 1}, {109, "vfx_on", 0}, {149, "hiss_on", 0}, {150, "hiss_auto", 1},
        {155, "hiss_from", 150}, {156, "master_on", 0}, {170, "master_trim", 0},
        {171, "room_preset", 0}, {172, "tune_on", 0}, {179, "mb_on", 0}, {181, "mb_bands", 1},
        {224, "mb_thr16", -24}, {225, "de_on", 0}, {233, "de_listen", 0}, {234, "lev_on", 0},
        {235, "lev_auto", 1}, {236, "lev_target", -20}, {237, "lev_range", 6},
        {238, "lev_speed", 400}, {239, "lev_gate", -45}, {240, "lev_amount", 100},
        {241, "sat_on", 0}, {247, "sat_air", 0}, {248, "bal_on", 0}, {269, "bal_off16", 0},
        {270, "ch_trim_man", 0}, {302, "ch_out_gain", 0}, {304, "ctx_on", 0},
        {305, "ctx_role", 0}, {318, "ctx_crv_low", 150}, {319, "out_level", 0},
        {320, "bend_on", 0}, {325, "bend_steps", 0}, {326, "de_afreq", 1}, {327, "bot_on", 0},
        {337, "bot_mix", 100}, {338, "spec_on", 1}, {343, "spec_delta", 0},
        {344, "intent_tone", 0}, {346, "intent_dist", 0}, {364, "tracking", 0},
        {367, "tune_formant", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_STREQ(kParamSpecs[static_cast<std::size_t>(c.row)].symbol, c.symbol);
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(c.row)].defaultValue, c.defaultValue);
    }

    // Defaults of the seventeen order rows at positions 347..363, named order_1..order_17. Each is
    // a non-automatable integer from 0 to 18 with no names.
    const float order[17] = {1, 12, 15, 2, 14, 3, 13, 4, 17, 18, 5, 16, 6, 7, 8, 9, 10};
    for (int k = 0; k < 17; ++k) {
        const ParamSpec& row = kParamSpecs[static_cast<std::size_t>(347 + k)];
        EXPECT_EQ(std::string(row.symbol), "order_" + std::to_string(k + 1));
        EXPECT_EQ(row.defaultValue, order[k]);
        EXPECT_EQ(row.kind, ParamSpec::kInteger);
        EXPECT_EQ(row.minimum, 0.0f);
        EXPECT_EQ(row.maximum, 18.0f);
        EXPECT_EQ(row.automatable, 0);
        EXPECT_EQ(row.enumerationNames, nullptr);
    }
    for (int row : {37, 171}) { // comp_preset and room_preset are plain integers
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(row)].kind, ParamSpec::kInteger);
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(row)].enumerationNames, nullptr);
    }
    // Positions 344 to 346, with intent_tone at 344 and intent_dist at 346, span -100..100 and are
    // not automatable.
    for (int row : {344, 345, 346}) {
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(row)].minimum, -100.0f);
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(row)].maximum, 100.0f);
        EXPECT_EQ(kParamSpecs[static_cast<std::size_t>(row)].automatable, 0);
    }
}

} // namespace

} // namespace ORVA_TEST_FILE
