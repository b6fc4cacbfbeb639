// Newton's iteration on one analysis point: the assembly through the
// solver's sink, the update (J d = -F by substitution where the pattern is
// triangular, by KLU's factors otherwise), the convergence tests on the
// residuals and the updates, and the messages when a point fails. It owns
// what the points solved together in lanes share with it: the pattern, the
// factors, the sink and the matrices. Private to solve/.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "host/circuit/model_calls.h"
#include "host/solve/klu_factors.h"
#include "host/solve/matrix_sink.h"
#include "host/solve/numeric.h"
#include "host/solve/pattern.h"
#include "host/solve/point_name.h"
#include "host/solve/solver.h"
#include "host/text/errors.h"

namespace tolvan {

class Newton {
  public:
    // Builds the pattern of the host's circuit (elaborated), or copies that
    // of `like`, whose circuit the host's copies.
    Newton(Host &host, SolverSettings settings);
    Newton(Host &host, SolverSettings settings, const Newton &like);
    Newton(const Newton &) = delete;
    Newton &operator=(const Newton &) = delete;

    // As NewtonSolver's.
    int solve_real(const PointName &where);
    int solve_complex(const PointName &where, bool confirm, NewtonSolver::Agreement &agreement);
    void begin_ac_sweep() { main_.factors.forget_complex_order(); }
    void prepare_ac_pivots(double omega);

    // Only the matrix and LU of the kind being solved stay: an AC sweep
    // frees the real ones (and a real solve the complex ones), so the next
    // solve of the other kind factorizes afresh.
    void keep_real();
    void keep_complex();

    // What an update or a residual at a value of magnitude |v| must stay
    // within.
    template <typename Scalar>
    double tolerance(Scalar v) const {
        return tolerance_.at(v);
    }
    // The same as the lanes' passes take it.
    const numeric::Tolerance &tolerance_settings() const { return tolerance_; }
    AnalysisError no_convergence(const PointName &where, std::span<const double> residual) const;
    AnalysisError no_convergence(const PointName &where,
                                 std::span<const std::complex<double>> residual) const;
    AnalysisError update_not_finite(const PointName &where, std::size_t unknown) const;

    // For the lanes, which solve several points with these.
    Host &host() { return host_; }
    Circuit &circuit() { return circuit_; }
    const SolverSettings &settings() const { return settings_; }
    Pattern &pattern() { return main_.pattern; }
    KluFactors &factors() { return main_.factors; }
    MatrixSink &sink() { return main_.sink; }
    // One complex matrix's values and right-hand side, as KLU takes them.
    std::vector<std::complex<double>> &complex_entries() { return complex_entries_; }
    std::vector<std::complex<double>> &complex_rhs() { return complex_rhs_; }

  private:
    // A pattern with its factors and the sink into its matrices.
    struct System {
        System(const Circuit &circuit, bool dc)
            : pattern(circuit, dc), factors(circuit), sink(circuit, pattern) {}
        System(const Circuit &circuit, const System &like)
            : pattern(circuit, like.pattern), factors(circuit), sink(circuit, pattern) {}
        Pattern pattern;
        KluFactors factors;
        MatrixSink sink;
    };
    // The system of the circuit's present view: the DC view of a circuit
    // with transfers' DC unknowns has its own, made when first solved.
    System &system();

    template <typename Scalar, typename Matrix, typename X, typename Residual>
    int solve(System &system, const PointName &where, Matrix &matrix, std::vector<Scalar> &rhs, X x,
              Residual residual, bool confirm, NewtonSolver::Agreement &agreement);
    template <typename Scalar, typename Matrix>
    void assemble(System &system, Matrix &matrix);
    // How often an update that leads out of the finite points is halved.
    static constexpr int max_halvings = 40;
    bool assembly_finite(const System &system, const RealMatrix &matrix) const;
    std::size_t keep_non_finite_rows(System &system, const PointName &where, RealMatrix &matrix);
    void evaluate_residuals_ac();
    template <typename Scalar, typename Matrix, typename X, typename Residual>
    bool apply_update(System &system, const PointName &where, Matrix &matrix,
                      std::vector<Scalar> &rhs, X x, Residual residual, bool &substituted);
    template <typename Scalar, typename X, typename Residual>
    bool residual_within(X x, Residual residual) const;
    template <typename Residual>
    AnalysisError no_convergence_in(const PointName &where, Residual residual) const;

    Host &host_;
    Circuit &circuit_;
    SolverSettings settings_;
    numeric::Tolerance tolerance_;
    System main_;
    std::unique_ptr<System> dc_;
    // The values of the kind being solved (the other kind's are empty):
    // KLU reads them in place, and the singular-matrix diagnosis reads
    // their entries. The right-hand side, overwritten by the update, is
    // kept between points.
    std::vector<double> real_entries_;
    std::vector<std::complex<double>> complex_entries_;
    std::vector<double> real_rhs_;
    // The unknowns before a real update by substitution, put back where it
    // fails.
    std::vector<double> real_before_;
    std::vector<std::complex<double>> complex_rhs_;
};

} // namespace tolvan
