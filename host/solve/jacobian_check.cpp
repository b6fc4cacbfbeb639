/*
 * Compares the Jacobian entries that each instance's model hands over with central differences of
 * its residual. An instance's locations are first grouped into matrix entries; one evaluation with
 * derivatives fills a capturing sink, then two evaluations per entry give the estimate. The worst
 * entry is printed, and the text of the first one over the tolerance is kept. The exception is
 * thrown only after the loop, so a failed check still prints the instances that follow. Values are
 * shifted in place and put back, so each estimate starts from the same point.
 */
#include "host/solve/jacobian_check.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// Relative step of the central difference, and the smallest scale a
// mismatch is measured against (entries near zero).
const double relative_step = 1e-6;
const double smallest_scale = 1e-6;

// Sums the entries one instance hands over, per reserved location.
class Capture : public JacobianSink {
  public:
    // One zero sum per location of the instance; add indexes them directly, so a location must be
    // below this count.
    explicit Capture(std::size_t locations) : sums_(locations) {}
    void add(const Instance &, std::size_t location, double value) override {
        sums_[location] += value;
    }
    void add(const Instance &, std::size_t location, std::complex<double> value) override {
        sums_[location] += value;
    }
    // Only instances are iterated while a Capture is attached: no element's
    // row, nor a transfer's, comes here.
    void add(const Element &, std::size_t, double) override {}
    void add(const Element &, std::size_t, std::complex<double>) override {}
    void add_transfer(const Instance &, double) override {}
    std::complex<double> sum(std::size_t location) const { return sums_[location]; }

  private:
    // Complex in both modes: a real entry is held with a zero imaginary part, so the comparison
    // has one code path.
    std::vector<std::complex<double>> sums_;
};

// Shifts a value for the life of the guard; the value is restored even
// when the model's call throws.
template <typename Value>
class Shifted {
  public:
    // The copy is taken before the shift, so the members must stay declared in this order.
    Shifted(Value &value, double shift) : value_(value), saved_(value) { re() += shift; }
    // Assigns the saved copy instead of subtracting the shift, since x + h - h may not round back
    // to x.
    ~Shifted() { value_ = saved_; }
    Shifted(const Shifted &) = delete;
    Shifted &operator=(const Shifted &) = delete;

  private:
    // A complex value is shifted along its real part alone, which is enough where the residual is
    // complex differentiable: for a residual of (0, 2) times x, shifts of -h and h differ by (0,
    // 4h), and divided by 2h that gives the entry (0, 2).
    double &re() {
        if constexpr (std::is_same_v<Value, double>) {
            return value_;
        } else {
            return value_.re;
        }
    }
    Value &value_;
    Value saved_;
};

// The locations of one matrix entry: several locations share one when their
// columns are one unknown (an instance whose input is its own output), and
// their entries add up.
struct Entry {
    std::vector<std::size_t> locations; // positions among the instance's
    std::vector<int> numbers;           // and their numbers
    std::string text() const;
};

// The entry points into the vector given to check_instance, which must outlive this result and not
// grow meanwhile.
struct Worst {
    double mismatch = 0.0;
    const Entry *entry = nullptr;
    std::complex<double> value, estimate;
};

std::vector<Entry> entries_of(const Circuit &circuit, const Instance &instance) {
    const std::span<const Location> locations = circuit.locations(instance);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const Location &loc = locations[i];
        // Comparing with an entry's first location suffices, as each later one joined by matching
        // it. A negative column never matches, so such a location stays an entry of its own.
        auto same = [&](const Entry &e) {
            const Location &first = locations[e.locations.front()];
            return circuit.column(instance, loc) >= 0 &&
                   circuit.row(instance, first) == circuit.row(instance, loc) &&
                   circuit.column(instance, first) == circuit.column(instance, loc);
        };
        auto found = std::find_if(entries.begin(), entries.end(), same);
        if (found != entries.end()) {
            found->locations.push_back(i);
            found->numbers.push_back(loc.number);
        } else {
            entries.push_back(Entry{{i}, {loc.number}});
        }
    }
    return entries;
}

