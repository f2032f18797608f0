"""Design rows of a patsy formula along one covariate in compiled code, from
what the design stores: patsy's ``bs()`` as the engine's de Boor
B-splines on its knots, ``center()`` by its stored mean, the covariate
itself, and any other factor of it through that factor's own evaluation
(patsy's, one factor at a time); the covariates held fixed enter as one
constant row each (a level's row of the term's contrast matrix for a
categorical one).  A term's columns are the row-wise products of its
factors' columns, the first factor varying fastest (as patsy builds
them).  The rows are checked once against patsy's own build on a few
points; None where they disagree or the design has anything not known
here, and the caller keeps patsy's build."""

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

# bs()'s transform arguments after the covariate, in order.
_BS_ARGS = ("df", "knots", "degree", "include_intercept", "lower_bound", "upper_bound")


def _names(node: ast.AST) -> set:
    return {n.id for n in ast.walk(node) if isinstance(n, ast.Name)}


def _stateful_call(code: str, state: Mapping, along: str) -> Optional[tuple]:
    # (transform object, its call) where the factor's code is one stateful
    # transform of `along` itself, its other arguments not naming it.
    try:
        tree = ast.parse(code, mode="eval").body
    except SyntaxError:
        return None
    if not (isinstance(tree, ast.Call) and isinstance(tree.func, ast.Attribute)
            and tree.func.attr == "transform" and isinstance(tree.func.value, ast.Name)
            and tree.args and isinstance(tree.args[0], ast.Name) and tree.args[0].id == along
            and not isinstance(tree.args[0], ast.Starred)):
        return None
    rest = tree.args[1:] + [k.value for k in tree.keywords]
    if any(along in _names(a) for a in rest) or any(k.arg is None for k in tree.keywords):
        return None
    obj = state.get("transforms", {}).get(tree.func.value.id)
    return None if obj is None else (obj, tree)


def _bs_basis(obj: Any, call: ast.Call) -> Optional[Callable[[np.ndarray], np.ndarray]]:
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

    def basis(x: np.ndarray) -> np.ndarray:
        return _core.spline_rows(x, inner, lo, hi, degree, intercept, False)

    return basis


def _center_basis(obj: Any, call: ast.Call) -> Optional[Callable[[np.ndarray], np.ndarray]]:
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
    return lambda x: (x - mean)[:, None]


def _factor_basis(factor: Any, info: Any, along: str, held: dict
                  ) -> Optional[Callable[[np.ndarray], np.ndarray]]:
    # The columns of a numerical factor naming `along`, as a function of
    # the points: compiled where known, else the factor's own evaluation
    # over the points with the other covariates at their values.
    state = info.state if isinstance(info.state, Mapping) else {}
    code = state.get("eval_code", factor.code)
    try:
        tree = ast.parse(code, mode="eval").body
    except SyntaxError:
        return None
    if isinstance(tree, ast.Name) and tree.id == along:
        return lambda x: x[:, None]
    found = _stateful_call(code, state, along)
    if found is not None:
        name = type(found[0]).__name__
        make = {"BS": _bs_basis, "Center": _center_basis}.get(name)
        if make is not None:
            return make(*found)
    k = info.num_columns

    def evaluated(x: np.ndarray) -> np.ndarray:
        data = {c: np.broadcast_to(v, x.shape) for c, v in held.items()}
        data[along] = x
        v = np.asarray(factor.eval(info.state, data), dtype=float)
        return v.reshape(x.size, k)

    return evaluated


def _held_row(factor: Any, info: Any, fixed: Mapping) -> Optional[Any]:
    # A factor not naming `along`: its one row (1 x k) where numerical, the
    # index of its level where categorical (the factor a covariate itself,
    # inside C() or not).
    from patsy.eval import ast_names

    names = set(ast_names(factor.code))
    if info.type == "categorical":
        if len(names) != 1:
            return None
        value = fixed.get(next(iter(names)))
        cats = list(info.categories)
        hits = [i for i, c in enumerate(cats) if c == value]
        return ("level", hits[0]) if len(hits) == 1 else None
    data = {}
    for c in names:
        if c in fixed:
            data[c] = np.asarray([fixed[c]])
    try:
        v = np.asarray(factor.eval(info.state, data), dtype=float)
    except Exception:  # noqa: BLE001 - a factor that needs more: patsy's build
        return None
    return v.reshape(1, info.num_columns) if v.size == info.num_columns else None


def _product(parts: list) -> np.ndarray:
    # The row-wise product of the factors' columns, the first varying
    # fastest: column i + a k of (A, B) is A[:, i] B[:, k].
    out = parts[0]
    for v in parts[1:]:
        out = (out[:, None, :] * v[:, :, None]).reshape(max(out.shape[0], v.shape[0]), -1)
    return out


def compiled_rows(design_info: Any, along: str, fixed: Mapping, check: np.ndarray,
                  reference: Callable[[np.ndarray], np.ndarray]
                  ) -> Optional[Callable[[np.ndarray], np.ndarray]]:
    """The design rows along ``along`` (the other covariates at ``fixed``)
    as a function of a 1-D array of points, or None where the design has a
    term not known here or the rows differ from ``reference`` (patsy's
    build) at the points ``check`` by more than AGREEMENT relative."""
    infos = design_info.factor_infos
    numeric_held = {c: float(v) for c, v in fixed.items()
                    if isinstance(v, (int, float, np.number)) and not isinstance(v, bool)}
    plans: dict = {}
    from patsy.eval import ast_names

    for factor, info in infos.items():
        try:
            names = set(ast_names(factor.code))
        except Exception:  # noqa: BLE001 - a factor without code
            return None
        if along in names:
            if info.type != "numerical":
                return None
            plans[factor] = ("along", _factor_basis(factor, info, along, numeric_held))
        else:
            plans[factor] = ("held", _held_row(factor, info, fixed))
        if plans[factor][1] is None:
            return None
    # Each subterm: its column slice and, per factor, its constant row or
    # the basis it takes.
    blocks = []
    start = 0
    for term in design_info.terms:
        for sub in design_info.term_codings[term]:
            parts = []
            for factor in sub.factors:
                kind, what = plans[factor]
                if kind == "along":
                    parts.append(factor)
                elif isinstance(what, tuple):
                    matrix = np.asarray(sub.contrast_matrices[factor].matrix, dtype=float)
                    parts.append(matrix[what[1]:what[1] + 1])
                else:
                    parts.append(what)
            blocks.append((slice(start, start + sub.num_columns), parts))
            start += sub.num_columns
    if start != len(design_info.column_names):
        return None
    bases = {f: plans[f][1] for f in plans if plans[f][0] == "along"}

    def rows(x: np.ndarray) -> np.ndarray:
        x = np.ascontiguousarray(x, dtype=float).reshape(-1)
        values = {f: b(x) for f, b in bases.items()}
        out = np.empty((x.size, start))
        for cols, parts in blocks:
            if not parts:
                out[:, cols] = 1.0
                continue
            out[:, cols] = _product([values[p] if not isinstance(p, np.ndarray) else p
                                     for p in parts])
        return out

    try:
        got = rows(check)
        want = np.asarray(reference(check), dtype=float)
    except Exception:  # noqa: BLE001 - either failing: patsy's build alone
        return None
    if got.shape != want.shape or not np.all(
            np.abs(got - want) <= AGREEMENT * np.maximum(1.0, np.abs(want))):
        return None
    return rows
