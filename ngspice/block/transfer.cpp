#include "transfer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvel_ngspice {

namespace {

// A sum of coefficients as sum * 2^exponent, the coefficients scaled by a
// power of two so that the largest is near 1: no partial sum overflows,
// and in range the scaled sum rounds as the plain one does.
struct ScaledSum {
    double sum = 0.0;
    double magnitude = 0.0;
    int exponent = 0;
};

ScaledSum scaled_sum(const std::vector<double> &c) {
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

} // namespace

Transfer::Transfer(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period) {
    const ScaledSum n = scaled_sum(num_), d = scaled_sum(den_);
    dc_gain_ = std::ldexp(n.sum / d.sum, n.exponent - d.exponent);
}

bool Transfer::pole_at_one() const {
    const ScaledSum d = scaled_sum(den_);
    const double rounding =
        static_cast<double>(den_.size()) * std::numeric_limits<double>::epsilon() * d.magnitude;
    return std::abs(d.sum) <= rounding;
}

std::complex<double> Transfer::response(double omega, bool &pole) const {
    // Horner in w = z^-1 = e^(-j*omega*T).
    const std::complex<double> w = std::polar(1.0, -omega * period_);
    auto poly = [&](const std::vector<double> &c) {
        std::complex<double> acc(0.0, 0.0);
        for (std::size_t i = c.size(); i-- > 0;) {
            acc = acc * w + c[i];
        }
        return acc;
    };
    const std::complex<double> den = poly(den_);
    const std::complex<double> h = poly(num_) / den;
    // Zero within the rounding of Horner's sum and the error of w from the
    // rounded angle, doubled for the complex products.
    const double eps = std::numeric_limits<double>::epsilon();
    double magnitude = 0.0, slope = 0.0;
    for (std::size_t i = 0; i < den_.size(); ++i) {
        magnitude += std::abs(den_[i]);
        slope += static_cast<double>(i) * std::abs(den_[i]);
    }
    const double error =
        2.0 * eps *
        (static_cast<double>(den_.size()) * magnitude + std::abs(omega * period_) * slope);
    pole = !(std::abs(den) > error);
    return h;
}

void Transfer::fill_steady(double *history, double x) const {
    const double z = dc_gain_ * x;
    history[0] = 0.0;
    history[1] = z;
    std::fill(history + 2, history + 2 + past_inputs(), x);
    std::fill(history + 2 + past_inputs(), history + history_size(), z);
}

void Transfer::fill_at_rest(double *history, double z_past) const {
    history[0] = 0.0;
    history[1] = z_past;
    std::fill(history + 2, history + 2 + past_inputs(), 0.0);
    std::fill(history + 2 + past_inputs(), history + history_size(), z_past);
}

bool Transfer::samples_at(const double *previous, double t) const {
    // Two instants closer than this are one; a point past its instant (a
    // step that did not land on it) samples late rather than never.
    const double tolerance = 1e-9 * period_;
    return t >= next_instant(previous) - tolerance;
}

double Transfer::sample(const double *previous, double x) const {
    const double *past_x = previous + 2;
    const double *past_z = past_x + past_inputs();
    double acc = num_[0] * x;
    for (std::size_t i = 1; i < num_.size(); ++i) {
        acc += num_[i] * past_x[i - 1];
    }
    for (std::size_t j = 1; j < den_.size(); ++j) {
        acc -= den_[j] * past_z[j - 1];
    }
    return acc / den_[0];
}

void Transfer::advance(const double *previous, double *history, double x) const {
    const double z = sample(previous, x);
    // Each history shifts by one, the newest first.
    const auto push = [](const double *from, double *to, std::size_t size, double value) {
        if (size > 0) {
            std::copy_backward(from, from + size - 1, to + size);
            to[0] = value;
        }
    };
    const std::size_t nx = past_inputs();
    push(previous + 2, history + 2, nx, x);
    push(previous + 2 + nx, history + 2 + nx, past_outputs(), z);
    history[0] = previous[0] + 1.0;
    history[1] = z;
}

} // namespace korvel_ngspice
