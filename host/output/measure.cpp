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
    std::vector<double> x, y;
};

std::optional<Window> window(const Measurement &measurement, const std::vector<double> &x,
                             const std::vector<double> &y) {
    const double lo = std::max(x.front(), measurement.from.value_or(x.front()));
    const double hi = std::min(x.back(), measurement.to.value_or(x.back()));
    if (!(lo <= hi)) {
        return std::nullopt;
    }
    Window w;
    w.x.push_back(lo);
    w.y.push_back(value_at(x, y, lo));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] > lo && x[i] < hi) {
            w.x.push_back(x[i]);
            w.y.push_back(y[i]);
        }
    }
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
        sum += 0.5 * (f(w.y[i - 1]) + f(w.y[i])) * (w.x[i] - w.x[i - 1]);
    }
    return sum;
}

std::optional<double> statistic(const Measurement &measurement, const std::vector<double> &x,
                                const std::vector<double> &y) {
    const std::optional<Window> found = window(measurement, x, y);
    if (!found) {
        return std::nullopt;
    }
    const Window &w = *found;
    const double width = w.x.back() - w.x.front();
    const auto min = std::min_element(w.y.begin(), w.y.end());
    const auto max = std::max_element(w.y.begin(), w.y.end());
    switch (measurement.kind) {
    case Kind::Avg:
        if (width <= 0.0) {
            return std::nullopt;
        }
        return integral(w, [](double v) { return v; }) / width;
    case Kind::Rms:
        if (width <= 0.0) {
            return std::nullopt;
        }
        return std::sqrt(integral(w, [](double v) { return v * v; }) / width);
    case Kind::Integ:
        return integral(w, [](double v) { return v; });
    case Kind::Min:
        return *min;
    case Kind::Max:
        return *max;
    case Kind::Pp:
        return *max - *min;
    case Kind::MinAt:
        return w.x[static_cast<std::size_t>(min - w.y.begin())];
    case Kind::MaxAt:
        return w.x[static_cast<std::size_t>(max - w.y.begin())];
    default:
        return std::nullopt;
    }
}

// The x where d (the signal less its level) makes the crossing `which`,
// among the crossings in [lo, hi].
std::optional<double> crossing(const std::vector<double> &x, const std::vector<double> &d,
                               const Crossing &which, double lo, double hi) {
    std::optional<double> last;
    int seen = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const bool rise = d[i - 1] < 0.0 && d[i] >= 0.0;
        const bool fall = d[i - 1] > 0.0 && d[i] <= 0.0;
        const bool counts = which.edge == Crossing::Edge::Rise   ? rise
                            : which.edge == Crossing::Edge::Fall ? fall
                                                                 : rise || fall;
        if (!counts) {
            continue;
        }
        const double xc = x[i - 1] + (0.0 - d[i - 1]) / (d[i] - d[i - 1]) * (x[i] - x[i - 1]);
        if (xc < lo || xc > hi) {
            continue;
        }
        if (which.last) {
            last = xc;
        } else if (++seen == which.count) {
            return xc;
        }
    }
    return last;
}

std::optional<double> event_x(const Event &event, const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values, double lo,
                              double hi) {
    if (event.at) {
        if (*event.at < x.front() || *event.at > x.back()) {
            return std::nullopt;
        }
        return *event.at;
    }
    const std::vector<double> &y = values[static_cast<std::size_t>(event.item)];
    std::vector<double> d(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        d[i] = y[i] -
               (event.other >= 0 ? values[static_cast<std::size_t>(event.other)][i] : event.value);
    }
    return crossing(x, d, event.crossing, std::max(lo, event.td), hi);
}
} // namespace

double form_value(PrintItem::Form form, std::complex<double> value) {
    switch (form) {
    case PrintItem::Form::V:
    case PrintItem::Form::Vm:
        return std::abs(value);
    case PrintItem::Form::Vdb:
        return 20.0 * std::log10(std::abs(value));
    case PrintItem::Form::Vp:
        return std::arg(value) * 180.0 / 3.14159265358979323846264338327950288;
    case PrintItem::Form::Vr:
        return value.real();
    case PrintItem::Form::Vi:
        return value.imag();
    }
    return value.real();
}

std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<std::vector<double>> &values) {
    if (values.size() != measurement.items.size()) {
        throw std::invalid_argument("measure: one list of values per signal");
    }
    for (const std::vector<double> &y : values) {
        if (y.size() != x.size()) {
            throw std::invalid_argument("measure: one value per sample of every signal");
        }
    }
    if (x.empty()) {
        return std::nullopt;
    }
    const double lo = std::max(x.front(), measurement.from.value_or(x.front()));
    const double hi = std::min(x.back(), measurement.to.value_or(x.back()));
    switch (measurement.kind) {
    case Kind::FindAt:
        if (measurement.at < x.front() || measurement.at > x.back()) {
            return std::nullopt;
        }
        return value_at(x, values[static_cast<std::size_t>(measurement.item)], measurement.at);
    case Kind::When:
        return event_x(measurement.when, x, values, lo, hi);
    case Kind::FindWhen: {
        const std::optional<double> at = event_x(measurement.when, x, values, lo, hi);
        if (!at) {
            return std::nullopt;
        }
        return value_at(x, values[static_cast<std::size_t>(measurement.item)], *at);
    }
    case Kind::TrigTarg: {
        const std::optional<double> trig =
            event_x(measurement.when, x, values, x.front(), x.back());
        const std::optional<double> targ =
            event_x(measurement.targ, x, values, x.front(), x.back());
        if (!trig || !targ) {
            return std::nullopt;
        }
        return *targ - *trig;
    }
    default:
        return statistic(measurement, x, values[static_cast<std::size_t>(measurement.item)]);
    }
}

std::optional<double> measure(const Measurement &measurement, const std::vector<double> &x,
                              const std::vector<double> &y) {
    for (const PrintItem &item : measurement.items) {
        if (item.node != measurement.items.front().node ||
            item.form != measurement.items.front().form) {
            throw std::invalid_argument("measure: the measurement reads more than one signal");
        }
    }
    return measure(measurement, x, std::vector<std::vector<double>>(measurement.items.size(), y));
}

} // namespace tolvan
