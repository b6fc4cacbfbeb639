/*
 * Runs the operating point, transient and AC analyses of a netlist on one host and one solver. A
 * run sets the host's mode, gives the sources their values, lets the solver find the solution of a
 * point, runs the hooks and only then copies the print nodes into the result. The transient adds a
 * time grid holding the sampling instants of the transfers, and tells each transfer when to sample
 * and when to commit. On request, an instance's Jacobian is compared with finite differences
 * before the first solve. State passes between these steps through the host, so their order
 * matters.
 */
#include "host/analyses.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "host/errors.h"
#include "host/numbers.h"
#include "host/progress.h"

namespace tolvan {

namespace {

const double two_pi = 6.283185307179586476925286766559;
// Bounds the points gathered before duplicates are merged, and keeps the later casts from double
// to long in range.
const std::size_t max_points = 20000000;

double op_value(const SourceCard &s) {
    return s.op_value();
}
double before_start(const SourceCard &s) {
    return s.value_before_start();
}

// Two instants closer than this are one time point.
double coincidence(double tstep, const std::vector<double> &periods) {
    double smallest = tstep;
    for (double p : periods) {
        smallest = std::min(smallest, p);
    }
    // Scaled to the smallest step, so neighbouring multiples of one step stay apart: tstep 1e-6
    // with a period of 2.5e-7 gives 2.5e-16.
    return 1e-9 * smallest;
}

} // namespace

// Merges the multiples of tstep and of the periods up to tstop. With tstep 1, tstop 3 and a period
// of 1.5, the sorted list 0, 0, 1, 1.5, 2, 3, 3 becomes 0, 1, 1.5, 2, 3. tstop itself appears only
// if it is a multiple of one of the steps.
std::vector<double> time_points(double tstep, double tstop, const std::vector<double> &periods) {
    const double tol = coincidence(tstep, periods);
    std::vector<double> points;
    auto multiples = [&](double step) {
        // The small addition keeps a last multiple that rounding would lose: 0.3 / 0.1 comes out
        // just below 3, and a bare floor would give 2.
        const double count = std::floor(tstop / step + 1e-9);
        // Tested before anything is pushed, and against the points already gathered, so the limit
        // covers all steps together. An infinite quotient is caught here too.
        if (count + 1.0 > static_cast<double>(max_points) - static_cast<double>(points.size())) {
            throw AnalysisError(".tran: more than " + std::to_string(max_points) +
                                " time points (tstep or a period T is too small for tstop)");
        }
        const long last = static_cast<long>(count);
        for (long k = 0; k <= last; ++k) {
            // A product, not a running sum, so rounding errors do not build up along the run.
            points.push_back(static_cast<double>(k) * step);
        }
    };
    multiples(tstep);
    // Instances that share a period add its multiples once, which saves room under the limit.
    // Periods that differ only slightly are left to the merge below.
    const std::set<double> distinct(periods.begin(), periods.end());
    for (double p : distinct) {
        multiples(p);
    }
    std::sort(points.begin(), points.end());
    std::vector<double> merged;
    for (double t : points) {
        // Compares with the last point kept, so the earliest of a close group stands for it.
        if (merged.empty() || t - merged.back() > tol) {
            merged.push_back(t);
        }
    }
    return merged;
}

// For a decade sweep, points counts per decade: 1 to 1000 with 10 points gives 31 frequencies,
// both ends included. Otherwise it is the total number: 100 to 300 with 3 points gives 100, 200,
// 300.
std::vector<double> frequencies(const AnalysisCard &card) {
    std::vector<double> f;
    if (card.decade) {
        const double decades = std::log10(card.fstop / card.fstart);
        const double count = std::floor(decades * card.points + 1e-9);
        if (count + 1.0 > static_cast<double>(max_points)) {
            throw AnalysisError(".ac: too many frequencies");
        }
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::pow(10.0, static_cast<double>(i) / card.points));
        }
    } else if (card.points == 1) {
        // Handled apart because the linear step divides by points - 1.
        f.push_back(card.fstart);
    } else {
        const double step = (card.fstop - card.fstart) / (card.points - 1);
        for (int i = 0; i < card.points; ++i) {
            // The last frequency is fstop itself, not a sum that rounding could move off it.
            f.push_back(i + 1 == card.points ? card.fstop : card.fstart + i * step);
        }
    }
    return f;
}

Analyses::Analyses(Host &host, AnalysisOptions options)
    : host_(host), options_(options), solver_(host, options.solver) {}

std::string Analyses::where(const AnalysisCard &card, const std::string &point) const {
    const char *name = card.kind == AnalysisCard::Kind::Op     ? ".op"
                       : card.kind == AnalysisCard::Kind::Tran ? ".tran"
                                                               : ".ac";
    return host_.netlist().where(card.line, std::string(name) + point);
}

