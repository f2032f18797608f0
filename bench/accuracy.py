#!/usr/bin/env python3
"""Accuracy of sorvin, Boost.Math and GSL against mpmath, on shared grids.

Each function is sampled over named ranges (fixed seed); the exact values
come from the reference generator of the tests (tests/reference/generate.py,
mpmath at 50 digits), and the three libraries are evaluated on the same
doubles by the peer evaluator built beside the benchmarks.  Errors are in
units of the last place of the double nearest to the exact value, as the
tests measure them.

usage: accuracy.py PEER_EVAL OUT.csv
Writes one row per function, range and library:
  function,range,library,points,max_ulp,median_ulp,worst
"""
import csv
import importlib.util
import math
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_generator = importlib.util.spec_from_file_location(
    "generate", os.path.join(HERE, "..", "tests", "reference", "generate.py"))
ref = importlib.util.module_from_spec(_generator)
_generator.loader.exec_module(ref)
mp = ref.mp

rng = random.Random(20261222)
LIBRARIES = ("sorvin", "boost", "gsl")


def uniform(lo, hi):
    return rng.uniform(lo, hi)


def log_uniform(lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def whole(lo, hi):
    return float(rng.randint(lo, hi))


def repeat(n, draw):
    return [draw() for _ in range(n)]


# ---- grids: (function, range, [argument tuples], exact) ----

def binomial_tube():
    n = whole(1, 100)
    return (whole(1, int(n) - 1) if n > 1 else 1.0, n, uniform(0.05, 0.95))


def binomial_large():
    n = round(log_uniform(1e3, 1e5))
    p = uniform(0.05, 0.95)
    sd = math.sqrt(n * p * (1 - p))
    return (float(max(1, min(n - 1, round(n * p + uniform(-3, 3) * sd)))), float(n), p)


def poisson(lo, hi):
    def draw():
        lam = log_uniform(lo, hi)
        return (float(max(1, round(lam + uniform(-3, 3) * math.sqrt(lam)))), lam)
    return draw


def tube_gamma():
    c = uniform(0.25, 8)
    return (c * c / 2, whole(1, 40) / 2, uniform(0.5, 2))


def large_gamma():
    a = log_uniform(100, 1e5)
    return (a + uniform(-3, 3) * math.sqrt(a), a, 1.0)


def tube_chisq():
    c = uniform(0.25, 8)
    return (c * c, whole(1, 40))


def large_chisq():
    k = log_uniform(200, 2e5)
    return (k + uniform(-3, 3) * math.sqrt(2 * k), k)


def uniform_term():
    j = whole(1, 4)
    nu = whole(int(j) + 1, 100)
    c = uniform(0.05, 0.95)
    return (1 - c * c, (nu - j) / 2, j / 2)


def beta_large():
    a, b = log_uniform(10, 2e3), log_uniform(10, 2e3)
    mean = a / (a + b)
    sd = math.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
    return (min(0.999, max(0.001, mean + uniform(-3, 3) * sd)), a, b)


def t_term(nu_lo, nu_hi):
    def draw():
        j = whole(1, 20)
        c = uniform(0.25, 6)
        return (c * c / j, j, round(log_uniform(nu_lo, nu_hi)))
    return draw


def tube_igamma():
    c = uniform(0.25, 8)
    return (c * c / 2, whole(1, 40) / 2)


def large_igamma():
    a = log_uniform(100, 1e4)
    return (a + uniform(-3, 3) * math.sqrt(a), a)


def normal_central():
    return (uniform(-8, 8), uniform(-1, 1), uniform(0.5, 2))


def normal_tail():
    return (uniform(-38, -8), 0.0, 1.0)


N = 200
GRIDS = [
    ("dbinom_raw", "n <= 100", repeat(N, binomial_tube),
     lambda x, n, p: ref.dbinom(x, n, p, 1 - p)),
    ("dbinom_raw", "n 1e3-1e5, x within 3 sd", repeat(N, binomial_large),
     lambda x, n, p: ref.dbinom(x, n, p, 1 - p)),
    ("dpois_raw", "lambda 0.5-50", repeat(N, poisson(0.5, 50)), ref.dpois),
    ("dpois_raw", "lambda 1e3-1e6", repeat(N, poisson(1e3, 1e6)), ref.dpois),
    ("dgamma", "tube: shape j/2, x = c^2/2", repeat(N, tube_gamma), ref.dgamma),
    ("dgamma", "shape 1e2-1e5 near the mode", repeat(N, large_gamma), ref.dgamma),
    ("dchisq", "tube: df 1-40, x = c^2", repeat(N, tube_chisq), ref.dchisq),
    ("dchisq", "df 2e2-2e5 near the mode", repeat(N, large_chisq), ref.dchisq),
    ("dbeta", "uniform-process terms", repeat(N, uniform_term), ref.dbeta),
    ("dbeta", "shapes 10-2e3 near the mean", repeat(N, beta_large), ref.dbeta),
    ("df", "t-process terms, nu 2-1e3", repeat(N, t_term(2, 1e3)), ref.df),
    ("df", "t-process terms, nu 1e4-1e6", repeat(N, t_term(1e4, 1e6)), ref.df),
    ("igamma", "tube: shape j/2, x = c^2/2", repeat(N, tube_igamma), ref.igamma),
    ("igamma", "shape 1e2-1e4 near the mean", repeat(N, large_igamma), ref.igamma),
    ("ibeta", "uniform-process terms", repeat(N, uniform_term), ref.ibeta),
    ("ibeta", "shapes 10-2e3 near the mean", repeat(N, beta_large), ref.ibeta),
    ("pf", "t-process terms, nu 2-1e3", repeat(N, t_term(2, 1e3)), ref.pf),
    ("pf", "t-process terms, nu 1e4-1e6", repeat(N, t_term(1e4, 1e6)), ref.pf),
    ("mut_pnorm", "z = (x - mu)/s from -16 to 16", repeat(N, normal_central), ref.pnorm),
    ("mut_pnorm", "lower tail, z -38 to -8", repeat(N, normal_tail), ref.pnorm),
]


def ulps(got, exact):
    """|got - exact| in ulps of the double nearest to exact (inf on a NaN)."""
    e = float(exact)
    if math.isnan(got) or math.isinf(got) or math.isinf(e):
        return 0.0 if got == e else math.inf
    if e == 0:
        return 0.0 if got == 0 else math.inf
    a = abs(e)
    return float(abs(mp.mpf(got) - exact) / (math.nextafter(a, math.inf) - a))


def evaluate(peer_eval, rows):
    text = "".join(f"{name} {' '.join(repr(float(v)) for v in args)}\n" for name, args in rows)
    out = subprocess.run([peer_eval], input=text, capture_output=True, text=True, check=True)
    return [[float(w) for w in line.split()] for line in out.stdout.splitlines()]


def main():
    peer_eval, out_path = sys.argv[1], sys.argv[2]
    rows = [(name, args) for name, _, grid, _ in GRIDS for args in grid]
    values = evaluate(peer_eval, rows)
    at = 0
    with open(out_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["function", "range", "library", "points", "max_ulp", "median_ulp", "worst"])
        for name, label, grid, exact_fn in GRIDS:
            exact = [exact_fn(*args) for args in grid]
            got = values[at:at + len(grid)]
            at += len(grid)
            maxima = []
            for k, lib in enumerate(LIBRARIES):
                errors = [ulps(g[k], e) for g, e in zip(got, exact)]
                worst = max(range(len(grid)), key=lambda i: errors[i])
                maxima.append(errors[worst])
                w.writerow([name, label, lib, len(grid), f"{errors[worst]:.3g}",
                            f"{statistics.median(errors):.3g}",
                            " ".join(repr(float(v)) for v in grid[worst])])
            print(f"{name:11s} {label:32s} "
                  + "  ".join(f"{lib} {m:9.3g}" for lib, m in zip(LIBRARIES, maxima)), flush=True)

if __name__ == "__main__":
    main()
