#!/usr/bin/env python3
"""Reference values for tests/band_test.cpp, computed with mpmath.

K(a, b) = (1 / pi) int_a^b S(c / cos psi) dpsi with S(r) = exp(-r^2 / 2)
(Gaussian, nu = 0) or (1 + r^2 / nu)^(-nu / 2) (t with nu df); the closed
curve's bound sides * (kappa0 / (2 pi) S(c) + K(phi / 2, pi / 2)) and its
root at alpha; the exact tail of an arc and its root; the extent of the
cars line over speed [4, 25].  Inputs are exactly representable doubles;
outputs are printed with 20 significant digits as C++ initializers, to be
pasted into band_test.cpp (the test never runs this script).

Run:   python3 tests/reference/band.py
"""
import csv
import os

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))


def S(r, nu):
    r = mp.mpf(r)
    if nu == 0:
        return mp.exp(-r * r / 2)
    nu = mp.mpf(nu)
    return (1 + r * r / nu) ** (-nu / 2)


def K(c, a, b, nu):
    c, a, b = mp.mpf(c), mp.mpf(a), mp.mpf(b)
    if b <= a:
        return mp.mpf(0)
    # In t = pi / 2 - psi, Gauss-Legendre on 128 equal panels (the same
    # to 20 digits as on 256): tanh-sinh on a few panels does not settle
    # where the integrand is steep (cos^48 below: 64 and 256 panels differ
    # by 2e-12).
    lo, hi = mp.pi / 2 - b, mp.pi / 2 - a
    pts = [lo + (hi - lo) * k / 128 for k in range(129)]
    return mp.quad(lambda t: S(c / mp.sin(t), nu), pts, method="gauss-legendre") / mp.pi


def closed_tail(c, k0, phi, nu, sides):
    return sides * (mp.mpf(k0) / (2 * mp.pi) * S(c, nu) + K(c, mp.mpf(phi) / 2, mp.pi / 2, nu))


def arc_tail(c, theta, nu, sides):
    theta = mp.mpf(theta)
    if sides == 1:
        return theta / (2 * mp.pi) * S(c, nu) + K(c, 0, min(mp.pi / 2, mp.pi - theta / 2), nu)
    if theta >= mp.pi:
        return S(c, nu)
    return theta / mp.pi * S(c, nu) + 2 * K(c, 0, (mp.pi - theta) / 2, nu)


def root(f, alpha, start):
    return mp.findroot(lambda x: f(x) - alpha, mp.mpf(start), tol=mp.mpf(10) ** -30)


def g(v):
    return mp.nstr(v, 20, min_fixed=-5, max_fixed=5)


def main():
    print("// K: {c, a, b, nu, K}")
    for c, a, b, nu in [(2.0, 0.0, 1.0, 0), (2.0, 0.25, 1.5707963267948966, 0),
                        (3.5, 0.5, 1.2, 0), (1.0, 0.1, 0.7, 3.0), (2.5, 0.0, 0.3, 48.0),
                        (4.0, 0.75, 1.5707963267948966, 5.0), (0.5, 0.0, 1.5, 0),
                        (1.0, 1.5657963267948966, 1.5707963267948966, 48.0),
                        (30.0, 0.0, 0.05, 0)]:
        print("    {%r, %r, %r, %r, %s}," % (c, a, b, float(nu), g(K(c, a, b, nu))))
    print("// closed tail: {c, kappa0, phi, nu, sides, tail}")
    for c, k0, phi, nu, s in [(2.5, 3.0, 1.0, 0, 2), (2.0, 0.5, 0.2, 0, 1), (3.0, 6.0, 2.5, 10.0, 2),
                              (2.2, 1.0, 0.4, 48.0, 1), (2.8, 8.0, 3.0, 0, 2)]:
        print("    {%r, %r, %r, %r, %d, %s}," % (c, k0, phi, float(nu), s,
                                                g(closed_tail(c, k0, phi, nu, s))))
    print("// closed critical: {alpha, kappa0, phi, nu, sides, c}")
    for a, k0, phi, nu, s, start in [(0.05, 3.0, 1.0, 0, 2, 2.4), (0.05, 0.357, 0.1, 0, 2, 2.0),
                                     (0.01, 6.0, 2.5, 10.0, 2, 3.3), (0.1, 1.0, 0.4, 48.0, 1, 1.5),
                                     (0.05, 2.0, 0.8, 3.0, 1, 2.6)]:
        c = root(lambda x: closed_tail(x, k0, phi, nu, s), a, start)
        print("    {%r, %r, %r, %r, %d, %s}," % (a, k0, phi, float(nu), s, g(c)))
    print("// arc critical: {alpha, theta, nu, sides, c}")
    for a, th, nu, s, start in [(0.05, 1.0, 0, 2, 2.2), (0.05, 2.5, 5.0, 2, 2.9), (0.01, 0.3, 0, 1, 2.4),
                                (0.05, 4.0, 48.0, 1, 2.3), (0.05, 2.0, 10.0, 2, 2.5)]:
        c = root(lambda x: arc_tail(x, th, nu, s), a, start)
        print("    {%r, %r, %r, %d, %s}," % (a, th, float(nu), s, g(c)))
    # The cars line: u(x) = R^-T (1, x) for X = QR, so <u(a), u(b)> =
    # (1, a) (X'X)^-1 (1, b)'; the angle between the ends is the extent.
    with open(os.path.join(HERE, "..", "..", "python", "tests", "data", "cars.csv")) as f:
        speed = [mp.mpf(r["speed"]) for r in csv.DictReader(f)]
    n, sx, sxx = len(speed), sum(speed), sum(x * x for x in speed)
    det = n * sxx - sx * sx
    inv = [[sxx / det, -sx / det], [-sx / det, n / det]]

    def ip(a, b):
        return sum(a[i] * inv[i][j] * b[j] for i in range(2) for j in range(2))

    ua, ub = [1, mp.mpf(4)], [1, mp.mpf(25)]
    theta = mp.acos(ip(ua, ub) / mp.sqrt(ip(ua, ua) * ip(ub, ub)))
    c = root(lambda x: arc_tail(x, theta, 48, 2), 0.05, 2.5)
    print("// cars: theta %s c %s" % (g(theta), g(c)))


if __name__ == "__main__":
    main()
