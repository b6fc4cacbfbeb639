#include "host/solve/newton.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>

#include "host/os/huge_pages.h"
#include "host/text/numbers.h"

namespace tolvan {

using numeric::finite;
using numeric::store;
using numeric::value;
using numeric::within;

Newton::Newton(Host &host, SolverSettings settings)
    : host_(host), circuit_(host.circuit()),
      settings_(settings), tolerance_{settings.abstol, settings.reltol}, main_(circuit_, false) {}

Newton::Newton(Host &host, SolverSettings settings, const Newton &like)
    : host_(host), circuit_(host.circuit()),
      settings_(settings), tolerance_{settings.abstol, settings.reltol},
      main_(circuit_, like.main_) {}

Newton::System &Newton::system() {
    if (!circuit_.dc_view() || !circuit_.has_transfer_unknowns()) {
        return main_;
    }
    if (!dc_) {
        dc_ = std::make_unique<System>(circuit_, true);
    }
    return *dc_;
}

int Newton::solve_real(const PointName &where) {
    keep_real();
    System &s = system();
    RealMatrix real = s.pattern.view<RealMatrix>(real_entries_.data());
    NewtonSolver::Agreement unused = NewtonSolver::Agreement::Unknown;
    return solve<double>(s, where, real, real_rhs_, circuit_.unknowns(), circuit_.residuals(), true,
                         unused);
}

int Newton::solve_complex(const PointName &where, bool confirm,
                          NewtonSolver::Agreement &agreement) {
    keep_complex();
    System &s = system();
    ComplexMatrix complex = s.pattern.view<ComplexMatrix>(complex_entries_.data());
    return solve<std::complex<double>>(s, where, complex, complex_rhs_, circuit_.unknowns_ac(),
                                       circuit_.residuals_ac(), confirm, agreement);
}

void Newton::keep_real() {
    System &s = system();
    s.factors.release_complex();
    std::vector<std::complex<double>>().swap(complex_entries_);
    std::vector<std::complex<double>>().swap(complex_rhs_);
    resize_on_huge_pages(real_entries_, s.pattern.nonzeros());
    resize_on_huge_pages(real_rhs_, circuit_.unknown_count());
    resize_on_huge_pages(real_before_, circuit_.unknown_count());
}

void Newton::keep_complex() {
    System &s = system();
    s.factors.release_real();
    std::vector<double>().swap(real_entries_);
    std::vector<double>().swap(real_rhs_);
    std::vector<double>().swap(real_before_);
    resize_on_huge_pages(complex_entries_, s.pattern.nonzeros());
    resize_on_huge_pages(complex_rhs_, circuit_.unknown_count());
}

// One evaluation of every instance and element with the Jacobian flag set.
template <typename Scalar, typename Matrix>
void Newton::assemble(System &system, Matrix &matrix) {
    MatrixSink &sink = system.sink;
    Scalar *values = matrix.valuePtr();
    std::fill(values, values + matrix.nonZeros(), Scalar(0));
    if constexpr (std::is_same_v<Scalar, double>) {
        circuit_.clear_residuals();
        sink.direct_real(values);
    } else {
        circuit_.clear_residuals_ac();
        sink.direct_complex(values);
    }
    struct Detach { // the matrix is written only while it is assembled
        MatrixSink &sink;
        ~Detach() { sink.detach(); }
    } detach{sink};
    const Host::Attach attach(host_, &sink);
    for (Instance &instance : circuit_) {
        host_.iterate(instance, 1);
    }
    for (const Element &element : circuit_.elements()) {
        host_.load(element, 1);
    }
    if (&system != &main_) {
        for (const Instance &instance : circuit_) {
            if (instance.z_unknown >= 0) {
                host_.load_transfer(instance, 1);
            }
        }
    }
}

// One evaluation of every instance and element with the Jacobian flag
// clear: the residuals alone, the matrix untouched.
void Newton::evaluate_residuals_ac() {
    circuit_.clear_residuals_ac();
    const Host::Attach attach(host_, nullptr);
    for (Instance &instance : circuit_) {
        host_.iterate(instance, 0);
    }
    for (const Element &element : circuit_.elements()) {
        host_.load(element, 0);
    }
}

template <typename Scalar, typename X, typename Residual>
bool Newton::residual_within(X x, Residual residual) const {
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double limit = tolerance(value(x[i]));
        if (!within(Scalar(residual[i]), limit)) {
            return false;
        }
    }
    return true;
}

