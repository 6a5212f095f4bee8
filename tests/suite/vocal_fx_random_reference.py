#!/usr/bin/env python3
"""Independent figures for the Vocal FX random shapes (VocalFxTest.cpp).

Plain Python with 32-bit wrap-around written out as masks. Prints, for each cycle number
and salt, the 24-bit hash, the filter value (0..1) and the pan value (-1..1) as exact
hexadecimal floats. Run it and paste its output into the test's table when a case changes.
"""

MASK = 0xFFFFFFFF


def hash24(cycle, salt):
    h = (cycle * 0x9E3779B1 + salt) & MASK
    h ^= h >> 16
    h = (h * 0x7FEB352D) & MASK
    h ^= h >> 15
    h = (h * 0x846CA68B) & MASK
    return (h >> 8) ^ (h >> 24)


def main():
    cycles = [0, 1, 2, 3, 66, 5_000_000_000]
    for cycle in cycles:
        for salt in (72, 76, 80):
            r = hash24(cycle, salt)
            unit = r / 2.0**24
            signed = r / 2.0**23 - 1.0
            print("        {%dLL, %du, 0x%06Xu, %s, %s}," % (cycle, salt, r, unit.hex(), signed.hex()))


if __name__ == "__main__":
    main()