template <typename Value>
std::complex<double> difference(Host &host, Instance &instance, Value &value, std::size_t row,
                                bool ac) {
    double base = 0.0;
    if constexpr (std::is_same_v<Value, double>) {
        base = value;
    } else {
        base = value.re;
    }
    // The step grows with the value but not below 1e-6: a value of 1000 is shifted by 1e-3, one of
    // 0.2 by 1e-6.
    const double h = relative_step * std::max(1.0, std::abs(base));
    auto residual_with = [&](double shift) {
        // The guard ends with the lambda, after the residual has been read, so the next call
        // shifts from the unshifted value.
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

Worst check_instance(Host &host, Instance &instance, const std::vector<Entry> &entries, bool ac) {
    Circuit &circuit = host.circuit();
    const std::span<const Location> locations = circuit.locations(instance);
    Capture capture(locations.size());
    {
        // Attached for this one evaluation with derivatives; the differences below ask for
        // residuals only (0).
        const Host::Attach attach(host, &capture);
        host.iterate(instance, 1);
    }
    Worst worst;
    for (const Entry &entry : entries) {
        const Location &loc = locations[entry.locations.front()];
        const std::size_t row = static_cast<std::size_t>(circuit.row(instance, loc));
        const std::complex<double> estimate =
            ac ? difference(host, instance, circuit.column_value_ac(instance, loc), row, true)
               : difference(host, instance, circuit.column_value(instance, loc), row, false);
        std::complex<double> value = 0.0;
        // Shifting the shared unknown moves the residual through all its locations at once, so the
        // sum is what the estimate must match: entries 1 and -2 are compared as -1.
        for (std::size_t i : entry.locations) {
            value += capture.sum(i);
        }
        // Relative to the larger of the two: 2 against 1.9 gives 0.05. The floor keeps noise near
        // zero small: 0 against 1e-9 gives 1e-3, not 1.
        const double scale = std::max({std::abs(value), std::abs(estimate), smallest_scale});
        const double mismatch = std::abs(value - estimate) / scale;
        // The first entry is taken even at mismatch 0, so only an instance without locations
        // returns a null entry.
        if (mismatch > worst.mismatch || worst.entry == nullptr) {
            worst = Worst{mismatch, &entry, value, estimate};
        }
    }
    return worst;
}

std::string Entry::text() const {
    std::string text = numbers.size() > 1 ? "locations " : "location ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
    }
    return text;
}

} // namespace

void check_jacobian(Host &host, const std::string &at, double tolerance, std::ostream &out) {
    const bool ac = host.mode() == Mode::Ac;
    std::string first_failure;
    for (Instance &instance : host.circuit()) {
        const std::vector<Entry> entries = entries_of(host.circuit(), instance);
        const Worst worst = check_instance(host, instance, entries, ac);
        // Flushed ahead of the result line, so that an instance's trace comes before its result
        // where both streams end in one place.
        if (host.trace() != nullptr) {
            *host.trace() << std::flush;
        }
        out << "jacobian check " << at << ": " << instance.name << ": largest relative mismatch "
            << format_brief(worst.mismatch);
        if (worst.entry != nullptr) {
            out << " (" << worst.entry->text() << ")";
        }
        out << "\n";
        // The first instance over the tolerance is the one the error names.
        if (worst.mismatch > tolerance && first_failure.empty()) {
            // Outside AC both numbers were built from real values, so the real part says it all.
            auto text = [ac](std::complex<double> v) {
                return ac ? "(" + format_brief(v.real()) + ", " + format_brief(v.imag()) + ")"
                          : format_brief(v.real());
            };
            const bool shared = worst.entry->numbers.size() > 1;
            first_failure = host.netlist().where(
                host.circuit().card(instance).line,
                instance.name + ": Jacobian " + worst.entry->text() +
                    (shared ? " (one matrix entry) add up to " : " is ") + text(worst.value) +
                    " but its residual's finite difference is " + text(worst.estimate) +
                    " (relative mismatch " + format_brief(worst.mismatch) + " > " +
                    format_brief(tolerance) + ")");
        }
    }
    out << std::flush;
    if (!first_failure.empty()) {
        throw JacobianMismatch(first_failure);
    }
}

} // namespace tolvan
