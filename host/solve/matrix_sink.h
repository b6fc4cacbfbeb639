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
        : circuit_(circuit), pattern_(pattern) {
        direct_.slots = pattern.location_slots();
    }

    // The matrix that entries go to, or null.
    void direct_real(double *values) { direct_.real = values; }
    void direct_complex(std::complex<double> *values) { direct_.complex = values; }
    // Complex values of several points solved together lie `stride` apart.
    void set_stride(std::size_t stride) { direct_.stride = stride; }
    void detach() {
        direct_.real = nullptr;
        direct_.complex = nullptr;
    }

    void add(const Instance &instance, std::size_t location, double value) override {
        add_real(direct_.slots[instance.first_location + location], value);
    }
    void add(const Instance &instance, std::size_t location, std::complex<double> value) override {
        add_complex(direct_.slots[instance.first_location + location], value);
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
        if (direct_.real != nullptr && s >= 0) {
            direct_.real[s] += value;
        }
    }
    void add_complex(int s, std::complex<double> value) {
        if (direct_.complex != nullptr && s >= 0) {
            direct_.complex[static_cast<std::size_t>(s) * direct_.stride] += value;
        }
    }

    const Circuit &circuit_;
    const Pattern &pattern_;
};

} // namespace tolvan
