#include "host/solver.h"

#include <klu.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "host/errors.h"
#include "host/numbers.h"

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
    std::vector<double> real_entries;
    std::vector<std::complex<double>> complex_entries;
    KluCommon common; // before the factors, which are freed through it
    // The pattern's ordering, for both LUs: analysed once, at the first
    // factorization.
    Symbolic symbolic{nullptr, FreeSymbolic{common.get()}};
    Factorization<double> real_lu{common.get()};
    Factorization<std::complex<double>> complex_lu{common.get()};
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
    std::vector<double> inputs, gains; // scratch for the elements
    std::vector<ac_complex> inputs_ac;
    double *real_values = nullptr; // the matrix being assembled
    std::complex<double> *complex_values = nullptr;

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
        std::size_t location_count = 0;
        for (const Instance &instance : circuit) {
            location_count += instance.location_count;
        }
        slots.reserve(location_count);
        for (const Instance &instance : circuit) {
            const std::size_t end = instance.first_location + instance.location_count;
            if (slots.size() < end) {
                slots.resize(end, -1);
            }
            const std::span<const Location> locations = circuit.locations(instance);
            for (std::size_t l = 0; l < locations.size(); ++l) {
                const Location &loc = locations[l];
                slots[instance.first_location + l] =
                    loc.column < 0 ? -1 : slot_of(loc.row, loc.column);
            }
        }
    }

    // Every entry of the pattern, as (row, column), to `add`.
    template <typename Add>
    void each_entry(Add add) const {
        for (const Instance &instance : circuit) {
            for (const Location &loc : circuit.locations(instance)) {
                if (loc.column >= 0) {
                    add(loc.row, loc.column);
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
        complex_lu.numeric.reset();
        std::vector<std::complex<double>>().swap(complex_lu.factored);
        std::vector<std::complex<double>>().swap(complex_entries);
        std::vector<std::complex<double>>().swap(complex_rhs);
        real_entries.resize(inner.size());
        real_rhs.resize(circuit.unknown_count());
    }
    void keep_complex() {
        real_lu.numeric.reset();
        std::vector<double>().swap(real_lu.factored);
        std::vector<double>().swap(real_entries);
        std::vector<double>().swap(real_rhs);
        complex_entries.resize(inner.size());
        complex_rhs.resize(circuit.unknown_count());
    }

    template <typename Matrix, typename Scalar>
    Matrix view(std::vector<Scalar> &values) {
        const Eigen::Index n = static_cast<Eigen::Index>(outer.size()) - 1;
        return Matrix(n, n, static_cast<Eigen::Index>(inner.size()), outer.data(), inner.data(),
                      values.data());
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
            complex_values[s] += value;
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
            circuit.set_residual(element.unknown, element_residual_ac(element));
        }
    }

    // An element's AC residual y - sum_j gain_j * input_j, with the gains
    // fixed at the operating point.
    std::complex<double> element_residual_ac(const Element &element) {
        circuit.element_inputs_ac(element, inputs_ac);
        const ac_complex y = circuit.unknowns_ac()[element.unknown];
        std::complex<double> residual(y.re, y.im);
        for (std::size_t j = 0; j < element.ac_gain.size(); ++j) {
            residual -= element.ac_gain[j] * std::complex<double>(inputs_ac[j].re, inputs_ac[j].im);
        }
        return residual;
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
            residual = element_residual_ac(element);
        }
        circuit.set_residual(element.unknown, residual);
        values[slot[0]] += Scalar(1.0);
        for (std::size_t j = 0; j < gain->size(); ++j) {
            if (slot[j + 1] >= 0) {
                values[slot[j + 1]] -= Scalar((*gain)[j]);
            }
        }
    }

    // Factorizes the assembled matrix unless its values are those of the
    // last factorization: the first time with pivoting, then in place in
    // the same pivot order, and again with pivoting when a pivot has become
    // zero or poor in that order.
    template <typename Scalar, typename Matrix>
    void factorize(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu) {
        const Scalar *values = matrix.valuePtr();
        const std::size_t nnz = static_cast<std::size_t>(matrix.nonZeros());
        if (lu.numeric && lu.factored.size() == nnz &&
            std::equal(values, values + nnz, lu.factored.begin())) {
            return;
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
        bool fresh = !lu.numeric;
        if (!fresh) {
            fresh = Klu<Scalar>::refactor(p, i, x, symbolic.get(), lu.numeric.get(), c) == 0 ||
                    c->status != KLU_OK ||
                    Klu<Scalar>::rcond(symbolic.get(), lu.numeric.get(), c) == 0 ||
                    !(c->rcond >= pivot_drop * lu.rcond);
        }
        if (fresh) {
            lu.numeric.reset(Klu<Scalar>::factor(p, i, x, symbolic.get(), c));
            if (!lu.numeric || c->status != KLU_OK) {
                const std::string detail = klu_status();
                lu.numeric.reset();
                throw AnalysisError(where.str() + ": " + singular(matrix, detail));
            }
            Klu<Scalar>::rcond(symbolic.get(), lu.numeric.get(), c);
            lu.rcond = c->rcond;
        }
        // AC confirms a point by its residual alone, so a complex matrix
        // rarely comes again unchanged: its copy would cost more memory
        // than the refactorizations it saves.
        if constexpr (std::is_same_v<Scalar, double>) {
            lu.factored.assign(values, values + nnz);
        }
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

    template <typename Scalar, typename Matrix, typename X, typename Residual>
    int solve(const PointName &where, Matrix &matrix, Factorization<Scalar> &lu,
              std::vector<Scalar> &rhs, X x, Residual residual) {
        const std::size_t n = circuit.unknown_count();
        if (n == 0) {
            return 0; // sources only: nothing to solve
        }
        for (int iteration = 1; iteration <= settings.max_iterations; ++iteration) {
            if (host.trace() != nullptr) {
                *host.trace() << "# " << where.str() << ": Newton iteration " << iteration << "\n";
            }
            const auto residual_within = [&] {
                for (std::size_t i = 0; i < n; ++i) {
                    const double limit = settings.abstol + settings.reltol * magnitude(value(x[i]));
                    if (!within(Scalar(residual[i]), limit)) {
                        return false;
                    }
                }
                return true;
            };
            if constexpr (std::is_same_v<Scalar, std::complex<double>>) {
                // AC is linear: after an update, a residual within tolerance
                // means the point is solved, and the residual alone is
                // evaluated to see it; the Jacobian only when it is not.
                // (A real solve confirms with the update too: the last bits
                // of a sample can decide a comparator downstream.)
                if (iteration > 1) {
                    evaluate_residuals_ac();
                    if (residual_within()) {
                        return iteration;
                    }
                }
            }
            assemble<Scalar>(matrix);
            const bool residual_small = residual_within();
            for (std::size_t i = 0; i < n; ++i) {
                rhs[i] = -residual[i];
            }
            if (triangular.order.empty() || !substitute(matrix.valuePtr(), rhs.data())) {
                factorize(where, matrix, lu);
                for (std::size_t i = 0; i < n; ++i) {
                    rhs[i] = -residual[i];
                }
                Klu<Scalar>::solve(symbolic.get(), lu.numeric.get(), static_cast<int>(n),
                                   Klu<Scalar>::data(rhs.data()), common.get());
            }
            bool update_small = true;
            for (std::size_t i = 0; i < n; ++i) {
                const Scalar d = rhs[i];
                if (!finite(d)) {
                    throw AnalysisError(where.str() + ": the Newton update is not finite at " +
                                        circuit.owner_name(i) + " (node " + circuit.owner_node(i) +
                                        "; a value overflows, or the matrix is singular)");
                }
                const Scalar updated = value(x[i]) + d;
                if (update_small) {
                    const double limit = settings.abstol + settings.reltol * magnitude(updated);
                    update_small = within(d, limit);
                }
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
        throw AnalysisError(where.str() + ": no convergence after " +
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

} // namespace tolvan
