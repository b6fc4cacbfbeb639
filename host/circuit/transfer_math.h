// The z-domain transfer's formulas, H(z) = N(z^-1) / D(z^-1) with its
// coefficients in ascending powers of z^-1: the DC gain, the pole tests and
// the difference equation. Header-only and plain, so that the host's
// transfer and the ngspice code model compute the same bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

namespace tolvan::transfer {

// The sum of coefficients as sum * 2^exponent, with the coefficients scaled
// by a power of two so that the largest is near 1: no partial sum overflows
// (1e308 + 1e308), and in range the scaled sum rounds exactly as the plain
// one does.
struct ScaledSum {
    double sum = 0.0;       // of the coefficients' values
    double magnitude = 0.0; // of their absolute values
    int exponent = 0;
};

inline ScaledSum scaled_sum(const std::vector<double> &c) {
    double largest = 0.0;
    for (double v : c) {
        largest = std::max(largest, std::abs(v));
    }
    ScaledSum s;
    s.exponent = largest > 0.0 && std::isfinite(largest) ? std::ilogb(largest) : 0;
    for (double v : c) {
        const double scaled = std::ldexp(v, -s.exponent);
        s.sum += scaled;
        s.magnitude += std::abs(scaled);
    }
    return s;
}

// H(1) = sum(n) / sum(d), from the scaled sums.
inline double dc_gain(const std::vector<double> &num, const std::vector<double> &den) {
    const ScaledSum n = scaled_sum(num), d = scaled_sum(den);
    return std::ldexp(n.sum / d.sum, n.exponent - d.exponent);
}

// Decimal coefficients whose exact sum is zero rarely add up to 0.0 in
// doubles (1 - 0.9 - 0.1 gives -2.8e-17): a sum within the rounding error of
// the summation is a pole at z = 1 too.
inline bool pole_at_one(const std::vector<double> &den) {
    const ScaledSum d = scaled_sum(den);
    const double rounding =
        static_cast<double>(den.size()) * std::numeric_limits<double>::epsilon() * d.magnitude;
    return std::abs(d.sum) <= rounding;
}

struct Response {
    std::complex<double> h;
    bool pole = false; // the denominator vanishes within its evaluation's error
};

// H(e^(j*omega*T)), by Horner in w = z^-1 = e^(-j*omega*T).
inline Response response(const std::vector<double> &num, const std::vector<double> &den,
                         double period, double omega) {
    const std::complex<double> w = std::polar(1.0, -omega * period);
    auto poly = [&](const std::vector<double> &c) {
        std::complex<double> acc(0.0, 0.0);
        for (std::size_t i = c.size(); i-- > 0;) {
            acc = acc * w + c[i];
        }
        return acc;
    };
    const std::complex<double> d = poly(den);
    Response r;
    r.h = poly(num) / d;
    // The denominator vanishes within the error of its evaluation: the
    // rounding of Horner's sum (n * eps * sum|d_i|) plus the error of w from
    // the rounded angle omega*T (eps * |omega*T| * sum i*|d_i|), doubled for
    // the complex products.
    const double eps = std::numeric_limits<double>::epsilon();
    double magnitude = 0.0, slope = 0.0;
    for (std::size_t i = 0; i < den.size(); ++i) {
        magnitude += std::abs(den[i]);
        slope += static_cast<double>(i) * std::abs(den[i]);
    }
    const double error =
        2.0 * eps *
        (static_cast<double>(den.size()) * magnitude + std::abs(omega * period) * slope);
    r.pole = !(std::abs(d) > error);
    return r;
}

// The difference equation: z from the input x, the past inputs (newest
// first, num.size() - 1 of them) and the past outputs (den.size() - 1).
inline double sample(const std::vector<double> &num, const std::vector<double> &den, double x,
                     const double *past_x, const double *past_z) {
    double acc = num[0] * x;
    for (std::size_t i = 1; i < num.size(); ++i) {
        acc += num[i] * past_x[i - 1];
    }
    for (std::size_t j = 1; j < den.size(); ++j) {
        acc -= den[j] * past_z[j - 1];
    }
    return acc / den[0];
}

} // namespace tolvan::transfer