// After an assembly: solves J d = -F (by substitution, or KLU's LU) and
// adds d to x. True when the assembly's residual and the update were both
// within tolerance.
template <typename Scalar, typename Matrix, typename X, typename Residual>
bool Newton::apply_update(System &system, const PointName &where, Matrix &matrix,
                          std::vector<Scalar> &rhs, X x, Residual residual, bool &substituted) {
    const std::size_t n = x.size();
    const bool residual_small = residual_within<Scalar>(x, residual);
    for (std::size_t i = 0; i < n; ++i) {
        rhs[i] = -residual[i];
    }
    const Triangular &triangular = system.pattern.triangular();
    substituted = !triangular.empty() && triangular.substitute(matrix.valuePtr(), rhs.data());
    if (!substituted) {
        system.pattern.columns();
        Matrix full = system.pattern.view<Matrix>(matrix.valuePtr());
        klu_numeric *numeric = system.factors.factorize(where, full);
        for (std::size_t i = 0; i < n; ++i) {
            rhs[i] = -residual[i];
        }
        system.factors.solve(numeric, static_cast<int>(n), rhs.data());
    }
    bool update_small = true;
    for (std::size_t i = 0; i < n; ++i) {
        const Scalar d = rhs[i];
        if (!finite(d)) {
            throw update_not_finite(where, i);
        }
        const Scalar updated = value(x[i]) + d;
        if (update_small) {
            const double limit = tolerance(updated);
            update_small = within(d, limit);
        }
        store(x[i], updated);
    }
    return residual_small && update_small;
}

template <typename Scalar, typename Matrix, typename X, typename Residual>
int Newton::solve(System &system, const PointName &where, Matrix &matrix, std::vector<Scalar> &rhs,
                  X x, Residual residual, bool confirm, NewtonSolver::Agreement &agreement) {
    constexpr bool ac = std::is_same_v<Scalar, std::complex<double>>;
    if (circuit_.unknown_count() == 0) {
        return 0; // sources only: nothing to solve
    }
    // A real solve whose point is not finite (a B element outside its
    // domain: sqrt, log, 1/x of an unknown): after a finite point's update,
    // the update is halved back towards that point; at a point reached
    // otherwise (the start), the rows that are not finite keep their
    // unknowns while the others move.
    bool stepped = false; // rhs holds the update from the last finite point
    int halvings = 0;
    bool substituted = false; // the last update
    bool solved = false;      // by the last update, as its matrix shows
    for (int iteration = 1; iteration <= settings_.max_iterations; ++iteration) {
        if (host_.trace() != nullptr) {
            *host_.trace() << "# " << where.str() << ": Newton iteration " << iteration << "\n";
        }
        if constexpr (ac) {
            // AC is linear: after an update, a residual within tolerance
            // means the point is solved, and the residual alone is
            // evaluated to see it; the Jacobian only when it is not. (A real
            // solve confirms with the update too: the last bits of a sample
            // can decide a comparator downstream.)
            if (iteration > 1) {
                if (solved) {
                    return iteration;
                }
                const std::size_t reports = host_.report_count();
                evaluate_residuals_ac();
                const bool small = residual_within<Scalar>(x, residual);
                // A model that reports while it evaluates its residual
                // is evaluated at every point, so that it reports there.
                if (substituted && agreement == NewtonSolver::Agreement::Unknown) {
                    agreement = small && host_.report_count() == reports
                                    ? NewtonSolver::Agreement::Agreed
                                    : NewtonSolver::Agreement::Disagreed;
                }
                if (small) {
                    return iteration;
                }
            }
        }
        assemble<Scalar>(system, matrix);
        if constexpr (!ac) {
            if (!assembly_finite(system, matrix)) {
                if (stepped && halvings < max_halvings) {
                    ++halvings;
                    if (host_.trace() != nullptr) {
                        *host_.trace() << "# " << where.str()
                                       << ": a point that is not finite: the update halved\n";
                    }
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        rhs[i] *= 0.5;
                        x[i] -= rhs[i];
                    }
                    continue;
                }
                const std::size_t kept = keep_non_finite_rows(system, where, matrix);
                if (host_.trace() != nullptr) {
                    *host_.trace()
                        << "# " << where.str()
                        << ": a point that is not finite: its rows keep their unknowns\n";
                }
                apply_update(system, where, matrix, rhs, x, residual, substituted);
                if (std::all_of(rhs.begin(), rhs.end(), [](double d) { return d == 0.0; })) {
                    throw update_not_finite(where, kept); // nothing else moves
                }
                stepped = false;
                continue;
            }
            halvings = 0;
            stepped = true;
        }
        // A loop-free pattern's update and its tests in one pass; KLU
        // where substitution fails.
        const Triangular &triangular = system.pattern.triangular();
        if (!triangular.empty()) {
            if constexpr (ac) {
                const Triangular::Update update = triangular.update(
                    matrix.valuePtr(), residual.data(), rhs.data(), x.data(), tolerance_, !confirm);
                if (update.substituted) {
                    substituted = true;
                    if (update.residual_small && update.update_small) {
                        return iteration;
                    }
                    solved = update.matrix_small;
                    continue;
                }
            } else {
                const Triangular::Update update =
                    triangular.update(matrix.valuePtr(), residual.data(), rhs.data(), x.data(),
                                      real_before_.data(), tolerance_);
                if (update.substituted) {
                    substituted = true;
                    if (update.residual_small && update.update_small) {
                        return iteration;
                    }
                    continue;
                }
            }
        }
        // KLU's: substitution failed above as it would here.
        if (apply_update(system, where, matrix, rhs, x, residual, substituted)) {
            return iteration;
        }
    }
    throw no_convergence(where, residual);
}

