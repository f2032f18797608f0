"""Bands of comparisons: the difference of two curves (``versus``), the
slope in another covariate (``wrt``), where they exclude 0, and one side
at level 0.5.

The estimates and standard errors are checked against statsmodels' own
predictions and covariance; the critical values and every column against
R's simultaneous_band on the same fits (R runs once for the module; the
tests that need it are skipped without Rscript or the R package); the
coverage of a difference band and of a one-sided band at 0.5 by seeded
simulation.
"""

import math

import numpy as np
import pytest

import sorvin

pd = pytest.importorskip("pandas")
smf = pytest.importorskip("statsmodels.formula.api")
sm = pytest.importorskip("statsmodels.api")



def make_data(seed=3, n=60):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, n)
    g = np.where(rng.uniform(size=n) < 0.5, "a", "b")
    z = rng.uniform(0, 1, n)
    b = g == "b"
    y = 1 + 0.5 * x + b * (2 - 0.3 * x) + 0.4 * x * z + rng.normal(0, 1, n)
    eta = -2 + 0.4 * x + b * (1.5 - 0.3 * x)
    s = (rng.uniform(size=n) < 1 / (1 + np.exp(-eta))).astype(float)
    return pd.DataFrame({"x": x, "g": g, "z": z, "y": y, "s": s})


@pytest.fixture(scope="module")
def data():
    return make_data()


def quadratic_se(rows, fit):
    # sqrt(b' V b) for each row b, V the fit's cov_params().
    return np.sqrt(np.einsum("ij,jk,ik->i", rows, fit.cov_params().to_numpy(), rows))


def group_difference(fit, n):
    # The band of the b curve minus the a curve along x, its frame, and
    # the fit's own predictions at both (on the response scale).
    b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=n)
    f = b.summary_frame()
    pa = fit.get_prediction(pd.DataFrame({"x": f.x, "g": "b"})).predicted_mean
    pb = fit.get_prediction(pd.DataFrame({"x": f.x, "g": "a"})).predicted_mean
    np.testing.assert_allclose(f["mean"], pa - pb, rtol=0, atol=1e-12)
    return b, f, pa, pb


def ols(formula, d):
    return smf.ols(formula, d).fit()


def logit(formula, d):
    # Refitted from its converged coefficients, so that cov_params() has the
    # weights at them: R's vcov() and statsmodels' otherwise take them one
    # iteration apart, 1e-8 apart in the se (R's side refits the same way).
    model = smf.glm(formula, d, family=sm.families.Binomial())
    return model.fit(tol=1e-14, start_params=model.fit(tol=1e-14).params)


# ---- estimates and standard errors against statsmodels -------------------------


def test_difference_is_the_difference_of_predictions(data):
    fit = ols("y ~ x * g", data)
    b, f, _, _ = group_difference(fit, 9)
    # se = sqrt(d' V d) for d the difference of the design rows: (0, 1, 0, x)
    # (Intercept, g[T.b], x, x:g[T.b]).
    assert list(fit.params.index) == ["Intercept", "g[T.b]", "x", "x:g[T.b]"]
    d = np.column_stack([0 * f.x, 1 + 0 * f.x, 0 * f.x, f.x])
    np.testing.assert_allclose(f["mean_se"], quadratic_se(d, fit), rtol=1e-12)
    # The difference's directions span a plane (a straight line in x): the
    # exact rank-2 value, below Scheffe's sqrt(2 F(2, df)).
    assert b.bound == "exact" and b.rank == 2
    assert b.versus == {"g": "a"} and b.attrs["at"] == {"g": "b"} and b.wrt is None
    np.testing.assert_allclose(f["lower"], f["mean"] - b.critical * f["mean_se"], rtol=1e-14)


def test_slope_is_the_coefficient_across_the_moderator(data):
    fit = ols("y ~ x * z", data)
    b = sorvin.simultaneous_band(fit, along="z", deriv=1, wrt="x", n=7)
    f = b.summary_frame()
    p = fit.params
    np.testing.assert_allclose(f["mean"], p["x"] + p["x:z"] * f.z, rtol=1e-12)
    d = np.column_stack([0 * f.z, 1 + 0 * f.z, 0 * f.z, f.z])
    np.testing.assert_allclose(f["mean_se"], quadratic_se(d, fit), rtol=1e-12)
    assert b.wrt == "x" and b.attrs["what"] == "derivative"


