#include "host/text/waveform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvan {

namespace {

const double two_pi = 6.283185307179586476925286766559;
const double degree = 3.14159265358979323846264338327950288 / 180.0;
// Most periods one periodic PULSE or repeating PWL contributes corners for:
// the transient's limit of 20,000,000 time points, which each period adds to
// at least once. Fewer would drop the later periods without a word; the
// transient counts the corners (corner_count) and refuses more than its
// limit before any is gathered.
const std::size_t max_pulse_periods = 20000000;

double arg(const std::vector<double> &a, std::size_t i) {
    return i < a.size() ? a[i] : std::numeric_limits<double>::quiet_NaN();
}

double or_default(double v, double fallback) {
    return std::isnan(v) ? fallback : v;
}

// Parameter i, 0 when left out and not resolved.
double given(const std::vector<double> &a, std::size_t i) {
    return or_default(arg(a, i), 0.0);
}

// A PWL's points at t of their own time: linear between them, the first
// value before the first, the last after the last. At a vertical segment's
// time (two points within `tolerance`) the value is past it.
double pwl_at(const std::vector<double> &a, double t, double tolerance) {
    const std::size_t n = a.size() / 2;
    if (n == 0) {
        return 0.0;
    }
    if (t <= a[0]) {
        return a[1];
    }
    for (std::size_t i = 1; i < n; ++i) {
        const double t0 = a[2 * i - 2], v0 = a[2 * i - 1];
        const double t1 = a[2 * i], v1 = a[2 * i + 1];
        if (t <= t1) {
            if (t1 - t0 <= tolerance) {
                return v1;
            }
            if (t > t1 - tolerance && i + 1 < n && a[2 * i + 2] - t1 <= tolerance) {
                continue;
            }
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
        }
    }
    return a[2 * n - 1];
}

// The value reached from the left at t: at a vertical segment the first
// point at t, elsewhere pwl_at.
double pwl_before(const std::vector<double> &a, double t, double tolerance) {
    const std::size_t n = a.size() / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (std::abs(a[2 * i] - t) <= tolerance && a[2 * i + 2] - a[2 * i] <= tolerance) {
            return a[2 * i + 1];
        }
    }
    return pwl_at(a, t, tolerance);
}

// Where time t falls in a PWL's points: less its delay and, past the last
// point with a repeat, folded back into [r, last]. `restart` is set at the
// start of a repeat, where the value jumps from the last point's to r's.
struct PwlTime {
    double t;
    bool restart;
};

PwlTime pwl_time(const Waveform &w, double t, double tolerance) {
    const double u = t - w.delay;
    const double last = w.args.size() >= 2 ? w.args[w.args.size() - 2] : 0.0;
    if (std::isnan(w.repeat) || u < last - tolerance) {
        return {u, false};
    }
    const double period = last - w.repeat;
    double s = std::max(u - last, 0.0);
    s -= std::floor(s / period) * period;
    if (period - s <= tolerance) {
        s = 0.0; // the start of the next repeat, within rounding
    }
    return {w.repeat + s, s <= tolerance};
}

} // namespace

Waveform Waveform::resolved(double tstep, double tstop) const {
    Waveform w = *this;
    auto fill = [&](std::size_t count, auto fallback) {
        w.args.resize(std::max(w.args.size(), count), std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < count; ++i) {
            w.args[i] = or_default(w.args[i], fallback(i));
        }
    };
    // A zero given where the default depends on the transient takes that
    // default too: an edge of zero length, a zero width or period, a zero
    // frequency would each make no waveform.
    auto zero_is_default = [&](std::size_t i, double fallback) {
        if (w.args[i] == 0.0) {
            w.args[i] = fallback;
        }
    };
    switch (kind) {
    case Kind::Sin:
        fill(6, [&](std::size_t i) { return i == 2 ? 1.0 / tstop : 0.0; });
        zero_is_default(2, 1.0 / tstop);
        break;
    case Kind::Pulse:
        fill(7, [&](std::size_t i) {
            return i == 3 || i == 4 ? tstep : i == 5 || i == 6 ? tstop : 0.0;
        });
        zero_is_default(3, tstep);
        zero_is_default(4, tstep);
        zero_is_default(5, tstop);
        zero_is_default(6, tstop);
        break;
    case Kind::Step:
        fill(3, [](std::size_t) { return 0.0; });
        break;
    case Kind::Exp:
        fill(6, [&](std::size_t i) { return i == 2 || i == 3 || i == 5 ? tstep : 0.0; });
        zero_is_default(2, tstep);
        zero_is_default(3, tstep);
        if (std::isnan(w.args[4]) || w.args[4] == 0.0) {
            w.args[4] = w.args[2] + tstep;
        }
        zero_is_default(5, tstep);
        break;
    case Kind::Sffm:
        fill(7, [&](std::size_t i) { return i == 2 || i == 4 ? 1.0 / tstop : 0.0; });
        zero_is_default(2, 1.0 / tstop);
        zero_is_default(4, 1.0 / tstop);
        break;
    case Kind::Pwl:
    case Kind::None:
        break;
    }
    return w;
}

double Waveform::initial() const {
    if (kind == Kind::Sin) {
        return given(args, 0) + given(args, 1) * std::sin(given(args, 5) * degree);
    }
    if (kind == Kind::Sffm) {
        return at(0.0, 0.0);
    }
    return kind == Kind::None || args.empty() ? 0.0 : (kind == Kind::Pwl ? arg(args, 1) : args[0]);
}

