/*
 * Turns one measurement and an analysis's sampled signals into a single number, or into nothing
 * plus an optional reason. The general measure checks the sizes, answers a fixed parameter at
 * once, then dispatches on the kind: a value or slope at a point, a crossing, the distance between
 * two events, or a statistic over a window. The helpers rely on x being non-empty and not
 * decreasing; emptiness is tested here, the order is left to the caller. A helper that fails has
 * already recorded the reason, so its empty result is passed straight up.
 */
#include "host/output/measure.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

using Kind = Measurement::Kind;
using Crossing = Measurement::Crossing;
using Event = Measurement::Event;

// ---- Taking a measurement ----

// y at xv, linear between the samples around it; xv within [x.front(), x.back()].
double value_at(const std::vector<double> &x, const std::vector<double> &y, double xv) {
    // upper_bound skips all samples equal to xv, so i - 1 is the last one not above it. At a jump
    // that is the later point: with x = 0, 1, 1, 2 and y = 0, 0, 5, 5, xv = 1 gives i = 3 and
    // returns y[2] = 5.
    const auto above = std::upper_bound(x.begin(), x.end(), xv);
    if (above == x.begin()) {
        return y.front();
    }
    const std::size_t i = static_cast<std::size_t>(above - x.begin());
    if (i == x.size() || x[i - 1] == xv) {
        return y[i - 1];
    }
    const double f = (xv - x[i - 1]) / (x[i] - x[i - 1]);
    return y[i - 1] + f * (y[i] - y[i - 1]);
}

// The window's samples: its interpolated edges and the samples between.
struct Window {
    // Parallel lists with at least one point; a jump inside the window keeps both of its points at
    // one x.
    std::vector<double> x, y;
};

// Why a measurement could not be taken, kept when the caller asks.
class Why {
  public:
    explicit Why(std::string *out) : out_(out) {}
    // Returns nullopt so that a function with an optional result can record the reason and fail in
    // one return statement.
    std::nullopt_t operator()(const std::string &reason) const {
        if (out_ != nullptr) {
            *out_ = reason;
        }
        return std::nullopt;
    }

  private:
    std::string *out_;
};

const char *axis(const Measurement &m) {
    return m.analysis == AnalysisCard::Kind::Ac   ? ".ac"
           : m.analysis == AnalysisCard::Kind::Dc ? ".dc"
                                                  : ".tran";
}

// "AT=1 is beyond .tran's end 0.06": a point outside the samples.
std::string outside(const Measurement &m, const std::string &what, double xv,
                    const std::vector<double> &x) {
    const bool ac = m.analysis == AnalysisCard::Kind::Ac;
    if (xv < x.front()) {
        return what + "=" + format_brief(xv) + " is before " + axis(m) + "'s " +
               (ac ? "first frequency " : "start ") + format_brief(x.front());
    }
    return what + "=" + format_brief(xv) + " is beyond " + axis(m) + "'s " +
           (ac ? "last frequency " : "end ") + format_brief(x.back());
}

// The window [lo, hi]: FROM, TO and a statistic's TD, clipped to the samples.
struct Bounds {
    // lo may exceed hi: results from 0 to 1 with FROM=2 give lo = 2 and hi = 1. A statistic
    // rejects that with a reason; a crossing search finds nothing in it.
    double lo, hi;
};
Bounds bounds(const Measurement &m, const std::vector<double> &x) {
    double lo = std::max(x.front(), m.from.value_or(x.front()));
    if (m.td) {
        lo = std::max(lo, *m.td);
    }
    return {lo, std::min(x.back(), m.to.value_or(x.back()))};
}