def test_slope_of_a_curved_term_is_its_derivative(data):
    # sin(x) is not quadratic: the engine's central difference, within
    # its h^2 of cos(x0) * (b_sin + b_sin:z z).
    fit = ols("y ~ np.sin(x) * z", data)
    x0 = 4.0
    b = sorvin.simultaneous_band(fit, along="z", at={"x": x0}, deriv=1, wrt="x", n=5)
    f = b.summary_frame()
    p = fit.params
    want = math.cos(x0) * (p["np.sin(x)"] + p["np.sin(x):z"] * f.z)
    np.testing.assert_allclose(f["mean"], want, rtol=1e-8, atol=1e-10)


def test_slope_along_its_own_covariate_is_the_derivative_band(data):
    fit = ols("y ~ x * g + I(x**2)", data)
    a = sorvin.simultaneous_band(fit, along="x", deriv=1, wrt="x", n=5)
    b = sorvin.simultaneous_band(fit, along="x", deriv=1, n=5)
    assert a.critical == b.critical
    pd.testing.assert_frame_equal(a.summary_frame().drop(columns="excludes_zero"),
                                  b.summary_frame())


def test_difference_of_means_by_the_delta_method(data):
    fit = logit("s ~ x * g", data)
    b, f, ma, mb = group_difference(fit, 7)
    # The gradient of mu_a - mu_b in the coefficients, mu' = mu (1 - mu).
    xa = np.column_stack([1 + 0 * f.x, 1 + 0 * f.x, f.x, f.x])
    xb = np.column_stack([1 + 0 * f.x, 0 * f.x, f.x, 0 * f.x])
    grad = xa * (ma * (1 - ma))[:, None] - xb * (mb * (1 - mb))[:, None]
    np.testing.assert_allclose(f["mean_se"], quadratic_se(grad, fit), rtol=1e-10)
    # A band on its own scale: mean -/+ c se, not through the link.
    np.testing.assert_allclose(f["upper"], f["mean"] + b.critical * f["mean_se"], rtol=1e-13)
    assert b.which == "mean" and b.attrs["delta"]
    link = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=7,
                                    which="linear")
    assert link.which == "linear" and not link.attrs["delta"]
    assert np.all(np.abs(link["mean"] - b["mean"]) > 1e-3)


def test_tube_kappa_of_a_comparison_is_its_bands(data):
    fit = ols("y ~ bs(x, df=4) * g", data)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=5)
    k = sorvin.tube_kappa(fit, along="x", at={"g": "b"}, versus={"g": "a"})
    np.testing.assert_array_equal(k.kappa, b.kappa)
    one = sorvin.tube_kappa(fit, along="x", at={"g": "b"})
    assert abs(one.kappa[0] - k.kappa[0]) > 0.1


@pytest.mark.parametrize("kwargs, err, match", [
    (dict(versus={"x": 3.0}), ValueError, "'versus' names 'x', the covariate the band runs"),
    (dict(versus={"w": 1}), ValueError, "'versus' names 'w', which is not another covariate"),
    (dict(versus={"g": "b"}), ValueError, "the two curves are the same"),
    (dict(versus={"g": "zz"}), ValueError, "'versus': 'g' = 'zz' is not one of its levels"),
    (dict(versus=[{"g": "a"}]), TypeError, "'versus' must be a dict"),
    (dict(versus={}), TypeError, "'versus' must be a dict"),
    (dict(wrt="z"), ValueError, "needs deriv = 1"),
    (dict(wrt=["z"], deriv=1), TypeError, "'wrt' must name one covariate"),
    (dict(wrt="w", deriv=1), ValueError, "'wrt' = 'w' is not a covariate"),
    (dict(wrt="g", deriv=1), ValueError, "'wrt' = 'g' must be a numeric covariate"),
])
def test_comparisons_refused(data, kwargs, err, match):
    fit = ols("y ~ x * g * z", data)
    with pytest.raises(err, match=match):
        sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, **kwargs)