double Waveform::at(double t, double tolerance) const {
    switch (kind) {
    case Kind::Step:
        return t >= given(args, 2) - tolerance ? given(args, 1) : given(args, 0);
    case Kind::Sin: {
        const double vo = given(args, 0), va = given(args, 1), freq = given(args, 2),
                     td = given(args, 3), theta = given(args, 4);
        if (t < td - tolerance) {
            return vo + va * std::sin(given(args, 5) * degree); // the phase's value, held
        }
        const double s = t - td;
        const double envelope = theta != 0.0 ? std::exp(-s * theta) : 1.0;
        return vo + va * envelope * std::sin(two_pi * freq * s + given(args, 5) * degree);
    }
    case Kind::Pulse: {
        const double v1 = given(args, 0), v2 = given(args, 1), td = given(args, 2),
                     tr = given(args, 3), tf = given(args, 4);
        const double pw = given(args, 5), per = given(args, 6);
        if (t < td - tolerance) {
            return v1;
        }
        double s = t - td;
        if (per > 0.0 && s >= per) {
            s -= std::floor(s / per) * per;
            if (per - s <= tolerance) {
                s = 0.0; // the start of the next period, within rounding
            }
        }
        if (s < tr - tolerance) {
            return v1 + (v2 - v1) * s / tr;
        }
        if (s < tr + pw - tolerance) {
            return v2;
        }
        if (s < tr + pw + tf - tolerance) {
            return v2 + (v1 - v2) * (s - tr - pw) / tf;
        }
        return v1;
    }
    case Kind::Pwl:
        return pwl_at(args, pwl_time(*this, t, tolerance).t, tolerance);
    case Kind::Exp: {
        const double v1 = given(args, 0), v2 = given(args, 1), td1 = given(args, 2),
                     tau1 = given(args, 3), td2 = given(args, 4), tau2 = given(args, 5);
        if (t <= td1) {
            return v1;
        }
        double v = v1 + (v2 - v1) * (1.0 - std::exp(-(t - td1) / tau1));
        if (t > td2) {
            v += (v1 - v2) * (1.0 - std::exp(-(t - td2) / tau2));
        }
        return v;
    }
    case Kind::Sffm: {
        const double vo = given(args, 0), va = given(args, 1), fc = given(args, 2),
                     mdi = given(args, 3), fs = given(args, 4);
        return vo + va * std::sin(two_pi * fc * t + given(args, 5) * degree +
                                  mdi * std::sin(two_pi * fs * t + given(args, 6) * degree));
    }
    case Kind::None:
        break;
    }
    return 0.0;
}

double Waveform::before(double t, double tolerance) const {
    switch (kind) {
    case Kind::Step:
        if (std::abs(t - given(args, 2)) <= tolerance) {
            return given(args, 0);
        }
        break;
    case Kind::Pwl: {
        const PwlTime p = pwl_time(*this, t, tolerance);
        // A repeat starts from the end of the points' time.
        return pwl_before(args, p.restart ? args[args.size() - 2] : p.t, tolerance);
    }
    case Kind::Sin:
    case Kind::Pulse:
    case Kind::Exp:
    case Kind::Sffm:
    case Kind::None:
        break;
    }
    return at(t, tolerance);
}

std::vector<double> Waveform::corners(double tstop) const {
    std::vector<double> c;
    auto add = [&](double t) {
        if (t >= 0.0 && t <= tstop) {
            c.push_back(t);
        }
    };
    switch (kind) {
    case Kind::Step:
        add(given(args, 2));
        break;
    case Kind::Sin:
        add(given(args, 3));
        break;
    case Kind::Pulse: {
        const double td = given(args, 2), tr = given(args, 3), tf = given(args, 4),
                     pw = given(args, 5), per = given(args, 6);
        for (std::size_t k = 0; k < max_pulse_periods; ++k) {
            const double start = td + static_cast<double>(k) * per;
            if (start > tstop) {
                break;
            }
            for (double offset : {0.0, tr, tr + pw, tr + pw + tf}) {
                add(start + offset);
            }
            if (!(per > 0.0)) {
                break;
            }
        }
        break;
    }
    case Kind::Pwl: {
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            add(delay + args[i]);
        }
        if (std::isnan(repeat) || args.size() < 2) {
            break;
        }
        // Each repeat's points from r on, from the end of the last.
        const double last = args[args.size() - 2], period = last - repeat;
        for (std::size_t k = 0; k < max_pulse_periods; ++k) {
            const double start = delay + last + static_cast<double>(k) * period;
            if (start > tstop) {
                break;
            }
            for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
                if (args[i] > repeat) {
                    add(start + (args[i] - repeat));
                }
            }
        }
        break;
    }
    case Kind::Exp:
        add(given(args, 2));
        add(given(args, 4));
        break;
    case Kind::Sffm:
    case Kind::None:
        break;
    }
    return c;
}

double Waveform::corner_count(double tstop) const {
    switch (kind) {
    case Kind::Step:
    case Kind::Sin:
        return 1.0;
    case Kind::Pulse: {
        const double td = given(args, 2), per = given(args, 6);
        if (td > tstop) {
            return 0.0;
        }
        // In double: (tstop - td) / per may be far beyond any integer type.
        const double periods =
            per > 0.0 ? std::floor((tstop - td) / per) + 1.0 : 1.0; // +1: the one at td
        return 4.0 * std::min(periods, static_cast<double>(max_pulse_periods));
    }
    case Kind::Pwl: {
        const double points = static_cast<double>(args.size() / 2);
        if (std::isnan(repeat) || args.size() < 2) {
            return points;
        }
        const double start = delay + args[args.size() - 2];
        const double periods =
            start > tstop ? 0.0
                          : std::floor((tstop - start) / (args[args.size() - 2] - repeat)) + 1.0;
        return points + points * std::min(periods, static_cast<double>(max_pulse_periods));
    }
    case Kind::Exp:
        return 2.0;
    case Kind::Sffm:
    case Kind::None:
        break;
    }
    return 0.0;
}

} // namespace tolvan
