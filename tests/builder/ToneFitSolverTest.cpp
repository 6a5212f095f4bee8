// The tone-fit solver, its error and its candidate lists: hand-worked fits of bands to
// their own responses, limits, empty curves, a plain damped least-squares solve written
// here on its own, and the candidate tables.
#include "builder/ToneFit.h"
#include "dsp/BiquadDesigner.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace ORVA_TEST_FILE {

namespace {

using sk::ToneFitBand;
using sk::ToneFitCandidate;

// Sample rate for every biquad design and response evaluation in this file; the solver and cost
// calls get the same value, so model and test curves agree.
constexpr double kRate = 48000.0;

// The semitone grid of a take analysis, 50 Hz upward while under the rate's top.
std::vector<float> semitoneGrid(double rate, double highest = 20000.0)
{
    // Points run 50·2^(k/12), so k = 12 gives 100 Hz, and stop at the first one above highest or
    // at or above half the rate; at 48 kHz with the 20 kHz cap, k runs 0 to 103 (104 points), and
    // a 16 kHz cap keeps 100.
    std::vector<float> g;
    for (int k = 0;; ++k) {
        const double hz = 50.0 * std::pow(2.0, k / 12.0);
        if (hz > highest || hz >= 0.5 * rate)
            break;
        g.push_back(static_cast<float>(hz));
    }
    return g;
}

// A band's response by direct evaluation of its transfer function on the unit circle.
double plainResponse(int kind, double hz, double q, double gain, double rate, double at)
{
    // Kind 1 is a low shelf, kind 2 a high shelf, and any other kind a peak.
    const unsigned type = kind == 1 ? sk::kBiquadLowShelf : kind == 2 ? sk::kBiquadHighShelf : sk::kBiquadPeak;
    const sk::BiquadCoeffs c = sk::designBiquad(type, rate, hz, q, gain);
    // z is e^(-jω) at the probe frequency, so the numerator and denominator below are polynomials
    // in z^-1 with the leading denominator coefficient taken as 1.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * at / rate);
    const std::complex<double> h = (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
    return 20.0 * std::log10(std::abs(h));
}

// The gain itself is left at ToneFitBand's default; only the role, kind, corner, Q and the clamp
// limits (±12 dB unless given) are set.
ToneFitBand band(int role, int kind, float hz, float q, float lo = -12.0f, float hi = 12.0f)
{
    ToneFitBand b;
    b.role = role;
    b.kind = kind;
    b.frequency = hz;
    b.q = q;
    b.lowestGain = lo;
    b.highestGain = hi;
    return b;
}

// The band curves are summed in dB because a cascade multiplies magnitudes, so logs add; gains is
// read in step with bands and must be at least as long.
std::vector<double> responseOf(const std::vector<ToneFitBand>& bands, const std::vector<float>& grid,
                               const std::vector<float>& gains)
{
    std::vector<double> t(grid.size(), 0.0);
    for (std::size_t b = 0; b < bands.size(); ++b)
        for (std::size_t i = 0; i < grid.size(); ++i)
            t[i] += plainResponse(bands[b].kind, bands[b].frequency, bands[b].q, gains[b], kRate, grid[i]);
    return t;
}

TEST(ToneFitSolver, BandsFittedToTheirOwnResponsesLandAtTheDampedFixedPoint)
{
    // The damping pulls each gain toward 0 by 6 % of its own curvature, so a band asked
    // for its own +6 dB settles at 6 / 1.06.
    const std::vector<float> grid = semitoneGrid(kRate);
    const std::vector<double> weights(grid.size(), 1.0);
    {
        std::vector<ToneFitBand> bands{band(5, 0, 1000.0f, 1.0f)};
        const std::vector<double> target = responseOf(bands, grid, {6.0f});
        sk::solveToneGains(bands, grid, target, weights, kRate);
        // In the plain solve the step is d = (J'J(6 − g) − 0.06·J'J·g) / (1.06·J'J) for this
        // linear band, so d = 0 when 6 − g − 0.06g = 0, which gives g = 6/1.06 ≈ 5.66.
        EXPECT_NEAR(bands[0].gain, 6.0 / 1.06, 0.1);
    }
    {
        // At 150 Hz and 5 kHz with Q 2 the bells barely overlap, so each settles on the same fixed
        // point as a lone band, and the two gains agree to 0.05.
        std::vector<ToneFitBand> bands{band(2, 0, 150.0f, 2.0f), band(5, 0, 5000.0f, 2.0f)};
        const std::vector<double> target = responseOf(bands, grid, {6.0f, 6.0f});
        sk::solveToneGains(bands, grid, target, weights, kRate);
        EXPECT_NEAR(bands[0].gain, 6.0 / 1.06, 0.1);
        EXPECT_NEAR(bands[1].gain, 6.0 / 1.06, 0.1);
        EXPECT_NEAR(bands[0].gain, bands[1].gain, 0.05);
    }
}

TEST(ToneFitSolver, GainsAreHeldInTheirLimits)
{
    const std::vector<float> grid = semitoneGrid(kRate);
    const std::vector<double> weights(grid.size(), 1.0);
    // The limits −6 and +3 dB are both inside the ±10 dB targets, so the result must be the limit
    // itself, exactly, not merely near it.
    std::vector<ToneFitBand> bands{band(5, 0, 1000.0f, 1.0f, -6.0f, 3.0f)};
    const std::vector<double> up = responseOf(bands, grid, {10.0f});
    sk::solveToneGains(bands, grid, up, weights, kRate);
    EXPECT_EQ(bands[0].gain, 3.0f);
    const std::vector<double> down = responseOf(bands, grid, {-10.0f});
    sk::solveToneGains(bands, grid, down, weights, kRate);
    EXPECT_EQ(bands[0].gain, -6.0f);
}

TEST(ToneFitSolver, NothingToFitGivesZeroGainsAndZeroError)
{
    const std::vector<float> grid = semitoneGrid(kRate);
    // A flat 5 dB target would pull every gain up if any point counted, so zero gains show that no
    // point was used.
    const std::vector<double> target(grid.size(), 5.0);
    struct Case {
        const char* name;
        std::vector<float> grid;
        std::vector<double> weights;
    };
    // Three ways to leave no usable point: no grid, all weights zero, or all weights negative;
    // negative weights are skipped like zero ones, as the error test below also shows.
    const Case cases[] = {
        {"no points", {}, {}},
        {"zero weights", grid, std::vector<double>(grid.size(), 0.0)},
        {"negative weights", grid, std::vector<double>(grid.size(), -1.0)},
    };
    for (const Case& c : cases) {
        // The third band's limits 1 to 4 dB exclude the 0 dB start, so its gain comes back clamped
        // to 1 rather than 0.
        std::vector<ToneFitBand> bands{band(1, 1, 120.0f, 0.7f), band(5, 0, 3000.0f, 0.9f),
                                       band(6, 2, 10000.0f, 0.7f, 1.0f, 4.0f)};
        // The target is emptied along with the grid so that both keep the same length.
        sk::solveToneGains(bands, c.grid, c.grid.empty() ? std::vector<double>{} : target, c.weights, kRate);
        EXPECT_EQ(bands[0].gain, 0.0f) << c.name;
        EXPECT_EQ(bands[1].gain, 0.0f) << c.name;
        EXPECT_EQ(bands[2].gain, 1.0f) << c.name << ": 0 dB is held into the band's limits";
        // Back at 0 dB the band adds nothing, so the cost below depends only on which points are
        // usable, and none are.
        bands[2].gain = 0.0f;
        EXPECT_EQ(sk::toneFitCost(bands, c.grid, c.grid.empty() ? std::vector<double>{} : target, c.weights, kRate),
                  0.0)
            << c.name;
    }
}

TEST(ToneFitSolver, ErrorIsTheWeightedSquaredResidualOfPositiveWeights)
{
    // Weights 0 and −2 drop the 5 and 9 kHz points, so with no bands the cost is 0.5·1² + 1·2² =
    // 4.5.
    const std::vector<float> grid{100.0f, 1000.0f, 5000.0f, 9000.0f};
    const std::vector<double> target{1.0, 2.0, -3.0, 4.0};
    const std::vector<double> weights{0.5, 1.0, 0.0, -2.0};
    std::vector<ToneFitBand> none;
    EXPECT_DOUBLE_EQ(sk::toneFitCost(none, grid, target, weights, kRate), 0.5 * 1.0 + 1.0 * 4.0);
    std::vector<ToneFitBand> bands{band(5, 0, 1000.0f, 1.0f)};
    bands[0].gain = 2.0f;
    // Each residual is the target minus the band's own dB response at that point.
    const double r100 = 1.0 - plainResponse(0, 1000.0, 1.0, 2.0, kRate, 100.0);
    const double r1k = 2.0 - plainResponse(0, 1000.0, 1.0, 2.0, kRate, 1000.0);
    EXPECT_NEAR(sk::toneFitCost(bands, grid, target, weights, kRate), 0.5 * r100 * r100 + r1k * r1k, 1e-9);
    bands[0].gain = 0.00005f; // under 1e-4 dB a band adds nothing
    EXPECT_DOUBLE_EQ(sk::toneFitCost(bands, grid, target, weights, kRate), 0.5 + 4.0);
}

// Ten damped Gauss-Newton steps written out plainly: sensitivities by a forward
// difference, damped normal equations solved by elimination and back substitution.
std::vector<double> plainSolve(const std::vector<ToneFitBand>& bands, const std::vector<float>& grid,
                               const std::vector<double>& target, const std::vector<double>& weights)
{
    // Gains start at 0 and take exactly ten steps, with no early stop.
    const std::size_t n = bands.size();
    std::vector<double> g(n, 0.0);
    for (int step = 0; step < 10; ++step) {
        std::vector<std::vector<double>> j(n, std::vector<double>(grid.size(), 0.0));
        std::vector<double> model(grid.size(), 0.0);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < grid.size(); ++i) {
                // The negated test also skips NaN weights along with zero and negative ones.
                if (!(weights[i] > 0.0))
                    continue;
                const auto& b = bands[k];
                // The gain is rounded to float before every evaluation so that the sensitivities
                // match those of a gain stored in a band's float field.
                const double gk = static_cast<float>(g[k]);
                const double r0 = plainResponse(b.kind, b.frequency, b.q, gk, kRate, grid[i]);
                // Forward difference over 0.5 dB; the factor 2 below turns it into dB of response
                // per dB of gain.
                const double r1 = plainResponse(b.kind, b.frequency, b.q, gk + 0.5, kRate, grid[i]);
                model[i] += r0;
                j[k][i] = 2.0 * (r1 - r0);
            }
        // Augmented n × (n+1) matrix: the weighted normal equations J'WJ with J'W·residual in the
        // last column.
        std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t m = 0; m < n; ++m)
                for (std::size_t i = 0; i < grid.size(); ++i)
                    if (weights[i] > 0.0)
                        a[k][m] += weights[i] * j[k][i] * j[m][i];
            for (std::size_t i = 0; i < grid.size(); ++i)
                if (weights[i] > 0.0)
                    a[k][n] += weights[i] * j[k][i] * (target[i] - model[i]);
            // The pull toward 0 uses the diagonal before it is scaled by 1.06; doing the scaling
            // first would make the pull 0.0636 and move the fixed point.
            a[k][n] -= 0.06 * a[k][k] * static_cast<float>(g[k]);
        }
        for (std::size_t k = 0; k < n; ++k)
            a[k][k] *= 1.06;
        // Forward elimination with no row swaps, each diagonal entry serving as the pivot of its
        // column.
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t r = c + 1; r < n; ++r) {
                const double f = a[r][c] / a[c][c];
                for (std::size_t m = c; m <= n; ++m)
                    a[r][m] -= f * a[c][m];
            }
        std::vector<double> d(n, 0.0);
        // Back substitution from the last row up; the c-- > 0 form visits n−1 down to 0 with an
        // unsigned index.
        for (std::size_t c = n; c-- > 0;) {
            double s = a[c][n];
            for (std::size_t m = c + 1; m < n; ++m)
                s -= a[c][m] * d[m];
            d[c] = s / a[c][c];
        }
        // Each new gain is rounded to float and then clamped into its band's limits, so a clamped
        // band starts the next step from its limit.
        for (std::size_t k = 0; k < n; ++k)
            g[k] = std::clamp(static_cast<double>(static_cast<float>(g[k] + d[k])),
                              static_cast<double>(bands[k].lowestGain), static_cast<double>(bands[k].highestGain));
    }
    return g;
}