std::optional<Window> window(const Measurement &measurement, const std::vector<double> &x,
                             const std::vector<double> &y, const Why &why) {
    const auto [lo, hi] = bounds(measurement, x);
    // lo == hi passes and gives a window of one point, which the extremes and the integral accept
    // but the averages do not.
    if (!(lo <= hi)) {
        return why("the window from " + format_brief(lo) + " to " + format_brief(hi) +
                   " holds none of " + axis(measurement) + "'s results (" +
                   format_brief(x.front()) + " to " + format_brief(x.back()) + ")");
    }
    Window w;
    w.x.push_back(lo);
    // For a jump exactly at lo this takes the value after it, and the strict test below leaves out
    // the value before it.
    w.y.push_back(value_at(x, y, lo));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] > lo && x[i] < hi) {
            w.x.push_back(x[i]);
            w.y.push_back(y[i]);
        }
    }
    // A window of one point already holds its edge, so it must not be added again.
    if (hi > lo) {
        // Where a staircase jumps at hi the samples there are the value just
        // before it and the value at it: both end the window, so the last
        // stretch holds the value before.
        const auto [first, end] = std::equal_range(x.begin(), x.end(), hi);
        for (auto at = first; at != end; ++at) {
            w.x.push_back(hi);
            w.y.push_back(y[static_cast<std::size_t>(at - x.begin())]);
        }
        if (first == end) {
            w.x.push_back(hi);
            w.y.push_back(value_at(x, y, hi));
        }
    }
    return w;
}

// Trapezoidal integral of f(y) over the window.
template <class F>
double integral(const Window &w, F f) {
    double sum = 0.0;
    for (std::size_t i = 1; i < w.x.size(); ++i) {
        // A jump's two points are zero apart in x and add nothing. f is applied at the samples,
        // not along the line between them: for the square, a segment of width 1 from 0 to 2 adds
        // 0.5 * (0 + 4) = 2.
        sum += 0.5 * (f(w.y[i - 1]) + f(w.y[i])) * (w.x[i] - w.x[i - 1]);
    }
    return sum;
}

// The last of equal extremes, as ngspice takes it: `better` strict, so a
// later equal value takes over only through `!better(best, v)`.
template <class Better>
std::size_t last_extreme(const std::vector<double> &y, Better better) {
    // For the minimum of 3, 1, 1, 2 best goes 0, 1, 2 and stays there, so MinAt reports the later
    // of the two equal points.
    std::size_t best = 0;
    for (std::size_t i = 1; i < y.size(); ++i) {
        if (!better(y[best], y[i])) {
            best = i;
        }
    }
    return best;
}

std::optional<double> statistic(const Measurement &measurement, const std::vector<double> &x,
                                const std::vector<double> &y, const Why &why) {
    const std::optional<Window> found = window(measurement, x, y, why);
    if (!found) {
        return std::nullopt;
    }
    const Window &w = *found;
    const double width = w.x.back() - w.x.front();
    // The indices point into the window, so an interpolated edge can be the extreme and its x the
    // answer.
    const std::size_t min = last_extreme(w.y, [](double best, double v) { return best < v; });
    const std::size_t max = last_extreme(w.y, [](double best, double v) { return best > v; });
    // An average over one point would divide zero by zero. Integ needs no such test and gives 0
    // there.
    const auto no_width = [&] {
        return why("the window has no width (it is the one point " + format_brief(w.x.front()) +
                   ")");
    };
    switch (measurement.kind) {
    case Kind::Avg:
        if (width <= 0.0) {
            return no_width();
        }
        return integral(w, [](double v) { return v; }) / width;
    case Kind::Rms:
        if (width <= 0.0) {
            return no_width();
        }
        return std::sqrt(integral(w, [](double v) { return v * v; }) / width);
    case Kind::Integ:
        return integral(w, [](double v) { return v; });
    case Kind::Min:
        return w.y[min];
    case Kind::Max:
        return w.y[max];
    case Kind::Pp:
        return w.y[max] - w.y[min];
    case Kind::MinAt:
        return w.x[min];
    case Kind::MaxAt:
        return w.x[max];
    default:
        return std::nullopt;
    }
}

