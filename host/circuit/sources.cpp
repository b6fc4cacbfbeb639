/*
 * Fills one value per source card, at the card's index; each setter overwrites its whole array, so
 * readers see the last point set. The transient setters index waves_, which is empty until
 * begin_transient fills it, so that call comes first. The cards are held by reference: their
 * vector must outlive this object and keep its length.
 */
#include "host/circuit/sources.h"

#include <complex>

namespace tolvan {

SourceValues::SourceValues(const std::vector<SourceCard> &cards)
    : cards_(cards), value_(cards.size(), 0.0), ac_(cards.size(), ac_complex{0.0, 0.0}) {}

void SourceValues::set_operating_point() {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        value_[i] = cards_[i].op_value();
    }
}

void SourceValues::begin_transient(double tstep, double tstop) {
    // Without this a second transient would append its waveforms, and index i would still find the
    // first one's.
    waves_.clear();
    for (const SourceCard &card : cards_) {
        waves_.push_back(card.wave.resolved(tstep, tstop));
    }
}

void SourceValues::set_before_start() {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        value_[i] = waves_[i].kind == Waveform::Kind::None ? cards_[i].dc : waves_[i].initial();
    }
}

void SourceValues::set_time(double t, double tolerance) {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        value_[i] =
            waves_[i].kind == Waveform::Kind::None ? cards_[i].dc : waves_[i].at(t, tolerance);
    }
}

bool SourceValues::set_before(double t, double tolerance) {
    bool jumps = false;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const Waveform &w = waves_[i];
        if (w.kind == Waveform::Kind::None) {
            value_[i] = cards_[i].dc;
            continue;
        }
        value_[i] = w.before(t, tolerance);
        // The value is stored before this test, so every source is set even after a jump is found;
        // the short circuit skips only the comparison.
        jumps = jumps || value_[i] != w.at(t, tolerance);
    }
    return jumps;
}

std::vector<double> SourceValues::corners(double tstop) const {
    std::vector<double> all;
    for (const Waveform &w : waves_) {
        const std::vector<double> c = w.corners(tstop);
        all.insert(all.end(), c.begin(), c.end());
    }
    return all;
}

double SourceValues::corner_count(double tstop) const {
    // A double, so that a huge count cannot wrap round.
    double count = 0.0;
    for (const Waveform &w : waves_) {
        count += w.corner_count(tstop);
    }
    return count;
}

void SourceValues::set_ac() {
    const double degree = 3.14159265358979323846264338327950288 / 180.0;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const SourceCard &s = cards_[i];
        // std::polar requires a magnitude >= 0; "AC -1" is a valid inversion.
        const std::complex<double> v = s.ac_magnitude * std::polar(1.0, s.ac_phase_deg * degree);
        ac_[i] = ac_complex{v.real(), v.imag()};
    }
}

} // namespace tolvan
