#!/usr/bin/env python3
"""Prints the synthesis constants of src/synth.cpp: the window rows of D and cos64.

Usage: scripts/synth_tables.py ../shared/tables/synthesis-window.txt

D[i][j] = D(32j + i) x 65536 for rows i = 0..16 and columns j = 0..15 (the file holds the
coefficients already scaled); cos64[k] = cos(k pi / 64) x 2^28 rounded to nearest.
"""
import math
import sys


def window(path):
    values = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            n, d = line.split()
            values[int(n)] = int(d)
    assert sorted(values) == list(range(512))
    return [values[n] for n in range(512)]


def main():
    d = window(sys.argv[1])
    print('// window rows')
    for i in range(17):
        row = ', '.join(str(d[32 * j + i]) for j in range(16))
        print(f'    {{{row}}},')
    print('// cos64')
    values = [round(math.cos(k * math.pi / 64) * 2**28) for k in range(32)]
    for k in range(0, 32, 4):
        print('    ' + ' '.join(f'0x{v:08X},' for v in values[k:k + 4]))


if __name__ == '__main__':
    main()
