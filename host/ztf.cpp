/*
 * Evaluates a ratio of two polynomials in z^-1 at z = 1, on the unit circle, and as a recurrence
 * over stored samples. In a transient, start fills the history, then each time point runs
 * begin_point, value and derivative as often as needed, and accept. These calls share sampling_,
 * which begin_point sets and accept clears.
 */
#include "host/ztf.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tolvan {

namespace {

double sum(const std::vector<double> &c) {
    double s = 0.0;
    for (double v : c) {
        s += v;
    }
    return s;
}

} // namespace

// The gain sums the members, since num and den have been moved from by then; this relies on num_
// and den_ being declared before dc_gain_. Each history is one shorter than its coefficients.
ZTransfer::ZTransfer(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period), dc_gain_(sum(num_) / sum(den_)),
      past_x_(num_.size() > 1 ? num_.size() - 1 : 0, 0.0),
      past_z_(den_.size() > 1 ? den_.size() - 1 : 0, 0.0) {}

bool ZTransfer::pole_at_one() const {
    // Decimal coefficients whose exact sum is zero rarely add up to 0.0 in
    // doubles (1 - 0.9 - 0.1 gives -2.8e-17): a sum within the rounding
    // error of the summation is a pole at z = 1 too.
    double total = 0.0, magnitude = 0.0;
    for (double d : den_) {
        total += d;
        magnitude += std::abs(d);
    }
    const double rounding =
        static_cast<double>(den_.size()) * std::numeric_limits<double>::epsilon() * magnitude;
    return std::abs(total) <= rounding;
}

std::complex<double> ZTransfer::response(double omega) {
    // Only the latest omega is remembered, so alternating between two frequencies recomputes every
    // time.
    if (omega == response_omega_) {
        return response_;
    }
    // Horner in w = z^-1 = e^(-j*omega*T).
    const std::complex<double> w = std::polar(1.0, -omega * period_);
    auto poly = [&](const std::vector<double> &c) {
        std::complex<double> acc(0.0, 0.0);
        for (std::size_t i = c.size(); i-- > 0;) {
            acc = acc * w + c[i];
        }
        return acc;
    };
    response_ = poly(num_) / poly(den_);
    response_omega_ = omega;
    return response_;
}

void ZTransfer::start(double x_dc) {
    const double z_dc = dc_gain() * x_dc;
    for (double &x : past_x_) {
        x = x_dc;
    }
    for (double &z : past_z_) {
        z = z_dc;
    }
    held_ = z_dc;
    next_index_ = 0;
    sampling_ = false;
}

void ZTransfer::begin_point(double t, double tolerance) {
    // Multiplying keeps rounding from piling up over many periods. Time points must land on each
    // instant: next_index_ does not move past one that was stepped over.
    const double instant = static_cast<double>(next_index_) * period_;
    sampling_ = std::abs(t - instant) <= tolerance;
}

double ZTransfer::value(Mode mode, double x) const {
    if (mode == Mode::Tran) {
        return sampling_ ? sample(x) : held_;
    }
    return dc_gain_ * x;
}

double ZTransfer::derivative(Mode mode) const {
    if (mode == Mode::Tran) {
        return sampling_ ? num_[0] / den_[0] : 0.0;
    }
    return dc_gain_;
}

// Solves the recurrence for the newest output without touching the history, so it can be repeated
// with trial inputs. With num {1}, den {1, -0.5}, a past output of 2 and x = 3 it gives 3 + 0.5 *
// 2 = 4.
double ZTransfer::sample(double x) const {
    double acc = num_[0] * x;
    for (std::size_t i = 1; i < num_.size(); ++i) {
        acc += num_[i] * past_x_[i - 1];
    }
    for (std::size_t j = 1; j < den_.size(); ++j) {
        acc -= den_[j] * past_z_[j - 1];
    }
    return acc / den_[0];
}

void ZTransfer::accept(double x) {
    if (!sampling_) {
        return;
    }
    sampling_ = false;
    // Must precede the shifts below, which would move the past values sample reads.
    const double z = sample(x);
    if (!past_x_.empty()) {
        past_x_.pop_back();
        past_x_.insert(past_x_.begin(), x);
    }
    if (!past_z_.empty()) {
        past_z_.pop_back();
        past_z_.insert(past_z_.begin(), z);
    }
    held_ = z;
    ++next_index_;
}

} // namespace tolvan
