/*
 * sorvin: tube-formula tail probabilities and critical values for
 * simultaneous confidence bands, with the saddle-point densities and
 * distribution functions they rest on.
 *
 * Every function is pure and re-entrant: no state, no allocation, no
 * output.  Invalid input yields a fixed sentinel result, never an error:
 *   densities        invalid parameter -> 0.0 on both scales;
 *                    point outside the support -> the zero result
 *                    (0.0, or LOG_ZERO when give_log is nonzero);
 *   tube tails       m <= 0 or an unknown process code -> 0.0;
 *   critval          m < 0 or alpha outside (0, 1) -> 2.0,
 *                    unknown process code -> 0.0.
 * Plain C99; usable from C and C++.
 */
#ifndef SORVIN_H
#define SORVIN_H

#if defined(SORVIN_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define SORVIN_API __attribute__((visibility("default")))
#else
#define SORVIN_API
#endif

/* The logarithm of a zero result: finite, never -infinity. */
#define LOG_ZERO (-1e100)

/* Process codes of the tube tails. */
#define PROC_UNIFORM 400
#define PROC_GAUSSIAN 401
#define PROC_TPROCESS 402

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Saddle-point core ------------------------------------------------ */

/* Stirling error ln G(n+1) - (n+0.5) ln n + n - ln sqrt(2 pi), n >= 0.
 * stirlerr(0) = 0, stirlerr(+inf) = 0, NaN for n < 0 and for NaN. */
SORVIN_API double stirlerr(double n);

/* Deviance term x ln(x/np) + np - x for x > 0, np > 0.
 * bd0(0, np) = NaN, bd0(x, 0) = +inf. */
SORVIN_API double bd0(double x, double np);

/* Binomial probability of x in n trials, success p, failure q = 1 - p
 * passed separately; x need not be whole.  Log if give_log != 0. */
SORVIN_API double dbinom_raw(double x, double n, double p, double q, int give_log);

/* Poisson probability of the count x for the mean lambda. */
SORVIN_API double dpois_raw(double x, double lambda, int give_log);

/* ---- Densities -------------------------------------------------------- */

/* Gamma density rate^shape x^(shape-1) e^(-rate x) / G(shape).
 * 0.0 for shape <= 0 or rate < 0; zero result for x <= 0. */
SORVIN_API double dgamma(double x, double shape, double rate, int give_log);

/* Chi-square density with df degrees of freedom.
 * 0.0 for df <= 0; zero result for x <= 0. */
SORVIN_API double dchisq(double x, double df, int give_log);

/* Beta density with shapes a, b.
 * 0.0 for a <= 0 or b <= 0; zero result for x outside (0, 1). */
SORVIN_API double dbeta(double x, double a, double b, int give_log);

/* F density with m and n degrees of freedom.
 * 0.0 for m <= 0 or n <= 0; zero result for x <= 0. */
SORVIN_API double df(double x, double m, double n, int give_log);

/* ---- Distribution functions ------------------------------------------ */

/* Regularized lower incomplete gamma ratio P(a, x).
 * 0 for x <= 0; NaN where the iteration caps are reached. */
SORVIN_API double igamma(double x, double a);

/* Regularized incomplete beta ratio I_x(a, b).
 * 0 for x <= 0, 1 for x >= 1; NaN where the iteration cap is reached. */
SORVIN_API double ibeta(double x, double a, double b);

/* F distribution function P(F <= x) with df1, df2 degrees of freedom.
 * Clamps y = df1 x / (df2 + df1 x) to 0 and 1 outside (0, 1). */
SORVIN_API double pf(double x, double df1, double df2);

/* Normal distribution function with mean mu and standard deviation s.
 * Exactly 0.5 when x == mu. */
SORVIN_API double mut_pnorm(double x, double mu, double s);

/* ---- Tube-formula tails ---------------------------------------------- */

/* Surface area of the unit sphere in d-dimensional space; area(0) = 1.
 * NaN for d < 0. */
SORVIN_API double area(int d);

/* Tail probability and tail density of the maximum of a process.
 * kappa[i] (i < m) is the tube coefficient of dimension j = d + 1 - i;
 * zero coefficients are skipped.  s == 2 doubles the sum (two-sided).
 * nu: unused (Gaussian), denominator degrees of freedom (t process),
 * beta shape parameter (uniform process).  0.0 for m <= 0; NaN when a
 * coefficient would fall in a negative dimension (m > d + 2). */
SORVIN_API double tailp_gaussian(double c, const double *kappa, int m, int d, int s, double nu);
SORVIN_API double taild_gaussian(double c, const double *kappa, int m, int d, int s, double nu);
SORVIN_API double tailp_tprocess(double c, const double *kappa, int m, int d, int s, double nu);
SORVIN_API double taild_tprocess(double c, const double *kappa, int m, int d, int s, double nu);
SORVIN_API double tailp_uniform(double c, const double *kappa, int m, int d, int s, double nu);
SORVIN_API double taild_uniform(double c, const double *kappa, int m, int d, int s, double nu);

/* The tails above selected by process code; 0.0 for an unknown code. */
SORVIN_API double tailp(double c, const double *kappa, int m, int d, int s, double nu, int process);
SORVIN_API double taild(double c, const double *kappa, int m, int d, int s, double nu, int process);

/* ---- Critical values ------------------------------------------------- */

/* The threshold c at which the tail probability equals alpha, by a
 * bracketed Newton iteration (relative tolerance 1e-10, at most 20
 * evaluations).  2.0 for m < 0 or alpha outside (0, 1); 0.0 for an
 * unknown process code.  kappa is only read. */
SORVIN_API double critval(double alpha, const double *kappa, int m, int d, int s, double nu,
                          int process);

/* ---- Host entry points (every argument a pointer, as R's .C passes) -- */

/* out[i] = two-sided critical value for coverage levels[i], i < *n;
 * Gaussian process when *nu == 0, t process otherwise. */
SORVIN_API void scritval(const double *kappa, const int *d, const double *levels, const int *m,
                         const double *nu, double *out, const int *n);

/* out[i] = two-sided tail probability at threshold c[i], i < *n. */
SORVIN_API void stailp(const double *c, const double *kappa, const int *m, const int *d,
                       const double *nu, double *out, const int *n);

#ifdef __cplusplus
}
#endif

#endif /* SORVIN_H */