TEST(ToneFitSolver, AgreesWithAPlainDampedLeastSquaresSolve)
{
    // The 16 kHz cap gives 100 grid points.
    const std::vector<float> grid = semitoneGrid(kRate, 16000.0);
    std::mt19937 rng(34);
    std::uniform_real_distribution<double> u(-6.0, 6.0);
    for (int trial = 0; trial < 4; ++trial) {
        // One low shelf, four bells and one high shelf, three with limits of their own so that
        // clamping can come into play.
        std::vector<ToneFitBand> bands{band(1, 1, 110.0f, 0.7f, -6.0f, 6.0f), band(2, 0, 220.0f, 1.0f),
                                       band(3, 0, 450.0f, 1.4f, -9.0f, 3.0f), band(4, 0, 1000.0f, 1.5f),
                                       band(5, 0, 3500.0f, 0.9f), band(6, 2, 11000.0f, 0.7f, -4.0f, 8.0f)};
        std::vector<double> target(grid.size()), weights(grid.size());
        double wander = 0.0;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            // A first-order smoothing of uniform noise: each point keeps 0.8 of the previous one,
            // so the target wanders smoothly and never leaves ±0.4·6/(1 − 0.8) = ±12 dB.
            wander = 0.8 * wander + 0.4 * u(rng);
            target[i] = wander;
            // The six points below 70 Hz (50 to about 66.7 Hz) get no weight, points up to 150 Hz
            // get 0.7 and the rest get 1.
            weights[i] = grid[i] < 70.0f ? 0.0 : (grid[i] < 150.0f ? 0.7 : 1.0);
        }
        sk::solveToneGains(bands, grid, target, weights, kRate);
        // plainSolve reads only kind, corner, Q and limits from the bands and starts from its own
        // zero gains, so the solved gains do not leak into the reference.
        const std::vector<double> expected = plainSolve(bands, grid, target, weights);
        for (std::size_t k = 0; k < bands.size(); ++k)
            EXPECT_NEAR(bands[k].gain, expected[k], 1e-3) << "trial " << trial << " band " << k;
    }
}

