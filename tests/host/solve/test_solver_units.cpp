// The solver's own units where the analyses do not reach them: KLU's
// factors over small matrices (the pivot order kept, refreshed or set aside
// for one solve, a singular matrix outside any loop), the singular-loop
// finder naming a loop through several nodes, complex division by one and
// products, the bitwise finiteness test of an assembly, and the one-pass
// updates by substitution, complex and real, against the separate walks
// they stand for.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/solve/klu_factors.h"
#include "host/solve/numeric.h"
#include "host/solve/triangular.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/host_fixture.h"

using tolvan_test::HostRun;
using tolvan_test::throws_message;

namespace {

// A full 2 x 2 matrix in compressed columns, with the arrays it views.
template <typename Scalar>
struct Dense2 {
    std::vector<int> outer = {0, 2, 4}, inner = {0, 1, 0, 1};
    std::vector<Scalar> values;

    // Row-major entries a b / c d.
    Dense2(Scalar a, Scalar b, Scalar c, Scalar d) : values{a, c, b, d} {}
    Eigen::Map<Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int>> matrix() {
        return {2, 2, 4, outer.data(), inner.data(), values.data()};
    }
};

// Solves the matrix for `b` with the factors that factorize returns.
template <typename Scalar>
std::vector<Scalar> solve(tolvan::KluFactors &factors, Dense2<Scalar> &m, std::vector<Scalar> b,
                          klu_numeric **numeric = nullptr) {
    const std::string name = "here";
    const tolvan::PointName where(name);
    auto matrix = m.matrix();
    klu_numeric *n = factors.factorize(where, matrix);
    factors.solve(n, 2, b.data());
    if (numeric != nullptr) {
        *numeric = n;
    }
    return b;
}

// A circuit without loops: its singular matrices name no loop.
const char *loop_free = "t\nV1 a 0 DC 1\nX1 a b KORVEL NUM=1 DEN=1 T=1m\n.op\n";

} // namespace

TEST(KluFactors, RealOrderIsKeptAndRefreshedWhenAPivotFails) {
    HostRun run(loop_free, KORVEL_MODULE_PATH);
    tolvan::KluFactors factors(run.host.circuit());
    // The first order pivots on the diagonal.
    Dense2<double> m(1.0, 2.0, 3.0, 4.0);
    klu_numeric *first = nullptr;
    std::vector<double> x = solve(factors, m, {5.0, 11.0}, &first);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);
    // The same values again need no factorization.
    klu_numeric *again = nullptr;
    solve(factors, m, {5.0, 11.0}, &again);
    EXPECT_EQ(again, first);
    // Zeros where the order pivots: factorized afresh with pivoting, whose
    // order replaces the first.
    Dense2<double> zero(0.0, 2.0, 3.0, 0.0);
    klu_numeric *refreshed = nullptr;
    x = solve(factors, zero, {2.0, 3.0}, &refreshed);
    EXPECT_NE(refreshed, first);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    klu_numeric *next = nullptr;
    x = solve(factors, m, {5.0, 11.0}, &next);
    EXPECT_EQ(next, refreshed);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);
}