// The x where d (the signal less its level) makes the crossing `which`,
// among the crossings in [lo, hi]; `seen` counts those of its edge.
std::optional<double> crossing(const std::vector<double> &x, const std::vector<double> &d,
                               const Crossing &which, double lo, double hi, int &seen) {
    std::optional<double> last;
    seen = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        // The earlier sample must be strictly to one side, so a signal that lands on the level
        // counts once, on arrival: d = -1, 0, 1 is one rise. Leaving the level after starting on
        // it is no crossing.
        const bool rise = d[i - 1] < 0.0 && d[i] >= 0.0;
        const bool fall = d[i - 1] > 0.0 && d[i] <= 0.0;
        const bool counts = which.edge == Crossing::Edge::Rise   ? rise
                            : which.edge == Crossing::Edge::Fall ? fall
                                                                 : rise || fall;
        if (!counts) {
            continue;
        }
        // The edge test ensures that d[i] and d[i - 1] differ. From d = -1 at x = 2 to d = 3 at x
        // = 4 the crossing is at 2 + 1/4 * 2 = 2.5; at a jump it is the shared x.
        const double xc = x[i - 1] + (0.0 - d[i - 1]) / (d[i] - d[i - 1]) * (x[i] - x[i - 1]);
        // Crossings outside the limits are not counted, so the count starts at the first one
        // inside.
        if (xc < lo || xc > hi) {
            continue;
        }
        ++seen;
        if (which.last) {
            last = xc;
        } else if (seen == which.count) {
            return xc;
        }
    }
    return last;
}

std::optional<double> event_x(const Measurement &m, const Event &event,
                              const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values, double lo, double hi,
                              const Why &why) {
    // A fixed point must lie within the samples, but lo, hi and the event's own delay do not apply
    // to it.
    if (event.at) {
        if (*event.at < x.front() || *event.at > x.back()) {
            return why(outside(m, "AT", *event.at, x));
        }
        return *event.at;
    }
    const std::vector<double> &y = values[static_cast<std::size_t>(event.item)];
    // Subtracting the level, or the other signal sample by sample, turns both cases into a search
    // for zero.
    std::vector<double> d(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        d[i] = y[i] -
               (event.other >= 0 ? values[static_cast<std::size_t>(event.other)][i] : event.value);
    }
    const double from = std::max(lo, event.td);
    int seen = 0;
    const std::optional<double> found = crossing(x, d, event.crossing, from, hi, seen);
    if (found) {
        return found;
    }
    const auto name = [&m](int item) {
        return static_cast<std::size_t>(item) < m.names.size()
                   ? m.names[static_cast<std::size_t>(item)]
                   : std::string("the signal");
    };
    const char *edge = event.crossing.edge == Crossing::Edge::Rise   ? "rises to "
                       : event.crossing.edge == Crossing::Edge::Fall ? "falls to "
                                                                     : "crosses ";
    const std::string level = event.other >= 0 ? name(event.other) : format_brief(event.value);
    const std::string span = " (from " + format_brief(from) + " to " + format_brief(hi) + ")";
    // With two crossings where the third was wanted this reads "v(out) rises to 0.5 only 2 times
    // (from 0 to 1), not 3". A search for the last crossing fails only when none was seen.
    std::string reason = name(event.item) + (seen == 0 ? " never " : " ") + edge + level;
    if (seen == 0) {
        reason += span;
    } else {
        reason += " only " + std::to_string(seen) + (seen == 1 ? " time" : " times") + span +
                  ", not " + std::to_string(event.crossing.count);
    }
    return why(reason);
}

// dy/dx at xv: the slope of the samples' segment that holds it, the one
// that ends there at a sample (the first one at the first sample).
std::optional<double> slope_at(const Measurement &m, const std::vector<double> &x,
                               const std::vector<double> &y, double xv, const Why &why) {
    if (x.size() < 2) {
        return why("one point has no slope");
    }
    // The first sample not below xv ends the segment: with x = 0, 1, 3, xv = 2 uses 1 to 3 and xv
    // = 1 uses 0 to 1. At a jump it is the earlier point, so the slope is the one leading up to
    // the jump.
    std::size_t i = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), xv) - x.begin());
    // At the first sample lower_bound gives 0, and x[i - 1] would then index before the list.
    i = std::clamp<std::size_t>(i, 1, x.size() - 1);
    if (!(x[i] > x[i - 1])) {
        return why(std::string(axis(m)) + "'s points at " + format_brief(xv) +
                   " have no width between them");
    }
    return (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
}
} // namespace

