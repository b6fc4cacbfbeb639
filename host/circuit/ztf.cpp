/*
 * Evaluates a sampled transfer in two parts: the shape computes gains, cached frequency responses
 * and the difference equation, and each transfer feeds that equation from its own past samples. A
 * start call fills the past; evaluate may then run repeatedly at one sampling point without
 * changing it, and commit alone shifts it.
 */
#include "host/circuit/ztf.h"

#include "host/circuit/transfer_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvan {

namespace {

// The coefficient of z^-i, zero past the last one given.
double coefficient(const std::vector<double> &c, std::size_t i) {
    return i < c.size() ? c[i] : 0.0;
}

std::size_t past_terms(const std::vector<double> &c) {
    return c.size() > 1 ? c.size() - 1 : 0;
}

} // namespace

// The later initializers read num_ and den_, so those two must stay declared first. For num {1,
// 0.5} and den {1, -0.5} the gain is 1.5 / 0.5 = 3, the slope 1, and one past value is kept on
// each side.
ZShape::ZShape(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period),
      dc_gain_(transfer::dc_gain(num_, den_)), slope_(coefficient(num_, 0) / coefficient(den_, 0)),
      past_inputs_(past_terms(num_)), past_outputs_(past_terms(den_)),
      first_order_(!num_.empty() && !den_.empty() && past_inputs_ <= 1 && past_outputs_ <= 1),
      n0_(coefficient(num_, 0)), n1_(coefficient(num_, 1)), d0_(coefficient(den_, 0)),
      d1_(coefficient(den_, 1)) {}

double ZShape::sample(double x, const double *past_x, const double *past_z) const {
    if (!first_order_) {
        return transfer::sample(num_, den_, x, past_x, past_z);
    }
    // transfer::sample's terms, each only where it has one.
    double acc = n0_ * x;
    // Adding a zero term instead would read a past input that does not exist, and could turn an
    // infinite value into NaN.
    if (past_inputs_ > 0) {
        acc += n1_ * past_x[0];
    }
    if (past_outputs_ > 0) {
        acc -= d1_ * past_z[0];
    }
    return acc / d0_;
}

bool ZShape::pole_at_one() const {
    return transfer::pole_at_one(den_);
}

double ZShape::num_at_one() const {
    const transfer::ScaledSum n = transfer::scaled_sum(num_);
    return std::ldexp(n.sum, n.exponent);
}

void ZShape::keep_frequencies(std::size_t count) {
    // At least one entry, since evaluate takes next_ modulo kept_.
    count = std::max<std::size_t>(count, 1);
    if (count == kept_) {
        return;
    }
    if (count > room_) {
        more_ = std::make_unique<Response[]>(count);
        room_ = count;
        ring_ = more_.get();
    }
    // The entries kept stay right for their frequencies; the ring starts
    // again at its first.
    kept_ = count;
    next_ = 0;
    // The old last_ may point into a block just freed or beyond a shortened ring.
    last_ = ring_;
}

// After at_hand found neither the last one nor the next: the others, on
// from the next.
const ZShape::Response &ZShape::find(double omega) {
    const Response *kept = ring_;
    std::size_t i = static_cast<std::size_t>(last_ - kept);
    for (std::size_t n = 1; n < kept_; ++n) {
        // Wraps at the ring's end: with four kept and the last found at 2, it tries 3, 0, 1.
        i = i + 1 == kept_ ? 0 : i + 1;
        if (kept[i].omega == omega) {
            last_ = &kept[i];
            return kept[i];
        }
    }
    return evaluate(omega);
}

const ZShape::Response &ZShape::evaluate(double omega) {
    // The entry evaluated longest ago gives way, however recently it was found, so a returned
    // reference holds only until its slot is reused.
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

TransferHistory &ZShape::new_history() {
    if (histories_ == history_room_) {
        last_block_size_ = history_room_ == 0 ? 1 : history_room_;
        history_blocks_.push_back(std::make_unique<TransferHistory[]>(last_block_size_));
        history_room_ += last_block_size_;
    }
    // The index within the newest block. Blocks hold 1, 1, 2, 4, ...: the fifth history opens the
    // block of 4, at 4 - (8 - 4) = 0. Earlier blocks never move, so references to their histories
    // stay valid.
    const std::size_t in_block = histories_ - (history_room_ - last_block_size_);
    ++histories_;
    return history_blocks_.back()[in_block];
}

void ZTransfer::make_history() {
    history_ = &shape_->new_history();
    const std::size_t size = past_inputs() + past_outputs();
    if (size > History::inline_size) {
        history_->heap = std::make_unique<double[]>(size);
    }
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
    // A sample remembered from the old past would be wrong for the new one, even at the same
    // input.
    h.sampled = false;
    h.sampling = false;
}

double ZTransfer::evaluate(double x) {
    History &h = *history_;
    const double *past_x = h.past();
    const double z = shape_->sample(x, past_x, past_x + past_inputs());
    h.sampled_x = x;
    h.sampled_z = z;
    h.sampled = true;
    return z;
}

void ZTransfer::commit(double x) {
    History &h = *history_;
    // Taken before the shift, because it reads the past as it stood for this instant.
    const double z = sample(x);
    // A second accept at the same time point then does nothing.
    h.sampling = false;
    h.sampled = false; // the history moves on
    h.held = z;
    ++h.next_index;
    // Each history shifts by one: the newest sample goes first, the oldest
    // drops out.
    const std::size_t nx = past_inputs(), nz = past_outputs();
    double *past = h.past();
    if (nx <= 1 && nz <= 1) {
        if (nx == 1) {
            past[0] = x;
        }
        if (nz == 1) {
            past[nx] = z;
        }
        return;
    }
    // Source and destination overlap, so the copy runs from the back: a, b, c becomes a, a, b, and
    // then x replaces the first. With no past inputs the range is empty.
    std::copy_backward(past, past + nx - (nx > 0 ? 1 : 0), past + nx);
    std::copy_backward(past + nx, past + nx + nz - (nz > 0 ? 1 : 0), past + nx + nz);
    if (nx > 0) {
        past[0] = x;
    }
    if (nz > 0) {
        past[nx] = z;
    }
}

} // namespace tolvan
