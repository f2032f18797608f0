// The geometry engine: the tube coefficients of a curve or a surface on
// the unit sphere, from directions u(x) that a host evaluates through a
// callback.  Curve length by adaptive Gauss-Kronrod quadrature of |T'|,
// surface area by adaptive Clenshaw-Curtis cells of the area element, polygon
// utilities for the regions, and an accuracy policy that sets the
// tolerance on each coefficient from the critical value it moves.
//
// Compiled next to the library (the policy calls tailp, taild and
// critval), never into libsorvin.so.  No global state, re-entrant; no
// function throws (an allocation failure is the status kNoMemory).
#ifndef SORVIN_GEOMETRY_H
#define SORVIN_GEOMETRY_H

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace sorvin::geometry {

// ---- Status codes -----------------------------------------------------------
// 0 is success.  The engine's own codes are negative; a host's callback
// returns 0 or a positive code of its own, which the engine returns as it
// is after unwinding (no result is reported from a failed evaluation).
enum Status : int {
  kOk = 0,
  kZeroSe = -1,        // |u| is 0 (not above 1e-12 of the largest seen) at `where`
  kReversal = -2,      // T jumps to -T at `where`: se crosses 0 there
  kNotSettled = -3,    // a cap was reached; the result holds the last estimate
  kBadArgument = -4,   // from >= to, p < 1, a missing callback, non-finite input
  kNotSimple = -5,     // the polygon crosses itself
  kZeroArea = -6,      // the polygon has no area
  kNoTriangles = -7,   // ear clipping found no ear
  kNoMemory = -8,      // an allocation failed
  kPolicyFailed = -9,  // the tail or its density gave no usable value
};

// A short description of a status code ("host error" for a positive one).
const char *status_message(int status);

// ---- The host's callback ------------------------------------------------------
// Evaluates at n points: x holds n points of `dim` coordinates each, point
// after point (x[i * dim + k]); out receives a p x n column-major array
// (column i is u(x_i), or du/dx(x_i) for the derivative callback).
// Returns 0, or a positive code when the host failed.
using Eval = int (*)(void *context, const double *x, int n, double *out);

struct Source {
  int p = 0;             // length of u
  int dim = 1;           // 1 for a curve, 2 for a surface
  Eval eval = nullptr;   // u(x)
  Eval deriv = nullptr;  // du/dx, curves only (optional: else central differences)
  // Curves whose rows are polynomials of at most this degree between the
  // breaks (a spline basis: 1 linear, 3 cubic; at most 14): u is then the
  // interpolant through degree + 1 points of each piece, evaluated once,
  // and checked at three more points of each piece; where it misses them
  // (a step or knot not declared), the rows count as of no known degree.
  // -1: not known (differences).
  int degree = -1;
  void *context = nullptr;  // passed to eval and deriv unchanged
  // Rows continuous across every break (kinks of u, no steps): the
  // quadrature then makes no jump checks at the breaks (four evaluations
  // each) and reports no jumps there.  Declaring it of rows that do jump
  // at a break drops the jump's geodesic from kappa0.
  bool continuous = false;
  // u and du/dx at the same points in one call (u into out, du/dx into
  // dout, p x n each, every entry written), for a source that computes
  // them together: the quadrature then makes one call where it needs
  // both (deriv must be set as well; it serves the rest).  Optional.
  int (*both)(void *context, const double *x, int n, double *out, double *dout) = nullptr;
  // Rows analytic on a scale far longer than every piece between the
  // breaks, with an exact derivative: curve_kappa then integrates by the
  // Gauss 3-point rule (CurveRule::kGauss3) in place of Gauss-Kronrod
  // 7-15, 3 evaluations per interval instead of 15.  Ignored without
  // deriv.
  bool short_pieces = false;
  // A curve's reference: a point x0 where its rows vanish, u(x0) = 0 (a
  // log hazard ratio against x0), linearly (u'(x0) != 0).  curve_kappa
  // then takes the curve of T~ = sign(x - x0) T, continuous through x0,
  // and marks the reversal in its shape (Shape::reversals) for the band's
  // rule; NaN (the default) or a point outside [from, to]: none.  Read by
  // curve_kappa only.
  double reference = std::numeric_limits<double>::quiet_NaN();
};

// The host's work: points evaluated (u; du/dx) and callbacks made.
// Batches are cut into callbacks of at most about 2^22 numbers, but never
// fewer than one quadrature interval's (75 points) or cell's (289).
struct Work {
  long points = 0;
  long deriv_points = 0;
  long calls = 0;
};

// ---- Curves ---------------------------------------------------------------------

struct CurveResult {
  double length = 0;    // length of T = u/|u| over [from, to]
  double error = 0;     // its error estimate (absolute)
  bool closed = false;  // T(from) = T(to) within 1e-7, running on in the same direction
  double where = 0;     // location of a zero se or a reversal
  long intervals = 0;   // quadrature intervals (arc sums: steps)
  // Where T jumps at a break (by more than 1e-7 radians): the sum of the
  // jump angles arccos<T(b-), T(b+)> (not in length), how many, and for
  // each the break and its two sides (1 + 2p numbers: b, T(b-), T(b+)).
  double jumps = 0;
  int njumps = 0;
  std::vector<double> sides;
  Work work;
};

// The length of T = u/|u| over [from, to] (a source of dim 1), continued
// on demand: refine() may be called again with a smaller tolerance and
// evaluates only new nodes.
//
// Method: on each piece between the breaks (points where u is only
// piecewise smooth; those outside (from, to) are ignored), adaptive
// Gauss-Kronrod 7-15 on |T'(x)| = |(I - T T') u'(x)| / |u(x)|, with u'
// from the derivative callback; where the source declares its rows
// polynomial of degree d between the breaks (Source::degree), u and u'
// from each piece's interpolant through d + 1 Chebyshev points inside it,
// all pieces' points evaluated once in the first batch (the nodes, the
// refinement and the checks below then call the host no more); or else
// a fourth-order difference of u (x +- h,
// x +- 2h; one-sided, x + h ... x + 4h, within 2h of a piece's end, so
// never across a break) with h = 2e-5 of the interval (at least 2e-8 of
// the piece): five evaluations per node, good to about 1e-12 relative
// while u varies on scales down to 1/100 of the interval, and to about
// 1e-16 |u| / (h |u'|) on a piece much shorter than the scale of u.  All
// pieces are refined together: each round bisects the worst interval and
// every interval whose error exceeds its share (by width) of tol times
// the length, and evaluates all new nodes in one batch.  The error
// estimate is QUADPACK's scaling of |K15 - G7| (at least 50 eps of each
// interval), summed; it covers the quadrature, not the differences.  Then T is
// checked between neighbouring nodes (and the piece ends): a chord above
// that of 2 radians is bisected 50 times toward the larger turn; a flip
// (se crossing 0) stays in one half, a fast smooth turn spreads out.
// Last, whether the curve closes (from T at from, from + d, to - d, to,
// d = 2^-20 (to - from)).
//
// The arc-sum rule (CurveRule::kArcSums), for rows of no known degree and
// no exact derivative: on each piece, sums of great-circle arcs over 16,
// 32, 64, ... equal steps (16 2^k + 1 points, each level's new points in
// one batch for all pieces refined), extrapolated by Romberg's scheme up
// to the h^6 term (the arc sum's error is a series in h^2 for a smooth
// curve; a spline's derivative jumps make the higher columns gain less,
// and the estimate still holds).  A piece's error is the difference of
// its last two extrapolated values (from 64 steps on); pieces are refined
// while the errors exceed tol times the length, the worst and every one
// above its share by width each round.  One evaluation per point, none
// twice (a break is shared by its two pieces).  The same zero-se,
// reversal (between all neighbouring points) and closure checks; the cap
// is 16 max_intervals steps in all.
// Jumps where no break is declared (a step term, rows of a wrong degree):
// after each level, a step whose arc exceeds 1e-7 and twice each
// neighbour's is bisected toward the larger chord down to 2^-32 of the
// range.  |u| falling toward 0 there is a reversal (kReversal); a chord
// that keeps its size over the last 2^10 of the width, a jump: it becomes
// a break (its geodesic in jumps, its sides in sides, as a declared one),
// and the arc sums start again (at most 64 found); else a turn the grid
// does not yet resolve, whose arc then bounds its piece's error.
//
// The Gauss 3-point rule (CurveRule::kGauss3, sources with an exact
// derivative only; else Gauss-Kronrod): the same adaptive scheme and
// checks, each interval integrated by Gauss's 3 nodes (exact for degree
// 5) and its error estimated by |G3 - G1|, G1 the midpoint rule on the
// middle node.  That is about the midpoint's error, h^3 |f''| / 24 on an
// interval of width h, an overestimate of G3's own (of order h^7 |f^(6)|)
// by a factor growing as the interval shrinks beside the scale of f: safe,
// and for many breaks closer together than that scale (a local fit's
// radius kinks) it settles on the first 3 nodes per piece, where
// Gauss-Kronrod spends 15.  An interval that misses its share of the
// tolerance is halved, and the halves' error is |G3(left) + G3(right) -
// G3(parent)| (about the parent's error: 2^6 times theirs, safe, and
// falling as h^7, so that a tight tolerance takes few halvings).
enum class CurveRule { kGaussKronrod, kArcSums, kGauss3 };

class CurveQuadrature {
 public:
  CurveQuadrature(const Source &src, double from, double to, const std::vector<double> &breaks,
                  long max_intervals = 1L << 14, CurveRule rule = CurveRule::kGaussKronrod);
  ~CurveQuadrature();
  CurveQuadrature(const CurveQuadrature &) = delete;
  CurveQuadrature &operator=(const CurveQuadrature &) = delete;
  // Refines until the error estimate is at most tol times the length or
  // abs_tol (a curve whose length is rounding noise settles on the
  // latter).  Returns kOk; kZeroSe or kReversal with `where`;
  // kNotSettled at the cap (the last estimate in out); kBadArgument
  // (from >= to, non-finite, a bad source); a host's code.
  int refine(double tol, CurveResult *out, double abs_tol = 1e-13);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot form of the above at the relative tolerance tol.
int curve_length(const Source &src, double from, double to, const std::vector<double> &breaks,
                 double tol, CurveResult *out);

// The great-circle arc sum through the columns of U (p x n column-major;
// normalized here): the matrix method's polygon.  error = |sum - the sum
// over every other column (and the last)| / 3, as the arc sum's error
// falls as h^2; turn is the largest angle between neighbours, at the index
// of its first column.  kZeroSe with `at` the first zero column;
// kBadArgument for n < 2 or p < 1.
struct ArcResult {
  double length = 0;
  double error = 0;
  double turn = 0;
  int at = 0;
};
int arc_sum(const double *U, int p, int n, ArcResult *out);

// ---- Polygons ---------------------------------------------------------------------

struct Point {
  double x = 0, y = 0;
};
using Polygon = std::vector<Point>;
using Triangle = std::array<int, 3>;

// Twice the signed area (counter-clockwise positive); 0 for fewer than 3.
double signed_area2(const Polygon &v);
// The polygon without repeated neighbours (a last vertex equal to the
// first included) and without vertices exactly collinear with their
// neighbours; empty when fewer than three are left.
Polygon clean_polygon(Polygon v);
// Whether no two edges meet except neighbours at their shared vertex
// (closed segments, exact orientation tests).
bool polygon_is_simple(const Polygon &v);
// Reverses a clockwise polygon to counter-clockwise.
void make_ccw(Polygon &v);
// Whether every corner of v turns left: strictly convex and
// counter-clockwise (false for fewer than 3 vertices).
bool is_convex(const Polygon &v);
// Triangles (vertex indices, counter-clockwise) of a simple
// counter-clockwise polygon: a fan from vertex 0 for a strictly convex
// one, else ear clipping.  kNoTriangles when no ear is found.
int triangulate(const Polygon &v, std::vector<Triangle> *out);
// Whether p lies in the polygon (even-odd rule), its edges included to a
// relative 1e-9 of the polygon's scale (max |coordinate| + 1).
bool in_polygon(Point p, const Polygon &v);
// The convex hull, counter-clockwise from the leftmost point (the lowest
// of those), without collinear points (Andrew's monotone chain); fewer
// than three points when all are collinear; non-finite points dropped.
Polygon convex_hull(std::vector<Point> pts);

// A region for the quadrature: cleaned, simple, counter-clockwise,
// triangulated, with its bounding box (where differences may reach).
struct Region {
  Polygon vertices;
  std::vector<Triangle> triangles;
  Point lo, hi;
  double area = 0;
};
// Builds a region from vertices.  kBadArgument (a non-finite vertex),
// kZeroArea (fewer than 3 vertices left, or |area| at most 1e-12 of the
// box), kNotSimple, kNoTriangles.
int make_region(const Polygon &vertices, Region *out);
// The rectangle [lo.x, hi.x] x [lo.y, hi.y] as a region.
int rectangle_region(Point lo, Point hi, Region *out);

// ---- Surfaces ---------------------------------------------------------------------

struct SurfaceResult {
  std::array<double, 3> kappa{};  // area, boundary / 2, 1 - area / (2 pi)
  std::array<double, 3> error{};  // their error estimates
  double area = 0, area_error = 0;
  double boundary = 0, boundary_error = 0;
  Point where;     // location of a zero se or a reversal
  int rounds = 0;  // area refinement rounds (all refine calls)
  long cells = 0;  // leaves of the area quadrature
  Work work;
};

// The area of T(M) and the length of T(boundary of M) (a source of dim
// 2 over a region), each continued on demand like CurveQuadrature.
//
// Breaks: lines x = xbreaks[i] and y = ybreaks[j] across which u is only
// piecewise smooth (a tensor spline's knots); those outside the box are
// ignored, and of more than 8 inside it only 8, evenly among them.  The
// region (itself where convex, else its triangles) is cut along them into
// convex pieces; a piece of more than four vertices is the quadrilateral
// of its extreme vertices (along the axes or the diagonals, the larger)
// and the caps between it and the piece's edges, each cut square to its
// chord into trapezoids.  Each quadrilateral or triangle is the bilinear
// image of the unit square (a triangle's side s = 0 collapsed to its
// first vertex).
// Area: on each cell (the image of a square of parameters), the tensor
// Clenshaw-Curtis rule on 17 x 17 Chebyshev points in the cell's own
// coordinates, where the area element is sqrt(|T_s|^2 |T_t|^2 -
// <T_s, T_t>^2) with T_s and T_t the derivatives of the interpolants along
// the node lines: one evaluation per node, none outside the region, and
// fast convergence where u is smooth in the cell.  Its error is the
// difference d17 from the embedded 9 x 9 rule scaled by the observed rate
// of convergence, d17 min(1, 3 d17 / d9) with d9 the 9 x 9 rule's
// difference from the embedded 5 x 5 (surface.cpp proves the bound).  Stops when the errors add up
// to at most tol times the area (or 1e-14 absolute), splitting until then
// the cells of largest error, all but those whose errors add up to half
// of that: into quarters, or by halving a side more than twice as long as
// the other; one batch per round.  The corners are checked for se = 0
// first.  kNotSettled after max_rounds rounds in one call.
// Boundary: the edges as one curve over [0, k] with a break at each
// corner and where an edge crosses a break line (CurveQuadrature), so
// every edge is refined in the same batches.
// kappa and error are filled from whichever of the two has been computed.
class SurfaceQuadrature {
 public:
  SurfaceQuadrature(const Source &src, const Region &region,
                    const std::vector<double> &xbreaks = {},
                    const std::vector<double> &ybreaks = {}, int max_rounds = 12);
  ~SurfaceQuadrature();
  SurfaceQuadrature(const SurfaceQuadrature &) = delete;
  SurfaceQuadrature &operator=(const SurfaceQuadrature &) = delete;
  int refine_area(double tol, SurfaceResult *out);
  int refine_boundary(double tol, SurfaceResult *out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot form: area to area_tol, boundary to boundary_tol (relative).
int surface_kappa(const Source &src, const Region &region, double area_tol, double boundary_tol,
                  SurfaceResult *out, const std::vector<double> &xbreaks = {},
                  const std::vector<double> &ybreaks = {});

// ---- The accuracy policy ------------------------------------------------------

// Above this many degrees of freedom the t process is taken as Gaussian:
// there the t tails lose more to rounding than the Gaussian limit is off
// (both about 1e-9 in the critical value at 1e9 df).  Hosts read it from
// here for their plain tube formula, so the two never disagree.
constexpr double kGaussianDf = 1e9;

struct Policy {
  double target = 1e-7;  // relative error allowed on the critical value
  double df = std::numeric_limits<double>::infinity();  // above 1e9: Gaussian
  int sides = 2;                                        // 2: two-sided, 1: one-sided
  double level = 0.95;                                  // coverage
  // A relative tolerance on each computed quantity (length; area and
  // boundary) as well, for users who want more than c needs; 0: none.
  double tol = 0;
};

// The critical value for kappa (d + 1 coefficients) under the policy's
// process, side and level (the library's critval); NaN for a bad policy.
double critical_value(const double *kappa, int d, const Policy &policy);

// The absolute tolerance tol[j] on each of the d + 1 coefficients that
// keeps the critical value c within a relative policy.target: every
// coefficient not marked exact gets an equal share of the budget,
//   tol[j] = (target max(c, 1) / n_free) |dP/dc| / |dP/dkappa_j|,
// with dP/dkappa_j the library's tail with the unit vector e_j as kappa
// and |dP/dc| its density at c (first order; the terms of a surface's
// area and kappa2 then add up to at most 2/3 of the budget); the target
// is absolute below c = 1 (one side at level 1/2 puts c near 0), and c
// is the tube tail's root by the bracket where critval has none.  Exact
// coefficients get infinity.  Returns c, or NaN (tol untouched).
double coefficient_tolerances(const double *kappa, int d, const Policy &policy, const bool *exact,
                              double *tol);

// The error on c implied by errors err[j] on kappa at its critical value
// c: sum_j |dP/dkappa_j| err_j / |dP/dc| (absolute; NaN on failure).
double implied_error(const double *kappa, const double *err, int d, double c, const Policy &policy);

// ---- The band's rule ------------------------------------------------------------

// The numerical rank: components of a unit direction below this, relative
// to the largest singular value, do not count (they move no critical
// value by more than about that relative amount, and lie well above the
// rounding of rows taken by differences, about 1e-11).
constexpr double kRankTol = 1e-8;

// What the directions over a whole domain look like, read from the
// points the engine evaluates for its quadrature (every piece's nodes,
// ends and breaks), never from a grid a host prints.
struct Shape {
  int rank = 0;        // numerical rank of T over the domain (kRankTol)
  double extent = 0;   // a curve of rank 2: the angular extent of T on its great
                       // circle, in [0, 2 pi] (less than kappa0 where T turns back;
                       // jumps joined by their geodesics); 0 otherwise
  double spread = 0;   // the largest angle between two directions found, in [0, pi]
                       // (a lower bound of the true one: any pair gives a valid bound)
  double jumps = 0;    // sum of the angles T jumps by at breaks (included in kappa0)
  int njumps = 0;      // how many jumps
  int reversals = 0;   // a curve's references inside its range where T reverses (T to -T;
                       // the shape and kappa are those of T~ = sign(x - x0) T): the band's
                       // rule pinches a one-sided band there (band_critical)
  long points = 0;     // distinct points the shape was read from
};

// Which bound gave a band's critical value.
enum class Bound : int {
  kTube = 0,       // the tube formula on kappa
  kExact = 1,      // rank 1 (the pointwise value) or the exact tail of a rank-2 arc
  kScheffe = 2,    // sqrt(r F(r, df)) for the rank r, smaller than the tube's
  kClosed = 3,     // a closed curve: up-crossings plus the joint exceedance of the
                   // pair of directions spread apart
  kPointwise = 4,  // the pointwise value, where every other bound fell below it
};
// "tube", "exact", "scheffe", "closed", "pointwise".
const char *bound_name(Bound b);

struct Critical {
  double c = 0;          // the band's critical value
  Bound bound = Bound::kTube;
  double pointwise = 0;  // the pointwise value (the floor)
  double scheffe = 0;    // Scheffe's value for the rank (infinity for rank 0)
};

// The critical value of a band at policy.level, policy.sides (1: one
// side, 2: both) and policy.df (above 1e9: Gaussian), from its kappa (d +
// 1 coefficients; d = 1 a curve, d = 2 a surface), the shape of its
// directions and whether the curve closes; the tail alpha = 1 - level on
// either side (one side needs level > 1/2):
// - rank 1: the pointwise value (exact);
// - a curve of rank 2: the root of the exact tail of an arc of extent
//   shape.extent (exact);
// - a closed curve: the root of P <= E[up-crossings] + P(X(s) > c, X(t) >
//   c) = kappa0 / (2 pi) S(c) + K(spread / 2, pi / 2) per side, the pair
//   at angle shape.spread (closed; kappa[1] is not read);
// - otherwise the library's tube formula on kappa (tube); for a curve
//   whose directions jump (shape.njumps > 0), the smaller of that (the
//   pieces joined by the geodesics across the jumps, kappa0 including
//   them) and the tube formula on (kappa0 - shape.jumps, njumps + 1): the
//   union of the pieces, each an open curve (Rice's bound on each, added);
//   both bound the same probability, so the smaller one does; at one
//   side's level 1/2 a tube tail at most 1/2 at c = 0 gives no bound
//   (the true value is above 0 for rank 2 or more): Scheffe's instead;
// - a one-sided band of a curve with reversals (shape.reversals > 0, the
//   kappa and shape of T~): the pinch, each reversal a jump of pi more
//   (kappa0 + pi, jumps + pi, njumps + 1), the rank at least 3, not closed,
//   and the rule above on that (the proof is in reference.cpp); a
//   two-sided band takes T~ as it is;
// then, except for the exact cases, Scheffe's value sqrt(r F(r, df)) for
// the rank r where smaller (scheffe; none for rank 0), and never below
// the pointwise value (pointwise).  Exact and closed roots to 1e-14
// relative.  kOk; kBadArgument (out null, d not 1 or 2, kappa null or not
// finite, kappa0 < 0, rank < 0, extent outside [0, 2 pi], spread outside
// [0, pi], closed or reversals with d = 2, reversals < 0, one side below
// level 1/2, or a bad policy); kPolicyFailed where no value is found;
// kNoMemory.
int band_critical(const double *kappa, int d, const Shape &shape, bool closed,
                  const Policy &policy, Critical *out);

// The tail probability at c that the same rule bounds (policy.level is
// not read): the exact tail for rank 1 and rank-2 curves; else the closed
// curve's or the tube formula's bound, or Scheffe's tail P(chi^2_r > c^2)
// (P(r F(r, df) > c^2)) where smaller, never below the pointwise tail,
// capped at 1.  band_critical's value is its root at alpha.  c = inf gives
// 0; c <= 0 two-sided 1; one side below 0 the exact tail of a point or an
// arc, else 1.  NaN for bad arguments (as band_critical) or NaN c.
double band_tail(double c, const double *kappa, int d, const Shape &shape, bool closed,
                 const Policy &policy);

// A band that holds jointly over m curves (several comparisons, each
// along its own range): kappa holds each curve's (kappa0, kappa1) in
// turn, shapes and closed each curve's, rank the rank of the directions
// of all the curves together (at least the largest curve's; p where
// unknown).  The tail bound is min(sum of each curve's band_tail,
// Scheffe's tail at rank), never below the pointwise tail, capped at 1:
// the tube coefficients of the union are the sums (kappa0 the total
// length, kappa1 one per open curve), each curve keeping its exact or
// closed tail where it has one.  union_critical is its root at alpha =
// 1 - policy.level (bound kTube, kScheffe or kPointwise; m = 1 is
// band_critical).  kOk; kBadArgument (m < 1, null pointers, rank < 0, a
// curve band_critical refuses, a bad policy); kPolicyFailed where no
// value is found.  union_tail: NaN for bad arguments.
int union_critical(const double *kappa, int m, const Shape *shapes, const bool *closed, int rank,
                   const Policy &policy, Critical *out);
double union_tail(double c, const double *kappa, int m, const Shape *shapes, const bool *closed,
                  int rank, const Policy &policy);

// The shape of a matrix of directions U (p x n, column-major; columns in
// order along a curve when curve is true, else only the rank is read).
// kBadArgument (p < 1, n < 1, non-finite), kZeroSe (a zero column: at
// its index in *zero_at when given).
int matrix_shape(const double *U, int p, int n, bool curve, Shape *out, int *zero_at = nullptr);

// ---- Rows of a derivative -----------------------------------------------------

// du/dx of a curve source at n points x (in [from, to]) by the engine's one
// difference rule, never across a break (those outside (from, to) are
// ignored) or past an end: fourth-order differences x +- h, x +- 2h,
// one-sided (x, x + h ... x + 4h, or to the left) within 2h of a break or
// an end; at a break itself the right piece's (the left one's at to).
// out receives p x n; work counts the evaluations.  Statuses as the
// source's callback, kBadArgument.
int derivative_rows(const Source &src, const double *x, int n, double from, double to,
                    const std::vector<double> &breaks, double *out, Work *work = nullptr);

struct KappaResult {
  int d = 1;
  std::array<double, 3> kappa{};  // d + 1 of them are used (a curve's kappa0
                                  // includes the geodesics across jumps)
  std::array<double, 3> error{};
  std::array<double, 3> tol{};  // the tolerances derived at the final c
  double c = 0;                 // the band's critical value (band_critical)
  double c_error = 0;           // implied error on c (absolute)
  Bound bound = Bound::kTube;   // which bound gave c
  Critical critical;            // c with the pointwise and Scheffe values
  Shape shape;                  // rank, extent, spread, jumps of the directions
  bool closed = false;
  double where[2] = {0, 0};  // location of a zero se or a reversal
  int passes = 0;            // tolerance passes: the coarse one, refinements, checks
  Work work;
};

// A curve's kappa = (length, 1), or (length, 0) when it closes, by
// Gauss-Kronrod where the source has a degree or an exact derivative,
// else by arc sums: the length to a relative 1e-4 (or the absolute
// tolerance on kappa0 at kappa0 = 0), the tolerance on kappa0 derived at that c,
// the quadrature continued to it, the tolerance derived again at the new c
// and the quadrature continued while its error exceeds it (at most 4
// passes more); with policy.tol, to the tighter of the two.  The shape
// (rank, extent, spread) comes from every point the quadrature evaluated;
// where T jumps at a break, the geodesic between its two sides is added
// to kappa0 (shape.jumps).  c, bound and critical by band_critical at the
// policy's level and side.  Statuses as CurveQuadrature, plus
// kPolicyFailed.
// A source with a reference x0 in [from, to] (Source::reference): the
// same for the divided difference D(x) = u(x) / (x - x0), whose direction
// is T~ = sign(x - x0) T, continuous through x0 (D(x0) = u'(x0)); within
// h = 2^-16 (to - from) of x0, where u(x) / (x - x0) would lose digits, D
// is the line through D at x0 -+ h (or at the two points 1 and 2 h inside
// the range where x0 is within h of an end), whose mean there is u'(x0)
// to O(h^2).  D is not polynomial: arc sums (Source::degree and deriv are
// not read).  Two evaluations more, at those points.  shape.reversals is
// 1 for x0 inside (from, to) (0 at an end: one piece, T~ = +-T), and c is
// the band's (the one-sided pinch).  A zero se or a reversal within 2 h
// of x0 (u'(x0) = 0: the curve is flat at its reference) is reported at
// where = x0 exactly.
int curve_kappa(const Source &src, double from, double to, const std::vector<double> &breaks,
                const Policy &policy, KappaResult *out);

// A KappaResult of curve_kappa or surface_kappa (kappa, error, shape,
// closed) at another level and sides of the same process: where its errors
// are within the tolerances the new policy derives for them (the
// quadrature's own stopping tests: a curve's kappa0 from the open curve's
// tube formula; a surface's area within the smaller of kappa0's and
// 2 pi kappa2's, its boundary within twice kappa1's), c, bound, critical,
// c_error and tol at the new policy as the driver gives them for those
// coefficients, kOk; otherwise kNotSettled and out unchanged (compute
// again).  A policy with a relative tol of its own (tol > 0) is
// kBadArgument, as is d other than 1 or 2.
int kappa_again(const Policy &policy, KappaResult *out);

// A surface's kappa = (area, boundary / 2, 1 - area / (2 pi)) the same
// way (coarse: area 1e-4, boundary 1e-5); the area's tolerance is the
// smaller of kappa0's and 2 pi times kappa2's, the boundary's twice
// kappa1's.  The shape's rank from every point evaluated; c, bound and
// critical by band_critical.
int surface_kappa(const Source &src, const Region &region, const Policy &policy, KappaResult *out,
                  const std::vector<double> &xbreaks = {}, const std::vector<double> &ybreaks = {});

// ---- Local regression -----------------------------------------------------------

// The neighbourhood rule: loess's (q = floor(n span) nearest; beyond
// span 1 the radius is the largest distance times sqrt(span)) or
// lowess's as statsmodels has it (q = floor(frac n + 1e-10) nearest,
// frac in (0, 1]).  Both: the radius h is the distance to the q-th
// nearest (every point when q >= n), and points at h or beyond weigh 0.
enum class Neighbours : int { kLoess = 0, kLowess = 1 };

// The data of a local polynomial fit: n points of dim (1 or 2) covariates,
// column-major (x[k * n + i] is covariate k of point i), already scaled as
// the host wants distances measured.
struct LocalData {
  const double *x = nullptr;
  int n = 0;
  int dim = 1;
  const double *weights = nullptr;  // prior weights (nullptr: all 1); 0 leaves a point out
  double span = 0.75;               // span (loess) or frac (lowess)
  Neighbours rule = Neighbours::kLoess;
  int degree = 2;  // 0, 1 or 2
  // Conditionally parametric covariates: left out of the distance (the
  // fit is global in them); squares dropped from a degree-2 design.
  bool parametric[2] = {false, false};
  bool drop_square[2] = {false, false};
  // Threads the one-covariate curve functions (local_curve_rows,
  // local_curve_kappa) share each batch of points among, at most
  // kMaxLocalThreads (0 or below: the smaller of 4 and the hardware's).
  // Every row is the same bits whatever the number.
  int threads = 1;
};
constexpr int kMaxLocalThreads = 16;

// q, the number of nearest neighbours in each local fit (0 for a bad
// span or n < 1).
int local_neighbours(const LocalData &data);

// The rows of the local fit at m points (column-major like x, m x dim):
// for point k, `coefficients` rows (1: the fitted value; dim + 1: the
// value then the gradient, the local polynomial's constant and linear
// coefficients), each the linear map of y, so fit = row' y.  Row c of
// point k, entry j goes to out[(k * coefficients + c) * row_stride +
// j * obs_stride] (every entry is written, 0 off the neighbourhood).
//
// Method: distances over the local covariates; the radius h by
// nth_element; tricube weights w_i (1 - (d_i / h)^3)^3 for d_i < h; the
// design of offsets from the point (1, the linear terms, for degree 2 the
// squares not dropped and the cross product), each column divided by the
// neighbourhood's largest offset in it so that it is of order 1; the
// Householder QR of the sqrt-weighted design; row c = e_c' R^-1 Q' W^1/2,
// unscaled.  A degree-0 fit's gradient rows are 0.  Cost per point: O(n)
// for the distances and the radius, O(q p^2) for the QR (p <= 6).
// kBadArgument for a bad LocalData, points or coefficients (*failed -1),
// or where a local design is rank deficient (a diagonal of R at most 1e-7
// of its column's norm: too few distinct neighbours; *failed the point's
// index); kNoMemory.
int local_rows(const LocalData &data, const double *points, int m, int coefficients, double *out,
               long row_stride, long obs_stride, int *failed = nullptr);

// Where the rows of a one-covariate local fit along t are not smooth
// (sorted, distinct): the radius, the distance to the q-th nearest of the
// sorted x, has a kink wherever the window of the q nearest moves on or
// its far end changes sides, the midpoints of x_(i) and x_(i+q-1) or
// x_(i+q); with q >= n the radius grows from the farther end, a kink at
// the middle of the range.  with_data adds the x themselves (a tricube
// weight is only twice differentiable at its own point).  kBadArgument
// for n < 1, q < 1 or non-finite x; kNoMemory.
int local_breaks(const double *x, int n, int q, bool with_data, std::vector<double> *out);

// loess's interpolation over two covariates: for n points z (n x 2,
// column-major, on the scaled covariates), the leaf cells (nl x 4,
// column-major: lower corner, then upper corner) and the vertices vx
// (nv x 2), the weights w (n x 3 nv, column-major, filled here) with
// fit(z) = w vval (vval: each vertex's value, then its gradient), and each
// point's leaf (the first containing it, 1-based; 0 for none).  In a
// leaf [x0, x1] x [y0, y1] the Boolean sum of cubic Hermite blends across
// each direction, F = P1 + P2 - P1 P2: P1 blends in s = (x - x0) / (x1 -
// x0) the left and right edges' values and x-derivatives, P2 the same in
// t across the bottom and top edges, P1 P2 the tensor-product Hermite
// interpolant of the four corners with zero cross derivatives.  Along an
// edge the values are the piecewise cubic Hermite interpolant of every
// vertex on it, the cross derivative the piecewise cubic with zero slopes
// at those vertices.  Terms are added in a fixed order: the left, right,
// bottom, top edges, then the four corners.  kBadArgument when a leaf's
// corners or edges are not among the vertices (w is then left at 0);
// kNoMemory.
int loess_blend(const double *z, int n, const double *leaves, int nl, const double *vx, int nv,
                double *w, int *leaf);

// The rows of a one-covariate local fit as a curve's directions, scaled
// per observation: u(t)_i = scale_i l_i(t) (scale nullptr: 1), and their
// derivative du/dt, at m points t (each column n long, column-major, in
// the data's order; du may be nullptr).  The same fit as local_rows.
//
// Method: the data sorted once; at t the q nearest are the window
// [a, a + q) of the sorted x with the smallest a such that x_(a) is no
// farther than x_(a+q) (a binary search: O(log n)), the radius h the
// larger distance to its two ends (times sqrt(span) over the whole data
// when q >= n); the Householder QR of the sqrt-weighted design of the
// neighbours (d < h, prior weight > 0) as local_rows, O(q p^2) for p
// design columns.  The derivative differentiates l_k = W_k X_k g with g =
// A^-1 e_1, A = X'WX = R'R: dl_k = W_k' X_k g + W_k X_k' g + W_k X_k g'
// with g' = -A^-1 (dX'W X + X'dW X + X'W dX) g (applied through R, O(q
// p)), W_k' = prior_k K'(r_k) r_k', K(r) = (1 - r^3)^3, r_k = |x_k - t| /
// h, r_k' = (-sign(x_k - t) - r_k h') / h and h' = +-1 (+-sqrt(span) over
// the whole data) by which end of the window is the farther (at a break,
// where u' is two-sided, one side's).  The design's column scale (the largest offset) is
// held fixed in the derivative: the fitted value does not depend on it.
// kBadArgument (data of dim other than 1, a parametric covariate, a bad
// scale or point; a rank-deficient local design, *failed its index);
// kNoMemory.
int local_curve_rows(const LocalData &data, const double *scale, const double *t, int m,
                     double *u, double *du, int *failed = nullptr);

// The kappa and critical value of the band of a one-covariate local fit
// over [from, to]: curve_kappa (the band's rule and shape unchanged) on
// the compiled source of local_curve_rows, u and its exact derivative
// computed together at each node (Gauss-Kronrod), with no host callback;
// breaks where the radius has a kink (local_breaks without the data: a
// tricube weight is twice differentiable at its own point, so |T'| is
// smooth enough there; with_data adds them), and pieces longer than 1/16
// of the smallest radius cut into equal parts.  The source is declared
// continuous (the radius kinks, it does not jump: no jump checks) and of
// short pieces (the Gauss 3-point rule, CurveRule::kGauss3).  Statuses as curve_kappa;
// kBadArgument as local_curve_rows (out->where[0] the point of a
// rank-deficient design).
int local_curve_kappa(const LocalData &data, const double *scale, double from, double to,
                      const Policy &policy, KappaResult *out, bool with_data = false);

// The df of a band known only once the quadrature is under way (a host
// computing it alongside): returns it, waiting for it if need be.
using DfLater = double (*)(void *context);

// local_curve_kappa for a host that computes the df alongside: the
// coarse pass (the length to a relative 1e-4, no df in it but for the
// absolute tolerance on kappa0 near 0, taken at policy.df: pass the
// Gaussian's infinity, the loosest) runs first, then late(late_context)
// gives the df and every later step is local_curve_kappa's at it.  The
// same bits as local_curve_kappa at that df wherever the coarse pass's
// error met 1e-4 of the length before the absolute tolerance (any curve
// longer than about 1e-2 radians); else still within the policy's
// target (the later passes refine to the tolerance at the true df).
// kPolicyFailed where late gives no positive df.
int local_curve_kappa(const LocalData &data, const double *scale, double from, double to,
                      const Policy &policy, KappaResult *out, bool with_data, DfLater late,
                      void *late_context);

}  // namespace sorvin::geometry

// ---- Piecewise polynomial rows ------------------------------------------------

namespace sorvin::geometry {

// The polynomial pieces of q one-dimensional radial-basis columns
//   b_c(t) = sum_j radial[j, c] |t - knots[j]|^degree + sum_p poly[p, c] t^p
// (degree odd, knots sorted ascending, p < m): on the interval with i
// knots at or below t (i = 0 ... K), |t - k_j|^D is (t - k_j)^D for j < i
// and -(t - k_j)^D for the others, so the coefficient of t^p is
//   choose(D, p) (2 S_i - S_K) + poly[p, c]  (the poly term for p < m),
// with S_i the sum over the first i knots of radial[j, c] (-k_j)^(D - p):
// prefix sums, accumulated in long double, O(K) per column and power.
// radial is K x q, poly m x q (m may be 0), column-major; coef receives
// the table, (K + 1) x q x (D + 1) column-major: coef[i + (K + 1) (c + q
// p)] is the coefficient of t^p on interval i of column c.  kOk;
// kBadArgument (K < 0, q < 1, m < 0, an even or negative degree, knots
// not finite and ascending).
int radial_pieces(const double *knots, long K, const double *radial, const double *poly, long m,
                  long q, int degree, double *coef);

// Rows of a piecewise polynomial at n points x: with i the number of knots
// (K, sorted ascending) at or below x (a binary search), row c is
// sum_p coef[i + (K + 1) (c + q p)] (x - shift)^p by Horner's rule, p =
// 0 ... terms - 1 (the table radial_pieces writes, for knots shifted by
// shift).  Beyond the ends the outer pieces continue; a non-finite x gives
// a row of NaN.  out receives n x q, column-major (out[r + n c]).  kOk;
// kBadArgument (K < 0, q < 1, terms < 1, n < 0, knots not finite and
// ascending).
int piecewise_rows(const double *knots, long K, double shift, const double *coef, long q,
                   int terms, const double *x, long n, double *out);

}  // namespace sorvin::geometry

// ---- The grid over a region -------------------------------------------------------

namespace sorvin::geometry {

// The nx x ny grid of a surface band over the box [lo.x, hi.x] x [lo.y,
// hi.y]: gx[i] = lo.x + i ((hi.x - lo.x) / (nx - 1)), the last hi.x
// exactly (likewise gy), point k = i + nx j at (gx[i], gy[j]) (x fastest),
// and inside[k] whether it lies in the polygon v (in_polygon: its edges
// included).  kOk; kBadArgument (nx or ny below 2, a box or a vertex not
// finite, fewer than three vertices); kNoMemory.
int region_grid(Point lo, Point hi, int nx, int ny, const Polygon &v, std::vector<double> *gx,
                std::vector<double> *gy, std::vector<unsigned char> *inside);

}  // namespace sorvin::geometry

// ---- Regression spline and polynomial bases -------------------------------------

namespace sorvin::geometry {

// The highest B-spline order (degree + 1) spline_rows evaluates.
constexpr int kMaxSplineOrder = 16;

// The number of columns spline_rows writes for K interior knots: K +
// degree B-splines (one more with the intercept), or K + 1 natural
// splines (K + 2 with the intercept).
long spline_columns(long K, int degree, bool intercept, bool natural);

// Spline basis rows at n points x, from the knots a fit stores: with the
// knot sequence of order ord = degree + 1 (ord copies of lo, the K
// interior knots ascending, ord copies of hi), the B-splines by de Boor's
// recursion, the first left out without the intercept.  natural (degree
// 3): the cubic B-splines whose second derivative is 0 at lo and hi, in
// the basis of the constraint's null space that a Householder QR of it
// (LINPACK's reflections) gives, linear beyond [lo, hi] (the value and
// slope at the nearer boundary).  A B-spline basis is not defined beyond
// [lo, hi]: a row there, and the row of a non-finite x, is NaN.  x = hi
// takes the last interval's polynomial (continuous from the left).  out
// receives n x spline_columns(), column-major.  kOk; kBadArgument (K < 0,
// a degree of 0 or above kMaxSplineOrder - 1, natural of another degree,
// knots not finite, ascending and within lo < hi); kNoMemory.
int spline_rows(const double *knots, long K, double lo, double hi, int degree, bool intercept,
                bool natural, const double *x, long n, double *out);

// Orthogonal polynomial rows at n points x from their recurrence
// coefficients: P_0 = 1, P_1 = x - alpha[0], P_{j+1} = (x - alpha[j]) P_j
// - (norm2[j + 1] / norm2[j]) P_{j-1}, column j (0 ... degree - 1) being
// P_{j+1} / sqrt(norm2[j + 2]) (alpha of length degree, norm2 of length
// degree + 2 holding 1 and then |P_0|^2 ... |P_degree|^2 over the data).
// out receives n x degree, column-major.  kOk; kBadArgument (degree < 1,
// alpha not finite, norm2 not finite and positive).
int poly_rows(const double *alpha, const double *norm2, int degree, const double *x, long n,
              double *out);

// ---- Comparisons along a curve ------------------------------------------------
// The numerics of a band of a slope in another covariate w (a marginal
// effect across a moderator) and of where a comparison's band excludes 0,
// for every host alike.

// The points and steps for the slope in w about w0: H, a quarter of the
// range of w's values (less, to stay inside it, from a w0 strictly
// inside), for exact central quotients; h = min(6e-6 of the range, H / 4)
// for central differences (the derivative rows' step).  Without values
// (or with a single one) the range is max(1, |w0|).  at[k] = w0 + step_k
// and at[4 + k] = w0 - step_k for the steps H, H / 2, H / 4, h; den[k] the
// rounded distance at[k] - at[4 + k] the quotients divide by.  Non-finite
// values are ignored.  kOk; kBadArgument (w0 not finite, out null, n < 0).
struct SlopeSteps {
  double H = 0, h = 0;
  double at[8] = {};
  double den[4] = {};
};
int slope_steps(double w0, const double *values, long n, SlopeSteps *out);

// The slope in w of `count` entries (rows, estimates: anything smooth in
// w), from the entries at the points of slope_steps: up[k * count + j] at
// at[k], down[k * count + j] at at[4 + k].  Each entry's central quotient
// at H where the quotients at H, H / 2 and H / 4 agree to rounding
// (|Q_H - Q_H/2| <= t, |Q_H/2 - Q_H/4| <= 2 t, t = 1e-9 (|Q_H| +
// max(|up_H|, |down_H|) / H)): exact where the entry is at most quadratic
// in w, as where the design is linear in it; otherwise the central
// difference at h.  An entry NaN at any step gives NaN.  kOk; kBadArgument (null
// arrays, count < 0, steps not positive).
int slope_entries(const double *up, const double *down, long count, const SlopeSteps &steps,
                  double *out);

// A range along the curve where a band excludes 0: above it (sign 1,
// lower > 0 throughout) or below it (sign -1, upper < 0).
struct ZeroRange {
  double from = 0, to = 0;
  int sign = 0;
};

// The ranges of the grid x (n points, increasing) where lower > 0 or upper
// < 0, ordered by their start (above before below at a tie).  A range's
// ends are the grid's ends where it reaches them, else where the bound
// crosses 0 between the grid points, linearly interpolated.  NaN bounds
// exclude nothing.  kOk (out emptied first); kBadArgument (null arrays or
// out, n < 1); kNoMemory.
int zero_ranges(const double *x, const double *lower, const double *upper, long n,
                std::vector<ZeroRange> *out);

// The comparisons of several first curves against several second ones,
// each curve named by a key (equal keys: the same covariate values): every
// (first, second) in order, first outer, leaving out a curve against
// itself (equal keys) and a pair of keys already met the other way round.
// Indices into the two key arrays.  kOk (out emptied first; empty where
// every pair is left out); kBadArgument (a null array or out, a count
// below 0); kNoMemory.
struct ComparisonPair {
  long first = 0, second = 0;
};
int comparison_pairs(const long *first, long nfirst, const long *second, long nsecond,
                     std::vector<ComparisonPair> *out);

// The range along the curve where both curves of a comparison have data:
// first[i] and second[i] nonzero mark the data's rows (x[i], n of them) at
// the first curve's and the second curve's values of the compared groups.
// first and second are the ranges of x over those rows ([inf, -inf] where
// none), common their intersection (empty where common[0] >= common[1]);
// range is the band's: lower and upper where given (not NaN), else
// common's ends.  verdict: kWithin (the range lies in common), kBeyond (a
// given end leaves it: the difference extrapolates there), kNoneGiven (no
// common data, both ends given: it extrapolates everywhere), kNoneRefused
// (no common data and an end to default: no band).  Non-finite x are
// ignored.  kOk; kBadArgument (null arrays or out, n < 0).
enum class GroupVerdict : int { kWithin = 0, kBeyond = 1, kNoneGiven = 2, kNoneRefused = 3 };
struct GroupRange {
  double first[2] = {0, 0}, second[2] = {0, 0}, common[2] = {0, 0}, range[2] = {0, 0};
  GroupVerdict verdict = GroupVerdict::kWithin;
};
int group_range(const double *x, const unsigned char *first, const unsigned char *second, long n,
                double lower, double upper, GroupRange *out);

}  // namespace sorvin::geometry

// ---- Kaplan-Meier bands -----------------------------------------------------------

namespace sorvin::geometry {

// The two classical bands of a Kaplan-Meier curve S over a window [t_L,
// t_U], with s^2 the Greenwood sum (the variance of log S), n the sample
// size and K = n s^2 / (1 + n s^2) (a_L, a_U its values at the ends):
// Hall-Wellner, whose critical value is a quantile of sup |B(x)| over x in
// [a_L, a_U] for a Brownian bridge B, and equal precision (Nair), a
// quantile of sup |B(x)| / sqrt(x (1 - x)), the sup of a stationary
// Ornstein-Uhlenbeck process over an interval of length (1/2) log[a_U (1 -
// a_L) / (a_L (1 - a_U))].  survival.cpp derives both distributions.
enum class SurvivalMethod : int { kHallWellner = 0, kEqualPrecision = 1 };
// The scale the band is symmetric on: S itself, log(-log S) or
// arcsin(sqrt(S)) (both inside [0, 1]).
enum class SurvivalScale : int { kLinear = 0, kLogLog = 1, kArcsine = 2 };

// P(sup over [a_lo, a_hi] < c) of the method's process, to an absolute
// 1e-12 (*error: the estimate of the quadrature or of the expansion's
// convergence).  Hall-Wellner: 0 <= a_lo <= a_hi <= 1 (a_lo = 0, a_hi = 1
// is Kolmogorov's distribution); equal precision: 0 < a_lo <= a_hi < 1.
// c <= 0 gives 0, c = inf 1.  kOk; kBadArgument (a bad window, NaN c, p
// null; *p NaN); kNotSettled where c is below about 3e-5 (Hall-Wellner)
// or the interval too short for 320 basis functions (equal precision,
// about length 0.01 at c = 3; *p the last value when one was computed).
int survival_sup_probability(SurvivalMethod method, double a_lo, double a_hi, double c, double *p,
                             double *error = nullptr);

struct SurvivalCritical {
  double c = 0;            // the quantile at the level, to 1e-11
  double pointwise = 0;    // its floor: z, or for Hall-Wellner z sqrt(x (1 - x)) at the
                           // window's point nearest 1/2 (on the same scale as c)
  double probability = 0;  // P(sup < c), the level to about 1e-11
};

// The method's quantile at `level` in (0, 1) over [a_lo, a_hi]: the root
// of survival_sup_probability = level, never below the pointwise value
// (which it is for a window of one point).  Statuses as
// survival_sup_probability, kBadArgument for a level outside (0, 1).
int survival_critical(SurvivalMethod method, double a_lo, double a_hi, double level,
                      SurvivalCritical *out);

struct SurvivalOptions {
  SurvivalMethod method = SurvivalMethod::kHallWellner;
  SurvivalScale scale = SurvivalScale::kLogLog;
  double level = 0.95;
  // The window [from, to] in time; NaN for the defaults: Hall-Wellner the
  // first event time and the last time with at least
  // kSurvivalLastRiskHallWellner at risk; equal precision the
  // later of the kSurvivalFirstEvents-th event time and where K reaches
  // kSurvivalFirstK, and the last time with at least
  // kSurvivalLastRisk at risk (both: and more at risk than events).
  double from = std::numeric_limits<double>::quiet_NaN();
  double to = std::numeric_limits<double>::quiet_NaN();
  // The band is one of `strata` independent bands held jointly: each at
  // level^(1 / strata), so that all hold together with probability level.
  int strata = 1;
};

// The default windows' ends, in events seen and numbers at risk
// (survival.cpp, docs/survival.md: its coverage table): equal precision
// from the later of the 10th event and K = 0.1 to 20 at risk,
// Hall-Wellner to 10 at risk.
constexpr int kSurvivalFirstEvents = 10;
constexpr double kSurvivalFirstK = 0.1;
constexpr double kSurvivalFirstOdds = kSurvivalFirstK / (1 - kSurvivalFirstK);
constexpr int kSurvivalLastRisk = 20;
constexpr int kSurvivalLastRiskHallWellner = 10;

// Why a band was refused (with kBadArgument).
enum class SurvivalRefusal : int {
  kNone = 0,
  kBadTable = 1,      // times not increasing, counts not finite, events above risk, n < 1
  kBadOptions = 2,    // level outside (0, 1), strata < 1, a bad method or scale
  kBadWindow = 3,     // from > to, or not finite
  kNoEvents = 4,      // no event time in the window
  kWindowAtZero = 5,  // equal precision with the window starting before the first event (K = 0)
  kWindowAtOne = 6,   // the window reaches a time where all at risk fail (S = 0, K = 1)
  kTooShort = 7,      // with kNotSettled: the window too short for the distribution to settle
  kFewEvents = 8,     // the default window empty (too few events or at risk)
};

// Why a band that was computed may cover less than its level (kOk): an
// equal-precision window starting before the kSurvivalFirstEvents-th
// event or before K reaches kSurvivalFirstK, or a window ending where fewer are at risk than at its default's
// end.
enum class SurvivalCaution : int { kNone = 0, kEarlyStart = 1, kFewAtRisk = 2 };

// The caution in words ("" for kNone).
const char *survival_caution_message(SurvivalCaution caution);

// Why, in words a host shows as they are ("" for kNone).
const char *survival_refusal_message(SurvivalRefusal refusal);

struct SurvivalBand {
  // The rows of the table the band is reported at: the event times inside
  // the window (and the last one before it where from is not itself an
  // event time), 0-based; the band at a row holds until the next one.
  std::vector<int> rows;
  std::vector<double> surv, se;        // S and its Greenwood se, S s
  std::vector<double> lower, upper;    // the simultaneous band
  std::vector<double> plower, pupper;  // the pointwise band at `level`
  double c = 0;                        // the critical value (on the method's scale)
  double pointwise = 0;                // the pointwise value z at `level`
  double level = 0;           // the level the critical value is taken at (level^(1/strata))
  double a_lo = 0, a_hi = 0;  // K at the window's ends
  double from = 0, to = 0;    // the window
  SurvivalCritical critical;
  SurvivalRefusal refusal = SurvivalRefusal::kNone;
  SurvivalCaution caution = SurvivalCaution::kNone;
};

// The band of a Kaplan-Meier curve from its table: m rows of time
// (increasing), number at risk and number of events at that time (events
// 0 at a censoring-only time), and the sample size n.  S = prod (1 - d_i
// / r_i), s^2 = sum d_i / (r_i (r_i - d_i)), K = n s^2 / (1 + n s^2) over
// the rows at or before t.  With w the half-width on the method's scale,
//   Hall-Wellner  w = c (1 + n s^2) / sqrt(n),   equal precision  w = c s,
// pointwise w = z s; the band is S (1 -+ w) clipped to [0, 1] (linear),
// S^exp(+-w / log S) (log-log), or sin^2(arcsin(sqrt S) -+ (w / 2)
// sqrt(S / (1 - S))) with the angle kept in [0, pi / 2] (arcsine: the se
// of arcsin(sqrt S) is (s / 2) sqrt(S / (1 - S)) by the delta method).
// kOk; kBadArgument with the refusal; statuses of survival_critical
// (kNotSettled with kTooShort); kNoMemory.
int survival_band(const double *time, const double *risk, const double *events, int m, double n,
                  const SurvivalOptions &options, SurvivalBand *out);

}  // namespace sorvin::geometry

// ---- Thin-plate regression spline rows ------------------------------------------

namespace sorvin::geometry {

// A thin-plate regression spline of order m in d covariates: K knots, M
// null-space polynomials and q columns, each column
//   b_c(x) = sum_j W[j, c] eta |x - shift - knot_j|^(2m - d) (log r, d even)
//            + sum_t W[K + t, c] prod_k (x_k - shift_k)^powers[t, k].
struct ThinPlate {
  int d = 0;                        // covariates
  int order = 0;                    // m, with 2m > d
  long K = 0;                       // knots
  const double *knots = nullptr;    // K x d, column-major (the shift already taken off)
  const double *shift = nullptr;    // d: taken off each point's coordinates
  long M = 0;                       // null-space polynomials
  const int *powers = nullptr;      // M x d, column-major: each polynomial's exponents
  long q = 0;                       // columns
  const double *weights = nullptr;  // (K + M) x q, column-major
  double eta = 0;                   // the radial part's constant (thinplate_constant)
  int threads = 0;                  // at most kMaxLocalThreads; 0: min(hardware, 4)
};

// The constant of the thin-plate Green's function eta(r) = constant
// r^(2m - d) (times log r for even d): (-1)^(m + 1 + d/2) / (2^(2m - 1)
// pi^(d/2) (m - 1)! (m - d/2)!) for even d, Gamma(d/2 - m) / (2^(2m)
// pi^(d/2) (m - 1)!) for odd d.  NaN unless d >= 1, m >= 1 and 2m > d.
double thinplate_constant(int m, int d);

// The rows of a thin-plate spline at n points x (n x d, column-major) into
// out (n x q, column-major): for each point the radial values over the
// knots, blocked 8 points by 256 knots, each knot's weights added in order
// (the same bits whatever the threads), then the polynomials; a point
// with a non-finite coordinate gives a row of NaN.  Points are shared
// among tp.threads threads in contiguous runs.  kOk; kBadArgument (d < 1,
// m < 1, 2m <= d, negative sizes or powers, non-finite knots or eta, a
// missing array); kNoMemory.
int thinplate_rows(const ThinPlate &tp, const double *x, long n, double *out);

}  // namespace sorvin::geometry

// ---- Piecewise polynomial tables in a local Chebyshev basis -------------------

namespace sorvin::geometry {

// The most points (terms) a piece of a Chebyshev table has: degree 15.
constexpr int kMaxChebyshevTerms = 16;

// The points at which a table of polynomial pieces of degree terms - 1
// between nb strictly ascending breaks takes its values: on piece i
// (breaks[i] ... breaks[i + 1], nb - 1 pieces) the terms Chebyshev points
// of the first kind mapped from [-1, 1], ascending, into x[i terms + k]
// ((nb - 1) terms in all).  kOk; kBadArgument (fewer than 2 breaks, not
// finite or not strictly ascending, terms outside 1 ... kMaxChebyshevTerms).
int chebyshev_points(const double *breaks, long nb, int terms, double *x);

// The Chebyshev coefficients of each piece of q columns from their values
// at chebyshev_points (values: (nb - 1) terms x q, column-major): on piece
// i, column c, coef[j + terms (i + (nb - 1) c)] is the coefficient of T_j
// in t = ((x - a) - (b - x)) / (b - a) on the piece [a, b], the solution
// of the interpolation at the points as rounded (an LU solve of T_j(t_k),
// near the orthogonal matrix of the ideal points: well conditioned
// whatever the pieces' lengths); exact to rounding for a column that is a
// polynomial of degree below terms on the piece.  kOk; kBadArgument
// (breaks and terms as chebyshev_points, q < 1, null arrays).
int chebyshev_pieces(const double *breaks, long nb, int terms, const double *values, long q,
                     double *coef);

// The rows of a chebyshev_pieces table at n points x into out (n x q,
// column-major): the piece holding x (a binary search; a break belongs to
// the piece on its right, the last break to the last piece), x mapped to
// t in [-1, 1] on it and sum_j coef_j T_j(t) by Clenshaw's recurrence.  A
// point outside [breaks[0], breaks[nb - 1]] or not finite gives a row of
// NaN (the caller's own rule applies there).  kOk; kBadArgument (sizes as
// chebyshev_pieces, n < 0, null arrays).
int chebyshev_rows(const double *breaks, long nb, int terms, const double *coef, long q,
                   const double *x, long n, double *out);

}  // namespace sorvin::geometry

// ---- Tensor-product spline rows -------------------------------------------------

namespace sorvin::geometry {

// One covariate's basis, piecewise polynomial: K ascending breaks cut the
// line into K + 1 intervals (interval i holds the x with i breaks at or
// below it, the outer two unbounded); on interval i column c is
//   sum_p coef[i + (K + 1) (c + q p)] t^p,  t = (x - origin[i]) / width[i],
// p = 0 ... degree (a local variable keeps the powers well scaled).
struct PiecewiseBasis {
  long K = 0;                      // breaks
  const double *breaks = nullptr;  // K, finite and ascending
  const double *origin = nullptr;  // K + 1
  const double *width = nullptr;   // K + 1, positive
  long q = 0;                      // columns
  int degree = 0;
  const double *coef = nullptr;    // (K + 1) x q x (degree + 1)
  // Or, where chebyshev is set, a chebyshev_pieces table of its q columns
  // between the K >= 2 breaks (terms points a piece; chebyshev: terms x
  // (K - 1) x q): origin, width, degree and coef are then not used, and
  // a point outside [breaks[0], breaks[K - 1]] gives a row of NaN.
  int terms = 0;
  const double *chebyshev = nullptr;
};

// The rows of a piecewise basis at n points x into out (column c of point
// i at out[i + ld c]); a non-finite x gives a row of NaN.  kOk;
// kBadArgument (K < 0, q < 1, degree < 0, breaks not finite and
// ascending, an origin or width not finite, a width not positive, ld < n).
int piecewise_basis_rows(const PiecewiseBasis &m, const double *x, long n, long ld, double *out);

// A tensor-product smooth of m margins: the row-wise Kronecker product of
// the margins' rows, the last margin's index fastest (column
// sum_k j_k prod_{l > k} q_l, mgcv's order), r = prod q_k raw columns;
// then, with h Householder vectors w_1 ... w_h (r x h, column-major), the
// row times (I - w_1 w_1') ... (I - w_h w_h') less its first h columns
// (an identifiability constraint's null space, as mgcv absorbs it: O(r h)
// a row); then times map ((r - h) x cols, column-major; nullptr for none,
// cols = r - h), less offset (cols; nullptr for none).
struct TensorRows {
  int m = 0;
  const PiecewiseBasis *margins = nullptr;
  long h = 0;
  const double *householder = nullptr;
  long cols = 0;
  const double *map = nullptr;
  const double *offset = nullptr;
};

// The rows at n points x (n x m, column-major: margin k's covariate in
// column k) into out (n x cols, column-major), in blocks of points; each
// output entry is the same sums in the same order whatever the block (the
// same bits for a point).  kOk; kBadArgument (m < 1, cols < 1, a margin
// piecewise_basis_rows refuses, more than 2^20 raw columns, h < 0 or
// h >= r, h > 0 without vectors, no map with cols != r - h); kNoMemory.
int tensor_rows(const TensorRows &t, const double *x, long n, double *out);

}  // namespace sorvin::geometry

#endif  // SORVIN_GEOMETRY_H
