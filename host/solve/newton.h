// Newton's iteration on one analysis point: the assembly through the
// solver's sink, the update (J d = -F by substitution where the pattern is
// triangular, by KLU's factors otherwise), the convergence tests on the
// residuals and the updates, and the messages when a point fails. It owns
// what the points solved together in lanes share with it: the pattern, the
// factors, the sink and the matrices. Private to solve/.
#pragma once

#include <complex>
#include <cstddef>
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
    int solve_complex(const PointName &where);
    void begin_ac_sweep() { factors_.forget_complex_order(); }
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
        return settings_.abstol + settings_.reltol * numeric::magnitude(v);
    }
    AnalysisError no_convergence(const PointName &where, std::span<const double> residual) const;
    AnalysisError no_convergence(const PointName &where,
                                 std::span<const std::complex<double>> residual) const;
    AnalysisError update_not_finite(const PointName &where, std::size_t unknown) const;

    // For the lanes, which solve several points with these.
    Host &host() { return host_; }
    Circuit &circuit() { return circuit_; }
    const SolverSettings &settings() const { return settings_; }
    Pattern &pattern() { return pattern_; }
    KluFactors &factors() { return factors_; }
    MatrixSink &sink() { return sink_; }
    // One complex matrix's values and right-hand side, as KLU takes them.
    std::vector<std::complex<double>> &complex_entries() { return complex_entries_; }
    std::vector<std::complex<double>> &complex_rhs() { return complex_rhs_; }

  private:
    template <typename Scalar, typename Matrix, typename X, typename Residual>
    int solve(const PointName &where, Matrix &matrix, std::vector<Scalar> &rhs, X x,
              Residual residual);
    template <typename Scalar, typename Matrix>
    void assemble(Matrix &matrix);
    // How often an update that leads out of the finite points is halved.
    static constexpr int max_halvings = 40;
    bool assembly_finite(const RealMatrix &matrix) const;
    std::size_t keep_non_finite_rows(const PointName &where, RealMatrix &matrix);
    void evaluate_residuals_ac();
    template <typename Scalar, typename Matrix, typename X, typename Residual>
    bool apply_update(const PointName &where, Matrix &matrix, std::vector<Scalar> &rhs, X x,
                      Residual residual);
    template <typename Scalar, typename X, typename Residual>
    bool residual_within(X x, Residual residual) const;
    template <typename Residual>
    AnalysisError no_convergence_in(const PointName &where, Residual residual) const;

    Host &host_;
    Circuit &circuit_;
    SolverSettings settings_;
    Pattern pattern_;
    KluFactors factors_;
    MatrixSink sink_{circuit_, pattern_};
    // The values of the kind being solved (the other kind's are empty):
    // KLU reads them in place, and the singular-matrix diagnosis reads
    // their entries. The right-hand side, overwritten by the update, is
    // kept between points.
    std::vector<double> real_entries_;
    std::vector<std::complex<double>> complex_entries_;
    std::vector<double> real_rhs_;
    std::vector<std::complex<double>> complex_rhs_;
};

} // namespace tolvan
