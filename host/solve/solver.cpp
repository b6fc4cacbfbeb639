#include "host/solve/solver.h"

#include <klu.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <type_traits>
#include <vector>

#include "host/os/huge_pages.h"
#include "host/os/system.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// The matrices are views of the solver's arrays: one pattern, and the
// values of the kind being solved.
using RealMatrix = Eigen::Map<Eigen::SparseMatrix<double, Eigen::ColMajor, int>>;
using ComplexMatrix = Eigen::Map<Eigen::SparseMatrix<std::complex<double>, Eigen::ColMajor, int>>;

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
    static int solve(klu_symbolic *s, klu_numeric *n, int size, double *b, klu_common *c) {
        return klu_solve(s, n, size, 1, b, c);
    }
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

// KLU's settings and statistics, which every call takes; the factors made
// with it are freed through it, so it outlives them. Rows are not scaled:
// the pattern is built compressed and sorted (build_csc), so KLU's check of
// it is not needed, and scaling costs a pass over the matrix at every
// refactorization; pivoting (and the rcond fallback below) keeps badly
// scaled matrices solvable without it.
struct KluCommon {
    klu_common common{};
    KluCommon() {
        klu_defaults(&common);
        common.scale = -1;
    }
    KluCommon(const KluCommon &) = delete;
    KluCommon &operator=(const KluCommon &) = delete;
    klu_common *get() { return &common; }
};

struct FreeSymbolic {
    klu_common *common;
    void operator()(klu_symbolic *s) const { klu_free_symbolic(&s, common); }
};
using Symbolic = std::unique_ptr<klu_symbolic, FreeSymbolic>;

template <typename Scalar>
struct FreeNumeric {
    klu_common *common;
    void operator()(klu_numeric *n) const { Klu<Scalar>::free(n, common); }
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

// Below this share of the pivoted factorization's rcond a refactorization
// is factorized afresh with pivoting.
constexpr double pivot_drop = 1e-6;

// |v|^2 without a square root.
double norm2(std::complex<double> v) {
    return v.real() * v.real() + v.imag() * v.imag();
}

// Squares of magnitudes in this range neither overflow nor lose digits to
// underflow; outside it the magnitudes themselves are compared.
constexpr double square_low = 1e-150, square_high = 1e150;

// |x|: from its square in range, std::abs (hypot) outside.
double magnitude(double x) {
    return std::abs(x);
}
double magnitude(std::complex<double> x) {
    const double x2 = norm2(x);
    return x2 > square_low * square_low && x2 < square_high * square_high ? std::sqrt(x2)
                                                                          : std::abs(x);
}

// |v| <= limit, on squares where limit^2 is in range (a square of |v| that
// overflows is then rightly above it, one that underflows rightly below).
template <typename Scalar>
bool within(Scalar v, double limit) {
    if constexpr (std::is_same_v<Scalar, double>) {
        return std::abs(v) <= limit;
    } else {
        if (limit > square_low && limit < square_high) {
            return norm2(v) <= limit * limit;
        }
        return std::abs(v) <= limit;
    }
}

// Both parts finite and the magnitude too: a complex value whose parts are
// near the largest double can have an infinite magnitude.
bool finite(double v) {
    return std::isfinite(v);
}
bool finite(std::complex<double> v) {
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
        return false;
    }
    return std::max(std::abs(v.real()), std::abs(v.imag())) < 1e307 || std::isfinite(std::abs(v));
}

} // namespace

struct NewtonSolver::Impl : JacobianSink {
    Host &host;
    Circuit &circuit;
    SolverSettings settings;
    // The pattern, in compressed columns, and each kind's values (only the
    // kind being solved holds them): KLU reads them in place, and the
    // singular-matrix diagnosis reads their entries.
    std::vector<int> outer, inner;
    // Stored values in the pattern. A pattern without loops keeps its
    // compressed columns only while KLU needs them (columns()).
    std::size_t nonzeros = 0;
    std::vector<double> real_entries;
    std::vector<std::complex<double>> complex_entries;
    KluCommon common; // before the factors, which are freed through it
    // The pattern's ordering, for both LUs: analysed once, at the first
    // factorization.
    Symbolic symbolic{nullptr, FreeSymbolic{common.get()}};
    Factorization<double> real_lu{common.get()};
    Factorization<std::complex<double>> complex_lu{common.get()};
    Factorization<std::complex<double>> complex_spare{common.get()};
    // The right-hand side, overwritten by the update: kept between points.
    std::vector<double> real_rhs;
    std::vector<std::complex<double>> complex_rhs;
    // Where each reserved location's entry lies among the matrix's stored
    // values (-1: no unknown in its column), at the location's place in the
    // circuit's pool: an instance's are at its first_location onwards.
    std::vector<int> slots;
    // Per element: the slot of its own unknown's entry, then one per input.
    std::vector<std::vector<int>> element_slots;
    // A pattern without loops (no cycle among its off-diagonal entries, each
    // diagonal present) is triangular in a topological order of its
    // unknowns: each update is then one forward substitution, and KLU is not
    // used. Per unknown in that order: the unknown, its diagonal's slot, and
    // where its off-diagonal entries' slots and columns start in `slots` and
    // `columns` (columns ascending). All empty when the pattern has a loop.
    struct Triangular {
        std::vector<int> order, diagonal, start, slots, columns;
    } triangular;
    double *real_values = nullptr; // the matrix being assembled
    std::complex<double> *complex_values = nullptr;
    std::size_t value_stride = 1; // between its entries: the points solved together

