"""The extension on worker threads: the engine runs with the GIL released
(and takes it back for each Python callback), so bands computed on a
ThreadPoolExecutor must be the serial ones bit for bit, and an exception
raised in a callback on a worker must reach whoever waits on the worker."""

import math
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import sorvin
from sorvin import _core

TARGET = 1e-7
GAUSSIAN = 2e9


def kernel_rows(seed, n=300):
    # Nadaraya-Watson rows l(t) (m x n) of a Gaussian kernel on seeded data,
    # as directions p x m for the engine (p = n).
    x = np.sort(np.random.default_rng(seed).uniform(0, 10, n))

    def directions(t):
        w = np.exp(-0.5 * ((np.asarray(t)[None, :] - x[:, None]) / 0.6) ** 2)
        return w / w.sum(axis=0, keepdims=True)

    return directions


def quadratic_surface(seed):
    # Directions L' (1, x, y, x^2, xy, y^2) for a seeded covariance L L'.
    a = np.random.default_rng(seed).normal(size=(6, 6))
    lt = np.linalg.cholesky(a @ a.T + 0.5 * np.eye(6)).T

    def directions(p):
        x, y = p[:, 0], p[:, 1]
        return lt @ np.vstack([np.ones_like(x), x, y, x * x, x * y, y * y])

    return directions


def cubic_slope(seed):
    # The directions d/dx L' (1, x, x^2, x^3) by the engine's differences:
    # an engine call inside each callback of the outer one.
    a = np.random.default_rng(seed).normal(size=(4, 4))
    lt = np.linalg.cholesky(a @ a.T + 0.5 * np.eye(4)).T

    def rows(t):
        return lt @ np.vstack([np.ones_like(t), t, t * t, t**3])

    return lambda t: _core.derivative_rows(rows, np.ascontiguousarray(t), -1.0, 2.0, [])


def jobs():
    # (name, job): every kind of long call, each on its own seeded input.
    out = []
    for seed in range(4):
        rows = kernel_rows(seed)
        out.append((f"curve, Python callback {seed}",
                    lambda rows=rows: _core.curve_kappa(rows, 0.0, 10.0, [], -1, TARGET, 30.0,
                                                        2, 0.95, 0.0)))
        out.append((f"derivative rows {seed}",
                    lambda rows=rows: _core.derivative_rows(rows, np.linspace(0, 10, 57), 0.0,
                                                            10.0, [2.5, 7.0])))
        tri = np.array([[0.0, 0.0], [2.0, 0.0], [0.5, 1.5 + seed]])
        out.append((f"surface, Python callback {seed}",
                    lambda s=quadratic_surface(seed), tri=tri: _core.surface_kappa(
                        s, tri, TARGET, GAUSSIAN, 2, 0.95, 0.0)))
        out.append((f"curve of derivative rows, nested callbacks {seed}",
                    lambda d=cubic_slope(seed): _core.curve_kappa(d, -1.0, 2.0, [], -1, TARGET,
                                                                  GAUSSIAN, 2, 0.95, 0.0)))
        rng = np.random.default_rng(100 + seed)
        x = np.sort(rng.uniform(0, 10, 400))
        out.append((f"matrix shape {seed}",
                    lambda rows=rows: _core.matrix_shape(rows(np.linspace(0, 10, 301)), True)))
        out.append((f"local breaks {seed}", lambda x=x: _core.local_breaks(x, 60, True)))
        out.append((f"local curve, compiled {seed}",
                    lambda x=x: _core.local_curve_kappa(x, np.empty(0), np.ones(x.size), 0.3, 0,
                                                        2, 0.0, 10.0, TARGET, 40.0, 2, 0.95,
                                                        0.0)))
    return out


