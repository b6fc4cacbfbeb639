// The transient: the operating point before t = 0 fills every transfer's
// history, then each time point is solved and accepted in turn; a transfer
// samples at its instants k*T and holds in between. Where an output jumps,
// the results hold two rows at one time: just before and at it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <span>
#include <utility>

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

// Equal bit for bit: 0 and -0 differ, as they print differently.
bool same_bits(std::span<const double> a, std::span<const double> b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

[[noreturn]] void too_many(const char *why) {
    throw InputError(".tran: more than " + std::to_string(max_points) + " time points (" + why +
                     ")");
}

// One sorted list of instants: k * step for k in [0, last], or a sorted
// list of corners.
struct Instants {
    double step = 0.0;
    std::size_t last = 0;
    const std::vector<double> *list = nullptr;
    std::size_t size() const { return list != nullptr ? list->size() : last + 1; }
    double at(std::size_t k) const {
        return list != nullptr ? (*list)[k] : static_cast<double>(k) * step;
    }
};

// The multiples of `step` up to tstop; more of them than the limit is an
// error before any is made.
Instants multiples(double step, double tstop) {
    const double count = std::floor(tstop / step + 1e-9);
    if (!(count + 1.0 <= static_cast<double>(max_points))) {
        too_many("tstep or a period T is too small for tstop");
    }
    return Instants{step, static_cast<std::size_t>(count), nullptr};
}

// Merges the sorted lists in time order, an instant within tol of the last
// one kept being the same time point, and hands each kept one to `keep`
// until `keep` returns false.
template <class Keep>
void merge(const std::vector<Instants> &lists, double tol, Keep keep) {
    using Head = std::pair<double, std::size_t>; // the next instant, its list
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    std::vector<std::size_t> next(lists.size(), 0);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].size() > 0) {
            heads.emplace(lists[i].at(0), i);
        }
    }
    bool any = false;
    double last = 0.0;
    while (!heads.empty()) {
        const auto [t, i] = heads.top();
        heads.pop();
        if (++next[i] < lists[i].size()) {
            heads.emplace(lists[i].at(next[i]), i);
        }
        if (!any || t - last > tol) {
            any = true;
            last = t;
            if (!keep(t)) {
                return;
            }
        }
    }
}

} // namespace

std::vector<double> time_points(double tstep, double tstop, const std::vector<double> &periods,
                                const std::vector<double> &corners, double tmax) {
    const double tol = coincidence(tstep, periods);
    std::vector<Instants> lists{multiples(tstep, tstop)};
    if (tmax > 0.0 && tmax < tstep) {
        lists.push_back(multiples(tmax, tstop));
    }
    if (corners.size() > max_points) {
        too_many("the waveforms' corners");
    }
    // tstop is a time point, a multiple of tstep or not.
    std::vector<double> inside{tstop};
    for (double c : corners) {
        if (c >= 0.0 && c <= tstop) {
            inside.push_back(c);
        }
    }
    std::sort(inside.begin(), inside.end());
    lists.push_back(Instants{0.0, 0, &inside});
    const std::set<double> distinct(periods.begin(), periods.end());
    for (double p : distinct) {
        lists.push_back(multiples(p, tstop));
    }
    // Counted first, the instants that coincide once: the points are made
    // only when they are within the limit.
    std::size_t count = 0;
    merge(lists, tol, [&](double) { return ++count <= max_points; });
    if (count > max_points) {
        too_many("tstep or a period T is too small for tstop");
    }
    std::vector<double> merged;
    merged.reserve(count);
    merge(lists, tol, [&](double t) {
        merged.push_back(t);
        return true;
    });
    return merged;
}

