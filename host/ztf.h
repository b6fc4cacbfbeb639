// The host's z-domain transfer H(z) = (n0 + n1 z^-1 + ...) / (d0 + d1 z^-1 + ...)
// sampled with period T: its DC gain, its frequency response, and its
// sample-and-hold difference equation with history for transient analysis.
#pragma once

#include <complex>
#include <vector>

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
    // H(e^(j*omega*T)).
    std::complex<double> response(double omega) const;
    // n0 / d0: how a new sample depends on the present input.
    double direct_gain() const { return num_[0] / den_[0]; }

    // Fills the history with the DC state: every past input x_dc, every past
    // output H(1) * x_dc. Starts the sample count at k = 0.
    void start(double x_dc);
    // The sample z_k that input x_k gives with the committed history.
    double sample(double x) const;
    // Accepts z_k for input x_k: it enters the history and is held.
    void commit(double x);
    // The last committed sample.
    double held() const { return held_; }
    // Index k of the next sampling instant k*T.
    long next_index() const { return next_index_; }

  private:
    std::vector<double> num_, den_;
    double period_;
    double dc_gain_; // the coefficients never change, so H(1) is summed once
    // past_x_[i] is x_(k-1-i); past_z_[j] is z_(k-1-j).
    std::vector<double> past_x_, past_z_;
    double held_ = 0.0;
    long next_index_ = 0;
};

} // namespace tolvan
