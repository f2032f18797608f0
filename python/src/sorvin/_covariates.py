"""The covariates of a formula fit: which columns its design reads, which
of them patsy treats as categorical, the checks of ``along`` and ``at``
(once, for every adapter), the other covariates' default values, the
design rows at new points (compiled where the design allows, else one
patsy build per batch), and the rows' spline knots and polynomial degree."""

from __future__ import annotations

import ast
import math
import numbers
from collections.abc import Mapping
from typing import Any, Callable, Optional, Sequence

import numpy as np


def _names_of(code: str) -> set:
    # The names a factor's code reads (patsy's own reading).
    from patsy.eval import ast_names

    return set(ast_names(code))


def is_number(v: Any) -> bool:
    """True for a real number that is not a bool."""
    return isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))


def check_at(at: Any, along: Sequence[str], known: Mapping[str, Optional[Sequence]]) -> dict:
    """``at`` checked: a mapping of covariates in ``known`` (name -> None
    for a numeric covariate, or its levels), none of them in ``along``,
    each a single value: a finite number for a numeric covariate, one of
    its levels for a categorical one."""
    if at is None:
        return {}
    if not isinstance(at, Mapping):
        raise TypeError("'at' must be a dict of covariate values")
    out = {}
    for key, value in at.items():
        if key in along:
            raise ValueError(f"'at' must not set 'along' ({key!r})")
        if key not in known:
            raise ValueError(f"'at': {key!r} is not a covariate of the fit "
                             f"(covariates: {', '.join(map(repr, known))})")
        if np.ndim(value) != 0:
            raise ValueError(f"'at': {key!r} must be a single value, not {value!r}")
        value = value.item() if isinstance(value, np.generic) else value
        levels = known[key]
        if levels is None:
            if not is_number(value) or not math.isfinite(value):
                raise ValueError(f"'at': {key!r} must be a finite number, not {value!r}")
        elif value not in list(levels):
            raise ValueError(f"'at': {key!r} = {value!r} is not one of its levels "
                             f"({', '.join(map(repr, levels))})")
        out[key] = value
    return out


def _constant(value: Any, n: int) -> np.ndarray:
    # n copies of a covariate's value: floats for a number, objects (as
    # patsy reads categories) for anything else.
    if is_number(value):
        return np.full(n, float(value))
    out = np.empty(n, dtype=object)
    out[:] = [value] * n
    return out


