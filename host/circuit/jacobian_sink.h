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
};

} // namespace tolvan
