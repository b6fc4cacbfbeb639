// The transient: the operating point before t = 0 fills every transfer's
// history, then each time point is solved and accepted in turn; a transfer
// samples at its instants k*T and holds in between.
#include <algorithm>
#include <cmath>
#include <set>

#include "host/analysis/analyses.h"
#include "host/os/progress.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

const std::size_t max_points = 20000000;

// Two instants closer than this are one time point.
double coincidence(double tstep, const std::vector<double> &periods) {
    double smallest = tstep;
    for (double p : periods) {
        smallest = std::min(smallest, p);
    }
    return 1e-9 * smallest;
}

} // namespace

std::vector<double> time_points(double tstep, double tstop, const std::vector<double> &periods,
                                const std::vector<double> &corners, double tmax) {
    const double tol = coincidence(tstep, periods);
    std::vector<double> points;
    auto multiples = [&](double step) {
        const double count = std::floor(tstop / step + 1e-9);
        if (count + 1.0 > static_cast<double>(max_points) - static_cast<double>(points.size())) {
            throw AnalysisError(".tran: more than " + std::to_string(max_points) +
                                " time points (tstep or a period T is too small for tstop)");
        }
        const long last = static_cast<long>(count);
        for (long k = 0; k <= last; ++k) {
            points.push_back(static_cast<double>(k) * step);
        }
    };
    multiples(tstep);
    if (tmax > 0.0 && tmax < tstep) {
        multiples(tmax);
    }
    if (corners.size() > max_points - points.size()) {
        throw AnalysisError(".tran: more than " + std::to_string(max_points) +
                            " time points (the waveforms' corners)");
    }
    for (double c : corners) {
        if (c >= 0.0 && c <= tstop) {
            points.push_back(c);
        }
    }
    const std::set<double> distinct(periods.begin(), periods.end());
    for (double p : distinct) {
        multiples(p);
    }
    std::sort(points.begin(), points.end());
    std::vector<double> merged;
    for (double t : points) {
        if (merged.empty() || t - merged.back() > tol) {
            merged.push_back(t);
        }
    }
    return merged;
}

// Without an operating point (uic): every transfer's past inputs and
// outputs are zero, but where .ic gives its output node a value, whose past
// outputs are value / K so that the node starts there.
void Analyses::start_at_rest(const AnalysisCard &card) {
    const Netlist &netlist = host_.netlist();
    std::vector<double> past(circuit_.instance_count(), 0.0);
    for (const auto &[node, value] : netlist.initial_conditions) {
        const Node &n = netlist.nodes[static_cast<std::size_t>(node)];
        if (n.driver != Node::Driver::Instance) {
            throw InputError(netlist.where(card.line, ".ic v(" + n.name +
                                                          "): the node is not the output of a "
                                                          "model instance, whose history it sets"));
        }
        const std::size_t i = static_cast<std::size_t>(n.driver_index);
        // Only KORVEL's output is known to be K times its transfer's.
        const ModelDescriptor &model =
            netlist.models[static_cast<std::size_t>(netlist.instances[i].model)];
        if (lower(model.name) != lower(korvel_descriptor().name)) {
            throw InputError(netlist.where(card.line, ".ic v(" + n.name + "): its instance " +
                                                          netlist.instances[i].name + " is of " +
                                                          model.name +
                                                          ", whose history .ic cannot set (only "
                                                          "KORVEL instances')"));
        }
        const double gain = netlist.instances[i].gain();
        if (gain == 0.0) {
            throw InputError(netlist.where(card.line, ".ic v(" + n.name + "): its instance " +
                                                          netlist.instances[i].name +
                                                          " has K = 0, so the node cannot start "
                                                          "at " +
                                                          format_double(value)));
        }
        past[i] = value / gain;
    }
    std::size_t i = 0;
    for (Instance &instance : circuit_) {
        instance.transfer.start_at_rest(past[i++]);
    }
}

TranResult Analyses::tran(const AnalysisCard &card) {
    if (!card.uic) {
        require_dc_operating_point(card, ".tran");
    }
    std::vector<double> periods;
    for (const Instance &instance : circuit_) {
        periods.push_back(instance.transfer.period());
    }
    circuit_.sources().begin_transient(card.tstep, card.tstop);
    std::vector<double> times;
    try {
        times = time_points(card.tstep, card.tstop, periods, circuit_.sources().corners(card.tstop),
                            card.tmax);
    } catch (const AnalysisError &error) {
        throw AnalysisError(host_.netlist().where(card.line, error.what()));
    }
    const double tol = coincidence(card.tstep, periods);

    host_.set_mode(Mode::Dc);
    host_.set_time(0.0);
    circuit_.sources().set_before_start();
    if (card.uic) {
        start_at_rest(card);
    } else {
        // The history before t = 0 is the operating point of the sources'
        // values before their waveforms start.
        solver_.solve_real(where(card, " operating point"));
        host_.run_hooks();
        for (Instance &instance : circuit_) {
            instance.transfer.start(instance.input());
        }
    }

    host_.set_mode(Mode::Tran);
    TranResult result;
    Progress progress(".tran", options_.progress);
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    result.values.reserve(times.size() * nodes.size());
    for (std::size_t m = 0; m < times.size(); ++m) {
        const double t = times[m];
        host_.set_time(t);
        circuit_.sources().set_time(t, tol);
        for (Instance &instance : circuit_) {
            instance.transfer.begin_point(t, tol);
        }
        const std::string at = where(card, " at t = " + format_double(t));
        result.iterations.push_back(solve_real(at, m == 0));
        host_.run_hooks();
        // The point is accepted: the transfers that sampled commit.
        for (Instance &instance : circuit_) {
            instance.transfer.accept(instance.input());
        }
        for (int node : nodes) {
            require_finite(at, node, circuit_.node_value(node));
        }
        if (t >= card.tstart - tol) {
            result.times.push_back(t);
            for (int node : nodes) {
                result.values.push_back(circuit_.node_value(node));
            }
        }
        progress.update(m + 1, times.size(), "t = " + format_brief(t));
    }
    result.columns = printed_columns(host_.netlist(), card.kind);
    return result;
}

} // namespace tolvan
