// Where the Jacobian entries of instances and elements go. The solver owns a
// sink that adds them into its matrix; the Jacobian check owns one that sums
// an instance's per location. The host forwards each entry an instance hands
// over with the location's position among the instance's reserved
// locations; an element's come with their place in its row (ElementRows).
#pragma once

#include <complex>
#include <cstddef>

namespace tolvan {

struct Element;
struct Instance;

class JacobianSink {
  public:
    virtual ~JacobianSink() = default;
    virtual void add(const Instance &instance, std::size_t location, double value) = 0;
    virtual void add(const Instance &instance, std::size_t location,
                     std::complex<double> value) = 0;
    virtual void add(const Element &element, std::size_t entry, double value) = 0;
    virtual void add(const Element &element, std::size_t entry, std::complex<double> value) = 0;
    // The entry of an instance's transfer row in DC (Host::load_transfer),
    // at its input's column.
    virtual void add_transfer(const Instance &instance, double value) = 0;

    // Where a sink that adds into a matrix's values puts an instance's
    // entries, so that the host adds them without a call: the slot of each
    // of the circuit's locations (an instance's are from its
    // first_location; a slot < 0 drops the entry), and the values of each
    // kind that it directs (null: none, the entry goes through add).
    // Complex values lie `stride` apart.
    struct Direct {
        const int *slots = nullptr;
        double *real = nullptr;
        std::complex<double> *complex = nullptr;
        std::size_t stride = 1;
    };
    const Direct &direct() const { return direct_; }

  protected:
    Direct direct_;
};

} // namespace tolvan
