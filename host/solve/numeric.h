// The scalar arithmetic that Newton, the lanes and substitution share, real
// and complex alike: magnitudes and tolerance tests without overflow,
// finiteness, Smith's division, and the unknowns' storage forms. Private to
// solve/.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "model/host_interface.h"

namespace tolvan::numeric {

// |v|^2 without a square root.
inline double norm2(std::complex<double> v) {
    return v.real() * v.real() + v.imag() * v.imag();
}

// Squares of magnitudes in this range neither overflow nor lose digits to
// underflow; outside it the magnitudes themselves are compared.
constexpr double square_low = 1e-150, square_high = 1e150;

// |x|: from its square in range, std::abs (hypot) outside.
inline double magnitude(double x) {
    return std::abs(x);
}
inline double magnitude(std::complex<double> x) {
    const double x2 = norm2(x);
    return x2 > square_low * square_low && x2 < square_high * square_high ? std::sqrt(x2)
                                                                          : std::abs(x);
}

// |v| <= limit, on squares where limit^2 is in range (a square of |v| that
// overflows is then rightly above it, one that underflows rightly below).
template <typename Scalar>
bool within(Scalar v, double limit) {
    if constexpr (std::is_same_v<Scalar, double>) {
        return std::abs(v) <= limit;
    } else {
        if (limit > square_low && limit < square_high) {
            return norm2(v) <= limit * limit;
        }
        return std::abs(v) <= limit;
    }
}

// Newton's tolerance: what an update or a residual at a value of magnitude
// |v| must stay within.
struct Tolerance {
    double abstol = 0.0, reltol = 0.0;

    template <typename Scalar>
    double at(Scalar v) const {
        return abstol + reltol * magnitude(v);
    }
    // within(r, at(v)), answered without v's magnitude where r is within
    // the absolute tolerance alone (the tolerance is never less).
    bool holds(std::complex<double> r, std::complex<double> v) const {
        if (abstol > square_low && abstol < square_high && norm2(r) <= abstol * abstol) {
            return true;
        }
        return within(r, at(v));
    }
};

// Both parts finite and the magnitude too: a complex value whose parts are
// near the largest double can have an infinite magnitude.
inline bool finite(double v) {
    return std::isfinite(v);
}
inline bool finite(std::complex<double> v) {
    if (std::abs(v.real()) < 1e307 && std::abs(v.imag()) < 1e307) {
        return true; // the common case, in two comparisons
    }
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
        return false;
    }
    return std::max(std::abs(v.real()), std::abs(v.imag())) < 1e307 || std::isfinite(std::abs(v));
}

// Whether every one of n values is finite: on their bits, a value whose
// exponent is all ones (an infinity or a NaN) carries into the sign bit
// when one is added to its exponent. No branch per value, so the loop is
// vectorised.
inline bool all_finite(const double *v, std::size_t n) {
    constexpr std::uint64_t exponent = 0x7ff0000000000000, one = 0x0010000000000000;
    std::uint64_t carries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        carries |= (std::bit_cast<std::uint64_t>(v[i]) & exponent) + one;
    }
    return (carries >> 63) == 0;
}

// a * b as (ac - bd, ad + bc), without the library's second computation
// (recovering infinities) where both parts of that are NaN: the product
// is then not finite either way, and equal bit for bit otherwise.
inline std::complex<double> multiply(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// n / d, complex by Smith's method inline (no library call per unknown);
// d is finite and not zero.
inline double divide(double n, double d) {
    // n / 1 is n, bit for bit, for every n but a signalling NaN (which no
    // arithmetic makes): a substitution along a chain of unit diagonals
    // waits on no division.
    return d == 1.0 ? n : n / d;
}
inline std::complex<double> divide(std::complex<double> n, std::complex<double> d) {
    const double a = n.real(), b = n.imag(), c = d.real(), e = d.imag();
    if (c == 1.0 && e == 0.0) {
        // A unit diagonal (the common case of a transfer's row): Smith's
        // formula with r = e and den = 1, whose divisions are exact, so
        // the parts (and the signs of their zeros) are the same without them.
        return {a + b * e, b - a * e};
    }
    if (std::abs(c) >= std::abs(e)) {
        const double r = e / c, den = c + e * r;
        return {(a + b * r) / den, (b - a * r) / den};
    }
    const double r = c / e, den = c * r + e;
    return {(a * r + b) / den, (b * r - a) / den};
}

// An unknown's value as the arithmetic's scalar, and back.
inline double value(double v) {
    return v;
}
inline std::complex<double> value(const ac_complex &v) {
    return {v.re, v.im};
}
inline void store(double &target, double v) {
    target = v;
}
inline void store(ac_complex &target, std::complex<double> v) {
    target = ac_complex{v.real(), v.imag()};
}

} // namespace tolvan::numeric