// At DC z is 1, so a pole there leaves H(z) without a finite gain. The error names both the
// instance's line and the card's.
void Analyses::require_dc_operating_point(const AnalysisCard &card, const char *name) {
    for (const Instance &instance : host_.instances()) {
        if (instance.transfer.pole_at_one()) {
            throw AnalysisError(host_.netlist().where(
                instance.line, instance.name + ": H(z) has a pole at z = 1, so " + name +
                                   " has no DC operating point (line " + std::to_string(card.line) +
                                   ")"));
        }
    }
}

void Analyses::set_sources(const std::function<double(const SourceCard &)> &value) {
    const std::vector<SourceCard> &sources = host_.netlist().sources;
    // Values are matched to sources by position, in the netlist's order.
    std::vector<double> values(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        values[i] = value(sources[i]);
    }
    host_.set_source_values(values);
}

OpResult Analyses::op(const AnalysisCard &card) {
    require_dc_operating_point(card, ".op");
    host_.set_mode(Mode::Dc);
    set_sources(op_value);
    const std::string at = where(card, "");
    if (options_.check_jacobian) {
        // Runs before the solve, so the entries are compared at the starting values, not at the
        // solution.
        check_jacobian(at);
    }
    OpResult result;
    result.iterations = solver_.solve_real(at);
    host_.run_hooks();
    for (int node : host_.netlist().print_nodes) {
        result.values.push_back(host_.node_value(node));
    }
    return result;
}

TranResult Analyses::tran(const AnalysisCard &card) {
    require_dc_operating_point(card, ".tran");
    std::vector<double> periods;
    for (const Instance &instance : host_.instances()) {
        periods.push_back(instance.transfer.period());
    }
    const std::vector<double> times = time_points(card.tstep, card.tstop, periods);
    // The same arguments as inside time_points, so merging and the sampling test below agree on
    // what one instant is.
    const double tol = coincidence(card.tstep, periods);

    // The history before t = 0 is the operating point of the sources'
    // values before their waveforms start.
    host_.set_mode(Mode::Dc);
    set_sources(before_start);
    solver_.solve_real(where(card, " operating point"));
    host_.run_hooks();
    for (Instance &instance : host_.instances()) {
        // Takes the input just solved, so it must come after the solve and before the time loop.
        instance.transfer.start(instance.input());
    }

    host_.set_mode(Mode::Tran);
    TranResult result;
    Progress progress(".tran");
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    // Values lie point by point: with 2 print nodes, node 1 of point 3 is values[7].
    result.values.reserve(times.size() * nodes.size());
    for (std::size_t m = 0; m < times.size(); ++m) {
        const double t = times[m];
        set_sources([t, tol](const SourceCard &s) { return s.value_at(t, tol); });
        for (Instance &instance : host_.instances()) {
            const double instant =
                static_cast<double>(instance.transfer.next_index()) * instance.transfer.period();
            // A merged point may come from another step's multiple, so the instant is matched
            // within the tolerance. The flag is set before the solve, so it holds throughout the
            // point's iterations.
            instance.sampling = std::abs(t - instant) <= tol;
        }
        const std::string at = where(card, " at t = " + format_double(t));
        if (m == 0 && options_.check_jacobian) {
            check_jacobian(at);
        }
        result.iterations.push_back(solver_.solve_real(at));
        host_.run_hooks();
        // The point is accepted: the transfers that sampled commit.
        for (Instance &instance : host_.instances()) {
            if (instance.sampling) {
                // Only the solved input is committed, not the values tried during iteration.
                instance.transfer.commit(instance.input());
                instance.sampling = false;
            }
        }
        result.times.push_back(t);
        for (int node : nodes) {
            result.values.push_back(host_.node_value(node));
        }
        progress.update(m + 1, times.size(), "t = " + format_brief(t));
    }
    return result;
}

// Solves no DC point of its own: a model that linearises reads the real values the host already
// holds.
AcResult Analyses::ac(const AnalysisCard &card) {
    host_.set_mode(Mode::Ac);
    host_.set_source_ac_values();
    AcResult result;
    result.frequencies = frequencies(card);
    Progress progress(".ac");
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    for (std::size_t i = 0; i < result.frequencies.size(); ++i) {
        const double f = result.frequencies[i];
        host_.set_omega(two_pi * f);
        const std::string at = where(card, " at f = " + format_double(f) + " Hz");
        if (i == 0 && options_.check_jacobian) {
            check_jacobian(at);
        }
        result.iterations.push_back(solver_.solve_complex(at));
        host_.run_hooks();
        for (int node : nodes) {
            const ac_complex v = host_.node_ac(node);
            result.values.emplace_back(v.re, v.im);
        }
        progress.update(i + 1, result.frequencies.size(), "f = " + format_brief(f) + " Hz");
    }
    host_.set_mode(Mode::None);
    return result;
}