class FormulaCovariates:
    """The covariates of a fit made through statsmodels' formula API.

    ``frame`` holds the rows the fit used; ``design_info`` is patsy's
    design; ``columns`` are the frame's columns the design reads;
    ``categorical`` maps those patsy treats as categorical (strings,
    booleans, pandas categories and anything inside ``C()``) to their
    levels.
    """

    def __init__(self, frame: Any, design_info: Any, what: str = "'results'"):
        import pandas as pd

        if isinstance(frame, Mapping):
            frame = pd.DataFrame(dict(frame))
        if design_info is None or not isinstance(frame, pd.DataFrame):
            raise ValueError(f"{what} was not fitted through the formula API (it has no patsy "
                             "design): use sorvin.band with a row function, or "
                             "sorvin.new_source")
        self.frame = frame
        self.design_info = design_info
        read: Optional[set] = set()
        self.categorical: dict = {}
        for factor, info in design_info.factor_infos.items():
            try:
                names = _names_of(factor.code)
            except Exception:  # noqa: BLE001 - a factor without code: keep every column
                read = None
                names = set()
            if read is not None:
                read |= names
            if getattr(info, "type", "numerical") == "categorical":
                for c in names & set(frame.columns):
                    self.categorical[c] = self._levels(c, info)
        self.columns = [c for c in frame.columns if read is None or c in read]
        for c in self.columns:
            s = frame[c]
            if c not in self.categorical and (not pd.api.types.is_numeric_dtype(s)
                                              or pd.api.types.is_bool_dtype(s)):
                self.categorical[c] = list(pd.unique(s.dropna()))

    def _levels(self, column: str, info: Any) -> list:
        # The levels of a categorical column: patsy's where the factor is
        # the column itself (inside C() or not), else those seen in the data.
        import pandas as pd

        from ._basis import category_column

        cats = getattr(info, "categories", None)
        if cats is not None and category_column(info.factor.code) == column:
            return list(cats)
        return list(pd.unique(self.frame[column].dropna()))

    def known(self) -> dict:
        """Each covariate the design reads -> None (numeric) or its levels."""
        return {c: self.categorical.get(c) for c in self.columns}

    def check_along(self, along: Any) -> tuple:
        """``along`` checked (a numeric covariate, or a pair of them), as a
        tuple of names; None picks ``x`` or the one numeric covariate."""
        numeric = [c for c in self.columns if c not in self.categorical]
        if along is None:
            if "x" in numeric:
                return ("x",)
            if len(numeric) == 1:
                return (numeric[0],)
            raise ValueError("'along' must name the covariate the band runs along "
                             f"(numeric covariates: {', '.join(map(repr, numeric))})")
        names = (along,) if isinstance(along, str) else tuple(along) \
            if isinstance(along, (tuple, list)) else None
        if names is None or not all(isinstance(a, str) for a in names):
            raise TypeError("'along' must be the name of a covariate (or a pair of them)")
        if len(names) not in (1, 2) or len(set(names)) != len(names):
            raise ValueError("'along' must name one covariate or two different ones")
        for a in names:
            if a not in self.frame.columns:
                raise ValueError(f"'along' must name a covariate of the fit: {a!r} is not a "
                                 "column of its data")
            if a in self.categorical:
                raise ValueError(f"'along' ({a!r}) is categorical: a band needs a numeric "
                                 "covariate")
            if a not in self.columns:
                raise ValueError(f"'along' ({a!r}) does not enter the model")
        return names

    def typical(self, column: str) -> Any:
        """The default value of a covariate: the most frequent level of a
        categorical one, the median of a numeric one, over the rows used."""
        s = self.frame[column]
        if column in self.categorical:
            return s.mode(dropna=True).iloc[0]
        return float(np.nanmedian(s.to_numpy(dtype=float)))

    def fixed(self, at: Any, along: Sequence[str]) -> dict:
        """The other covariates' values: ``at`` (checked) or their defaults."""
        given = check_at(at, along, self.known())
        return {c: given[c] if c in given else self.typical(c)
                for c in self.columns if c not in along}

    def values(self, column: str) -> np.ndarray:
        """A numeric covariate's values over the rows used."""
        return self.frame[column].to_numpy(dtype=float)

    def rows(self, along: Sequence[str], fixed: Mapping[str, Any], exog: Any = None
             ) -> Callable[[np.ndarray], np.ndarray]:
        """The design rows at points (a vector along one covariate, an m x 2
        array over two), the others at ``fixed``.  They come from compiled
        code where the design allows (``_basis.compiled_rows``), checked
        on CHECK_POINTS of the fit's
        rows against ``exog`` (its design matrix, those rows' patsy rows)
        or, without it, against patsy's build at the points; else one
        patsy build per call, from a dict of arrays (faster than a
        DataFrame), rows kept where a transform gives NaN (so their number
        is the points').  The function's ``path`` is "compiled" or
        "patsy"."""
        from patsy import build_design_matrices
        from patsy.missing import NAAction

        keep = NAAction(NA_types=[])
        info = self.design_info
        names = list(along)

        def rows(x: np.ndarray) -> np.ndarray:
            x = np.asarray(x, dtype=float)
            pts = x.reshape(x.shape[0], len(names))
            m = pts.shape[0]
            newdata = {a: pts[:, i] for i, a in enumerate(names)}
            for c, v in fixed.items():
                newdata[c] = _constant(v, m)
            if not newdata:  # "y ~ 1": patsy needs a frame to count the rows
                import pandas as pd

                newdata = pd.DataFrame(index=range(m))
            return np.asarray(build_design_matrices([info], newdata, NA_action=keep)[0])

        fast = self._compiled(names, fixed, exog, rows) if names and len(self.frame) else None
        out = rows if fast is None else fast
        out.path = "patsy" if fast is None else "compiled"
        return out

    def _compiled(self, along: Sequence[str], fixed: Mapping[str, Any], exog: Any,
                  reference: Callable[[np.ndarray], np.ndarray]) -> Optional[Callable]:
        # The compiled rows, checked on a few of the fit's rows spread over
        # its data (the design matrix's rows, the other covariates at their
        # values there), or at those rows' values of `along` against
        # patsy's build with the others at `fixed`.
        from ._basis import CHECK_POINTS, compiled_rows, held_data

        n = len(self.frame)
        r = np.unique(np.linspace(0, n - 1, CHECK_POINTS).astype(int))
        x = np.column_stack([np.asarray(self.frame[a].array[r], dtype=float)
                             for a in along])  # (no O(n) copy)
        if exog is not None:
            exog = np.asarray(exog)
            if exog.ndim == 2 and exog.shape == (n, len(self.design_info.column_names)):
                data = {c: np.asarray(self.frame[c].array[r]) for c in self.columns
                        if c not in along}
                return compiled_rows(self.design_info, tuple(along), fixed, x, data, exog[r])
        x = x[np.all(np.isfinite(x), axis=1)]
        if not x.size:
            return None
        try:
            want = reference(x)
        except Exception:  # noqa: BLE001 - patsy's own failure: its path alone
            return None
        return compiled_rows(self.design_info, tuple(along), fixed, x, held_data(fixed), want)

    def breaks(self, along: str) -> list:
        """The knots of spline transforms of ``along`` itself (bs(x, ...),
        cr(x, ...), also inside te(...)): there the rows are only piecewise
        smooth.  Patsy's evaluated code names each call's stateful object."""
        out: set = set()
        for factor, info in self.design_info.factor_infos.items():
            state = info.state if isinstance(info.state, dict) else {}
            transforms = state.get("transforms", {})
            try:
                tree = ast.parse(state.get("eval_code", factor.code), mode="eval")
            except SyntaxError:
                continue
            for node in ast.walk(tree):
                if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                        and isinstance(node.func.value, ast.Name) and node.args
                        and isinstance(node.args[0], ast.Name) and node.args[0].id == along):
                    continue
                knots = getattr(transforms.get(node.func.value.id), "_all_knots", None)
                if knots is not None:
                    out.update(float(k) for k in np.unique(np.asarray(knots, dtype=float)))
        return sorted(out)

    def degree(self, along: str) -> Optional[int]:
        """The rows' polynomial degree in ``along`` between the knots: the
        largest over the terms of the sum of their factors' degrees (a
        product of factors multiplies polynomials); None where a factor
        naming ``along`` has no known degree or the sum exceeds 14."""
        info_of = self.design_info.factor_infos
        out = 0
        for term in self.design_info.terms:
            deg = 0
            for factor in term.factors:
                info = info_of.get(factor)
                if info is None or getattr(info, "type", "numerical") != "numerical":
                    if info is not None and _factor_degree(factor.code, {}, along) != 0:
                        return None
                    continue
                k = _factor_degree(factor.code, info.state, along)
                if k is None:
                    return None
                deg += k
            out = max(out, deg)
        return out if out <= 14 else None


