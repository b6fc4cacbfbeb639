// The value of every independent source at the present point, in one place:
// the operating point, before a transient starts, at a transient's time,
// and in AC. Nodes driven by a source read their value here.
#pragma once

#include <span>
#include <vector>

#include "host/netlist/netlist.h"
#include "runtime/ac_functions.h"

namespace tolvan {

class SourceValues {
  public:
    explicit SourceValues(const std::vector<SourceCard> &cards);

    // The operating point: DC when given, else the waveform's initial value.
    void set_operating_point();
    // The waveforms of a transient from tstep to tstop, their defaults
    // filled; before the transient's other calls.
    void begin_transient(double tstep, double tstop);
    // Just before t = 0, from which a transient starts.
    void set_before_start();
    // At time t of a transient; `tolerance` is the time points' coincidence.
    void set_time(double t, double tolerance);
    // Just before time t: the value each waveform reaches from the left.
    // True when one of them jumps at t (differs from its value at t).
    bool set_before(double t, double tolerance);
    // Every waveform's corners in [0, tstop].
    std::vector<double> corners(double tstop) const;
    // How many corners `corners` gives at most, counted without making them.
    double corner_count(double tstop) const;
    // AC magnitude and phase.
    void set_ac();

    // Every source's value, in order.
    std::span<double> values() { return value_; }
    std::span<const double> values() const { return value_; }
    std::span<ac_complex> values_ac() { return ac_; }
    std::span<const ac_complex> values_ac() const { return ac_; }
    double &value(std::size_t source) { return value_[source]; }
    ac_complex &value_ac(std::size_t source) { return ac_[source]; }

  private:
    const std::vector<SourceCard> &cards_;
    std::vector<Waveform> waves_; // resolved for the transient under way
    std::vector<double> value_;
    std::vector<ac_complex> ac_;
};

} // namespace tolvan
