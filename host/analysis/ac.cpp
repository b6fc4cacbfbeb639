// The AC sweep: every source at its AC magnitude and phase, every transfer
// at H(e^(j*omega*T)), one complex point per frequency.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <sstream>

#include "host/analysis/ac_sweep.h"
#include "host/analysis/analyses.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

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
    } else if (card.decade) {
        // As many equal ratios from fstart to fstop as whole 1/points of a
        // decade fit (at least one): the last point is fstop.
        const double ratio = card.fstop / card.fstart;
        const double count =
            std::max(std::floor(std::log10(ratio) * card.points + 1e-9), ratio > 1.0 ? 1.0 : 0.0);
        if (count + 1.0 > static_cast<double>(max_frequencies)) {
            throw too_many();
        }
        const double span = std::log(ratio);
        f.reserve(static_cast<std::size_t>(count) + 1);
        for (long i = 0; i < static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::exp(span * static_cast<double>(i) / count));
        }
        f.push_back(count > 0.0 ? card.fstop : card.fstart);
    } else if (card.sweep == AnalysisCard::Sweep::Oct) {
        // Points per octave from fstart, up to fstop or the last below it.
        const double count = std::floor(std::log2(card.fstop / card.fstart) * card.points + 1e-9);
        if (count + 1.0 > static_cast<double>(max_frequencies)) {
            throw too_many();
        }
        f.reserve(static_cast<std::size_t>(count) + 1);
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::pow(2.0, static_cast<double>(i) / card.points));
        }
    } else if (card.points == 1) {
        f.push_back(card.fstart);
    } else {
        const double step = (card.fstop - card.fstart) / (card.points - 1);
        f.reserve(static_cast<std::size_t>(card.points));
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
    // A nonlinear model's AC function reads its quantities at the operating
    // point, as B elements are linearised there. A linear circuit without
    // one (a transfer with a pole at z = 1 that no loop closes, or no DC
    // solution) runs from the zero state, as its AC does not depend on it;
    // B elements need one.
    const Instance *open = open_integrator();
    if (behavioural) {
        require_dc_operating_point(card, ".ac");
        solve_operating_point(card);
    } else if (open != nullptr) {
        from_zero_state(card, open->name + ": H(z) has a pole at z = 1");
    } else {
        try {
            solve_operating_point(card);
        } catch (const AnalysisError &error) {
            from_zero_state(card, error.what());
        }
    }
    std::vector<double> inputs;
    for (Element &element : circuit_.elements()) {
        circuit_.element_inputs(element, inputs);
        element.derivatives(inputs, 0.0, element.ac_gain);
    }
}

void Analyses::solve_operating_point(const AnalysisCard &card) {
    host_.set_mode(Mode::Dc);
    host_.set_time(0.0);
    circuit_.sources().set_operating_point();
    start_from_nodesets();
    solver_.solve_real(where(card, " operating point"));
    host_.run_hooks();
}

void Analyses::from_zero_state(const AnalysisCard &card, const std::string &why) {
    host_.messages() << host_.netlist().where(card.line, "warning: .ac has no operating point (" +
                                                             why + "); it runs from the zero state")
                     << "\n";
    std::fill(circuit_.unknowns().begin(), circuit_.unknowns().end(), 0.0);
    for (Instance &instance : circuit_) {
        instance.z = 0.0;
    }
}

std::vector<double> Analyses::ac_start(const AnalysisCard &card) {
    linearize_elements(card);
    solver_.begin_ac_sweep();
    host_.set_mode(Mode::Ac);
    circuit_.sources().set_ac();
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
            host_.messages() << host_.netlist().where(card.line, "warning: .ac reaches " +
                                                                     format_brief(highest) +
                                                                     " Hz, above " + instance.name +
                                                                     "'s Nyquist frequency " +
                                                                     format_brief(nyquist) + " Hz")
                             << "\n";
        }
    }
    return sweep;
}

// The sweep's points on this process's threads, or as the schedule that the
// options name deals them out.
AcResult Analyses::ac(const AnalysisCard &card) {
    AcSweep sweep(*this, card);
    LocalAcSchedule local;
    AcSchedule &schedule = options_.ac_schedule != nullptr ? *options_.ac_schedule : local;
    schedule.run(sweep);
    host_.set_mode(Mode::None);
    AcResult result = std::move(sweep.result());
    result.columns = printed_columns(host_.netlist(), card.kind);
    return result;
}

void Analyses::require_no_pole(const PointName &at, double omega) {
    // Once per shape; the first instance in netlist order with a pole here
    // is named.
    bool pole = false;
    for (ZShape &shape : circuit_.shapes()) {
        pole = shape.pole_at(omega) || pole;
    }
    for (Instance &instance : circuit_) {
        if (!pole) {
            break;
        }
        if (instance.transfer.pole_at(omega)) {
            throw AnalysisError(at.str() + ": " + instance.name +
                                ": H(z) has a pole on the unit circle at this frequency");
        }
    }
}