TEST(KluFactors, ComplexPointThatFailsTheOrderIsSolvedAsideAndTheOrderStays) {
    using C = std::complex<double>;
    HostRun run(loop_free, KORVEL_MODULE_PATH);
    tolvan::KluFactors factors(run.host.circuit());
    EXPECT_FALSE(factors.has_complex_order());
    Dense2<C> m(C(1.0, 1.0), 2.0, 3.0, 4.0);
    klu_numeric *first = nullptr;
    solve(factors, m, {C(1.0), C(1.0)}, &first);
    EXPECT_TRUE(factors.has_complex_order());
    // A point whose pivots in that order are zero is factorized aside.
    Dense2<C> zero(0.0, 2.0, 3.0, 0.0);
    klu_numeric *aside = nullptr;
    std::vector<C> x = solve(factors, zero, {C(2.0), C(3.0)}, &aside);
    EXPECT_NE(aside, first);
    EXPECT_NEAR(std::abs(x[0] - 1.0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(x[1] - 1.0), 0.0, 1e-15);
    // The next point goes back to the first point's order, in place.
    Dense2<C> next(C(2.0, 1.0), 1.0, 1.0, 4.0);
    klu_numeric *back = nullptr;
    x = solve(factors, next, {C(3.0, 1.0), C(5.0)}, &back);
    EXPECT_EQ(back, first);
    EXPECT_NEAR(std::abs(x[0] - 1.0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(x[1] - 1.0), 0.0, 1e-15);
    factors.forget_complex_order();
    EXPECT_FALSE(factors.has_complex_order());
}

TEST(KluFactors, SingularMatrixOutsideEveryLoopSaysWhatKluFound) {
    HostRun run(loop_free, KORVEL_MODULE_PATH);
    tolvan::KluFactors factors(run.host.circuit());
    Dense2<double> m(1.0, 2.0, 2.0, 4.0);
    EXPECT_TRUE(throws_message<tolvan::AnalysisError>(
        [&] {
            solve(factors, m, {1.0, 1.0});
        },
        "here: singular matrix (zero pivot)"));
}

// The loop named is the first whose own block is singular, by its nodes in
// netlist order, whether its points are solved one at a time or together.
TEST(SingularLoop, NamesEveryNodeOfTheLoop) {
    const struct {
        const char *name;
        const char *netlist;
        const char *error;
    } cases[] = {
        {"elements, before another singular loop",
         "V1 a 0 DC 1\nE1 b 0 a c 1\nE2 c 0 b 0 -1\nE3 p 0 q 0 1\nE4 q 0 p 0 1\n.op\n",
         "test.cir:7: .op: the loop through nodes b, c has no delay in it and no single "
         "solution (its gain is 1)"},
        {"an instance without delay, at the operating point",
         "V1 a 0 DC 1 AC 1\nE1 b 0 y 0 1\nX1 b y KORVEL NUM=1 DEN=1 T=1m\n.op\n",
         "test.cir:5: .op: the loop through nodes b, y has no delay in it and no single "
         "solution (its gain is 1)"},
        {"an instance without delay, in AC",
         "V1 a 0 DC 1 AC 1\nE1 b 0 y 0 1\nX1 b y KORVEL NUM=1 DEN=1 T=1m\n.ac lin 4 1 100\n",
         "test.cir:5: .ac at f = 1 Hz: the loop through nodes b, y has no delay in it and no "
         "single solution (its gain is 1)"},
    };
    for (const auto &c : cases) {
        for (const unsigned lanes : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", lanes " + std::to_string(lanes));
            tolvan::AnalysisOptions options;
            options.lanes = lanes;
            HostRun run(std::string("t\n") + c.netlist, KORVEL_MODULE_PATH, options);
            const auto analyse = [&] {
                if (run.netlist.analyses.front().kind == tolvan::AnalysisCard::Kind::Op) {
                    run.op();
                } else {
                    run.ac();
                }
            };
            EXPECT_TRUE(throws_message<tolvan::AnalysisError>(analyse, c.error));
        }
    }
}

// Division by a unit diagonal skips the divisions of Smith's method: its
// parts are still those of the method's general form, zeros' signs, an
// infinite part's NaN and a NaN's payload included.
TEST(Numeric, DivisionByOneGivesTheBitsOfSmithsMethod) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto smith = [](std::complex<double> n, std::complex<double> d) {
        const double a = n.real(), b = n.imag(), c = d.real(), e = d.imag();
        const double r = e / c, den = c + e * r;
        return std::complex<double>((a + b * r) / den, (b - a * r) / den);
    };
    const auto bits = [](std::complex<double> v) {
        return std::pair(std::bit_cast<std::uint64_t>(v.real()),
                         std::bit_cast<std::uint64_t>(v.imag()));
    };
    const std::complex<double> numerators[] = {
        {0.0, 0.0},    {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {1.5, -2.25},
        {-1e308, 3.0}, {inf, 1.0},  {1.0, -inf}, {nan, 2.0},   {5e-324, -5e-324}};
    for (const std::complex<double> d : {std::complex<double>(1.0, 0.0), {1.0, -0.0}}) {
        for (const std::complex<double> n : numerators) {
            SCOPED_TRACE(std::to_string(n.real()) + ", " + std::to_string(n.imag()) + " over 1" +
                         (std::signbit(d.imag()) ? "-0i" : "+0i"));
            EXPECT_EQ(bits(tolvan::numeric::divide(n, d)), bits(smith(n, d)));
        }
    }
}

// all_finite answers as std::isfinite over every value: each kind of value
// placed first, inside and last of an array longer than a vector register
// (the loop's vectorised body and its tail).
TEST(Numeric, AllFiniteIsIsfiniteOfEveryValue) {
    const double values[] = {0.0,
                             -0.0,
                             5e-324,
                             -2.2250738585072014e-308,
                             1.0,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN()};
    EXPECT_TRUE(tolvan::numeric::all_finite(nullptr, 0));
    for (const double v : values) {
        for (const std::size_t at : {0, 4, 8, 10}) {
            SCOPED_TRACE(std::to_string(v) + " at " + std::to_string(at));
            std::vector<double> a(11, 0.5);
            a[at] = v;
            EXPECT_EQ(tolvan::numeric::all_finite(a.data(), a.size()), std::isfinite(v));
            EXPECT_TRUE(tolvan::numeric::all_finite(a.data(), at)); // v is outside
        }
    }
}

// numeric::multiply is operator* wherever operator* does not recompute a
// product whose parts are both NaN; there both are not finite.
TEST(Numeric, ProductGivesTheBitsOfOperatorStarOrIsNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::complex<double> operands[] = {{0.0, -0.0},    {-0.0, -0.0},     {1.5, -2.25},
                                             {1e200, 1e200}, {-1e-300, 3e-10}, {inf, 1.0},
                                             {0.0, inf},     {nan, 1.0},       {1.0, -1.0}};
    const auto bits = [](std::complex<double> v) {
        return std::pair(std::bit_cast<std::uint64_t>(v.real()),
                         std::bit_cast<std::uint64_t>(v.imag()));
    };
    for (const std::complex<double> a : operands) {
        for (const std::complex<double> b : operands) {
            const std::complex<double> library = a * b, ours = tolvan::numeric::multiply(a, b);
            SCOPED_TRACE(std::to_string(a.real()) + "+" + std::to_string(a.imag()) + "i times " +
                         std::to_string(b.real()) + "+" + std::to_string(b.imag()) + "i");
            if (std::isnan(ours.real()) && std::isnan(ours.imag())) {
                EXPECT_FALSE(tolvan::numeric::finite(library));
            } else {
                EXPECT_EQ(bits(ours), bits(library));
            }
        }
    }
}

namespace {

// Newton's complex update as separate walks: the residual's test at the
// old x, J d = -F by Triangular::substitute, x += d with the update's
// test, then F + J d at the new x.
struct SeparateWalks {
    bool substituted = false, residual_small = false, update_small = false, matrix_small = false;
    std::vector<std::complex<double>> d;
    std::vector<ac_complex> x;
};

SeparateWalks separate_walks(const tolvan::Triangular &t,
                             const std::vector<std::complex<double>> &values,
                             const std::vector<std::complex<double>> &residual,
                             std::vector<ac_complex> x,
                             const tolvan::numeric::Tolerance &tolerance) {
    using tolvan::numeric::value;
    using tolvan::numeric::within;
    SeparateWalks w;
    const std::size_t n = residual.size();
    w.residual_small = true;
    for (std::size_t u = 0; u < n; ++u) {
        w.residual_small = w.residual_small && within(residual[u], tolerance.at(value(x[u])));
    }
    w.d.resize(n);
    for (std::size_t u = 0; u < n; ++u) {
        w.d[u] = -residual[u];
    }
    w.substituted = t.substitute(values.data(), w.d.data());
    if (w.substituted) {
        w.update_small = true;
        for (std::size_t u = 0; u < n; ++u) {
            const std::complex<double> updated = value(x[u]) + w.d[u];
            w.update_small = w.update_small && within(w.d[u], tolerance.at(updated));
            x[u] = ac_complex{updated.real(), updated.imag()};
        }
        w.matrix_small = true;
        for (std::size_t i = 0; i < t.order.size(); ++i) {
            const auto u = static_cast<std::size_t>(t.order[i]);
            std::complex<double> r = residual[u] + values[t.diagonal[i]] * w.d[u];
            for (int k = t.start[i]; k < t.start[i + 1]; ++k) {
                r += values[t.slots[k]] * w.d[t.columns[k]];
            }
            w.matrix_small = w.matrix_small && tolerance.holds(r, value(x[u]));
        }
    }
    w.x = std::move(x);
    return w;
}

} // namespace

// The one pass gives the separate walks' bits and answers: from x = 0 (the
// AC start, updated in place), from an x that is not zero, or zero only at
// first; and where substitution fails, x as it was. Four unknowns numbered
// against their order: 3 drives 1, 1 drives 0, 0 and 3 drive 2.
TEST(Triangular, OnePassUpdateGivesTheSeparateWalksBits) {
    const std::vector<int> outer = {0, 2, 4, 5, 8}, inner = {0, 2, 0, 1, 2, 1, 2, 3};
    const tolvan::Triangular t = tolvan::Triangular::of(4, outer, inner);
    ASSERT_EQ(t.order, (std::vector<int>{3, 1, 0, 2}));
    using C = std::complex<double>;
    const C one(1.0, 0.0), unit_neg(1.0, -0.0);
    // Slots: (0,0) (2,0) (0,1) (1,1) (2,2) (1,3) (2,3) (3,3).
    const auto matrix = [](C d0, C d1, C d2, C d3, C off) {
        return std::vector<C>{d0, off, -off, d1, d2, 0.5 * off, C(-0.25, 2.0), d3};
    };
    const std::vector<ac_complex> zero(4, ac_complex{0.0, 0.0});
    const std::vector<ac_complex> moved = {{0.5, -0.0}, {-2.0, 1.0}, {0.0, 3.0}, {1e-3, 0.0}};
    // Zero at the first unknown in order (3) and the next (1), then not.
    const std::vector<ac_complex> partly = {{0.25, 0.0}, {0.0, 0.0}, {-1.0, 0.0}, {0.0, 0.0}};
    const std::vector<C> source = {C(0.0, -0.0), C(-0.0, 0.0), C(-0.0, -0.0), C(-1.0, 0.5)};
    // d at unknown 3 is (-0, -1): x = 0 + d is (+0, -1).
    const std::vector<C> signed_zero = {C(0.0, -0.0), C(-0.0, 0.0), C(-0.0, -0.0), C(0.0, 1.0)};
    const tolvan::numeric::Tolerance usual{1e-12, 1e-9};
    const struct {
        const char *name;
        std::vector<C> values, residual;
        std::vector<ac_complex> x;
        tolvan::numeric::Tolerance tolerance;
        bool substituted, residual_small, update_small;
    } cases[] = {
        {"unit diagonals from zero, signed zeros", matrix(one, unit_neg, one, one, C(-0.8, 0.3)),
         signed_zero, zero, usual, true, false, false},
        {"Smith's divisions from a moved x",
         matrix(C(2.0, -1.0), C(0.1, 3.0), one, C(-4.0, 0.5), C(1.1, -0.7)), source, moved, usual,
         true, false, false},
        {"zero at first, then moved", matrix(one, C(0.0, 2.0), one, one, C(0.3, 0.3)), source,
         partly, usual, true, false, false},
        {"already solved: residual and update within tolerance",
         matrix(one, one, one, one, C(-0.8, 0.3)),
         {C(1e-14, 0.0), C(0.0, -1e-14), C(0.0, 0.0), C(-1e-14, 1e-14)},
         moved,
         usual,
         true,
         true,
         true},
        {"a tolerance below every rounding, outside the squares' range",
         matrix(C(3.0, 1.0), C(0.7, -0.1), C(-2.0, 0.0), C(1.0, 1.0), C(1.0 / 3.0, 0.1)),
         source,
         moved,
         {1e-300, 0.0},
         true,
         false,
         false},
        {"a zero diagonal after the first in order, from zero",
         matrix(C(0.0, 0.0), one, one, one, C(-0.8, 0.3)), source, zero, usual, false, false,
         false},
        {"an update that overflows, after in-place rows",
         matrix(one, one, one, one, C(1e300, 1e300)),
         {C(0.0, 0.0), C(0.0, 0.0), C(0.0, 0.0), C(-1e300, 0.0)},
         zero,
         usual,
         false,
         false,
         false},
        {"a diagonal that is not finite, from a moved x",
         matrix(one, C(std::numeric_limits<double>::infinity(), 0.0), one, one, C(2.0, 0.0)),
         source, moved, usual, false, false, false},
    };
    const auto parts = [](const std::vector<ac_complex> &x) {
        std::vector<std::uint64_t> b;
        for (const ac_complex &v : x) {
            b.push_back(std::bit_cast<std::uint64_t>(v.re));
            b.push_back(std::bit_cast<std::uint64_t>(v.im));
        }
        return b;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SeparateWalks expected = separate_walks(t, c.values, c.residual, c.x, c.tolerance);
        ASSERT_EQ(expected.substituted, c.substituted);
        for (const bool matrix_test : {true, false}) {
            std::vector<ac_complex> x = c.x;
            std::vector<C> d(4, C(7.0, 7.0));
            const tolvan::Triangular::Update got = t.update(
                c.values.data(), c.residual.data(), d.data(), x.data(), c.tolerance, matrix_test);
            EXPECT_EQ(got.substituted, c.substituted);
            if (!c.substituted) {
                EXPECT_EQ(parts(x), parts(c.x)); // as it was, for KLU
                continue;
            }
            EXPECT_EQ(got.residual_small, c.residual_small);
            EXPECT_EQ(got.update_small, c.update_small);
            EXPECT_EQ(got.residual_small, expected.residual_small);
            EXPECT_EQ(got.update_small, expected.update_small);
            EXPECT_EQ(got.matrix_small, matrix_test && expected.matrix_small);
            EXPECT_EQ(parts(x), parts(expected.x));
            for (std::size_t u = 0; u < 4; ++u) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(d[u].real()),
                          std::bit_cast<std::uint64_t>(expected.d[u].real()))
                    << u;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(d[u].imag()),
                          std::bit_cast<std::uint64_t>(expected.d[u].imag()))
                    << u;
            }
        }
    }
}