def test_comparisons_refused_for_what_has_no_such_band(data):
    g = logit("s ~ x * z", data)
    with pytest.raises(ValueError, match="which='linear'"):
        sorvin.simultaneous_band(g, along="z", deriv=1, wrt="x")
    s = ols("y ~ x * z", data)
    with pytest.raises(ValueError, match="'wrt' is for a curve"):
        sorvin.simultaneous_band(s, along=("x", "z"), wrt="x", deriv=1)
    # The slope in z of y ~ x + x:z is the coefficient of x:z times x: se 0 at
    # x = 0, no band through it.
    with pytest.raises(ValueError, match="standard error is 0 at x = 0"):
        sorvin.simultaneous_band(ols("y ~ x + x:z", data), along="x", deriv=1, wrt="z",
                                 lower=0, upper=10)


# ---- where the band excludes 0 -------------------------------------------------


def test_excludes_zero_column_and_ranges_agree(data):
    fit = ols("y ~ x * g", data)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=101)
    f = b.summary_frame()
    zr = b.excludes_zero
    assert len(zr) >= 1 and list(zr.columns) == ["from", "to", "sign"]
    assert f["excludes_zero"].any() and not f["excludes_zero"].all()
    inside = np.zeros(len(f), dtype=bool)
    for lo, hi, sign in zr.itertuples(index=False):
        at = (f.x >= lo) & (f.x <= hi)
        inside |= at
        assert np.all(f["lower"][at] > 0) if sign == 1 else np.all(f["upper"][at] < 0)
        # The ends are where the bound crosses 0 (or the grid's ends).
        bound = f["lower"] if sign == 1 else f["upper"]
        for end in (lo, hi):
            if f.x.iloc[0] < end < f.x.iloc[-1]:
                assert abs(np.interp(end, f.x, bound)) < 1e-12 * f["mean_se"].max()
    np.testing.assert_array_equal(inside, f["excludes_zero"].to_numpy())
    # From the frame alone (any row subset in order) the same.
    pd.testing.assert_frame_equal(sorvin.zero_ranges(f), zr)
    assert len(sorvin.zero_ranges(f[~f["excludes_zero"]])) == 0
    # A band that compares nothing carries no ranges.
    assert sorvin.simultaneous_band(fit, along="x").excludes_zero is None


def test_difference_band_plot():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    d = make_data(5, 80)
    fit = ols("y ~ x * g", d)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"})
    zr = b.excludes_zero
    assert len(zr) >= 1
    ax = b.plot()
    zero = [ln for ln in ax.get_lines() if np.all(np.asarray(ln.get_ydata()) == 0)]
    assert len(zero) == 1 and zero[0].get_linestyle() == "--"
    spans = [p for p in ax.patches if p.get_label().endswith("excludes 0")]
    assert len(spans) == len(zr)
    # The ribbon is opaque: the shading behind it does not tint it.
    ribbon = ax.collections[0]
    assert ribbon.get_facecolor()[0][3] == 1.0
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "excludes 0" in labels
    assert ax.get_ylabel() == "difference in y\n(g = b minus g = a)"
    # A plain band has neither.
    ax2 = sorvin.simultaneous_band(fit, along="x").plot()
    assert not [p for p in ax2.patches if p.get_label().endswith("excludes 0")]
    assert not [ln for ln in ax2.get_lines() if np.all(np.asarray(ln.get_ydata()) == 0)]


# ---- simulation ------------------------------------------------------------------