    Impl(Host &h, SolverSettings s) : host(h), circuit(h.circuit()), settings(s) {}

    void build_pattern() {
        const int n = static_cast<int>(circuit.unknown_count());
        build_csc(n);
        const int *outer = this->outer.data();
        const int *inner = this->inner.data();
        auto slot_of = [&](int row, int column) {
            const int *begin = inner + outer[column];
            const int *end = inner + outer[column + 1];
            return static_cast<int>(std::lower_bound(begin, end, row) - inner);
        };
        element_slots.reserve(circuit.elements().size());
        for (const Element &element : circuit.elements()) {
            const int u = static_cast<int>(element.unknown);
            std::vector<int> s = {slot_of(u, u)};
            for (int column : element.input_unknowns) {
                s.push_back(column >= 0 ? slot_of(u, column) : -1);
            }
            element_slots.push_back(std::move(s));
        }
        build_triangular(n);
        nonzeros = this->inner.size();
        std::size_t location_count = 0;
        for (const Instance &instance : circuit) {
            location_count += instance.location_count;
        }
        reserve_on_huge_pages(slots, location_count);
        for (const Instance &instance : circuit) {
            const std::size_t end = instance.first_location + instance.location_count;
            if (slots.size() < end) {
                slots.resize(end, -1);
            }
            const std::span<const Location> locations = circuit.locations(instance);
            for (std::size_t l = 0; l < locations.size(); ++l) {
                const int column = circuit.column(instance, locations[l]);
                slots[instance.first_location + l] =
                    column < 0 ? -1 : slot_of(circuit.row(instance, locations[l]), column);
            }
        }
        if (!triangular.order.empty()) {
            // Substitution reads the slots alone; KLU, should a point need
            // it, gets the columns back.
            std::vector<int>().swap(this->outer);
            std::vector<int>().swap(this->inner);
        }
    }

    // The pattern of `like`, whose circuit this one's copies: the same
    // locations and unknowns, so the same columns, slots and order.
    void copy_pattern(const Impl &like) {
        outer = like.outer;
        inner = like.inner;
        nonzeros = like.nonzeros;
        reserve_on_huge_pages(slots, like.slots.size());
        slots.assign(like.slots.begin(), like.slots.end());
        element_slots = like.element_slots;
        triangular = like.triangular;
        reads_start = like.reads_start;
        reads = like.reads;
    }

    // Builds the compressed columns again when they were let go: the same
    // pattern, so the same slots.
    void columns() {
        if (outer.empty()) {
            build_csc(static_cast<int>(circuit.unknown_count()));
        }
    }

    // Every entry of the pattern, as (row, column), to `add`.
    template <typename Add>
    void each_entry(Add add) const {
        for (const Instance &instance : circuit) {
            for (const Location &loc : circuit.locations(instance)) {
                if (const int column = circuit.column(instance, loc); column >= 0) {
                    add(circuit.row(instance, loc), column);
                }
            }
        }
        for (const Element &element : circuit.elements()) {
            const int u = static_cast<int>(element.unknown);
            add(u, u);
            for (int column : element.input_unknowns) {
                if (column >= 0) {
                    add(u, column);
                }
            }
        }
    }