TEST(ToneFitCandidates, ListsByRole)
{
    std::vector<ToneFitBand> bands{band(1, 1, 120.0f, 0.7f), band(2, 0, 200.0f, 1.0f), band(3, 0, 400.0f, 1.4f),
                                   band(4, 0, 1000.0f, 1.5f), band(5, 0, 3500.0f, 0.9f), band(6, 2, 11000.0f, 0.7f)};
    std::array<float, 12> row{};
    float f10 = 120.0f, bodyLow = 150.0f, bodyHigh = 300.0f, mudLow = 285.0f, mudHigh = 510.0f, top = 6000.0f;
    float airFloor = 10000.0f;
    std::uint8_t cut = 0, lift = 0;
    // The context is built once, yet later writes to row, cut, bodyHigh and bands change the lists
    // returned below, so it refers to these variables rather than holding copies of them.
    const sk::ToneFitContext context{bands, row, f10, bodyLow, bodyHigh, mudLow, mudHigh, top, cut, lift, airFloor};

    // Index 0 is the low shelf; its five corners are spaced by a constant ratio, so the middle one
    // is the geometric mean, √(90·150) ≈ 116.2.
    const auto low = sk::toneFitCandidates(context, 0);
    ASSERT_EQ(low.size(), 5u);
    EXPECT_FLOAT_EQ(low.front().frequency, 90.0f); // max(0.75 x 120, 55)
    EXPECT_FLOAT_EQ(low.back().frequency, 150.0f); // max(1.25 x 120, 85)
    EXPECT_NEAR(low[2].frequency, std::sqrt(90.0 * 150.0), 0.01);
    for (const ToneFitCandidate& c : low) {
        EXPECT_EQ(c.kind, 1);
        EXPECT_FLOAT_EQ(c.q, 0.7f);
    }
    row[10] = 160.0f; // the style's corner floor: from max(0.8 x 120, 90) to max(1.1 x 120, 160)
    // 0.8·120 = 96 now beats the floor of 90.
    EXPECT_FLOAT_EQ(sk::toneFitCandidates(context, 0).front().frequency, 96.0f);
    EXPECT_FLOAT_EQ(sk::toneFitCandidates(context, 0).back().frequency, 160.0f);

    const auto body = sk::toneFitCandidates(context, 1);
    ASSERT_EQ(body.size(), 18u);
    EXPECT_FLOAT_EQ(body[0].frequency, 150.0f);
    EXPECT_FLOAT_EQ(body[17].frequency, 300.0f);
    const auto mud = sk::toneFitCandidates(context, 2);
    ASSERT_EQ(mud.size(), 21u);
    // bands[1], the Body band, sits at 200 Hz, so 1.55·200 = 310 starts the list above mudLow's
    // 285.
    EXPECT_FLOAT_EQ(mud[0].frequency, 310.0f) << "1.55 x the Body band's frequency";
    const auto box = sk::toneFitCandidates(context, 3);
    ASSERT_EQ(box.size(), 21u);
    // bands[2] sits at 400 Hz, giving 1.5·400 = 600.
    EXPECT_FLOAT_EQ(box[0].frequency, 600.0f) << "1.5 x the Mud band's frequency";
    EXPECT_FLOAT_EQ(box[20].frequency, 1700.0f);
    const auto presence = sk::toneFitCandidates(context, 4);
    ASSERT_EQ(presence.size(), 27u);
    EXPECT_FLOAT_EQ(presence[0].frequency, 1800.0f) << "max(1.5 x the Box band's frequency, 1800)";
    EXPECT_FLOAT_EQ(presence[26].frequency, 6000.0f);
    // With Box at 4 kHz, 1.5× would reach the 6 kHz top itself, so the start drops to 6000/1.1 ≈
    // 5454.5 and the list keeps its 27 entries.
    bands[3].frequency = 4000.0f;
    const auto highPresence = sk::toneFitCandidates(context, 4);
    ASSERT_EQ(highPresence.size(), 27u);
    EXPECT_NEAR(highPresence[0].frequency, 0.9090909 * 6000.0, 0.01) << "never above 0.909 x the top";
    bands[3].frequency = 1000.0f;
    // Setting the cut flag adds six presence candidates, taking 27 to 33.
    cut = 1;
    EXPECT_EQ(sk::toneFitCandidates(context, 4).size(), 33u);
    cut = 0;

    // The Q triples per role, each held in its range.
    struct Widths {
        std::size_t index;
        float q[3];
    };
    // Each entry is a list index and the Q of its first three candidates, which all share the
    // list's lowest corner.
    for (const Widths& w : {Widths{1, {0.8f, 1.0f, 1.45f}}, Widths{2, {1.0f, 1.4f, 1.8f}},
                            Widths{3, {0.84f, 1.2f, 1.5f}}, Widths{4, {0.7f, 0.9f, 1.305f}}}) {
        const auto list = sk::toneFitCandidates(context, w.index);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(list[static_cast<std::size_t>(i)].q, w.q[i], 1e-6) << "band " << w.index;
            EXPECT_EQ(list[static_cast<std::size_t>(i)].kind, 0);
        }
    }

    // A Body range too narrow to search: three bells at its low end.
    bodyHigh = 1.02f * bodyLow;
    const auto narrow = sk::toneFitCandidates(context, 1);
    ASSERT_EQ(narrow.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(narrow[static_cast<std::size_t>(i)].frequency, 150.0f);
    EXPECT_FLOAT_EQ(narrow[0].q, 0.8f);
    EXPECT_FLOAT_EQ(narrow[1].q, 1.0f);
    EXPECT_FLOAT_EQ(narrow[2].q, 1.45f);
}

