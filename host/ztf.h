// The host's z-domain transfer H(z) = (n0 + n1 z^-1 + ...) / (d0 + d1 z^-1 + ...)
// sampled with period T: its DC gain, its frequency response, and its
// sample-and-hold difference equation with history for transient analysis.
//
// The transfer owns its sampling protocol. A transient starts from the DC
// history (start); at each time point, begin_point says whether the point is
// one of its sampling instants; value and derivative answer the model for
// that point; accept commits the sample once the point has converged.
#pragma once

#include <complex>
#include <vector>

#include "host/mode.h"

namespace tolvan {

class ZTransfer {
  public:
    ZTransfer(std::vector<double> num, std::vector<double> den, double period);

    double period() const { return period_; }
    const std::vector<double> &num() const { return num_; }
    const std::vector<double> &den() const { return den_; }

    // True when the denominator vanishes at z = 1 (within the rounding of
    // its sum), so there is no DC gain.
    bool pole_at_one() const;
    // H(1) = sum(n) / sum(d).
    double dc_gain() const { return dc_gain_; }
    // H(e^(j*omega*T)), computed once per distinct omega.
    std::complex<double> response(double omega);
    // True when e^(j*omega*T) is a pole: the denominator there is zero
    // within the error of its evaluation.
    bool pole_at(double omega);

    // Fills the history with the DC state: every past input x_dc, every past
    // output H(1) * x_dc. Starts the sample count at k = 0.
    void start(double x_dc);
    // A history at rest: past inputs zero, past outputs `z_past`.
    void start_at_rest(double z_past);
    // Begins the time point t: it samples when t is within `tolerance` of
    // its next instant k*T.
    void begin_point(double t, double tolerance);
    // The quantity for input x in `mode`: in a transient the new sample at a
    // sampling point and the held sample between them; otherwise H(1) * x.
    double value(Mode mode, double x) const;
    // Its derivative with respect to x: n0 / d0 at a sampling point, 0 while
    // holding, H(1) outside a transient.
    double derivative(Mode mode) const;
    // The point has converged with input x: a sampling point commits its
    // sample into the history and holds it.
    void accept(double x);

  private:
    double sample(double x) const;

    std::vector<double> num_, den_;
    double period_;
    double dc_gain_; // the coefficients never change, so H(1) is summed once
    // past_x_[i] is x_(k-1-i); past_z_[j] is z_(k-1-j).
    std::vector<double> past_x_, past_z_;
    double held_ = 0.0;
    long next_index_ = 0;
    bool sampling_ = false;
    double response_omega_ = -1.0;
    std::complex<double> response_{};
    bool response_pole_ = false;
};

} // namespace tolvan
