// The solver's Jacobian sink: each entry that an instance or an element
// hands over is added into the matrix being assembled, at its slot of the
// pattern. Entries are dropped while no matrix of their kind is directed,
// and for a column that no unknown drives. Private to solve/.
#pragma once

#include <complex>
#include <cstddef>

#include "host/circuit/circuit.h"
#include "host/circuit/jacobian_sink.h"
#include "host/solve/pattern.h"

namespace tolvan {

class MatrixSink final : public JacobianSink {
  public:
    MatrixSink(const Circuit &circuit, const Pattern &pattern)
        : circuit_(circuit), pattern_(pattern), slots_(pattern.location_slots()) {}

    // The matrix that entries go to, or null.
    void direct_real(double *values) { real_values_ = values; }
    void direct_complex(std::complex<double> *values) { complex_values_ = values; }
    // Complex values of several points solved together lie `stride` apart.
    void set_stride(std::size_t stride) { value_stride_ = stride; }
    void detach() {
        real_values_ = nullptr;
        complex_values_ = nullptr;
    }

    void add(const Instance &instance, std::size_t location, double value) override {
        add_real(slots_[instance.first_location + location], value);
    }
    void add(const Instance &instance, std::size_t location, std::complex<double> value) override {
        add_complex(slots_[instance.first_location + location], value);
    }
    void add(const Element &element, std::size_t entry, double value) override {
        add_real(pattern_.slot(index(element), entry), value);
    }
    void add(const Element &element, std::size_t entry, std::complex<double> value) override {
        add_complex(pattern_.slot(index(element), entry), value);
    }
    void add_transfer(const Instance &instance, double value) override {
        add_real(pattern_.transfer_slot(instance), value);
    }

  private:
    std::size_t index(const Element &element) const {
        return static_cast<std::size_t>(&element - circuit_.elements().data());
    }
    void add_real(int s, double value) {
        if (real_values_ != nullptr && s >= 0) {
            real_values_[s] += value;
        }
    }
    void add_complex(int s, std::complex<double> value) {
        if (complex_values_ != nullptr && s >= 0) {
            complex_values_[static_cast<std::size_t>(s) * value_stride_] += value;
        }
    }

    const Circuit &circuit_;
    const Pattern &pattern_;
    const int *slots_; // the pattern's, read on every instance's entry
    double *real_values_ = nullptr;
    std::complex<double> *complex_values_ = nullptr;
    std::size_t value_stride_ = 1;
};

} // namespace tolvan
