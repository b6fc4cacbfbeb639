// The AC sweep: every source at its AC magnitude and phase, every transfer
// at H(e^(j*omega*T)), one complex point per frequency.
#include <algorithm>
#include <cmath>

#include "host/analyses.h"
#include "host/errors.h"
#include "host/numbers.h"
#include "host/progress.h"

namespace tolvan {

namespace {

const double two_pi = 6.283185307179586476925286766559;
const std::size_t max_frequencies = 20000000;

} // namespace

std::vector<double> frequencies(const AnalysisCard &card) {
    std::vector<double> f;
    const auto too_many = [] {
        return AnalysisError(".ac: more than " + std::to_string(max_frequencies) + " frequencies");
    };
    if (card.sweep == AnalysisCard::Sweep::List) {
        if (card.list.size() > max_frequencies) {
            throw too_many();
        }
        f = card.list;
    } else if (card.decade || card.sweep == AnalysisCard::Sweep::Oct) {
        // Points per decade or per octave, from fstart, on a log scale.
        const double base = card.decade ? 10.0 : 2.0;
        const double spans = card.decade ? std::log10(card.fstop / card.fstart)
                                         : std::log2(card.fstop / card.fstart);
        const double count = std::floor(spans * card.points + 1e-9);
        if (count + 1.0 > static_cast<double>(max_frequencies)) {
            throw too_many();
        }
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::pow(base, static_cast<double>(i) / card.points));
        }
    } else if (card.points == 1) {
        f.push_back(card.fstart);
    } else {
        const double step = (card.fstop - card.fstart) / (card.points - 1);
        for (int i = 0; i < card.points; ++i) {
            f.push_back(i + 1 == card.points ? card.fstop : card.fstart + i * step);
        }
    }
    return f;
}

void Analyses::linearize_elements(const AnalysisCard &card) {
    bool behavioural = false;
    for (const Element &element : circuit_.elements()) {
        behavioural = behavioural || element.card->kind == ElementCard::Kind::Behavioural;
    }
    if (behavioural) {
        // B elements are linearised at the operating point.
        require_dc_operating_point(card, ".ac");
        host_.set_mode(Mode::Dc);
        host_.set_time(0.0);
        circuit_.sources().set_operating_point();
        solver_.solve_real(where(card, " operating point"));
        host_.run_hooks();
    }
    std::vector<double> inputs;
    for (Element &element : circuit_.elements()) {
        circuit_.element_inputs(element, inputs);
        element.derivatives(inputs, 0.0, element.ac_gain);
    }
}

AcResult Analyses::ac(const AnalysisCard &card) {
    linearize_elements(card);
    host_.set_mode(Mode::Ac);
    circuit_.sources().set_ac();
    AcResult result;
    std::vector<double> sweep;
    try {
        sweep = frequencies(card);
    } catch (const AnalysisError &error) {
        throw AnalysisError(host_.netlist().where(card.line, error.what()));
    }
    // A frequency above an instance's Nyquist frequency 1/(2T) aliases: say
    // so once per instance.
    const double highest = sweep.empty() ? 0.0 : *std::max_element(sweep.begin(), sweep.end());
    for (const Instance &instance : circuit_) {
        const double nyquist = 0.5 / instance.transfer.period();
        if (highest > nyquist) {
            host_.diagnostics() << host_.netlist().where(
                                       card.line, "warning: .ac reaches " + format_brief(highest) +
                                                      " Hz, above " + instance.name +
                                                      "'s Nyquist frequency " +
                                                      format_brief(nyquist) + " Hz")
                                << "\n";
        }
    }
    Progress progress(".ac", options_.progress);
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        const double f = sweep[i];
        const double omega = two_pi * f;
        host_.set_omega(omega);
        const std::string at = where(card, " at f = " + format_double(f) + " Hz");
        for (Instance &instance : circuit_) {
            if (instance.transfer.pole_at(omega)) {
                throw AnalysisError(at + ": " + instance.name +
                                    ": H(z) has a pole on the unit circle at this frequency");
            }
        }
        result.iterations.push_back(solve_complex(at, i == 0));
        host_.run_hooks();
        for (int node : nodes) {
            const ac_complex v = circuit_.node_ac(node);
            require_finite(at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        progress.update(i + 1, sweep.size(), "f = " + format_brief(f) + " Hz");
    }
    host_.set_mode(Mode::None);
    return result;
}

} // namespace tolvan
