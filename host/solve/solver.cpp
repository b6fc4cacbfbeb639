/*
 * Forwards the solver's public calls to Newton's iteration and to the lanes, both held behind one
 * pointer so that the header needs neither type. Single points go to newton and groups of AC
 * points to lanes, which is built on that same newton. node_ac reads from the lanes, so it follows
 * solve_complex_together.
 */
#include "host/solve/solver.h"

#include "host/solve/lanes.h"
#include "host/solve/newton.h"

namespace tolvan {

// Newton's iteration with the pattern, the factors and the sink it owns,
// and the lanes that solve several AC points with them.
struct NewtonSolver::Impl {
    // Declared first because lanes is constructed from it: members are built in this order and
    // destroyed in reverse.
    Newton newton;
    Lanes lanes{newton};

    Impl(Host &host, SolverSettings settings) : newton(host, settings) {}
    Impl(Host &host, SolverSettings settings, const Impl &like)
        : newton(host, settings, like.newton), lanes(newton, like.lanes) {}
};

NewtonSolver::NewtonSolver(Host &host, SolverSettings settings)
    : impl_(std::make_unique<Impl>(host, settings)) {}

NewtonSolver::NewtonSolver(Host &host, SolverSettings settings, const NewtonSolver &like)
    : impl_(std::make_unique<Impl>(host, settings, *like.impl_)) {}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
NewtonSolver::~NewtonSolver() = default;

int NewtonSolver::solve_real(const PointName &where) {
    // The lanes are released before the real iteration starts; solve_complex leaves them as they
    // are.
    impl_->lanes.release();
    return impl_->newton.solve_real(where);
}

int NewtonSolver::solve_complex(const PointName &where, bool confirm, Agreement &agreement) {
    return impl_->newton.solve_complex(where, confirm, agreement);
}

void NewtonSolver::begin_ac_sweep() {
    impl_->newton.begin_ac_sweep();
}

void NewtonSolver::prepare_ac_pivots(double omega) {
    impl_->newton.prepare_ac_pivots(omega);
}

void NewtonSolver::solve_complex_together(std::span<AcPoint> points) {
    impl_->lanes.solve(points);
}

ac_complex NewtonSolver::node_ac(std::size_t point, int node) const {
    return impl_->lanes.node_ac(point, node);
}

} // namespace tolvan
