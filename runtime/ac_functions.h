/* Complex-value runtime used by generated model code on its AC path.
 *
 * Every operation takes and returns its operands by value and never writes
 * through anything. The operand mix is part of the name: `real_ac_` takes a
 * real then a complex value, `ac_real_` a complex then a real value, `ac_`
 * complex values only. Operations that are real by nature read only `re` and
 * return `im` = +0.0.
 *
 * Domain errors are reported through the host's `ac_gcc_error_message(0, msg)`
 * and the operation then carries on with its general formula, except the
 * powers whose comments below give the value they return after the report.
 * Nothing is thrown, nothing is allocated, no state is kept.
 */
#ifndef KORVEL_RUNTIME_AC_FUNCTIONS_H
#define KORVEL_RUNTIME_AC_FUNCTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A complex value: any pair of doubles, infinities and NaNs included. */
typedef struct ac_complex {
    double re;
    double im;
} ac_complex;

/* ---- Construction and arithmetic ---------------------------------------- */

ac_complex real2complex(double r); /* (r, +0.0) */
ac_complex ac_plus(ac_complex z);  /* z, bit for bit */
ac_complex ac_minus(ac_complex z); /* (-re, -im), signs of zeros and NaNs flipped */
ac_complex ac_abs(ac_complex z);   /* (|re|, +0.0); not the modulus */

ac_complex real_ac_add(double r, ac_complex z);
ac_complex ac_real_add(ac_complex z, double r);
ac_complex ac_add(ac_complex a, ac_complex b);

ac_complex real_ac_sub(double r, ac_complex z);
ac_complex ac_real_sub(ac_complex z, double r);
ac_complex ac_sub(ac_complex a, ac_complex b);

/* The mixed forms scale by the real operand; no implied zero imaginary part. */
ac_complex real_ac_mul(double r, ac_complex z);
ac_complex ac_real_mul(ac_complex z, double r);
ac_complex ac_mul(ac_complex a, ac_complex b);

ac_complex ac_real_div(ac_complex z, double r);
/* Plain quotient r / z: no scaling, no test of the divisor. */
ac_complex real_ac_div(double r, ac_complex z);
/* a / b, scaled (Smith) when |b.re| or then |b.im| exceeds 1e150. */
ac_complex ac_div(ac_complex a, ac_complex b);

/* ---- Comparison, sign, rounding, minimum and maximum --------------------- */

/* Truth values are 1 or 0. Equality reads both parts (the real operand of a
 * mixed pair counts as imaginary 0.0); the orderings read real parts only. */
int real_ac_eq(double p, ac_complex q);
int ac_real_eq(ac_complex p, double q);
int ac_eq(ac_complex p, ac_complex q);
int real_ac_neq(double p, ac_complex q);
int ac_real_neq(ac_complex p, double q);
int ac_neq(ac_complex p, ac_complex q);
int real_ac_lt(double p, ac_complex q);
int ac_real_lt(ac_complex p, double q);
int ac_lt(ac_complex p, ac_complex q);
int real_ac_le(double p, ac_complex q);
int ac_real_le(ac_complex p, double q);
int ac_le(ac_complex p, ac_complex q);
int real_ac_gt(double p, ac_complex q);
int ac_real_gt(ac_complex p, double q);
int ac_gt(ac_complex p, ac_complex q);
int real_ac_ge(double p, ac_complex q);
int ac_real_ge(ac_complex p, double q);
int ac_ge(ac_complex p, ac_complex q);

ac_complex ac_sign(ac_complex z);
ac_complex ac_ceil(ac_complex z);
ac_complex ac_floor(ac_complex z);
ac_complex ac_round(ac_complex z);
ac_complex ac_trunc(ac_complex z);

/* One comparison of the real parts; a tie or a NaN selects the second operand. */
ac_complex real_ac_fmin(double p, ac_complex q);
ac_complex ac_real_fmin(ac_complex p, double q);
ac_complex ac_fmin(ac_complex p, ac_complex q);
ac_complex real_ac_fmax(double p, ac_complex q);
ac_complex ac_real_fmax(ac_complex p, double q);
ac_complex ac_fmax(ac_complex p, ac_complex q);

/* ---- Modulo and physical scaling ----------------------------------------- */

double real_mod(double x, double y);
ac_complex ac_mod(ac_complex a, ac_complex b);
int64_t phys_ac_mul(int64_t p, double f);
int64_t phys_ac_div(int64_t p, double d);

