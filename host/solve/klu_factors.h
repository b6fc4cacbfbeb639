// KLU's sparse LU of the Jacobian, real and complex: the pattern is ordered
// once (the first factorization analyses it), later matrices are
// refactorized in place in the same pivot order, and factorized afresh with
// pivoting when a pivot of that order has become zero or poor. A matrix
// without a solution is named by the singular-loop finder. Private to
// solve/.
#pragma once

#include <klu.h>

#include <complex>
#include <memory>
#include <vector>

#include "host/circuit/circuit.h"
#include "host/solve/pattern.h"
#include "host/solve/point_name.h"

namespace tolvan {

// KLU's settings and statistics, which every call takes; the factors made
// with it are freed through it, so it outlives them.
class KluCommon {
  public:
    KluCommon();
    KluCommon(const KluCommon &) = delete;
    KluCommon &operator=(const KluCommon &) = delete;
    klu_common *get() { return &common_; }

  private:
    klu_common common_{};
};

struct FreeSymbolic {
    klu_common *common;
    void operator()(klu_symbolic *s) const;
};

template <typename Scalar>
struct FreeNumeric {
    klu_common *common;
    void operator()(klu_numeric *n) const;
};

// One LU of a matrix: KLU's numeric factors and the matrix values they were
// last made from (real ones only). Newton's confirming iteration, and many
// transient points, hand over the same Jacobian again, which needs no new
// factorization.
template <typename Scalar>
struct Factorization {
    std::unique_ptr<klu_numeric, FreeNumeric<Scalar>> numeric;
    std::vector<Scalar> factored;
    // klu_rcond (the smallest over the largest pivot) of the last
    // factorization with pivoting: a refactorization in its pivot order that
    // falls far below it has met a pivot that the order makes poor.
    double rcond = 0.0;

    explicit Factorization(klu_common *common) : numeric(nullptr, FreeNumeric<Scalar>{common}) {}
};

class KluFactors {
  public:
    // `circuit` is the one whose loops name a singular matrix.
    explicit KluFactors(const Circuit &circuit) : circuit_(circuit) {}
    KluFactors(const KluFactors &) = delete;
    KluFactors &operator=(const KluFactors &) = delete;

    // Factorizes an assembled matrix (its columns valid) and returns the
    // factors to solve with. Unless its values are those of the last
    // factorization: the first time with pivoting, then in place in the
    // same pivot order. When a pivot has become zero or poor in that order,
    // it is factorized afresh with pivoting: a real matrix's order is
    // replaced, a complex one's serves this solve alone (in a spare), so
    // that the next one goes back to the order of the first (AC: the
    // sweep's first point). Throws AnalysisError, `where` naming the point,
    // on a singular matrix.
    klu_numeric *factorize(const PointName &where, RealMatrix &matrix);
    klu_numeric *factorize(const PointName &where, ComplexMatrix &matrix);
    // Factorizes a complex matrix into the order that later ones follow,
    // without a spare: the AC pivot order of a sweep's first point.
    void order_complex(const PointName &where, ComplexMatrix &matrix);
    // Overwrites `b` (n values) with the solution of the factored matrix.
    void solve(klu_numeric *numeric, int n, double *b);
    void solve(klu_numeric *numeric, int n, std::complex<double> *b);

    bool has_complex_order() const { return complex_lu_.numeric != nullptr; }
    // Forgets the complex pivot order: the next complex matrix sets it.
    void forget_complex_order();
    // Only the LU of the kind being solved stays: these free the other's.
    void release_real();
    void release_complex();

  private:
    template <typename Scalar, typename Matrix>
    klu_numeric *factorize(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu,
                           Factorization<Scalar> *spare);
    std::string status();

    const Circuit &circuit_;
    KluCommon common_; // before the factors, which are freed through it
    // The pattern's ordering, for both LUs: analysed once, at the first
    // factorization.
    std::unique_ptr<klu_symbolic, FreeSymbolic> symbolic_{nullptr, FreeSymbolic{common_.get()}};
    Factorization<double> real_lu_{common_.get()};
    Factorization<std::complex<double>> complex_lu_{common_.get()};
    Factorization<std::complex<double>> complex_spare_{common_.get()};
};

} // namespace tolvan