// A value of zero gives minus infinity in decibels; the phase lies between -180 and 180 degrees.
double form_value(PrintItem::Form form, std::complex<double> value) {
    switch (form) {
    case PrintItem::Form::Vm:
        return std::abs(value);
    case PrintItem::Form::Vdb:
        return 20.0 * std::log10(std::abs(value));
    case PrintItem::Form::Vp:
        return std::arg(value) * 180.0 / 3.14159265358979323846264338327950288;
    case PrintItem::Form::V:
    case PrintItem::Form::Vr:
        return value.real();
    case PrintItem::Form::Vi:
        return value.imag();
    }
    return value.real();
}

std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values, std::string *reason) {
    // Mismatched sizes are the caller's error and throw; a measurement that the data cannot answer
    // returns empty with a reason.
    if (values.size() != measurement.items.size()) {
        throw std::invalid_argument("measure: one list of values per signal");
    }
    for (const std::vector<double> &y : values) {
        if (y.size() != x.size()) {
            throw std::invalid_argument("measure: one value per sample of every signal");
        }
    }
    const Why why(reason);
    // Uses no samples, so it is answered before the test for empty results.
    if (measurement.kind == Kind::Param) {
        return measurement.at;
    }
    // bounds and the range checks below read x.front() and x.back(), which need a sample.
    if (x.empty()) {
        return why(std::string(axis(measurement)) + " has no results");
    }
    const auto [lo, hi] = bounds(measurement, x);
    const auto signal = [&](int item) -> const std::vector<double> & {
        return values[static_cast<std::size_t>(item)];
    };
    switch (measurement.kind) {
    case Kind::FindAt:
    case Kind::DerivAt:
        if (measurement.at < x.front() || measurement.at > x.back()) {
            return why(outside(measurement, "AT", measurement.at, x));
        }
        if (measurement.kind == Kind::DerivAt) {
            return slope_at(measurement, x, signal(measurement.item), measurement.at, why);
        }
        return value_at(x, signal(measurement.item), measurement.at);
    case Kind::When:
        return event_x(measurement, measurement.when, x, values, lo, hi, why);
    case Kind::FindWhen:
    case Kind::DerivWhen: {
        // The crossing gives the x, and the item's own signal is then read at that x, which may
        // lie between samples.
        const std::optional<double> at =
            event_x(measurement, measurement.when, x, values, lo, hi, why);
        if (!at) {
            return std::nullopt;
        }
        if (measurement.kind == Kind::DerivWhen) {
            return slope_at(measurement, x, signal(measurement.item), *at, why);
        }
        return value_at(x, signal(measurement.item), *at);
    }
    case Kind::TrigTarg: {
        // Both events search all the samples: the measurement's FROM, TO and TD do not limit them,
        // only each event's own delay does. The result is signed: trig = 3 and targ = 1 give -2.
        const std::optional<double> trig =
            event_x(measurement, measurement.when, x, values, x.front(), x.back(), why);
        if (!trig) {
            return std::nullopt;
        }
        const std::optional<double> targ =
            event_x(measurement, measurement.targ, x, values, x.front(), x.back(), why);
        if (!targ) {
            return std::nullopt;
        }
        return *targ - *trig;
    }
    default:
        return statistic(measurement, x, signal(measurement.item), why);
    }
}

std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<double> &y, std::string *reason) {
    // Items may repeat but must all name the same quantity, since each of them is given a copy of
    // y.
    for (const PrintItem &item : measurement.items) {
        if (item.node != measurement.items.front().node ||
            item.reference != measurement.items.front().reference ||
            item.form != measurement.items.front().form) {
            throw std::invalid_argument("measure: the measurement reads more than one signal");
        }
    }
    return measure(measurement, x, std::vector<std::vector<double>>(measurement.items.size(), y),
                   reason);
}

} // namespace tolvan
