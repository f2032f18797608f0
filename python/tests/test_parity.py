"""R and Python on the same bands, run side by side.

Both packages hand a band's kappa, the shape of its directions, whether it
closes, its df, side and level to the same engine rule, so on a table of
such cases their critical values and tails must agree to the bit.  On fits
both hosts make the same way (lines and a quadratic on cars, a linear model
and a logistic regression on mtcars, a B-spline basis) the critical values
must agree to 1e-10 relative: the rows are the same up to rounding, and the
engine's rule and quadrature are the same.

R runs once for the whole module (``Rscript`` with the R package found
through R_LIBS, as the ctest setup gives it, or build/r/lib of this tree);
without either the tests are skipped.
"""

import math
from pathlib import Path

import numpy as np
import pytest

import sorvin
from sorvin._bands import TubeKappa

pd = pytest.importorskip("pandas")

DATA = Path(__file__).parent / "data"

# kappa, d, rank, extent, spread, jumps, njumps, closed, df: one of each
# bound (exact rank 1 and arc, tube, closed short and long, Scheffe on a
# curve and on a surface, jumps) and both processes.
SHAPES = [
    ("point", [0.0, 1.0], 1, 1, 0.0, 0.0, 0.0, 0, False, math.inf),
    ("arc", [2.211945, 1.0], 1, 2, 2.211945, 2.211945, 0.0, 0, False, 48.0),
    ("half turn", [3.5, 1.0], 1, 2, 3.5, 2.9, 0.0, 0, False, 7.0),
    ("tube", [5.431, 1.0], 1, 4, 0.0, 2.1, 0.0, 0, False, 40.0),
    ("short closed", [0.3198, 0.0], 1, 8, 0.0, 0.1601, 0.0, 0, True, 298.998),
    ("long closed", [5.1321, 0.0], 1, 3, 0.0, 1.9106, 0.0, 0, True, math.inf),
    ("scheffe curve", [60.0, 1.0], 1, 3, 0.0, 3.1, 0.0, 0, False, 20.0),
    ("jumps", [8.9808, 1.0], 1, 5, 0.0, 2.6, 8.9808, 4, False, 194.0),
    ("surface", [4.2583, 3.9862, 0.3223], 2, 4, 0.0, 2.0, 0.0, 0, False, 56.0),
    ("plane", [10.4226, 4.6497, -0.6588], 2, 3, 0.0, 2.4, 0.0, 0, False, math.inf),
]
LEVELS = [0.9, 0.95, 0.99]
SIDES = ["two-sided", "upper"]
THRESHOLDS = [1.5, 2.5, 3.5]

# name, R formula, patsy formula, data, along, lower, upper, deriv, family (R's;
# quasipoisson is statsmodels' Poisson fitted with scale="X2")
FITS = [
    ("line", "dist ~ speed", "dist ~ speed", "cars", "speed", 4, 25, 0, "gaussian"),
    ("wide line", "dist ~ speed", "dist ~ speed", "cars", "speed", -100, 100, 0, "gaussian"),
    ("quadratic", "dist ~ speed + I(speed^2)", "dist ~ speed + I(speed**2)", "cars", "speed",
     4, 25, 0, "gaussian"),
    ("quadratic slope", "dist ~ speed + I(speed^2)", "dist ~ speed + I(speed**2)", "cars",
     "speed", 4, 25, 1, "gaussian"),
    ("two covariates", "carb ~ wt + hp", "carb ~ wt + hp", "mtcars", "wt", 1.513, 5.424, 0,
     "gaussian"),
    ("logistic", "am ~ wt", "am ~ wt", "mtcars", "wt", 1.513, 5.424, 0, "binomial"),
    ("spline", "dist ~ splines::bs(speed, df = 5)", "dist ~ bs(speed, df=5)", "cars", "speed",
     4, 25, 0, "gaussian"),
    ("quasipoisson", "carb ~ splines::bs(wt, df = 4)", "carb ~ bs(wt, df=4)", "mtcars", "wt",
     1.513, 5.424, 0, "quasipoisson"),
]

R_SCRIPT = r"""
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(trailingOnly = TRUE)
hex <- function(x) ifelse(is.na(x), "nan", sprintf("%a", x))
tab <- read.csv(args[1], stringsAsFactors = FALSE)
out <- character()
for (i in seq_len(nrow(tab))) {
  r <- tab[i, ]
  kappa <- as.numeric(strsplit(r$kappa, " ")[[1]])
  k <- structure(kappa, class = "sorvin_kappa", d = r$d, df = as.numeric(r$df),
                 rank = r$rank, extent = r$extent, spread = r$spread, jumps = r$jumps,
                 njumps = r$njumps, points = 0, closed = as.logical(r$closed))
  side <- if (r$side == "two-sided") "two.sided" else r$side
  v <- tryCatch(hex(if (r$fn == "critical") critical_value(k, level = r$x, side = side)
                    else tail_probability(r$x, k, side = side)),
                error = function(e) "error")
  out <- c(out, paste(r$id, v, sep = ","))
}
fits <- read.csv(args[2], stringsAsFactors = FALSE)
for (i in seq_len(nrow(fits))) {
  f <- fits[i, ]
  data <- get(f$data, asNamespace("datasets"))
  form <- as.formula(f$r_formula)
  fit <- if (f$family == "gaussian") eval(bquote(lm(.(form), data = .(as.name(f$data)))))
         else eval(bquote(glm(.(form), .(get(f$family)), data = .(as.name(f$data)),
                              control = glm.control(epsilon = 1e-14, maxit = 100))))
  b <- simultaneous_band(fit, from = f$lower, to = f$upper, n = 5, along = f$along,
                         deriv = f$deriv)
  out <- c(out, paste(f$name, hex(b$critical[1]), sep = ","))
}
writeLines(out, args[3])
"""


