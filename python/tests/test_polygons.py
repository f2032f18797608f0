"""The engine's convex hull and point-in-polygon test as the surface bands
call them: vertex order and layout of the n x 2 arrays, repeated,
collinear and non-finite points, edges, a concave polygon, bad shapes."""

import numpy as np
import pytest

from sorvin import _core


def test_hull_is_counter_clockwise_from_the_leftmost_lowest_point():
    # A 3 x 3 lattice (edge midpoints collinear, the centre inside), a
    # repeated corner, a NaN row and an interior point.
    pts = np.array([[x, y] for y in (0.0, 1.0, 2.0) for x in (0.0, 1.0, 2.0)] +
                   [[2.0, 2.0], [np.nan, 5.0], [0.5, 1.5]])
    hull = _core.convex_hull(pts[::-1])
    np.testing.assert_array_equal(hull, [[0, 0], [2, 0], [2, 2], [0, 2]])


@pytest.mark.parametrize("pts, rows", [
    ([[0, 0], [1, 1], [2, 2], [3, 3]], 2),   # collinear: the two ends
    ([[1, 1], [1, 1], [4, 2]], 2),           # two distinct points
    ([[1, 1]], 1),
    (np.empty((0, 2)), 0),
])
def test_hull_of_degenerate_points_has_fewer_than_three_rows(pts, rows):
    assert _core.convex_hull(np.asarray(pts, dtype=float)).shape == (rows, 2)


def test_in_polygon_of_a_concave_polygon_includes_its_edges():
    # An L: the unit square's three quarters without the upper right one.
    L = np.array([[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2]], dtype=float)
    pts = np.array([[0.5, 0.5], [1.5, 0.5], [0.5, 1.5],   # inside
                    [1.5, 1.5], [3, 0.5], [-0.1, 1],       # outside (the notch, beyond)
                    [1, 1.5], [2, 0.5], [0, 0], [1.5, 1],  # on edges and corners
                    [1.5, 1 + 1e-12], [1.5, 1 + 1e-6]])    # within 1e-9 of an edge, beyond
    want = [True] * 3 + [False] * 3 + [True] * 4 + [True, False]
    got = _core.in_polygon(pts, L)
    assert got.dtype == bool
    np.testing.assert_array_equal(got, want)
    # x and y are read from each row: a thin triangle holds (2, 0.25), not
    # (0.25, 2).
    T = np.array([[0, 0], [4, 0], [0, 1]], dtype=float)
    np.testing.assert_array_equal(
        _core.in_polygon(np.array([[2, 0.25], [0.25, 2], [1, 0.5]]), T), [True, False, True])


@pytest.mark.parametrize("call, name", [
    (lambda: _core.convex_hull(np.zeros((4, 3))), "'points'"),
    (lambda: _core.convex_hull(np.zeros(4)), "'points'"),
    (lambda: _core.in_polygon(np.zeros((2, 2)), np.zeros((3, 1))), "'vertices'"),
])
def test_arrays_that_are_not_n_x_2_are_refused(call, name):
    with pytest.raises(ValueError, match=name):
        call()


def test_region_grid_steps_ends_and_points_inside_in_x_fastest_order():
    L = np.array([[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2]], dtype=float)
    gx, gy, inside = _core.region_grid(np.array([0.1, 0.0]), np.array([0.7, 2.0]), 7, 3, L)
    assert gx[-1] == 0.7 and gx[3] == 0.1 + 3 * (0.6 / 6)  # 0.1 + 6 * 0.1 is not 0.7
    np.testing.assert_array_equal(gy, [0, 1, 2])
    assert inside.dtype == bool and inside.all()
    # On [0, 2]^2 the notch x > 1, y > 1 is out: the top row's last two
    # points (x fastest), not the last column's.
    _, _, inside = _core.region_grid(np.zeros(2), np.full(2, 2.0), 5, 5, L)
    want = np.ones(25, dtype=bool)
    want[[18, 19, 23, 24]] = False
    np.testing.assert_array_equal(inside, want)
    with pytest.raises(ValueError, match="grid over the region"):
        _core.region_grid(np.zeros(2), np.full(2, 2.0), 1, 5, L)
