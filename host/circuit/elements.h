// The host elements E and B and their rows. Each element's unknown is its
// output node's value, and its equation is y = f(inputs, time); in AC it is
// linearised at the operating point. The resistive network's rows are
// linear elements: a fixed combination of unknowns and sources. An element's row reaches the solver
// as an instance's does: the residual into the circuit, the Jacobian entries through the host's
// sink (Host::load).
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "host/netlist/netlist.h"
#include "model/host_interface.h"

namespace tolvan {

class Circuit;
class JacobianSink;

// A host element (E or B). In AC: y = sum_j ac_gain[j] * input_j.
struct Element {
    explicit Element(const ElementCard &card);

    const ElementCard *card;
    std::size_t unknown = 0;
    std::vector<int> input_unknowns; // per input: the unknown that drives it, or -1
    std::vector<double> ac_gain;     // df/dinput_j at the operating point
    // A linear row held at this value instead (a .ic node in the
    // transient's operating point): its residual is y - held.
    std::optional<double> held;

    // f(inputs, time).
    double value(std::span<const double> inputs, double time) const;
    // f(inputs, time), and df/dinput_j at `inputs` into `out`: exact for E
    // and B alike (B's by forward-mode differentiation of its expression).
    double derivatives(std::span<const double> inputs, double time, std::vector<double> &out) const;

  private:
    // The evaluation scratch: each circuit's elements are its own, and a
    // circuit is used by one thread at a time.
    mutable ExpressionScratch scratch_;
};

// The rows of the elements, with the scratch that every row reuses. An
// element's entries, as JacobianSink takes them: entry 0 is its own
// unknown's column, entry j + 1 the column of input j.
class ElementRows {
  public:
    // DC and transient at `time`: the residual y - f(inputs, time), and, to
    // `sink` when there is one, 1 at its own unknown and -df/dinput_j at
    // each input.
    void load(Circuit &circuit, const Element &element, double time, JacobianSink *sink);
    // AC: the residual y - sum_j ac_gain_j * input_j, and to `sink` 1 and
    // -ac_gain_j.
    void load_ac(Circuit &circuit, const Element &element, JacobianSink *sink);

  private:
    void load_linear(Circuit &circuit, const Element &element, JacobianSink *sink);
    void load_linear_ac(Circuit &circuit, const Element &element, JacobianSink *sink);

    std::vector<double> inputs_, gains_;
    std::vector<ac_complex> inputs_ac_;
};

} // namespace tolvan