    // The real matrix's compressed columns, rows sorted and without
    // repeats, written in place: counted, placed, then each column sorted
    // and compacted.
    void build_csc(int n) {
        std::vector<int> start(static_cast<std::size_t>(n) + 1, 0);
        each_entry([&](int, int column) { ++start[static_cast<std::size_t>(column) + 1]; });
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            start[c + 1] += start[c];
        }
        std::vector<int> rows(static_cast<std::size_t>(start.back()));
        {
            std::vector<int> next(start.begin(), start.end() - 1);
            each_entry([&](int row, int column) {
                rows[static_cast<std::size_t>(next[static_cast<std::size_t>(column)]++)] = row;
            });
        }
        int kept = 0;
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            const auto begin = rows.begin() + start[c];
            const auto end = rows.begin() + start[c + 1];
            std::sort(begin, end);
            const auto last = std::unique(begin, end);
            start[c] = kept;
            kept = static_cast<int>(std::copy(begin, last, rows.begin() + kept) - rows.begin());
        }
        start[static_cast<std::size_t>(n)] = kept;
        rows.resize(static_cast<std::size_t>(kept));
        rows.shrink_to_fit();
        outer = std::move(start);
        inner = std::move(rows);
    }

    // The topological order by Kahn's algorithm (column c drives row r
    // through each off-diagonal entry), then the rows' entries in it.
    void build_triangular(int n) {
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<int> diagonal(size, -1), pending(size, 0);
        for (int c = 0; c < n; ++c) {
            for (int k = outer[static_cast<std::size_t>(c)];
                 k < outer[static_cast<std::size_t>(c) + 1]; ++k) {
                const int r = inner[static_cast<std::size_t>(k)];
                if (r == c) {
                    diagonal[static_cast<std::size_t>(c)] = k;
                } else {
                    ++pending[static_cast<std::size_t>(r)];
                }
            }
        }
        if (std::find(diagonal.begin(), diagonal.end(), -1) != diagonal.end()) {
            return; // structurally singular: KLU reports it
        }
        std::vector<int> order;
        order.reserve(size);
        for (int u = 0; u < n; ++u) {
            if (pending[static_cast<std::size_t>(u)] == 0) {
                order.push_back(u);
            }
        }
        for (std::size_t head = 0; head < order.size(); ++head) {
            const std::size_t c = static_cast<std::size_t>(order[head]);
            for (int k = outer[c]; k < outer[c + 1]; ++k) {
                const int r = inner[static_cast<std::size_t>(k)];
                if (static_cast<std::size_t>(r) != c &&
                    --pending[static_cast<std::size_t>(r)] == 0) {
                    order.push_back(r);
                }
            }
        }
        if (order.size() < size) {
            return; // a loop: KLU solves
        }
        std::vector<int> &rank = pending; // each unknown's place in the order
        for (std::size_t i = 0; i < size; ++i) {
            rank[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        }
        Triangular t;
        t.start.assign(size + 1, 0);
        for (std::size_t c = 0; c < size; ++c) {
            for (int k = outer[c]; k < outer[c + 1]; ++k) {
                const std::size_t r = static_cast<std::size_t>(inner[static_cast<std::size_t>(k)]);
                if (r != c) {
                    ++t.start[static_cast<std::size_t>(rank[r]) + 1];
                }
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            t.start[i + 1] += t.start[i];
        }
        t.slots.resize(static_cast<std::size_t>(t.start.back()));
        t.columns.resize(t.slots.size());
        std::vector<int> next(t.start.begin(), t.start.end() - 1);
        for (std::size_t c = 0; c < size; ++c) {
            for (int k = outer[c]; k < outer[c + 1]; ++k) {
                const std::size_t r = static_cast<std::size_t>(inner[static_cast<std::size_t>(k)]);
                if (r != c) {
                    const std::size_t p =
                        static_cast<std::size_t>(next[static_cast<std::size_t>(rank[r])]++);
                    t.slots[p] = k;
                    t.columns[p] = static_cast<int>(c);
                }
            }
        }
        t.diagonal.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            t.diagonal[i] = diagonal[static_cast<std::size_t>(order[i])];
        }
        t.order = std::move(order);
        triangular = std::move(t);
    }

    // Solves the triangular matrix for `x`, which holds the right-hand side:
    // x[u] = (x[u] - sum of A[u][c] x[c]) / A[u][u], in topological order.
    // False, with `x` partly overwritten, on a diagonal that is zero or not
    // finite or on an update that is not finite: KLU then solves the point,
    // so its diagnosis and messages are those of every other matrix.
    template <typename Scalar>
    bool substitute(const Scalar *values, Scalar *x) const {
        const Triangular &t = triangular;
        for (std::size_t i = 0; i < t.order.size(); ++i) {
            const Scalar d = values[t.diagonal[i]];
            if (d == Scalar(0) || !finite(d)) {
                return false;
            }
            Scalar sum = x[t.order[i]];
            for (int k = t.start[i]; k < t.start[i + 1]; ++k) {
                sum -= values[t.slots[static_cast<std::size_t>(k)]] *
                       x[t.columns[static_cast<std::size_t>(k)]];
            }
            sum = divide(sum, d);
            if (!finite(sum)) {
                return false;
            }
            x[t.order[i]] = sum;
        }
        return true;
    }

    // n / d, complex by Smith's method inline (no library call per unknown);
    // d is finite and not zero.
    static double divide(double n, double d) { return n / d; }
    static std::complex<double> divide(std::complex<double> n, std::complex<double> d) {
        const double a = n.real(), b = n.imag(), c = d.real(), e = d.imag();
        if (std::abs(c) >= std::abs(e)) {
            const double r = e / c, den = c + e * r;
            return {(a + b * r) / den, (b - a * r) / den};
        }
        const double r = c / e, den = c * r + e;
        return {(a * r + b) / den, (b * r - a) / den};
    }

    // Only the LU of the kind being solved stays: an AC sweep frees the
    // real one (and a real solve the complex one with its matrix), so the
    // next solve of the other kind factorizes afresh.
    void keep_real() {
        std::vector<Lane>().swap(lanes);
        std::vector<ac_complex>().swap(lane_x);
        std::vector<std::complex<double>>().swap(lane_residual);
        std::vector<std::complex<double>>().swap(lane_rhs);
        std::vector<std::complex<double>>().swap(lane_values);
        complex_lu.numeric.reset();
        complex_spare.numeric.reset();
        std::vector<std::complex<double>>().swap(complex_lu.factored);
        std::vector<std::complex<double>>().swap(complex_entries);
        std::vector<std::complex<double>>().swap(complex_rhs);
        resize_on_huge_pages(real_entries, nonzeros);
        resize_on_huge_pages(real_rhs, circuit.unknown_count());
    }
    void keep_complex() {
        real_lu.numeric.reset();
        std::vector<double>().swap(real_lu.factored);
        std::vector<double>().swap(real_entries);
        std::vector<double>().swap(real_rhs);
        resize_on_huge_pages(complex_entries, nonzeros);
        resize_on_huge_pages(complex_rhs, circuit.unknown_count());
    }

    // The matrix of `values`; its columns are valid after columns().
    template <typename Matrix, typename Scalar>
    Matrix view(Scalar *values) {
        const auto n = static_cast<Eigen::Index>(circuit.unknown_count());
        return Matrix(n, n, static_cast<Eigen::Index>(nonzeros), outer.data(), inner.data(),
                      values);
    }
    template <typename Matrix, typename Scalar>
    Matrix view(std::vector<Scalar> &values) {
        return view<Matrix>(values.data());
    }

    int slot(const Instance &instance, std::size_t location) const {
        return slots[instance.first_location + location];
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
            complex_values[static_cast<std::size_t>(s) * value_stride] += value;
        }
    }

    int slot(const Element &element, std::size_t entry) const {
        const auto e = static_cast<std::size_t>(&element - circuit.elements().data());
        return element_slots[e][entry];
    }

    void add(const Element &element, std::size_t entry, double value) override {
        const int s = slot(element, entry);
        if (real_values != nullptr && s >= 0) {
            real_values[s] += value;
        }
    }

    void add(const Element &element, std::size_t entry, std::complex<double> value) override {
        const int s = slot(element, entry);
        if (complex_values != nullptr && s >= 0) {
            complex_values[static_cast<std::size_t>(s) * value_stride] += value;
        }
    }

    // One evaluation of every instance with the Jacobian flag clear: the
    // residuals alone, the matrix untouched.
    void evaluate_residuals_ac() {
        circuit.clear_residuals_ac();
        const Host::Attach attach(host, nullptr);
        for (Instance &instance : circuit) {
            host.iterate(instance, 0);
        }
        for (const Element &element : circuit.elements()) {
            host.load(element, 0);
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
        for (const Element &element : circuit.elements()) {
            host.load(element, 1);
        }
    }

    // Factorizes the assembled matrix and returns the factors to solve
    // with. Unless its values are those of the last factorization: the
    // first time with pivoting, then in place in the same pivot order. When
    // a pivot has become zero or poor in that order, it is factorized afresh
    // with pivoting: that order replaces the old one, or, given a `spare`,
    // serves this solve alone, so that the next one goes back to the order
    // of the first (AC: the sweep's first point).
    template <typename Scalar, typename Matrix>
    klu_numeric *factorize(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu,
                           Factorization<Scalar> *spare) {
        const Scalar *values = matrix.valuePtr();
        const std::size_t nnz = static_cast<std::size_t>(matrix.nonZeros());
        if (lu.numeric && lu.factored.size() == nnz &&
            std::equal(values, values + nnz, lu.factored.begin())) {
            return lu.numeric.get();
        }
        int *p = matrix.outerIndexPtr();
        int *i = matrix.innerIndexPtr();
        double *x = Klu<Scalar>::data(matrix.valuePtr());
        klu_common *c = common.get();
        if (!symbolic) {
            symbolic.reset(klu_analyze(static_cast<int>(matrix.cols()), p, i, c));
            if (!symbolic) {
                throw AnalysisError(where.str() + ": " + singular(matrix, klu_status()));
            }
        }
        lu.factored.clear();
        Factorization<Scalar> *into = &lu;
        if (lu.numeric) {
            const bool refactored =
                Klu<Scalar>::refactor(p, i, x, symbolic.get(), lu.numeric.get(), c) != 0 &&
                c->status == KLU_OK &&
                Klu<Scalar>::rcond(symbolic.get(), lu.numeric.get(), c) != 0 &&
                c->rcond >= pivot_drop * lu.rcond;
            if (refactored) {
                into = nullptr;
            } else if (spare != nullptr) {
                into = spare;
            }
        }
        if (into != nullptr) {
            into->numeric.reset(Klu<Scalar>::factor(p, i, x, symbolic.get(), c));
            if (!into->numeric || c->status != KLU_OK) {
                const std::string detail = klu_status();
                into->numeric.reset();
                throw AnalysisError(where.str() + ": " + singular(matrix, detail));
            }
            Klu<Scalar>::rcond(symbolic.get(), into->numeric.get(), c);
            into->rcond = c->rcond;
        }
        // AC confirms a point by its residual alone, so a complex matrix
        // rarely comes again unchanged: its copy would cost more memory
        // than the refactorizations it saves.
        if constexpr (std::is_same_v<Scalar, double>) {
            lu.factored.assign(values, values + nnz);
        }
        return (into != nullptr ? into : &lu)->numeric.get();
    }

    // The LU that the kind is solved with, and the spare an AC point is
    // factorized into when the sweep's pivot order fails it.
    Factorization<double> *spare_of(Factorization<double> &) { return nullptr; }
    Factorization<std::complex<double>> *spare_of(Factorization<std::complex<double>> &) {
        return &complex_spare;
    }

    std::string klu_status() {
        switch (common.get()->status) {
        case KLU_SINGULAR:
            return "zero pivot";
        case KLU_OUT_OF_MEMORY:
            return "out of memory";
        case KLU_INVALID:
            return "invalid matrix";
        case KLU_TOO_LARGE:
            return "too large";
        default:
            return "status " + std::to_string(common.get()->status);
        }
    }

    template <typename Scalar, typename X, typename Residual>
    bool residual_within(X x, Residual residual) const {
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double limit = tolerance(value(x[i]));
            if (!within(Scalar(residual[i]), limit)) {
                return false;
            }
        }
        return true;
    }

    // After an assembly: solves J d = -F (by substitution, or KLU's LU)
    // and adds d to x. True when the assembly's residual and the update
    // were both within tolerance.
    template <typename Scalar, typename Matrix, typename X, typename Residual>
    bool apply_update(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu,
                      std::vector<Scalar> &rhs, X x, Residual residual) {
        const std::size_t n = x.size();
        const bool residual_small = residual_within<Scalar>(x, residual);
        for (std::size_t i = 0; i < n; ++i) {
            rhs[i] = -residual[i];
        }
        if (triangular.order.empty() || !substitute(matrix.valuePtr(), rhs.data())) {
            columns();
            Matrix full = view<Matrix>(matrix.valuePtr());
            klu_numeric *numeric = factorize(where, full, lu, spare_of(lu));
            for (std::size_t i = 0; i < n; ++i) {
                rhs[i] = -residual[i];
            }
            Klu<Scalar>::solve(symbolic.get(), numeric, static_cast<int>(n),
                               Klu<Scalar>::data(rhs.data()), common.get());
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

    AnalysisError update_not_finite(const PointName &where, std::size_t unknown) const {
        return AnalysisError(where.str() + ": the Newton update is not finite at " +
                             circuit.owner_name(unknown) + " (node " + circuit.owner_node(unknown) +
                             "; a value overflows, or the matrix is singular)");
    }

    // What an update or a residual at a value of magnitude |v| must stay within.
    template <typename Scalar>
    double tolerance(Scalar v) const {
        return settings.abstol + settings.reltol * magnitude(v);
    }

    template <typename Residual>
    AnalysisError no_convergence(const PointName &where, Residual residual) const {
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
                     circuit.owner_name(worst) + ")";
        }
        return AnalysisError(where.str() + ": no convergence after " +
                             std::to_string(settings.max_iterations) + " Newton iterations" +
                             detail);
    }

    template <typename Scalar, typename Matrix, typename X, typename Residual>
    int solve(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu,
              std::vector<Scalar> &rhs, X x, Residual residual) {
        constexpr bool ac = std::is_same_v<Scalar, std::complex<double>>;
        if (circuit.unknown_count() == 0) {
            return 0; // sources only: nothing to solve
        }
        for (int iteration = 1; iteration <= settings.max_iterations; ++iteration) {
            if (host.trace() != nullptr) {
                *host.trace() << "# " << where.str() << ": Newton iteration " << iteration << "\n";
            }
            if constexpr (ac) {
                // AC is linear: after an update, a residual within tolerance
                // means the point is solved, and the residual alone is
                // evaluated to see it; the Jacobian only when it is not.
                // (A real solve confirms with the update too: the last bits
                // of a sample can decide a comparator downstream.)
                if (iteration > 1) {
                    evaluate_residuals_ac();
                    if (residual_within<Scalar>(x, residual)) {
                        return iteration;
                    }
                }
            }
            assemble<Scalar>(matrix);
            if (apply_update(where, matrix, lu, rhs, x, residual)) {
                return iteration;
            }
        }
        throw no_convergence(where, residual);
    }

    // The AC pivot order of a sweep is that of its first point: a host
    // that starts elsewhere factorizes the first point's matrix (at x = 0,
    // as that point's first iteration does) before its own points, so that
    // every host solves every point in the same order. The model's reports
    // and faults here are not the point's: that point is solved, and they
    // are reported, where it is run.
    void prepare_pivots(double omega) {
        if (!triangular.order.empty() || complex_lu.numeric || circuit.unknown_count() == 0) {
            return;
        }
        keep_complex();
        host.set_omega(omega);
        std::fill(circuit.unknowns_ac().begin(), circuit.unknowns_ac().end(), ac_complex{0.0, 0.0});
        std::ostringstream unread;
        host.set_reports(&unread);
        const std::string name = "the first point of the sweep";
        const PointName where(name);
        ComplexMatrix matrix = view<ComplexMatrix>(complex_entries);
        try {
            assemble<std::complex<double>>(matrix);
            factorize<std::complex<double>>(where, matrix, complex_lu, nullptr);
        } catch (...) {
            host.clear_fault();
            complex_lu.numeric.reset();
        }
        host.set_reports(nullptr);
    }

    // ---- Several AC points solved together, in lanes: each lane is one
    // point, and lane k's value of entry i (an unknown, a residual, a
    // matrix entry) is at i * lanes + k, so that an instance's entries of
    // every lane lie together. Before each call into the model for a lane,
    // the unknowns that the instance's quantities point at are set to that
    // lane's values, its residuals and matrix entries go to the lane's, and
    // the host answers for the lane's frequency.
    struct Lane {
        enum class Phase { Assemble, Evaluate, Done, Stopped };
        int iteration = 1;
        Phase phase = Phase::Assemble;
        bool residual_small = false, update_small = false, substituted = false;
        bool running() const { return phase == Phase::Assemble || phase == Phase::Evaluate; }
    };
    std::vector<Lane> lanes;
    std::size_t lane_count = 0;
    std::vector<ac_complex> lane_x;
    std::vector<std::complex<double>> lane_residual, lane_rhs, lane_values;
    // Per instance, then per element: the unknowns it reads (an instance's
    // are those its quantities point at; an element's, its inputs' and its
    // own), from reads_start[i] to reads_start[i + 1].
    std::vector<std::uint32_t> reads_start;
    std::vector<std::uint32_t> reads;

    void build_reads() {
        const std::size_t n = circuit.unknown_count();
        const auto x = reinterpret_cast<std::uintptr_t>(circuit.unknowns_ac().data());
        const std::uintptr_t end = x + n * sizeof(ac_complex);
        reads_start.reserve(circuit.instance_count() + circuit.elements().size() + 1);
        reads_start.push_back(0);
        for (const Instance &instance : circuit) {
            for (int q = 0; q < instance.quantity_count; ++q) {
                const auto p = reinterpret_cast<std::uintptr_t>(instance.quantity(q).ac_value);
                if (p >= x && p < end) {
                    reads.push_back(static_cast<std::uint32_t>((p - x) / sizeof(ac_complex)));
                }
            }
            reads_start.push_back(static_cast<std::uint32_t>(reads.size()));
        }
        for (const Element &element : circuit.elements()) {
            for (int u : element.input_unknowns) {
                if (u >= 0) {
                    reads.push_back(static_cast<std::uint32_t>(u));
                }
            }
            reads.push_back(static_cast<std::uint32_t>(element.unknown));
            reads_start.push_back(static_cast<std::uint32_t>(reads.size()));
        }
        reads.shrink_to_fit();
    }

    // Makes lane `k` the one that the next call answers for; `reader` is
    // the instance or element (numbered instances first) about to read.
    void enter(std::size_t k, const AcPoint &point, std::size_t reader, bool assemble) {
        host.set_omega(point.omega);
        host.set_reports(point.reports);
        circuit.direct_residuals_ac(lane_residual.data() + k, lane_count);
        complex_values = assemble ? lane_values.data() + k : nullptr;
        ac_complex *x = circuit.unknowns_ac().data();
        for (std::uint32_t r = reads_start[reader]; r < reads_start[reader + 1]; ++r) {
            x[reads[r]] = lane_x[reads[r] * lane_count + k];
        }
    }

    // Lane `k` failed with `error`: it stops, and so does every lane after
    // it, whose point is dropped.
    void fail(std::span<AcPoint> points, std::size_t k, std::exception_ptr error) {
        points[k].error = std::move(error);
        lanes[k].phase = Lane::Phase::Stopped;
        for (std::size_t j = k + 1; j < points.size(); ++j) {
            lanes[j].phase = Lane::Phase::Stopped;
            points[j].error = nullptr;
            points[j].dropped = true;
        }
    }

    void solve_together(std::span<AcPoint> points) {
        const std::size_t n = circuit.unknown_count();
        const std::size_t count = points.size();
        keep_complex();
        if (reads_start.empty()) {
            build_reads();
        }
        lane_count = count;
        lanes.assign(count, Lane{});
        resize_on_huge_pages(lane_x, n * count);
        std::fill(lane_x.begin(), lane_x.end(), ac_complex{0.0, 0.0});
        resize_on_huge_pages(lane_residual, n * count);
        resize_on_huge_pages(lane_rhs, n * count);
        resize_on_huge_pages(lane_values, nonzeros * count);
        for (std::size_t k = 0; k < count; ++k) {
            lanes[k].phase = n == 0 ? Lane::Phase::Done : Lane::Phase::Assemble;
            points[k].iterations = 0;
            points[k].error = nullptr;
            points[k].dropped = false;
        }
        struct Restore { // the circuit's own residuals and reports again
            Impl &impl;
            ~Restore() {
                impl.complex_values = nullptr;
                impl.value_stride = 1;
                impl.circuit.direct_residuals_ac(nullptr);
                impl.host.set_reports(nullptr);
            }
        } restore{*this};
        value_stride = count;
        const std::size_t instances = circuit.instance_count();
        std::vector<std::size_t> running;
        for (;;) {
            running.clear();
            bool assembling = false;
            for (std::size_t k = 0; k < count; ++k) {
                if (lanes[k].running()) {
                    running.push_back(k);
                    assembling = assembling || lanes[k].phase == Lane::Phase::Assemble;
                }
            }
            if (running.empty()) {
                break;
            }
            clear_lanes(running, assembling);
            {
                const Host::Attach attach(host, this);
                std::size_t i = 0;
                for (Instance &instance : circuit) {
                    for (std::size_t k : running) {
                        if (!lanes[k].running()) {
                            continue;
                        }
                        const bool assemble = lanes[k].phase == Lane::Phase::Assemble;
                        enter(k, points[k], i, assemble);
                        try {
                            host.iterate(instance, assemble ? 1 : 0);
                        } catch (...) {
                            host.clear_fault();
                            fail(points, k, std::current_exception());
                        }
                    }
                    ++i;
                }
            }
            for (std::size_t k : running) {
                if (!lanes[k].running()) {
                    continue;
                }
                try {
                    load_elements(points[k], k, instances);
                } catch (...) {
                    fail(points, k, std::current_exception());
                }
            }
            settle(points, running);
        }
        // The converged points' hooks, instance by instance.
        std::size_t i = 0;
        for (Instance &instance : circuit) {
            if (instance.hook != 0) {
                for (std::size_t k = 0; k < count; ++k) {
                    if (lanes[k].phase != Lane::Phase::Done) {
                        continue;
                    }
                    enter(k, points[k], i, false);
                    try {
                        host.run_hook(instance);
                    } catch (...) {
                        host.clear_fault();
                        fail(points, k, std::current_exception());
                    }
                }
            }
            ++i;
        }
        for (std::size_t k = count; k-- > 0;) {
            if (lanes[k].phase == Lane::Phase::Done) {
                std::span<ac_complex> x = circuit.unknowns_ac();
                for (std::size_t u = 0; u < n; ++u) {
                    x[u] = lane_x[u * count + k];
                }
                break;
            }
        }
    }

    // Before a pass: zero residuals for the running lanes, and zero matrix
    // entries for those that assemble.
    void clear_lanes(const std::vector<std::size_t> &running, bool assembling) {
        const std::size_t n = circuit.unknown_count(), count = lane_count;
        for (std::size_t u = 0; u < n; ++u) {
            for (std::size_t k : running) {
                lane_residual[u * count + k] = std::complex<double>(0.0, 0.0);
            }
        }
        if (assembling) {
            for (std::size_t s = 0; s < nonzeros; ++s) {
                for (std::size_t k : running) {
                    if (lanes[k].phase == Lane::Phase::Assemble) {
                        lane_values[s * count + k] = std::complex<double>(0.0, 0.0);
                    }
                }
            }
        }
    }

    // The elements' rows of lane k after its pass: residuals, and the
    // matrix entries when it assembles.
    void load_elements(const AcPoint &point, std::size_t k, std::size_t instances) {
        const bool assemble = lanes[k].phase == Lane::Phase::Assemble;
        const Host::Attach attach(host, this);
        for (std::size_t e = 0; e < circuit.elements().size(); ++e) {
            enter(k, point, instances + e, assemble);
            host.load(circuit.elements()[e], assemble ? 1 : 0);
        }
        complex_values = nullptr;
    }

    // Each running lane after its pass, as solve's iteration goes on after
    // an evaluation or an assembly: done when its residual (and, after an
    // assembly, its update) is within tolerance, else on to the next pass.
    void settle(std::span<AcPoint> points, const std::vector<std::size_t> &running) {
        const std::size_t n = circuit.unknown_count(), count = lane_count;
        std::vector<std::size_t> assembled;
        for (std::size_t k : running) {
            if (lanes[k].running()) {
                lanes[k].residual_small = true;
                if (lanes[k].phase == Lane::Phase::Assemble) {
                    assembled.push_back(k);
                }
            }
        }
        // Residuals within tolerance, every evaluated lane at once (an
        // assembled lane's, as it is updated).
        for (std::size_t u = 0; u < n; ++u) {
            for (std::size_t k : running) {
                const std::size_t at = u * count + k;
                if (lanes[k].phase == Lane::Phase::Evaluate && lanes[k].residual_small) {
                    const double limit = tolerance(value(lane_x[at]));
                    lanes[k].residual_small = within(lane_residual[at], limit);
                }
            }
        }
        for (std::size_t k : running) {
            Lane &lane = lanes[k];
            if (lane.phase == Lane::Phase::Evaluate) {
                if (lane.residual_small) {
                    lane.phase = Lane::Phase::Done;
                    points[k].iterations = lane.iteration;
                } else {
                    lane.phase = Lane::Phase::Assemble;
                }
            }
        }
        if (assembled.empty()) {
            return;
        }
        update_lanes(points, assembled);
        for (std::size_t k : assembled) {
            Lane &lane = lanes[k];
            if (lane.phase != Lane::Phase::Assemble) {
                continue; // failed
            }
            if (lane.residual_small && lane.update_small) {
                lane.phase = Lane::Phase::Done;
                points[k].iterations = lane.iteration;
            } else if (++lane.iteration > settings.max_iterations) {
                std::vector<std::complex<double>> residual(n);
                for (std::size_t u = 0; u < n; ++u) {
                    residual[u] = lane_residual[u * count + k];
                }
                fail(points, k,
                     std::make_exception_ptr(no_convergence(
                         *points[k].where, std::span<const std::complex<double>>(residual))));
            } else {
                lane.phase = Lane::Phase::Evaluate;
            }
        }
    }

    // apply_update for the assembled lanes: J d = -F by substitution for
    // all of them at once where the pattern allows, by KLU one lane at a
    // time otherwise (or where substitution met a zero or a value that is
    // not finite), then whether the residual was within tolerance, and x +=
    // d. The steps of apply_update are fused where that leaves their
    // arithmetic alone: each lane's d and x are those it computes.
    void update_lanes(std::span<AcPoint> points, const std::vector<std::size_t> &assembled) {
        using Scalar = std::complex<double>;
        const std::size_t n = circuit.unknown_count(), count = lane_count;
        for (std::size_t k : assembled) {
            lanes[k].substituted = !triangular.order.empty();
        }
        if (!triangular.order.empty()) {
            const Triangular &t = triangular;
            for (std::size_t i = 0; i < t.order.size(); ++i) {
                const std::size_t u = static_cast<std::size_t>(t.order[i]);
                for (std::size_t k : assembled) {
                    Lane &lane = lanes[k];
                    if (!lane.substituted) {
                        continue;
                    }
                    const Scalar d =
                        lane_values[static_cast<std::size_t>(t.diagonal[i]) * count + k];
                    if (d == Scalar(0) || !finite(d)) {
                        lane.substituted = false;
                        continue;
                    }
                    Scalar sum = -lane_residual[u * count + k];
                    for (int j = t.start[i]; j < t.start[i + 1]; ++j) {
                        sum -= lane_values[static_cast<std::size_t>(
                                               t.slots[static_cast<std::size_t>(j)]) *
                                               count +
                                           k] *
                               lane_rhs[static_cast<std::size_t>(
                                            t.columns[static_cast<std::size_t>(j)]) *
                                            count +
                                        k];
                    }
                    sum = divide(sum, d);
                    if (!finite(sum)) {
                        lane.substituted = false;
                        continue;
                    }
                    lane_rhs[u * count + k] = sum;
                }
            }
        }
        for (std::size_t k : assembled) {
            Lane &lane = lanes[k];
            if (lane.substituted || lane.phase != Lane::Phase::Assemble) {
                continue;
            }
            // One lane's matrix and right-hand side, contiguous for KLU.
            try {
                for (std::size_t s = 0; s < nonzeros; ++s) {
                    complex_entries[s] = lane_values[s * count + k];
                }
                columns();
                ComplexMatrix matrix = view<ComplexMatrix>(complex_entries);
                klu_numeric *numeric =
                    factorize(*points[k].where, matrix, complex_lu, &complex_spare);
                for (std::size_t u = 0; u < n; ++u) {
                    complex_rhs[u] = -lane_residual[u * count + k];
                }
                Klu<Scalar>::solve(symbolic.get(), numeric, static_cast<int>(n),
                                   Klu<Scalar>::data(complex_rhs.data()), common.get());
                for (std::size_t u = 0; u < n; ++u) {
                    lane_rhs[u * count + k] = complex_rhs[u];
                }
            } catch (...) {
                fail(points, k, std::current_exception());
            }
        }
        for (std::size_t k : assembled) {
            lanes[k].update_small = true;
        }
        for (std::size_t u = 0; u < n; ++u) {
            for (std::size_t k : assembled) {
                Lane &lane = lanes[k];
                if (lane.phase != Lane::Phase::Assemble) {
                    continue;
                }
                const std::size_t at = u * count + k;
                if (lane.residual_small) {
                    const double limit = tolerance(value(lane_x[at]));
                    lane.residual_small = within(lane_residual[at], limit);
                }
                const Scalar d = lane_rhs[at];
                if (!finite(d)) {
                    fail(points, k,
                         std::make_exception_ptr(update_not_finite(*points[k].where, u)));
                    continue;
                }
                const Scalar updated = value(lane_x[at]) + d;
                if (lane.update_small) {
                    const double limit = tolerance(updated);
                    lane.update_small = within(d, limit);
                }
                store(lane_x[at], updated);
            }
        }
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

NewtonSolver::NewtonSolver(Host &host, SolverSettings settings, const NewtonSolver &like)
    : impl_(std::make_unique<Impl>(host, settings)) {
    impl_->copy_pattern(*like.impl_);
}

NewtonSolver::~NewtonSolver() = default;

int NewtonSolver::solve_real(const PointName &where) {
    impl_->keep_real();
    RealMatrix real = impl_->view<RealMatrix>(impl_->real_entries);
    return impl_->solve<double>(where, real, impl_->real_lu, impl_->real_rhs,
                                impl_->circuit.unknowns(), impl_->circuit.residuals());
}

int NewtonSolver::solve_complex(const PointName &where) {
    impl_->keep_complex();
    ComplexMatrix complex = impl_->view<ComplexMatrix>(impl_->complex_entries);
    return impl_->solve<std::complex<double>>(where, complex, impl_->complex_lu, impl_->complex_rhs,
                                              impl_->circuit.unknowns_ac(),
                                              impl_->circuit.residuals_ac());
}

void NewtonSolver::begin_ac_sweep() {
    impl_->complex_lu.numeric.reset();
    impl_->complex_spare.numeric.reset();
}

void NewtonSolver::prepare_ac_pivots(double omega) {
    impl_->prepare_pivots(omega);
}

void NewtonSolver::solve_complex_together(std::span<AcPoint> points) {
    impl_->solve_together(points);
}

ac_complex NewtonSolver::node_ac(std::size_t point, int node) const {
    const int u = impl_->circuit.node_unknown(node);
    return u >= 0 ? impl_->lane_x[static_cast<std::size_t>(u) * impl_->lane_count + point]
                  : impl_->circuit.node_ac(node);
}

} // namespace tolvan
