// The power X**Y over real, integer and complex operands, and the
// report-free jac_ companions of the complex-result forms. Integer operands
// become doubles where they enter pow, log or a product.
#include "runtime/ac_functions.h"
#include "runtime/host_report.h"

#include <math.h>

static const char *const zero_base_message = "X = 0.0 and Y <= 0.0 in function X**Y";
static const char *const non_integral_message = "X < 0.0 and Y non integer in function X**Y";
static const char *const null_operands_message = "Nul parameters in function X**Y";
static const char *const non_positive_message = "X <= 0.0 in function X**Y";

static const double pi = 3.141592653589793;

// A complex value is zero when both parts compare equal to 0.0; a NaN does not.
static bool is_zero(ac_complex z) {
    return z.re == 0.0 && z.im == 0.0;
}

// Polar power of a complex base to an integer: the modulus is not scaled.
static ac_complex polar_int_pow(ac_complex z, int64_t n) {
    const double r = sqrt(z.re * z.re + z.im * z.im);
    const double p = pow(r, (double)n);
    const double t = (double)n * atan2(z.im, z.re);
    return {cos(t) * p, sin(t) * p};
}

// Polar power of a real base to a complex exponent; a negative base gives a
// NaN logarithm and so NaN parts.
static ac_complex real_base_pow(double x, ac_complex y) {
    const double l = log(x);
    const double p = pow(x, y.re);
    const double t = y.im * l;
    return {cos(t) * p, sin(t) * p};
}

// Value after a non-positive base report: the principal value, with
// log x = log|x| + i pi for a negative base; for a zero base, zero where the
// exponent's real part is positive and NaN otherwise.
static ac_complex non_positive_base_pow(double x, ac_complex y) {
    if (x == 0.0) {
        return y.re > 0.0 ? ac_complex{+0.0, +0.0} : ac_complex{NAN, NAN};
    }
    const double l = log(-x);
    const double p = pow(-x, y.re) * exp(-y.im * pi);
    const double t = y.im * l + y.re * pi;
    return {cos(t) * p, sin(t) * p};
}

// exp(y * log z) through the runtime's logarithm and exponential, real factor first.
static ac_complex log_exp_real_pow(ac_complex z, double y) {
    const ac_complex l = ac_log_n(z);
    const ac_complex m = real_ac_mul(y, l);
    return ac_exp(m);
}

// exp(w * log z), the exponent as first factor.
static ac_complex log_exp_pow(ac_complex z, ac_complex w) {
    const ac_complex l = ac_log_n(z);
    const ac_complex m = ac_mul(w, l);
    return ac_exp(m);
}

extern "C" {

double real_pow(double x, double y) {
    if (x == 0.0 && y <= 0.0) {
        ac_gcc_error_message(0, zero_base_message);
    } else if (x < 0.0) {
        double integral;
        const double fraction = modf(y, &integral);
        if (fraction != 0.0 || isnan(fraction)) {
            ac_gcc_error_message(0, non_integral_message);
        }
    }
    return pow(x, y);
}

double int_real_pow(int64_t x, double y) {
    if (x == 0 && y <= 0.0) {
        ac_gcc_error_message(0, zero_base_message);
    } else if (x < 0) {
        double integral;
        const double fraction = modf(y, &integral);
        if (fraction != 0.0 || isnan(fraction)) {
            ac_gcc_error_message(0, non_integral_message);
        }
    }
    return pow((double)x, y);
}

ac_complex ac_int_pow(ac_complex z, int64_t n) {
    if (is_zero(z)) {
        // A positive power of zero is the operand itself, signs of zeros kept.
        if (n > 0) {
            return z;
        }
        ac_gcc_error_message(0, zero_base_message);
        return {pow(0.0, (double)n), +0.0};
    }
    return polar_int_pow(z, n);
}

ac_complex int_ac_pow(int64_t x, ac_complex y) {
    if (x == 0 && is_zero(y)) {
        ac_gcc_error_message(0, null_operands_message);
        return {1.0, +0.0};
    }
    // Real exponent: the real power, with its reports.
    if (y.im == 0.0) {
        return {int_real_pow(x, y.re), +0.0};
    }
    if (x <= 0) {
        ac_gcc_error_message(0, non_positive_message);
        return non_positive_base_pow((double)x, y);
    }
    return real_base_pow((double)x, y);
}

ac_complex real_ac_pow(double x, ac_complex y) {
    if (x == 0.0 && is_zero(y)) {
        ac_gcc_error_message(0, null_operands_message);
        return {1.0, +0.0};
    }
    // Real exponent: the real power, with its reports.
    if (y.im == 0.0) {
        return {real_pow(x, y.re), +0.0};
    }
    // Ordered: a NaN base goes on to the general formula.
    if (x <= 0.0) {
        ac_gcc_error_message(0, non_positive_message);
        return non_positive_base_pow(x, y);
    }
    return real_base_pow(x, y);
}

ac_complex ac_real_pow(ac_complex z, double y) {
    if (is_zero(z)) {
        // A zero base with y <= 0 reports, then the logarithm of zero reports too.
        if (y <= 0.0) {
            ac_gcc_error_message(0, zero_base_message);
        } else {
            return {+0.0, +0.0};
        }
    }
    return log_exp_real_pow(z, y);
}

ac_complex ac_pow(ac_complex z, ac_complex w) {
    if (is_zero(z)) {
        if (is_zero(w)) {
            ac_gcc_error_message(0, null_operands_message);
            return {1.0, +0.0};
        }
        // Zero to any non-zero exponent, negative real part included.
        return {+0.0, +0.0};
    }
    // Zero exponent: one, also for a NaN base part.
    if (is_zero(w)) {
        return {1.0, +0.0};
    }
    return log_exp_pow(z, w);
}

ac_complex jac_ac_int_pow(ac_complex z, int64_t n) {
    // Zero base: the operand itself, for every n.
    if (is_zero(z)) {
        return z;
    }
    return polar_int_pow(z, n);
}

ac_complex jac_int_ac_pow(int64_t x, ac_complex y) {
    if (x == 0) {
        return {+0.0, +0.0};
    }
    return real_base_pow((double)x, y);
}

ac_complex jac_real_ac_pow(double x, ac_complex y) {
    if (x == 0.0) {
        return {+0.0, +0.0};
    }
    return real_base_pow(x, y);
}

ac_complex jac_ac_real_pow(ac_complex z, double y) {
    if (is_zero(z)) {
        return {+0.0, +0.0};
    }
    return log_exp_real_pow(z, y);
}

ac_complex jac_ac_pow(ac_complex z, ac_complex w) {
    if (is_zero(z)) {
        return {+0.0, +0.0};
    }
    if (is_zero(w)) {
        return {1.0, +0.0};
    }
    return log_exp_pow(z, w);
}

} // extern "C"