void Analyses::ac_points(const AnalysisCard &card, const std::vector<double> &sweep,
                         ItemRange range, unsigned lanes, AcResult &result,
                         const std::function<void(double f)> &done) {
    const std::vector<int> nodes = kept_nodes(host_.netlist());
    // Room for the range's counts at once; a host that runs several ranges
    // into one result still grows it geometrically. (The values and the
    // frequencies grow in their own blocks.)
    const std::size_t points = range.end > range.begin ? range.end - range.begin : 0;
    std::vector<int> &iterations = result.iterations;
    if (iterations.capacity() < iterations.size() + points) {
        iterations.reserve(std::max(iterations.size() + points, 2 * iterations.capacity()));
    }
    // Points go one at a time when the trace shows the calls in order, and
    // where the Jacobian is checked first.
    const bool together = lanes > 1 && host_.trace() == nullptr;
    if (together) {
        for (ZShape &shape : circuit_.shapes()) {
            shape.keep_frequencies(lanes);
        }
    }
    if (range.begin > 0 && range.begin < range.end) {
        solver_.prepare_ac_pivots(two_pi * sweep[0]);
    }
    AcConfirmation confirmation;
    confirmation.every = options_.check_jacobian || options_.confirm_every_point;
    for (std::size_t i = range.begin; i < range.end && !abandoned();) {
        // While no point has shown whether the model's Jacobian agrees,
        // the chunk's first point goes alone: what its evaluation shows
        // decides, as for points one at a time, whether the ones after it
        // are evaluated too, so that they need not all be.
        const bool unsettled =
            !confirmation.every && !confirmation.agreed && !confirmation.disagreed;
        if (together && !(i == 0 && options_.check_jacobian) && !(i == range.begin && unsettled)) {
            const std::size_t end = std::min<std::size_t>(range.end, i + lanes);
            ac_points_together(card, sweep, i, end, confirmation, result, done);
            i = end;
            continue;
        }
        const double f = sweep[i];
        const double omega = two_pi * f;
        host_.set_omega(omega);
        const auto format_at = [&] { return where(card, " at f = " + format_double(f) + " Hz"); };
        const PointName at(format_at);
        require_no_pole(at, omega);
        // Every point starts from the same place, so that its result does
        // not depend on which points this host solved before it.
        std::fill(circuit_.unknowns_ac().begin(), circuit_.unknowns_ac().end(),
                  ac_complex{0.0, 0.0});
        result.iterations.push_back(solve_complex(at, i == 0, confirmation));
        host_.run_hooks();
        for (int node : nodes) {
            const ac_complex v = circuit_.node_ac(node);
            require_finite(at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        done(f);
        ++i;
    }
}

void Analyses::ac_points_together(const AnalysisCard &card, const std::vector<double> &sweep,
                                  std::size_t begin, std::size_t end, AcConfirmation &confirmation,
                                  AcResult &result, const std::function<void(double f)> &done) {
    const bool confirm = confirmation.by_model();
    const std::vector<int> nodes = kept_nodes(host_.netlist());
    const std::size_t count = end - begin;
    struct Point {
        std::function<std::string()> format;
        std::unique_ptr<PointName> at;
        std::ostringstream reports;
    };
    std::vector<Point> named(count);
    std::vector<NewtonSolver::AcPoint> points(count);
    // A point with a pole on the unit circle fails before it is solved:
    // the points before it are solved, then it throws.
    std::exception_ptr pole;
    std::size_t solved = count;
    for (std::size_t k = 0; k < count; ++k) {
        const double f = sweep[begin + k];
        named[k].format = [this, &card, f] {
            return where(card, " at f = " + format_double(f) + " Hz");
        };
        named[k].at = std::make_unique<PointName>(named[k].format);
        points[k].omega = two_pi * f;
        points[k].where = named[k].at.get();
        points[k].reports = &named[k].reports;
        points[k].confirm = confirm;
        try {
            require_no_pole(*named[k].at, points[k].omega);
        } catch (...) {
            pole = std::current_exception();
            solved = k;
            break;
        }
    }
    // Each shape's ring as long as the group, so that each point's
    // response is at hand for its lane.
    for (ZShape &shape : circuit_.shapes()) {
        shape.keep_frequencies(solved);
    }
    solver_.solve_complex_together(std::span(points).first(solved));
    for (std::size_t k = 0; k < solved; ++k) {
        confirmation.saw(points[k].agreement);
    }
    // What each point reported, its results, in point order up to the first
    // that failed.
    for (std::size_t k = 0; k < solved; ++k) {
        host_.diagnostics() << named[k].reports.str();
        if (points[k].error) {
            std::rethrow_exception(points[k].error);
        }
        const double f = sweep[begin + k];
        result.iterations.push_back(points[k].iterations);
        for (int node : nodes) {
            const ac_complex v = solver_.node_ac(k, node);
            require_finite(*named[k].at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        done(f);
    }
    if (pole) {
        std::rethrow_exception(pole);
    }
}

} // namespace tolvan
