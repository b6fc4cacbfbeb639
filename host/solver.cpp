#include "host/solver.h"

#include <Eigen/Dense>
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

struct NewtonSolver::Impl : JacobianSink {
    Host &host;
    Circuit &circuit;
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
    // Where each reserved location's entry lies among the matrix's stored
    // values (-1: no unknown in its column), instance by instance.
    std::vector<std::size_t> first_slot; // per instance, into slots
    std::vector<int> slots;
    // Per element: the slot of its own unknown's entry, then one per input.
    std::vector<std::vector<int>> element_slots;
    std::vector<double> inputs, gains; // scratch for the elements
    std::vector<ac_complex> inputs_ac;
    double *real_values = nullptr; // the matrix being assembled
    std::complex<double> *complex_values = nullptr;

    Impl(Host &h, SolverSettings s) : host(h), circuit(h.circuit()), settings(s) {}

    void build_pattern() {
        const int n = static_cast<int>(circuit.unknown_count());
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (const Instance &instance : circuit) {
            for (const Location &loc : instance.locations) {
                if (loc.column >= 0) {
                    triplets.emplace_back(loc.row, loc.column, 0.0);
                }
            }
        }
        for (const Element &element : circuit.elements()) {
            const int u = static_cast<int>(element.unknown);
            triplets.emplace_back(u, u, 0.0);
            for (int column : element.input_unknowns) {
                if (column >= 0) {
                    triplets.emplace_back(u, column, 0.0);
                }
            }
        }
        real.resize(n, n);
        real.setFromTriplets(triplets.begin(), triplets.end());
        real.makeCompressed();
        const int *outer = real.outerIndexPtr();
        const int *inner = real.innerIndexPtr();
        auto slot_of = [&](int row, int column) {
            const int *begin = inner + outer[column];
            const int *end = inner + outer[column + 1];
            return static_cast<int>(std::lower_bound(begin, end, row) - inner);
        };
        for (const Element &element : circuit.elements()) {
            const int u = static_cast<int>(element.unknown);
            std::vector<int> s = {slot_of(u, u)};
            for (int column : element.input_unknowns) {
                s.push_back(column >= 0 ? slot_of(u, column) : -1);
            }
            element_slots.push_back(std::move(s));
        }
        for (const Instance &instance : circuit) {
            first_slot.push_back(slots.size());
            for (const Location &loc : instance.locations) {
                if (loc.column < 0) {
                    slots.push_back(-1);
                    continue;
                }
                const int *begin = inner + outer[loc.column];
                const int *end = inner + outer[loc.column + 1];
                slots.push_back(static_cast<int>(std::lower_bound(begin, end, loc.row) - inner));
            }
        }
        complex = real.cast<std::complex<double>>();
    }

    int slot(const Instance &instance, std::size_t location) const {
        return slots[first_slot[static_cast<std::size_t>(instance.object_index - 1)] + location];
    }

    void add(const Instance &instance, std::size_t location, double value) override {
        const int s = slot(instance, location);
        if (real_values != nullptr && s >= 0) {
            real_values[s] += value;
        }
    }

    void add(const Instance &instance, std::size_t location, std::complex<double> value) override {
        const int s = slot(instance, location);
        if (complex_values != nullptr && s >= 0) {
            complex_values[s] += value;
        }
    }

    // One evaluation of every instance with the Jacobian flag set.
    template <typename Scalar, typename Matrix>
    void assemble(Matrix &matrix) {
        Scalar *values = matrix.valuePtr();
        std::fill(values, values + matrix.nonZeros(), Scalar(0));
        if constexpr (std::is_same_v<Scalar, double>) {
            circuit.clear_residuals();
            real_values = values;
        } else {
            circuit.clear_residuals_ac();
            complex_values = values;
        }
        struct Detach { // the matrix is written only while it is assembled
            Impl &impl;
            ~Detach() {
                impl.real_values = nullptr;
                impl.complex_values = nullptr;
            }
        } detach{*this};
        const Host::Attach attach(host, this);
        for (Instance &instance : circuit) {
            host.iterate(instance, 1);
        }
        for (std::size_t e = 0; e < circuit.elements().size(); ++e) {
            load_element<Scalar>(circuit.elements()[e], element_slots[e], values);
        }
    }