TEST(ToneFitCandidates, AirListsByFloorAndFlags)
{
    // The air shelf is the only band, so list index 0 asks for air candidates.
    std::vector<ToneFitBand> bands{band(6, 2, 11000.0f, 0.7f)};
    std::array<float, 12> row{};
    float f10 = 120.0f, bodyLow = 150.0f, bodyHigh = 300.0f, mudLow = 285.0f, mudHigh = 510.0f, top = 6000.0f;
    float airFloor = 0.0f;
    std::uint8_t cut = 0, lift = 0;
    const sk::ToneFitContext context{bands, row, f10, bodyLow, bodyHigh, mudLow, mudHigh, top, cut, lift, airFloor};
    struct Case {
        float floor;
        std::uint8_t cut, lift;
        std::vector<ToneFitCandidate> expected;
    };
    // Bells at 5, 6.3 and 8 kHz, each at Q 0.7 and 1.1, are appended after the shelves when cut or
    // lift is set.
    const std::vector<ToneFitCandidate> bells{{5000, 0, 0.7f}, {5000, 0, 1.1f}, {6300, 0, 0.7f},
                                              {6300, 0, 1.1f}, {8000, 0, 0.7f}, {8000, 0, 1.1f}};
    auto withBells = [&](std::vector<ToneFitCandidate> v) {
        v.insert(v.end(), bells.begin(), bells.end());
        return v;
    };
    // Shelf corners at or above the floor are listed, 8 kHz included at a floor of 8 kHz, and 14
    // kHz stays even with a floor of 15 kHz; cut adds 5 and 6.3 kHz shelves and lift adds 6.3 and
    // 8 kHz ones.
    const Case cases[] = {
        {15000.0f, 0, 0, {{14000, 2, 0.7f}}},
        {9000.0f, 0, 0, {{10000, 2, 0.7f}, {12000, 2, 0.7f}, {14000, 2, 0.7f}}},
        {8000.0f, 0, 0, {{8000, 2, 0.7f}, {10000, 2, 0.7f}, {12000, 2, 0.7f}, {14000, 2, 0.7f}}},
        {8000.0f, 1, 0,
         withBells({{5000, 2, 0.7f}, {6300, 2, 0.7f}, {8000, 2, 0.7f}, {10000, 2, 0.7f}, {12000, 2, 0.7f},
                    {14000, 2, 0.7f}})},
        {15000.0f, 0, 1, withBells({{6300, 2, 0.7f}, {8000, 2, 0.7f}})},
        {11000.0f, 0, 1, withBells({{6300, 2, 0.7f}, {8000, 2, 0.7f}, {12000, 2, 0.7f}, {14000, 2, 0.7f}})},
    };
    for (const Case& c : cases) {
        airFloor = c.floor;
        cut = c.cut;
        lift = c.lift;
        const auto list = sk::toneFitCandidates(context, 0);
        // An ASSERT failure returns from the whole test, so later cases are not run.
        ASSERT_EQ(list.size(), c.expected.size()) << "floor " << c.floor << " cut " << int(c.cut);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].frequency, c.expected[i].frequency) << i;
            EXPECT_EQ(list[i].kind, c.expected[i].kind) << i;
            EXPECT_FLOAT_EQ(list[i].q, c.expected[i].q) << i;
        }
    }
}

TEST(ToneFitCandidates, WidthVariantsClampLowThenHigh)
{
    // Two corners, three Q each: lowest, given and highest, with 2.0 lying inside 1.5 to 2.5.
    const auto v = sk::toneFitWidthVariants({500.0f, 900.0f}, 2.0f, 1.5f, 2.5f);
    ASSERT_EQ(v.size(), 6u);
    const float expected[] = {1.5f, 2.0f, 2.5f, 1.5f, 2.0f, 2.5f};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].q, expected[i]);
        EXPECT_EQ(v[i].kind, 0);
        EXPECT_EQ(v[i].frequency, i < 3 ? 500.0f : 900.0f);
    }
    // With the lowest above the highest the highest wins.
    for (const ToneFitCandidate& c : sk::toneFitWidthVariants({1000.0f}, 1.0f, 3.0f, 2.0f))
        EXPECT_FLOAT_EQ(c.q, 2.0f);
}

} // namespace

} // namespace ORVA_TEST_FILE
