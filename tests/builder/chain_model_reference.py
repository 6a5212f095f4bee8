#!/usr/bin/env python3
"""Independent figures for the chain-model tests (ChainModelTest.cpp).

Plain Python, no third-party modules. Run it and paste its output into the test's tables
when a case changes. EQ bands stay at or below 760 Hz, where the filter designer uses the
plain cookbook formulas that this script writes out on its own.
"""
import cmath
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def cookbook(kind, fs, f, q, gain):
    a = 10 ** (gain / 40)
    f = 5.0 if f < 5 else min(f, 0.4995 * fs)
    w0 = 2 * math.pi * f / fs
    c = math.cos(w0)
    alpha = math.sin(w0) / (2 * max(q, 0.05))
    k = 2 * math.sqrt(a) * alpha
    if kind == "peak":
        b = [1 + alpha * a, -2 * c, 1 - alpha * a]
        d = [1 + alpha / a, -2 * c, 1 - alpha / a]
    elif kind == "lowshelf":
        b = [a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - k)]
        d = [(a + 1) + (a - 1) * c + k, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k]
    elif kind == "lowpass":
        b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
        d = [1 + alpha, -2 * c, 1 - alpha]
    elif kind == "highpass":
        b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
        d = [1 + alpha, -2 * c, 1 - alpha]
    return [x / d[0] for x in b], [1.0, d[1] / d[0], d[2] / d[0]]


def response_db(b, d, fs, f):
    z = cmath.exp(-1j * 2 * math.pi * f / fs)
    n = abs(b[0] + b[1] * z + b[2] * z * z) ** 2
    m = abs(d[0] + d[1] * z + d[2] * z * z) ** 2
    return 10 * math.log10(n / max(m, 1e-300) + 1e-300)


BUTTERWORTH = {1: [0.70710678], 2: [0.5411961, 1.30656296], 3: [0.51763809, 0.70710678, 1.93185165],
               4: [0.50979558, 0.60134489, 0.89997622, 2.56291545]}


def cut_db(high, fs, corner, slope, f):
    n = 1 if slope < 18 else 2 if slope < 30 else 3 if slope < 42 else 4
    return sum(response_db(*cookbook("highpass" if high else "lowpass", fs, corner, q, 0), fs, f)
               for q in BUTTERWORTH[n])


def band_db(band, fs, f):
    on, kind, freq, gain, q, slope = band[:6]
    if on < 0.5:
        return 0.0
    if kind in (3, 4):
        return cut_db(kind == 3, fs, freq, slope, f)
    if kind == 5:
        return response_db(*cookbook("peak", fs, freq, max(2, q), -30), fs, f)
    if abs(gain) < 0.005:
        return 0.0
    return response_db(*cookbook({0: "peak", 1: "lowshelf"}[kind], fs, freq, q, gain), fs, f)