// Without an operating point (uic): every transfer's past inputs and
// outputs are zero, but where .ic gives its output node a value, whose past
// outputs are value / K so that the node starts there.
void Analyses::start_at_rest() {
    const Netlist &netlist = host_.netlist();
    std::vector<double> past(circuit_.instance_count(), 0.0);
    for (std::size_t k = 0; k < netlist.initial_conditions.size(); ++k) {
        const auto &[node, value] = netlist.initial_conditions[k];
        const int line = netlist.initial_condition_lines[k];
        const Node &n = netlist.nodes[static_cast<std::size_t>(node)];
        if (n.driver != Node::Driver::Instance) {
            throw InputError(netlist.where(line, ".ic v(" + n.name +
                                                     "): the node is not the output of a "
                                                     "model instance, whose history it sets"));
        }
        const std::size_t i = static_cast<std::size_t>(n.driver_index);
        // Only KORVEL's output is known to be K times its transfer's.
        const ModelDescriptor &model =
            netlist.models[static_cast<std::size_t>(netlist.instances[i].model)];
        if (lower(model.name) != lower(korvel_descriptor().name)) {
            throw InputError(netlist.where(line, ".ic v(" + n.name + "): its instance " +
                                                     netlist.instances[i].name + " is of " +
                                                     model.name +
                                                     ", whose history .ic cannot set (only "
                                                     "KORVEL instances')"));
        }
        const double gain = netlist.instances[i].gain();
        if (gain == 0.0) {
            throw InputError(netlist.where(line, ".ic v(" + n.name + "): its instance " +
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

// Without uic, each .ic node (one of the resistive network's, as the
// reader checked) is held at its value, or released.
void Analyses::hold_initial_conditions(bool hold) {
    const Netlist &netlist = host_.netlist();
    for (const auto &[node, value] : netlist.initial_conditions) {
        const Node &n = netlist.nodes[static_cast<std::size_t>(node)];
        if (n.driver != Node::Driver::Element) {
            continue; // an instance's output, which only uic starts
        }
        Element &row = circuit_.elements()[static_cast<std::size_t>(n.driver_index)];
        if (row.card->kind == ElementCard::Kind::Linear) {
            row.held = hold ? std::optional<double>(value) : std::nullopt;
        }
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
        // The corners are counted before they are gathered.
        if (circuit_.sources().corner_count(card.tstop) > static_cast<double>(max_points)) {
            too_many("the waveforms' corners");
        }
        times = time_points(card.tstep, card.tstop, periods, circuit_.sources().corners(card.tstop),
                            card.tmax);
    } catch (const InputError &error) {
        throw InputError(host_.netlist().where(card.line, error.what()));
    }
    const double tol = coincidence(card.tstep, periods);

    host_.set_mode(Mode::Dc);
    host_.set_time(0.0);
    circuit_.sources().set_before_start();
    // Without uic, as in ngspice, the .ic nodes are held through the
    // operating point and the point at t = 0, which shows it; released
    // however the transient ends.
    const auto release = [this](const void *) { hold_initial_conditions(false); };
    std::unique_ptr<const void, decltype(release)> held(this, release);
    if (card.uic) {
        start_at_rest();
    } else {
        // The history before t = 0 is the operating point of the sources'
        // values before their waveforms start.
        start_from_nodesets();
        hold_initial_conditions(true);
        solver_.solve_real(where(card, " operating point"));
        host_.run_hooks();
        // A transfer without H(1) holds z at its DC value, which the loop
        // around it fixed.
        for (Instance &instance : circuit_) {
            if (instance.z_unknown >= 0) {
                instance.transfer.start(instance.input(), circuit_.z_unknown_value(instance));
            } else {
                instance.transfer.start(instance.input());
            }
        }
    }

    host_.set_mode(Mode::Tran);
    TranResult result;
    Progress progress(".tran", options_.progress);
    const std::vector<int> nodes = kept_nodes(host_.netlist());
    result.values.reserve(times.size() * nodes.size());
    // Without B elements (whose functions may read the time) the circuit at
    // a time depends only on the sources and the held samples: just before
    // t, when the sources are where they were at the point before, it is
    // that point, and needs no solve.
    bool timeless = true;
    for (const Element &element : circuit_.elements()) {
        timeless = timeless && element.card->kind != ElementCard::Kind::Behavioural;
    }
    std::vector<double> before, after, sources_before;
    result.columns = printed_columns(host_.netlist(), card.kind);
    // Whether a transfer samples at the point begun: each point's walk after
    // it converged begins the next.
    bool sampling = false;
    const auto begin_point = [&](Instance &instance, double t) {
        instance.transfer.begin_point(t, tol);
        sampling = sampling || instance.transfer.sampling();
    };
    if (!times.empty()) {
        for (Instance &instance : circuit_) {
            begin_point(instance, times[0]);
        }
    }
    for (std::size_t m = 0; m < times.size(); ++m) {
        const double t = times[m];
        try {
            host_.set_time(t);
            const bool printed = t >= card.tstart - tol;
            // Where a held output or a source jumps, the results keep the point
            // just before t too (the sources from the left, every transfer
            // holding), so that they read as the staircase they are. The first
            // point has none: the waveforms start at t = 0.
            before.clear();
            if (m > 0) {
                const std::span<const double> previous = circuit_.sources().values();
                sources_before.assign(previous.begin(), previous.end());
                const bool jumps = circuit_.sources().set_before(t, tol);
                const bool unchanged = same_bits(circuit_.sources().values(), sources_before);
                if (printed && (jumps || sampling) && timeless && unchanged) {
                    before = after; // the point before, as it was
                } else if (printed && (jumps || sampling)) {
                    // Every transfer holds through this solve.
                    host_.set_mode(Mode::Held);
                    const auto sample = [this](const void *) { host_.set_mode(Mode::Tran); };
                    const std::unique_ptr<const void, decltype(sample)> holding(this, sample);
                    const std::string at = where(card, " just before t = " + format_double(t));
                    solve_real(at, false);
                    for (int node : nodes) {
                        require_finite(at, node, circuit_.node_value(node));
                        before.push_back(circuit_.node_value(node));
                    }
                }
            }
            circuit_.sources().set_time(t, tol);
            const std::string at = where(card, " at t = " + format_double(t));
            result.iterations.push_back(solve_real(at, m == 0));
            if (m == 0) {
                held.reset(); // the .ic nodes go free after the point at t = 0
            }
            // The point is accepted: every instance's end-of-computation
            // hook, then its transfer commits the sample it took and begins
            // the next point. One walk: a hook reads only its own
            // instance's transfer, so it sees the order it would in a walk
            // of the hooks before a walk of the commits.
            sampling = false;
            const bool next = m + 1 < times.size();
            const double t_next = next ? times[m + 1] : 0.0;
            for (Instance &instance : circuit_) {
                host_.run_hook(instance);
                instance.transfer.accept(instance.input());
                if (next) {
                    begin_point(instance, t_next);
                }
            }
            after.clear();
            for (int node : nodes) {
                require_finite(at, node, circuit_.node_value(node));
                after.push_back(circuit_.node_value(node));
            }
            if (printed) {
                // Kept only where a printed value changes, bit for bit.
                if (!before.empty() && !same_bits(before, after)) {
                    result.times.push_back(t);
                    for (double v : before) {
                        result.values.push_back(v);
                    }
                }
                result.times.push_back(t);
                for (double v : after) {
                    result.values.push_back(v);
                }
            }
        } catch (const AnalysisError &error) {
            // What was computed up to the failure, for the run to write as
            // a partial result.
            if (result.times.empty()) {
                throw;
            }
            throw PartialTran(error.what(), std::make_shared<TranResult>(std::move(result)), t);
        }
        progress.update(m + 1, times.size(), "t = " + format_brief(t));
    }
    return result;
}

} // namespace tolvan