    // An element's residual y - f(inputs) and its row of the Jacobian: 1 at
    // its own unknown, -df/dinput at each input's.
    template <typename Scalar>
    void load_element(const Element &element, const std::vector<int> &slot, Scalar *values) {
        Scalar residual;
        // In AC the gains are the element's own, fixed at the operating point.
        const std::vector<double> *gain = &element.ac_gain;
        if constexpr (std::is_same_v<Scalar, double>) {
            circuit.element_inputs(element, inputs);
            element.derivatives(inputs, host.time(), gains);
            gain = &gains;
            residual = circuit.unknowns()[element.unknown] - element.function(inputs, host.time());
        } else {
            circuit.element_inputs_ac(element, inputs_ac);
            const ac_complex y = circuit.unknowns_ac()[element.unknown];
            residual = Scalar(y.re, y.im);
            for (std::size_t j = 0; j < gain->size(); ++j) {
                residual -= (*gain)[j] * Scalar(inputs_ac[j].re, inputs_ac[j].im);
            }
        }
        circuit.set_residual(element.unknown, residual);
        values[slot[0]] += Scalar(1.0);
        for (std::size_t j = 0; j < gain->size(); ++j) {
            if (slot[j + 1] >= 0) {
                values[slot[j + 1]] -= Scalar((*gain)[j]);
            }
        }
    }

    template <typename Scalar, typename Matrix, typename Lu, typename X, typename Residual>
    int solve(const std::string &where, Matrix &matrix, Lu &lu, bool &analysed,
              std::vector<Scalar> &factored, X x, Residual residual) {
        const std::size_t n = circuit.unknown_count();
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
                    throw AnalysisError(where + ": " + singular(matrix, lu.lastErrorMessage()));
                }
                factored.assign(values, values + nnz);
            }
            const Eigen::Matrix<Scalar, Eigen::Dynamic, 1> delta = lu.solve(rhs);
            bool update_small = true;
            for (std::size_t i = 0; i < n; ++i) {
                const Scalar d = delta[static_cast<Eigen::Index>(i)];
                if (!std::isfinite(std::abs(d))) {
                    throw AnalysisError(where + ": the Newton update is not finite at " +
                                        circuit.owner_name(i) + " (node " + circuit.owner_node(i) +
                                        "; a value overflows, or the matrix is singular)");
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
                     circuit.owner_name(worst) + ")";
        }
        throw AnalysisError(where + ": no convergence after " +
                            std::to_string(settings.max_iterations) + " Newton iterations" +
                            detail);
    }

    // A matrix without one solution. The matrix is block triangular over
    // the circuit's loops, so a loop whose own block is singular (a loop
    // with no delay and a gain of 1 around it) is why; it is named.
    template <typename Matrix>
    std::string singular(const Matrix &matrix, const std::string &detail) const {
        using Scalar = typename Matrix::Scalar;
        for (const std::vector<int> &loop : circuit.loops()) {
            std::vector<int> unknowns;
            for (int node : loop) {
                if (circuit.node_unknown(node) >= 0) {
                    unknowns.push_back(circuit.node_unknown(node));
                }
            }
            const Eigen::Index size = static_cast<Eigen::Index>(unknowns.size());
            Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> block(size, size);
            for (Eigen::Index r = 0; r < size; ++r) {
                for (Eigen::Index c = 0; c < size; ++c) {
                    block(r, c) = matrix.coeff(unknowns[static_cast<std::size_t>(r)],
                                               unknowns[static_cast<std::size_t>(c)]);
                }
            }
            if (size == 0 || Eigen::FullPivLU<decltype(block)>(block).rank() == size) {
                continue;
            }
            std::string nodes;
            for (int node : loop) {
                nodes += (nodes.empty() ? "" : ", ") +
                         circuit.netlist().nodes[static_cast<std::size_t>(node)].name;
            }
            return "the loop through node" + std::string(loop.size() > 1 ? "s " : " ") + nodes +
                   " has no delay in it and no single solution (its gain is 1)";
        }
        return "singular matrix (" + detail + ")";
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
                                impl_->real_factored, impl_->circuit.unknowns(),
                                impl_->circuit.residuals());
}

int NewtonSolver::solve_complex(const std::string &where) {
    return impl_->solve<std::complex<double>>(
        where, impl_->complex, impl_->complex_lu, impl_->complex_analysed, impl_->complex_factored,
        impl_->circuit.unknowns_ac(), impl_->circuit.residuals_ac());
}

} // namespace tolvan
