// The SUITE parameter values as the rack takes them (host parameters 62-429, value i
// belongs to row i of the descriptor table), the rows the rack reads itself, and the
// readers of a row's float: as a value, as a toggle and as a whole number.
#pragma once

#include "engine/params/ParamSpecs.h"

#include <array>
#include <cmath>

namespace sk::suite {

using ParamValues = std::array<float, kParamSpecCount>;

// Rows that the rack reads itself; a module's own rows are named in its own file.
namespace row {
enum : int {
    kSuiteOn = 0,
    kGateOn = 1,
    kMicOn = 14,
    kMicGain = 15,
    kMicHpf = 16,
    kMicProx = 17,
    kMicMud = 18,
    kMicPres = 19,
    kMicAir = 20,
    kCompOn = 21,
    kSmoothOn = 39,
    kSoftOn = 48,
    kDblOn = 55,
    kChoOn = 64,
    kWidOn = 74,
    kRoomOn = 83,
    kLimOn = 99,
    kLimAuto = 100,
    kLimAmount = 101,
    kLimThr = 102,
    kLimCeil = 103,
    kLimRel = 104,
    kLimAutorel = 105,
    kLimMakeup = 106,
    kLimKnee = 107,
    kLimTp = 108,
    kVfxOn = 109,
    kHissOn = 149,
    kHissAuto = 150,
    kHissDepth = 151,
    kHissSens = 152,
    kHissRel = 153,
    kHissFloor = 154,
    kHissFrom = 155,
    kTuneOn = 172,
    kMbOn = 179,
    kMbBands = 181,
    kDeOn = 225,
    kLevOn = 234,
    kLevAuto = 235,
    kLevTarget = 236,
    kLevRange = 237,
    kLevSpeed = 238,
    kLevGate = 239,
    kLevAmount = 240,
    kSatOn = 241,
    kBalOn = 248,
    kMicAutocut = 303,
    kCtxOn = 304,
    kCtxRole = 305,
    kCtxLevOn = 306,
    kCtxLevAuto = 307,
    kCtxLevTgt = 308,
    kCtxLevRng = 309,
    kCtxLevTrim = 310,
    kCtxClrOn = 311,
    kCtxClrAmt = 312,
    kCtxClrMax = 313,
    kCtxClrSpd = 314,
    kCtxCrvDepth = 315,
    kCtxCrvDuck = 316,
    kCtxCrvSpd = 317,
    kCtxCrvLow = 318,
    kBotOn = 327,
    kBotAuto = 328,
    kBotCut = 329,
    kBotBoom = 330,
    kBotBoomHz = 331,
    kBotBody = 332,
    kBotMud = 333,
    kBotMudHz = 334,
    kBotEven = 335,
    kBotWarmth = 336,
    kBotMix = 337,
    kOrder1 = 347,
    kTracking = 364,
    kLast = 367,
};
} // namespace row


// Every row at its table default: what the modules start from before the first
// setParameters.
const ParamValues& defaultValues() noexcept;

// A value x of row r as the modules read it. NaN gives the row's default, so that one
// bad value cannot spread through a module's settings into its output; a toggle's NaN
// gives 0, since a toggle has always read NaN as off.
inline float rowValue(int r, float x) noexcept
{
    if (!std::isnan(x))
        return x;
    const ParamSpec& spec = kParamSpecs[static_cast<std::size_t>(r)];
    return spec.kind == ParamSpec::kToggle ? 0.0f : spec.defaultValue;
}

inline float valueOf(const ParamValues& v, int r) noexcept { return rowValue(r, v[static_cast<std::size_t>(r)]); }

// A toggle is on above 0.5, so NaN counts as off.
inline bool isOn(const ParamValues& v, int r) noexcept { return v[static_cast<std::size_t>(r)] > 0.5f; }

// The whole number a row holds: the value rounded to the nearest integer (halves away
// from zero) and held in the row's range; NaN gives the row's default. Returns false
// when the value was NaN or rounded to outside the range, so that a caller that must
// refuse such a value can.
bool readWhole(const ParamValues& v, int r, int& out) noexcept;
int readWhole(const ParamValues& v, int r) noexcept;

} // namespace sk::suite
