// Relational operators, sign, rounding, minimum and maximum in their three
// operand mixes. Orderings read real parts only; equality reads both parts,
// a real operand counting as imaginary 0.0. Complex results carry im = +0.0.
#include "runtime/ac_functions.h"

#include <math.h>

extern "C" {

// ---- Equality and inequality ------------------------------------------------

int real_ac_eq(double p, ac_complex q) {
    return p == q.re && 0.0 == q.im;
}

int ac_real_eq(ac_complex p, double q) {
    return p.re == q && p.im == 0.0;
}

int ac_eq(ac_complex p, ac_complex q) {
    return p.re == q.re && p.im == q.im;
}

int real_ac_neq(double p, ac_complex q) {
    return !real_ac_eq(p, q);
}

int ac_real_neq(ac_complex p, double q) {
    return !ac_real_eq(p, q);
}

int ac_neq(ac_complex p, ac_complex q) {
    return !ac_eq(p, q);
}

// ---- Orderings of the real parts --------------------------------------------

int real_ac_lt(double p, ac_complex q) {
    return p < q.re;
}

int ac_real_lt(ac_complex p, double q) {
    return p.re < q;
}

int ac_lt(ac_complex p, ac_complex q) {
    return p.re < q.re;
}

int real_ac_le(double p, ac_complex q) {
    return p <= q.re;
}

int ac_real_le(ac_complex p, double q) {
    return p.re <= q;
}

int ac_le(ac_complex p, ac_complex q) {
    return p.re <= q.re;
}

int real_ac_gt(double p, ac_complex q) {
    return p > q.re;
}

int ac_real_gt(ac_complex p, double q) {
    return p.re > q;
}

int ac_gt(ac_complex p, ac_complex q) {
    return p.re > q.re;
}

int real_ac_ge(double p, ac_complex q) {
    return p >= q.re;
}

int ac_real_ge(ac_complex p, double q) {
    return p.re >= q;
}

int ac_ge(ac_complex p, ac_complex q) {
    return p.re >= q.re;
}

// ---- Sign and rounding -------------------------------------------------------

ac_complex ac_sign(ac_complex z) {
    const double x = z.re;
    if (x > 0.0) {
        return {1.0, +0.0};
    }
    // Either zero gives +0.0.
    if (x == 0.0) {
        return {+0.0, +0.0};
    }
    // Negative or NaN.
    return {-1.0, +0.0};
}

ac_complex ac_ceil(ac_complex z) {
    return {ceil(z.re), +0.0};
}

ac_complex ac_floor(ac_complex z) {
    return {floor(z.re), +0.0};
}

ac_complex ac_round(ac_complex z) {
    const double x = z.re;
    if (x > 0.0) {
        const double up = x + 0.5;
        return {floor(up), +0.0};
    }
    // Zero of either sign, negative or NaN: halves go away from zero.
    const double down = x - 0.5;
    return {ceil(down), +0.0};
}

ac_complex ac_trunc(ac_complex z) {
    const double x = z.re;
    // Either zero gives +0.0.
    if (x == 0.0) {
        return {+0.0, +0.0};
    }
    if (x > 0.0) {
        return {floor(x), +0.0};
    }
    // Negative or NaN.
    return {ceil(x), +0.0};
}

// ---- Minimum and maximum: a tie or a NaN selects the second operand -------

ac_complex real_ac_fmin(double p, ac_complex q) {
    return {p < q.re ? p : q.re, +0.0};
}

ac_complex ac_real_fmin(ac_complex p, double q) {
    return {p.re < q ? p.re : q, +0.0};
}

ac_complex ac_fmin(ac_complex p, ac_complex q) {
    return {p.re < q.re ? p.re : q.re, +0.0};
}

ac_complex real_ac_fmax(double p, ac_complex q) {
    return {p > q.re ? p : q.re, +0.0};
}

ac_complex ac_real_fmax(ac_complex p, double q) {
    return {p.re > q ? p.re : q, +0.0};
}

ac_complex ac_fmax(ac_complex p, ac_complex q) {
    return {p.re > q.re ? p.re : q.re, +0.0};
}

} // extern "C"
