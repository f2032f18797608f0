"""Design rows of a patsy formula along one covariate or over two in
compiled code, from what the design stores: patsy's ``bs()`` as the
engine's de Boor B-splines on its knots, ``cr()`` as the engine's
natural splines on its knots in the basis of their values there,
``center()`` by its stored mean, the covariate itself, and any other
factor of the covariates through that factor's own evaluation (patsy's,
one factor at a time); the covariates held fixed enter as one constant
row each (a level's row of the term's contrast matrix for a categorical
one).  A term's columns are the row-wise products of its factors'
columns, the first factor varying fastest (as patsy builds them).  The
rows are checked once against patsy's on a few points; None where they
disagree or the design has anything not known here, and the caller
keeps patsy's build."""

from __future__ import annotations

import ast
from collections.abc import Mapping
from typing import Any, Callable, Optional

import numpy as np

from . import _core

#: The largest disagreement with patsy's rows, relative to max(1, |row|),
#: at which the compiled rows are taken.
AGREEMENT = 1e-12

#: The number of points the compiled rows are checked on.
CHECK_POINTS = 7

#: A factor's columns at points, given the other covariates' values.
Basis = Callable[[np.ndarray, Mapping], np.ndarray]

# bs()'s transform arguments after the covariate, in order.
_BS_ARGS = ("df", "knots", "degree", "include_intercept", "lower_bound", "upper_bound")


def _names(node: ast.AST) -> set:
    return {n.id for n in ast.walk(node) if isinstance(n, ast.Name)}


def _stateful_call(code: str, state: Mapping, along: str, names: tuple) -> Optional[tuple]:
    # (transform object, its call) where the factor's code is one stateful
    # transform of `along` itself, its other arguments naming none of the
    # covariates `names` the rows run along.
    try:
        tree = ast.parse(code, mode="eval").body
    except SyntaxError:
        return None
    if not (isinstance(tree, ast.Call) and isinstance(tree.func, ast.Attribute)
            and tree.func.attr == "transform" and isinstance(tree.func.value, ast.Name)
            and tree.args and isinstance(tree.args[0], ast.Name) and tree.args[0].id == along):
        return None
    rest = tree.args[1:] + [k.value for k in tree.keywords]
    if any(_names(a) & set(names) for a in rest) or any(k.arg is None for k in tree.keywords):
        return None
    obj = state.get("transforms", {}).get(tree.func.value.id)
    return None if obj is None else (obj, tree)


def _bs_basis(obj: Any, call: ast.Call) -> Optional[Basis]:
    # patsy's bs(): B-splines of its degree on its full knot sequence (ord
    # copies of each boundary knot around the interior ones), the first
    # left out unless include_intercept, the one argument the transform
    # reads beside the covariate (a literal here).
    try:
        degree = int(obj._degree)
        knots = np.asarray(obj._all_knots, dtype=float)
    except (AttributeError, TypeError, ValueError):
        return None
    args = dict(zip(_BS_ARGS, call.args[1:]))
    if len(call.args) - 1 > len(_BS_ARGS):
        return None
    args.update({k.arg: k.value for k in call.keywords})
    if not set(args) <= set(_BS_ARGS):
        return None
    intercept = False
    if "include_intercept" in args:
        try:
            intercept = ast.literal_eval(args["include_intercept"])
        except ValueError:
            return None
        if not isinstance(intercept, bool):
            return None
    ord_ = degree + 1
    if degree < 1 or knots.ndim != 1 or knots.size < 2 * ord_ or \
            np.any(knots[:ord_] != knots[0]) or np.any(knots[-ord_:] != knots[-1]):
        return None
    inner = np.ascontiguousarray(knots[ord_:-ord_])
    lo, hi = float(knots[0]), float(knots[-1])

    def basis(x: np.ndarray, held: Mapping) -> np.ndarray:
        return _core.spline_rows(x, inner, lo, hi, degree, intercept, False)

    return basis


