#include "host/solver.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "host/errors.h"
#include "host/numbers.h"

namespace tolvan {

namespace {

using RealMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using ComplexMatrix = Eigen::SparseMatrix<std::complex<double>, Eigen::ColMajor, int>;

} // namespace

struct NewtonSolver::Impl {
    Host &host;
    SolverSettings settings;
    RealMatrix real;
    ComplexMatrix complex;
    Eigen::SparseLU<RealMatrix, Eigen::COLAMDOrdering<int>> real_lu;
    Eigen::SparseLU<ComplexMatrix, Eigen::COLAMDOrdering<int>> complex_lu;
    bool real_analysed = false;
    bool complex_analysed = false;
    // The matrix values that each LU was last factorized from: Newton's
    // confirming iteration, and many transient points, hand over the same
    // Jacobian again, which needs no new factorization.
    std::vector<double> real_factored;
    std::vector<std::complex<double>> complex_factored;

    Impl(Host &h, SolverSettings s) : host(h), settings(s) {}

    void build_pattern() {
        const int n = static_cast<int>(host.unknown_count());
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (Instance &instance : host.instances()) {
            for (const Location &loc : instance.locations) {
                if (loc.column >= 0) {
                    triplets.emplace_back(loc.row, loc.column, 0.0);
                }
            }
        }
        real.resize(n, n);
        real.setFromTriplets(triplets.begin(), triplets.end());
        real.makeCompressed();
        // Each location learns where its entry lies among the stored values,
        // so that assembly adds straight into the matrix.
        const int *outer = real.outerIndexPtr();
        const int *inner = real.innerIndexPtr();
        for (Instance &instance : host.instances()) {
            for (Location &loc : instance.locations) {
                if (loc.column < 0) {
                    loc.slot = -1;
                    continue;
                }
                const int *begin = inner + outer[loc.column];
                const int *end = inner + outer[loc.column + 1];
                const int *found = std::lower_bound(begin, end, loc.row);
                loc.slot = static_cast<int>(found - inner);
            }
        }
        complex = real.cast<std::complex<double>>();
    }

    // One evaluation of every instance with the Jacobian flag set.
    template <typename Scalar, typename Matrix>
    void assemble(Matrix &matrix) {
        Scalar *values = matrix.valuePtr();
        std::fill(values, values + matrix.nonZeros(), Scalar(0));
        if constexpr (std::is_same_v<Scalar, double>) {
            std::fill(host.residual().begin(), host.residual().end(), 0.0);
            host.set_jacobian_target(values, nullptr);
        } else {
            std::fill(host.residual_ac().begin(), host.residual_ac().end(), Scalar(0));
            host.set_jacobian_target(nullptr, values);
        }
        for (Instance &instance : host.instances()) {
            host.iterate(instance, 1);
        }
        host.set_jacobian_target(nullptr, nullptr);
    }

    template <typename Scalar, typename Matrix, typename Lu, typename X, typename Residual>
    int solve(const std::string &where, Matrix &matrix, Lu &lu, bool &analysed,
              std::vector<Scalar> &factored, X &x, Residual &residual) {
        const std::size_t n = host.unknown_count();
        if (n == 0) {
            return 0; // sources only: nothing to solve
        }
        Eigen::Matrix<Scalar, Eigen::Dynamic, 1> rhs(static_cast<Eigen::Index>(n));
        for (int iteration = 1; iteration <= settings.max_iterations; ++iteration) {
            if (host.trace() != nullptr) {
                *host.trace() << "# " << where << ": Newton iteration " << iteration << "\n";
            }
            assemble<Scalar>(matrix);
            bool residual_small = true;
            for (std::size_t i = 0; i < n; ++i) {
                const double limit = settings.abstol + settings.reltol * std::abs(value(x[i]));
                residual_small = residual_small && std::abs(residual[i]) <= limit;
                rhs[static_cast<Eigen::Index>(i)] = -residual[i];
            }
            if (!analysed) {
                lu.analyzePattern(matrix);
                analysed = true;
            }
            const Scalar *values = matrix.valuePtr();
            const std::size_t nnz = static_cast<std::size_t>(matrix.nonZeros());
            if (factored.size() != nnz || !std::equal(values, values + nnz, factored.begin())) {
                factored.clear();
                lu.factorize(matrix);
                if (lu.info() != Eigen::Success) {
                    throw AnalysisError(where + ": singular matrix (" + lu.lastErrorMessage() +
                                        ")");
                }
                factored.assign(values, values + nnz);
            }
            const Eigen::Matrix<Scalar, Eigen::Dynamic, 1> delta = lu.solve(rhs);
            bool update_small = true;
            for (std::size_t i = 0; i < n; ++i) {
                const Scalar d = delta[static_cast<Eigen::Index>(i)];
                if (!std::isfinite(std::abs(d))) {
                    throw AnalysisError(where + ": the Newton update is not finite (a value "
                                                "overflows, or the matrix is singular)");
                }
                const Scalar updated = value(x[i]) + d;
                const double limit = settings.abstol + settings.reltol * std::abs(updated);
                update_small = update_small && std::abs(d) <= limit;
                store(x[i], updated);
            }
            if (residual_small && update_small) {
                return iteration;
            }
        }
        std::size_t worst = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (std::abs(residual[i]) > std::abs(residual[worst])) {
                worst = i;
            }
        }
        std::string detail;
        if (n > 0) {
            detail = " (largest residual " + format_double(std::abs(residual[worst])) + " at " +
                     host.owner(worst).name + ")";
        }
        throw AnalysisError(where + ": no convergence after " +
                            std::to_string(settings.max_iterations) + " Newton iterations" +
                            detail);
    }

    static double value(double v) { return v; }
    static std::complex<double> value(const ac_complex &v) { return {v.re, v.im}; }
    static void store(double &target, double v) { target = v; }
    static void store(ac_complex &target, std::complex<double> v) {
        target = ac_complex{v.real(), v.imag()};
    }
};

NewtonSolver::NewtonSolver(Host &host, SolverSettings settings)
    : impl_(std::make_unique<Impl>(host, settings)) {
    impl_->build_pattern();
}

NewtonSolver::~NewtonSolver() = default;

int NewtonSolver::solve_real(const std::string &where) {
    return impl_->solve<double>(where, impl_->real, impl_->real_lu, impl_->real_analysed,
                                impl_->real_factored, impl_->host.x(), impl_->host.residual());
}

int NewtonSolver::solve_complex(const std::string &where) {
    return impl_->solve<std::complex<double>>(where, impl_->complex, impl_->complex_lu,
                                              impl_->complex_analysed, impl_->complex_factored,
                                              impl_->host.x_ac(), impl_->host.residual_ac());
}

} // namespace tolvan