def test_difference_band_covers_the_true_difference():
    # 1000 seeded replicates of y ~ x * g, each refitted: the band misses
    # the true difference 2 - 0.3 x somewhere in at most 0.05 + 3 se of
    # them, se = sqrt(0.05 * 0.95 / 1000) = 0.0069 (0.0707; this seed
    # gives 0.064, and 20,000 draws of the same design's t process exceed
    # c = 2.5144 in 0.0499); the pointwise band misses it far more often
    # (0.143: above 0.10), so the test can fail.
    rng = np.random.default_rng(11)
    n, reps = 40, 1000
    x = np.tile(np.linspace(0, 10, n // 2), 2)
    g = np.repeat(["a", "b"], n // 2)
    truth = lambda t: 2 - 0.3 * t  # noqa: E731
    miss = miss_pw = 0
    for _ in range(reps):
        y = 1 + 0.5 * x + (g == "b") * truth(x) + rng.normal(0, 1, n)
        fit = ols("y ~ x * g", pd.DataFrame({"x": x, "g": g, "y": y}))
        b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=51)
        f = b.frame
        t = truth(f.x.to_numpy())
        miss += bool(np.any((t < f["lower"]) | (t > f["upper"])))
        miss_pw += bool(np.any((t < f["pointwise_lower"]) | (t > f["pointwise_upper"])))
    assert miss / reps <= 0.05 + 3 * math.sqrt(0.05 * 0.95 / reps)
    assert miss_pw / reps > 0.10


def test_one_side_at_one_half():
    # A Gaussian process of rank 4 (a cubic's rows, cov = I) over [-1, 1]:
    # the one-sided band at level 0.5 has c > 0 (the sup of T'Z over the
    # curve exceeds 0 with probability above 1/2), and exceeds it in at
    # most 0.5 + 3 se of 4000 seeded draws, se = sqrt(0.25 / 4000) =
    # 0.0079 (0.5237); c = 0, the pointwise value, is exceeded in far more.
    rows = lambda t: np.vander(t, 4, increasing=True)  # noqa: E731
    b = sorvin.band(rows, np.eye(4), np.zeros(4), level=0.5, side="upper", lower=-1, upper=1,
                    n=401)
    assert b.critical > 0 and b.pointwise == 0 and b.level == 0.5
    assert np.all(np.isneginf(b["lower"]))
    u = rows(b["x"].to_numpy())
    t = u / np.linalg.norm(u, axis=1, keepdims=True)
    zs = np.random.default_rng(5).standard_normal((4000, 4))
    sup = (zs @ t.T).max(axis=1)
    assert np.mean(sup > b.critical) <= 0.5 + 3 * math.sqrt(0.25 / 4000)
    assert np.mean(sup > 0) > 0.6
    # The coefficients alone have no such value; a level below 0.5 none at all.
    with pytest.raises(ValueError, match="needs the shape of the directions"):
        sorvin.critical_value(b.kappa, 0.5, side="upper")
    assert sorvin.critical_value(b.tube_kappa, 0.5, side="upper") == b.critical
    with pytest.raises(ValueError, match="at least 0.5"):
        sorvin.band(rows, np.eye(4), np.zeros(4), level=0.49, side="upper", lower=-1, upper=1)


# ---- against R ---------------------------------------------------------------------

# name, R formula, statsmodels formula, family, along, at, versus, wrt, side, R's
# type / Python's which, level
CASES = [
    ("ols versus", "y ~ x * g", "y ~ x * g", "gaussian", "x", {"g": "b"}, {"g": "a"}, None,
     "two-sided", "link", 0.95),
    ("ols spline versus", "y ~ splines::bs(x, df = 4) * g", "y ~ bs(x, df=4) * g", "gaussian",
     "x", {"g": "b"}, {"g": "a"}, None, "two-sided", "link", 0.95),
    ("ols versus upper", "y ~ x * g", "y ~ x * g", "gaussian", "x", {"g": "b"}, {"g": "a"},
     None, "upper", "link", 0.95),
    ("ols versus lower at 0.5", "y ~ splines::bs(x, df = 4) * g", "y ~ bs(x, df=4) * g",
     "gaussian", "x", {"g": "b"}, {"g": "a"}, None, "lower", "link", 0.5),
    ("ols slope", "y ~ x * z", "y ~ x * z", "gaussian", "z", {"x": 4.5}, None, "x",
     "two-sided", "link", 0.95),
    ("spline slope", "y ~ splines::bs(x, df = 4) * z", "y ~ bs(x, df=4) * z", "gaussian", "z",
     {"x": 4.5}, None, "x", "two-sided", "link", 0.95),
    ("logit link", "s ~ x * g", "s ~ x * g", "binomial", "x", {"g": "b"}, {"g": "a"}, None,
     "two-sided", "link", 0.95),
    ("logit response", "s ~ x * g", "s ~ x * g", "binomial", "x", {"g": "b"}, {"g": "a"},
     None, "two-sided", "response", 0.95),
    ("logit response upper", "s ~ x * g", "s ~ x * g", "binomial", "x", {"g": "b"},
     {"g": "a"}, None, "upper", "response", 0.9),
]

# The R scripts' start: the data (hex floats), each case's lm or glm (refitted
# from its converged coefficients, as logit() does).
R_FITS = r"""
suppressPackageStartupMessages(library(sorvin))
args <- commandArgs(trailingOnly = TRUE)
hex <- function(x) ifelse(is.na(x), "nan", sprintf("%a", x))
d <- read.csv(args[1], stringsAsFactors = FALSE)
d$g <- factor(d$g)
for (v in intersect(c("x", "z", "y"), names(d))) d[[v]] <- as.numeric(d[[v]])
cases <- read.csv(args[2], stringsAsFactors = FALSE)
out <- character()
for (i in seq_len(nrow(cases))) {
  k <- cases[i, ]
  form <- as.formula(k$r_formula)
  ctl <- glm.control(epsilon = 1e-14, maxit = 100)
  fit <- if (k$family == "gaussian") lm(form, data = d)
         else glm(form, binomial, data = d, control = ctl,
                  start = coef(glm(form, binomial, data = d, control = ctl)))
"""

R_SCRIPT = R_FITS + r"""  at <- eval(parse(text = k$r_at))
  versus <- if (nzchar(k$r_versus)) eval(parse(text = k$r_versus))
  wrt <- if (nzchar(k$wrt)) k$wrt
  side <- if (k$side == "two-sided") "two.sided" else k$side
  b <- simultaneous_band(fit, level = k$level, n = 7, along = k$along, at = at,
                         versus = versus, wrt = wrt, deriv = if (is.null(wrt)) 0 else 1,
                         side = side, type = k$type, progress = FALSE)
  for (col in c("x", "fit", "se", "lower", "upper", "critical"))
    out <- c(out, sprintf("%s|%s|%s", k$name, col, paste(hex(b[[col]]), collapse = " ")))
  z <- attr(b, "excludes_zero")
  out <- c(out, sprintf("%s|zero|%s", k$name, paste(hex(c(t(z))), collapse = " ")))
}
writeLines(out, args[3])
"""


def read_r(path):
    # The R script's lines "case|column|values": hex floats (labels as words).
    out = {}
    for line in path.read_text().splitlines():
        name, col, values = line.split("|")
        out[name, col] = values.split() if col == "labels" else \
            np.array([float.fromhex(v) if v != "nan" else math.nan for v in values.split()])
    return out


def r_cases(tmp, data, rows, script, run_r):
    # Runs an R script over a table of cases on the data (x, z and y as hex
    # floats, bit for bit through the CSV): its output by read_r().
    hexed = {c: [v.hex() for v in data[c]] for c in ("x", "z", "y") if c in data.columns}
    data.assign(**hexed).to_csv(tmp / "data.csv", index=False)
    pd.DataFrame(rows).to_csv(tmp / "cases.csv", index=False)
    (tmp / "cases.R").write_text(script)
    run_r(tmp / "cases.R", tmp / "data.csv", tmp / "cases.csv", tmp / "out.txt")
    return read_r(tmp / "out.txt")


def assert_agree(f, r):
    # A band's frame against R's columns: estimates, se and both ends to 1e-9
    # (an open end infinite in both).
    scale = np.max(np.abs(r["fit"])) + np.max(r["se"])
    np.testing.assert_allclose(f["mean"], r["fit"], rtol=1e-9, atol=1e-9 * scale)
    np.testing.assert_allclose(f["mean_se"], r["se"], rtol=1e-9)
    for col in ("lower", "upper"):
        fin = np.isfinite(r[col])
        np.testing.assert_array_equal(np.isfinite(f[col]), fin)
        np.testing.assert_allclose(f[col][fin], r[col][fin], rtol=1e-9, atol=1e-9 * scale)


def r_literal(values):
    # A dict as R's list(): strings quoted, numbers as hex floats.
    return "list(" + ", ".join(f'{k} = "{v}"' if isinstance(v, str) else f"{k} = {v.hex()}"
                               for k, v in values.items()) + ")"


@pytest.fixture(scope="module")
def r_bands(tmp_path_factory, data, run_r):
    rows = [{"name": c[0], "r_formula": c[1], "family": c[3], "along": c[4],
             "r_at": r_literal(c[5]), "r_versus": r_literal(c[6]) if c[6] else "",
             "wrt": c[7] or "", "side": c[8], "type": c[9], "level": c[10]} for c in CASES]
    return r_cases(tmp_path_factory.mktemp("differences"), data, rows, R_SCRIPT, run_r)


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_comparisons_agree_with_r(data, r_bands, case):
    name, _, formula, family, along, at, versus, wrt, side, typ, level = case
    fit = ols(formula, data) if family == "gaussian" else logit(formula, data)
    b = sorvin.simultaneous_band(fit, along=along, at=at, versus=versus, wrt=wrt,
                                 deriv=0 if wrt is None else 1, side=side, level=level,
                                 which="mean" if typ == "response" else "linear", n=7)
    f = b.summary_frame()
    r = {col: r_bands[name, col] for col in ("x", "fit", "se", "lower", "upper", "critical")}
    np.testing.assert_array_equal(f[along], r["x"])
    assert b.critical == pytest.approx(r["critical"][0], rel=1e-9, abs=0)
    assert_agree(f, r)
    zr = b.excludes_zero[["from", "to"]].to_numpy().ravel()
    np.testing.assert_allclose(zr, r_bands[name, "zero"], rtol=1e-9, atol=1e-9)
    if level == 0.5:
        assert b.critical > 0


# ---- several comparisons, jointly -----------------------------------------------------


def make_groups(seed=4, n=90):
    # Three groups along x in [0, 10], with a binary response beside y.
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 10, n)
    g = np.array(["a", "b", "c"])[np.arange(n) % 3]
    y = 1 + 0.3 * x + (g == "b") * (1 - 0.1 * x) + (g == "c") * 0.1 * x + rng.normal(0, 1, n)
    eta = -1 + 0.2 * x + (g == "b") * 0.8 - (g == "c") * 0.1 * x
    s = (rng.uniform(size=n) < 1 / (1 + np.exp(-eta))).astype(float)
    return pd.DataFrame({"x": x, "g": g, "y": y, "s": s})


@pytest.fixture(scope="module")
def groups():
    return make_groups()


def common_range(d):
    # Where every group has data: R's default range of a comparison.
    ends = d.groupby("g").x.agg(["min", "max"])
    return float(ends["min"].max()), float(ends["max"].min())


def test_each_versus_a_control_is_one_joint_band(groups):
    fit = ols("y ~ x * g", groups)
    lo, hi = common_range(groups)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": ["b", "c"]}, versus={"g": "a"},
                                 lower=lo, upper=hi, n=9)
    assert b.labels == ["b - a", "c - a"]
    f = b.summary_frame()
    assert list(f.columns[:2]) == ["comparison", "x"]
    assert list(f.comparison.cat.categories) == b.labels and len(f) == 18
    # Each comparison's rows are its own band's, with the joint c, above each alone.
    for lab, one, alone in zip(b.labels, b.bands, b.alone):
        single = sorvin.simultaneous_band(fit, along="x", at={"g": lab[0]}, versus={"g": "a"},
                                          lower=lo, upper=hi, n=9)
        assert alone == single.critical
        part = f[f.comparison == lab]
        np.testing.assert_array_equal(part["mean"], single["mean"])
        np.testing.assert_array_equal(part["mean_se"], single["mean_se"])
        np.testing.assert_allclose(part["upper"], part["mean"] + b.critical * part["mean_se"],
                                   rtol=1e-14)
        assert one.critical == b.critical and one.attrs["comparison"] == lab
    assert b.critical > max(b.alone)
    # Two open curves: their kappas add (kappa1 = 2); the four contrasts' rank.
    np.testing.assert_allclose(b.kappa, [sum(o.tube_kappa.kappa[0] for o in b.bands), 2.0],
                               rtol=1e-14)
    assert b.rank == 4 and b.bound == "tube"
    # The joint value is the engine's tail's root: the summed tails at c are alpha.
    tails = sum(sorvin.tail_probability(b.critical, o.tube_kappa) for o in b.bands)
    assert tails == pytest.approx(0.05, rel=1e-6)
    zr = b.excludes_zero
    assert list(zr.columns) == ["comparison", "from", "to", "sign"]


