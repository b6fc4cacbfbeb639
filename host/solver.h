// Newton iteration on the implicit states of every instance, with the
// Jacobian assembled from the entries that the instances hand over and
// solved by KLU's sparse LU (the pattern ordered once, the factors redone in
// place at later points), or, when no unknown depends on itself through
// others, by forward substitution in the order they drive each other: real
// in DC and transient, complex in AC. The solver owns the matrix, its
// factors and the sink that adds entries into it.
#pragma once

#include <complex>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/point_name.h"

namespace tolvan {

struct SolverSettings {
    double reltol = 1e-9;  // relative tolerance on updates and residuals
    double abstol = 1e-12; // absolute tolerance on updates and residuals
    int max_iterations = 50;
};

class NewtonSolver {
  public:
    // Builds the sparsity pattern from the instances' reserved locations
    // (the host must be elaborated).
    NewtonSolver(Host &host, SolverSettings settings);
    ~NewtonSolver();
    NewtonSolver(const NewtonSolver &) = delete;
    NewtonSolver &operator=(const NewtonSolver &) = delete;

    // Iterates the present point to convergence from the present solution.
    // `where` names the analysis and the point in messages ("FILE:LINE:
    // .tran at t = 1e-3"), formatted only for a message or the trace. Returns the number of
    // iterations, counting the last one, whose update was already within tolerance; throws
    // AnalysisError on a singular matrix or without convergence.
    int solve_real(const PointName &where);
    int solve_complex(const PointName &where);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvan
