#include "host/circuit/elements.h"

#include "host/circuit/circuit.h"
#include "host/circuit/jacobian_sink.h"

namespace tolvan {

Element::Element(const ElementCard &c) : card(&c) {}

double Element::value(std::span<const double> inputs, double time) const {
    if (card->kind == ElementCard::Kind::Gain) {
        return card->gain * (inputs[0] - inputs[1]);
    }
    return card->expression->evaluate(inputs, time, scratch_);
}

double Element::derivatives(std::span<const double> inputs, double time,
                            std::vector<double> &out) const {
    out.assign(inputs.size(), 0.0);
    if (card->kind == ElementCard::Kind::Gain) {
        out[0] = card->gain;
        out[1] = -card->gain;
        return value(inputs, time);
    }
    return card->expression->evaluate(inputs, time, out, scratch_);
}

void ElementRows::load(Circuit &circuit, const Element &element, double time, JacobianSink *sink) {
    circuit.element_inputs(element, inputs_);
    const double f =
        sink != nullptr ? element.derivatives(inputs_, time, gains_) : element.value(inputs_, time);
    circuit.set_residual(element.unknown, circuit.unknowns()[element.unknown] - f);
    if (sink != nullptr) {
        sink->add(element, 0, 1.0);
        for (std::size_t j = 0; j < gains_.size(); ++j) {
            sink->add(element, j + 1, -gains_[j]);
        }
    }
}

void ElementRows::load_ac(Circuit &circuit, const Element &element, JacobianSink *sink) {
    circuit.element_inputs_ac(element, inputs_ac_);
    const ac_complex y = circuit.unknowns_ac()[element.unknown];
    std::complex<double> residual(y.re, y.im);
    for (std::size_t j = 0; j < element.ac_gain.size(); ++j) {
        residual -= element.ac_gain[j] * std::complex<double>(inputs_ac_[j].re, inputs_ac_[j].im);
    }
    circuit.set_residual(element.unknown, residual);
    if (sink != nullptr) {
        sink->add(element, 0, std::complex<double>(1.0));
        for (std::size_t j = 0; j < element.ac_gain.size(); ++j) {
            sink->add(element, j + 1, -std::complex<double>(element.ac_gain[j]));
        }
    }
}

} // namespace tolvan
