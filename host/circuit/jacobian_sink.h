// Where the Jacobian entries that instances hand over go. The solver owns a
// sink that adds them into its matrix; the Jacobian check owns one that sums
// them per location. The host forwards each entry with its instance and the
// location's position among the instance's reserved locations.
#pragma once

#include <complex>
#include <cstddef>

namespace tolvan {

struct Instance;

class JacobianSink {
  public:
    virtual ~JacobianSink() = default;
    virtual void add(const Instance &instance, std::size_t location, double value) = 0;
    virtual void add(const Instance &instance, std::size_t location,
                     std::complex<double> value) = 0;
};

} // namespace tolvan
