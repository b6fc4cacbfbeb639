/*
 * Evaluates the z-domain transfer and keeps its sampling history, leaving the arithmetic to
 * tolvan::transfer. A history starts from fill_steady or fill_at_rest; samples_at then decides
 * whether a time point takes a new sample, and advance writes the history that follows. The object
 * itself does not change after construction, so the state lives in the caller's blocks.
 */
#include "transfer.h"

#include "host/circuit/transfer_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvel_ngspice {

Transfer::Transfer(std::vector<double> num, std::vector<double> den, double period)
    : num_(std::move(num)), den_(std::move(den)), period_(period) {
    // Uses the members, since the parameters have been moved from.
    dc_gain_ = tolvan::transfer::dc_gain(num_, den_);
}

bool Transfer::pole_at_one() const {
    return tolvan::transfer::pole_at_one(den_);
}

std::complex<double> Transfer::response(double omega, bool &pole) const {
    const tolvan::transfer::Response r = tolvan::transfer::response(num_, den_, period_, omega);
    pole = r.pole;
    return r.h;
}

// With two coefficients on each side, a DC gain of 2 and x = 3, the block becomes 0, 6, 3, 6.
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
    // The past outputs begin right after the past inputs.
    return tolvan::transfer::sample(num_, den_, x, past_x, past_x + past_inputs());
}

void Transfer::advance(const double *previous, double *history, double x) const {
    const double z = sample(previous, x);
    // Each history shifts by one, the newest first.
    const auto push = [](const double *from, double *to, std::size_t size, double value) {
        // With no history, size - 1 would wrap around.
        if (size > 0) {
            // Moves a, b, c to v, a, b, dropping the oldest. Copying from the back keeps this
            // right even when both blocks are the same.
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
