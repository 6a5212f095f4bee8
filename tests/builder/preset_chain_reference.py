#!/usr/bin/env python3
"""Independent figures for PresetReferenceTest.cpp: vocal row 1 laid over FX row 1 on the
test's fixed base, in three cases (make-up above the base's reduction, below it, output
gain in its clamp).

Plain Python, no third-party modules. The terms the chain model gives (EQ response
changes, loudness changes of the EQ and of the bank bells, the plate's and the echo's
wet levels) are inputs here; the test checks that the model still gives them. The
saturation prediction comes from chain_model_reference.py. Run it and paste its output
into the test's table when a case changes.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chain_model_reference import f32, predict_saturation  # noqa: E402

VOCAL1 = [-1, 0.5, -2.5, -1.5, 2.5, 3, 0, 0, 1.15, 0, 0, 24, 1, 8, 5, 60, 7, 1, 3, 3, 1, -1, 0.15, 0, 1.2, 0.25,
          1, 1, 20, -22, 0.35, 250, 4, 0, 0.25, -24, 0.3, 8000, 0, -100, 0]
FX1 = [4, 3, 60, 5, 1, 3, 2, 1, 1, 1, -2.25, 4.5, 1.5, 4, 0, 0, 1, 0.18, 1, 1.1, 25, -23, 0.35, 400, 6500, 4, 0,
       0.22, -26, 0.3, 400, 4500, 0, -100, 1, 0, 0]

# Chain model terms at 48 kHz over the Male preset voice model.
EQC = {1000: -1.3331088, 450: -2.26834989, 3500: 2.46120491, 9000: 1.4337165, 6500: 1.33885505}
A_LOW = -1.18709362        # EQ loudness change, Low Cut, Low, Mud, Box, unweighted
B_LOWMID = -0.581413746    # low-mid bank bell (450 Hz, Q 1.4, 0.55 x 4 dB), unweighted
BELL_HIGH_K = -0.0716196373  # high bank bell (3500 Hz, Q 1.4, 0.3 x 1.5 dB), K-weighted
BELL_LOW_K = -0.477433085    # low-mid bank bell, K-weighted
EQ_K = 0.0589163192        # EQ loudness change, all bands, K-weighted
PLATE = -2.85048008        # plate wet level: size 1, decay 1.1, pre-delay 25, 400 / 6500 Hz, damping 0.35
ECHO = 3.85554338          # echo wet level: feedback 0.22, cross-feed 0.3, 400 / 4500 Hz

HIST = [0.0003, 0.0004, 0.0005, 0.0007, 0.0009, 0.0012, 0.0017, 0.0022, 0.0028, 0.0036, 0.0048, 0.0061, 0.0077,
        0.01, 0.0123, 0.0149, 0.0181, 0.0213, 0.0244, 0.0282, 0.0322, 0.0383, 0.0456, 0.0543, 0.0653, 0.079, 0.093,
        0.1032, 0.1055, 0.0889, 0.058, 0.0367, 0.0233, 0.0109, 0.003, 0.0004, 0.0001, 0, 0, 0]
HIST = [f32(h) for h in HIST]


def base_record(which):
    b = {}
    tone = [[1, 3, 100, 0, 0.7071, 24, 0, 0], [1, 1, 180, -1, 0.7, 24, 0, 0], [0, 0, 250, 0, 1, 24, 0, 0],
            [1, 0, 400, -2, 1.4, 24, 1.5, -5], [0, 0, 900, 0, 1.5, 24, 0, 0], [0, 0, 3500, 0, 0.9, 24, 1, -14],
            [1, 2, 11000, 1, 0.7, 24, 0, 0], [0, 4, 20000, 0, 0.7071, 12, 0, 0]]
    for s in range(8):
        for k in range(8):
            b[13 + 8 * s + k] = f32(tone[s][k])
    fields = {5: 6, 7: 6, 12: 4, 101: -18, 102: 4, 103: 6, 104: 1, 105: 70, 106: 3, 107: 0, 108: 1, 109: -24,
              110: 3, 115: 2.5, 116: 0, 117: 6500, 119: -20, 121: 8, 123: 0, 124: 1.2, 125: 0.2, 126: 0, 128: 1.5,
              129: 1, 130: 1.5, 131: 25, 132: 300, 133: 8000, 134: 0.35, 135: -100, 136: 4, 137: 1, 138: 1,
              139: 0, 140: 0.2, 141: 0, 142: 0.5, 143: 300, 144: 5000, 145: -100, 146: 6, 147: -100, 148: 1,
              150: -18, 151: -22, 152: -4, 153: -40, 154: -8, 155: 4, 157: 3, 159: 2, 165: 0, 166: 0,
              221: 450, 222: 1.4, 225: 3500, 226: 1.4, 229: 9000, 233: -5, 234: -16.5, 235: -6,
              312: 1.2, 313: 10, 314: 5.5, 315: 1.0, 316: 8, 317: 4.0}
    for i, v in fields.items():
        b[i] = f32(v)
    if which == 1:
        b[155] = 8.0
    if which == 2:
        b[128] = 30.0
    return b


def gaussian(centre, width):
    w = [math.exp(-0.5 * ((k - 11.5 - centre) / width) ** 2) for k in range(24)]
    s = sum(w)
    return [x / s for x in w]


def solve(weights, start, depth, target, sib):
    if depth <= 0.01 or sum(weights) < 0.5:
        return start
    lo, hi = start - 30.0, start + 30.0
    for _ in range(32):
        o = (lo + hi) / 2
        total = 0.0
        for j, w in enumerate(weights):
            if w <= 0:
                continue
            t = start - o + j - 11.5
            if sib:
                ramp = 0 if t <= -2 else (t + 2) ** 2 * 0.1 if t < 2 else 0.8 * t
            else:
                ramp = 0 if t <= -3 else (t + 3) ** 2 * 0.0625 if t < 3 else 0.75 * t
            total += w * min(depth, ramp)
        if total > target:
            lo = o
        else:
            hi = o
    return (lo + hi) / 2


def slope(ratio):
    s = 1 - 1 / max(ratio, 1)
    return 0.1 if s <= 0.1 else s


def makeup(G, c0, G0, half, g2, c2):
    if G <= 0 or c0 <= 0.05:
        return 0.0
    M = max(0.5, G0)
    if G <= M:
        if half > 0.02 and 0.5 * G0 > 0.1 and M > 0.5 * G0:
            h, u = half, 0.5 * G0
        else:
            h, u = 0.574 * c0, 0.5 * M
        p = math.log(c0 / h) / math.log(M / u)
        return h * (G / u) ** min(max(p, 0.3), 1.6)
    if c0 < c2 and M < g2:
        p = math.log(c2 / c0) / math.log(g2 / M)
    else:
        p = math.log(1.741) / math.log(2)
    return c0 * (G / M) ** min(max(p, 0.3), 1.6)


def clamp(x, lo, hi):
    return min(hi, max(lo, x))


def lay(which):
    base = base_record(which)
    out = dict(base)
    v, fx = VOCAL1, FX1
    out[174], out[236] = 1, 1
    # Tone step.
    out[15] = clamp(v[8] * base[15], 30, 600)
    if v[9] > 0:
        out[18] = v[9]
    out[13] = 1
    for n, first in enumerate([21, 29, 37, 45, 53, 61]):
        out[first + 3] = clamp(out[first + 3] + v[n], -12, 12)
        out[first] = 1 if abs(out[first + 3]) > 0.05 or out[first + 6] > 0.01 else 0
    if v[6] > 0:
        out[55] = v[6]
    if v[7] > 0:
        out[63] = v[7]
    if v[1] > 1 and v[2] >= 0:
        out[40] = min(out[40], -0.4 * v[1])
        out[37] = 1
    for first in (21, 37, 53):
        out[first + 6] = clamp(out[first + 6] * v[12], 0, 9)
        if out[first + 6] > 0.01:
            out[first] = 1
    if v[10] > 0:
        out[69], out[71], out[74] = 1, v[10], v[11] if v[11] > 0 else 24
    # FX step.
    r = 48000.0
    banks = [(13, 12, 224, 240, 233, 0.55, False, 221, 223), (12, 10, 228, 264, 234, 0.3, False, 225, 227),
             (11, 14, 232, 288, 235, 0.5, True, 229, 231)]
    centres = {240: (-0.9, 3.5), 264: (-2.9, 3.5), 288: (0, 4)}
    for fi, dmax, dfl, wfl, sfl, scale, sib, ffl, tfl in banks:
        depth = clamp(fx[fi], 0, dmax)
        out[dfl] = depth
        shift = solve(gaussian(*centres[wfl]), base[sfl], depth, scale * depth, sib)
        out[tfl] = EQC[min(0.45 * r, out[ffl])] + shift - EQC[1000]
    L = A_LOW + B_LOWMID
    out[102] = fx[0]
    out[103] = 3 if fx[0] >= 8 else 4 if fx[0] >= 5 else 6
    out[104], out[105] = fx[1], fx[2]
    m = clamp(fx[4], 0, 1)
    out[108] = m
    G = fx[3]
    out[107] = out[155] = out[165] = G
    out[101] = base[101] + L + base[155] / slope(base[102]) - G / slope(out[102])
    c = makeup(G, base[106], base[155], base[312], base[313], base[314])
    out[106] = clamp((0.65 * m + 0.35) * c, 0, 18)
    d = 10 * math.log10(1 - m + 10 ** ((out[106] - c) / 20) * m) if m < 0.999 else 0.0
    out[110] = fx[5]
    out[116] = out[157] = out[166] = fx[6]
    out[109] = L + base[109] + base[157] / slope(base[110]) - fx[6] / slope(fx[5])
    out[115] = clamp(makeup(fx[6], base[115], base[157], base[315], base[316], base[317]), 0, 18)
    out[7] = clamp(fx[7] * base[7], 0, 12)
    out[5] = clamp(fx[8] * base[5], 0, 20)
    out[12] = clamp(fx[9] * base[12], 0, 18)
    out[159] = fx[10] + base[159]
    out[119] = EQC[min(0.45 * r, out[117])] + base[119] - EQC[1000] + 1.25 * fx[10]
    out[121] = clamp(max(-fx[10], 0) + base[121], 4, 16)
    out[123], out[124], out[125], out[126] = fx[15], fx[16], fx[17], fx[14]
    out[321] = d + BELL_HIGH_K - 0.02 * out[232] - 0.045 * max(-fx[10], 0) + 0.8 * BELL_LOW_K
    out[322] = EQ_K
    out[323] = 0
    sat_base = predict_saturation(HIST, int(base[123]), base[124], base[125])
    sat_out = predict_saturation(HIST, int(out[123]), f32(out[124]), f32(out[125]))
    out[128] = clamp(sat_base - sat_out - out[322] - out[321] + base[128] + fx[35], -24, 24)
    if fx[32] > 0:
        out[136], out[146] = fx[32], fx[32] + 2
    if fx[21] <= -99:
        out[135] = -100
    else:
        out[129], out[130], out[131], out[134], out[132] = fx[18], fx[19], fx[20], fx[22], fx[23]
        out[133] = fx[24] if fx[24] > 0 else 6500 if out[129] < 0.7 else 8000 if out[129] <= 1.2 else 7500
        out[152] = PLATE
        out[151] = out[152] + base[151] - base[152] - 0.5 * (out[136] - base[136])
        out[135] = clamp(fx[21] + base[150] - out[151], -60, 12)
    if fx[28] <= -99:
        out[145] = -100
    else:
        if fx[25] == 1:
            out[139] = fx[26] if fx[26] > 0 else 100
            out[137] = out[138] = 1
        else:
            factors = {2: 0.5, 3: 0.75, 4: 1.0, 5: 1.5, 6: 2.0, 7: 0.25, 8: 1 / 3}
            out[139] = 0
            out[137] = out[138] = factors.get(fx[25], 1.0)
        out[140], out[141] = fx[27], fx[29]
        out[142] = 0.75 if fx[29] > 0.3 else 0.5
        out[143] = fx[30] if fx[30] > 0 else 350
        out[144] = fx[31]
        out[154] = ECHO
        out[153] = out[154] + base[153] - base[154] - 0.5 * (out[146] - base[146])
        out[145] = clamp(fx[28] + base[150] - out[153], -60, 12)
    out[147] = -100 if fx[33] <= -99 else fx[33]
    out[148] = fx[34] if fx[34] > 0 else 1
    return out


for which in range(3):
    out = lay(which)
    print("    // case %d" % which)
    print("    {" + ", ".join("{%d, %.7g}" % (i, out[i]) for i in sorted(out) if i < 181 or i > 220) + "},")