def table_rows():
    rows = []
    for name, kappa, d, rank, extent, spread, jumps, njumps, closed, df in SHAPES:
        for side in SIDES:
            for fn, xs in (("critical", LEVELS), ("tail", THRESHOLDS)):
                for x in xs:
                    rows.append({"id": f"{name}|{side}|{fn}|{x}", "fn": fn,
                                 "kappa": " ".join(v.hex() for v in map(float, kappa)), "d": d,
                                 "rank": rank, "extent": extent, "spread": spread,
                                 "jumps": jumps, "njumps": njumps, "closed": closed,
                                 "df": "Inf" if math.isinf(df) else repr(df), "side": side,
                                 "x": x})
    return rows


@pytest.fixture(scope="module")
def r_values(tmp_path_factory, run_r):
    tmp = tmp_path_factory.mktemp("parity")
    pd.DataFrame(table_rows()).to_csv(tmp / "table.csv", index=False)
    cols = ["name", "r_formula", "py_formula", "data", "along", "lower", "upper", "deriv",
            "family"]
    pd.DataFrame(FITS, columns=cols).to_csv(tmp / "fits.csv", index=False)
    (tmp / "parity.R").write_text(R_SCRIPT)
    run_r(tmp / "parity.R", tmp / "table.csv", tmp / "fits.csv", tmp / "out.csv")
    out = {}
    for line in (tmp / "out.csv").read_text().splitlines():
        key, value = line.rsplit(",", 1)
        out[key] = value if value in ("nan", "error") else float.fromhex(value)
    return out


def tube_kappa_of(kappa, d, rank, extent, spread, jumps, njumps, closed, df):
    # A TubeKappa holding only what the rule reads.
    return TubeKappa(kappa=np.array(kappa, dtype=float), error=np.zeros(len(kappa)), d=d, df=df,
                     level=0.95, side="two-sided", critical=math.nan, critical_error=0.0,
                     lower=0.0, upper=1.0, closed=closed, settled=True, rank=rank,
                     extent=extent, spread=spread, jumps=jumps, njumps=njumps)


def python_value(k, fn, x, side):
    # The value as text: a hex float, "nan", or "error" where refused.
    try:
        v = (sorvin.critical_value(k, x, side=side) if fn == "critical"
             else sorvin.tail_probability(x, k, side=side))
    except ValueError:
        return "error"
    return "nan" if math.isnan(v) else v.hex()


def test_rule_gives_the_same_bits_in_both_hosts(r_values):
    mismatches, values = [], []
    for name, kappa, d, rank, extent, spread, jumps, njumps, closed, df in SHAPES:
        k = tube_kappa_of(kappa, d, rank, extent, spread, jumps, njumps, closed, df)
        for side in SIDES:
            for fn, xs in (("critical", LEVELS), ("tail", THRESHOLDS)):
                for x in xs:
                    got = python_value(k, fn, x, side)
                    want = r_values[f"{name}|{side}|{fn}|{x}"]
                    want = want if isinstance(want, str) else want.hex()
                    values.append(got)
                    if got != want:
                        mismatches.append((name, side, fn, x, got, want))
    assert not mismatches, mismatches[:5]
    # Every case has an answer (a table of refusals would agree trivially).
    assert "error" not in values and "nan" not in values


@pytest.mark.parametrize("fit", FITS, ids=[f[0] for f in FITS])
def test_fits_give_the_same_critical_value_in_both_hosts(r_values, fit):
    smf = pytest.importorskip("statsmodels.formula.api")
    sm = pytest.importorskip("statsmodels.api")
    name, _, formula, data, along, lower, upper, deriv, family = fit
    d = pd.read_csv(DATA / f"{data}.csv")
    if family == "gaussian":
        res = smf.ols(formula, d).fit()
    elif family == "quasipoisson":  # a Poisson GLM that estimates its scale: t
        res = smf.glm(formula, d, family=sm.families.Poisson()).fit(scale="X2", tol=1e-14)
        assert res.df_resid == 27
    else:
        res = smf.glm(formula, d, family=sm.families.Binomial()).fit(tol=1e-14)
    b = sorvin.simultaneous_band(res, along=along, lower=lower, upper=upper, n=5, deriv=deriv)
    assert b.critical == pytest.approx(r_values[name], rel=1e-10, abs=0)