def _factor_degree(code: str, state: Any, along: str) -> Optional[int]:
    # The degree in `along` of one factor's column between the knots: 0
    # where it does not name it, 1 for `along` itself, k for I(along**k),
    # a bs() spline's degree, 3 for cr() and cc(); None for anything else
    # (a function of no known degree).
    state = state if isinstance(state, dict) else {}
    try:
        tree = ast.parse(state.get("eval_code", code), mode="eval").body
    except SyntaxError:
        return None
    if not any(isinstance(n, ast.Name) and n.id == along for n in ast.walk(tree)):
        return 0
    if isinstance(tree, ast.Name):
        return 1
    if not (isinstance(tree, ast.Call) and tree.args):
        return None
    arg = tree.args[0]
    if (isinstance(tree.func, ast.Name) and tree.func.id == "I" and len(tree.args) == 1
            and isinstance(arg, ast.BinOp) and isinstance(arg.op, ast.Pow)
            and isinstance(arg.left, ast.Name) and arg.left.id == along
            and isinstance(arg.right, ast.Constant) and isinstance(arg.right.value, int)
            and not isinstance(arg.right.value, bool) and arg.right.value >= 1):
        return int(arg.right.value)
    if (isinstance(tree.func, ast.Attribute) and isinstance(tree.func.value, ast.Name)
            and isinstance(arg, ast.Name) and arg.id == along
            and not any(isinstance(n, ast.Name) and n.id == along
                        for a in tree.args[1:] + [k.value for k in tree.keywords]
                        for n in ast.walk(a))):
        obj = state.get("transforms", {}).get(tree.func.value.id)
        name = type(obj).__name__
        if name == "BS":
            return int(obj._degree)
        if name in ("CR", "CC"):
            return 3
    return None


def used_frame(data: Any) -> Any:
    """The rows of a statsmodels model's data frame that the fit used: the
    frame itself where none were dropped (no copy), else those rows."""
    import pandas as pd

    frame = getattr(data, "frame", None)
    if isinstance(frame, Mapping):
        frame = pd.DataFrame(dict(frame))
    labels = getattr(data, "row_labels", None)
    if labels is None or not isinstance(frame, pd.DataFrame) or len(labels) == len(frame):
        return frame
    return frame.loc[labels]