namespace {

// Newton's real update as separate walks: the residual's test at the old
// x, J d = -F by Triangular::substitute, then x += d with the update's test.
struct RealWalks {
    bool substituted = false, residual_small = false, update_small = false;
    std::vector<double> d, x;
};

RealWalks real_walks(const tolvan::Triangular &t, const std::vector<double> &values,
                     const std::vector<double> &residual, std::vector<double> x,
                     const tolvan::numeric::Tolerance &tolerance) {
    using tolvan::numeric::within;
    RealWalks w;
    const std::size_t n = residual.size();
    w.residual_small = true;
    for (std::size_t u = 0; u < n; ++u) {
        w.residual_small = w.residual_small && within(residual[u], tolerance.at(x[u]));
    }
    for (std::size_t u = 0; u < n; ++u) {
        w.d.push_back(-residual[u]);
    }
    w.substituted = t.substitute(values.data(), w.d.data());
    if (w.substituted) {
        w.update_small = true;
        for (std::size_t u = 0; u < n; ++u) {
            const double updated = x[u] + w.d[u];
            w.update_small = w.update_small && within(w.d[u], tolerance.at(updated));
            x[u] = updated;
        }
    }
    w.x = std::move(x);
    return w;
}

std::vector<std::uint64_t> bits(const std::vector<double> &v) {
    std::vector<std::uint64_t> b;
    for (const double e : v) {
        b.push_back(std::bit_cast<std::uint64_t>(e));
    }
    return b;
}

} // namespace

