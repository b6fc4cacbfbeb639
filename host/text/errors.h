// The host's error kinds. Each carries its complete one-line message; the
// command line maps the kind to the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvan {

// Bad input: netlist, options or library. Exit status 2.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An analysis that cannot complete: no convergence, a singular matrix, no
// operating point. Exit status 1.
class AnalysisError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The model used a host operation in a way the host cannot serve (no current
// instance, unknown state or location, foreign record). Exit status 1.
class HostFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A Jacobian entry that disagrees with its finite-difference estimate.
// Exit status 3.
class JacobianMismatch : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace tolvan