/* ---- Roots, exponential and logarithms ----------------------------------- */

/* Roots and logarithms are polar: a modulus scaled only when a part exceeds
 * 1e150, and the argument atan2(im, re), which follows a zero's sign. */

/* Principal roots; a zero of any sign gives (+0.0, +0.0). The cube root takes
 * the real root of the modulus from the host's `cbrt`. */
ac_complex ac_sqrt(ac_complex z);
ac_complex ac_cbrt(ac_complex z);
/* exp(x) up to 40; above it the line (x - 40) * 2.35385266837002e17 +
 * 2.35385266837002e17. */
double math_real_exp(double x);
/* math_real_exp(re) * (cos(im), sin(im)). */
ac_complex ac_exp(ac_complex z);
/* Reports "Nul parameter in function LOG()" for a zero operand, then returns
 * (log 0, atan2 of the zeros) all the same. */
ac_complex ac_log_n(ac_complex z);
/* log(z) * (1 / log(base)); one report for a zero operand, a zero base or
 * both. A base of 1, negative or NaN is not reported. */
ac_complex ac_log_base(ac_complex z, double base);

/* ---- Powers (base first, exponent second) -------------------------------- */

/* Real powers return pow(x, y), also after a report: zero base with y <= 0,
 * or a negative base with a non-integral (or NaN) exponent. */
double real_pow(double x, double y);
double int_real_pow(int64_t x, double y);
/* Polar form with an unscaled modulus. A zero base gives z itself for n > 0;
 * for n <= 0 it reports and returns (pow(0.0, n), +0.0): (1, +0.0) for n = 0,
 * (+inf, +0.0) for n < 0. */
ac_complex ac_int_pow(ac_complex z, int64_t n);
/* A real exponent (y.im zero) gives (int_real_pow / real_pow, +0.0) with
 * their reports. After their own reports (null operands, non-positive base)
 * the value is what a C99 cpow user expects:
 * zero base and zero exponent: (1, +0.0);
 * base x <= 0 with y.im non-zero: for x < 0 the principal value
 * exp(y * (log|x| + i pi)); for x = 0, (+0.0, +0.0) when y.re > 0, else NaN
 * in both parts. */
ac_complex int_ac_pow(int64_t x, ac_complex y);
ac_complex real_ac_pow(double x, ac_complex y);
/* ac_exp(real_ac_mul(y, ac_log_n(z))). A zero base gives (+0.0, +0.0) for
 * y > 0 or NaN; for y <= 0 it reports, then the logarithm reports too. */
ac_complex ac_real_pow(ac_complex z, double y);
/* ac_exp(ac_mul(w, ac_log_n(z))). Zero base: (+0.0, +0.0) for any non-zero
 * w; with w zero too it reports and returns (1, +0.0), as C99 cpow would.
 * A zero exponent otherwise gives (1, +0.0). */
ac_complex ac_pow(ac_complex z, ac_complex w);

/* Report-free companions: the same power, a zero result for a zero base
 * (jac_ac_int_pow: z itself). The real-base forms skip the real-exponent and
 * sign tests, so a negative base gives NaN parts. */
ac_complex jac_ac_int_pow(ac_complex z, int64_t n);
ac_complex jac_int_ac_pow(int64_t x, ac_complex y);
ac_complex jac_real_ac_pow(double x, ac_complex y);
ac_complex jac_ac_real_pow(ac_complex z, double y);
ac_complex jac_ac_pow(ac_complex z, ac_complex w);

/* ---- Trigonometric and hyperbolic functions ------------------------------ */

ac_complex ac_sin(ac_complex z);
ac_complex ac_cos(ac_complex z);
ac_complex ac_tan(ac_complex z);
ac_complex ac_asin(ac_complex z);
ac_complex ac_acos(ac_complex z);
ac_complex ac_atan(ac_complex z);
ac_complex ac_sh(ac_complex z);
ac_complex ac_ch(ac_complex z);
ac_complex ac_th(ac_complex z);
ac_complex ac_ash(ac_complex z);
ac_complex ac_ach(ac_complex z);
ac_complex ac_ath(ac_complex z);
/* Arc tangent of the second operand divided by the first. */
ac_complex real_ac_atan2(double r, ac_complex z);
ac_complex ac_real_atan2(ac_complex z, double r);
ac_complex ac_atan2(ac_complex a, ac_complex b);

#ifdef __cplusplus
}
#endif

#endif
