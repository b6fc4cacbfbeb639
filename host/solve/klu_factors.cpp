/*
 * Keeps KLU's factors of the real and the complex Jacobian and decides for each matrix how little
 * work will do. Unchanged real values return the factors at hand; otherwise the existing pivot
 * order is tried first, and pivoting runs when there is no order yet or it serves badly. Both
 * kinds share one symbolic analysis, made by whichever matrix comes first, so all matrices must
 * have the same pattern. A solve takes the pointer that factorize returned, which holds only until
 * factors are next made, forgotten or released.
 */
#include "host/solve/klu_factors.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "host/solve/singular_loop.h"
#include "host/text/errors.h"

namespace tolvan {

namespace {

// KLU's entry points for one scalar type; complex values are the
// interleaved (re, im) pairs that std::complex<double> arrays are.
template <typename Scalar>
struct Klu;

template <>
struct Klu<double> {
    static double *data(double *v) { return v; }
    static klu_numeric *factor(int *p, int *i, double *x, klu_symbolic *s, klu_common *c) {
        return klu_factor(p, i, x, s, c);
    }
    static int refactor(int *p, int *i, double *x, klu_symbolic *s, klu_numeric *n, klu_common *c) {
        return klu_refactor(p, i, x, s, n, c);
    }
    static int rcond(klu_symbolic *s, klu_numeric *n, klu_common *c) { return klu_rcond(s, n, c); }
    // The 1 is the number of right-hand sides and size the leading dimension of b, which the
    // solution overwrites.
    static int solve(klu_symbolic *s, klu_numeric *n, int size, double *b, klu_common *c) {
        return klu_solve(s, n, size, 1, b, c);
    }
    // KLU nulls the pointer whose address it gets, here just this parameter; the owning unique_ptr
    // drops its own.
    static void free(klu_numeric *n, klu_common *c) { klu_free_numeric(&n, c); }
};

template <>
struct Klu<std::complex<double>> {
    static double *data(std::complex<double> *v) { return reinterpret_cast<double *>(v); }
    static klu_numeric *factor(int *p, int *i, double *x, klu_symbolic *s, klu_common *c) {
        return klu_z_factor(p, i, x, s, c);
    }
    static int refactor(int *p, int *i, double *x, klu_symbolic *s, klu_numeric *n, klu_common *c) {
        return klu_z_refactor(p, i, x, s, n, c);
    }
    static int rcond(klu_symbolic *s, klu_numeric *n, klu_common *c) {
        return klu_z_rcond(s, n, c);
    }
    static int solve(klu_symbolic *s, klu_numeric *n, int size, double *b, klu_common *c) {
        return klu_z_solve(s, n, size, 1, b, c);
    }
    static void free(klu_numeric *n, klu_common *c) { klu_z_free_numeric(&n, c); }
};

// Below this share of the pivoted factorization's rcond a refactorization
// is factorized afresh with pivoting.
constexpr double pivot_drop = 1e-6;

} // namespace

// Rows are not scaled: the pattern is built compressed and sorted, so KLU's
// check of it is not needed, and scaling costs a pass over the matrix at
// every refactorization; pivoting (and the rcond fallback) keeps badly
// scaled matrices solvable without it.
KluCommon::KluCommon() {
    klu_defaults(&common_);
    common_.scale = -1;
}

void FreeSymbolic::operator()(klu_symbolic *s) const {
    klu_free_symbolic(&s, common);
}

template <typename Scalar>
void FreeNumeric<Scalar>::operator()(klu_numeric *n) const {
    Klu<Scalar>::free(n, common);
}

// The operator is defined here and not in the header, so both scalar types are instantiated for
// the other sources that destroy factors.
template struct FreeNumeric<double>;
template struct FreeNumeric<std::complex<double>>;

klu_numeric *KluFactors::factorize(const PointName &where, RealMatrix &matrix) {
    return factorize<double>(where, matrix, real_lu_, nullptr);
}

klu_numeric *KluFactors::factorize(const PointName &where, ComplexMatrix &matrix) {
    return factorize<std::complex<double>>(where, matrix, complex_lu_, &complex_spare_);
}

void KluFactors::order_complex(const PointName &where, ComplexMatrix &matrix) {
    factorize<std::complex<double>>(where, matrix, complex_lu_, nullptr);
}

template <typename Scalar, typename Matrix>
klu_numeric *KluFactors::factorize(const PointName &where, Matrix &matrix,
                                   Factorization<Scalar> &lu, Factorization<Scalar> *spare) {
    const Scalar *values = matrix.valuePtr();
    const std::size_t nnz = static_cast<std::size_t>(matrix.nonZeros());
    // An exact comparison, without tolerance. It serves real matrices: the complex copy is never
    // filled.
    if (lu.numeric && lu.factored.size() == nnz &&
        std::equal(values, values + nnz, lu.factored.begin())) {
        return lu.numeric.get();
    }
    int *p = matrix.outerIndexPtr();
    int *i = matrix.innerIndexPtr();
    double *x = Klu<Scalar>::data(matrix.valuePtr());
    klu_common *c = common_.get();
    if (!symbolic_) {
        // Reads the pattern alone, not the values, which is why one analysis serves both scalar
        // types.
        symbolic_.reset(klu_analyze(static_cast<int>(matrix.cols()), p, i, c));
        if (!symbolic_) {
            throw AnalysisError(where.str() + ": " + explain_singular(circuit_, matrix, status()));
        }
    }
    // Cleared before the factors are touched, so that a throw below leaves no copy claiming to
    // match them.
    lu.factored.clear();
    Factorization<Scalar> *into = &lu;
    if (lu.numeric) {
        // The order of the tests matters: rcond is computed only from a refactorization that
        // succeeded, and c->rcond is read only after that. With 1e-3 from the pivoted
        // factorization, a refactorization passes down to 1e-9.
        const bool refactored =
            Klu<Scalar>::refactor(p, i, x, symbolic_.get(), lu.numeric.get(), c) != 0 &&
            c->status == KLU_OK && Klu<Scalar>::rcond(symbolic_.get(), lu.numeric.get(), c) != 0 &&
            c->rcond >= pivot_drop * lu.rcond;
        // A rejected refactorization has overwritten the numbers in lu but not its pivot order, so
        // with a spare the order remains for the next matrix.
        if (refactored) {
            into = nullptr;
        } else if (spare != nullptr) {
            into = spare;
        }
    }
    if (into != nullptr) {
        // The new factors are made before reset frees the old ones.
        into->numeric.reset(Klu<Scalar>::factor(p, i, x, symbolic_.get(), c));
        if (!into->numeric || c->status != KLU_OK) {
            // The status is read before the factors are freed, as freeing goes through the same
            // common.
            const std::string detail = status();
            into->numeric.reset();
            throw AnalysisError(where.str() + ": " + explain_singular(circuit_, matrix, detail));
        }
        // Only pivoting sets this reference. Refactorizations leave it alone, so a slow decline
        // over many of them is still measured against the pivoted value.
        Klu<Scalar>::rcond(symbolic_.get(), into->numeric.get(), c);
        into->rcond = c->rcond;
    }
    // AC confirms a point by its residual alone, so a complex matrix
    // rarely comes again unchanged: its copy would cost more memory than
    // the refactorizations it saves.
    if constexpr (std::is_same_v<Scalar, double>) {
        lu.factored.assign(values, values + nnz);
    }
    return (into != nullptr ? into : &lu)->numeric.get();
}

void KluFactors::solve(klu_numeric *numeric, int n, double *b) {
    Klu<double>::solve(symbolic_.get(), numeric, n, b, common_.get());
}

void KluFactors::solve(klu_numeric *numeric, int n, std::complex<double> *b) {
    using Z = Klu<std::complex<double>>;
    Z::solve(symbolic_.get(), numeric, n, Z::data(b), common_.get());
}

// The symbolic analysis stays, so the next complex matrix needs pivoting but no new ordering.
void KluFactors::forget_complex_order() {
    complex_lu_.numeric.reset();
    complex_spare_.numeric.reset();
}

void KluFactors::release_real() {
    real_lu_.numeric.reset();
    // Swapping with an empty vector gives the memory back, which clear would keep.
    std::vector<double>().swap(real_lu_.factored);
}

void KluFactors::release_complex() {
    complex_lu_.numeric.reset();
    complex_spare_.numeric.reset();
    std::vector<std::complex<double>>().swap(complex_lu_.factored);
}

// Tells the last KLU call's status, so it must be asked before another call changes it.
std::string KluFactors::status() {
    switch (common_.get()->status) {
    case KLU_SINGULAR:
        return "zero pivot";
    case KLU_OUT_OF_MEMORY:
        return "out of memory";
    case KLU_INVALID:
        return "invalid matrix";
    case KLU_TOO_LARGE:
        return "too large";
    default:
        return "status " + std::to_string(common_.get()->status);
    }
}

} // namespace tolvan
