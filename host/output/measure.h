// Measurements over one analysis's sampled results (.meas tran|ac NAME ...):
// statistics over a window, values at a point, and the points where signals
// cross a level or each other. Between samples every signal is taken as
// linear, so a window's edges and a crossing are interpolated; two samples
// at one x (a transient's staircase: just before a jump and at it) are the
// jump, and a value at that x is the one at it.
#pragma once

#include <complex>
#include <optional>
#include <vector>

#include "host/netlist/measurement.h"

namespace tolvan {

// The real quantity a form takes of an AC value: V and VM the magnitude,
// VDB 20 log10 of it, VP the phase in degrees, VR and VI the parts.
double form_value(PrintItem::Form form, std::complex<double> value);

// Takes the measurement over samples at x (not decreasing), with values[i] the
// samples of measurement.items[i]. Empty when it cannot be taken: a window without
// width or outside the samples, a crossing that never happens, a point
// outside the samples. Throws std::invalid_argument when the sizes do not
// match.
std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values);
// The same for a measurement of one signal.
std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<double> &y);

} // namespace tolvan
