// The .Call entries of the geometry engine's R bindings (geometry_r.cpp).
#ifndef SORVIN_GEOMETRY_R_H
#define SORVIN_GEOMETRY_R_H

#include <Rinternals.h>

extern "C" {
// C linkage keeps each symbol unmangled so R can look it up by name, which also rules out
// overloading an entry. Since .Call passes and returns only SEXP, the compiler cannot catch two
// swapped arguments; the order here has to match the R call.
SEXP sorvin_curve_kappa(SEXP f, SEXP df, SEXP env, SEXP p, SEXP range, SEXP breaks, SEXP degree,
                        SEXP policy, SEXP reference);
// policy comes fifth here, ahead of the breaks, but eighth in sorvin_curve_kappa, after breaks and
// degree.
SEXP sorvin_surface_kappa(SEXP f, SEXP env, SEXP p, SEXP vertices, SEXP policy, SEXP xbreaks,
                          SEXP ybreaks);
SEXP sorvin_band_critical(SEXP kappa, SEXP d, SEXP shape, SEXP closed, SEXP policy,
                          SEXP levels);
// Takes the same run from kappa to policy as sorvin_band_critical, moved one place along by the
// leading c: kappa is first there and second here.
SEXP sorvin_band_tail(SEXP c, SEXP kappa, SEXP d, SEXP shape, SEXP closed, SEXP policy);
// .Call arguments can share storage with the caller's R variables, so an entry that wrote into one
// in place could change the caller's data.
SEXP sorvin_matrix_shape(SEXP U, SEXP curve);
SEXP sorvin_derivative_rows(SEXP f, SEXP env, SEXP p, SEXP x, SEXP range, SEXP breaks);
SEXP sorvin_arc_sum(SEXP U);
SEXP sorvin_region(SEXP vertices);
SEXP sorvin_in_polygon(SEXP P, SEXP V);
SEXP sorvin_piecewise_rows(SEXP knots, SEXP shift, SEXP coef, SEXP x);
SEXP sorvin_loess_blend(SEXP Z, SEXP leaves, SEXP vx);
SEXP sorvin_radial_pieces(SEXP knots, SEXP d, SEXP a, SEXP degree);
SEXP sorvin_local_rows(SEXP x, SEXP w, SEXP V, SEXP span, SEXP degree, SEXP parametric,
                       SEXP drop_square);
SEXP sorvin_local_breaks(SEXP x, SEXP q, SEXP data);
SEXP sorvin_region_grid(SEXP from, SEXP to, SEXP n, SEXP V);
SEXP sorvin_convex_hull(SEXP P);
// Empty parentheses mean exactly zero parameters in C++, so its registered argument count would be
// 0.
SEXP sorvin_gaussian_df();
// Has seven arguments, as sorvin_local_rows does, so a count check cannot tell the two apart;
// without V, span is third here and fourth there.
SEXP sorvin_local_curve_kappa(SEXP x, SEXP w, SEXP span, SEXP degree, SEXP drop_square,
                              SEXP range, SEXP policy);
SEXP sorvin_spline_rows(SEXP x, SEXP knots, SEXP boundary, SEXP degree, SEXP intercept,
                        SEXP natural);
SEXP sorvin_poly_rows(SEXP x, SEXP alpha, SEXP norm2);
// Kaplan-Meier bands.
SEXP sorvin_survival_band(SEXP time, SEXP risk, SEXP events, SEXP n, SEXP options);
SEXP sorvin_survival_probability(SEXP method, SEXP a, SEXP c);
// Bands over several curves at once.
SEXP sorvin_union_critical(SEXP kappa, SEXP shapes, SEXP closed, SEXP rank, SEXP policy,
                           SEXP levels);
// Comparisons along a curve.
SEXP sorvin_slope_steps(SEXP w0, SEXP values);
SEXP sorvin_slope_entries(SEXP w0, SEXP values, SEXP up, SEXP down);
SEXP sorvin_zero_ranges(SEXP x, SEXP lower, SEXP upper);
SEXP sorvin_comparison_pairs(SEXP first, SEXP second);
SEXP sorvin_group_range(SEXP x, SEXP first, SEXP second, SEXP lower, SEXP upper);
// Coefficients at another level.
SEXP sorvin_kappa_again(SEXP kappa, SEXP error, SEXP shape, SEXP closed, SEXP policy);
// Thin-plate regression spline rows.
SEXP sorvin_thinplate_rows(SEXP x, SEXP knots, SEXP shift, SEXP powers, SEXP weights, SEXP m);
// Piecewise polynomial tables in a local Chebyshev basis.
SEXP sorvin_chebyshev_points(SEXP breaks, SEXP terms);
SEXP sorvin_chebyshev_pieces(SEXP breaks, SEXP terms, SEXP values);
// breaks and terms lead as in sorvin_chebyshev_pieces, but the third argument is coef, not values.
SEXP sorvin_chebyshev_rows(SEXP breaks, SEXP terms, SEXP coef, SEXP x);
// A fit's O(n) summaries in one pass each.
SEXP sorvin_data_range(SEXP x);
SEXP sorvin_weighted_squares(SEXP r, SEXP w);
// Tensor-product spline rows.
SEXP sorvin_tensor_rows(SEXP x, SEXP margins, SEXP householder, SEXP map, SEXP offset);
}

#endif  // SORVIN_GEOMETRY_R_H
