// The package's load entry: registers its native routines with R, so that
// R finds them by registration only and never searches the shared object.
// This file belongs to the R package alone, not to the library's build.
#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "geometry_r.h"
#include "sorvin.h"

namespace {

// A routine's address as R's table holds it; the detour through void (*)()
// is the conversion compilers accept between function pointer types.
template <typename F>
DL_FUNC routine(F *f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

// .C entries: the library's host entry points, with their argument types.
R_NativePrimitiveArgType scritval_types[] = {REALSXP, INTSXP,  REALSXP, INTSXP,
                                             REALSXP, REALSXP, INTSXP};
R_NativePrimitiveArgType stailp_types[] = {REALSXP, REALSXP, INTSXP, INTSXP,
                                           REALSXP, REALSXP, INTSXP};

const R_CMethodDef c_methods[] = {{"scritval", routine(&scritval), 7, scritval_types},
                                  {"stailp", routine(&stailp), 7, stailp_types},
                                  {nullptr, nullptr, 0, nullptr}};

// .Call entries: declare each routine (extern "C" SEXP name(SEXP, ...))
// in a header of its own source file, include it above, and add one line
// {"name", routine(&name), number of arguments}
// before the terminating line.
const R_CallMethodDef call_methods[] = {
    {"sorvin_curve_kappa", routine(&sorvin_curve_kappa), 9},
    {"sorvin_surface_kappa", routine(&sorvin_surface_kappa), 7},
    {"sorvin_band_critical", routine(&sorvin_band_critical), 6},
    {"sorvin_band_tail", routine(&sorvin_band_tail), 6},
    {"sorvin_matrix_shape", routine(&sorvin_matrix_shape), 2},
    {"sorvin_derivative_rows", routine(&sorvin_derivative_rows), 6},
    {"sorvin_arc_sum", routine(&sorvin_arc_sum), 1},
    {"sorvin_region", routine(&sorvin_region), 1},
    {"sorvin_in_polygon", routine(&sorvin_in_polygon), 2},
    {"sorvin_piecewise_rows", routine(&sorvin_piecewise_rows), 4},
    {"sorvin_loess_blend", routine(&sorvin_loess_blend), 3},
    {"sorvin_radial_pieces", routine(&sorvin_radial_pieces), 4},
    {"sorvin_local_rows", routine(&sorvin_local_rows), 7},
    {"sorvin_local_breaks", routine(&sorvin_local_breaks), 3},
    {"sorvin_region_grid", routine(&sorvin_region_grid), 4},
    {"sorvin_convex_hull", routine(&sorvin_convex_hull), 1},
    {"sorvin_gaussian_df", routine(&sorvin_gaussian_df), 0},
    {"sorvin_local_curve_kappa", routine(&sorvin_local_curve_kappa), 7},
    {"sorvin_spline_rows", routine(&sorvin_spline_rows), 6},
    {"sorvin_poly_rows", routine(&sorvin_poly_rows), 3},
    // Kaplan-Meier bands.
    {"sorvin_survival_band", routine(&sorvin_survival_band), 5},
    {"sorvin_survival_probability", routine(&sorvin_survival_probability), 3},
    // Bands over several curves at once.
    {"sorvin_union_critical", routine(&sorvin_union_critical), 6},
    // Comparisons along a curve.
    {"sorvin_slope_steps", routine(&sorvin_slope_steps), 2},
    {"sorvin_slope_entries", routine(&sorvin_slope_entries), 4},
    {"sorvin_zero_ranges", routine(&sorvin_zero_ranges), 3},
    {"sorvin_comparison_pairs", routine(&sorvin_comparison_pairs), 2},
    {"sorvin_group_range", routine(&sorvin_group_range), 5},
    // Coefficients at another level.
    {"sorvin_kappa_again", routine(&sorvin_kappa_again), 5},
    // Thin-plate regression spline rows.
    {"sorvin_thinplate_rows", routine(&sorvin_thinplate_rows), 6},
    // Piecewise polynomial tables in a local Chebyshev basis.
    {"sorvin_chebyshev_points", routine(&sorvin_chebyshev_points), 2},
    {"sorvin_chebyshev_pieces", routine(&sorvin_chebyshev_pieces), 3},
    {"sorvin_chebyshev_rows", routine(&sorvin_chebyshev_rows), 4},
    // A fit's O(n) summaries in one pass each.
    {"sorvin_data_range", routine(&sorvin_data_range), 1},
    {"sorvin_weighted_squares", routine(&sorvin_weighted_squares), 2},
    // Tensor-product spline rows.
    {"sorvin_tensor_rows", routine(&sorvin_tensor_rows), 5},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_sorvin(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
