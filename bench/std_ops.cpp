/*
 * Forwards each call to the matching std::complex operator or standard math function, with no
 * state and no checks, so rounding, branch cuts and special values are the standard library's.
 */
#include "bench/std_ops.h"

#include <cmath>

namespace std_ops {

C add(C a, C b) {
    return a + b;
}
C sub(C a, C b) {
    return a - b;
}
C mul(C a, C b) {
    return a * b;
}
C div(C a, C b) {
    return a / b;
}
C real_add(double r, C z) {
    return r + z;
}
C add_real(C z, double r) {
    return z + r;
}
// The real operand goes to the mixed overload as it is; the imaginary part of the result is that
// of z negated, so 5 - (2+3i) gives 3-3i.
C real_sub(double r, C z) {
    return r - z;
}
C sub_real(C z, double r) {
    return z - r;
}
C real_mul(double r, C z) {
    return r * z;
}
C mul_real(C z, double r) {
    return z * r;
}
// A real divisor scales both parts and needs no complex division: (4+2i) / 2 gives 2+1i. real_div
// has to divide by a complex number.
C div_real(C z, double r) {
    return z / r;
}
C real_div(double r, C z) {
    return r / z;
}
C neg(C z) {
    return -z;
}
C pos(C z) {
    return +z;
}
C from_real(double r) {
    return C(r);
}

// The std:: prefix is needed here and in the functions below: inside this namespace a plain exp(z)
// would pick this non-template function over the library's template and call itself without end.
C exp(C z) {
    return std::exp(z);
}
// Gives the principal value, with the imaginary part between -pi and pi: log(-1+0i) is pi times i.
C log(C z) {
    return std::log(z);
}
C sqrt(C z) {
    return std::sqrt(z);
}
C pow(C z, C w) {
    return std::pow(z, w);
}
C pow_real(C z, double y) {
    return std::pow(z, y);
}
C real_pow(double x, C y) {
    return std::pow(x, y);
}
// Stays in real arithmetic, so a negative base with a finite non-integer exponent gives NaN, where
// real_pow gives a complex value: for -8 and 1/3, about 1+1.732i.
double pow_dd(double x, double y) {
    return std::pow(x, y);
}
// The exponent is narrowed to int before the call, so n has to lie within int's range to reach
// std::pow unchanged. Negative values are accepted: n = -2 gives 1 / (z * z), up to rounding.
C pow_int(C z, std::int64_t n) {
    return std::pow(z, static_cast<int>(n));
}
double exp_d(double x) {
    return std::exp(x);
}
C sin(C z) {
    return std::sin(z);
}
C cos(C z) {
    return std::cos(z);
}
C tan(C z) {
    return std::tan(z);
}
C sinh(C z) {
    return std::sinh(z);
}
C cosh(C z) {
    return std::cosh(z);
}
C tanh(C z) {
    return std::tanh(z);
}
C asin(C z) {
    return std::asin(z);
}
C acos(C z) {
    return std::acos(z);
}
C atan(C z) {
    return std::atan(z);
}
C asinh(C z) {
    return std::asinh(z);
}
C acosh(C z) {
    return std::acosh(z);
}
C atanh(C z) {
    return std::atanh(z);
}

} // namespace std_ops
