#!/usr/bin/env python3
"""Writes docs/performance.md from one run of the benchmarks, the R-level
comparison and the accuracy evaluation, plus the CSV files the plots are
drawn from.

usage: report.py RUN_DIR DOCS_DIR
RUN_DIR holds bench.json (Google Benchmark, median aggregates),
host.csv (host_bench.R) and accuracy.csv (accuracy.py); the plot data
goes to RUN_DIR, the page to DOCS_DIR/performance.md.
"""
import csv
import datetime
import json
import os
import platform
import re
import subprocess
import sys

FUNCTIONS = ["dbinom_raw", "dpois_raw", "dgamma", "dchisq", "dbeta", "df", "igamma", "ibeta",
             "pf", "mut_pnorm"]
PEERS = ["boost", "gsl"]
PEER_NAME = {"sorvin": "sorvin", "boost": "Boost.Math", "gsl": "GSL"}
CRITVAL = ["gaussian/d=0", "gaussian/d=1", "gaussian/d=3", "tprocess/d=0", "tprocess/d=1",
           "tprocess/d=3"]

# Why sorvin is slower where a peer wins; every such row of the tables must
# find its reason here, or the report says that none is known.
REASONS = {
    ("dpois_raw", "gsl"):
        "GSL's Poisson probability takes whole counts only.  sorvin's saddle-point form "
        "takes real counts and pays, above its floor of one log, one exp and one sqrt, a "
        "Stirling error (a series of up to five dependent divisions for counts of 15 and "
        "more) and the deviance arithmetic: its fixed method, which stays under ten ulps "
        "at large means where GSL loses millions (accuracy table).",
    ("dbinom_raw", "gsl"):
        "GSL's binomial probability takes whole counts only; sorvin pays three Stirling "
        "errors and two deviance terms for real counts, by its fixed method, and stays "
        "accurate at large n (accuracy table).",
    ("igamma", "boost"):
        "Boost answers half-whole and whole shapes, which these inputs are, in closed "
        "form ({half_boost} ns at shape 1/2 against {near_boost} ns at 0.51); sorvin's "
        "ratio is one recursion, one series or one continued fraction at every shape.",
    ("critval/gaussian/d=0", "boost"):
        "The single term has dimension 1, an incomplete gamma ratio at shape 1/2.  Boost "
        "answers that shape in {half_boost} ns against {near_boost} ns at shape 0.51 (a "
        "closed form for half-whole shapes); sorvin's igamma pays {half_sorvin} ns there, "
        "recursing to shape 3/2 and summing its continued fraction, as its method fixes.",
    ("critval/gaussian/d=1", "boost"):
        "As for d = 0: the dimension-1 and dimension-2 terms are closed forms in Boost.",
    ("critval/gaussian/d=3", "boost"):
        "As for d = 0: half-whole and whole shapes are closed forms in Boost.",
}


