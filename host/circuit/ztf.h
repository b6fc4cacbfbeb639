// The host's z-domain transfer H(z) = (n0 + n1 z^-1 + ...) / (d0 + d1 z^-1 + ...)
// sampled with period T: its DC gain, its frequency response, and its
// sample-and-hold difference equation with history for transient analysis.
//
// What depends only on the coefficients and T is a shape, which every
// instance of the same num, den and T shares: the circuit owns one per
// distinct shape, and the shape keeps its response at the last few
// frequencies asked, so that an AC point (or a few solved together)
// evaluates it once however many instances use it. The per-instance part
// (ZTransfer) is the history and the held sample, made when a transient
// first needs them.
//
// The transfer owns its sampling protocol. A transient starts from the DC
// history (start); at each time point, begin_point says whether the point is
// one of its sampling instants; value and derivative answer the model for
// that point; accept commits the sample once the point has converged.
#pragma once

#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/circuit/mode.h"

namespace tolvan {

// What only a transient reads and writes of one transfer: made when it
// starts, so that the other analyses cost a transfer no more than its two
// pointers. The past inputs, then the past outputs: x_(k-1), x_(k-2), ...,
// then z_(k-1), z_(k-2), ...; a first-order history (the common case) fits
// in place, a longer one takes a block of its own.
struct TransferHistory {
    static constexpr std::size_t inline_size = 2;
    std::unique_ptr<double[]> heap;
    double inline_past[inline_size] = {};
    double held = 0.0;
    // The last sample computed from this history and the input it was
    // computed from, bit for bit: the iterations at one input, the
    // end-of-computation hook and the commit share it.
    double sampled_x = 0.0, sampled_z = 0.0;
    // At most one sample per time point, and a transient takes at most
    // 20,000,000 of them: 32 bits.
    std::uint32_t next_index = 0;
    bool sampled = false;
    bool sampling = false;

    double *past() { return heap ? heap.get() : inline_past; }
    const double *past() const { return heap ? heap.get() : inline_past; }
};

// The coefficients and the period, and what follows from them alone.
class ZShape {
  public:
    ZShape(std::vector<double> num, std::vector<double> den, double period);
    ZShape(const ZShape &) = delete;
    ZShape &operator=(const ZShape &) = delete;

    double period() const { return period_; }
    const std::vector<double> &num() const { return num_; }
    const std::vector<double> &den() const { return den_; }

    // True when the denominator vanishes at z = 1 (within the rounding of
    // its sum), so there is no DC gain.
    bool pole_at_one() const;
    // H(1) = sum(n) / sum(d).
    double dc_gain() const { return dc_gain_; }
    // n0 / d0, the sample's derivative with respect to its input.
    double slope() const { return slope_; }
    // How many past inputs and past outputs the difference equation reads.
    std::size_t past_inputs() const { return past_inputs_; }
    std::size_t past_outputs() const { return past_outputs_; }
    // The difference equation: z from the input x and the past inputs and
    // outputs, newest first (transfer::sample).
    double sample(double x, const double *past_x, const double *past_z) const;
    // N(1) = sum(n): where D(1) = 0, DC asks N(1) * x = 0 of the input.
    double num_at_one() const;
    // H(e^(j*omega*T)), computed once per omega while it is among the last
    // distinct ones asked (one, or as many as keep_frequencies says).
    std::complex<double> response(double omega) { return at(omega).response; }
    // The response at omega when it is at hand (the one asked last, or the
    // one kept after it), else null: the inline part of response.
    const std::complex<double> *kept_response(double omega) {
        const Response *r = at_hand(omega);
        return r != nullptr ? &r->response : nullptr;
    }
    // True when e^(j*omega*T) is a pole: the denominator there is zero
    // within the error of its evaluation.
    bool pole_at(double omega) { return at(omega).pole; }
    // Keeps the responses at the last `count` distinct frequencies from
    // now on: an analysis that solves that many points together asks for
    // each in turn, so the ring's length is the group's, and the first
    // point's is the one after the last's.
    void keep_frequencies(std::size_t count);
    // A new history for one of the transfers of this shape, which keeps it
    // as long as the shape lives, with the others' in blocks that double in
    // size: one allocation for a lone transfer, a few for many.
    TransferHistory &new_history();

  private:
    struct Response {
        double omega = -1.0; // no frequency is negative
        std::complex<double> response{};
        bool pole = false;
    };
    // Points solved together ask for their frequencies in turn, each one
    // or more times: the one found last is tried first (the only one when
    // one frequency is solved at a time), then the one kept after it (the
    // next point's), inline; then the others.
    const Response *at_hand(double omega) {
        if (last_->omega != omega) [[unlikely]] {
            const Response *next = last_ + 1 == ring_ + kept_ ? ring_ : last_ + 1;
            if (next->omega != omega) {
                return nullptr;
            }
            last_ = next;
        }
        return last_;
    }
    const Response &at(double omega) {
        const Response *r = at_hand(omega);
        return r != nullptr ? *r : find(omega);
    }
    const Response &find(double omega);
    const Response &evaluate(double omega);

