/*
 * Evaluates the .meas cards of a netlist against the results of its analyses. The cards are taken
 * in netlist order, and each outcome is appended to one shared vector that later cards read back,
 * so the order matters. A value comes from a transient's spectrum, from earlier measures alone, or
 * from signals sampled along the axis of a .tran, .dc or .ac result. A measure that cannot be
 * taken leaves an empty entry and a reason, and the loop goes on; a card that was never resolved
 * to a measurement throws instead.
 */
#include "host/run/step_measures.h"

#include <cmath>
#include <complex>
#include <string>

#include "host/output/fourier.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// The samples of a measure's signals in one step's results, taken; or why
// not.
std::optional<double> take_measure(const Netlist &netlist, const MeasureCard &card,
                                   const Results &results,
                                   const std::vector<std::optional<double>> &earlier,
                                   std::string &why) {
    if (card.fft && card.fft_measurement) {
        const FftMeasurement &m = *card.fft_measurement;
        if (!results.tran) {
            why = "the netlist has no .tran";
            return std::nullopt;
        }
        const FftCard &fft = netlist.ffts[m.fft];
        const std::optional<double> value = fft_measure(m, fft, spectrum(fft, *results.tran));
        if (!value) {
            why = "the spectrum has no signal at its first harmonic (bin " +
                  std::to_string(fft.first_harmonic) + "; set the .fft card's freq=)";
        }
        return value;
    }
    // Nothing here catches this error, so it ends the loop over the cards: the measures after this
    // one are not taken.
    if (!card.measurement) {
        throw InputError(card.error);
    }
    // `names` covers every card, `earlier` only those before this one. Index i means the same
    // measure in both, so a later card has a name here but no value yet.
    std::vector<std::string> names;
    for (const MeasureCard &other : netlist.measures) {
        names.push_back(other.name);
    }
    const std::optional<Measurement> resolved =
        with_earlier(*card.measurement, earlier, names, why);
    if (!resolved) {
        return std::nullopt;
    }
    const Measurement &measurement = *resolved;
    if (measurement.kind == Measurement::Kind::Param) {
        return measure(measurement, {}, std::vector<std::vector<double>>{}, &why);
    }
    const std::size_t width = netlist.print_nodes.size() + netlist.measured_nodes.size();
    const AnalysisCard::Kind kind = card.analysis;
    const bool tran = kind == AnalysisCard::Kind::Tran, dc = kind == AnalysisCard::Kind::Dc;
    // This must come before the axis is read below, which dereferences the chosen result.
    if (tran ? !results.tran : dc ? !results.dc : !results.ac) {
        why = std::string("the netlist has no ") + (tran ? ".tran" : dc ? ".dc" : ".ac");
        return std::nullopt;
    }
    // A .dc sweep's measures run over its first source's values, every
    // point in order.
    std::vector<double> x = tran ? results.tran->times.to_vector()
                            : dc ? results.dc->sweep.to_vector()
                                 : results.ac->frequencies.to_vector();
    if (dc) {
        // A nested sweep's measures read its first inner sweep, as ngspice's.
        const SpillVector<double> &outer = results.dc->outer;
        // `outer` holds the slower source's value at each point, and the first change in it ends
        // the inner sweep: 0, 0, 0, 1, 1, 1 gives 3. If it is empty or never changes, the whole
        // axis stays.
        std::size_t inner = x.size();
        for (std::size_t m = 1; m < outer.size() && inner == x.size(); ++m) {
            inner = outer[m] != outer[0] ? m : inner;
        }
        x.resize(inner);
        // Only the two ends are compared, so a sweep from 5 to 0 is refused, while a single point
        // passes.
        if (x.size() > 1 && x.back() < x.front()) {
            why = "a .meas dc reads a rising sweep; sweep " + results.dc->sources[0] +
                  " from its lower value";
            return std::nullopt;
        }
    }
    std::vector<std::vector<double>> values(measurement.items.size());
    for (std::size_t i = 0; i < measurement.items.size(); ++i) {
        // The card's column lists run parallel to the measurement's items; each item is the node's
        // value less its reference's.
        const std::size_t node = card.columns[i], reference = card.reference_columns[i];
        values[i].reserve(x.size());
        for (std::size_t m = 0; m < x.size(); ++m) {
            // Ground (no_column) is 0.
            if (tran || dc) {
                // Values lie flat, `width` to a point: with a width of 3, column 1 of point 2 is
                // at index 7.
                const auto &v = tran ? results.tran->values : results.dc->values;
                const double a = node == MeasureCard::no_column ? 0.0 : v[m * width + node];
                const double b =
                    reference == MeasureCard::no_column ? 0.0 : v[m * width + reference];
                values[i].push_back(a - b);
            } else {
                const SpillVector<std::complex<double>> &v = results.ac->values;
                const std::complex<double> a =
                    node == MeasureCard::no_column ? 0.0 : v[m * width + node];
                const std::complex<double> b =
                    reference == MeasureCard::no_column ? 0.0 : v[m * width + reference];
                // The difference is taken while still complex, since forms such as magnitude are
                // not linear: for 1 and i, the magnitude of the difference is about 1.41, but the
                // difference of the magnitudes is 0.
                values[i].push_back(form_value(measurement.items[i].form, a - b));
            }
        }
    }
    return measure(measurement, x, values, &why);
}

} // namespace

// `measures` has to come in empty, because its positions are matched with the cards' names.
void take_measures(const Netlist &netlist, const Results &results,
                   std::vector<std::optional<double>> &measures, std::ostream &out,
                   std::ostream &diagnostics, const std::string &step, bool quiet) {
    for (const MeasureCard &card : netlist.measures) {
        std::string why;
        std::optional<double> value = take_measure(netlist, card, results, measures, why);
        // An infinity or a NaN is no measurement: it fails, and says why.
        if (value && !std::isfinite(*value)) {
            why = "not a finite number";
            value.reset();
        }
        // A failed measure is appended too, which keeps the positions of the later ones in step
        // with their cards.
        measures.push_back(value);
        if (!value) {
            diagnostics << "tolvan: " << step << ".meas " << card.name << " failed: " << why
                        << "\n";
        }
        if (!quiet) {
            out << card.name << " = " << (value ? format_brief(*value) : "failed (" + why + ")")
                << "\n";
        }
    }
    if (!netlist.measures.empty() && !quiet) {
        out << "\n";
    }
}

} // namespace tolvan