// Compares each instance's Jacobian entries with central differences of its
// own residuals: its state, then its input node, perturbed in turn.
void Analyses::check_jacobian(const std::string &at) {
    const bool ac = host_.mode() == Mode::Ac;
    std::ostream &out = *options_.check_out;
    std::string worst_text;
    std::ostream *trace = host_.trace();
    for (Instance &instance : host_.instances()) {
        for (Location &loc : instance.locations) {
            // Cleared so that added holds the terms of the one captured iteration below and
            // nothing older.
            loc.added = 0.0;
        }
        host_.set_capture(true);
        // The argument 1 asks for Jacobian terms as well. The probes below pass 0 and need
        // residuals only.
        host_.iterate(instance, 1);
        host_.set_capture(false);

        double worst = 0.0;
        int worst_location = 0;
        std::complex<double> worst_entry, worst_estimate;
        for (Location &loc : instance.locations) {
            const std::size_t row = static_cast<std::size_t>(loc.row);
            // The perturbed value: the column's state, or the node that
            // drives the input, wherever its value lives.
            double *real = nullptr;
            ac_complex *complex = nullptr;
            if (loc.column_kind == KORVEL_KIND_STATE) {
                const std::size_t u = static_cast<std::size_t>(loc.column);
                real = &host_.x()[u];
                complex = &host_.x_ac()[u];
            } else {
                real = instance.quantity[0].value;
                complex = instance.quantity[0].ac_value;
            }
            auto residual_with = [&](double shift) {
                std::complex<double> r;
                if (ac) {
                    // Only the real part is shifted. For a residual linear in the complex value,
                    // that already yields the whole complex derivative.
                    const double saved = complex->re;
                    complex->re = saved + shift;
                    host_.iterate(instance, 0);
                    complex->re = saved;
                    // Copied out at once, since the next probe overwrites the host's residual.
                    r = host_.residual_ac()[row];
                } else {
                    const double saved = *real;
                    *real = saved + shift;
                    host_.iterate(instance, 0);
                    *real = saved;
                    r = host_.residual()[row];
                }
                return r;
            };
            const double base = ac ? complex->re : *real;
            // The step follows the value's size but not below 1e-6: a base of 5 gives 5e-6, a base
            // of 0 gives 1e-6.
            const double h = 1e-6 * std::max(1.0, std::abs(base));
            const std::complex<double> estimate =
                (residual_with(h) - residual_with(-h)) / (2.0 * h);
            const std::complex<double> entry = loc.added;
            // The floor avoids 0 / 0 when entry and estimate both vanish. An entry of 2 against an
            // estimate of 1.9 gives 0.1 / 2 = 0.05.
            const double scale = std::max({std::abs(entry), std::abs(estimate), 1e-6});
            const double mismatch = std::abs(entry - estimate) / scale;
            // The second test records the first location even when its mismatch is 0, so a
            // worst_location of 0 means that none was compared.
            if (mismatch > worst || worst_location == 0) {
                worst = mismatch;
                worst_location = loc.number;
                worst_entry = entry;
                worst_estimate = estimate;
            }
        }
        if (trace != nullptr) {
            *trace << std::flush;
        }
        out << "jacobian check " << at << ": " << instance.name << ": largest relative mismatch "
            << format_brief(worst);
        if (worst_location != 0) {
            out << " (location " << worst_location << ")";
        }
        out << "\n";
        // The first instance over the tolerance is the one the error names.
        if (worst > options_.jacobian_tolerance && worst_text.empty()) {
            auto text = [ac](std::complex<double> v) {
                return ac ? "(" + format_brief(v.real()) + ", " + format_brief(v.imag()) + ")"
                          : format_brief(v.real());
            };
            worst_text = host_.netlist().where(
                instance.line,
                instance.name + ": Jacobian location " + std::to_string(worst_location) + " is " +
                    text(worst_entry) + " but its residual's finite difference is " +
                    text(worst_estimate) + " (relative mismatch " + format_brief(worst) + " > " +
                    format_brief(options_.jacobian_tolerance) + ")");
        }
    }
    out << std::flush;
    // Thrown after the loop, so the instances after a failing one are still checked and reported.
    if (!worst_text.empty()) {
        throw JacobianMismatch(worst_text);
    }
}

} // namespace tolvan
