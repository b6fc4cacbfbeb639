// The solver's own units where the analyses do not reach them: KLU's
// factors over small matrices (the pivot order kept, refreshed or set aside
// for one solve, a singular matrix outside any loop), the singular-loop
// finder naming a loop through several nodes, and complex division by one.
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