// The real one pass, on the same four unknowns: the separate walks' bits
// and answers (each test on its own), and where substitution fails at any
// row, x put back bit for bit after the rows before it were updated.
TEST(Triangular, RealOnePassUpdateGivesTheSeparateWalksBits) {
    const std::vector<int> outer = {0, 2, 4, 5, 8}, inner = {0, 2, 0, 1, 2, 1, 2, 3};
    const tolvan::Triangular t = tolvan::Triangular::of(4, outer, inner);
    ASSERT_EQ(t.order, (std::vector<int>{3, 1, 0, 2}));
    // Slots: (0,0) (2,0) (0,1) (1,1) (2,2) (1,3) (2,3) (3,3).
    const auto matrix = [](double d0, double d1, double d2, double d3, double off) {
        return std::vector<double>{d0, off, -off, d1, d2, 0.5 * off, -0.25, d3};
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> moved = {0.5, -0.0, 1.0 / 3.0, -2.75};
    const std::vector<double> source = {0.1, -0.7, 0.0, -1.0};
    // -F is -0 at every unknown but 3 and the matrix holds -0 and +0: d is
    // -0 or +0 by the rows' sums, and x's zeros take their signs from it.
    const std::vector<double> signed_zero = {0.0, 0.0, 0.0, 1.0};
    const tolvan::numeric::Tolerance usual{1e-12, 1e-9};
    const struct {
        const char *name;
        std::vector<double> values, residual, x;
        tolvan::numeric::Tolerance tolerance;
        bool substituted, residual_small, update_small;
    } cases[] = {
        {"unit diagonals, signed zeros",
         matrix(1.0, 1.0, 1.0, 1.0, 0.0),
         signed_zero,
         {-0.0, 0.0, -0.0, 0.0},
         usual,
         true,
         false,
         false},
        {"divisions from a moved x", matrix(2.0, -0.3, 1.0, 7.0, 1.1), source, moved, usual, true,
         false, false},
        {"already solved",
         matrix(1.0, 1.0, 1.0, 1.0, -0.8),
         {1e-14, -1e-14, 0.0, 2e-14},
         moved,
         usual,
         true,
         true,
         true},
        {"residual small, update not (small diagonals)",
         matrix(1e-6, 1e-6, 1e-6, 1e-6, 0.5),
         {1e-14, -1e-14, 1e-14, 1e-14},
         moved,
         usual,
         true,
         true,
         false},
        {"update small, residual not (large diagonals)",
         matrix(1e12, 1e12, 1e12, 1e12, 0.5),
         {1e-3, -1e-3, 1e-3, 1e-3},
         moved,
         usual,
         true,
         false,
         true},
        {"a tolerance of zero",
         matrix(3.0, 0.7, -2.0, 1.0, 1.0 / 3.0),
         {0.0, 0.0, 0.0, 0.0},
         moved,
         {0.0, 0.0},
         true,
         true,
         true},
        // From x = 0, every d is within reltol 1 of the new x, none of the old.
        {"a tolerance relative to the new x",
         matrix(2.0, 1.0, -0.5, 1.0, 0.5),
         source,
         {0.0, 0.0, 0.0, 0.0},
         {0.0, 1.0},
         true,
         false,
         true},
        {"a zero diagonal last in order", matrix(1.0, 2.0, 0.0, 1.0, 0.5), source, moved, usual,
         false, false, false},
        {"an update that overflows at the second row",
         matrix(1.0, 1.0, 1.0, 1.0, 1e300),
         {0.0, 0.0, 0.0, -1e300},
         moved,
         usual,
         false,
         false,
         false},
        {"a diagonal that is NaN, third in order", matrix(nan, 1.0, 1.0, 1.0, 0.5), source, moved,
         usual, false, false, false},
        {"an infinite diagonal first in order", matrix(1.0, 1.0, 1.0, inf, 0.5), source, moved,
         usual, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RealWalks expected = real_walks(t, c.values, c.residual, c.x, c.tolerance);
        ASSERT_EQ(expected.substituted, c.substituted);
        std::vector<double> x = c.x, d(4, 7.0), before(4, 9.0);
        const tolvan::Triangular::Update got = t.update(
            c.values.data(), c.residual.data(), d.data(), x.data(), before.data(), c.tolerance);
        EXPECT_EQ(got.substituted, c.substituted);
        if (!c.substituted) {
            EXPECT_EQ(bits(x), bits(c.x)); // as it was, for KLU
            continue;
        }
        EXPECT_EQ(got.residual_small, c.residual_small);
        EXPECT_EQ(got.update_small, c.update_small);
        EXPECT_EQ(got.residual_small, expected.residual_small);
        EXPECT_EQ(got.update_small, expected.update_small);
        EXPECT_EQ(bits(x), bits(expected.x));
        EXPECT_EQ(bits(d), bits(expected.d));
    }
}
