// The block's z-domain transfer H(z) = (n0 + n1 z^-1 + ...) / (d0 + ...)
// sampled every T, with the numbers of the reference host: its DC gain,
// its frequency response, and its sample-and-hold difference equation.
//
// The transient history is a flat block of doubles that the caller owns:
// the next instant's index, the held sample, the past inputs
// x_(k-1), x_(k-2), ..., then the past outputs z_(k-1), z_(k-2), ....
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace korvel_ngspice {

class Transfer {
  public:
    Transfer(std::vector<double> num, std::vector<double> den, double period);

    double period() const { return period_; }
    // True when the denominator vanishes at z = 1 within the rounding of
    // its sum: there is no DC gain.
    bool pole_at_one() const;
    double dc_gain() const { return dc_gain_; }
    // H(e^(j*omega*T)); `pole` says whether the denominator there is zero
    // within the error of its evaluation.
    std::complex<double> response(double omega, bool &pole) const;

    std::size_t history_size() const { return 2 + past_inputs() + past_outputs(); }
    // Every past input x, every past output H(1) * x: the history of an
    // operating point.
    void fill_steady(double *history, double x) const;
    // Past inputs zero, past outputs z_past.
    void fill_at_rest(double *history, double z_past) const;

    static double next_index(const double *history) { return history[0]; }
    double next_instant(const double *history) const { return history[0] * period_; }
    // Whether a point at time t samples, after `previous`.
    bool samples_at(const double *previous, double t) const;
    // The new sample for input x after `previous`.
    double sample(const double *previous, double x) const;
    double held(const double *previous) const { return previous[1]; }
    // The sample's derivative with respect to the input.
    double sample_derivative() const { return num_[0] / den_[0]; }
    // `history` is `previous` advanced by the sample of input x.
    void advance(const double *previous, double *history, double x) const;

  private:
    std::size_t past_inputs() const { return num_.size() - 1; }
    std::size_t past_outputs() const { return den_.size() - 1; }

    std::vector<double> num_, den_;
    double period_;
    double dc_gain_;
};

} // namespace korvel_ngspice
