#include "host/circuit/ztf.h"

#include "host/circuit/transfer_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvan {

ZShape::ZShape(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period),
      dc_gain_(transfer::dc_gain(num_, den_)) {}

bool ZShape::pole_at_one() const {
    return transfer::pole_at_one(den_);
}

double ZShape::num_at_one() const {
    const transfer::ScaledSum n = transfer::scaled_sum(num_);
    return std::ldexp(n.sum, n.exponent);
}

void ZShape::keep_frequencies(std::size_t count) {
    if (count > kept_) {
        more_ = std::make_unique<Response[]>(count);
        kept_ = count;
        next_ = 0;
        ring_ = last_ = more_.get();
    }
}

// After at_hand found neither the last one nor the next: the others, on
// from the next.
const ZShape::Response &ZShape::find(double omega) {
    const Response *kept = ring_;
    std::size_t i = static_cast<std::size_t>(last_ - kept);
    for (std::size_t n = 1; n < kept_; ++n) {
        i = i + 1 == kept_ ? 0 : i + 1;
        if (kept[i].omega == omega) {
            last_ = &kept[i];
            return kept[i];
        }
    }
    return evaluate(omega);
}

const ZShape::Response &ZShape::evaluate(double omega) {
    Response &r = (more_ ? more_.get() : &first_)[next_];
    next_ = (next_ + 1) % kept_;
    const transfer::Response t = transfer::response(num_, den_, period_, omega);
    r.response = t.h;
    r.omega = omega;
    r.pole = t.pole;
    last_ = &r;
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

void ZTransfer::start(double x_dc, double z_dc) {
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
    const double *past_x = history_->past();
    return transfer::sample(shape_->num(), shape_->den(), x, past_x, past_x + past_inputs());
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