def _cr_basis(obj: Any, call: ast.Call) -> Optional[Basis]:
    # patsy's cr(): the natural cubic splines on its knots (all but the
    # ends interior) in the basis of their values at the knots, N(x) M with
    # M = N(knots)^-1 for the engine's natural splines N (the intercept
    # kept); its constraints C (where stored) absorbed by the null space
    # of C, the trailing columns of a complete QR of C'.  Linear beyond
    # the end knots, as the engine's natural splines are.
    if getattr(obj, "_cyclic", True):
        return None
    try:
        knots = np.asarray(obj._all_knots, dtype=float)
        constraints = obj._constraints
    except AttributeError:
        return None
    if knots.ndim != 1 or knots.size < 3:
        return None
    inner = np.ascontiguousarray(knots[1:-1])
    lo, hi = float(knots[0]), float(knots[-1])
    try:
        m = np.linalg.inv(_core.spline_rows(knots, inner, lo, hi, 3, True, True))
        if constraints is not None:
            c = np.atleast_2d(np.asarray(constraints, dtype=float))
            if c.shape[1] != knots.size or c.shape[0] >= knots.size:
                return None
            m = m @ np.linalg.qr(c.T, mode="complete")[0][:, c.shape[0]:]
    except (ValueError, np.linalg.LinAlgError):
        return None

    def basis(x: np.ndarray, held: Mapping) -> np.ndarray:
        return _core.spline_rows(x, inner, lo, hi, 3, True, True) @ m

    return basis


def _center_basis(obj: Any, call: ast.Call) -> Optional[Basis]:
    # patsy's center(): the covariate less the mean it stored.
    if len(call.args) != 1 or call.keywords:
        return None
    try:
        mean = np.asarray(obj._sum / obj._count, dtype=float)
    except (AttributeError, TypeError, ValueError, ZeroDivisionError):
        return None
    if mean.shape not in ((), (1,)):
        return None
    mean = float(mean.reshape(()))
    return lambda x, held: (x - mean)[:, None]


def _factor_basis(factor: Any, info: Any, hit: set, along: tuple) -> Optional[tuple]:
    # The columns of a numerical factor naming the covariates `hit` of
    # those the rows run along, as a function of their values (name ->
    # array) and the other covariates' (arrays of one value or one per
    # point): compiled where the factor is a known transform of one of
    # them, else the factor's own evaluation over them; with whether it
    # is that evaluation.
    state = info.state if isinstance(info.state, Mapping) else {}
    code = state.get("eval_code", factor.code)
    try:
        tree = ast.parse(code, mode="eval").body
    except SyntaxError:
        return None
    if len(hit) == 1:
        a = next(iter(hit))
        if isinstance(tree, ast.Name) and tree.id == a:
            return lambda pts, held: pts[a][:, None], False
        found = _stateful_call(code, state, a, along)
        if found is not None and type(found[0]).__module__.startswith("patsy."):
            make = {"BS": _bs_basis, "CR": _cr_basis,
                    "Center": _center_basis}.get(type(found[0]).__name__)
            basis = None if make is None else make(*found)
            if basis is not None:
                return lambda pts, held: basis(pts[a], held), False
    k = info.num_columns

    def evaluated(pts: Mapping, held: Mapping) -> np.ndarray:
        m = next(iter(pts.values())).shape
        data = {c: np.broadcast_to(v, m) for c, v in held.items()}
        data.update(pts)
        v = np.asarray(factor.eval(info.state, data), dtype=float)
        return v.reshape(m[0], k)

    return evaluated, True


def category_column(code: str) -> Optional[str]:
    """The covariate a factor's code is, inside C() or not ("g", "C(g)",
    "C(g, Treatment('b'))"); None for any other code."""
    try:
        tree = ast.parse(code, mode="eval").body
    except SyntaxError:
        return None
    if (isinstance(tree, ast.Call) and isinstance(tree.func, ast.Name) and tree.func.id == "C"
            and tree.args):
        tree = tree.args[0]
    return tree.id if isinstance(tree, ast.Name) else None


def _held_values(factor: Any, info: Any, data: Mapping) -> Optional[np.ndarray]:
    # A factor not naming `along`, at the covariates' values in data
    # (arrays of one length): its m x k columns where numerical, the
    # indices of its levels where categorical (the factor a covariate
    # itself, inside C() or not); None where not known here.
    if info.type == "categorical":
        column = category_column(factor.code)
        if column not in data:
            return None
        lookup = {}
        for i, c in enumerate(info.categories):
            lookup.setdefault(c, i)
        try:
            idx = [lookup.get(v) for v in data[column]]
        except TypeError:  # an unhashable value
            return None
        return None if any(i is None for i in idx) else np.asarray(idx, dtype=np.intp)
    try:
        v = np.asarray(factor.eval(info.state, data), dtype=float)
    except Exception:  # noqa: BLE001 - a factor that needs more: patsy's build
        return None
    k = info.num_columns
    return v.reshape(-1, k) if v.size % k == 0 and v.size else None