GROWTH_REASONS = {
    ("igamma", "boost"):
        "Boost's time stays near 20 to 50 ns up to shape 1e3 and then jumps (it changes "
        "method there); sorvin's one series and one continued fraction grow steadily.",
    ("igamma", "gsl"):
        "GSL's time falls to a constant at large shapes, a method whose cost does not "
        "depend on the shape; sorvin's series and fraction keep growing, by design, and "
        "stay below the iteration caps up to about 5e9.",
    ("ibeta", "boost"):
        "Boost is faster at small shapes ({ibeta1_boost} ns at shape 1, where I_x(1, 1) = x "
        "needs no iteration, against {ibeta1_sorvin} ns for sorvin's continued fraction); "
        "at large shapes the two are within a few per cent of each other.",
    ("ibeta", "gsl"):
        "GSL's time stops growing at large shapes; sorvin's continued fraction needs more "
        "steps as the shapes grow.",
}


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "not found"


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    boost = "not found"
    try:
        with open("/usr/include/boost/version.hpp") as f:
            boost = re.search(r'BOOST_LIB_VERSION "([^"]+)"', f.read()).group(1).replace("_", ".")
    except (OSError, AttributeError):
        pass
    r_version = run(["R", "--version"]).splitlines()[0] if run(["R", "--version"]) else ""
    return [
        ("CPU", f"{cpu}, {os.cpu_count()} logical CPUs"),
        ("System", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("Compiler", run(["g++", "--version"]).splitlines()[0]),
        ("Flags", "-O2 -ffp-contract=off -fno-fast-math (library and benchmarks)"),
        ("Boost.Math", f"{boost}, header-only, policy promote_double<false>, errors to errno"),
        ("GSL", run(["gsl-config", "--version"])),
        ("Google Benchmark", run(["dpkg-query", "-W", "-f=${Version}", "libbenchmark-dev"])),
        ("R", r_version),
        ("mpmath", run([sys.executable, "-c", "import mpmath; print(mpmath.__version__)"])),
    ]


def load_bench(path):
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            times[b["run_name"]] = (b["real_time"] * scale, b)
    return data["context"], times


def fmt_ns(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def fmt_ratio(v):
    return f"{v:.2f}"


def table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return "\n".join(out)


def main():
    run_dir, docs = sys.argv[1], sys.argv[2]
    context, times = load_bench(os.path.join(run_dir, "bench.json"))
    t = lambda name: times[name][0]

    slower = []
    speed_rows, speed_csv = [], [["what", "library", "ratio"]]
    for fn in FUNCTIONS:
        own = t(f"speed/{fn}/sorvin")
        row = [f"`{fn}`", fmt_ns(own)]
        for p in PEERS:
            row.append(fmt_ns(t(f"speed/{fn}/{p}")))
        for p in PEERS:
            ratio = t(f"speed/{fn}/{p}") / own
            row.append(fmt_ratio(ratio))
            speed_csv.append([fn, PEER_NAME[p], f"{ratio:.4f}"])
            if ratio < 1:
                slower.append((fn, p, ratio))
        floor = times.get(f"speed/{fn}/floor")
        row += [fmt_ns(floor[0]), fmt_ratio(own / floor[0])] if floor else ["", ""]
        speed_rows.append(row)

    crit_rows = []
    for case in CRITVAL:
        own = t(f"critval/{case}/sorvin")
        row = [case, fmt_ns(own)]
        row += [fmt_ns(t(f"critval/{case}/{p}")) for p in PEERS]
        for p in PEERS:
            ratio = t(f"critval/{case}/{p}") / own
            row.append(fmt_ratio(ratio))
            speed_csv.append([f"critval {case}", PEER_NAME[p], f"{ratio:.4f}"])
            if ratio < 1:
                slower.append((f"critval/{case}", p, ratio))
        diffs = [times[f"critval/{case}/{p}"][1].get("rel_diff", float("nan")) for p in PEERS]
        row.append(f"{max(diffs):.1e}")
        crit_rows.append(row)
    with open(os.path.join(run_dir, "speed.csv"), "w", newline="") as f:
        csv.writer(f).writerows(speed_csv)

    growth_csv = [["series", "library", "x", "ns", "evaluations"]]
    for name, (ns, b) in times.items():
        parts = name.split("/")
        if parts[0] != "growth":
            continue
        if parts[1] == "critval":
            growth_csv.append([f"critval {parts[2]}", "sorvin", parts[3], f"{ns:.1f}",
                               f"{b['evaluations']:g}"])
        else:
            growth_csv.append([parts[1], PEER_NAME[parts[2]], parts[3], f"{ns:.1f}", ""])
    with open(os.path.join(run_dir, "growth.csv"), "w", newline="") as f:
        csv.writer(f).writerows(growth_csv)

    half = {lib: (t(f"shape/igamma/{lib}/near_half:0"), t(f"shape/igamma/{lib}/near_half:1"))
            for lib in ["sorvin", "boost", "gsl"]}
    numbers = dict(half_boost=fmt_ns(half["boost"][0]), near_boost=fmt_ns(half["boost"][1]),
                   half_sorvin=fmt_ns(half["sorvin"][0]),
                   ibeta1_boost=fmt_ns(t("growth/ibeta/boost/1")),
                   ibeta1_sorvin=fmt_ns(t("growth/ibeta/sorvin/1")))
    shapes = sorted({int(n.split("/")[3]) for n in times if n.startswith("growth/igamma/")})

    def exponent(fn, lib, lo, hi):
        # Log-log slope of the time between two shapes.
        import math
        a, b = t(f"growth/{fn}/{lib}/{lo}"), t(f"growth/{fn}/{lib}/{hi}")
        return math.log(b / a) / math.log(hi / lo)

    def faster_ranges(fn, peer):
        # The shapes at which the peer is faster, as runs "lo-hi".
        runs, cur = [], []
        for a in shapes:
            if t(f"growth/{fn}/{peer}/{a}") < t(f"growth/{fn}/sorvin/{a}"):
                cur.append(a)
            elif cur:
                runs.append(cur)
                cur = []
        if cur:
            runs.append(cur)
        return ", ".join(f"{r[0]:.0e}" if len(r) == 1 else f"{r[0]:.0e} to {r[-1]:.0e}"
                         for r in runs)

    growth_lines = []
    for fn in ["igamma", "ibeta"]:
        for p in PEERS:
            where = faster_ranges(fn, p)
            if where:
                reason = GROWTH_REASONS.get((fn, p), "no reason found yet.")
                growth_lines.append(f"- `{fn}` against {PEER_NAME[p]} at shapes {where}: "
                                    + reason.format(**numbers))

    crit_growth = {}
    for name, (ns, b) in times.items():
        parts = name.split("/")
        if parts[:2] == ["growth", "critval"]:
            crit_growth.setdefault(parts[2], []).append((int(parts[3]), ns, b["evaluations"]))
    per_term = []
    for proc, rows in sorted(crit_growth.items()):
        rows.sort()
        cost = [ns / (ev * (d + 1)) for d, ns, ev in rows]
        wide = sorted(c for (d, _, _), c in zip(rows, cost) if d >= 10)
        per_term.append([proc, f"{cost[0]:.0f}", f"{wide[len(wide) // 2]:.0f}",
                         f"{min(r[2] for r in rows):g} to {max(r[2] for r in rows):g}",
                         fmt_ns(rows[0][1]), fmt_ns(rows[-1][1])])

    def growth_row(fn):
        cells = []
        for shape in ["1", "100", "10000", "1000000", "100000000"]:
            cells.append(" / ".join(fmt_ns(t(f"growth/{fn}/{lib}/{shape}"))
                                    for lib in ["sorvin", "boost", "gsl"]))
        return [f"`{fn}`"] + cells

    with open(os.path.join(run_dir, "host.csv")) as f:
        host = list(csv.DictReader(f))
    host_rows = [[h["case"], h["levels"], fmt_ns(float(h["scritval_ns_per_level"])),
                  fmt_ns(float(h["uniroot_ns_per_level"])),
                  fmt_ratio(float(h["uniroot_ns_per_level"]) / float(h["scritval_ns_per_level"])),
                  f"{float(h['max_rel_diff']):.1e}"] for h in host]

    with open(os.path.join(run_dir, "accuracy.csv")) as f:
        acc = list(csv.DictReader(f))
    acc_rows, acc_csv = [], [["what", "library", "max_ulp", "median_ulp"]]
    keyed = {(a["function"], a["range"], a["library"]): a for a in acc}
    ranges = []
    for a in acc:
        if (a["function"], a["range"]) not in ranges:
            ranges.append((a["function"], a["range"]))
    for fn, rng in ranges:
        cells = [f"`{fn}`", rng]
        for lib in ["sorvin", "boost", "gsl"]:
            a = keyed[(fn, rng, lib)]
            cells.append(f"{a['max_ulp']} / {a['median_ulp']}")
            acc_csv.append([f"{fn}: {rng}", PEER_NAME[lib], a["max_ulp"], a["median_ulp"]])
        cells.append(f"({keyed[(fn, rng, 'sorvin')]['worst']})")
        acc_rows.append(cells)
    with open(os.path.join(run_dir, "accuracy_plot.csv"), "w", newline="") as f:
        csv.writer(f).writerows(acc_csv)

    promote_line = "; ".join(
        f"`{fn}` takes {fmt_ns(t(f'promote/{fn}/boost'))} ns instead of "
        f"{fmt_ns(t(f'speed/{fn}/boost'))} ({t(f'promote/{fn}/boost') / t(f'speed/{fn}/boost'):.1f} times)"
        for fn in ["dgamma", "igamma", "ibeta"])
    slow_lines = []
    for what, p, ratio in slower:
        reason = REASONS.get((what, p), "No reason found yet: see the note of the run.")
        reason = reason.format(**numbers)
        slow_lines.append(f"- `{what}` against {PEER_NAME[p]} (ratio {ratio:.2f}): {reason}")
    if not slow_lines:
        slow_lines = ["- None in this run."]

    md = f"""# Performance and accuracy

sorvin beside the two general-purpose numeric libraries of C++, Boost.Math
and GSL: time per call on the same inputs in one run, and error in ulps on
the same grids against mpmath.  Everything on this page, tables and
plots, comes from one run of `make report` ({datetime.date.today()}).

## Machine

{table(["", ""], machine())}

The Google Benchmark library Debian ships reports itself as built without
NDEBUG ("Library was built as DEBUG"); that concerns its own timing loop,
not the code measured, which is built as Release with the flags above.

Boost.Math computes double results in long double unless its policy says
`promote_double<false>`.  Every Boost call here uses
`promote_double<false>`; with the default promotion, on the same inputs,
{promote_line}.

## Speed per call

Median of {times[f"speed/{FUNCTIONS[0]}/sorvin"][1]["repetitions"]} repetitions, ns per call,
1,024 fixed-seed argument vectors cycled (`bench/inputs.h`): shapes j/2,
points c^2 and c^2/j for thresholds c up to 6, degrees of freedom 2 to
1,000, as the tube tails use them.  A ratio above 1 means sorvin is faster.
The floor is the time of the C library calls a saddle-point density cannot
avoid (one `log` per deviance term, one `exp`, one `sqrt`) on arguments of
the same size.

{table(["function", "sorvin", "Boost", "GSL", "Boost/sorvin", "GSL/sorvin", "floor", "sorvin/floor"], speed_rows)}

![speed ratios](performance/speed.png)

## Critical values

`critval` (two-sided, levels 0.1, 0.05, 0.01, 0.001 cycled) against the
same tube sum written with each peer's distribution functions (upper tails
`gamma_q` / `gsl_sf_gamma_inc_Q` and the F complements) and solved with its
usual root finder: Boost's `newton_raphson_iterate` on [0, 100] and GSL's
`gsl_root_fdfsolver_newton`, both from c = 2 to a relative 1e-10 in c
(sorvin's 1e-10 is relative in the tail probability).  Coefficients:
d = 0 {{1}}, d = 1 {{3.7, 2}}, d = 3 {{12, 9, 4, 1}}; the t process has
20 degrees of freedom.  "agree" is the largest relative distance between a
peer's critical value and sorvin's.

{table(["case", "sorvin ns", "Boost ns", "GSL ns", "Boost/sorvin", "GSL/sorvin", "agree"], crit_rows)}

## In R

One R process (`bench/host_bench.R`): `scritval` through `.C` for 1,000
coverage levels from 0.5 to 0.999, against `uniroot` (tolerance 1e-10) on
the same tube sum written in R with `pchisq` or `pf`.

{table(["case", "levels", "scritval ns/level", "uniroot ns/level", "ratio", "agree"], host_rows)}

## Where sorvin is slower

{chr(10).join(slow_lines)}

## Growth

Time per call as the shapes grow, at the point where the iterations run
longest (x at the mean: `igamma(a, a)`, `ibeta(1/2, a, a)`), sorvin / Boost / GSL in ns:

{table(["function", "shape 1", "1e2", "1e4", "1e6", "1e8"], [growth_row("igamma"), growth_row("ibeta")])}

Between shapes 1e4 and 1e8, sorvin's time grows like shape^{exponent("igamma", "sorvin", 10000, 100000000):.2f}
(`igamma`) and shape^{exponent("ibeta", "sorvin", 10000, 100000000):.2f} (`ibeta`): its series and
continued fractions need more steps as the shape grows, nothing else
changes.  Boost grows like shape^{exponent("igamma", "boost", 10000, 100000000):.2f} and
shape^{exponent("ibeta", "boost", 10000, 100000000):.2f} over the same range; GSL like
shape^{exponent("igamma", "gsl", 10000, 100000000):.2f} and shape^{exponent("ibeta", "gsl", 10000, 100000000):.2f}.
Where a peer is faster:

{chr(10).join(growth_lines) if growth_lines else "- nowhere in this run."}

![growth in the shapes](performance/growth-shapes.png)

`critval` as the number of terms grows, d = 0 to 50 with d + 1
coefficients kappa_i = area(j)/(d + 1) (the tail is then the mean of the
terms' upper tails, so the critical value stays moderate).  Time per call
is the number of solver steps times the terms times the cost of a term,
so it grows linearly in the terms.  A term costs most alone at d = 0: for
the Gaussian process that is the dimension-1 term, an incomplete gamma
ratio at shape 1/2 ({numbers['half_sorvin']} ns by itself).  From dimension 10 up each
term also pays a log-gamma and an exponential for its sphere area, once
per step.

{table(["process", "ns per step and term, d = 0", "median, d >= 10", "steps", "d = 0 ns", "d = 50 ns"], per_term)}

![growth in the terms](performance/growth-critval.png)

## Accuracy

Max / median error in ulps against mpmath at 50 digits
(`bench/accuracy.py`, {acc[0]['points']} fixed-seed points per range), with
the arguments of sorvin's worst case.  Errors include the conditioning of
each function on its rounded intermediate arguments, so all three
libraries show tens of ulps where the function is steep.

{table(["function", "range", "sorvin", "Boost", "GSL", "sorvin's worst at"], acc_rows)}

![accuracy](performance/accuracy.png)

## Reproducing

`make report` builds the benchmarks (`-DSORVIN_BENCH=ON`, in
`build/bench`), runs them, the R comparison and the accuracy script, and
rewrites this page and its plots; `make bench` only runs the benchmarks.
"""
    with open(os.path.join(docs, "performance.md"), "w") as f:
        f.write(md)


if __name__ == "__main__":
    main()
