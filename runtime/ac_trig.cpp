// Circular and hyperbolic functions, their inverses and the arc tangent of
// two operands. Each is a fixed formula over the runtime's own operations;
// the operand order of every step decides branches and signs of zero.
#include "runtime/ac_functions.h"

#include <math.h>

// Bound of the hyperbolic arguments in the circular and hyperbolic functions:
// beyond it sinh and cosh hold at about 2.6e21, so products with them stay
// finite.
static const double hyperbolic_clamp = 50.0;
// Beyond this e^(-2y) is below 1.9e-35, far under half an ulp of 1 (1.1e-16):
// tan keeps only its dominant terms and th is 1.
static const double hyperbolic_saturation = 40.0;

// Hyperbolic sine with its argument clamped to [-hyperbolic_clamp, hyperbolic_clamp].
static double sinh_limit(double v) {
    if (v > hyperbolic_clamp) {
        return sinh(hyperbolic_clamp);
    }
    if (v < -hyperbolic_clamp) {
        return sinh(-hyperbolic_clamp);
    }
    // Inside the bounds, or NaN.
    return sinh(v);
}

// Hyperbolic cosine with its argument clamped to [-hyperbolic_clamp, hyperbolic_clamp].
static double cosh_limit(double v) {
    if (v > hyperbolic_clamp) {
        return cosh(hyperbolic_clamp);
    }
    if (v < -hyperbolic_clamp) {
        return cosh(-hyperbolic_clamp);
    }
    // Inside the bounds, or NaN.
    return cosh(v);
}

static const ac_complex i_unit = {0.0, 1.0};
static const ac_complex minus_i_unit = {0.0, -1.0};

extern "C" {

// ---- Direct functions ---------------------------------------------------------

ac_complex ac_sin(ac_complex z) {
    const double x = z.re, y = z.im;
    return {sin(x) * cosh_limit(y), cos(x) * sinh_limit(y)};
}

ac_complex ac_cos(ac_complex z) {
    const double x = z.re, y = z.im;
    // The sign change goes on sin(x) before the product.
    return {cos(x) * cosh_limit(y), (-sin(x)) * sinh_limit(y)};
}

ac_complex ac_tan(ac_complex z) {
    const double x = z.re, y = z.im;
    if (y > hyperbolic_saturation) {
        // Quotient of the dominant terms of sine and cosine: (0, 1) for finite x.
        const ac_complex num = {sin(x), cos(x)};
        const ac_complex den = {cos(x), -sin(x)};
        return ac_div(num, den);
    }
    // y at most hyperbolic_saturation, or NaN.
    return ac_div(ac_sin(z), ac_cos(z));
}

ac_complex ac_sh(ac_complex z) {
    const double x = z.re, y = z.im;
    return {sinh_limit(x) * cos(y), cosh_limit(x) * sin(y)};
}

ac_complex ac_ch(ac_complex z) {
    const double x = z.re, y = z.im;
    // Either zero real part; a NaN x fails this test.
    if (x == 0.0) {
        return {cos(y), +0.0};
    }
    // Real operand.
    if (y == 0.0) {
        const double e = exp(x);
        return {(1.0 / e + e) * 0.5, +0.0};
    }
    const double e = exp(x);
    const double r = 1.0 / e;
    return {(cos(y) * 0.5) * (e + r), (sin(y) * 0.5) * (e - r)};
}

ac_complex ac_th(ac_complex z) {
    // Limit value, whatever the imaginary part.
    if (z.re > hyperbolic_saturation) {
        return {1.0, 0.0};
    }
    const ac_complex w = ac_real_mul(z, 2.0);
    const ac_complex e = ac_exp(w);
    return ac_div(ac_real_sub(e, 1.0), ac_real_add(e, 1.0));
}

// ---- Inverse hyperbolic functions --------------------------------------------

ac_complex ac_ash(ac_complex z) {
    const ac_complex s = ac_real_add(ac_mul(z, z), 1.0);
    return ac_log_n(ac_add(z, ac_sqrt(s)));
}

ac_complex ac_ach(ac_complex z) {
    const ac_complex s = ac_real_sub(ac_mul(z, z), 1.0);
    return ac_log_n(ac_add(z, ac_sqrt(s)));
}

ac_complex ac_ath(ac_complex z) {
    const ac_complex p = {1.0 + z.re, z.im};
    const ac_complex q = {1.0 - z.re, -z.im};
    const ac_complex l = ac_log_n(ac_div(p, q));
    return {0.5 * l.re, 0.5 * l.im};
}

// ---- Inverse circular functions: -i times an inverse hyperbolic one ---------

ac_complex ac_asin(ac_complex z) {
    return ac_mul(minus_i_unit, ac_ash(ac_mul(i_unit, z)));
}

ac_complex ac_acos(ac_complex z) {
    // No multiplication by i before the inner function.
    return ac_mul(minus_i_unit, ac_ach(z));
}

ac_complex ac_atan(ac_complex z) {
    return ac_mul(minus_i_unit, ac_ath(ac_mul(i_unit, z)));
}

// ---- Arc tangent of the second operand over the first ------------------------

ac_complex real_ac_atan2(double r, ac_complex z) {
    return ac_atan(ac_real_div(z, r));
}

ac_complex ac_real_atan2(ac_complex z, double r) {
    return ac_atan(real_ac_div(r, z));
}

ac_complex ac_atan2(ac_complex a, ac_complex b) {
    return ac_atan(ac_div(b, a));
}

} // extern "C"
