#!/usr/bin/env python3
"""Writes examples/twinned.hkl: a merohedral twin of P 3 2 1 whose answer is known.

The crystal (a = 8.6543, c = 12.3456 Angstrom) is twinned by the two-fold axis along c,
(h, k, l) -> (-h, -k, l), which the trigonal Laue group -3m1 lacks and 6/mmm has, with the
fraction ALPHA of the second domain. True intensities follow Wilson's distributions (acentric
or centric) with a temperature factor; each pair h, -h -k l is mixed by the twin, and every
unique reflection is measured twice through different equivalents with counting and 3 %
errors. The random numbers have a fixed seed: the file comes out the same each time. The
test fixture tests/data/golden/twinned-with-a-bad-line.hkl is this file with an unreadable
line 8 ("   1   2  x     12.50    1.20   1") put in, so that a run shows a rejection; the
example itself stays sound, as a newcomer's first job should be.
"""
import math
import random
import sys

A, C = 8.6543, 12.3456
D_MIN = 1.1
ALPHA = 0.25
B_FACTOR = 2.5
SEED = 20261213

# The rotations of -3m1 on indices, h' = R h; the first six are those of the point group 32.
POINT_GROUP = [
    ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    ((0, 1, 0), (-1, -1, 0), (0, 0, 1)),
    ((-1, -1, 0), (1, 0, 0), (0, 0, 1)),
    ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
    ((1, 0, 0), (-1, -1, 0), (0, 0, -1)),
    ((-1, -1, 0), (0, 1, 0), (0, 0, -1)),
]
LAUE = POINT_GROUP + [tuple(tuple(-x for x in row) for row in r) for r in POINT_GROUP]


def rotate(r, h):
    return tuple(sum(r[i][j] * h[j] for j in range(3)) for i in range(3))


def representative(h):
    return max(rotate(r, h) for r in LAUE)


def centric(h):
    minus = tuple(-x for x in h)
    return any(rotate(r, h) == minus for r in POINT_GROUP)


def inv_d2(h):
    return 4 / 3 * (h[0] ** 2 + h[0] * h[1] + h[1] ** 2) / A**2 + h[2] ** 2 / C**2


def main():
    rnd = random.Random(SEED)
    limit = 1 / D_MIN**2
    hmax, lmax = int(A / D_MIN) + 1, int(C / D_MIN) + 1
    unique = sorted(
        {
            representative((h, k, l))
            for h in range(-hmax, hmax + 1)
            for k in range(-hmax, hmax + 1)
            for l in range(-lmax, lmax + 1)
            if (h, k, l) != (0, 0, 0) and inv_d2((h, k, l)) <= limit
        }
    )

    def true_intensity(h):
        mean = 1000 * math.exp(-B_FACTOR * inv_d2(h) / 2)
        if centric(h):
            return mean * rnd.gauss(0, 1) ** 2
        return rnd.expovariate(1 / mean)

    true = {h: true_intensity(h) for h in unique}
    twinned = {}
    for h in unique:
        mate = representative((-h[0], -h[1], h[2]))
        twinned[h] = (1 - ALPHA) * true[h] + ALPHA * true[mate]

    lines = []
    for h in unique:
        for r in rnd.sample(LAUE, 2):
            i = twinned[h]
            sigma = math.sqrt(max(i, 0) + 25 + (0.03 * i) ** 2)
            measured = rotate(r, h)
            lines.append("%4d%4d%4d%8.2f%8.2f%4d" % (*measured, rnd.gauss(i, sigma), sigma, 1))
    rnd.shuffle(lines)
    lines.sort(key=lambda line: tuple(int(line[4 * i : 4 * i + 4]) for i in range(3)))
    out = sys.argv[1] if len(sys.argv) > 1 else "examples/twinned.hkl"
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