def _product(parts: list) -> np.ndarray:
    # The row-wise product of the factors' columns, the first varying
    # fastest: column i + a k of (A, B) is A[:, i] B[:, k].
    out = parts[0]
    for v in parts[1:]:
        out = (out[:, None, :] * v[:, :, None]).reshape(max(out.shape[0], v.shape[0]), -1)
    return out


def held_data(values: Mapping) -> dict:
    """The covariates' single values as arrays of one (floats for numbers,
    objects otherwise), as patsy's factors read them."""
    from ._covariates import _constant

    return {c: _constant(v, 1) for c, v in values.items()}


class _Design:
    """A design's terms along one covariate or two: per factor naming
    them, its basis; per other factor, how its values are coded; per
    subterm, its columns and factors."""

    def __init__(self, design_info: Any, along: tuple):
        from patsy.eval import ast_names

        self.ok = False
        self.bases: dict = {}
        self.held: dict = {}
        self.evaluated: list = []  # the codes of the factors patsy evaluates
        for factor, info in design_info.factor_infos.items():
            try:
                names = set(ast_names(factor.code))
            except Exception:  # noqa: BLE001 - a factor without code
                return
            hit = names & set(along)
            if hit:
                found = _factor_basis(factor, info, hit, along) \
                    if info.type == "numerical" else None
                if found is None:
                    return
                self.bases[factor] = found[0]
                if found[1]:
                    self.evaluated.append(factor.code)
            else:
                self.held[factor] = info
        # Each subterm: its columns and, per factor, the contrast matrix
        # of a categorical one (None for a numerical one).
        self.blocks = []
        start = 0
        for term in design_info.terms:
            for sub in design_info.term_codings[term]:
                parts = [(f, np.asarray(sub.contrast_matrices[f].matrix, dtype=float)
                          if f in sub.contrast_matrices else None) for f in sub.factors]
                self.blocks.append((slice(start, start + sub.num_columns), parts))
                start += sub.num_columns
        self.p = start
        self.along = along
        self.ok = start == len(design_info.column_names)

    def held_values(self, data: Mapping) -> Optional[dict]:
        """The held factors' values at the covariates in data (None where
        one is not known here)."""
        out = {}
        for factor, info in self.held.items():
            v = _held_values(factor, info, data)
            if v is None:
                return None
            out[factor] = v
        return out

    def rows(self, x: np.ndarray, data: Mapping, held: Mapping) -> np.ndarray:
        """The m x p rows at points x (m values along one covariate, m x 2
        over two), the held factors at ``held`` (their values at the
        covariates ``data``, one row or one per point)."""
        x = np.asarray(x, dtype=float)
        m = x.shape[0]
        x = x.reshape(m, len(self.along))
        pts = {a: np.ascontiguousarray(x[:, i]) for i, a in enumerate(self.along)}
        values = {f: b(pts, data) for f, b in self.bases.items()}
        out = np.empty((m, self.p))
        for cols, parts in self.blocks:
            if not parts:
                out[:, cols] = 1.0
                continue
            out[:, cols] = _product([values[f] if f in values else
                                     held[f] if matrix is None else matrix[held[f]]
                                     for f, matrix in parts])
        return out


def compiled_rows(design_info: Any, along: Any, fixed: Mapping, check_x: np.ndarray,
                  check_data: Mapping, check_rows: np.ndarray
                  ) -> Optional[Callable[[np.ndarray], np.ndarray]]:
    """The design rows along ``along`` (a covariate's name, or a pair of
    them; the other covariates at ``fixed``) as a function of points (a
    1-D array, or m x 2), or None where the design has a factor not
    known here or the rows at the points ``check_x`` (the other
    covariates at ``check_data``, arrays of one value or one per point)
    differ from ``check_rows`` (patsy's) by more than AGREEMENT relative.
    The function's ``evaluated`` names the factors of ``along`` that
    patsy's own factor evaluation gives (none compiled for them)."""
    design = _Design(design_info, (along,) if isinstance(along, str) else tuple(along))
    if not design.ok:
        return None
    data = held_data(fixed)
    held = design.held_values(data)
    if held is None:
        return None
    try:
        hc = design.held_values(check_data)
        got = None if hc is None else design.rows(check_x, check_data, hc)
    except Exception:  # noqa: BLE001 - any failure: patsy's build alone
        return None
    want = np.asarray(check_rows, dtype=float)
    if got is None or got.shape != want.shape or not np.all(
            np.abs(got - want) <= AGREEMENT * np.maximum(1.0, np.abs(want))):
        return None

    def rows(x: np.ndarray) -> np.ndarray:
        return design.rows(x, data, held)

    rows.evaluated = tuple(design.evaluated)
    return rows
