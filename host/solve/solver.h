// Newton iteration on the implicit states of every instance and the
// elements' unknowns, with the Jacobian assembled from the entries that
// instances and elements hand over and solved by KLU's sparse LU (the
// pattern ordered once, the factors redone in place at later points), or,
// when no unknown depends on itself through others, by forward substitution
// in the order they drive each other: real in DC and transient, complex in
// AC. The solver owns the matrix, its factors and the sink that adds entries
// into it; its units, private to solve/, are newton (the iteration), lanes
// (AC points solved together), pattern and triangular, matrix_sink,
// klu_factors and singular_loop.
#pragma once

#include <complex>
#include <exception>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "host/circuit/model_calls.h"
#include "host/solve/point_name.h"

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
    // The same, for a host of a copy of `like`'s circuit (Circuit::Copy):
    // the pattern is copied rather than built again.
    NewtonSolver(Host &host, SolverSettings settings, const NewtonSolver &like);
    ~NewtonSolver();
    NewtonSolver(const NewtonSolver &) = delete;
    NewtonSolver &operator=(const NewtonSolver &) = delete;

    // Iterates the present point to convergence from the present solution.
    // `where` names the analysis and the point in messages ("FILE:LINE:
    // .tran at t = 1e-3"), formatted only for a message or the trace. Returns the number of
    // iterations, counting the last one, whose update was already within tolerance; throws
    // AnalysisError on a singular matrix or without convergence.
    int solve_real(const PointName &where);
    // In AC, a point whose update was found by substitution is solved when
    // the residual evaluated after it is within tolerance. With `confirm`
    // the model evaluates that residual, and `agreement` says what it
    // showed; without, the matrix does (F + J d), and the model only when
    // the matrix's is not within tolerance. A host confirms with the model
    // until a point shows that the model agrees with its matrix, and for
    // the rest of its points once one shows that it does not (a model whose
    // Jacobian disagrees with its residual: its points then take the
    // iterations they need).
    enum class Agreement { Unknown, Agreed, Disagreed };
    int solve_complex(const PointName &where, bool confirm, Agreement &agreement);

    // An AC sweep solves every point in the pivot order of its first
    // point's matrix, whichever host solves which points: begin_ac_sweep
    // forgets the last sweep's order; a host whose first point is not the
    // sweep's first calls prepare_ac_pivots with that point's omega first.
    void begin_ac_sweep();
    void prepare_ac_pivots(double omega);

    // One of the AC points that solve_complex_together solves.
    struct AcPoint {
        double omega = 0.0;
        const PointName *where = nullptr;
        std::ostream *reports = nullptr; // where the model reports while it is called for it
        bool confirm = true;             // as solve_complex's: the model evaluates the residual
        Agreement agreement = Agreement::Unknown; // what its evaluation showed
        int iterations = 0;                       // once it has converged
        std::exception_ptr error;                 // what ended it, or null
        bool dropped = false;                     // not solved: a point before it failed
    };
    // Solves the AC points together, each from x = 0, then runs each
    // converged point's end-of-computation hooks. For each point the calls
    // into the model and the arithmetic are those of solve_complex on that
    // point alone, followed by run_hooks; the calls for different points
    // interleave instance by instance, so that an instance's records are
    // read once for all of them. The first point that fails (in its error)
    // drops the ones after it. Afterwards the circuit holds the last
    // converged point's solution.
    void solve_complex_together(std::span<AcPoint> points);
    // A point's value at a node, once solve_complex_together has run.
    ac_complex node_ac(std::size_t point, int node) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvan
