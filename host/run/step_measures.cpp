#include "host/run/step_measures.h"

#include <string>

#include "host/output/spectrum.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

bool is_param_measure(const MeasureCard &card) {
    return !card.tokens.empty() && lower(card.tokens[0]) == "param";
}

namespace {

// The samples of a measure's signals in one step's results.
std::optional<double> take_measure(const Netlist &netlist, const MeasureCard &card,
                                   const Results &results) {
    if (card.fft && card.fft_measurement) {
        const FftMeasurement &m = *card.fft_measurement;
        if (!results.tran) {
            return std::nullopt;
        }
        const FftCard &fft = netlist.ffts[m.fft];
        return fft_measure(m, fft, spectrum(fft, *results.tran));
    }
    if (!card.measurement) {
        throw InputError(card.error);
    }
    const Measurement &measurement = *card.measurement;
    const std::vector<std::size_t> &columns = card.columns;
    const std::vector<int> &printed = netlist.print_nodes;
    const std::size_t width = printed.size();
    std::vector<double> x;
    std::vector<std::vector<double>> values(measurement.items.size());
    if (card.analysis == AnalysisCard::Kind::Tran) {
        if (!results.tran) {
            return std::nullopt;
        }
        x = results.tran->times.to_vector();
        for (std::size_t i = 0; i < measurement.items.size(); ++i) {
            for (std::size_t m = 0; m < x.size(); ++m) {
                values[i].push_back(results.tran->values[m * width + columns[i]]);
            }
        }
    } else {
        if (!results.ac) {
            return std::nullopt;
        }
        x = results.ac->frequencies.to_vector();
        for (std::size_t i = 0; i < measurement.items.size(); ++i) {
            for (std::size_t m = 0; m < x.size(); ++m) {
                values[i].push_back(form_value(measurement.items[i].form,
                                               results.ac->values[m * width + columns[i]]));
            }
        }
    }
    return measure(measurement, x, values);
}

// PARAM={expression}: a value of the measures before it, which it names.
// It cannot be taken when one of those it names could not.
std::optional<double> param_measure(const Netlist &netlist, const MeasureCard &card,
                                    const std::vector<std::optional<double>> &earlier) {
    if (card.tokens.size() != 2) {
        throw InputError(netlist.where(card.line, ".meas " + card.name +
                                                      ": PARAM takes one expression, "
                                                      "PARAM={expression of earlier measures}"));
    }
    std::string text = card.tokens[1];
    if (text.size() >= 2 && (text.front() == '{' || text.front() == '\'')) {
        text = text.substr(1, text.size() - 2);
    }
    // Each earlier measure's name stands for its value.
    bool unavailable = false;
    ExpressionNames names;
    names.name = [&](std::string_view word) {
        for (std::size_t m = 0; m < earlier.size(); ++m) {
            if (lower(netlist.measures[m].name) == word) {
                unavailable = unavailable || !earlier[m];
                return Binding::of_value(earlier[m].value_or(0.0));
            }
        }
        throw ExpressionError("'" + std::string(word) + "' names no earlier measure");
    };
    try {
        const double value = evaluate_constant(text, names);
        if (unavailable) {
            return std::nullopt;
        }
        return value;
    } catch (const ExpressionError &error) {
        if (unavailable) {
            return std::nullopt;
        }
        throw InputError(netlist.where(card.line, ".meas " + card.name + ": " + error.what()));
    }
}

} // namespace

void take_measures(const Netlist &netlist, const Results &results,
                   std::vector<std::optional<double>> &measures, std::ostream &out, bool quiet) {
    for (const MeasureCard &card : netlist.measures) {
        std::optional<double> value = is_param_measure(card)
                                          ? param_measure(netlist, card, measures)
                                          : take_measure(netlist, card, results);
        // An infinity or a NaN is no measurement: it fails, and says why.
        const bool finite = !value || std::isfinite(*value);
        if (!finite) {
            value.reset();
        }
        measures.push_back(value);
        if (!quiet) {
            out << card.name << " = "
                << (value    ? format_brief(*value)
                    : finite ? "failed"
                             : "failed (not a finite number)")
                << "\n";
        }
    }
    if (!netlist.measures.empty() && !quiet) {
        out << "\n";
    }
}

} // namespace tolvan