    std::vector<double> num_, den_;
    double period_;
    double dc_gain_; // the coefficients never change, so H(1) is summed once
    double slope_;
    std::size_t past_inputs_, past_outputs_;
    // At most one past input and one past output (the common case): the
    // difference equation from these, in the same operations.
    bool first_order_;
    double n0_, n1_, d0_, d1_;
    // One response in place; several in a block of their own once kept.
    Response first_;
    std::unique_ptr<Response[]> more_;
    const Response *ring_ = &first_; // where the kept ones start
    std::size_t kept_ = 1;
    std::size_t room_ = 1;           // entries in the block that ring_ starts
    std::size_t next_ = 0;           // the entry that evaluate replaces next
    const Response *last_ = &first_; // the entry found last, where at looks first
    std::vector<std::unique_ptr<TransferHistory[]>> history_blocks_;
    std::size_t histories_ = 0;    // handed out
    std::size_t history_room_ = 0; // in all blocks
    std::size_t last_block_size_ = 0;
};

class ZTransfer {
  public:
    // The shape outlives the transfer (the circuit owns both).
    explicit ZTransfer(ZShape &shape);
    // Each transfer has a history of its own.
    ZTransfer(const ZTransfer &) = delete;
    ZTransfer &operator=(const ZTransfer &) = delete;

    ZShape &shape() const { return *shape_; }
    double period() const { return shape_->period(); }
    bool pole_at_one() const { return shape_->pole_at_one(); }
    double dc_gain() const { return shape_->dc_gain(); }
    std::complex<double> response(double omega) { return shape_->response(omega); }
    bool pole_at(double omega) { return shape_->pole_at(omega); }

    // Fills the history with the DC state: every past input x_dc, every past
    // output H(1) * x_dc. Starts the sample count at k = 0.
    void start(double x_dc);
    // The same where there is no H(1) (a pole at z = 1) and DC solved z
    // itself: every past output z_dc, which holds while the input stays at
    // x_dc (N(1) * x_dc = 0).
    void start(double x_dc, double z_dc);
    // A history at rest: past inputs zero, past outputs `z_past`.
    void start_at_rest(double z_past);
    // Begins the time point t: it samples when t is within `tolerance` of
    // its next instant k*T.
    void begin_point(double t, double tolerance);
    // Whether the point begun samples.
    bool sampling() const { return history_ && history_->sampling; }
    // The quantity for input x in `mode`: in a transient the new sample at a
    // sampling point and the held sample between them (and throughout a
    // point in Mode::Held); otherwise H(1) * x.
    double value(Mode mode, double x);
    // Its derivative with respect to x: n0 / d0 at a sampling point, 0 while
    // holding, H(1) outside a transient.
    double derivative(Mode mode) const;
    // The point has converged with input x: a sampling point commits its
    // sample into the history and holds it.
    void accept(double x) {
        if (sampling()) {
            commit(x);
        }
    }

  private:
    using History = TransferHistory;

    // The sample for input x from the history, remembered for x; evaluate
    // computes it afresh.
    double sample(double x);
    double evaluate(double x);
    // accept at a sampling point.
    void commit(double x);
    void start_with(double x_past, double z_past);
    // The history, made at first use.
    History &history();
    void make_history();
    std::size_t past_inputs() const { return shape_->past_inputs(); }
    std::size_t past_outputs() const { return shape_->past_outputs(); }

    ZShape *shape_;
    TransferHistory *history_ = nullptr; // the shape's, made at first use
};

// The calls of every iteration, inline.

inline void ZTransfer::begin_point(double t, double tolerance) {
    History &h = history();
    const double instant = static_cast<double>(h.next_index) * shape_->period();
    h.sampling = std::abs(t - instant) <= tolerance;
}

// Without a history (no transient has started it) nothing samples and the
// held sample is zero.
inline double ZTransfer::value(Mode mode, double x) {
    if (mode == Mode::Tran && sampling()) {
        return sample(x);
    }
    if (mode == Mode::Tran || mode == Mode::Held) {
        return history_ ? history_->held : 0.0;
    }
    return shape_->dc_gain() * x;
}

inline double ZTransfer::derivative(Mode mode) const {
    if (mode == Mode::Tran && sampling()) {
        return shape_->slope();
    }
    if (mode == Mode::Tran || mode == Mode::Held) {
        return 0.0;
    }
    return shape_->dc_gain();
}

// Only while sampling, so with a history. The same input gives the same
// bits, so a sample already computed for x is that sample.
inline double ZTransfer::sample(double x) {
    const History &h = *history_;
    if (h.sampled && std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(h.sampled_x)) {
        return h.sampled_z;
    }
    return evaluate(x);
}

inline ZTransfer::History &ZTransfer::history() {
    if (!history_) [[unlikely]] {
        make_history();
    }
    return *history_;
}

} // namespace tolvan
