/*
 * Computes the rows that circuit elements add to the system of equations. A gain or expression
 * element's row is its own unknown minus a function of its inputs, while a linear element's row is
 * a weighted sum of unknowns, node values and sources that must come to zero. Each load reads the
 * circuit's present values, stores the residual in the circuit and, when given a sink, adds the
 * matching Jacobian entries: entry 0 for the element's own unknown, entry j + 1 for input or term
 * j. The input and gain buffers are members reused from one element to the next, so one
 * ElementRows cannot load two elements at once.
 */
#include "host/circuit/elements.h"

#include "host/circuit/circuit.h"
#include "host/circuit/jacobian_sink.h"

namespace tolvan {

// Only the card's address is kept, so the card must outlive the element and stay where it is.
Element::Element(const ElementCard &c) : card(&c) {}

double Element::value(std::span<const double> inputs, double time) const {
    if (card->kind == ElementCard::Kind::Gain) {
        return card->gain * (inputs[0] - inputs[1]);
    }
    if (card->kind == ElementCard::Kind::Linear) {
        return 0.0; // its row is load_linear's
    }
    return card->expression->evaluate(inputs, time, scratch_);
}

// Returns the function's value and leaves in `out` one partial derivative per input, so that one
// call serves both residual and Jacobian.
double Element::derivatives(std::span<const double> inputs, double time,
                            std::vector<double> &out) const {
    out.assign(inputs.size(), 0.0);
    if (card->kind == ElementCard::Kind::Linear) {
        return 0.0; // its row's coefficients are its card's
    }
    if (card->kind == ElementCard::Kind::Gain) {
        out[0] = card->gain;
        out[1] = -card->gain;
        return value(inputs, time);
    }
    return card->expression->evaluate(inputs, time, out, scratch_);
}

void ElementRows::load(Circuit &circuit, const Element &element, double time, JacobianSink *sink) {
    if (element.card->kind == ElementCard::Kind::Linear) {
        load_linear(circuit, element, sink);
        return;
    }
    circuit.element_inputs(element, inputs_);
    // Without a sink the derivatives are not computed and gains_ still holds an earlier element's,
    // which is why it is read only under the sink test below.
    const double f =
        sink != nullptr ? element.derivatives(inputs_, time, gains_) : element.value(inputs_, time);
    // The row is x - f, hence 1 for x and negated gains for the inputs. With gain 2, inputs 3 and
    // 1 and x = 5, f is 4, the residual 1 and the entries 1, -2 and 2.
    circuit.set_residual(element.unknown, circuit.unknowns()[element.unknown] - f);
    if (sink != nullptr) {
        sink->add(element, 0, 1.0);
        for (std::size_t j = 0; j < gains_.size(); ++j) {
            sink->add(element, j + 1, -gains_[j]);
        }
    }
}

void ElementRows::load_ac(Circuit &circuit, const Element &element, JacobianSink *sink) {
    if (element.card->kind == ElementCard::Kind::Linear) {
        load_linear_ac(circuit, element, sink);
        return;
    }
    circuit.element_inputs_ac(element, inputs_ac_);
    const ac_complex y = circuit.unknowns_ac()[element.unknown];
    std::complex<double> residual(y.re, y.im);
    // AC uses the gains already stored in the element and evaluates no expression here, so ac_gain
    // must be set for the operating point beforehand.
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

// A linear row's term j reads its column's unknown, or, for a node without
// one (ground, a source), the node's value; its entry j + 1 is its
// coefficient. Its own unknown's entry 0 stays as the terms leave it.
void ElementRows::load_linear(Circuit &circuit, const Element &element, JacobianSink *sink) {
    // A held element's row becomes x = *held: its terms and sources are left out, and entry 0 is
    // the only one added.
    if (element.held) {
        circuit.set_residual(element.unknown, circuit.unknowns()[element.unknown] - *element.held);
        if (sink != nullptr) {
            sink->add(element, 0, 1.0);
        }
        return;
    }
    const ElementCard &card = *element.card;
    double residual = 0.0;
    for (std::size_t j = 0; j < card.terms.size(); ++j) {
        const int column = element.input_unknowns[j];
        // The sign is tested before the cast, since -1 as an unsigned index would lie far outside
        // the unknowns.
        const double value = column >= 0 ? circuit.unknowns()[static_cast<std::size_t>(column)]
                                         : circuit.node_value(card.terms[j].node);
        residual += card.terms[j].coefficient * value;
        if (sink != nullptr) {
            sink->add(element, j + 1, card.terms[j].coefficient);
        }
    }
    // Sources are known values, not unknowns, so they shift the residual and add no Jacobian
    // entry. A term 0.5 on a value of 4 with a source of 2 at sign -1 gives 2 - 2 = 0, a satisfied
    // row.
    for (const auto &[source, sign] : card.source_terms) {
        residual += sign * circuit.sources().value(static_cast<std::size_t>(source));
    }
    circuit.set_residual(element.unknown, residual);
}

void ElementRows::load_linear_ac(Circuit &circuit, const Element &element, JacobianSink *sink) {
    // `held` is not consulted in AC: the row is built from the terms and sources whether or not
    // the element is held.
    const ElementCard &card = *element.card;
    std::complex<double> residual(0.0, 0.0);
    const auto complex = [](ac_complex v) { return std::complex<double>(v.re, v.im); };
    for (std::size_t j = 0; j < card.terms.size(); ++j) {
        const int column = element.input_unknowns[j];
        const ac_complex value = column >= 0
                                     ? circuit.unknowns_ac()[static_cast<std::size_t>(column)]
                                     : circuit.node_ac(card.terms[j].node);
        residual += card.terms[j].coefficient * complex(value);
        if (sink != nullptr) {
            sink->add(element, j + 1, std::complex<double>(card.terms[j].coefficient));
        }
    }
    for (const auto &[source, sign] : card.source_terms) {
        residual += sign * complex(circuit.sources().value_ac(static_cast<std::size_t>(source)));
    }
    circuit.set_residual(element.unknown, residual);
}

} // namespace tolvan