bool Newton::assembly_finite(const System &system, const RealMatrix &matrix) const {
    const std::span<const double> residual = circuit_.residuals();
    return numeric::all_finite(matrix.valuePtr(), system.pattern.nonzeros()) &&
           numeric::all_finite(residual.data(), residual.size());
}

// The rows whose residual or entries are not finite become "this unknown
// stays": 1 on the diagonal, 0 elsewhere and in the residual. The first
// such row; the update is not finite there when a row has no diagonal.
std::size_t Newton::keep_non_finite_rows(System &system, const PointName &where,
                                         RealMatrix &values) {
    system.pattern.columns();
    RealMatrix matrix = system.pattern.view<RealMatrix>(values.valuePtr());
    const std::span<const double> residual = circuit_.residuals();
    std::vector<bool> kept(residual.size(), false);
    for (std::size_t i = 0; i < residual.size(); ++i) {
        kept[i] = !finite(residual[i]);
    }
    for (Eigen::Index column = 0; column < matrix.outerSize(); ++column) {
        for (RealMatrix::InnerIterator it(matrix, column); it; ++it) {
            if (!finite(it.value())) {
                kept[static_cast<std::size_t>(it.row())] = true;
            }
        }
    }
    std::vector<bool> diagonal(residual.size(), false);
    for (Eigen::Index column = 0; column < matrix.outerSize(); ++column) {
        for (RealMatrix::InnerIterator it(matrix, column); it; ++it) {
            const auto row = static_cast<std::size_t>(it.row());
            if (kept[row]) {
                it.valueRef() = it.row() == column ? 1.0 : 0.0;
                diagonal[row] = diagonal[row] || it.row() == column;
            }
        }
    }
    std::size_t first = residual.size();
    for (std::size_t i = residual.size(); i-- > 0;) {
        if (kept[i]) {
            if (!diagonal[i]) {
                throw update_not_finite(where, i);
            }
            circuit_.set_residual(i, 0.0);
            first = i;
        }
    }
    return first;
}

// The AC pivot order of a sweep is that of its first point: a host that
// starts elsewhere factorizes the first point's matrix (at x = 0, as that
// point's first iteration does) before its own points, so that every host
// solves every point in the same order. The model's reports and faults here
// are not the point's: that point is solved, and they are reported, where
// it is run.
void Newton::prepare_ac_pivots(double omega) {
    if (!main_.pattern.triangular().empty() || main_.factors.has_complex_order() ||
        circuit_.unknown_count() == 0) {
        return;
    }
    keep_complex();
    host_.set_omega(omega);
    std::fill(circuit_.unknowns_ac().begin(), circuit_.unknowns_ac().end(), ac_complex{0.0, 0.0});
    std::ostringstream unread;
    std::ostream *const outer = host_.reports_target();
    host_.set_reports(&unread);
    const std::string name = "the first point of the sweep";
    const PointName where(name);
    ComplexMatrix matrix = main_.pattern.view<ComplexMatrix>(complex_entries_.data());
    try {
        assemble<std::complex<double>>(main_, matrix);
        main_.factors.order_complex(where, matrix);
    } catch (...) {
        host_.clear_fault();
        main_.factors.forget_complex_order();
    }
    host_.set_reports(outer);
}

AnalysisError Newton::update_not_finite(const PointName &where, std::size_t unknown) const {
    return AnalysisError(where.str() + ": the Newton update is not finite at " +
                         circuit_.owner_name(unknown) + " (node " + circuit_.owner_node(unknown) +
                         "; a value overflows, or the matrix is singular)");
}

template <typename Residual>
AnalysisError Newton::no_convergence_in(const PointName &where, Residual residual) const {
    const std::size_t n = residual.size();
    std::size_t worst = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (std::abs(residual[i]) > std::abs(residual[worst])) {
            worst = i;
        }
    }
    std::string detail;
    if (n > 0) {
        detail = " (largest residual " + format_double(std::abs(residual[worst])) + " at " +
                 circuit_.owner_name(worst) + ")";
    }
    return AnalysisError(where.str() + ": no convergence after " +
                         std::to_string(settings_.max_iterations) + " Newton iterations" + detail);
}

AnalysisError Newton::no_convergence(const PointName &where,
                                     std::span<const double> residual) const {
    return no_convergence_in(where, residual);
}

AnalysisError Newton::no_convergence(const PointName &where,
                                     std::span<const std::complex<double>> residual) const {
    return no_convergence_in(where, residual);
}

} // namespace tolvan
