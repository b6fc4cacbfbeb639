/*
 * Compares the Jacobian entries a model hands over with central differences of its own residuals,
 * one instance at a time. For each instance, one model call with the Jacobian requested fills a
 * Capture; then each reserved location costs two more calls without it, with the column's value
 * shifted down and then up. The worst relative mismatch per instance is printed, and the first one
 * over the tolerance is kept and thrown as JacobianMismatch once the loop has reported every
 * instance.
 */
#include "host/jacobian_check.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "host/errors.h"
#include "host/numbers.h"

namespace tolvan {

namespace {

// Relative step of the central difference, and the smallest scale a
// mismatch is measured against (entries near zero).
const double relative_step = 1e-6;
// With entry 1e-9 and estimate 0, the scale is 1e-6 and the mismatch 1e-3, where dividing by the
// entry itself would give 1.
const double smallest_scale = 1e-6;

// Sums the entries one instance hands over, per reserved location.
class Capture : public JacobianSink {
  public:
    explicit Capture(std::size_t locations) : sums_(locations) {}
    // Adds rather than assigns, so several entries for one location count as their total. The
    // index is the position in the instance's locations, from 0, not Location::number.
    void add(const Instance &, std::size_t location, double value) override {
        sums_[location] += value;
    }
    void add(const Instance &, std::size_t location, std::complex<double> value) override {
        sums_[location] += value;
    }
    std::complex<double> sum(std::size_t location) const { return sums_[location]; }

  private:
    std::vector<std::complex<double>> sums_;
};

// Shifts a value for the life of the guard; the value is restored even
// when the model's call throws.
template <typename Value>
class Shifted {
  public:
    Shifted(Value &value, double shift) : value_(value), saved_(value) { re() += shift; }
    // Puts back the saved copy instead of subtracting the shift, since x + h - h need not equal x
    // in floating point.
    ~Shifted() { value_ = saved_; }
    Shifted(const Shifted &) = delete;
    Shifted &operator=(const Shifted &) = delete;

  private:
    double &re() {
        if constexpr (std::is_same_v<Value, double>) {
            return value_;
        } else {
            // Only the real part moves in AC. For a residual linear in the unknown, that real step
            // already yields the full complex derivative.
            return value_.re;
        }
    }
    Value &value_;
    Value saved_;
};

// Location 0 means that no location has been compared yet.
struct Worst {
    double mismatch = 0.0;
    int location = 0;
    std::complex<double> entry, estimate;
};

// The central difference of row `row`'s residual over the value `value`.
template <typename Value>
std::complex<double> difference(Host &host, Instance &instance, Value &value, std::size_t row,
                                bool ac) {
    double base = 0.0;
    if constexpr (std::is_same_v<Value, double>) {
        base = value;
    } else {
        base = value.re;
    }
    // The step is relative above magnitude 1 and absolute below it: a value of 5 gives 5e-6, a
    // value of 0 gives 1e-6, so h is never zero.
    const double h = relative_step * std::max(1.0, std::abs(base));
    auto residual_with = [&](double shift) {
        const Shifted<Value> shifted(value, shift);
        host.iterate(instance, 0);
        return ac ? host.circuit().residuals_ac()[row]
                  : std::complex<double>(host.circuit().residuals()[row], 0.0);
    };
    // The lower side first, as the trace has always shown it.
    const std::complex<double> minus = residual_with(-h);
    const std::complex<double> plus = residual_with(h);
    return (plus - minus) / (2.0 * h);
}

Worst check_instance(Host &host, Instance &instance, bool ac) {
    Capture capture(instance.locations.size());
    {
        // The inner scope ends the attachment before the difference calls start.
        const Host::Attach attach(host, &capture);
        host.iterate(instance, 1);
    }
    Worst worst;
    Circuit &circuit = host.circuit();
    for (std::size_t i = 0; i < instance.locations.size(); ++i) {
        const Location &loc = instance.locations[i];
        const std::size_t row = static_cast<std::size_t>(loc.row);
        const std::complex<double> estimate =
            ac ? difference(host, instance, circuit.column_value_ac(instance, loc), row, true)
               : difference(host, instance, circuit.column_value(instance, loc), row, false);
        const std::complex<double> entry = capture.sum(i);
        const double scale = std::max({std::abs(entry), std::abs(estimate), smallest_scale});
        const double mismatch = std::abs(entry - estimate) / scale;
        // The first location is taken even at mismatch 0, so the report can name one; after that a
        // tie keeps the earlier location.
        if (mismatch > worst.mismatch || worst.location == 0) {
            worst = Worst{mismatch, loc.number, entry, estimate};
        }
    }
    return worst;
}

} // namespace

void check_jacobian(Host &host, const std::string &at, double tolerance, std::ostream &out) {
    const bool ac = host.mode() == Mode::Ac;
    std::string first_failure;
    for (Instance &instance : host.circuit()) {
        const Worst worst = check_instance(host, instance, ac);
        if (host.trace() != nullptr) {
            *host.trace() << std::flush;
        }
        out << "jacobian check " << at << ": " << instance.name << ": largest relative mismatch "
            << format_brief(worst.mismatch);
        if (worst.location != 0) {
            out << " (location " << worst.location << ")";
        }
        out << "\n";
        // The first instance over the tolerance is the one the error names.
        if (worst.mismatch > tolerance && first_failure.empty()) {
            auto text = [ac](std::complex<double> v) {
                return ac ? "(" + format_brief(v.real()) + ", " + format_brief(v.imag()) + ")"
                          : format_brief(v.real());
            };
            first_failure = host.netlist().where(
                instance.line,
                instance.name + ": Jacobian location " + std::to_string(worst.location) + " is " +
                    text(worst.entry) + " but its residual's finite difference is " +
                    text(worst.estimate) + " (relative mismatch " + format_brief(worst.mismatch) +
                    " > " + format_brief(tolerance) + ")");
        }
    }
    // Flushed before the throw, so the full report is out ahead of the error.
    out << std::flush;
    if (!first_failure.empty()) {
        throw JacobianMismatch(first_failure);
    }
}

} // namespace tolvan