def bits(v):
    # v as something == compares bit for bit: floats by their bytes (so
    # NaN equals NaN and -0.0 differs from 0.0), containers item by item.
    if isinstance(v, dict):
        return {k: bits(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [bits(x) for x in v]
    if isinstance(v, (float, np.ndarray)):
        a = np.asarray(v, dtype=np.float64)
        return (a.shape, a.tobytes())
    return v


def test_threads_give_the_serial_bits():
    work = jobs()
    serial = {name: bits(job()) for name, job in work}
    # Every job three times over, on four workers, so that the same
    # computation runs beside different neighbours.
    with ThreadPoolExecutor(4) as pool:
        futures = [(name, pool.submit(job)) for _ in range(3) for name, job in work]
        for name, f in futures:
            assert bits(f.result()) == serial[name], name


def test_the_public_functions_on_threads_give_the_serial_bits():
    rng = np.random.default_rng(7)
    x = np.sort(rng.uniform(0, 10, 200))
    y = np.sin(x) + rng.normal(0, 0.3, x.size)
    kappas = [[5.431 + k, 1.0] for k in range(16)]
    levels = [0.8, 0.9, 0.95, 0.99]

    def job(k):
        return (sorvin.critical_value(k, levels, df=46),
                sorvin.tail_probability([2.5, 3.0, 4.0], k, df=46),
                _core.local_curve_rows(x, np.empty(0), np.ones(x.size),
                                       np.linspace(0, 10, 33), 0.3, 1, 1, True))

    serial = [bits(job(k)) for k in kappas]
    with ThreadPoolExecutor(4) as pool:
        assert [bits(r) for r in pool.map(job, kappas)] == serial
    # The band is the lowess band the serial call gives.
    with ThreadPoolExecutor(2) as pool:
        a, b = pool.map(lambda _: sorvin.lowess_band(x, y, frac=0.3, n=21), range(2))
    c = sorvin.lowess_band(x, y, frac=0.3, n=21)
    assert np.asarray(a["upper"]).tobytes() == np.asarray(c["upper"]).tobytes()
    assert np.asarray(b["lower"]).tobytes() == np.asarray(c["lower"]).tobytes()


class Refused(Exception):
    pass


def failing(after, exc):
    # Directions that raise exc on call number `after` (0 is the probe),
    # and count the calls made.
    calls = []
    rows = kernel_rows(11)

    def directions(t):
        calls.append(len(t))
        if len(calls) > after:
            raise exc
        return rows(t)

    return directions, calls


@pytest.mark.parametrize("kind, after", [("curve", 1), ("curve", 3), ("surface", 1),
                                         ("surface", 3), ("derivative", 1)])
def test_a_callback_exception_on_a_worker_reaches_the_caller(kind, after):
    directions, calls = failing(after, Refused(f"row {after} refused"))
    surface = quadratic_surface(3)

    def surface_directions(p):
        directions(p[:, 0])
        return surface(p)

    run = {
        "curve": lambda: _core.curve_kappa(directions, 0.0, 10.0, [], -1, TARGET, 30.0, 2, 0.95,
                                           0.0),
        "surface": lambda: _core.surface_kappa(surface_directions,
                                               np.array([[0.0, 0.0], [2.0, 0.0], [0.5, 1.5]]),
                                               TARGET, GAUSSIAN, 2, 0.95, 0.0),
        "derivative": lambda: _core.derivative_rows(directions, np.linspace(0, 10, 5000), 0.0,
                                                    10.0, []),
    }[kind]
    # A well-behaved neighbour on the other worker is not disturbed.
    good = kernel_rows(5)
    with ThreadPoolExecutor(2) as pool:
        neighbour = pool.submit(_core.curve_kappa, good, 0.0, 10.0, [], -1, TARGET, 30.0, 2,
                                0.95, 0.0)
        f = pool.submit(run)
        with pytest.raises(Refused, match=f"row {after} refused"):
            f.result()
        assert neighbour.result()["settled"]
    # The engine stopped at the failed call: none after it.
    assert len(calls) == after + 1


def test_a_bad_shape_on_a_worker_is_a_value_error():
    rows = kernel_rows(2)
    calls = []

    def directions(t):
        calls.append(1)
        return rows(t) if len(calls) == 1 else rows(t)[:, :-1]

    with ThreadPoolExecutor(1) as pool:
        f = pool.submit(_core.curve_kappa, directions, 0.0, 10.0, [], -1, TARGET, 30.0, 2, 0.95,
                        0.0)
        with pytest.raises(ValueError, match="p x n array"):
            f.result()


def test_callbacks_run_on_the_calling_thread():
    # The engine calls back on the thread that called it, never another.
    seen = set()
    rows = kernel_rows(4)

    def directions(t):
        seen.add(threading.get_ident())
        return rows(t)

    with ThreadPoolExecutor(1) as pool:
        worker = pool.submit(threading.get_ident).result()
        r = pool.submit(_core.curve_kappa, directions, 0.0, 10.0, [], -1, TARGET, 30.0, 2, 0.95,
                        0.0).result()
    assert seen == {worker}
    assert math.isfinite(r["critical"])
