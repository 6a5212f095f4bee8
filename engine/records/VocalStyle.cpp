#include "engine/records/VocalStyle.h"

namespace sk {

// Only the first style's tone curve was handed down; the other four are drawn from its
// shape (a low-mid body peak around 200 Hz, 0 dB at 1 kHz, a top that falls away) and
// what each style asks of a vocal:
// - Pop / R&B: the lows leaner (a cleaner low end under dense tracks), the upper mids
//   and air kept higher, so the top falls about 2 dB less by 5 kHz and 4 dB less at 20 kHz.
// - Rock / Worship / Country: less chest than rap, mids held forward against guitars;
//   the top falls about 1 dB less than the first style's up to 8 kHz and then as it does.
// - Acoustic / Singer-Songwriter: natural and warm: a gentle body, the top a little
//   softer-sloped than the first style's, no hyped air.
// - Spoken Word / Podcast: the chest around 200 Hz kept but less boom below 125 Hz (close
//   microphones), intelligibility at 2-4 kHz a little forward, and the air falling
//   fastest (no sheen on speech).
const std::array<VocalStyle, kVocalStyleCount> kVocalStyles = {{
    {"Hip-Hop / Rap",
     {-4, -1, 1.5f, 2.5f, 1.5f, 1, 0.8f, 0.7f, 0.5f, 0.3f, 0, -0.5f, -1, -1.7f, -3, -4, -5.5f, -7, -8.8f, -10.5f,
      -12.5f, -14.5f, -19, -26},
     {0.85f, 0.9f, 90,  180, 20,  10,   6,     260,  4,   4,    0.8f, 60,  4,    2,    7,   3,
      8,     10,   70,  800, 4.2f, 1,  4.5f,  10,   12,  1.15f, 0.35f, 0.8f, 22, 450, 6500, 0.45f,
      -36,   9,    1,   1,   0,    0.18f, 0.35f, 0.5f, 450, 3800, -35,  12,   48,   1,   0,    1}},
    {"Pop / R&B",
     {-7, -4, -1.5f, 0, 0.5f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0, -0.3f, -0.6f, -1, -1.8f, -2.6f, -3.6f, -4.8f, -6,
      -7.4f, -9, -11, -15, -22},
     {0.8f, 0.8f, 70,  180, 22,  6,    5,    320, 4,   6,    1.5f, 80,  5,    2.5f, 8,   3,
      8,    15,   80,  900, 4.5f, 1.5f, 5,   13,  10,  1.0f, 0.25f, 1.9f, 35,  300, 9000, 0.3f,
      -19,  4,    0.75f, 0.75f, 0, 0.25f, 1, 0.75f, 350, 5500, -21, 8,    24,   1,   0.08f, 1}},
    {"Rock / Worship / Country",
     {-6, -3, -0.5f, 1, 1, 0.8f, 0.6f, 0.5f, 0.4f, 0.2f, 0, -0.2f, -0.5f, -1, -2, -3, -4.5f, -6, -7.8f, -9.8f, -12,
      -14.5f, -19, -26},
     {0.8f, 0.85f, 65,  175, 22,  6,    5,    300, 5,   5,    1.0f, 70,  5.5f, 3,    9,   2.5f,
      8,    12,    80,  900, 4.5f, 1.5f, 5,   14,  10,  1.35f, 0.4f, 1.5f, 30,  300, 7000, 0.4f,
      -21,  3,     0,   0,   105, 0.08f, 0,  0.5f, 200, 5000, -18, 2,    24,   0.8f, 0,    0.85f}},
    {"Acoustic / Singer-Songwriter",
     {-5, -2, 0.5f, 1.5f, 1.2f, 0.9f, 0.7f, 0.6f, 0.4f, 0.2f, 0, -0.4f, -0.9f, -1.5f, -2.6f, -3.6f, -5, -6.5f, -8.2f,
      -10, -12, -14, -18.5f, -25},
     {0.6f, 0.7f, 60,  160, 24,  4,    4,    400, 3,   8,    3.0f, 100, 3,    1.5f, 6,   2,
      10,   20,   100, 1000, 6,   1,    4,   15,  8,   0.8f, 0.15f, 2.2f, 40,  250, 8000, 0.35f,
      -18,  2,    1,   1,   0,    0.18f, 0.5f, 0.5f, 300, 4500, -26, 6,    12,   0.7f, 0,    1.1f}},
    {"Spoken Word / Podcast",
     {-6, -2.5f, 0.5f, 2, 1.5f, 1, 0.8f, 0.6f, 0.4f, 0.2f, 0, -0.3f, -0.7f, -1.2f, -2.2f, -3.2f, -4.6f, -6.2f, -8.2f,
      -10.5f, -13, -16, -21, -28},
     {0.8f, 0.75f, 70,  160, 20,  10,   6,    280, 4,   6,    1.5f, 80,  5,    2,    8,   3,
      8,     10,   70,  800, 3.5f, 2,   6,   12,  12,  0.8f, 0.15f, 1.0f, 10,  300, 7000, 0.4f,
      -100,  0,    1,   1,   0,    0.1f, 0,  0.5f, 300, 4000, -100, 0,    24,   1.2f, 0,    1}},
}};

const std::array<std::array<float, 9>, kVocalStyleCount> kStyleToneLimits = {{
    {-3, -1.5f, -3, -3, 0, -2, -1.5f, 2, 1.5f},
    {-8, -3, -8, -6, 2, -5, -4, 0, 0},
    {-8, -3, -8, -6, 2, -5, -4, 0, 0},
    {-8, -3, -8, -6, 2, -5, -4, 0, 0},
    {-8, -3, -8, -6, 2, -5, -4, 0, 0},
}};

const std::array<std::array<float, 12>, kVocalStyleCount> kStyleToneBoosts = {{
    {0, 2.5f, 0, 2, 4000, 4, 10000, -8, 5000, 4500, 160, 4},
    {1.5f, 4.5f, 1.5f, 6, 6000, 7, 8000, -7, 0, 3000, 0, 3},
    {1.5f, 4.5f, 1.5f, 6, 6000, 7, 8000, -7, 0, 3000, 0, 3},
    {1.5f, 4.5f, 1.5f, 6, 6000, 7, 8000, -7, 0, 3000, 0, 3},
    {1.5f, 4.5f, 1.5f, 6, 6000, 7, 8000, -7, 0, 3000, 0, 3},
}};

namespace {

// Rows of the band-bank targets differ only in the sibilant target floors, which
// styles 1-3 hold 1 dB higher.
constexpr std::array<float, 53> bankTargets(float floorShift)
{
    std::array<float, 53> r{};
    const float lowSpread[6] = {7.2f, 7.2f, 6.5f, 6.5f, 9.0f, 13.0f};
    const float highSpread[8] = {8, 7.2f, 7.2f, 8, 8.5f, 9, 99, 99};
    const float highRangeA[8] = {2, 2, 2, 2, 1.5f, 0, 0, 0};
    const float sibilantFloor[8] = {-20.8f, -15.7f, -13.8f, -10.6f, -10.4f, -13.1f, -17.2f, -22.0f};
    const float highRangeB[8] = {0, 0, 4, 5, 6, 8, 10, 10};
    const float sibilantOffset[8] = {0, 0, 3, 4, 4.5f, 5.5f, 7, 7};
    for (int i = 0; i < 6; ++i)
        r[1 + i] = lowSpread[i]; // floats 7-12, the low-mid A range limits, stay 0
    for (int i = 0; i < 8; ++i) {
        r[13 + i] = highSpread[i];
        r[21 + i] = highRangeA[i];
        r[29 + i] = sibilantFloor[i] + floorShift;
        r[37 + i] = highRangeB[i];
        r[45 + i] = sibilantOffset[i];
    }
    return r;
}

} // namespace

const std::array<std::array<float, 53>, kVocalStyleCount> kStyleBankTargets = {
    bankTargets(0.0f), bankTargets(1.0f), bankTargets(1.0f), bankTargets(1.0f), bankTargets(0.0f),
};

const std::array<std::array<float, 5>, kVocalStyleCount> kStyleBreathTargets = {{
    {6, 3, 12, 18, 12},
    {8, 2.5f, 15, 22, 14},
    {7, 2.5f, 15, 22, 14},
    {6, 3, 15, 24, 12},
    {7, 2.5f, 16, 26, 14},
}};

} // namespace sk
