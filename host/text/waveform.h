// A source's transient waveform: STEP, SIN, PULSE, EXP, SFFM and PWL, their
// value at a time and their corners (the instants where the value has a
// kink or a jump, which the transient makes time points).
#pragma once

#include <limits>
#include <vector>

namespace tolvan {

struct Waveform {
    enum class Kind { None, Step, Sin, Pulse, Pwl, Exp, Sffm };
    Kind kind = Kind::None;
    // STEP v0 v1 tdelay; SIN vo va freq td theta phase_deg; PULSE v1 v2 td tr
    // tf pw per; EXP v1 v2 td1 tau1 td2 tau2; SFFM vo va fc mdi fs phasec_deg
    // phases_deg; PWL t1 v1 t2 v2 ... . A parameter left out is NaN until
    // resolved: its default may depend on the transient (tstep, tstop).
    std::vector<double> args;
    // PWL r=: the time from which the points repeat after the last one (NaN:
    // no repeat); td=: the delay of the whole PWL.
    double repeat = std::numeric_limits<double>::quiet_NaN();
    double delay = 0.0;

    // The defaults that depend on the transient, for a parameter left out
    // or given as 0: SIN's freq 1/tstop, PULSE's tr and tf tstep, pw and per
    // tstop, EXP's td1, tau1 and tau2 tstep and td2 td1 + tstep, SFFM's fc and
    // fs 1/tstop; the others 0 when left out.
    Waveform resolved(double tstep, double tstop) const;
    // The value just before t = 0 (STEP v0, SIN vo + va sin(phase), PULSE
    // and EXP v1, SFFM its value at 0, PWL v1).
    double initial() const;
    // The value at time t >= 0. A time within `tolerance` of a jump (a STEP's
    // delay, a PWL's vertical segment) is past it: k * tstep carries
    // rounding (5 * 0.3m is 0.0014999999999999998, not 1.5m).
    double at(double t, double tolerance) const;
    // The value just before t, where it differs from at(t): a STEP's delay,
    // a PWL's vertical segment (two points within `tolerance` in time) and
    // the start of each PWL repeat jump there; elsewhere every waveform is
    // continuous and this is at(t).
    double before(double t, double tolerance) const;
    // Every corner in [0, tstop].
    std::vector<double> corners(double tstop) const;
    // How many corners `corners` gives at most, counted without making them.
    double corner_count(double tstop) const;
};

} // namespace tolvan
