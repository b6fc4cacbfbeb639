// The C++ standard library's counterparts of the runtime operations, each
// behind an out-of-line call as the runtime's own operations are, so that a
// comparison measures the operation and not the call.
#pragma once

#include <complex>
#include <cstdint>

namespace std_ops {

using C = std::complex<double>;

C add(C a, C b);
C sub(C a, C b);
C mul(C a, C b);
C div(C a, C b);
C real_add(double r, C z);
C add_real(C z, double r);
C real_sub(double r, C z);
C sub_real(C z, double r);
C real_mul(double r, C z);
C mul_real(C z, double r);
C div_real(C z, double r);
C real_div(double r, C z);
C neg(C z);
C pos(C z);
C from_real(double r);

C exp(C z);
C log(C z);
C sqrt(C z);
C pow(C z, C w);
C pow_real(C z, double y);
C real_pow(double x, C y);
double pow_dd(double x, double y);
C pow_int(C z, std::int64_t n);
double exp_d(double x);
C sin(C z);
C cos(C z);
C tan(C z);
C sinh(C z);
C cosh(C z);
C tanh(C z);
C asin(C z);
C acos(C z);
C atan(C z);
C asinh(C z);
C acosh(C z);
C atanh(C z);

} // namespace std_ops