def k_weighting_db(f):
    k = math.tan(math.pi * 1681.974450955533 / 48000)
    vh, vbq, q = 1.5848647011308556, 1.7799278940417869, 0.7071752369554196
    a0 = 1 + k / q + k * k
    shelf = ([(vh + vbq * k + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vbq * k + k * k) / a0],
             [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    k = math.tan(math.pi * 38.13547087602444 / 48000)
    q = 0.5003270373238773
    a0 = 1 + k / q + k * k
    hp = ([1.0, -2.0, 1.0], [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    return response_db(*shelf, 48000, f) + response_db(*hp, 48000, f)


def test_model():
    levels = [-0.3 * k for k in range(52)]
    weights = [1.0 if 10 <= k <= 45 else 0.0 for k in range(52)]
    return levels, weights


def eq_loudness(levels, weights, a_bands, b_bands, fs, mask, kw):
    sa = sb = 0.0
    for k in range(52):
        f = 50 * 2 ** (k / 6)
        if f > 0.45 * fs:
            break
        if f < 2000 and weights[k] < 0.5:
            continue
        g = k_weighting_db(f) if kw else 0.0
        ha = sum(band_db(a_bands[i], fs, f) for i in range(8) if mask >> i & 1)
        hb = sum(band_db(b_bands[i], fs, f) for i in range(8) if mask >> i & 1)
        sa += 10 ** ((ha + g + levels[k]) / 10)
        sb += 10 ** ((hb + g + levels[k]) / 10)
    return 10 * math.log10((sb + 1e-30) / (sa + 1e-30))


OFF = [0, 0, 1000, 0, 0.7, 24]
EQ_B = [
    [1, 3, 120, 0, 0.7, 24],   # high-pass, two sections
    [1, 1, 200, -3, 0.7, 24],  # low shelf
    [1, 0, 300, 4, 1.0, 24],   # bell
    [1, 5, 500, 0, 1.0, 24],   # notch
    [1, 0, 700, -2.5, 2.0, 24],
    OFF, OFF,
    [1, 4, 760, 0, 0.7, 12],   # low-pass, one section
]


def pade(u):
    u = f32(u)
    if u > 4.97:
        return 1.0
    if u < -4.97:
        return -1.0
    u2 = f32(u * u)
    u4 = f32(u2 * u2)
    u6 = f32(u4 * u2)
    n = f32(u * f32(u6 + 378 * u4 + 17325 * u2 + 135135))
    d = f32(28 * u6 + 3150 * u4 + 62370 * u2 + 135135)
    return f32(n / d)


def curve(kind, x):
    if kind == 2:
        return x / (1 + x ** 4) ** 0.25
    return pade(x)


def predict_saturation(hist, kind, drive, mix):
    if mix <= 0:
        return 0.0
    scale, bias = [(1.0, 0.12), (0.85, 0.0), (1.7, 0.05)][kind]
    k = f32(min(max(f32(drive * scale), 0.2), 6.0))
    slope = (curve(kind, f32(k * f32(bias + 0.001))) - curve(kind, f32(k * f32(bias - 0.001)))) * 499.99997
    u = 1 / max(0.001, slope)
    ckb = curve(kind, f32(k * bias))
    p = r = wsum = 0.0
    for i, w in enumerate(hist):
        if w <= 0:
            continue
        wsum += w
        t = 10 ** (0.125 * i - 4.6375)
        y2 = 0.0
        for x in (t, -t):
            s = 0.4 * u * (curve(kind, f32(k * (bias + 2.5 * x))) - ckb)
            y = mix * s + (1 - mix) * x
            y2 += y * y
        p += w * y2 / 2
        r += w * t * t
    if wsum == 0 or r == 0:
        return -0.6 * drive * mix
    return 10 * math.log10(p / r)


HIST = [0.0] * 40
for i, w in {20: 0.05, 24: 0.1, 28: 0.2, 31: 0.3, 33: 0.25, 35: 0.1}.items():
    HIST[i] = w

if __name__ == "__main__":
    levels, weights = test_model()
    a_bands = [OFF] * 8
    print("// eqLoudnessChange: mask, kWeighted, rate -> dB")
    for mask, kw, fs in [(0xFF, True, 48000), (0xFF, False, 48000), (0x01, True, 48000), (0x0C, False, 44100),
                         (0xFF, True, 96000)]:
        print("{0x%02X, %s, %.0f, %.6f}," % (mask, "true" if kw else "false", fs,
                                           eq_loudness(levels, weights, a_bands, EQ_B, fs, mask, kw)))
    print("// bellLoudnessChange: frequency, Q, depth, kWeighted, rate -> dB")
    for freq, q, depth, kw, fs in [(300, 1.0, 6.0, True, 48000), (500, 2.0, 3.0, False, 44100),
                                   (200, 0.7, 12.0, True, 96000)]:
        bell = [OFF] * 3 + [[1, 0, freq, -depth, q, 24]] + [OFF] * 4
        print("{%.0f, %.1f, %.1f, %s, %.0f, %.6f}," % (freq, q, depth, "true" if kw else "false", fs,
                                                   eq_loudness(levels, weights, a_bands, bell, fs, 0xFF, kw)))
    print("// predictSaturation: kind, drive, mix -> dB")
    for kind, drive, mix in [(0, 1.0, 1.0), (0, 3.0, 0.5), (1, 2.0, 1.0), (1, 8.0, 0.25), (2, 1.5, 1.0),
                             (2, 4.0, 0.7)]:
        print("{%d, %.2ff, %.2ff, %.6f}," % (kind, drive, mix, predict_saturation(HIST, kind, drive, mix)))
