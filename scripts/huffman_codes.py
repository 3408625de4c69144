#!/usr/bin/env python3
"""Prints the codeword lists of src/huffman.cpp from the standard's Layer III Huffman codes.

Usage: scripts/huffman_codes.py ../shared/tables/huffman-codes.txt

Each pair table lists its codewords in x-major order (x, y = 0..n-1, one source line or more per
x); each count1 table lists them in the order of v w x y read as a 4-bit number, v first. The
library lays the lists out as lookup tables at compile time.
"""
import math
import sys

WIDTH = 100


def code_sets(path):
    sets = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            kind, name, *fields = line.split()
            sets.setdefault((kind, name), []).append((tuple(map(int, fields[:-1])), fields[-1]))
    return sets


def rows(codes):
    """Groups a table's codewords by their first value (x, or v w for a count1 table)."""
    n = math.isqrt(len(codes))
    assert n * n == len(codes)
    values = [value for value, _ in codes]
    if len(values[0]) == 2:
        assert values == [(x, y) for x in range(n) for y in range(n)]
    else:
        assert values == [tuple(i >> s & 1 for s in (3, 2, 1, 0)) for i in range(16)]
    words = [word for _, word in codes]
    return [words[i:i + n] for i in range(0, len(words), n)]


def print_set(kind, name, codes):
    function = 'pair_codes' if kind == 'pair' else 'quad_codes'
    print(f'constexpr code_list codes{name} = {function}({{')
    for row in rows(codes):
        line = '   '
        for word in row:
            item = f' "{word}",'
            if len(line) + len(item) > WIDTH:
                print(line)
                line = '   '
            line += item
        print(line)
    print('});')


def main():
    for (kind, name), codes in code_sets(sys.argv[1]).items():
        print_set(kind, name, codes)


if __name__ == '__main__':
    main()
