// Modulo on reals and complex values, and the scaling of a physical-type
// value (a 64-bit integer) by a real factor or divisor. A zero divisor is
// reported once, then the computation goes on unchanged.
#include "runtime/ac_functions.h"
#include "runtime/host_report.h"

#include <math.h>

// Floored value to physical value. Only values in [-2^63, 2^63) are cast:
// casting a NaN, an infinity or anything outside that range is undefined, so
// those convert to the most negative value explicitly.
static int64_t to_physical(double v) {
    const double lowest = -9223372036854775808.0; // -2^63
    const double beyond = 9223372036854775808.0;  // 2^63
    // NaN fails both comparisons.
    if (!(v >= lowest && v < beyond)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(v);
}

extern "C" {

double real_mod(double x, double y) {
    if (y == 0.0) {
        ac_gcc_error_message(0, "MOD(X, 0.0) is undefined");
    }
    const double ay = fabs(y);
    const double q = fabs(x) / ay;
    // -0.0 and NaN count as not negative.
    const bool x_neg = x < 0.0;
    const bool y_neg = y < 0.0;
    if (x_neg && y_neg) {
        return x + ay * floor(q);
    }
    if (x_neg) {
        return x + ay * ceil(q);
    }
    if (y_neg) {
        return x - ay * ceil(q);
    }
    return x - ay * floor(q);
}

ac_complex ac_mod(ac_complex a, ac_complex b) {
    return {real_mod(a.re, b.re), +0.0};
}

int64_t phys_ac_mul(int64_t p, double f) {
    const double scaled = static_cast<double>(p) * f;
    return to_physical(floor(scaled));
}

int64_t phys_ac_div(int64_t p, double d) {
    if (d == 0.0) {
        ac_gcc_error_message(0, "Divide by 0 error");
    }
    const double scaled = static_cast<double>(p) / d;
    return to_physical(floor(scaled));
}

} // extern "C"
