// Measurements over one analysis's sampled results (.meas tran|ac NAME ...):
// statistics over a window, values at a point, and the points where signals
// cross a level or each other. Between samples every signal is taken as
// linear, so a window's edges and a crossing are interpolated; two samples
// at one x (a transient's staircase: just before a jump and at it) are the
// jump, and a value at that x is the one at it.
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "host/netlist/measurement.h"

namespace tolvan {

// The real quantity a form takes of an AC value, as ngspice's measures
// take it: V and VR the real part, VI the imaginary one, VM the magnitude,
// VDB 20 log10 of it, VP the phase (in degrees, as .print shows it).
double form_value(PrintItem::Form form, std::complex<double> value);

// Takes the measurement over samples at x (not decreasing), with values[i] the
// samples of measurement.items[i]. Empty when it cannot be taken: a window without
// width or outside the samples, a crossing that never happens, a point
// outside the samples; then `reason`, when given, says which. Throws
// std::invalid_argument when the sizes do not match. Its deferred fields
// must have been set (with_earlier).
std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values,
                              std::string *reason = nullptr);
// The same for a measurement of one signal.
std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<double> &y, std::string *reason = nullptr);

} // namespace tolvan
