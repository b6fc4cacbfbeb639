// Construction, unary operations and the four arithmetic operations in their
// three operand mixes. Leaf computations: no call, no report, no state.
#include "runtime/ac_functions.h"
#include "runtime/ac_limits.h"

#include <math.h>

extern "C" {

ac_complex real2complex(double r) {
    return {r, +0.0};
}

ac_complex ac_plus(ac_complex z) {
    return z;
}

ac_complex ac_minus(ac_complex z) {
    return {-z.re, -z.im};
}

ac_complex ac_abs(ac_complex z) {
    return {fabs(z.re), +0.0};
}

ac_complex real_ac_add(double r, ac_complex z) {
    return {z.re + r, z.im};
}

ac_complex ac_real_add(ac_complex z, double r) {
    return {z.re + r, z.im};
}

ac_complex ac_add(ac_complex a, ac_complex b) {
    return {a.re + b.re, a.im + b.im};
}

ac_complex real_ac_sub(double r, ac_complex z) {
    return {r - z.re, -z.im};
}

ac_complex ac_real_sub(ac_complex z, double r) {
    return {z.re - r, z.im};
}

ac_complex ac_sub(ac_complex a, ac_complex b) {
    return {a.re - b.re, a.im - b.im};
}

ac_complex real_ac_mul(double r, ac_complex z) {
    return {z.re * r, z.im * r};
}

ac_complex ac_real_mul(ac_complex z, double r) {
    return {z.re * r, z.im * r};
}

ac_complex ac_mul(ac_complex a, ac_complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

ac_complex ac_real_div(ac_complex z, double r) {
    return {z.re / r, z.im / r};
}

ac_complex real_ac_div(double r, ac_complex z) {
    const double den = z.re * z.re + z.im * z.im;
    return {(z.re * r) / den, ((-r) * z.im) / den};
}

ac_complex ac_div(ac_complex a, ac_complex b) {
    const double x = a.re, y = a.im, c = b.re, d = b.im;
    if (fabs(c) > ac_square_limit) {
        // Huge real part of the divisor: scale by d / c.
        const double q = d / c;
        const double den = d * q + c;
        return {(y * q + x) / den, (y - x * q) / den};
    }
    if (fabs(d) > ac_square_limit) {
        // Huge imaginary part: scale by c / d.
        const double q = c / d;
        const double den = c * q + d;
        return {(x * q + y) / den, (y * q - x) / den};
    }
    // Plain quotient; a divisor whose squared modulus underflows divides by zero.
    const double den = c * c + d * d;
    return {(x * c + y * d) / den, (y * c - x * d) / den};
}

} // extern "C"