def test_all_pairs_leave_out_a_curve_against_itself(groups):
    fit = ols("y ~ x * g", groups)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": ["a", "b", "c"]},
                                 versus={"g": ["a", "b", "c"]}, n=3)
    assert b.labels == ["a - b", "a - c", "b - c"]
    one = sorvin.simultaneous_band(fit, along="x", at={"g": ["b", "c"]}, versus={"g": "a"},
                                   n=3)
    # Three comparisons need a larger c than two.
    assert b.critical > one.critical


@pytest.mark.parametrize("kwargs, err, match", [
    (dict(at={"g": ["a"]}, versus={"g": ["a"]}), ValueError,
     "every value is the first curve's own \\(a\\)"),
    (dict(at={"g": ["a", "b"]}, versus={"g": ["a", "b"], "z": [0.1, 0.2, 0.3]}), ValueError,
     "'versus': its values must have one length"),
    (dict(at={"g": ["b", "c"]}, versus={"g": "a"}, region="hull"), ValueError,
     "several comparisons are bands along a curve"),
])
def test_joint_comparisons_refused(groups, kwargs, err, match):
    d = groups.assign(z=np.linspace(0, 1, len(groups)))
    fit = ols("y ~ x * g + z", d)
    with pytest.raises(err, match=match):
        sorvin.simultaneous_band(fit, along="x", **kwargs)


