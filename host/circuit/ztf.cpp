#include "host/circuit/ztf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvan {

namespace {

// The sum of coefficients as sum * 2^exponent, with the coefficients scaled
// by a power of two so that the largest is near 1: no partial sum overflows
// (1e308 + 1e308), and in range the scaled sum rounds exactly as the plain
// one does.
struct ScaledSum {
    double sum = 0.0;       // of the coefficients' values
    double magnitude = 0.0; // of their absolute values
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

// H(1) = sum(n) / sum(d), from the scaled sums.
double dc_gain_of(const std::vector<double> &num, const std::vector<double> &den) {
    const ScaledSum n = scaled_sum(num), d = scaled_sum(den);
    return std::ldexp(n.sum / d.sum, n.exponent - d.exponent);
}

} // namespace

ZShape::ZShape(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period),
      dc_gain_(dc_gain_of(num_, den_)) {}

bool ZShape::pole_at_one() const {
    // Decimal coefficients whose exact sum is zero rarely add up to 0.0 in
    // doubles (1 - 0.9 - 0.1 gives -2.8e-17): a sum within the rounding
    // error of the summation is a pole at z = 1 too.
    const ScaledSum d = scaled_sum(den_);
    const double rounding =
        static_cast<double>(den_.size()) * std::numeric_limits<double>::epsilon() * d.magnitude;
    return std::abs(d.sum) <= rounding;
}

void ZShape::keep_frequencies(std::size_t count) {
    if (count > kept_) {
        more_ = std::make_unique<Response[]>(count);
        kept_ = count;
        next_ = 0;
        last_ = 0;
    }
}

const ZShape::Response &ZShape::evaluate(double omega) {
    Response &r = (more_ ? more_.get() : &first_)[next_];
    next_ = (next_ + 1) % kept_;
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
    r.response = poly(num_) / den;
    r.omega = omega;
    // The denominator vanishes within the error of its evaluation: the
    // rounding of Horner's sum (n * eps * sum|d_i|) plus the error of w from
    // the rounded angle omega*T (eps * |omega*T| * sum i*|d_i|), doubled for
    // the complex products.
    const double eps = std::numeric_limits<double>::epsilon();
    double magnitude = 0.0, slope = 0.0;
    for (std::size_t i = 0; i < den_.size(); ++i) {
        magnitude += std::abs(den_[i]);
        slope += static_cast<double>(i) * std::abs(den_[i]);
    }
    const double error =
        2.0 * eps *
        (static_cast<double>(den_.size()) * magnitude + std::abs(omega * period_) * slope);
    r.pole = !(std::abs(den) > error);
    return r;
}

ZTransfer::ZTransfer(ZShape &shape) : shape_(&shape) {}

ZTransfer::History &ZTransfer::history() {
    if (!history_) {
        history_ = std::make_unique<History>();
        const std::size_t size = past_inputs() + past_outputs();
        if (size > History::inline_size) {
            history_->heap = std::make_unique<double[]>(size);
        }
    }
    return *history_;
}

void ZTransfer::start(double x_dc) {
    const double z_dc = dc_gain() * x_dc;
    start_with(x_dc, z_dc);
}

void ZTransfer::start_at_rest(double z_past) {
    start_with(0.0, z_past);
}

void ZTransfer::start_with(double x_past, double z_past) {
    History &h = history();
    double *p = h.past();
    const std::size_t nx = past_inputs();
    std::fill(p, p + nx, x_past);
    std::fill(p + nx, p + nx + past_outputs(), z_past);
    h.held = z_past;
    h.next_index = 0;
    h.sampling = false;
}

void ZTransfer::begin_point(double t, double tolerance) {
    History &h = history();
    const double instant = static_cast<double>(h.next_index) * shape_->period();
    h.sampling = std::abs(t - instant) <= tolerance;
}

// Without a history (no transient has started it) nothing samples and the
// held sample is zero.
double ZTransfer::value(Mode mode, double x) const {
    if (mode == Mode::Tran) {
        if (sampling()) {
            return sample(x);
        }
        return history_ ? history_->held : 0.0;
    }
    return shape_->dc_gain() * x;
}

double ZTransfer::derivative(Mode mode) const {
    if (mode == Mode::Tran) {
        return sampling() ? shape_->num()[0] / shape_->den()[0] : 0.0;
    }
    return shape_->dc_gain();
}

// Only while sampling, so with a history.
double ZTransfer::sample(double x) const {
    const std::vector<double> &num = shape_->num();
    const std::vector<double> &den = shape_->den();
    const double *past_x = history_->past();
    const double *past_z = past_x + past_inputs();
    double acc = num[0] * x;
    for (std::size_t i = 1; i < num.size(); ++i) {
        acc += num[i] * past_x[i - 1];
    }
    for (std::size_t j = 1; j < den.size(); ++j) {
        acc -= den[j] * past_z[j - 1];
    }
    return acc / den[0];
}

void ZTransfer::accept(double x) {
    if (!sampling()) {
        return;
    }
    History &h = *history_;
    h.sampling = false;
    const double z = sample(x);
    // Each history shifts by one: the newest sample goes first, the oldest
    // drops out.
    const auto push = [](double *history, std::size_t size, double value) {
        if (size > 0) {
            std::copy_backward(history, history + size - 1, history + size);
            history[0] = value;
        }
    };
    const std::size_t nx = past_inputs();
    push(h.past(), nx, x);
    push(h.past() + nx, past_outputs(), z);
    h.held = z;
    ++h.next_index;
}

} // namespace tolvan
