// Modulus, principal roots, the linearised exponential and the logarithms.
// Roots and logarithms work in polar form: the modulus from ac_module, the
// argument atan2(im, re), which follows the sign of a zero imaginary part.
#include "runtime/ac_functions.h"
#include "runtime/ac_limits.h"
#include "runtime/host_report.h"

#include <math.h>

static const char *const log_nul_message = "Nul parameter in function LOG()";

// Above this the exponential continues as a straight line, which overflows
// only near x = 7.6e290 instead of at x = 709.8.
static const double exp_linear_from = 40.0;
// Value and slope of that line: exp(40) as a 15-digit decimal, but not the
// double nearest exp(40) (2.3538526683702e17): it lies 563 units in the last
// place below, so the line starts just under exp(40). Results above 40
// depend on it bit for bit.
static const double exp_linear_base = 2.35385266837002e17;

// A complex value is zero when both parts compare equal to 0.0; a NaN does not.
static bool is_zero(ac_complex z) {
    return z.re == 0.0 && z.im == 0.0;
}

// Overflow-guarded modulus. Both tests are strict and fail for a NaN part;
// small parts are not scaled.
static double ac_module(double re, double im) {
    if (fabs(re) > ac_square_limit) {
        const double t = im / re;
        return fabs(re) * sqrt(1 + t * t);
    }
    if (fabs(im) > ac_square_limit) {
        const double t = re / im;
        return fabs(im) * sqrt(1 + t * t);
    }
    return sqrt(re * re + im * im);
}

extern "C" {

ac_complex ac_sqrt(ac_complex z) {
    // Zero of any sign: +0 in both parts, nothing else computed.
    if (is_zero(z)) {
        return {+0.0, +0.0};
    }
    const double m = sqrt(ac_module(z.re, z.im));
    const double a = atan2(z.im, z.re) / 2.0;
    return {cos(a) * m, sin(a) * m};
}

ac_complex ac_cbrt(ac_complex z) {
    // Zero of any sign: +0 in both parts, the host is not asked.
    if (is_zero(z)) {
        return {+0.0, +0.0};
    }
    const double m = cbrt(ac_module(z.re, z.im)); // the host's real cube root
    const double a = atan2(z.im, z.re) / 3.0;
    return {cos(a) * m, sin(a) * m};
}

double math_real_exp(double x) {
    if (x > exp_linear_from) {
        return (x - exp_linear_from) * exp_linear_base + exp_linear_base;
    }
    return exp(x);
}

ac_complex ac_exp(ac_complex z) {
    const double m = math_real_exp(z.re);
    return {cos(z.im) * m, sin(z.im) * m};
}

ac_complex ac_log_n(ac_complex z) {
    if (is_zero(z)) {
        ac_gcc_error_message(0, log_nul_message);
    }
    return {log(ac_module(z.re, z.im)), atan2(z.im, z.re)};
}

ac_complex ac_log_base(ac_complex z, double base) {
    // One report at most, also when both the number and the base are zero.
    if (is_zero(z) || base == 0.0) {
        ac_gcc_error_message(0, log_nul_message);
    }
    const double k = 1.0 / log(base);
    return {log(ac_module(z.re, z.im)) * k, atan2(z.im, z.re) * k};
}

} // extern "C"