def test_difference_runs_where_both_groups_have_data():
    # Group a's x in [0, 6], b's in [4, 10]: the difference's default range
    # is [4, 6]; a range beyond it is warned of, and without common data an
    # end to default is refused.
    rng = np.random.default_rng(8)
    x = np.concatenate([np.linspace(0, 6, 20), np.linspace(4, 10, 20)])
    d = pd.DataFrame({"x": x, "g": np.repeat(["a", "b"], 20), "y": rng.normal(0, 1, 40)})
    fit = ols("y ~ x * g", d)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"}, n=5)
    assert (b["x"].iloc[0], b["x"].iloc[-1]) == (4.0, 6.0)
    with pytest.warns(UserWarning, match=r"\[3, 6\] leaves the range where both curves have "
                      r"data \(x in \[4, 10\] at g = b and \[0, 6\] at g = a\)"):
        w = sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, versus={"g": "a"},
                                     lower=3, n=5)
    assert w["x"].iloc[0] == 3.0
    # The plain band of one curve keeps the data's whole range.
    assert sorvin.simultaneous_band(fit, along="x", at={"g": "b"}, n=5)["x"].iloc[0] == 0.0
    apart = d.assign(x=np.concatenate([np.linspace(0, 3, 20), np.linspace(4, 10, 20)]))
    far = ols("y ~ x * g", apart)
    with pytest.raises(ValueError, match="the two curves have no data in common along x"):
        sorvin.simultaneous_band(far, along="x", at={"g": "b"}, versus={"g": "a"})
    with pytest.warns(UserWarning, match="there is none"):
        sorvin.simultaneous_band(far, along="x", at={"g": "b"}, versus={"g": "a"}, lower=0,
                                 upper=10, n=5)


def test_tube_kappa_takes_one_comparison(groups):
    with pytest.raises(ValueError, match="tube_kappa\\(\\) takes one comparison"):
        sorvin.tube_kappa(ols("y ~ x * g", groups), along="x", at={"g": ["b", "c"]},
                          versus={"g": "a"})


def test_joint_band_covers_every_difference_at_once():
    # 500 seeded replicates of y ~ x * g with four groups, each refitted:
    # the joint band of b, c and d each minus a misses some true difference
    # somewhere in at most 0.05 + 3 se of them, se = sqrt(0.05 * 0.95 /
    # 500) = 0.0097 (0.079; 800 replicates of the same design gave 0.045).
    # Each comparison's own c misses some difference far more often (0.129
    # in those 800: the bound 0.10 is 3 se of 0.015 below it), so the test
    # fails with the single bands' values.
    rng = np.random.default_rng(7)
    n, reps = 48, 500
    x = np.tile(np.linspace(0, 10, n // 4), 4)
    g = np.repeat(["a", "b", "c", "d"], n // 4)
    truth = {"b": lambda t: 1 - 0.2 * t, "c": lambda t: 0 * t, "d": lambda t: 0.1 * t}
    miss = miss_alone = 0
    for _ in range(reps):
        mu = 1 + 0.5 * x + sum((g == k) * f(x) for k, f in truth.items())
        fit = ols("y ~ x * g", pd.DataFrame({"x": x, "g": g, "y": mu + rng.normal(0, 1, n)}))
        b = sorvin.simultaneous_band(fit, along="x", at={"g": ["b", "c", "d"]},
                                     versus={"g": "a"}, n=51)
        worst = []
        for lab, one in zip(b.labels, b.bands):
            f = one.frame
            t = truth[lab[0]](f.x.to_numpy())
            worst.append(np.max(np.abs(f["mean"].to_numpy() - t) / f["mean_se"].to_numpy()))
        miss += max(worst) > b.critical
        miss_alone += any(w > c for w, c in zip(worst, b.alone))
    assert miss / reps <= 0.05 + 3 * math.sqrt(0.05 * 0.95 / reps)
    assert miss_alone / reps > 0.10


# name, R formula, statsmodels formula, family, at, versus, side, R's type, level
JOINT_CASES = [
    ("each vs a", "y ~ x * g", "y ~ x * g", "gaussian", ["b", "c"], "a", "two-sided",
     "link", 0.95),
    ("all pairs", "y ~ x * g", "y ~ x * g", "gaussian", ["a", "b", "c"], ["a", "b", "c"],
     "two-sided", "link", 0.95),
    ("spline upper", "y ~ splines::bs(x, df = 4) * g", "y ~ bs(x, df=4) * g", "gaussian",
     ["b", "c"], "a", "upper", "link", 0.9),
    ("logit response", "s ~ x * g", "s ~ x * g", "binomial", ["b", "c"], "a", "two-sided",
     "response", 0.95),
]

JOINT_R = R_FITS + r"""
  side <- if (k$side == "two-sided") "two.sided" else k$side
  b <- simultaneous_band(fit, level = k$level, n = 7, along = "x",
                         at = list(g = strsplit(k$at, " ")[[1]]),
                         versus = list(g = strsplit(k$versus, " ")[[1]]), side = side,
                         type = k$type, progress = FALSE)
  for (col in c("x", "fit", "se", "lower", "upper"))
    out <- c(out, sprintf("%s|%s|%s", k$name, col, paste(hex(b[[col]]), collapse = " ")))
  out <- c(out, sprintf("%s|critical|%s", k$name, hex(attr(b, "critical"))),
           sprintf("%s|alone|%s", k$name, paste(hex(attr(b, "alone")), collapse = " ")),
           sprintf("%s|labels|%s", k$name, paste(gsub(" ", "_", levels(b$comparison)),
                                                 collapse = " ")))
}
writeLines(out, args[3])
"""


@pytest.fixture(scope="module")
def r_joint(tmp_path_factory, groups, run_r):
    rows = [{"name": c[0], "r_formula": c[1], "family": c[3], "at": " ".join(c[4]),
             "versus": " ".join(np.atleast_1d(c[5])), "side": c[6], "type": c[7],
             "level": c[8]} for c in JOINT_CASES]
    return r_cases(tmp_path_factory.mktemp("joint"), groups, rows, JOINT_R, run_r)


@pytest.mark.parametrize("case", JOINT_CASES, ids=[c[0] for c in JOINT_CASES])
def test_joint_comparisons_agree_with_r(groups, r_joint, case):
    name, _, formula, family, at, versus, side, typ, level = case
    # Each comparison over its own range, where both its groups have data.
    fit = ols(formula, groups) if family == "gaussian" else logit(formula, groups)
    b = sorvin.simultaneous_band(fit, along="x", at={"g": at}, versus={"g": versus},
                                 side=side, level=level, n=7,
                                 which="mean" if typ == "response" else "linear")
    r = {col: r_joint[name, col] for col in ("x", "fit", "se", "lower", "upper")}
    assert [lab.replace(" ", "_") for lab in b.labels] == r_joint[name, "labels"]
    assert b.critical == pytest.approx(r_joint[name, "critical"][0], rel=1e-9, abs=0)
    np.testing.assert_allclose(b.alone, r_joint[name, "alone"], rtol=1e-9)
    f = b.summary_frame()
    np.testing.assert_allclose(f.x, r["x"], rtol=1e-14)
    assert_agree(f, r)
